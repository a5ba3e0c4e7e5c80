/*
 * Checks how the lock files and snapshots in the Recovery folder decide what is offered for
 * recovery, and the process start times that tell a running owner from an ended one. Each lock
 * test first builds a RecoveryFixture, which points the settings folder at a temporary directory.
 * Locks of this process come from writeLock, while those of other processes are made by hand with
 * lockJson and writeLockText. The tests then compare what scanRecovery returns and which files are
 * left on disk, with a Sleeper supplying a live process id where one is needed.
 */
#include "services/RecoveryLocks.h"

#include "services/AppFolders.h"
#include "services/ProcessStartTime.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ServicesFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace cv::services;
using cv::test::ScopedEnv;

namespace {

// A process id no kernel hands out: it never runs.
constexpr qint64 kEndedPid = 2147483646;

struct RecoveryFixture {
    // Must stay declared before env: members are initialised in this order and env reads
    // dir.path(). It also means env is destroyed while the folder still exists.
    QTemporaryDir dir;
    ScopedEnv env{"WAVELARK_SETTINGS_DIR", dir.path().toUtf8()};
};

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A lock as another process writes it, its modification time set so the scan's order is known.
void writeLockText(const QString &id, const QByteArray &text, int ageSeconds)
{
    const QString path = lockPath(id);
    cv::test::writeFileBytes(path, text);
    QFile file(path);
    // ReadWrite keeps the text just written, where WriteOnly alone would empty the file. The time
    // is set last because a later write would move it to now again.
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

QByteArray lockJson(qint64 pid, qint64 started, const char *kind, const QString &path, const QString &name)
{
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53. Millisecond times,
    // about 1.7e12, are far below that, so nothing is rounded.
    return QJsonDocument(QJsonObject{{"pid", double(pid)},
                                     {"started", double(started)},
                                     {"kind", kind},
                                     {"path", path},
                                     {"name", name}})
        .toJson(QJsonDocument::Compact);
}

void writeSnapshot(const QString &id, bool session)
{
    // An empty object is enough here: the scan offers an entry whose snapshot merely exists,
    // without needing a readable document in it.
    cv::test::writeFileBytes(recoveryPath(id, session), "{}");
}

// A child that runs until it is killed.
struct Sleeper {
    Sleeper()
    {
        // The clock is read before the start and again once the child is running, so its true
        // start time lies between before and after.
        before = QDateTime::currentMSecsSinceEpoch();
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        process.waitForStarted();
        after = QDateTime::currentMSecsSinceEpoch();
    }
    ~Sleeper()
    {
        process.kill();
        // Waiting reaps the child. Without it the killed process could linger as a zombie and its
        // id would still be found after the scope ends.
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
    qint64 before = 0;
    qint64 after = 0;
};

QStringList entryIdsOf(const QList<RecoveryEntry> &entries)
{
    QStringList ids;
    for (const auto &entry : entries)
        ids << entry.id;
    return ids;
}

} // namespace

TEST(ProcessStartTime, AgreesWithTheClockAndWithPs)
{
    // Zero means that no such process runs, so callers can tell it from a real start time.
    EXPECT_EQ(processStartTime(0), 0);
    EXPECT_EQ(processStartTime(-4), 0);
    EXPECT_EQ(processStartTime(kEndedPid), 0);

    qint64 childPid = 0;
    {
        Sleeper child;
        ASSERT_GT(child.pid(), 0);
        childPid = child.pid();
        const qint64 start = processStartTime(child.pid());
        // The boot time the kernel reports is whole seconds; allow that and the tick.
        EXPECT_GE(start, child.before - 1100);
        EXPECT_LE(start, child.after + 1100);
        EXPECT_EQ(processStartTime(child.pid()), start);
    }
    // The child's scope has ended, so it was killed and reaped, and its id must no longer give a
    // start time.
    EXPECT_EQ(processStartTime(childPid), 0);

    if (QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty())
        GTEST_SKIP() << "ps is not installed";
    QProcess ps;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The C locale makes ps print English day and month names in the order the format below
    // parses, and TZ makes the printed time UTC.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    ps.setProcessEnvironment(env);
    ps.start(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("lstart="), QStringLiteral("-p"),
                                    QString::number(::getpid())});
    ASSERT_TRUE(ps.waitForFinished());
    // ps pads a one-digit day with a second space, as in "Mar  4"; simplified() reduces it to the
    // single space the format expects.
    const QString text = QString::fromLatin1(ps.readAllStandardOutput()).simplified();
    QDateTime psStart = QDateTime::fromString(text, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    ASSERT_TRUE(psStart.isValid()) << text.toStdString();
    // The parsed value counts as local time. This relabels the same clock reading as UTC and does
    // not convert it.
    psStart.setTimeSpec(Qt::UTC);
    const qint64 own = processStartTime(::getpid());
    // ps prints whole seconds, which drops up to 999 ms, and the boot time is rounded as well,
    // hence two seconds of tolerance.
    EXPECT_NEAR(double(own), double(psStart.toMSecsSinceEpoch()), 2000.0);
}

TEST(RecoveryLocks, OwnLocksAreWrittenWholeAndPassedOver)
{
    RecoveryFixture f;
    const QString id = newId();
    writeLock(id, false, QStringLiteral("/music/a.wav"), QStringLiteral("a.wav"));
    writeSnapshot(id, false);
    EXPECT_EQ(lockPath(id), recoveryFolder() + QLatin1Char('/') + id + QStringLiteral(".lock"));

    const QJsonObject lock = QJsonDocument::fromJson(cv::test::readFileBytes(lockPath(id))).object();
    EXPECT_EQ(qint64(lock.value("pid").toDouble()), qint64(::getpid()));
    EXPECT_EQ(qint64(lock.value("started").toDouble()), processStartTime(::getpid()));
    // The comparison above would also hold if both sides were 0, so a real start time is asked for
    // separately.
    EXPECT_GT(lock.value("started").toDouble(), 0.0);
    EXPECT_EQ(lock.value("kind").toString(), QStringLiteral("wave"));
    EXPECT_EQ(lock.value("path").toString(), QStringLiteral("/music/a.wav"));
    EXPECT_EQ(lock.value("name").toString(), QStringLiteral("a.wav"));

    // Rewritten after a save, in place: no side files stay in the folder.
    writeLock(id, true, QStringLiteral("/music/b.cvaudio"), QStringLiteral("b"));
    // Hidden files are listed too, so that a leftover side file with a leading dot would show up.
    EXPECT_EQ(QDir(recoveryFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList({id + ".cvwave", id + ".lock"}));
    EXPECT_TRUE(scanRecovery().isEmpty());

    // Once the item no longer counts as this process's own, a lock with this process's
    // id is an earlier process's: it is offered.
    writeSnapshot(id, true);
    forgetOwnLock(id);
    const auto entries = scanRecovery();
    ASSERT_EQ(entries.size(), 1);
    // Snapshots of both kinds exist for this id now; the kind in the rewritten lock picks the
    // session one.
    EXPECT_EQ(entries[0].session, 1);
    EXPECT_EQ(entries[0].path, QStringLiteral("/music/b.cvaudio"));
}

TEST(RecoveryLocks, OpenItemsLockUnderTheirIdWithTheirKindPathAndName)
{
    RecoveryFixture f;
    WaveItem wave(nullptr);
    wave.setUntitledName(QStringLiteral("Untitled 3"));
    SessionItem session(nullptr);
    const QString sessionFile = f.dir.filePath(QStringLiteral("band.cvaudio"));
    session.setFilePath(sessionFile);
    writeLock(&wave);
    writeLock(&session);
    // A null item is accepted and leaves nothing for the scan below to find.
    writeLock(nullptr);

    const QJsonObject waveLock = QJsonDocument::fromJson(cv::test::readFileBytes(lockPath(wave.id()))).object();
    EXPECT_EQ(waveLock.value("kind").toString(), QStringLiteral("wave"));
    EXPECT_EQ(waveLock.value("path").toString(), QString());
    EXPECT_EQ(waveLock.value("name").toString(), QStringLiteral("Untitled 3"));
    const QJsonObject sessionLock = QJsonDocument::fromJson(cv::test::readFileBytes(lockPath(session.id()))).object();
    EXPECT_EQ(sessionLock.value("kind").toString(), QStringLiteral("session"));
    EXPECT_EQ(sessionLock.value("path").toString(), sessionFile);
    EXPECT_EQ(sessionLock.value("name").toString(), QStringLiteral("band.cvaudio"));
    // Both count as this process's own.
    writeSnapshot(wave.id(), false);
    writeSnapshot(session.id(), true);
    EXPECT_TRUE(scanRecovery().isEmpty());
    // Which locks are this process's own is remembered outside the fixture, so the ids are dropped
    // before the next test.
    forgetOwnLock(wave.id());
    forgetOwnLock(session.id());
}

TEST(RecoveryLocks, ScanOffersOrphansWithSnapshotsNewestFirst)
{
    RecoveryFixture f;
    Sleeper live;
    const qint64 liveStart = processStartTime(live.pid());
    ASSERT_GT(liveStart, 0);

    const QString running = newId(), runningNoStart = newId(), reused = newId(), wave = newId(),
                  session = newId(), noSnapshot = newId(), garbledSession = newId(), garbledWave = newId(),
                  garbledNothing = newId();
    // The recorded start is 1.5 seconds off the real one and must still count as the same process.
    writeLockText(running, lockJson(live.pid(), liveStart + 1500, "wave", {}, {}), 10);
    writeSnapshot(running, false);
    // With no start time recorded, a live process id alone is enough to treat the owner as
    // running.
    writeLockText(runningNoStart, lockJson(live.pid(), 0, "wave", {}, {}), 11);
    writeSnapshot(runningNoStart, false);
    // Ten seconds off is too far: the id now belongs to a different process, so the lock is an
    // orphan.
    writeLockText(reused, lockJson(live.pid(), liveStart - 10000, "wave", "/m/r.wav", "r.wav"), 20);
    writeSnapshot(reused, false);
    writeLockText(wave, lockJson(kEndedPid, 12345, "wave", "/m/w.wav", "w.wav"), 30);
    writeSnapshot(wave, false);
    writeLockText(session, lockJson(kEndedPid, 12345, "session", "/m/s.cvaudio", "s"), 40);
    writeSnapshot(session, true);
    writeLockText(noSnapshot, lockJson(kEndedPid, 12345, "wave", {}, {}), 50);
    writeSnapshot(noSnapshot, true); // a snapshot of the other kind does not count
    // The text breaks off, so the lock tells neither owner nor kind. The snapshot found beside it
    // decides that this is a session.
    writeLockText(garbledSession, "{\"pid\": 12, \"kin", 60);
    writeSnapshot(garbledSession, true);
    // The length is given because the text starts with a zero byte, at which a plain string would
    // end.
    writeLockText(garbledWave, QByteArray("\x00\xff", 2), 70);
    writeSnapshot(garbledWave, false);
    writeLockText(garbledNothing, "", 80);

    const auto entries = scanRecovery();
    // The lock ages 20, 30, 40, 60 and 70 give this order. Ages 10 and 11 have running owners; 50
    // and 80 have no matching snapshot.
    EXPECT_EQ(entryIdsOf(entries), QStringList({reused, wave, session, garbledSession, garbledWave}));
    // A wrong count does not stop the test above, so this guards the indexing.
    if (entries.size() == 5) {
        EXPECT_EQ(entries[0].path, QStringLiteral("/m/r.wav"));
        EXPECT_EQ(entries[0].name, QStringLiteral("r.wav"));
        EXPECT_EQ(entries[1].session, 0);
        EXPECT_EQ(entries[1].snapshotPath, recoveryPath(wave, false));
        // The time offered is the snapshot's, not the lock's, which was set 30 seconds back.
        EXPECT_EQ(entries[1].saved, QFileInfo(recoveryPath(wave, false)).lastModified());
        EXPECT_EQ(entries[2].session, 1);
        EXPECT_EQ(entries[2].snapshotPath, recoveryPath(session, true));
        EXPECT_EQ(entries[3].session, 1);
        EXPECT_TRUE(entries[3].path.isEmpty());
        EXPECT_EQ(entries[4].session, 0);
    }
    // Running owners keep their files; orphans without a snapshot lose their lock.
    for (const QString &id : {running, runningNoStart}) {
        EXPECT_TRUE(QFileInfo::exists(lockPath(id)));
        EXPECT_TRUE(QFileInfo::exists(recoveryPath(id, false)));
    }
    EXPECT_FALSE(QFileInfo::exists(lockPath(noSnapshot)));
    EXPECT_TRUE(QFileInfo::exists(recoveryPath(noSnapshot, true)));
    EXPECT_FALSE(QFileInfo::exists(lockPath(garbledNothing)));
}

TEST(RecoveryLocks, DiscardDeletesOnlyTheEntrysFiles)
{
    RecoveryFixture f;
    const QString id = newId();
    writeLockText(id, lockJson(kEndedPid, 1, "session", {}, {}), 5);
    writeSnapshot(id, true);
    const auto entries = scanRecovery();
    ASSERT_EQ(entries.size(), 1);
    discardRecovery(entries[0]);
    EXPECT_TRUE(QDir(recoveryFolder()).entryList(QDir::Files).isEmpty());

    // An entry made up elsewhere cannot reach out of the Recovery folder.
    const QString outside = f.dir.filePath(QStringLiteral("precious.cvwave"));
    cv::test::writeFileBytes(outside, "keep");
    RecoveryEntry crafted;
    // The id climbs out of the folder and snapshotPath names the outside file directly, so neither
    // may be followed for deleting.
    crafted.id = QStringLiteral("../precious");
    crafted.snapshotPath = outside;
    discardRecovery(crafted);
    EXPECT_TRUE(QFileInfo::exists(outside));
}
