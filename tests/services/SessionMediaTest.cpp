/*
 * Drives a session's media list through relinking, collecting and reopening, and compares the
 * stored paths, the missing list and the disk after each step. Most tests build the session with
 * sessionWith, which puts in any path, present or not, and read it back with mediaPaths. Relinking
 * answers at once with an OpResult, whereas collectSession queues a job and returns its id, so
 * results are looked at only after finish or waitFor. Where a collect must be caught before it
 * runs, holdSerialPool blocks the queue until the test releases its flag. The last test edits a
 * saved session as JSON to reach states that saving would not produce.
 */
#include "services/Session.h"

#include "SessionFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// Adds the paths straight to the model without opening them, so lost files and files that are not
// audio can be listed too. Each medium is stated as one mono frame at 48000 Hz whatever the file
// holds: other numbers seen later prove that the file was read. The ids come out in the order of
// the paths.
SessionItem *sessionWith(Session &s, const QStringList &paths, QList<core::Id> *ids = nullptr)
{
    SessionItem *item = nullptr;
    EXPECT_TRUE(s.newSession(NewSessionSettings{}, &item).ok);
    for (const QString &path : paths) {
        model::MediaRef media;
        media.path = path;
        media.frames = 1;
        media.channels = 1;
        media.sampleRate = 48000;
        const core::Id id = item->session()->addMedia(media);
        if (ids)
            ids->append(id);
    }
    // addMedia only edits the model; the tests compare missingMedia() right after this call, so
    // the status is brought up to date first.
    s.refreshMediaStatus(item);
    return item;
}

// Keeps the order of the session's media, missing ones included, so a test can compare the whole
// list by position.
QStringList mediaPaths(SessionItem *item)
{
    QStringList paths;
    for (const model::MediaRef &media : item->session()->data()->media)
        paths.append(media.path);
    return paths;
}

// Holds the serial pool until released, so that the next serial job waits behind it.
int holdSerialPool(Session &s, const std::shared_ptr<std::atomic<bool>> &release)
{
    // The job holds its own share of the flag, so the flag lives as long as the job does, even if
    // the test returns first.
    return s.startJob(
        QStringLiteral("Hold"),
        [release](JobContext &) {
            // Looks only at the flag and not at a cancel: a test has to store true before it waits
            // for this job, or the wait cannot end through it.
            while (!release->load())
                QThread::msleep(1);
            return JobResult::success();
        },
        {}, JobMode::Serial, nullptr);
}

} // namespace

// A refused relink must leave the session as it was; an accepted one replaces the path together
// with the facts read from the new file, as one undo step.
TEST(SessionMedia, RelinkingOneMedium)
{
    SessionFixture f;
    Session &s = *f.session;
    QList<core::Id> ids;
    SessionItem *item = sessionWith(s, {f.file(QStringLiteral("lost.wav"))}, &ids);
    // lost.wav was only named and never written, so the one medium starts out missing.
    ASSERT_EQ(item->missingMedia(), ids);
    cv::test::writeFileBytes(f.file(QStringLiteral("notes.txt")), "not audio");
    // Made after sessionWith has refreshed the status, so it counts only what the relinks below
    // emit.
    QSignalSpy status(item, &SessionItem::mediaStatusChanged);

    const OpResult refused = s.relinkMedia(item, ids[0], f.file(QStringLiteral("notes.txt")));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.startsWith(QStringLiteral("\"notes.txt\" cannot be used: "))) << refused.message.toStdString();
    EXPECT_EQ(item->missingMedia(), ids);
    // x.wav is a readable file, which leaves the unknown id as the only reason to refuse.
    EXPECT_EQ(s.relinkMedia(item, 999, f.wav(QStringLiteral("x.wav"))).message, QStringLiteral("The media does not exist."));
    EXPECT_EQ(s.relinkMedia(nullptr, ids[0], QString()).message, QStringLiteral("No session is open."));

    // Rate and length differ from the 48000 Hz and one frame that sessionWith stated, so the
    // checks below fail if the old facts were kept.
    const QString found = f.wav(QStringLiteral("found.wav"), 1, 44100, 4410);
    ASSERT_TRUE(s.relinkMedia(item, ids[0], found).ok);
    const model::MediaRef *media = item->session()->data()->mediaRef(ids[0]);
    EXPECT_EQ(media->path, found);
    EXPECT_EQ(media->frames, 4410);
    EXPECT_EQ(media->sampleRate, 44100);
    // A 44-byte header and 4410 mono frames of 2 bytes each make 8864 bytes.
    EXPECT_EQ(media->fileSize, 44 + 4410 * 2);
    EXPECT_TRUE(item->missingMedia().isEmpty());
    // The three refused attempts count here as well: one signal in all means that they emitted
    // none.
    EXPECT_EQ(status.size(), 1);
    EXPECT_EQ(item->session()->undoText(), QStringLiteral("Relink Media"));
}

// Files are matched by name without regard to case, and one that matches by name but cannot be
// read as audio does not count. The four missing media shrink to three, two and then none as the
// search widens.
TEST(SessionMedia, RelinkingFromAFolder)
{
    SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = sessionWith(s, {QStringLiteral("/gone/drum.wav"), QStringLiteral("/gone/bass.wav"),
                                        QStringLiteral("/gone/keys.wav"), QStringLiteral("/gone/vox.wav")});
    QDir(f.work.path()).mkpath(QStringLiteral("library/sub"));
    f.wav(QStringLiteral("library/sub/Drum.WAV"));
    f.wav(QStringLiteral("library/bass.wav"));
    // Has the right name but no audio in it, so keys.wav has to stay among the missing in the
    // first two searches.
    cv::test::writeFileBytes(f.file(QStringLiteral("library/keys.wav")), "broken");

    // Starts at -1 so that the 0 after the refusal shows that the count is written even when
    // nothing was searched.
    int relinked = -1;
    EXPECT_EQ(s.relinkFromFolder(item, f.file(QStringLiteral("nowhere")), true, &relinked).message,
              QStringLiteral("The folder does not exist."));
    EXPECT_EQ(relinked, 0);
    // Without subfolders only bass is found.
    OpResult result = s.relinkFromFolder(item, f.file(QStringLiteral("library")), false, &relinked);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(relinked, 1);
    EXPECT_EQ(result.message, QStringLiteral("3 file(s) are still missing."));
    // Only the drum is new this time, found as Drum.WAV in the subfolder. The bass was linked by
    // the first search and is not counted again, which leaves keys and vox.
    result = s.relinkFromFolder(item, f.file(QStringLiteral("library")), true, &relinked);
    EXPECT_EQ(relinked, 1);
    EXPECT_EQ(result.message, QStringLiteral("2 file(s) are still missing."));
    // Relinking changes the paths in place: the drum stays first although it was found after the
    // bass.
    EXPECT_EQ(mediaPaths(item).mid(0, 2),
              (QStringList{f.file(QStringLiteral("library/sub/Drum.WAV")), f.file(QStringLiteral("library/bass.wav"))}));

    QDir(f.work.path()).mkpath(QStringLiteral("library/keys2"));
    f.wav(QStringLiteral("library/keys2/keys.wav"));
    // With the broken file gone, the copy in keys2 is the only keys.wav below the folder.
    QFile::remove(f.file(QStringLiteral("library/keys.wav")));
    f.wav(QStringLiteral("vox.wav"));
    // Searches from one level higher, since vox.wav lies beside the library folder and not in it.
    result = s.relinkFromFolder(item, f.work.path(), true, &relinked);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(relinked, 2);
    EXPECT_TRUE(item->missingMedia().isEmpty());
    // With nothing missing, a search is a success that relinks nothing and not an error.
    EXPECT_TRUE(s.relinkFromFolder(item, f.work.path(), true, &relinked).ok);
    EXPECT_EQ(relinked, 0);
}

// Covers each way a medium can go through a collect: copied, copied under a free name, already in
// the folder, missing, and copied under a cleaned name.
TEST(SessionMedia, CollectingCopiesIntoOneFolder)
{
    SessionFixture f;
    Session &s = *f.session;
    QDir(f.work.path()).mkpath(QStringLiteral("a"));
    QDir(f.work.path()).mkpath(QStringLiteral("b"));
    QDir(f.work.path()).mkpath(QStringLiteral("Song_Media"));
    // The two takes share a name, a size and a format; only their seeds 1 and 2 tell afterwards
    // which file was copied where.
    const QString takeA = f.wav(QStringLiteral("a/take.wav"), 1, 48000, 100, 1);
    const QString takeB = f.wav(QStringLiteral("b/take.wav"), 1, 48000, 100, 2);
    // Already lies in the folder the collect will use, so its path must stay and no "kept (2).wav"
    // may appear.
    const QString inPlace = f.wav(QStringLiteral("Song_Media/kept.wav"), 1, 48000, 100, 3);
    // A name the session's record gives, with control characters: the copy takes the cleaned one.
    const QString odd = f.wav(QStringLiteral("a/odd\x01\x7f.wav"), 1, 48000, 100, 4);
    SessionItem *item = sessionWith(s, {takeA, takeB, inPlace, f.file(QStringLiteral("missing.wav")), odd});

    const QString song = f.file(QStringLiteral("Song"));
    // The name has no extension: the session is saved as Song.cvaudio, and its media folder is
    // named from the same base, Song_Media.
    const OpResult result = f.finish(s.collectSession(item, song));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // One entry per medium, in the order given. The second take gets a number because the first
    // has taken the name, the missing file keeps its old path, and the two control characters
    // become one underscore each.
    const QStringList expected{f.file(QStringLiteral("Song_Media/take.wav")),
                               f.file(QStringLiteral("Song_Media/take (2).wav")), inPlace,
                               f.file(QStringLiteral("missing.wav")), f.file(QStringLiteral("Song_Media/odd__.wav"))};
    EXPECT_EQ(mediaPaths(item), expected);
    // Seed 2 belongs to takeB, so the numbered copy holds the second take and not the first one
    // twice.
    EXPECT_EQ(cv::test::readFileBytes(expected[1]), cv::test::wav16Bytes(1, 48000, 100, 2));
    EXPECT_TRUE(QFileInfo::exists(takeA)); // copies, not moves
    EXPECT_EQ(item->filePath(), f.file(QStringLiteral("Song.cvaudio")));
    EXPECT_FALSE(item->isModified());
    EXPECT_TRUE(item->session()->historyTexts().contains(QStringLiteral("Collect Media")));
    // take, take (2), kept and odd__ make four; the missing file adds none.
    EXPECT_EQ(QDir(f.file(QStringLiteral("Song_Media"))).entryList(QDir::Files).size(), 4);
}

// Beside a session in a shared folder, a "_Media" link that another user planted there leads no
// copy into their folder: the collect is refused as a direct write through it is, and the
// session keeps its media and stays unsaved.
TEST(SessionMedia, CollectingFollowsNoLinkPlantedInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link that belongs to someone else";
    SessionFixture f;
    Session &s = *f.session;
    const QString take = f.wav(QStringLiteral("take.wav"));
    SessionItem *item = sessionWith(s, {take});
    const QString shared = f.file(QStringLiteral("shared"));
    const QString victim = f.file(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(victim));
    // Writable by all and with the sticky bit, as a system's temporary folder is: this is what
    // makes the folder count as shared.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_TRUE(QFile::link(victim, shared + QStringLiteral("/S3_Media")));
    // lchown changes the owner of the link itself. chown would follow it and give away the victim
    // folder instead, leaving a link that still belongs to root.
    ASSERT_EQ(::lchown(QFile::encodeName(shared + QStringLiteral("/S3_Media")).constData(), 65534, 65534), 0);

    const OpResult result = f.finish(s.collectSession(item, shared + QStringLiteral("/S3.cvaudio")));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("Cannot write take.wav: the way to it passes a link that another user "
                                             "put in a shared folder."));
    // Hidden entries are asked for too, so a temporary file under a dot name would not go
    // unnoticed.
    EXPECT_TRUE(QDir(victim).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/S3.cvaudio")));
    EXPECT_EQ(mediaPaths(item), QStringList{take});
    EXPECT_TRUE(item->filePath().isEmpty());
}

// Both runs keep the collect queued behind a held job, so that the cancel and the removed source
// take effect before the copying starts and do not depend on timing.
TEST(SessionMedia, ACollectThatStopsLeavesNoCopies)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString first = f.wav(QStringLiteral("first.wav"));
    const QString second = f.wav(QStringLiteral("second.wav"));
    SessionItem *item = sessionWith(s, {first, second});
    const QString media = f.file(QStringLiteral("Out_Media"));

    // Cancelled before it ran.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const int hold = holdSerialPool(s, release);
    const int cancelled = s.collectSession(item, f.file(QStringLiteral("Out.cvaudio")));
    // An id of 0 would mean that the collect was refused and no job exists to cancel.
    ASSERT_GT(cancelled, 0);
    // Has to come before the release: once the pool is free, the collect could finish before the
    // cancel reaches it.
    s.cancelOperation(cancelled);
    release->store(true);
    s.waitFor(hold);
    const OpResult stopped = s.waitFor(cancelled, 30000);
    EXPECT_FALSE(stopped.ok);
    // A cancel is told from a failure by its empty message; the failing run below names the file.
    EXPECT_TRUE(stopped.message.isEmpty());

    // The second source disappears before its turn: the first copy goes again.
    release->store(false);
    const int holdAgain = holdSerialPool(s, release);
    const int failing = s.collectSession(item, f.file(QStringLiteral("Out.cvaudio")));
    ASSERT_GT(failing, 0);
    // Removed after collectSession accepted the request and before the job runs, so the failure
    // comes up in the copying itself, after first.wav.
    QFile::remove(second);
    release->store(true);
    s.waitFor(holdAgain);
    EXPECT_EQ(s.waitFor(failing, 30000).message, QStringLiteral("\"%1\" could not be copied.").arg(second));
    EXPECT_TRUE(QDir(media).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(item->filePath().isEmpty());
    EXPECT_EQ(mediaPaths(item), (QStringList{first, second}));

    // Refusals.
    const int busy = s.beginOperation(item, {});
    // A refused request returns the id 0 and leaves its reason in lastResult().
    EXPECT_EQ(s.collectSession(item, f.file(QStringLiteral("Out"))), 0);
    EXPECT_EQ(s.lastResult().message, QStringLiteral("Another operation is still running on \"%1\".").arg(item->displayName()));
    s.finishOperation(busy, OpResult::success());
    EXPECT_EQ(s.collectSession(nullptr, f.file(QStringLiteral("Out"))), 0);
    EXPECT_EQ(s.lastResult().message, QStringLiteral("No session is open."));
}

// A session may name any file as its media: collecting copies only files that open as
// audio, says which it left, and leaves those media where they were.
TEST(SessionMedia, CollectingCopiesOnlyAudio)
{
    SessionFixture f;
    Session &s = *f.session;
    QDir(f.work.path()).mkpath(QStringLiteral("home"));
    const QString take = f.wav(QStringLiteral("take.wav"));
    const QString secret = f.file(QStringLiteral("home/passwd"));
    const QString dotFile = f.file(QStringLiteral("home/.profile"));
    cv::test::writeFileBytes(secret, "root:x:0:0:root:/root:/bin/bash\n");
    cv::test::writeFileBytes(dotFile, "export SECRET=1\n");
    SessionItem *item = sessionWith(s, {take, secret, dotFile});

    const OpResult result = f.finish(s.collectSession(item, f.file(QStringLiteral("Song"))));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // One line for each medium left behind, in the order of the media; take.wav was copied and has
    // none.
    const QStringList lines = result.message.split('\n');
    ASSERT_EQ(lines.size(), 2) << result.message.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"%1\" was not copied: Cannot read passwd").arg(secret)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("\"%1\" was not copied: Cannot read .profile").arg(dotFile)))
        << lines[1].toStdString();
    // Without the Hidden filter a copied .profile would not be listed and the check would pass
    // wrongly.
    EXPECT_EQ(QDir(f.file(QStringLiteral("Song_Media"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("take.wav")});
    EXPECT_EQ(mediaPaths(item), (QStringList{f.file(QStringLiteral("Song_Media/take.wav")), secret, dotFile}));
}

// Opening a session says which of its media are reached through a path that climbs out of
// its folder (kept in the file as a relative path) and which are not audio; a medium stored
// relative to the session is the session folder's, and media where they belong say nothing.
TEST(SessionMedia, OpeningSaysWhichMediaLeaveTheFolderOrAreNotAudio)
{
    SessionFixture f;
    Session &s = *f.session;
    QDir(f.work.path()).mkpath(QStringLiteral("project/sub"));
    QDir(f.work.path()).mkpath(QStringLiteral("elsewhere"));
    const QString inside = f.wav(QStringLiteral("project/sub/inside.wav"));
    const QString outside = f.wav(QStringLiteral("elsewhere/outside.wav"));
    const QString notes = f.file(QStringLiteral("elsewhere/notes.txt"));
    cv::test::writeFileBytes(notes, "not audio at all");
    SessionItem *made = sessionWith(s, {inside, outside, notes});
    const QString song = f.file(QStringLiteral("project/song.cvaudio"));
    ASSERT_TRUE(s.saveSessionAs(made, song).ok);
    // The item has to be closed before the file is edited, because opening a path that is still
    // open gives back the open item and does not read the file.
    ASSERT_TRUE(s.close(made).ok);

    // As a crafted file would say it: stored paths that do not exist, relative ones that do.
    QJsonObject json = QJsonDocument::fromJson(cv::test::readFileBytes(song)).object();
    QJsonArray media = json.value("media").toArray();
    // Relative to the folder of song.cvaudio, which is "project": the first stays inside it, the
    // second climbs out and into "elsewhere".
    const QStringList relative{QStringLiteral("sub/inside.wav"), QStringLiteral("../elsewhere/outside.wav")};
    // Changes only the first two media; notes.txt keeps the path that saving wrote.
    for (int i = 0; i < 2; ++i) {
        QJsonObject entry = media[i].toObject();
        entry.insert("path", i == 0 ? QStringLiteral("sub/inside.wav") : QStringLiteral("/nowhere/outside.wav"));
        entry.insert("relativePath", relative[i]);
        // toObject() gives a copy, so the changed entry has to be put back into the array, and the
        // array into the document below.
        media[i] = entry;
    }
    json.insert("media", media);
    cv::test::writeFileBytes(song, QJsonDocument(json).toJson());

    OpenItem *opened = nullptr;
    const OpResult result = s.open(song, &opened);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    auto *item = qobject_cast<SessionItem *>(opened);
    ASSERT_NE(item, nullptr);
    // The stored paths led nowhere, so finding these absolute paths shows that the relative ones
    // were resolved against the session's folder.
    EXPECT_EQ(mediaPaths(item), (QStringList{inside, outside, notes}));
    const QStringList warnings = item->warnings();
    // inside.wav was found through its relative path too but stays within the folder, so only the
    // other two are mentioned, in media order.
    ASSERT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings[0], QStringLiteral("The media \"outside.wav\" is reached through \"../elsewhere/outside.wav\", "
                                          "outside the session's folder."));
    EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("The media \"%1\" is not audio this program can read: Cannot read "
                                                      "notes.txt")
                                           .arg(notes)))
        << warnings[1].toStdString();
}
