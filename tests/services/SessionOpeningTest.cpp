/*
 * Opens, creates, imports and closes items through Session and checks which item results, its name
 * and path, the message given and what enters the recent files. Input files are written on the
 * spot by the fixture and by sessionWithMedia, or made with sox and ffmpeg, without which those
 * parts are skipped. Tests that need a session build their own SessionFixture, so untitled
 * numbers, recent files and stored blocks start fresh. Where an open is refused, the checks cover
 * what must stay unchanged as well as the message. The conversions from imported files to a first
 * document state, and between markers and cues, are called directly, without a session.
 */
#include "services/Session.h"

#include "model/SessionFile.h"
#include "services/AppFolders.h"
#include "services/FileDocument.h"
#include "services/ImportedAudio.h"
#include "support/Waiting.h"

#include "SessionFixture.h"

#include <QFile>
#include <QSignalSpy>

#include <atomic>

#include <sys/stat.h>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// Session file text with file media at the given paths.
QByteArray sessionWithMedia(const QStringList &paths, int version = 1)
{
    // The name "Mix" goes into the settings and not into a file name, so a test can tell what was
    // read from the text from what was derived from the path.
    model::SessionSettings settings;
    settings.name = QStringLiteral("Mix");
    model::SessionData data = model::newSessionData(settings, 2);
    core::Id id = 100;
    for (const QString &path : paths) {
        model::MediaRef media;
        media.id = id++;
        media.path = path;
        media.frames = 480;
        media.channels = 2;
        media.sampleRate = 48000;
        data.media.append(media);
    }
    QByteArray text = model::sessionToJson(data, QString(), 200);
    // Edits the written text, so it depends on the exact spelling with one space after the colon.
    // If the writer's layout changed, nothing would be replaced and the text would keep its
    // version 1.
    if (version != 1)
        text.replace("\"version\": 1", QByteArray("\"version\": ") + QByteArray::number(version));
    return text;
}

// The wording for one missing file; opening several files puts the file's name in front of it.
QString notFound(const QString &path)
{
    return QStringLiteral("The file \"%1\" does not exist.").arg(path);
}

} // namespace

// Opening a file that is already open brings its item to the front and changes nothing else.
TEST(SessionOpening, SameFileTwiceGivesTheOpenItem)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.wav(QStringLiteral("a.wav"));
    WaveItem *first = f.openWave(path);
    // Takes the front, so that the second open has to bring a.wav back; it is also the second of
    // the two items counted below.
    ASSERT_TRUE(s.newFile(NewFileSettings{}).ok);
    const QStringList recent = s.recentFiles();
    // Made after the first open, so that only a change caused by the second one is counted.
    QSignalSpy recentChanged(&s, &Session::recentFilesChanged);
    OpenItem *again = nullptr;
    // The folder x does not exist, so this path matches the open item only once "x/.." and "."
    // have been taken out of its text.
    const OpResult result = s.open(f.work.path() + QStringLiteral("/x/.././a.wav"), &again);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(again, first);
    EXPECT_EQ(s.activeItem(), first);
    EXPECT_EQ(s.items().size(), 2);
    EXPECT_EQ(recentChanged.size(), 0);
    EXPECT_EQ(s.recentFiles(), recent);
    // Shows that the unchanged list was not simply empty.
    EXPECT_EQ(recent.value(0), path);
}

// With false as the third argument an item is opened, or found again, without becoming the active
// one.
TEST(SessionOpening, OpeningInTheBackgroundLeavesTheActiveItem)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.wav(QStringLiteral("a.wav"));
    ASSERT_TRUE(s.newFile(NewFileSettings{}).ok);
    OpenItem *front = s.activeItem();
    // Made after newFile has set the active item, so a single change during the two opens behind
    // would show.
    QSignalSpy activeChanged(&s, &Session::activeItemChanged);
    OpenItem *opened = nullptr;
    ASSERT_TRUE(s.open(path, &opened, false).ok);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(s.items().size(), 2);
    EXPECT_EQ(s.activeItem(), front);
    // The item already open stays behind too, until it is asked for in front.
    OpenItem *again = nullptr;
    ASSERT_TRUE(s.open(path, &again, false).ok);
    EXPECT_EQ(s.activeItem(), front);
    EXPECT_EQ(activeChanged.size(), 0);
    // The same call without the third argument brings the item to the front.
    ASSERT_TRUE(s.open(path, &again).ok);
    EXPECT_EQ(again, opened);
    EXPECT_EQ(s.activeItem(), opened);
}

// Each refusal has to leave no trace: no item, no recent file, and the caller's pointer as it was.
TEST(SessionOpening, WhatCannotBeOpenedOpensNothing)
{
    SessionFixture f;
    Session &s = *f.session;
    QDir(f.work.path()).mkdir(QStringLiteral("folder.wav"));
    // Opening a pipe for reading waits until someone writes to it, so the kind of file has to be
    // checked before the open, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.file(QStringLiteral("pipe.wav"))).constData(), 0600), 0);
    cv::test::writeFileBytes(f.file(QStringLiteral("text.wav")), "not audio at all");
    cv::test::writeFileBytes(f.file(QStringLiteral("array.cvaudio")), "[1, 2]");
    cv::test::writeFileBytes(f.file(QStringLiteral("other.cvaudio")), "{\"format\": \"cvaudio-wave\", \"version\": 1}");
    cv::test::writeFileBytes(f.file(QStringLiteral("empty.cvaudio")), "");
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    cv::test::writeFileBytes(f.file(QStringLiteral("binary.cvaudio")), QByteArray("\x00\x01\xff\xfe", 4));
    struct Case {
        QString path;
        QString message; // empty: any non-empty message
    };
    const Case cases[] = {
        {f.file(QStringLiteral("missing.wav")), notFound(f.file(QStringLiteral("missing.wav")))},
        {f.file(QStringLiteral("folder.wav")),
         QStringLiteral("Cannot open \"%1\": it is a folder, not a file.").arg(f.file(QStringLiteral("folder.wav")))},
        {f.file(QStringLiteral("pipe.wav")),
         QStringLiteral("Cannot open \"%1\": it is a pipe or a device, not a file.").arg(f.file(QStringLiteral("pipe.wav")))},
        {f.file(QStringLiteral("text.wav")), QString()},
        {f.file(QStringLiteral("array.cvaudio")), QStringLiteral("The file is not a Wavelark file.")},
        {f.file(QStringLiteral("other.cvaudio")),
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"cvaudio-wave\").")},
        {f.file(QStringLiteral("empty.cvaudio")),
         QStringLiteral("The session file is damaged (Line 1, column 1: illegal value) and nothing of it could be read.")},
        {f.file(QStringLiteral("binary.cvaudio")),
         QStringLiteral("The session file is damaged (Line 1, column 2: illegal value) and nothing of it could be read.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A value that is never dereferenced. Starting from null could not tell a pointer left
        // alone from one set to null.
        OpenItem *item = reinterpret_cast<OpenItem *>(1);
        const OpResult result = s.open(c.path, &item);
        EXPECT_FALSE(result.ok);
        if (c.message.isEmpty()) {
            EXPECT_FALSE(result.message.isEmpty());
        } else {
            EXPECT_EQ(result.message, c.message);
        }
        EXPECT_EQ(item, reinterpret_cast<OpenItem *>(1));
    }
    // Looked at once after the loop: a trace left by any of the cases would still be here.
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_TRUE(s.recentFiles().isEmpty());
}

// These files all open, some with a message beside the success: the message is a note to the user
// here and not an error.
TEST(SessionOpening, SessionFilesWithTheirNotes)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString present = f.wav(QStringLiteral("present.wav"));
    // Only named and never written, so these three are missing wherever they are listed.
    const QStringList three{f.file(QStringLiteral("m1.wav")), f.file(QStringLiteral("m2.wav")),
                            f.file(QStringLiteral("m3.wav"))};
    // Lists four media, of which present.wav exists: the note must say 3 and not 4.
    cv::test::writeFileBytes(f.file(QStringLiteral("three.cvaudio")), sessionWithMedia(three + QStringList{present}));
    cv::test::writeFileBytes(f.file(QStringLiteral("one.cvaudio")), sessionWithMedia({three[0]}));
    // Has the same three missing media as well, but the message speaks only of the newer version;
    // the missing ones are still counted in missingMedia().
    cv::test::writeFileBytes(f.file(QStringLiteral("newer.cvaudio")), sessionWithMedia(three, 2));
    const QByteArray whole = sessionWithMedia({present});
    // Half of the text ends in the middle of the JSON, yet leaves enough at the start for the
    // settings to be read.
    cv::test::writeFileBytes(f.file(QStringLiteral("Cut Mix.cvaudio")), whole.left(whole.size() / 2));

    struct Case {
        const char *name;
        QString message;
        int missing;
    };
    const Case cases[] = {
        {"three.cvaudio", QStringLiteral("3 media file(s) of this session could not be found."), 3},
        {"one.cvaudio", QStringLiteral("1 media file(s) of this session could not be found."), 1},
        {"newer.cvaudio", QStringLiteral("This session was written by a newer version of Wavelark and is read-only."), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenItem *item = nullptr;
        const OpResult result = s.open(f.file(QString::fromLatin1(c.name)), &item);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.message, c.message);
        auto *session = qobject_cast<SessionItem *>(item);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->missingMedia().size(), c.missing);
        EXPECT_EQ(session->filePath(), f.file(QString::fromLatin1(c.name)));
        // Missing media are noted on the item but do not count as an edit.
        EXPECT_FALSE(session->isModified());
    }
    // The cases were opened in the order of the table, so the item at index 2 is newer.cvaudio.
    EXPECT_TRUE(qobject_cast<SessionItem *>(s.items().at(2))->isReadOnly());

    // A session cut in the middle comes back as a new, untitled session.
    OpenItem *item = nullptr;
    const OpResult result = s.open(f.file(QStringLiteral("Cut Mix.cvaudio")), &item);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("The session file is damaged. What could be read was recovered as a new, "
                                             "untitled session: check it and save it under another name."));
    auto *salvaged = qobject_cast<SessionItem *>(item);
    ASSERT_NE(salvaged, nullptr);
    // Without a path a plain save cannot write over the damaged file, which may hold more than was
    // recovered.
    EXPECT_TRUE(salvaged->filePath().isEmpty());
    EXPECT_EQ(salvaged->displayName(), QStringLiteral("Cut Mix (recovered)"));
    // No file holds the recovered state yet, so it counts as unsaved.
    EXPECT_TRUE(salvaged->isModified());
    ASSERT_FALSE(salvaged->warnings().isEmpty());
    EXPECT_TRUE(salvaged->warnings().front().startsWith(QStringLiteral("The file is damaged: Line ")))
        << salvaged->warnings().front().toStdString();
    // The display name comes from the file's name, while "Mix" can only come from the text that
    // was recovered.
    EXPECT_EQ(salvaged->session()->data()->settings.name, QStringLiteral("Mix"));
    // A recovered session is not tied to its file and so is not listed, while one with missing
    // media is.
    EXPECT_FALSE(s.recentFiles().contains(f.file(QStringLiteral("Cut Mix.cvaudio"))));
    EXPECT_TRUE(s.recentFiles().contains(f.file(QStringLiteral("three.cvaudio"))));
}

// The document's depth follows the type the samples are read as, not the bit count that the file
// states.
TEST(SessionOpening, FirstStateOfImportedFiles)
{
    struct Case {
        int bits;
        media::SampleType type;
        int depth;
        bool floatSamples;
    };
    // Stated bits, sample type, expected depth, expected float flag. A 20-bit file read as S24
    // becomes 24, one that states 0 bits and is read as S16 becomes 16, and F64 is kept as 32-bit
    // float.
    const Case cases[] = {{4, media::SampleU8, 8, false},       {8, media::SampleU8, 8, false},
                          {12, media::SampleS16, 16, false},    {0, media::SampleS16, 16, false},
                          {20, media::SampleS24, 24, false},    {24, media::SampleS24, 24, false},
                          {32, media::SampleS32, 32, false},    {64, media::SampleF64, 32, true},
                          {32, media::SampleF32, 32, true},
                          // 8-bit codes of 16-bit values
                          {8, media::SampleALaw, 16, false},    {8, media::SampleMuLaw, 16, false}};
    // A block of 100 frames. The info below is given no length, so the length of 100 checked in
    // the loop has to come from the block.
    model::BlockInfo block{7, 0, 100, 2, 44100, QStringLiteral("/x.wav")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        media::AudioFileInfo info;
        info.valid = true;
        info.bitsPerSample = c.bits;
        info.sampleType = c.type;
        info.layout = core::ChannelLayout{2, true};
        const model::WaveData state = waveDataFromImport(block, info);
        EXPECT_EQ(state.bitDepth, c.depth);
        EXPECT_EQ(state.floatSamples, c.floatSamples);
        EXPECT_TRUE(state.layout.discrete); // the file's own layout survives
        EXPECT_EQ(state.length(), 100);
    }

    // Files made by sox, read as the document's first state.
    if (!cv::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    // The table above needs no program, so it has been checked by now even where sox is not
    // installed.
    SessionFixture f;
    struct Made {
        const char *name;
        QStringList format;
        int depth;
        bool floatSamples;
    };
    // The format options go to sox as they stand. The .wav and .au files with the same coding must
    // give the same state although different readers handle them.
    const Made made[] = {{"f64.wav", {"-b", "64", "-e", "floating-point"}, 32, true},
                         {"s24.wav", {"-b", "24"}, 24, false},
                         {"u8.wav", {"-b", "8"}, 8, false},
                         {"alaw.wav", {"-e", "a-law"}, 16, false},
                         {"ulaw.wav", {"-e", "u-law"}, 16, false},
                         // read through FFmpeg
                         {"alaw.au", {"-e", "a-law"}, 16, false},
                         {"ulaw.au", {"-e", "u-law"}, 16, false}};
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        const QString path = f.file(QString::fromLatin1(m.name));
        // "-n" takes no input file and "synth" makes the sound: 0.1 s at 44100 Hz is 4410 frames,
        // the length checked below.
        cv::test::runProgram(QStringLiteral("sox"), QStringList{"-n", "-r", "44100", "-c", "1"} + m.format
                                                        + QStringList{path, "synth", "0.1", "sine", "440"});
        WaveItem *item = f.openWave(path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->document()->data()->bitDepth, m.depth);
        EXPECT_EQ(item->document()->data()->floatSamples, m.floatSamples);
        EXPECT_EQ(item->document()->length(), 4410);
        // A fresh document has one history entry, so opening leaves no conversion behind as a step
        // of its own.
        EXPECT_EQ(item->document()->historyTexts(), QStringList{QStringLiteral("Open")});
    }
}

// The sound of a video opens as a document without a path, so saving cannot replace the video with
// audio.
TEST(SessionOpening, VideoFilesOpenUntitled)
{
    if (!cv::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    SessionFixture f;
    const QString video = f.file(QStringLiteral("clip.mp4"));
    // Half a second of test picture and of a sine tone, so that the file really has a picture
    // stream beside its sound.
    cv::test::runProgram(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=0.5:size=64x64:rate=10", "-f", "lavfi",
                          "-i", "sine=duration=0.5:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                          video});
    WaveItem *item = f.openWave(video);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->filePath().isEmpty());
    EXPECT_EQ(item->displayName(), QStringLiteral("clip"));
    // The id 0 means that no saving was started; the reason is in lastResult().
    EXPECT_EQ(f.session->save(item), 0);
    EXPECT_EQ(f.session->lastResult().message, QStringLiteral("\"clip\" has no file name yet: use Save As."));
}

TEST(SessionOpening, NewFilesAndSessions)
{
    SessionFixture f;
    Session &s = *f.session;
    struct Case {
        int rate;
        int channels;
        bool ok;
    };
    // Each refused case breaks one limit only: 7999 and 192001 Hz lie just outside the rates, 0
    // and 9 just outside the channel counts. The two accepted cases sit on the limits themselves.
    for (const Case &c : {Case{7999, 2, false}, Case{48000, 9, false}, Case{48000, 0, false}, Case{192001, 1, false},
                          Case{192000, 8, true}, Case{8000, 1, true}}) {
        SCOPED_TRACE(c.rate);
        const OpResult result = s.newFile(NewFileSettings{QStringLiteral("n"), c.rate, c.channels, 24, false});
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message,
                  c.ok ? QString() : QStringLiteral("That sample rate or channel count is not supported."));
    }
    // Removes the two files that were accepted. They were named "n" and took no number, so the
    // count below starts at "Untitled 1".
    s.closeAll();

    // Untitled names count on; a fragment takes a number as well.
    OpenItem *a = nullptr;
    OpenItem *b = nullptr;
    OpenItem *c = nullptr;
    ASSERT_TRUE(s.newFile(NewFileSettings{}, &a).ok);
    // A rate and a channel count of its own, so the new file can be seen to take them from the
    // fragment and not from default settings.
    model::AudioFragment fragment = model::silentFragment(44100, 3, 441);
    ASSERT_TRUE(s.newFileFromFragment(fragment, QString(), &b).ok);
    ASSERT_TRUE(s.newFile(NewFileSettings{}, &c).ok);
    EXPECT_EQ(a->displayName(), QStringLiteral("Untitled 1"));
    EXPECT_EQ(b->displayName(), QStringLiteral("Untitled 2"));
    EXPECT_EQ(c->displayName(), QStringLiteral("Untitled 3"));
    const auto *fromFragment = qobject_cast<WaveItem *>(b);
    EXPECT_EQ(fromFragment->document()->sampleRate(), 44100);
    EXPECT_EQ(fromFragment->document()->channelCount(), 3);
    EXPECT_EQ(fromFragment->document()->length(), 441);
    // The bit depth comes from the preferences, unlike rate, channels and length, which follow the
    // fragment.
    EXPECT_EQ(fromFragment->document()->data()->bitDepth, s.preferences()->defaultBitDepth());
    // An empty fragment is refused, so no item of length zero is made from it.
    EXPECT_EQ(s.newFileFromFragment(model::AudioFragment{}, QString()).message,
              QStringLiteral("There is no audio to put into a new file."));

    struct Tracks {
        int asked;
        int audio;
    };
    // The number of tracks is brought into the range 0 to 128 and not refused: 200 becomes 128, -5
    // becomes 0, and 3 stays.
    for (const Tracks &t : {Tracks{200, 128}, Tracks{-5, 0}, Tracks{3, 3}}) {
        SCOPED_TRACE(t.asked);
        SessionItem *item = nullptr;
        NewSessionSettings settings;
        settings.trackCount = t.asked;
        ASSERT_TRUE(s.newSession(settings, &item).ok);
        EXPECT_EQ(item->session()->data()->tracks.size(), t.audio + 1); // and the master
        EXPECT_FALSE(item->isModified());
    }
    // Sessions count apart from files: three untitled files exist already, yet the third session
    // is number 3 and not 6.
    EXPECT_EQ(qobject_cast<SessionItem *>(s.activeItem())->displayName(), QStringLiteral("Untitled Session 3"));
    NewSessionSettings slow;
    // The track count is adjusted silently, whereas a rate out of range is refused.
    slow.sampleRate = 4000;
    EXPECT_EQ(s.newSession(slow).message, QStringLiteral("That sample rate is not supported."));
}

// A template name that leads out of the Templates folder is answered like one that does not exist,
// for reading and for removing.
TEST(SessionOpening, TemplatesAreReadOnlyFromTheTemplatesFolder)
{
    SessionFixture f;
    Session &s = *f.session;
    // A session file outside the Templates folder that a name must not reach.
    const QString outside = QDir(templatesFolder()).filePath(QStringLiteral("../Outside.cvaudio"));
    // Both targets are valid session files, so a refusal cannot come from a file that is missing
    // or damaged.
    cv::test::writeFileBytes(outside, sessionWithMedia({}));
    const QString victim = f.file(QStringLiteral("victim.cvaudio"));
    cv::test::writeFileBytes(victim, sessionWithMedia({}));
    // One name climbs a single step, one is simply unknown, and one climbs and then adds a full
    // path. chopped(8) takes off ".cvaudio", as template names are given without it.
    for (const QString &name : {QStringLiteral("../Outside"), QStringLiteral("Missing"),
                                QStringLiteral("../../") + QFileInfo(victim).absoluteFilePath().chopped(8)}) {
        SCOPED_TRACE(name.toStdString());
        NewSessionSettings settings;
        settings.templateName = name;
        EXPECT_EQ(s.newSession(settings).message, QStringLiteral("The template \"%1\" could not be read.").arg(name));
        EXPECT_FALSE(s.removeTemplate(name));
    }
    // removeTemplate was called with the climbing names too, so the files must still be there and
    // not only have been reported as not removed.
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(s.items().isEmpty());
}

// One opened file is enough for success; those that failed are told in the message, each with its
// bare file name in front.
TEST(SessionOpening, OpeningSeveralPaths)
{
    SessionFixture f;
    Session &s = *f.session;
    QList<OpenItem *> opened;
    const QString missing = f.file(QStringLiteral("gone.wav"));
    const OpResult result = s.openFiles({f.wav(QStringLiteral("a.wav")), missing}, &opened);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("gone.wav: ") + notFound(missing));
    EXPECT_EQ(opened.size(), 1);
    // With no file opened at all, the call fails.
    EXPECT_FALSE(s.openFiles({missing}).ok);
}

// Raw data opens as an untitled item, since the file does not say itself how it is to be read.
TEST(SessionOpening, RawImportsStayUntitled)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.file(QStringLiteral("take.pcm"));
    // 1000 stereo frames of 4 bytes behind a 10-byte header. Reading the header as sound would
    // give 1002 whole frames and not the 1000 checked below.
    cv::test::writeFileBytes(path, QByteArray(4 * 1000 + 10, '\0'));
    media::RawPcmFormat format;
    format.sampleRate = 22050;
    format.channels = 2;
    format.sampleType = media::SampleS16;
    format.headerBytes = 10;
    WaveItem *item = nullptr;
    ASSERT_TRUE(s.importRawData(path, format, &item).ok);
    EXPECT_EQ(item->displayName(), QStringLiteral("take"));
    EXPECT_TRUE(item->filePath().isEmpty());
    EXPECT_TRUE(item->importedRaw());
    EXPECT_EQ(item->document()->length(), 1000);
    EXPECT_EQ(item->document()->data()->bitDepth, 16);
    EXPECT_EQ(item->document()->historyTexts(), QStringList{QStringLiteral("Import Raw Data")});
    // A raw import is not listed among the recent files.
    EXPECT_TRUE(s.recentFiles().isEmpty());
    // Everything else in the format stays valid, so the channel count alone causes the refusal.
    format.channels = 0;
    EXPECT_EQ(s.importRawData(path, format).message, QStringLiteral("The raw audio settings are not valid."));
}

// The question is put only for items with unsaved edits, and a cancel stops the closing without an
// error message.
TEST(SessionOpening, ClosingAsksOnlyForModifiedItems)
{
    SessionFixture f;
    Session &s = *f.session;
    int asked = 0;
    // Makes a callback that gives a fixed answer and counts how often it was asked. The answer is
    // captured by value because the callback is used after this function has returned.
    const auto answer = [&asked](CloseAnswer a) {
        return [&asked, a](OpenItem *, bool) {
            ++asked;
            return a;
        };
    };
    WaveItem *clean = f.openWave(f.wav(QStringLiteral("a.wav")));
    // Cancel would stop the closing if the question were put, so the success shows as well that it
    // was not.
    EXPECT_TRUE(s.close(clean, answer(CloseAnswer::Cancel)).ok);
    EXPECT_EQ(asked, 0);

    const QString path = f.wav(QStringLiteral("b.wav"));
    WaveItem *modified = f.openWave(path);
    modified->document()->amplify({0, 100}, 0.5, model::WaveDocument::AllChannels);
    const OpResult cancelled = s.close(modified, answer(CloseAnswer::Cancel));
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.message.isEmpty());
    // The cancelled close has to keep the item open with its edit, which the next close then
    // saves.
    EXPECT_EQ(s.items().size(), 1);

    // Saved on the way out: the file holds the edit afterwards.
    EXPECT_TRUE(s.close(modified, answer(CloseAnswer::Save)).ok);
    EXPECT_TRUE(s.items().isEmpty());
    const core::AudioBuffer saved = cv::test::readFile(path);
    // Frame 50 lies in the halved range 0 to 100. A 16-bit sample reads as its value divided by
    // 32768, so half of the ramp's value is expected.
    EXPECT_FLOAT_EQ(saved.channel(0)[50], 0.5f * float(cv::test::rampSample(0, 50)) / 32768.0f);

    // closeAll: one cancel keeps everything; no question closes everything unsaved.
    WaveItem *one = f.openWave(f.wav(QStringLiteral("c.wav")));
    WaveItem *two = f.openWave(f.wav(QStringLiteral("d.wav")));
    one->document()->amplify({0, 100}, 0.5, model::WaveDocument::AllChannels);
    two->document()->amplify({0, 100}, 0.5, model::WaveDocument::AllChannels);
    asked = 0;
    int calls = 0;
    // Discards the first item and cancels at the second. Both have to stay open, so no item may be
    // closed until all questions have been answered.
    EXPECT_FALSE(s.closeAll([&calls](OpenItem *, bool) {
                      return ++calls == 1 ? CloseAnswer::Discard : CloseAnswer::Cancel;
                  }).ok);
    EXPECT_EQ(s.items().size(), 2);
    // Without a callback nobody is asked, and the edits are dropped.
    EXPECT_TRUE(s.closeAll().ok);
    EXPECT_TRUE(s.items().isEmpty());
    // The file still has the bytes it was made with, so the halved samples were not written on the
    // way out.
    EXPECT_EQ(cv::test::readFileBytes(f.file(QStringLiteral("c.wav"))), cv::test::wav16Bytes(2, 48000, 4800));
}

// Ending an item's job emits a signal while close() is still at work, and a handler may call
// close() again from there. The inner calls must not close the item a second time.
TEST(SessionOpening, ASecondCloseWhileClosingDoesNothing)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    std::atomic<bool> running{false};
    const int job = s.startJob(
        QStringLiteral("Slow"),
        [&running](JobContext &context) {
            running = true;
            // Ends only when cancelled: that close() returns at all shows that it cancels the
            // item's job.
            while (!context.cancelled.load())
                QThread::msleep(1);
            return JobResult::cancelledResult();
        },
        {}, JobMode::Serial, item);
    ASSERT_GT(job, 0);
    // Makes sure that the job is running and not merely queued when the item is closed.
    ASSERT_TRUE(test::waitUntil([&] { return running.load(); }));
    QList<OpResult> nested;
    // The handler runs within the close() call below, which makes both of its calls nested ones.
    QObject::connect(&s, &Session::operationFinished, [&](int, const OpResult &) {
        nested.append(s.close(item));
        // Only the ok of closeAll is kept, wrapped so that both answers fit into one list.
        nested.append(s.closeAll().ok ? OpResult::success() : OpResult::failure(QStringLiteral("closeAll")));
    });
    QSignalSpy closed(&s, &Session::itemClosed);
    EXPECT_TRUE(s.close(item).ok);
    // Two entries mean that the signal came once; the size is checked before the entries are used.
    ASSERT_EQ(nested.size(), 2);
    // The nested close is turned down without a message, while the nested closeAll counts as a
    // success though it closes nothing itself.
    EXPECT_FALSE(nested[0].ok);
    EXPECT_TRUE(nested[0].message.isEmpty());
    EXPECT_TRUE(nested[1].ok);
    // The outer call alone closes the item, once.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(s.items().isEmpty());
}

// Markers are moved to the start of the written range and cut at its end; those starting outside
// it are left out.
TEST(SessionOpening, CuesOfAWrittenRange)
{
    model::MarkerList markers;
    const auto marker = [](core::Frames start, core::Frames length, const char *name) {
        model::Marker m;
        m.start = start;
        m.length = length;
        m.name = QString::fromLatin1(name);
        return m;
    };
    markers << marker(10, 5, "before") << marker(80, 0, "at start") << marker(100, 50, "cut") << marker(110, 5, "inside")
            << marker(120, 30, "at end") << marker(121, 1, "after");
    // Start 80 and length 40, so the range ends at 120. The marker at 100 with length 50 becomes
    // start 20 and is cut to length 20.
    const media::FileMarkers cues = markersToCues(markers, {80, 40});
    struct Expected {
        qint64 start;
        qint64 length;
        const char *name;
    };
    // Both ends belong to the range: a marker at 80 lands on 0, and one at 120 lands on 40 with no
    // length left. Those at 10 and 121 are dropped.
    const Expected expected[] = {{0, 0, "at start"}, {20, 20, "cut"}, {30, 5, "inside"}, {40, 0, "at end"}};
    // Has to hold before the loop, which reads both lists by the same index.
    ASSERT_EQ(cues.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(cues[qsizetype(i)].start, expected[i].start);
        EXPECT_EQ(cues[qsizetype(i)].length, expected[i].length);
        EXPECT_EQ(cues[qsizetype(i)].name, QString::fromLatin1(expected[i].name));
    }
    // Going back does not restore the old positions: the markers stay relative to the written
    // range and come out as cues.
    const model::MarkerList back = cuesToMarkers(cues);
    ASSERT_EQ(back.size(), 4);
    EXPECT_EQ(back[1].start, 20);
    EXPECT_EQ(back[1].length, 20);
    EXPECT_EQ(back[1].type, model::MarkerType::Cue);
}

// A reader keeps the recorded block it reads from alive, so a removal takes effect only when the
// last reader is gone.
TEST(SessionOpening, MediaOpenerHoldsRecordedBlocks)
{
    SessionFixture f;
    Session &s = *f.session;
    // Channel 0 is filled with 0.25 and channel 1 with 0.5, so a mix-up of channels would show in
    // the sample checked below.
    core::AudioBuffer buffer(2, 4800);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            buffer.channel(c)[i] = float(c + 1) * 0.25f;
    QString error;
    const core::Id block = s.blockStore()->writeBufferBlock(buffer, 48000, &error);
    ASSERT_NE(block, 0u) << error.toStdString();
    // Taken while the block exists, because the store is asked about the file again after the
    // block has gone.
    const QString blockPath = s.blockStore()->info(block).path;
    model::MediaRef media;
    media.kind = model::MediaKind::Block;
    // The medium names its block by the id written as a decimal number.
    media.blockToken = QString::number(block);
    const MediaOpener opener = s.mediaOpener();
    {
        auto same = opener(media, 48000, &error);
        // Half the rate gives half the frames for the same 0.1 s: 2400 instead of 4800.
        auto resampled = opener(media, 24000, &error);
        ASSERT_TRUE(same && resampled);
        EXPECT_EQ(same->frameCount(), 4800);
        EXPECT_EQ(resampled->frameCount(), 2400);
        // The store would drop the block now if the readers did not hold it.
        s.blockStore()->remove(block);
        EXPECT_TRUE(s.blockStore()->contains(block));
        // Reading after the removal proves that the samples are still there, not just the entry in
        // the store.
        const core::AudioBuffer read = cv::test::readAll(*same);
        EXPECT_FLOAT_EQ(read.channel(1)[100], 0.5f);
    }
    // The end of the scope has destroyed both readers, so the removal asked for earlier is now
    // carried out, including the file.
    EXPECT_FALSE(s.blockStore()->contains(block));
    EXPECT_FALSE(QFileInfo::exists(blockPath));
    EXPECT_EQ(opener(media, 48000, &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("The recorded audio \"%1\" is no longer available.").arg(block));
    // A token that is no number gives null like a block that is gone, and not some other block.
    media.blockToken = QStringLiteral("not a number");
    EXPECT_EQ(opener(media, 48000, &error), nullptr);

    // The kind is left at its default here and only the path is set, which makes the opener read a
    // file.
    model::MediaRef file;
    file.path = f.wav(QStringLiteral("m.wav"), 1, 44100, 441);
    auto source = opener(file, 88200, &error);
    ASSERT_TRUE(source);
    // 441 frames at 44100 Hz last 10 ms, which is 882 frames at 88200 Hz.
    EXPECT_EQ(source->frameCount(), 882);
}

// A document keeps 8000 to 192000 Hz. A file of another rate, read by the program's own
// reader or through FFmpeg, is refused by name and rate where it would become a document
// (opened, or loaded by a batch or a loudness match), and leaves no item and no block behind;
// raw settings of such a rate are refused in the words of a rate setting. Both limits open.
TEST(SessionOpening, FilesOfRatesNoDocumentHoldsAreRefused)
{
    if (!cv::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    SessionFixture f;
    Session &s = *f.session;
    // The tone lasts 0.1 s at the given rate, so the number of frames is a tenth of the rate.
    const auto made = [&](const QString &name, int rate) {
        const QString path = f.file(name);
        cv::test::runProgram(QStringLiteral("sox"), {"-n", "-r", QString::number(rate), "-c", "1", "-b", "16", path,
                                                     "synth", "0.1", "sine", "440"});
        return path;
    };
    struct Case {
        const char *name;
        int rate;
    };
    // The first two miss the limits by a single hertz on either side.
    for (const Case &c : {Case{"r7999.wav", 7999}, Case{"r192001.wav", 192001}, Case{"r384k.flac", 384000}}) {
        SCOPED_TRACE(c.name);
        const QString path = made(QString::fromLatin1(c.name), c.rate);
        const QString expected = QStringLiteral("%1 has a sample rate of %2 Hz; files of 8000 to 192000 Hz can be opened.")
                                     .arg(QString::fromLatin1(c.name))
                                     .arg(c.rate);
        // A value that no open would give, so a pointer touched by the refused open would show.
        OpenItem *item = reinterpret_cast<OpenItem *>(1);
        const OpResult opened = s.open(path, &item);
        EXPECT_FALSE(opened.ok);
        EXPECT_EQ(opened.message, expected);
        EXPECT_EQ(item, reinterpret_cast<OpenItem *>(1));
        // The id 0 stands for no block: the refused file has left nothing in the store.
        EXPECT_EQ(s.blockStore()->blockForFile(path), 0u);

        // Loads the same file without any session item; the refusal has to use the same words as
        // open().
        FileDocument loaded(s.blockStore());
        QString error;
        EXPECT_FALSE(loaded.load(path, &error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(loaded.document(), nullptr);
    }
    const QString raw = f.file(QStringLiteral("take.pcm"));
    // 2000 mono frames of 16 bits, enough to import, so only the rate can be at fault.
    cv::test::writeFileBytes(raw, QByteArray(4000, '\0'));
    for (const int rate : {4000, 384000}) {
        SCOPED_TRACE(rate);
        media::RawPcmFormat format;
        format.sampleRate = rate;
        format.channels = 1;
        format.sampleType = media::SampleS16;
        // Other wording than for a format with no channels, which is told that its settings are
        // not valid.
        EXPECT_EQ(s.importRawData(raw, format).message, QStringLiteral("The sample rate must be between 8000 and 192000 Hz."));
    }
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_TRUE(s.recentFiles().isEmpty());

    // The limits themselves are allowed, which together with 7999 and 192001 above fixes the range
    // exactly.
    for (const int rate : {8000, 192000}) {
        SCOPED_TRACE(rate);
        WaveItem *item = f.openWave(made(QStringLiteral("r%1.wav").arg(rate), rate));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->document()->data()->sampleRate, rate);
        // 0.1 s gives 800 frames at 8000 Hz and 19200 at 192000 Hz; another number would mean that
        // the sound was converted to a different rate.
        EXPECT_EQ(item->document()->length(), rate / 10);
    }
}
