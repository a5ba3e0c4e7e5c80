#include "media/TempFolder.h"

#include "media/ProcessLiveness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

using namespace cv::media;

namespace {

// A child process that makes its own temporary folder under base, reports the folder
// through a pipe and then either dies without cleaning up (as a crash would) or waits
// to be killed. The child leaves through _exit so it runs none of the parent's
// destructors.
struct Child {
    pid_t pid = -1;
    QString folder;
};

Child spawnOwner(const QString &base, bool stayAlive)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto *folder = new TempFolder(base); // never destroyed: the folder stays behind
        const QByteArray path = folder->folder().toUtf8() + '\n';
        if (::write(fds[1], path.constData(), size_t(path.size())) < 0)
            ::_exit(2);
        ::close(fds[1]);
        while (stayAlive)
            ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray line;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n')
        line.append(ch);
    ::close(fds[0]);
    return {pid, QString::fromUtf8(line)};
}

void reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The id of a process that has ended and been reaped.
qint64 deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    reap(pid);
    return pid;
}

// What the system knows the folder by, as a run writes it into "folder.id": device, node and
// moment of birth in nanoseconds (0 where the file system keeps none), in decimal.
QByteArray identityOf(const QString &folder)
{
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
        return QByteArray();
    const qint64 born = (st.stx_mask & STATX_BTIME) ? qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
    return QStringLiteral("%1 %2 %3\n")
        .arg(quint64(makedev(st.stx_dev_major, st.stx_dev_minor)))
        .arg(quint64(st.stx_ino))
        .arg(born)
        .toUtf8();
}

} // namespace

TEST(TempFolder, NamesLockAndCleanUp)
{
    QTemporaryDir base;
    QString folder;
    {
        TempFolder temp(base.path());
        ASSERT_TRUE(temp.isUsable()) << temp.errorString().toStdString();
        folder = temp.folder();
        const QString name = QFileInfo(folder).fileName();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^run-%1-[0-9a-f]{12}$").arg(::getpid())).match(name).hasMatch())
            << name.toStdString();
        EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir(base.path()).absolutePath());
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/owner.lock")));
        EXPECT_EQ(temp.newBlockPath(QStringLiteral(".cvblk")), folder + QStringLiteral("/b00000000.cvblk"));
        EXPECT_EQ(temp.newBlockPath(QStringLiteral(".orig.flac")), folder + QStringLiteral("/b00000001.orig.flac"));

        // Two folders of one process never share a name.
        TempFolder second(base.path());
        EXPECT_NE(second.folder(), folder);

        QFile block(temp.newBlockPath(QStringLiteral(".cvblk")));
        ASSERT_TRUE(block.open(QIODevice::WriteOnly));
        block.write(QByteArray(1000, 'x'));
        block.close();
        QDir(folder).mkdir(QStringLiteral("sub"));
        QFile hidden(folder + QStringLiteral("/sub/.hidden"));
        ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
        hidden.write(QByteArray(24, 'y'));
        hidden.close();
        EXPECT_EQ(folderSize(folder), 1024 + QFileInfo(folder + QStringLiteral("/owner.lock")).size()
                                          + QFileInfo(folder + QStringLiteral("/folder.id")).size());
        // What the system knows the folder by, as it was made: device, node, moment of birth.
        QFile id(folder + QStringLiteral("/folder.id"));
        ASSERT_TRUE(id.open(QIODevice::ReadOnly));
        const QByteArray expected = identityOf(folder);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(id.readAll().toStdString(), expected.toStdString());
        // Made under a fresh name and moved to its own: nothing else stays beside it.
        QStringList names = {QFileInfo(folder).fileName(), QFileInfo(second.folder()).fileName()};
        names.sort();
        EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), names);
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(TempFolder, UnusableBaseGivesNoFolderAndNoNames)
{
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("file"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TempFolder temp(notAFolder);
    EXPECT_FALSE(temp.isUsable());
    EXPECT_TRUE(temp.folder().isEmpty());
    EXPECT_TRUE(temp.errorString().startsWith(QStringLiteral("Cannot create a temporary folder in ")));
    EXPECT_TRUE(temp.newBlockPath(QStringLiteral(".cvblk")).isEmpty());
}

TEST(TempFolder, StaleFoldersAreThoseOfEndedOwnersOnly)
{
    QTemporaryDir base;
    const TempFolder own(base.path());

    const Child crashed = spawnOwner(base.path(), false);
    reap(crashed.pid);
    Child running = spawnOwner(base.path(), true);
    ASSERT_FALSE(crashed.folder.isEmpty());
    ASSERT_FALSE(running.folder.isEmpty());
    ASSERT_TRUE(processIsAlive(running.pid));

    // Empty folders named as a run's prove nothing of who made them, whether the process named
    // lives or not: a run's folder gets its name only with its identity in it.
    const QString liveNoLock = base.path() + QStringLiteral("/run-%1-0123456789ab").arg(::getpid());
    const QString deadNoLock = base.path() + QStringLiteral("/run-%1-ba9876543210").arg(deadPid());
    QDir().mkpath(liveNoLock);
    QDir().mkpath(deadNoLock);
    QDir().mkpath(base.path() + QStringLiteral("/other"));
    // An empty lock file is what a kill between creating and filling it leaves: stale once
    // its owner has ended.
    const Child emptyLock = spawnOwner(base.path(), false);
    reap(emptyLock.pid);
    ASSERT_TRUE(QFile(emptyLock.folder + QStringLiteral("/owner.lock")).resize(0));

    QStringList stale = TempFolder::staleFolders(base.path());
    stale.sort();
    QStringList expected = {QFileInfo(crashed.folder).absoluteFilePath(), QFileInfo(emptyLock.folder).absoluteFilePath()};
    expected.sort();
    EXPECT_EQ(stale, expected);

    ::kill(running.pid, SIGKILL);
    reap(running.pid);
    EXPECT_FALSE(processIsAlive(running.pid));
    EXPECT_TRUE(TempFolder::staleFolders(base.path()).contains(QFileInfo(running.folder).absoluteFilePath()));
    EXPECT_FALSE(TempFolder::staleFolders(base.path()).contains(own.folder()));
}

// A folder the user chose as the temporary folder holds the user's own folders too, whatever
// their names: the sweep of ended runs takes only a folder a run made, proved by what the
// system knew the folder by when it was made, never by its name. Each of the user's folders
// keeps its file; the run that ended is found and taken.
TEST(TempFolder, UsersFoldersBesideTheRunsAreNeverTaken)
{
    QTemporaryDir base;
    const qint64 dead = deadPid();
    const Child ended = spawnOwner(base.path(), false);
    reap(ended.pid);
    ASSERT_FALSE(ended.folder.isEmpty());
    struct Case {
        QString name;
        QStringList files; // each with a few bytes of the user's
        QString copyOf;    // a folder whose files it holds as they are
    };
    const Case cases[] = {
        {QStringLiteral("run-notes"), {QStringLiteral("take1.txt")}, {}},
        {QStringLiteral("run-20241218"), {QStringLiteral("take1.txt")}, {}},
        {QStringLiteral("run-12345-final"), {QStringLiteral("mix.wav")}, {}},
        {QStringLiteral("run-01 drums"), {QStringLiteral("kick.wav")}, {}},
        {QStringLiteral("run-4000000-abcdefabcdef"), {QStringLiteral("take1.txt")}, {}},
        {QStringLiteral("run-%1-0123456789ab").arg(dead), {QStringLiteral("take1.txt")}, {}},
        {QStringLiteral("run-%1-ba9876543210").arg(dead), {QStringLiteral("owner.lock"), QStringLiteral("b00000000.cvblk")}, {}},
        {QStringLiteral("run-%1-c0c0c0c0c0c0").arg(dead), {QStringLiteral("take1.txt")}, ended.folder},
        // Empty, named as a run of an ended process names its folder: nothing proves it a run's.
        {QStringLiteral("run-2147483646-00000000000e"), {}, {}},
        {QStringLiteral("run-%1-00000000000e").arg(dead), {}, {}},
        // Named as a run's folder is before it gets its name: empty, or with another folder's identity.
        {QStringLiteral(".cvau-new-00000000000e"), {}, {}},
        {QStringLiteral(".cvau-new-c0c0c0c0c0c0"), {QStringLiteral("take1.txt")}, ended.folder},
    };
    for (const Case &c : cases) {
        const QDir folder(base.filePath(c.name));
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        for (const QString &name : c.files) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
        }
        // An empty path would name the working folder.
        for (const QString &name : c.copyOf.isEmpty() ? QStringList() : QDir(c.copyOf).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::copy(QDir(c.copyOf).filePath(name), folder.filePath(name)));
    }

    EXPECT_EQ(TempFolder::staleFolders(base.path()), QStringList{QFileInfo(ended.folder).absoluteFilePath()});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_FALSE(TempFolder::removeEndedFolder(base.filePath(c.name)));
        EXPECT_TRUE(QFileInfo(base.filePath(c.name)).isDir());
        for (const QString &name : c.files) {
            QFile file(QDir(base.filePath(c.name)).filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "kept\n");
        }
    }
    EXPECT_TRUE(TempFolder::removeEndedFolder(ended.folder));
    EXPECT_FALSE(QFileInfo::exists(ended.folder));
    EXPECT_TRUE(TempFolder::staleFolders(base.path()).isEmpty());
}

// A run killed before its folder got its name leaves it under the fresh name it was made
// under, with its identity in it: taken once its maker has ended (the identity file is no longer
// held locked), never while the maker may still give it its name.
TEST(TempFolder, AFolderLeftUnderItsFreshNameGoesOnceItsMakerEnded)
{
    struct Case {
        const char *name;
        bool makerLives;
    };
    const Case cases[] = {{"its maker still runs", true}, {"its maker ended", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString fresh = base.filePath(QStringLiteral(".cvau-new-0123456789ab"));
        ASSERT_TRUE(QDir().mkdir(fresh));
        QFile id(fresh + QStringLiteral("/folder.id"));
        ASSERT_TRUE(id.open(QIODevice::WriteOnly) && id.write(identityOf(fresh)) > 0);
        id.flush();
        // The maker's lock, as it holds it from before the identity is written until the move.
        if (c.makerLives) {
            ASSERT_EQ(::flock(id.handle(), LOCK_EX), 0);
        }
        const QStringList expected = c.makerLives ? QStringList() : QStringList{QFileInfo(fresh).absoluteFilePath()};
        EXPECT_EQ(TempFolder::staleFolders(base.path()), expected);
        EXPECT_TRUE(TempFolder::holdsRunFolder(base.path()));
        id.close();
        EXPECT_EQ(TempFolder::staleFolders(base.path()), QStringList{QFileInfo(fresh).absoluteFilePath()});
        EXPECT_TRUE(TempFolder::removeEndedFolder(fresh));
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}

// A folder put under a live run's name (by the user, or another user in a shared folder) is not
// the run's: the run's end, in order or at once past the deadline after a signal, leaves it and
// what it holds.
TEST(TempFolder, AFolderPutInPlaceOfARunsStaysAtItsEnd)
{
    struct Case {
        const char *name;
        bool atOnce;
    };
    const Case cases[] = {{"the run's end", false}, {"the process's end at once", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString moved = base.filePath(QStringLiteral("moved"));
        const QString take = QStringLiteral("/take1.txt");
        const auto swapAndEnd = [&](bool atOnce) {
            auto *temp = new TempFolder(base.path());
            const QString name = temp->folder();
            QFile file(name + take);
            if (name.isEmpty() || !QFile::rename(name, moved) || !QDir().mkdir(name) || !file.open(QIODevice::WriteOnly)
                || file.write("kept\n") != 5)
                return QString();
            file.close();
            if (atOnce)
                endTempFolders(); // the process ends next: the object is never destroyed
            else
                delete temp;
            return name;
        };
        QString name;
        if (!c.atOnce) {
            name = swapAndEnd(false);
        } else {
            // The end at once is for good in a process: a child of its own.
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                const QByteArray made = swapAndEnd(true).toUtf8();
                ::_exit(::write(fds[1], made.constData(), size_t(made.size())) == made.size() ? 0 : 1);
            }
            ::close(fds[1]);
            char buffer[4096];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            ::close(fds[0]);
            reap(pid);
            name = got > 0 ? QString::fromUtf8(buffer, int(got)) : QString();
        }
        ASSERT_FALSE(name.isEmpty());
        QFile file(name + take);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "kept\n");
        // The run's own folder, moved away from its name, is not reached through another.
        EXPECT_TRUE(QFileInfo(moved + QStringLiteral("/owner.lock")).exists());
    }
}

// Several processes that start together may sweep one ended folder: finding it takes no lock
// of its own, so the dead owner's lock file stays as it was and no sweep warns about a lock
// that another one removed.
TEST(TempFolder, SweepsOfOneEndedFolderRaceQuietly)
{
    QTemporaryDir base;
    static std::atomic<int> warnings{0};
    warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {
        ++warnings;
    });
    for (int round = 0; round < 20; ++round) {
        const Child crashed = spawnOwner(base.path(), false);
        reap(crashed.pid);
        const QByteArray lock = QFile::encodeName(crashed.folder + QStringLiteral("/owner.lock"));
        struct stat before {};
        ASSERT_EQ(::stat(lock.constData(), &before), 0);
        ASSERT_EQ(TempFolder::staleFolders(base.path()), QStringList{crashed.folder});
        struct stat after {};
        ASSERT_EQ(::stat(lock.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        std::vector<std::thread> sweepers;
        for (int i = 0; i < 4; ++i)
            sweepers.emplace_back([&base] {
                for (const QString &folder : TempFolder::staleFolders(base.path()))
                    TempFolder::removeEndedFolder(folder);
            });
        for (std::thread &t : sweepers)
            t.join();
        EXPECT_FALSE(QFileInfo::exists(crashed.folder));
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.load(), 0);
}

TEST(ProcessLiveness, RunningEndedAndInvalidIds)
{
    EXPECT_TRUE(processIsAlive(currentProcessId()));
    EXPECT_TRUE(processIsAlive(1)); // init runs under another user: alive all the same
    EXPECT_FALSE(processIsAlive(deadPid()));
    EXPECT_FALSE(processIsAlive(0));
    EXPECT_FALSE(processIsAlive(-1));
    EXPECT_FALSE(processIsAlive(qint64(1) << 40));

    // An ended child not yet reaped is no longer running.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    for (int i = 0; i < 200 && processIsAlive(zombie); ++i)
        ::usleep(5000);
    EXPECT_FALSE(processIsAlive(zombie));
    reap(zombie);
}

TEST(TempFolder, RemoveFileIfExists)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    EXPECT_TRUE(removeFileIfExists(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(removeFileIfExists(path));
    EXPECT_FALSE(QFileInfo::exists(path));
}
