/*
 * Drives a Session through saving, saving under another name, exporting and saving everything,
 * then checks the outcome from outside with sox, ffprobe or the fixture's own readers. The tests
 * build small files in the fixture's folder, edit them through the document or an operation, start
 * a save that returns an id, and pass that id to the fixture's finish to get the result. An id of
 * 0 means a refusal whose message is in lastResult. What they compare afterwards is the file on
 * disk, the samples the document now reads, and the undo history, as a save may replace the file
 * an open document or a clipboard still reads from.
 */
#include "services/Session.h"

#include "services/Clipboards.h"
#include "services/Operations.h"

#include "SessionFixture.h"

#include <QSignalSpy>

#include <csignal>
#include <sys/resource.h>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// sox's own reading of a file: interleaved 32-bit floats.
std::vector<float> soxSamples(const QString &path)
{
    // The f32 output has no header, so the bytes can be copied straight into floats.
    const QByteArray raw = cv::test::runProgram(QStringLiteral("sox"), {path, "-t", "f32", "-"});
    // The division drops an incomplete last sample, and no output from sox gives an empty list, so
    // callers compare sizes before indexing.
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// The frames of an interleaved list that a planar buffer should equal.
void expectEqualAudio(const core::AudioBuffer &buffer, const std::vector<float> &interleaved, double tolerance)
{
    // A mismatch ends this helper before the loop can index past the list; being a plain function,
    // it does not end the calling test.
    ASSERT_EQ(size_t(buffer.channels * buffer.frames), interleaved.size());
    double worst = 0.0;
    // The largest deviation is kept so that a mismatch reports one failure instead of one per
    // sample. Channel c of frame f sits at f * channels + c in the list: for stereo, frame 3 of
    // channel 1 is item 7.
    for (int c = 0; c < buffer.channels; ++c)
        for (core::Frames f = 0; f < buffer.frames; ++f)
            worst = std::max(worst, std::abs(double(buffer.channel(c)[f]) - interleaved[size_t(f * buffer.channels + c)]));
    EXPECT_LE(worst, tolerance);
}

// The interleaved samples of a ramp fixture file.
std::vector<float> rampFrames(int channels, int frames, int seed)
{
    // Frames are the outer loop, which gives the interleaved order expectEqualAudio indexes.
    // Dividing a 16-bit value by 32768 is exact in a float, so unedited audio can be compared with
    // a tolerance of 0.
    std::vector<float> out;
    for (int frame = 0; frame < frames; ++frame)
        for (int c = 0; c < channels; ++c)
            out.push_back(float(cv::test::rampSample(c, frame, seed)) / 32768.0f);
    return out;
}

void addNamedMarker(WaveItem *item, core::Frames start, core::Frames length, const char *name)
{
    model::Marker marker;
    marker.start = start;
    marker.length = length;
    marker.name = QString::fromLatin1(name);
    // Adding a marker is an undoable step of its own, which the history count in the export test
    // relies on.
    item->document()->addMarker(marker);
}

} // namespace

// Saves a gained 24-bit file over itself, then steps back through the save and the gain. Both undo
// steps need audio that is no longer in the file at that path.
TEST(SessionSaving, SaveOverTheFileKeepsItsAudioForUndo)
{
    if (!cv::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.file(QStringLiteral("tone.wav"));
    cv::test::runProgram(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "24", path, "synth", "1",
                                                 "sine", "997", "sine", "440", "vol", "-3dB"});
    // Read before the save, since afterwards the path holds the new audio.
    const std::vector<float> original = soxSamples(path);
    WaveItem *item = f.openWave(path);
    ASSERT_NE(item, nullptr);

    // A range is a start and a length, not a start and an end: this one covers frames 12000 to
    // 35999 of the 48000.
    const model::FrameRange range{12000, 24000};
    ASSERT_TRUE(f.finish(s.runDocOp(item, ops::gain(range, -6.0, model::WaveDocument::AllChannels))).ok);
    QSignalSpy saved(&s, &Session::itemSaved);
    const OpResult result = f.finish(s.save(item));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(saved.size(), 1);
    // The save marks the current state as the clean one and adds a step of its own to the history,
    // so undo can go back across it.
    EXPECT_FALSE(item->isModified());
    EXPECT_EQ(item->document()->historyTexts(),
              (QStringList{QStringLiteral("Open"), QStringLiteral("Gain"), QStringLiteral("Save")}));

    // The file holds the gain inside the range, rounded to 24 bits, and the rest unchanged.
    const double factor = std::pow(10.0, -6.0 / 20.0);
    // The expected audio is worked out here independently of the gain operation: -6 dB is a factor
    // of about 0.501, applied to both channels inside the range.
    std::vector<float> expected = original;
    for (core::Frames frame = range.start; frame < range.start + range.length; ++frame)
        for (int c = 0; c < 2; ++c)
            expected[size_t(frame * 2 + c)] = float(expected[size_t(frame * 2 + c)] * factor);
    const std::vector<float> written = soxSamples(path);
    ASSERT_EQ(written.size(), expected.size());
    double worst = 0.0;
    for (size_t i = 0; i < written.size(); ++i)
        worst = std::max(worst, std::abs(double(written[i]) - expected[i]));
    // The bound is 2^-23, one step of a 24-bit sample. Rounding alone accounts for half a step;
    // the rest leaves room for single-precision arithmetic.
    EXPECT_LE(worst, 1.0 / 8388608.0); // single-precision rounding to 24 bits
    // Zero tolerance: after the save the document gives the rounded samples of the new file, not
    // the unrounded ones it had before.
    expectEqualAudio(f.samples(item), written, 0.0);

    // Undo reads the old file's audio, which the save kept: back to the original exactly.
    ASSERT_TRUE(item->document()->undo());
    // The first undo takes back the save and so returns the gain before its rounding to 24 bits.
    // The small tolerance covers the separate calculation of the expected values.
    expectEqualAudio(f.samples(item), expected, 1e-6);
    ASSERT_TRUE(item->document()->undo());
    expectEqualAudio(f.samples(item), original, 0.0);
    // The file now holds the gained audio, so standing at the original audio counts as a change.
    EXPECT_TRUE(item->isModified());
}

// Exports the same range as FLAC and as WAV and checks length, tags and markers with tools that
// know nothing of the session.
TEST(SessionSaving, ExportedRangesCarryTheirMarkersAndTags)
{
    if (!cv::test::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("voice.wav"), 2, 48000, 48000));
    // Lies before the exported range, so it must be missing from the cue list.
    addNamedMarker(item, 100, 0, "before");
    addNamedMarker(item, 12000, 500, "Intro");
    addNamedMarker(item, 20000, 8000, "Long");
    model::Metadata tags;
    tags.title = QStringLiteral("Voice");
    tags.artist = QStringLiteral("Someone");
    item->document()->setMetadata(tags);

    // The format is derived from the extension of the target path.
    media::ExportSpec flac = s.exportSpecFor(item, f.file(QStringLiteral("range.flac")));
    ASSERT_EQ(flac.format, QStringLiteral("flac"));
    const QString flacPath = f.file(QStringLiteral("range.flac"));
    // Start 10000 and length 14000 cover frames 10000 to 23999.
    ASSERT_TRUE(f.finish(s.exportRange(item, {10000, 14000}, flacPath, flac)).ok);
    const QByteArray probe = cv::test::runProgram(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=sample_rate,channels,duration_ts:format_tags=title,artist",
                                    "-of", "default=noprint_wrappers=1", flacPath});
    // For FLAC the stream's time unit is one sample period, so this duration is the number of
    // frames.
    EXPECT_TRUE(probe.contains("duration_ts=14000")) << probe.toStdString();
    EXPECT_TRUE(probe.contains("sample_rate=48000")) << probe.toStdString();
    EXPECT_TRUE(probe.contains("channels=2")) << probe.toStdString();
    EXPECT_TRUE(probe.contains("TAG:title=Voice")) << probe.toStdString();
    EXPECT_TRUE(probe.contains("TAG:artist=Someone")) << probe.toStdString();

    // WAV keeps the markers as cues, relative to the range and cut at its end.
    const QString wavPath = f.file(QStringLiteral("range.wav"));
    ASSERT_TRUE(f.finish(s.exportRange(item, {10000, 14000}, wavPath, media::ExportSpec())).ok);
    const QList<QPair<quint32, QByteArray>> cues = cv::test::wavCues(cv::test::readFileBytes(wavPath));
    // Positions count from the start of the range: 12000 - 10000 = 2000 and 20000 - 10000 = 10000.
    // "Long" starts inside the range and is kept although it would run on to frame 28000.
    EXPECT_EQ(cues, (QList<QPair<quint32, QByteArray>>{{2000, "Intro"}, {10000, "Long"}}));
    const QByteArray length = cv::test::runProgram(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                   "stream=duration_ts", "-of", "csv=p=0", wavPath});
    EXPECT_EQ(length.trimmed(), "14000");
    // The item kept its file, its path and its history.
    EXPECT_EQ(item->filePath(), f.file(QStringLiteral("voice.wav")));
    // Five steps are the opening, three markers and the tags; the two exports add none.
    EXPECT_EQ(item->document()->historyTexts().size(), 5);
}

// Runs through requests a Session must turn down at once, with an id of 0, a message and no file
// written.
TEST(SessionSaving, RefusalsStartNothing)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *a = f.openWave(f.wav(QStringLiteral("a.wav")));
    f.openWave(f.wav(QStringLiteral("b.wav")));
    // A new file has no path, which is what makes a plain save of it impossible.
    OpenItem *untitled = nullptr;
    s.newFile(NewFileSettings{}, &untitled);
    auto *fresh = qobject_cast<WaveItem *>(untitled);
    media::ExportSpec noFormat;
    // A default spec does name a format, so it has to be emptied to reach the refusal.
    noFormat.format.clear();
    const media::ExportSpec wav;
    struct Case {
        std::function<int()> call;
        QString message;
    };
    // The calls are stored as functions so that they run one at a time in the loop, where each
    // one's message can be read before the next replaces it. The path with "sub/../" checks that
    // paths are compared after being resolved. The two ranges are empty in different ways: the
    // file has 4800 frames, so one starts exactly at its end, and the other has length 0.
    const Case cases[] = {
        {[&] { return s.save(nullptr); }, QStringLiteral("No audio file is open.")},
        {[&] { return s.save(fresh); }, QStringLiteral("\"Untitled 1\" has no file name yet: use Save As.")},
        {[&] { return s.saveAs(a, f.file(QStringLiteral("x.xyz")), s.exportSpecFor(a, f.file(QStringLiteral("x.xyz")))); },
         QStringLiteral("Wavelark cannot write this type of file: use Save As and choose a format.")},
        {[&] { return s.saveAs(a, f.file(QStringLiteral("c.wav")), noFormat); },
         QStringLiteral("Wavelark cannot write this type of file: use Save As and choose a format.")},
        {[&] { return s.saveAs(a, f.file(QStringLiteral("sub/../b.wav")), wav); },
         QStringLiteral("\"b.wav\" is open in another tab. Close it first, or choose another name.")},
        {[&] { return s.exportAs(a, f.file(QStringLiteral("a.wav")), wav); },
         QStringLiteral("Choose another name: this is the file that is open (use Save to write over it).")},
        {[&] { return s.exportRange(a, {4800, 10}, f.file(QStringLiteral("c.wav")), wav); },
         QStringLiteral("There is no audio to save.")},
        {[&] { return s.exportRange(a, {10, 0}, f.file(QStringLiteral("c.wav")), wav); },
         QStringLiteral("There is no audio to save.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(s.lastResult().message, c.message);
    }
    // An operation registered by hand makes the item busy without any work running. It must be
    // finished again, or the export at the end would be refused as well.
    const int busy = s.beginOperation(a, {});
    EXPECT_EQ(s.save(a), 0);
    EXPECT_EQ(s.lastResult().message, QStringLiteral("Another operation is still running on \"a.wav\"."));
    s.finishOperation(busy, OpResult::success());
    // Several of the refused calls named this file, so its absence shows that none of them began
    // to write.
    EXPECT_FALSE(QFileInfo::exists(f.file(QStringLiteral("c.wav"))));

    // A range reaching past the end is cut there.
    ASSERT_TRUE(f.finish(s.exportRange(a, {4000, 5000}, f.file(QStringLiteral("tail.wav")), wav)).ok);
    // The file ends at 4800, so of the 5000 frames asked for from 4000 on, 800 remain.
    EXPECT_EQ(cv::test::readFile(f.file(QStringLiteral("tail.wav"))).frames, 800);
}

// A file larger than the undo-preserve limit (here 0 MB) is saved over without a copy of
// it: the document then reads the new file and its history starts anew, which the message
// says. While another open file or a clipboard still holds audio of it, it is not written
// over at all, as those would lose it.
TEST(SessionSaving, AFileTooLargeToKeepIsSavedWithItsHistoryCleared)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.wav(QStringLiteral("a.wav"));
    WaveItem *item = f.openWave(path);
    model::WaveDocument *document = item->document();
    // Halves the whole file through the document itself, which takes effect at once and needs no
    // finish.
    document->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);
    // Must be set before the save, which decides then whether the old file can be kept.
    s.preferences()->setUndoPreserveLimitMb(0);
    const OpResult result = f.finish(s.save(item));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.message,
              QStringLiteral("The undo history was cleared: the previous version of the file was too large to keep."));
    std::vector<float> halved = rampFrames(2, 4800, 0);
    for (float &sample : halved)
        sample *= 0.5f;
    // Half of an odd 16-bit value falls between two steps and is rounded in the file, hence a
    // tolerance of one step.
    expectEqualAudio(cv::test::readFile(path), halved, 1.0 / 32768.0);
    expectEqualAudio(f.samples(item), halved, 1.0 / 32768.0);
    EXPECT_FALSE(item->isModified());
    EXPECT_FALSE(document->canUndo());
    // Even "Open" is gone: the steps before the save referred to audio that was overwritten.
    EXPECT_EQ(document->historyTexts(), QStringList{QStringLiteral("Save")});

    // Audio of the saved file held by a clipboard, or pasted into another open file.
    WaveItem *other = f.openWave(f.wav(QStringLiteral("b.wav"), 2, 48000, 4800, 2));
    // Taken after the save, so the fragment refers to the audio of the file as it now is on disk.
    const model::AudioFragment copied = document->copy({0, 4800}, model::WaveDocument::AllChannels);
    const std::function<void()> holders[] = {
        [&] { s.clipboards()->set(copied); },
        [&] {
            // The clipboard is emptied first, so that in this round the pasted audio in the other
            // file is what stands in the way, not the clipboard of the round before.
            s.clipboards()->set({});
            ASSERT_TRUE(other->document()->paste(0, copied, model::WaveDocument::AllChannels));
        },
    };
    for (const auto &hold : holders) {
        hold();
        // Gives the save something to write; without a refusal the bytes compared below would
        // change.
        document->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);
        const QByteArray before = cv::test::readFileBytes(path);
        const OpResult refused = f.finish(s.save(item));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.message, QStringLiteral("\"a.wav\" is still in use and could not be kept for undo: save "
                                                  "under another name or raise the undo-preserve limit."));
        EXPECT_EQ(cv::test::readFileBytes(path), before);
        EXPECT_TRUE(item->isModified());
        // Takes the halving back, so the next round starts from the saved state again and not from
        // a quarter of the level.
        ASSERT_TRUE(document->undo());
    }
    // Under another name the save goes through, and undo still reaches the saved audio.
    document->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);
    // Writing to another path leaves a.wav as it is, so nobody loses audio, even though the other
    // file still holds some of it and the limit is still 0.
    ASSERT_TRUE(f.finish(s.saveAs(item, f.file(QStringLiteral("c.wav")), media::ExportSpec())).ok);
    EXPECT_EQ(item->filePath(), f.file(QStringLiteral("c.wav")));
    // The first undo takes back the save, the second the halving, which ends at the audio still
    // read from a.wav.
    ASSERT_TRUE(document->undo());
    ASSERT_TRUE(document->undo());
    expectEqualAudio(f.samples(item), halved, 1.0 / 32768.0);
}

// A clipboard holding audio of a closed file keeps that file from being exported over,
// unless its audio can be kept.
TEST(SessionSaving, AFileHeldByAClipboardIsNotExportedOverUnlessKept)
{
    SessionFixture f;
    Session &s = *f.session;
    s.preferences()->setUndoPreserveLimitMb(0);
    // The seeds differ, 3 here and 4 for the other file, so the checks at the end can tell the old
    // audio from the new.
    const QString copied = f.wav(QStringLiteral("d.wav"), 2, 48000, 4800, 3);
    WaveItem *source = f.openWave(copied);
    s.clipboards()->set(source->document()->copy({0, 4800}, model::WaveDocument::AllChannels));
    // With its item closed, the file is open in no tab, and the clipboard is its last user.
    s.close(source);
    WaveItem *other = f.openWave(f.wav(QStringLiteral("e.wav"), 2, 48000, 4800, 4));
    const QByteArray copiedBytes = cv::test::readFileBytes(copied);
    EXPECT_EQ(f.finish(s.exportAs(other, copied, media::ExportSpec())).message,
              QStringLiteral("\"d.wav\" is still in use and could not be kept for undo: save under another name or "
                             "raise the undo-preserve limit."));
    EXPECT_EQ(cv::test::readFileBytes(copied), copiedBytes);
    // With a limit of 1 MB the short file is small enough to be kept, and the same export now goes
    // through.
    s.preferences()->setUndoPreserveLimitMb(1);
    ASSERT_TRUE(f.finish(s.exportAs(other, copied, media::ExportSpec())).ok);
    expectEqualAudio(cv::test::readFile(copied), rampFrames(2, 4800, 4), 0.0);
    // The clipboard is read after the file was replaced: it must still give the audio of seed 3,
    // while the path holds that of seed 4.
    model::DocumentSource clip(s.clipboards()->fragment(), s.blockStore());
    expectEqualAudio(cv::test::readAll(clip), rampFrames(2, 4800, 3), 0.0);
}

// A link to the open file is that file: exporting there is refused as for its own name, and
// saving there keeps the old audio for undo as a save under its own name does.
TEST(SessionSaving, ALinkToTheOpenFileIsThatFile)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString path = f.wav(QStringLiteral("a.wav"));
    const QString link = f.file(QStringLiteral("link.wav"));
    // On Unix this makes a symbolic link, so the two names differ as text and are equal only once
    // the link is followed.
    ASSERT_TRUE(QFile::link(path, link));
    const QByteArray before = cv::test::readFileBytes(path);
    WaveItem *item = f.openWave(path);
    item->document()->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);

    // The refusal is immediate, with no operation to wait for.
    EXPECT_EQ(s.exportAs(item, link, media::ExportSpec()), 0);
    EXPECT_EQ(s.lastResult().message,
              QStringLiteral("Choose another name: this is the file that is open (use Save to write over it)."));
    EXPECT_EQ(cv::test::readFileBytes(path), before);

    ASSERT_TRUE(f.finish(s.saveAs(item, link, media::ExportSpec())).ok);
    // The save has to write through the link to its target. Replacing the link with a regular file
    // would leave a.wav with its old audio and break the connection.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    std::vector<float> halved = rampFrames(2, 4800, 0);
    for (float &sample : halved)
        sample *= 0.5f;
    expectEqualAudio(cv::test::readFile(path), halved, 1.0 / 32768.0);
    // Two steps again, the save and then the halving. The exact match shows that the old audio was
    // kept before the target was written.
    ASSERT_TRUE(item->document()->undo());
    ASSERT_TRUE(item->document()->undo());
    expectEqualAudio(f.samples(item), rampFrames(2, 4800, 0), 0.0);
}

// Makes a save fail in the middle of writing and checks that file, history, path and modified
// state are as before, then that a later save works.
TEST(SessionSaving, AWriteThatFailsPartwayLeavesTheOldFile)
{
    SessionFixture f;
    Session &s = *f.session;
    // One second of stereo, large enough to pass the size limit set below.
    const QString path = f.wav(QStringLiteral("big.wav"), 2, 48000, 48000);
    const QByteArray before = cv::test::readFileBytes(path);
    WaveItem *item = f.openWave(path);
    item->document()->amplify({0, 48000}, 0.5, model::WaveDocument::AllChannels);
    const QStringList history = item->document()->historyTexts();

    // A limit on the file size stops the write with the system's reason, as a full disk does.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with EFBIG instead, whose text is the "File too large" expected in the message.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = limit;
    // Lowering the soft limit alone lets the process raise it again afterwards; a lowered hard
    // limit could not be raised without privileges.
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so it is lifted right after the save and before any
    // check that could leave the test early.
    const OpResult result = f.finish(s.save(item));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("Cannot write big.wav: File too large"));
    // Byte for byte the same, so the failed write did not touch the old file or leave it cut
    // short.
    EXPECT_EQ(cv::test::readFileBytes(path), before);
    EXPECT_EQ(item->document()->historyTexts(), history);
    EXPECT_TRUE(item->isModified());
    // No temporary file may stay behind. Names that start with a dot are listed only with the
    // Hidden flag, without which this check would pass regardless.
    EXPECT_TRUE(QDir(f.work.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).isEmpty());

    // A folder that cannot be written to.
    EXPECT_FALSE(f.finish(s.saveAs(item, QStringLiteral("/sys/big.wav"), media::ExportSpec())).ok);
    // The item takes on a new path when the save succeeds, not when it starts.
    EXPECT_EQ(item->filePath(), path);
    // And it saves fine afterwards.
    EXPECT_TRUE(f.finish(s.save(item)).ok);
    EXPECT_FALSE(item->isModified());
}

// Edits the document between the start and the end of a save. The file must hold the state at the
// start, and the later edit must still count as unsaved.
TEST(SessionSaving, EditsDuringTheSaveStayUnsaved)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    item->document()->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);
    const int id = s.saveAs(item, f.file(QStringLiteral("b.wav")), media::ExportSpec());
    // Runs before finish is called for the save, so it must not reach the file.
    item->document()->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels);
    ASSERT_TRUE(f.finish(id).ok);
    EXPECT_EQ(item->filePath(), f.file(QStringLiteral("b.wav")));
    EXPECT_TRUE(item->isModified());
    // The steps are the opening and the two halvings. The save adds none here, unlike one during
    // which nothing is edited.
    EXPECT_EQ(item->document()->historyTexts().size(), 3);
    const core::AudioBuffer file = cv::test::readFile(f.file(QStringLiteral("b.wav")));
    // One halving, rounded to a 16-bit step, is in the file; the document has both, a factor of
    // 0.25, and unrounded, so it was not switched over to the new file.
    EXPECT_FLOAT_EQ(file.channel(1)[100], std::round(0.5f * cv::test::rampSample(1, 100)) / 32768.0f);
    EXPECT_FLOAT_EQ(f.samples(item).channel(1)[100], 0.25f * cv::test::rampSample(1, 100) / 32768.0f);
}

TEST(SessionSaving, ClippedSamplesAndSessionsUsingTheFile)
{
    SessionFixture f;
    Session &s = *f.session;
    core::AudioBuffer loud(1, 100);
    // Three samples lie beyond full scale, which is between -1 and 1, and they are the three
    // counted in the messages below.
    loud.channel(0)[10] = 1.5f;
    loud.channel(0)[20] = -2.0f;
    loud.channel(0)[30] = 1.25f;
    const core::Id block = s.blockStore()->writeBufferBlock(loud, 48000);
    OpenItem *item = nullptr;
    ASSERT_TRUE(s.newFileFromFragment(model::fragmentOfBlock(s.blockStore()->info(block)), QString(), &item).ok);
    // Gives up the test's own block. The exports below still find the samples, since the document
    // made from the fragment keeps its audio.
    s.blockStore()->remove(block);
    auto *wave = qobject_cast<WaveItem *>(item);
    // Exported (the desktop's Export too) in float, they keep every sample and nothing is
    // clipped; an integer export clips them, as the save below.
    const struct {
        const char *name;
        media::SampleType type;
        const char *message;
    } exports[] = {{"loud-f32.wav", media::SampleF32, ""},
                   {"loud-f64.wav", media::SampleF64, ""},
                   {"loud-s24.wav", media::SampleS24, "3 sample(s) were clipped."}};
    for (const auto &e : exports) {
        SCOPED_TRACE(e.name);
        media::ExportSpec spec;
        spec.sampleFormat = e.type;
        const OpResult exported = f.finish(s.exportAs(wave, f.file(QString::fromLatin1(e.name)), spec));
        EXPECT_TRUE(exported.ok) << exported.message.toStdString();
        EXPECT_EQ(exported.message.toStdString(), e.message);
    }
    const QString path = f.file(QStringLiteral("loud.wav"));
    // The default spec clips too, so the message matches that of the 24-bit export.
    const OpResult result = f.finish(s.saveAs(wave, path, media::ExportSpec()));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("3 sample(s) were clipped."));
    EXPECT_EQ(wave->filePath(), path);
    EXPECT_EQ(wave->displayName(), QStringLiteral("loud.wav"));
    EXPECT_EQ(s.recentFiles().value(0), path);

    // A session that uses the file sees its new length in an "Update Media" step.
    SessionItem *mix = nullptr;
    ASSERT_TRUE(s.newSession(NewSessionSettings{}, &mix).ok);
    model::MediaRef media;
    // Read while the file still has 100 frames; the session learns of the 40 from the save, not
    // from here.
    ASSERT_TRUE(readMediaRef(path, &media, nullptr));
    const core::Id mediaId = mix->session()->addMedia(media);
    wave->document()->crop({0, 40});
    ASSERT_TRUE(f.finish(s.save(wave)).ok);
    // The save updated the other open item as well, in a step that can be undone there.
    EXPECT_EQ(mix->session()->data()->mediaRef(mediaId)->frames, 40);
    EXPECT_EQ(mix->session()->undoText(), QStringLiteral("Update Media"));
}

TEST(SessionSaving, FreeNamesAndSavingEverything)
{
    SessionFixture f;
    Session &s = *f.session;
    // The content does not matter, as a name counts as taken when a file exists there.
    cv::test::writeFileBytes(f.file(QStringLiteral("a.wav")), "x");
    cv::test::writeFileBytes(f.file(QStringLiteral("a")), "x");
    struct Case {
        const char *given;
        const char *free;
    };
    // The number goes before the extension, or at the end where there is none, and a free name
    // comes back unchanged.
    for (const Case &c : {Case{"a.wav", "a (2).wav"}, Case{"a", "a (2)"}, Case{"new.wav", "new.wav"}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(uniqueFilePath(f.file(QString::fromLatin1(c.given))), f.file(QString::fromLatin1(c.free)));
    }
    cv::test::writeFileBytes(f.file(QStringLiteral("a (2).wav")), "x");
    // Counting goes on past numbers already taken.
    EXPECT_EQ(uniqueFilePath(f.file(QStringLiteral("a.wav"))), f.file(QStringLiteral("a (3).wav")));

    WaveItem *edited = f.openWave(f.wav(QStringLiteral("e.wav")));
    edited->document()->amplify({0, 100}, 0.5, model::WaveDocument::AllChannels);
    // Has no changes, so saving everything must start no job for it.
    f.openWave(f.wav(QStringLiteral("clean.wav")));
    OpenItem *untitled = nullptr;
    s.newFile(NewFileSettings{}, &untitled);
    // The edit makes it modified, but without a path it can only be handed back in the list of
    // unsaved items.
    qobject_cast<WaveItem *>(untitled)->document()->insertSilence(0, 100);
    const QString newer = f.file(QStringLiteral("newer.cvaudio"));
    cv::test::writeFileBytes(newer, "{\"format\": \"cvaudio\", \"version\": 2}");
    OpenItem *readOnly = nullptr;
    ASSERT_TRUE(s.open(newer, &readOnly).ok);
    // A session from a newer version opens but cannot be saved. Marking it as modified makes
    // saveAll try it and report the reason.
    qobject_cast<SessionItem *>(readOnly)->setForcedModified(true);

    QList<OpenItem *> unsaved;
    QStringList failures;
    const QList<int> jobs = s.saveAll(&unsaved, &failures);
    // One job for four open items: the edited file is the one that is both changed and able to be
    // written.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(f.finish(jobs[0]).ok);
    EXPECT_FALSE(edited->isModified());
    EXPECT_EQ(unsaved, QList<OpenItem *>{untitled});
    EXPECT_EQ(failures, QStringList{QStringLiteral("newer.cvaudio: This session was written by a newer version of "
                                                   "Wavelark and cannot be saved by this one.")});
}

// Raw data saved at the sample type it was imported as loses nothing, so it gets no dither
// by default: what sox reads back from the WAV is the raw file's own bytes, every sample.
TEST(SessionSaving, RawDataSavedAtItsImportedDepthComesBackUnchanged)
{
    if (!cv::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    struct Case {
        media::SampleType type;
        int bytes;
        const char *encoding;
    };
    const Case cases[] = {
        {media::SampleU8, 1, "unsigned-integer"},
        {media::SampleS16, 2, "signed-integer"},
        {media::SampleS24, 3, "signed-integer"},
    };
    constexpr int frames = 44100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes * 8);
        // Built anew for each case, as the cases reuse the same file names.
        SessionFixture f;
        Session &s = *f.session;
        QByteArray raw(frames * 2 * c.bytes, '\0');
        // A fixed seed gives the same noise on each run, so a failure can be repeated.
        quint32 seed = 12345;
        for (char &byte : raw) {
            seed = seed * 1664525u + 1013904223u;
            // The product wraps at 32 bits as intended. The top byte is taken because the low bits
            // of such a generator repeat after short cycles.
            byte = char(seed >> 24);
        }
        const QString rawPath = f.file(QStringLiteral("take.pcm"));
        cv::test::writeFileBytes(rawPath, raw);
        media::RawPcmFormat format;
        format.sampleRate = 44100;
        format.channels = 2;
        format.sampleType = c.type;
        WaveItem *item = nullptr;
        ASSERT_TRUE(s.importRawData(rawPath, format, &item).ok);
        const QString saved = f.file(QStringLiteral("take.wav"));
        const media::ExportSpec spec = s.exportSpecFor(item, saved);
        // The spec follows the type given at import. Dither would add noise to the lowest bits, so
        // a value other than 0 here would break the comparison below.
        EXPECT_EQ(spec.sampleFormat, c.type);
        EXPECT_EQ(spec.dither, 0);
        ASSERT_TRUE(f.finish(s.saveAs(item, saved, spec)).ok);
        // sox strips the WAV header and writes the samples little-endian in the layout of the raw
        // file, so the two can be compared directly.
        const QByteArray back = cv::test::runProgram(
            QStringLiteral("sox"), {saved, "-t", "raw", "-e", c.encoding, "-b", QString::number(c.bytes * 8), "-L", "-"});
        // Must hold before the loop, which reads both arrays up to the size of the first.
        ASSERT_EQ(back.size(), raw.size());
        int changed = 0;
        // Steps by whole samples, so one with several wrong bytes counts once, in line with the
        // total of 88200 in the message.
        for (qsizetype at = 0; at < raw.size(); at += c.bytes)
            changed += std::memcmp(raw.constData() + at, back.constData() + at, size_t(c.bytes)) != 0;
        EXPECT_EQ(changed, 0) << "of " << frames * 2 << " samples";
    }
}
