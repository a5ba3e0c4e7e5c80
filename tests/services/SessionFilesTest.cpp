/*
 * Checks how sessions reach the disk: first and repeated saves, refused targets, recovered files,
 * the move of recorded media, planted links and templates. The tests drive a Session from the
 * fixture and work on files in its folder, then compare the returned message, the item's path and
 * modified state, and the bytes on disk. A session has no file path until Save As succeeds, and a
 * refused save must leave the session and the files involved as they were. The first successful
 * save also moves media out of the unsaved folder, which changes paths throughout the undo
 * history.
 */
#include "services/Session.h"

#include "model/SessionFile.h"
#include "services/AppFolders.h"

#include "SessionFixture.h"

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// Makes a session with two tracks. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value, so after a failure the caller may get null.
SessionItem *newSession(Session &s, const QString &name = QString())
{
    SessionItem *item = nullptr;
    NewSessionSettings settings;
    settings.name = name;
    settings.trackCount = 2;
    EXPECT_TRUE(s.newSession(settings, &item).ok);
    return item;
}

// The file has to exist and be readable as audio before this call, since the media entry is filled
// from it. Each call adds one step to the session's history.
core::Id addFileMedia(SessionItem *item, const QString &path)
{
    model::MediaRef media;
    EXPECT_TRUE(readMediaRef(path, &media, nullptr)) << path.toStdString();
    return item->session()->addMedia(media);
}

} // namespace

TEST(SessionFiles, SavingWritesTheFileAndMarksTheSessionSaved)
{
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = newSession(s, QStringLiteral("Song"));
    item->session()->setNotes(QStringLiteral("notes"));
    ASSERT_TRUE(item->isModified());
    QSignalSpy modified(item, &OpenItem::modifiedChanged);
    QSignalSpy saved(&s, &Session::itemSaved);

    // A plain save needs a path from an earlier Save As; without one it is refused and no
    // itemSaved signal is sent, which the count of 1 below confirms.
    EXPECT_EQ(s.saveSession(item).message, QStringLiteral("\"Song\" has no file name yet: use Save As."));
    // The name is given without a suffix, and the save adds .cvaudio to it.
    const OpResult result = s.saveSessionAs(item, f.file(QStringLiteral("Mix")));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const QString path = f.file(QStringLiteral("Mix.cvaudio"));
    EXPECT_EQ(item->filePath(), path);
    EXPECT_FALSE(item->isModified());
    EXPECT_EQ(saved.size(), 1);
    EXPECT_GE(modified.size(), 1);
    EXPECT_EQ(s.recentFiles().value(0), path);
    model::SessionData read;
    ASSERT_TRUE(model::sessionFromJson(cv::test::readFileBytes(path), &read, nullptr, f.work.path()));
    EXPECT_EQ(read.settings.notes, QStringLiteral("notes"));

    // Saving a clean session again rewrites it without a change of its modified state.
    modified.clear();
    // Overwriting the file from outside shows that the next save really writes, even though the
    // session has no changes.
    cv::test::writeFileBytes(path, "scribbled");
    EXPECT_TRUE(s.saveSession(item).ok);
    // The spy was not cleared, so this is the first save plus the second.
    EXPECT_EQ(saved.size(), 2);
    EXPECT_EQ(modified.size(), 0);
    EXPECT_TRUE(cv::test::readFileBytes(path).startsWith("{"));
}

TEST(SessionFiles, WhatCannotBeSavedIsLeftAsItWas)
{
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = newSession(s);
    item->session()->setNotes(QStringLiteral("changed"));
    const QString newer = f.file(QStringLiteral("newer.cvaudio"));
    // Version 2 is enough to count as newer, and the unknown key stands for data that an overwrite
    // would lose.
    const QByteArray newerText = "{\"format\": \"cvaudio\", \"version\": 2, \"future\": true}";
    cv::test::writeFileBytes(newer, newerText);
    OpenItem *other = nullptr;
    ASSERT_TRUE(s.open(f.wav(QStringLiteral("open.wav")), &other).ok);
    struct Case {
        QString target;
        QString message;
    };
    // Each target is refused for its own reason: the content already there, a file open in another
    // tab, and a folder where no file can be created.
    const Case cases[] = {
        {newer, QStringLiteral("The file was saved by a newer version of Wavelark and cannot be overwritten.")},
        {f.file(QStringLiteral("open.wav")), QStringLiteral("\"open.wav\" is open in another tab.")},
        {QStringLiteral("/sys/x.cvaudio"), QStringLiteral("The session could not be saved: Cannot write x.cvaudio: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const OpResult result = s.saveSessionAs(item, c.target);
        EXPECT_FALSE(result.ok);
        // Only the beginning is compared, because the last message goes on with a reason that
        // comes from the system.
        EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        EXPECT_TRUE(item->filePath().isEmpty());
        EXPECT_TRUE(item->isModified());
    }
    EXPECT_EQ(cv::test::readFileBytes(newer), newerText);

    // A session of a newer version stays read-only.
    OpenItem *readOnly = nullptr;
    // Opening a newer file works; it is saving that is refused, even under a new name where
    // nothing would be overwritten.
    ASSERT_TRUE(s.open(newer, &readOnly).ok);
    EXPECT_EQ(s.saveSessionAs(qobject_cast<SessionItem *>(readOnly), f.file(QStringLiteral("elsewhere"))).message,
              QStringLiteral("This session was written by a newer version of Wavelark and cannot be saved by this one."));
    EXPECT_EQ(s.saveSession(nullptr).message, QStringLiteral("No session is open."));
}

TEST(SessionFiles, ASalvagedSessionIsNeverSavedOverItsDamagedFile)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString damaged = f.file(QStringLiteral("Broken.cvaudio"));
    const QByteArray whole = model::sessionToJson(model::newSessionData(model::SessionSettings{}, 3), QString(), 10);
    // Dropping the last 40 bytes cuts off the end of the JSON, so the file can only be opened by
    // recovering its readable part.
    cv::test::writeFileBytes(damaged, whole.left(whole.size() - 40));
    OpenItem *opened = nullptr;
    ASSERT_TRUE(s.open(damaged, &opened).ok);
    auto *item = qobject_cast<SessionItem *>(opened);
    // This path marks the session as recovered and names the one file it must not be saved to.
    ASSERT_FALSE(item->damagedSourcePath().isEmpty());
    EXPECT_EQ(s.saveSessionAs(item, damaged).message,
              QStringLiteral("Save the recovered session under another name: the damaged file is kept as it is."));
    // The damaged file has to stay byte for byte, as it may hold more than could be recovered.
    EXPECT_EQ(cv::test::readFileBytes(damaged), whole.left(whole.size() - 40));
    ASSERT_TRUE(s.saveSessionAs(item, f.file(QStringLiteral("Fixed.cvaudio"))).ok);
    EXPECT_FALSE(item->isModified());
    // Once saved elsewhere the session is an ordinary one, so the tie to the damaged file is gone.
    EXPECT_TRUE(item->damagedSourcePath().isEmpty());
}

TEST(SessionFiles, FirstSaveMovesRecordedMediaAndTheWholeHistoryFollows)
{
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = newSession(s);
    const QString unsaved = item->mediaFolder();
    ASSERT_TRUE(unsaved.startsWith(dataFolder() + QStringLiteral("/Unsaved Media/")));
    QDir().mkpath(unsaved);
    const QString take1 = QDir(unsaved).filePath(QStringLiteral("take1.wav"));
    const QString take2 = QDir(unsaved).filePath(QStringLiteral("take2.wav"));
    // The takes use different seeds, so their samples differ and a mix-up during the move would
    // show in the bytes.
    cv::test::writeWav16(take1, 1, 48000, 480, 1);
    cv::test::writeWav16(take2, 1, 48000, 480, 2);
    const QString elsewhere = f.wav(QStringLiteral("elsewhere.wav"));
    addFileMedia(item, take1);
    addFileMedia(item, take2);
    addFileMedia(item, elsewhere);
    // A name already taken in the new media folder.
    QDir().mkpath(f.file(QStringLiteral("Mix_Media")));
    cv::test::writeFileBytes(f.file(QStringLiteral("Mix_Media/take2.wav")), "someone else's");

    ASSERT_TRUE(s.saveSessionAs(item, f.file(QStringLiteral("Mix.cvaudio"))).ok);
    // take1 keeps its name, take2 gets a number because its name is taken, and elsewhere.wav stays
    // put because it never was in the unsaved media folder.
    const QStringList expected{f.file(QStringLiteral("Mix_Media/take1.wav")),
                               f.file(QStringLiteral("Mix_Media/take2 (2).wav")), elsewhere};
    const auto paths = [item] {
        QStringList list;
        for (const model::MediaRef &media : item->session()->data()->media)
            list.append(media.path);
        return list;
    };
    EXPECT_EQ(paths(), expected);
    EXPECT_FALSE(QFileInfo::exists(take1));
    EXPECT_FALSE(QFileInfo::exists(take2));
    // Comparing with seed 2 proves that the renamed file is the second take and not the file that
    // held the name before.
    EXPECT_EQ(cv::test::readFileBytes(expected[1]), cv::test::wav16Bytes(1, 48000, 480, 2));
    EXPECT_FALSE(item->isModified());
    // No step of the history points at where the takes were.
    const int steps = int(item->session()->historyTexts().size());
    EXPECT_EQ(steps, 4); // New Session and the three imports
    // Walks from the newest step back to the first. The newest is already current, so it is not
    // set again. Every path listed at a step must exist, or undoing past the save would leave the
    // session pointing at moved files.
    for (int index = steps - 1; index >= 0; --index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(index == steps - 1 || item->session()->setHistoryIndex(index));
        for (const QString &path : paths())
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    EXPECT_TRUE(item->session()->setHistoryIndex(steps - 1));
    EXPECT_EQ(paths(), expected);
    // Going back to the step that was saved makes the session unmodified again, so the walk
    // through the history does not count as a change.
    EXPECT_FALSE(item->isModified());
}

// A link to another user's folder, planted in a shared folder on the way, leads neither the
// session file nor its media folder there; the recorded media stay where they were.
TEST(SessionFiles, SaveAsFollowsNoLinkPlantedInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link that belongs to someone else";
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = newSession(s);
    QDir().mkpath(item->mediaFolder());
    const QString take = QDir(item->mediaFolder()).filePath(QStringLiteral("take.wav"));
    cv::test::writeWav16(take, 1, 48000, 480, 1);
    addFileMedia(item, take);
    const QString shared = f.file(QStringLiteral("shared"));
    const QString victim = f.file(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(victim));
    // Write access for everyone plus the sticky bit, as on /tmp, is what makes this a shared
    // folder. It is set explicitly because the mode of a new folder depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_TRUE(QFile::link(victim, shared + QStringLiteral("/d")));
    // lchown changes the owner of the link itself, where chown would follow it and change the
    // folder it leads to.
    ASSERT_EQ(::lchown(QFile::encodeName(shared + QStringLiteral("/d")).constData(), 65534, 65534), 0);

    const OpResult result = s.saveSessionAs(item, shared + QStringLiteral("/d/Mix.cvaudio"));
    EXPECT_EQ(result.message, QStringLiteral("The session could not be saved: Cannot write Mix.cvaudio: the way to it "
                                             "passes a link that another user put in a shared folder."));
    // Hidden entries are included so that a temporary file left behind would be noticed too.
    EXPECT_TRUE(QDir(victim).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo(take).isFile());
    // The refusal has to come before any media is moved, or the session would name a file that is
    // no longer there.
    EXPECT_EQ(item->session()->data()->media.front().path, take);
    EXPECT_TRUE(item->filePath().isEmpty());

    // The media folder beside the session is the planted link.
    ASSERT_TRUE(QFile::link(victim, shared + QStringLiteral("/Mix_Media")));
    ASSERT_EQ(::lchown(QFile::encodeName(shared + QStringLiteral("/Mix_Media")).constData(), 65534, 65534), 0);
    // This time the way to the session file passes no link; only the media folder derived from its
    // name, Mix_Media, is one.
    const OpResult beside = s.saveSessionAs(item, shared + QStringLiteral("/Mix.cvaudio"));
    EXPECT_EQ(beside.message, QStringLiteral("The session could not be saved: Cannot write Mix_Media: it is a link "
                                             "that another user put in a shared folder."));
    EXPECT_TRUE(QDir(victim).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The session file must not appear either, although its own path was acceptable: a save is
    // refused as a whole.
    EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/Mix.cvaudio")));
    EXPECT_TRUE(QFileInfo(take).isFile());
    EXPECT_TRUE(item->filePath().isEmpty());
}

TEST(SessionFiles, Templates)
{
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = newSession(s, QStringLiteral("Band"));
    item->session()->setTempo(96.0, 3, 4);
    item->session()->setNotes(QStringLiteral("private"));
    model::Marker marker;
    marker.start = 10;
    item->session()->addMarker(marker);
    addFileMedia(item, f.wav(QStringLiteral("m.wav")));
    // Kept for comparison after the loop, since saving a template must not count as saving the
    // session.
    const bool wasModified = item->isModified();

    struct Case {
        QString name;
        QString file; // empty: refused
    };
    // Names are trimmed, characters such as ':' and '/' become '_', and dots at either end are
    // dropped. "../../escape" turns into ".._.._escape" and then "_.._escape", so it cannot leave
    // the templates folder.
    const Case cases[] = {
        {QStringLiteral("  My: Set. "), QStringLiteral("My_ Set.cvaudio")},
        // A name, not a template: stored under what it says, so that it is found again tomorrow.
        {QStringLiteral("{date}"), QStringLiteral("{date}.cvaudio")},
        {QStringLiteral("../../escape"), QStringLiteral("_.._escape.cvaudio")},
        {QStringLiteral("   "), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // completeBaseName cuts only at the last dot, which matters for "_.._escape.cvaudio";
        // baseName would stop at the first and give "_". For the refused name both sides are
        // empty.
        EXPECT_EQ(s.templateNameFor(c.name), QFileInfo(c.file).completeBaseName());
        const OpResult result = s.saveAsTemplate(item, c.name);
        EXPECT_EQ(result.ok, !c.file.isEmpty());
        if (c.file.isEmpty()) {
            EXPECT_EQ(result.message, QStringLiteral("Give the template a name."));
        } else {
            EXPECT_TRUE(QFileInfo(QDir(templatesFolder()).filePath(c.file)).isFile());
        }
    }
    EXPECT_EQ(item->isModified(), wasModified);
    cv::test::writeFileBytes(QDir(templatesFolder()).filePath(QStringLiteral("c.txt")), "x");
    // Three of the four names were stored, and c.txt is not listed because it is no session file.
    EXPECT_EQ(s.templateNames().size(), 3);
    EXPECT_TRUE(s.templateNames().contains(QStringLiteral("My_ Set")));

    // A new session from it: the template's tracks and tempo, the new settings, no notes.
    SessionItem *made = nullptr;
    NewSessionSettings settings;
    settings.name = QStringLiteral("Gig");
    settings.sampleRate = 44100;
    settings.masterLayout = core::fromChannelCount(6);
    // The name as it was typed, not as stored: lookup cleans it the same way and so finds "My_
    // Set".
    settings.templateName = QStringLiteral("My: Set.");
    ASSERT_TRUE(s.newSession(settings, &made).ok);
    const model::SessionData &data = *made->session()->data();
    EXPECT_EQ(data.settings.name, QStringLiteral("Gig"));
    EXPECT_EQ(data.settings.sampleRate, 44100);
    // Tempo and beats come from the template, while name, sample rate and master layout come from
    // the settings above.
    EXPECT_EQ(data.settings.tempo.front().bpm, 96.0);
    EXPECT_EQ(data.settings.tempo.front().beatsPerBar, 3);
    EXPECT_TRUE(data.settings.notes.isEmpty());
    EXPECT_TRUE(data.markers.isEmpty());
    EXPECT_TRUE(data.media.isEmpty());
    // The settings leave trackCount alone, so the tracks are those of the template.
    EXPECT_EQ(data.tracks.size(), 3);
    EXPECT_EQ(data.master()->channels.channels, 6);

    EXPECT_TRUE(s.removeTemplate(QStringLiteral("My: Set.")));
    // The first call already deleted the file, so the same name now finds nothing.
    EXPECT_FALSE(s.removeTemplate(QStringLiteral("My: Set.")));
    EXPECT_FALSE(s.removeTemplate(QStringLiteral("nothing")));
}
