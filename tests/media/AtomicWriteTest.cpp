#include "media/AtomicWrite.h"

#include "CraftedFiles.h"
#include "media/NativeFile.h"
#include "support/PipeReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cv::media;
using cv::test::readBytes;
using cv::test::writeBytes;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

struct stat lstatOf(const QString &path)
{
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st;
}

QString linkText(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(native(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, qsizetype(n)));
}

QStringList sideFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".~*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray payload()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7 + 1));
    return bytes;
}

bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = native(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound;
}

} // namespace

// A large write looks at its cancel after every kWritePieceBytes and once more between the
// flush and the commit: stopped anywhere before the commit, however late, the target stays
// as it was and, once the side file is discarded, nothing is left beside it.
TEST(AtomicWrite, ACancelBeforeTheCommitLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("picture.png"));
    const QByteArray bytes(5 * kWritePieceBytes + 7, 'x');
    struct Case {
        const char *when;
        int stopAtPiece; // 0: every piece is written
        bool cancelAfterWriting;
        AtomicWrite::End end;
    };
    const Case cases[] = {
        {"stopped at the third piece", 3, false, AtomicWrite::End::Cancelled},
        {"cancelled once every piece is written", 0, true, AtomicWrite::End::Cancelled},
        {"never cancelled", 0, false, AtomicWrite::End::Committed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        ASSERT_TRUE(writeBytes(target, "old"));
        AtomicWrite file(target);
        ASSERT_TRUE(file.begin());
        int pieces = 0;
        const bool written = file.write(bytes, [&](double) { return ++pieces != c.stopAtPiece; });
        EXPECT_EQ(written, c.stopAtPiece == 0);
        EXPECT_EQ(pieces, c.stopAtPiece == 0 ? 6 : c.stopAtPiece);
        EXPECT_EQ(QFileInfo(file.sidePath()).size(), std::min<qint64>(pieces * kWritePieceBytes, bytes.size()));
        std::atomic<bool> cancel{!written || c.cancelAfterWriting};
        EXPECT_EQ(file.commitUnlessCancelled(&cancel), c.end);
        file.discard();
        EXPECT_EQ(readBytes(target), c.end == AtomicWrite::End::Committed ? bytes : QByteArray("old"));
        EXPECT_EQ(sideFilesIn(dir.path()), QStringList());
    }
}

// Whatever stands at the path, the bytes arrive where the path leads or the write is refused
// with its reason; nothing but a regular file is ever replaced, and no side file stays.
TEST(AtomicWrite, EveryKindOfTarget)
{
    const QByteArray bytes = payload();
    struct rlimit sizeLimit {};
    void (*previousXfsz)(int) = SIG_DFL;
    struct Case {
        const char *name;
        // Makes the target in `dir` and returns the path to write; `check` then verifies.
        std::function<QString(const QString &dir)> make;
        QString message; // empty when the write succeeds
        std::function<void(const QString &dir)> check;
    };
    std::unique_ptr<cv::test::PipeReader> fifoReader;
    int pipeEnds[2] = {-1, -1};
    // Descriptors whose numbers the messages name: one open only for reading (as a closed
    // standard stream is held), and a pipe whose reader has gone, written to with SIGPIPE at
    // its default, as a program started from a shell has it.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int abandoned[2] = {-1, -1};
    ASSERT_EQ(::pipe2(abandoned, O_CLOEXEC), 0);
    ::close(abandoned[0]);
    void (*previousPipe)(int) = SIG_DFL;
    int fileDescriptor = -1;
    // A socket pair, one end ours to write (as a parent hands a child its standard output),
    // and a socket never connected.
    int socketEnds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketEnds), 0);
    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);
    // All that comes out of a read end once its write end is closed.
    const auto drained = [](int writeEnd, int readEnd) {
        ::close(writeEnd);
        QFile in;
        return in.open(readEnd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? in.readAll() : QByteArray();
    };
    const Case cases[] = {
        {"nothing there yet", [](const QString &d) { return d + "/new.bin"; }, {},
         [&](const QString &d) { EXPECT_EQ(readBytes(d + "/new.bin"), bytes); }},
        {"an existing file, replaced in one step with its permissions",
         [](const QString &d) {
             writeBytes(d + "/old.bin", "old");
             ::chmod(native(d + "/old.bin").constData(), 0640);
             return d + "/old.bin";
         },
         {},
         [&](const QString &d) {
             EXPECT_EQ(readBytes(d + "/old.bin"), bytes);
             EXPECT_EQ(lstatOf(d + "/old.bin").st_mode & 07777, 0640u);
         }},
        {"a link stays a link; the file it leads to is replaced",
         [](const QString &d) {
             writeBytes(d + "/real.bin", "old");
             QFile::link("real.bin", d + "/link.bin");
             return d + "/link.bin";
         },
         {},
         [&](const QString &d) {
             EXPECT_TRUE(S_ISLNK(lstatOf(d + "/link.bin").st_mode));
             EXPECT_EQ(linkText(d + "/link.bin"), "real.bin");
             EXPECT_EQ(readBytes(d + "/real.bin"), bytes);
         }},
        {"a relative link from another folder",
         [](const QString &d) {
             QDir(d).mkdir("sub");
             writeBytes(d + "/other.bin", "old");
             QFile::link("../other.bin", d + "/sub/up.bin");
             return d + "/sub/up.bin";
         },
         {},
         [&](const QString &d) {
             EXPECT_EQ(linkText(d + "/sub/up.bin"), "../other.bin");
             EXPECT_EQ(readBytes(d + "/other.bin"), bytes);
             EXPECT_TRUE(sideFilesIn(d + "/sub").isEmpty());
         }},
        {"a link to nothing yet makes the file it names",
         [](const QString &d) {
             QFile::link("made.bin", d + "/dangling.bin");
             return d + "/dangling.bin";
         },
         {},
         [&](const QString &d) {
             EXPECT_TRUE(S_ISLNK(lstatOf(d + "/dangling.bin").st_mode));
             EXPECT_EQ(readBytes(d + "/made.bin"), bytes);
         }},
        {"a named pipe is written into, not replaced",
         [&](const QString &d) {
             const QString fifo = d + "/pipe";
             ::mkfifo(native(fifo).constData(), 0600);
             fifoReader = std::make_unique<cv::test::PipeReader>(fifo);
             return fifo;
         },
         {},
         [&](const QString &d) {
             EXPECT_EQ(fifoReader->take(10000), bytes);
             EXPECT_TRUE(S_ISFIFO(lstatOf(d + "/pipe").st_mode));
         }},
        {"a named pipe that no program reads",
         [](const QString &d) {
             ::mkfifo(native(d + "/lonely").constData(), 0600);
             return d + "/lonely";
         },
         "Cannot write lonely: no program is reading from this pipe.",
         [](const QString &d) { EXPECT_TRUE(S_ISFIFO(lstatOf(d + "/lonely").st_mode)); }},
        {"one of our own descriptors, a pipe",
         [&](const QString &) {
             EXPECT_EQ(::pipe(pipeEnds), 0);
             return QStringLiteral("/dev/fd/%1").arg(pipeEnds[1]);
         },
         {},
         [&](const QString &) { EXPECT_EQ(drained(pipeEnds[1], pipeEnds[0]), bytes); }},
        {"one of our own descriptors on a file keeps its place",
         [&](const QString &d) {
             fileDescriptor = ::open(native(d + "/log.bin").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             EXPECT_EQ(::write(fileDescriptor, "head", 4), 4);
             return QStringLiteral("/proc/self/fd/%1").arg(fileDescriptor);
         },
         {},
         [&](const QString &d) {
             EXPECT_EQ(::write(fileDescriptor, "tail", 4), 4);
             ::close(fileDescriptor);
             EXPECT_EQ(readBytes(d + "/log.bin"), "head" + bytes + "tail");
         }},
        {"one of our own descriptors, a connected socket",
         [&](const QString &) { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(socketEnds[1]); },
         {},
         [&](const QString &) { EXPECT_EQ(drained(socketEnds[1], socketEnds[0]), bytes); }},
        {"one of our own descriptors, a socket never connected",
         [&](const QString &) { return QStringLiteral("/dev/fd/%1").arg(unconnected); },
         QStringLiteral("Cannot write /dev/fd/%1: Transport endpoint is not connected").arg(unconnected),
         [&](const QString &) { ::close(unconnected); }},
        {"one of our own descriptors, open only for reading",
         [&](const QString &) { return QStringLiteral("/dev/fd/%1").arg(readOnly); },
         QStringLiteral("Cannot write /dev/fd/%1: it is not open for writing.").arg(readOnly),
         [&](const QString &) { ::close(readOnly); }},
        {"one of our own descriptors while the process keeps them",
         [&](const QString &) {
             keepOwnDescriptors("they carry a protocol.");
             return QStringLiteral("/proc/self/fd/%1").arg(STDERR_FILENO);
         },
         QStringLiteral("Cannot write /proc/self/fd/%1: they carry a protocol.").arg(STDERR_FILENO),
         [&](const QString &) { keepOwnDescriptors({}); }},
        {"one of our own descriptors, a pipe whose reader has gone",
         [&](const QString &) {
             previousPipe = std::signal(SIGPIPE, SIG_DFL);
             return QStringLiteral("/dev/fd/%1").arg(abandoned[1]);
         },
         QStringLiteral("Cannot write /dev/fd/%1: the program reading it closed it before everything was written.")
             .arg(abandoned[1]),
         [&](const QString &) {
             std::signal(SIGPIPE, previousPipe);
             ::close(abandoned[1]);
         }},
        // A full disk, as a limit on the file size gives it: the write fails partway, with
        // the system's reason, and the file written over stays as it was.
        {"a disk that fills up",
         [&](const QString &d) {
             writeBytes(d + "/kept.bin", "old");
             EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
             previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limited = sizeLimit;
             limited.rlim_cur = rlim_t(bytes.size() / 2);
             EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
             return d + "/kept.bin";
         },
         "Cannot write kept.bin: File too large",
         [&](const QString &d) {
             EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
             std::signal(SIGXFSZ, previousXfsz);
             EXPECT_EQ(readBytes(d + "/kept.bin"), "old");
         }},
        {"a folder",
         [](const QString &d) {
             QDir(d).mkpath("folder/inside");
             return d + "/folder";
         },
         "Cannot write folder: it is a folder, not a file.",
         [](const QString &d) { EXPECT_TRUE(QFileInfo(d + "/folder/inside").isDir()); }},
        {"a link to a folder",
         [](const QString &d) {
             QDir(d).mkdir("room");
             QFile::link("room", d + "/door");
             return d + "/door";
         },
         "Cannot write door: it is a folder, not a file.",
         [](const QString &d) { EXPECT_TRUE(S_ISLNK(lstatOf(d + "/door").st_mode)); }},
        {"a socket",
         [](const QString &d) {
             EXPECT_TRUE(makeSocket(d + "/sock"));
             return d + "/sock";
         },
         "Cannot write sock: it is a socket, not a file.",
         [](const QString &d) { EXPECT_TRUE(S_ISSOCK(lstatOf(d + "/sock").st_mode)); }},
        {"links in a loop",
         [](const QString &d) {
             QFile::link("b", d + "/a");
             QFile::link("a", d + "/b");
             return d + "/a";
         },
         "Cannot write a: Too many levels of symbolic links", [](const QString &) {}},
        {"a missing folder", [](const QString &d) { return d + "/none/x.bin"; },
         "Cannot write x.bin: No such file or directory", [](const QString &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = c.make(dir.path());
        QString error;
        const bool written = writeFileAtomically(path, bytes, &error);
        EXPECT_EQ(written, c.message.isEmpty());
        EXPECT_EQ(error, c.message);
        c.check(dir.path());
        EXPECT_EQ(sideFilesIn(dir.path()), QStringList());
    }
}

// A named pipe never holds its writer for good: without a reader the write is refused at
// once, a reader that takes nothing fails it after the stall limit, and a reader that
// leaves fails it with the system's reason instead of ending the process with SIGPIPE.
TEST(AtomicWrite, NamedPipesNeverHoldTheWriter)
{
    using Clock = std::chrono::steady_clock;
    QTemporaryDir dir;
    // Named for this process alone: the side files are looked for in the system's shared
    // temporary folder, where other test programs write pipes of their own meanwhile.
    const QString name = QStringLiteral("pipe-%1.png").arg(::getpid());
    const QString fifo = dir.filePath(name);
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    // More than a pipe holds, so the writer must wait for its reader.
    const QByteArray big(4 << 20, 'x');

    // No reader at all: refused at begin, before anything is rendered, and before a reader
    // that comes late.
    {
        cv::test::PipeReader late(fifo, 15000);
        AtomicWrite out(fifo);
        QString error;
        EXPECT_FALSE(out.begin(&error));
        EXPECT_EQ(error, QStringLiteral("Cannot write %1: no program is reading from this pipe.").arg(name));
        late.cancel();
        EXPECT_FALSE(late.opened()) << "the writer waited for a reader";
    }

    // A reader that opened the pipe and reads nothing, and one that leaves before the bytes
    // come: the process lives on (gtest does not ignore SIGPIPE) and the write fails.
    struct Case {
        const char *name;
        bool leaves;
        QString message;
    };
    const Case cases[] = {
        {"reads nothing", false, QStringLiteral("Cannot write %1: nothing has been read from it for 10 seconds").arg(name)},
        {"leaves", true,
         QStringLiteral("Cannot write %1: the program reading it closed it before everything was written.").arg(name)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int reader = ::open(native(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        AtomicWrite out(fifo);
        QString error;
        ASSERT_TRUE(out.begin(&error)) << error.toStdString();
        ASSERT_TRUE(out.write(big, &error));
        if (c.leaves)
            ::close(reader);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(out.commit(&error));
        const auto waited = Clock::now() - start;
        EXPECT_EQ(error, c.message);
        // The bounds are the stall limit's: a reader that left is not waited out, and one that
        // reads nothing is given up on once it has passed.
        if (c.leaves) {
            EXPECT_LT(waited, std::chrono::seconds(kStreamStallSeconds));
        } else {
            EXPECT_GE(waited, std::chrono::seconds(kStreamStallSeconds));
            EXPECT_LT(waited, std::chrono::seconds(3 * kStreamStallSeconds));
            ::close(reader);
        }
    }
    EXPECT_EQ(sideFilesIn(QDir::tempPath()).filter(name), QStringList());
}

// Records the side file at `path` as the writer does in its process's folder `run`.
bool recordAsSideFile(const QString &run, const QString &path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0 || !QDir().mkpath(run + "/writes"))
        return false;
    const QString name = QStringLiteral("w-%1-%2").arg(quint64(st.st_dev), 0, 16).arg(quint64(st.st_ino), 0, 16);
    return writeBytes(run + "/writes/" + name, path.toUtf8());
}

// A side file that a record of an ended process names and that nobody holds belongs to a
// writer that was killed: the sweep of that process's records removes it. Side files of
// writers still running, here or in another process, stay, and so does every file that
// merely has a side file's name (a user may choose it), however many writes go into its
// folder.
TEST(AtomicWrite, SideFilesOfEndedWritersAreRemovedThroughTheirRecords)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/audio";
    const QString dead = dir.path() + "/run-dead";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stale = folder + "/.~0badf00d.song.wav";
    ASSERT_TRUE(writeBytes(stale, "left by a killed writer"));
    ASSERT_TRUE(recordAsSideFile(dead, stale));
    const QString mine = folder + "/.~0badf00d.mine.wav";
    const QString copy = folder + "/.~12345678.copy.wav";
    ASSERT_TRUE(writeBytes(copy, "the user's own"));
    ASSERT_TRUE(writeFileAtomically(mine, "written on purpose under this name"));
    ASSERT_TRUE(writeBytes(folder + "/.~lock.song.wav", "not a side file's name"));
    ASSERT_TRUE(QDir(folder).mkdir(".~12345678.folder"));

    AtomicWrite running(folder + "/b.wav");
    ASSERT_TRUE(running.begin());
    ASSERT_TRUE(running.write("still writing"));
    ASSERT_TRUE(recordAsSideFile(dead, running.sidePath()));

    // Another process holds its side file as a writer does, until it is killed.
    const QByteArray other = native(folder + "/.~00c0ffee.take.wav");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork in a threaded process.
        const int fd = ::open(other.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(recordAsSideFile(dead, QFile::decodeName(other)));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFileAtomically(folder + "/a.wav", "a"));
    EXPECT_TRUE(QFileInfo::exists(stale)) << "no write sweeps by name";
    EXPECT_EQ(removeRecordedSideFiles(dead), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    const QStringList expected{".~00c0ffee.take.wav", ".~0badf00d.mine.wav", ".~12345678.copy.wav",
                               ".~12345678.folder", QFileInfo(running.sidePath()).fileName(), ".~lock.song.wav"};
    QStringList left = sideFilesIn(folder);
    left.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(left, sortedExpected);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(removeRecordedSideFiles(dead), 1);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(other)));
    EXPECT_TRUE(QFileInfo::exists(running.sidePath()));

    ASSERT_TRUE(running.commit());
    EXPECT_EQ(readBytes(folder + "/b.wav"), "still writing");
    EXPECT_EQ(readBytes(mine), "written on purpose under this name");
    EXPECT_EQ(readBytes(copy), "the user's own");
    left = sideFilesIn(folder);
    left.sort();
    EXPECT_EQ(left, (QStringList{".~0badf00d.mine.wav", ".~12345678.copy.wav", ".~12345678.folder", ".~lock.song.wav"}));
}

// A writer names its side file in a record before it creates it: killed between the two
// steps it leaves an empty file that only such a record names by its path. The next start's
// sweep of the ended process's records removes that file and nothing else: a file that is
// not empty, was there before the record, is held by a running writer, is a link or is not
// in the writer's form stays.
TEST(AtomicWrite, AnEmptySideFileOfAWriterKilledAsItMadeItIsSwept)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("audio");
    const QString dead = dir.filePath("run-dead");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(dead + "/writes"));
    int records = 0;
    // A record written `age` seconds ago (negative: after the file), as a writer writes it
    // before it creates the file.
    const auto recordPending = [&](const QString &path, int age) {
        const QString record = dead + QStringLiteral("/writes/p-%1").arg(++records);
        if (!writeBytes(record, path.toUtf8()))
            return false;
        struct timespec when[2] {};
        ::clock_gettime(CLOCK_REALTIME, &when[0]);
        when[0].tv_sec -= age;
        when[1] = when[0];
        return ::utimensat(AT_FDCWD, native(record).constData(), when, 0) == 0;
    };
    AtomicWrite running(folder + "/running.wav");
    ASSERT_TRUE(running.begin());
    struct Case {
        const char *what;
        QString path;
        std::function<bool(const QString &)> make;
        int age;
        bool swept;
    };
    const auto empty = [](const QString &path) { return writeBytes(path, QByteArray()); };
    const Case cases[] = {
        {"made empty after its record", folder + "/.~0badf00d.take.flac", empty, 3600, true},
        {"made with mode 0600", folder + "/.~0badf00e.take.flac",
         [](const QString &path) {
             const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             return fd >= 0 && ::close(fd) == 0;
         },
         3600, true},
        {"with bytes in it", folder + "/.~0badf00f.take.flac",
         [](const QString &path) { return writeBytes(path, "a user's"); }, 3600, false},
        {"there before the record", folder + "/.~0badf010.take.flac", empty, -3600, false},
        {"not in the writer's form", folder + "/.~lock.take.flac", empty, 3600, false},
        {"a link", folder + "/.~0badf011.take.flac",
         [&folder](const QString &path) { return QFile::link(folder + "/.~lock.take.flac", path); }, 3600, false},
        {"held by a running writer", running.sidePath(), [](const QString &) { return true; }, 3600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make(c.path));
        ASSERT_TRUE(recordPending(c.path, c.age));
    }
    EXPECT_EQ(removeRecordedSideFiles(dead), 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QFileInfo(c.path).exists() || QFileInfo(c.path).isSymLink(), !c.swept);
    }

    // The writer's own records: none is left pending once the file is made, and none at all
    // once it is in place.
    const QString own = dir.filePath("run-own");
    ASSERT_TRUE(QDir().mkpath(own));
    setSideFileRecords(own);
    AtomicWrite recorded(folder + "/recorded.wav");
    ASSERT_TRUE(recorded.begin());
    const QStringList whileWriting = QDir(own + "/writes").entryList(QDir::Files);
    ASSERT_EQ(whileWriting.size(), 1);
    EXPECT_TRUE(whileWriting.first().startsWith("w-"));
    ASSERT_TRUE(recorded.commit());
    EXPECT_EQ(QDir(own + "/writes").entryList(QDir::Files), QStringList());
    AtomicWrite nowhere(dir.filePath("missing/x.wav"));
    EXPECT_FALSE(nowhere.begin());
    EXPECT_EQ(QDir(own + "/writes").entryList(QDir::Files), QStringList());
    setSideFileRecords(QString());
}

// Writers that fill their file in place take only a new name or a regular file.
TEST(AtomicWrite, InPlaceTargets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytes(dir.filePath("old.wav"), "old"));
    ASSERT_TRUE(QFile::link("old.wav", dir.filePath("link.wav")));
    ASSERT_EQ(::mkfifo(native(dir.filePath("pipe.wav")).constData(), 0600), 0);
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {dir.filePath("new.wav"), {}},
        {dir.filePath("old.wav"), {}},
        {dir.filePath("link.wav"), {}},
        {dir.filePath("pipe.wav"), "Cannot write pipe.wav: it is a pipe or a device, not a file."},
        {"/dev/null", "Cannot write null: it is a pipe or a device, not a file."},
        {dir.path(), QStringLiteral("Cannot write %1: it is a folder, not a file.").arg(QFileInfo(dir.path()).fileName())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_EQ(checkInPlaceTarget(c.path, &error), c.message.isEmpty());
        EXPECT_EQ(error, c.message);
    }
}

// In a sticky, world-writable folder a link is followed only when it belongs to the writer
// or to the folder's owner; a link another user planted there is refused with the file's
// name, and what it points at stays as it was.
TEST(AtomicWrite, LinksPlantedInASharedFolderAreNotFollowed)
{
    constexpr unsigned kShared = S_IFDIR | S_ISVTX | 0777;
    struct Rule {
        unsigned folderMode, folderOwner, linkOwner, caller;
        bool follow;
    };
    const Rule rules[] = {
        {S_IFDIR | 0777, 0, 1001, 1002, true},            // world-writable but not sticky
        {S_IFDIR | S_ISVTX | 0755, 0, 1001, 1002, true},  // sticky but only its owner writes
        {kShared, 0, 1002, 1002, true},                   // the writer's own link
        {kShared, 1001, 1001, 1002, true},                // the folder owner's link
        {kShared, 0, 1001, 1002, false},                  // another user's link in /tmp
        {kShared, 1003, 1001, 0, false},                  // also when the writer is root
    };
    for (const Rule &r : rules) {
        SCOPED_TRACE(testing::Message() << std::oct << r.folderMode << std::dec << " " << r.linkOwner);
        EXPECT_EQ(detail::mayFollowLink(r.folderMode, r.folderOwner, r.linkOwner, r.caller), r.follow);
    }

    // The same decision on the disk: a link of the writer is followed; one of another user
    // only where this process may give a link away (as root).
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    const QString victim = dir.filePath("victim.wav");
    ASSERT_TRUE(writeBytes(victim, "keep"));
    const QString own = shared + "/own.wav";
    ASSERT_TRUE(QFile::link(victim, own));
    ASSERT_TRUE(writeFileAtomically(own, "new"));
    EXPECT_EQ(readBytes(victim), QByteArray("new"));
    ASSERT_TRUE(writeBytes(victim, "keep"));

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link that belongs to someone else";
    const QString planted = shared + "/planted.wav";
    ASSERT_TRUE(QFile::link(victim, planted));
    ASSERT_EQ(::lchown(native(planted).constData(), 4242, 4242), 0);
    const QString message = QStringLiteral("Cannot write planted.wav: it is a link that another user put in a shared folder.");
    QString error;
    EXPECT_FALSE(writeFileAtomically(planted, "stolen", &error));
    EXPECT_EQ(error, message);
    EXPECT_FALSE(checkInPlaceTarget(planted, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(readBytes(victim), QByteArray("keep"));
    EXPECT_EQ(linkText(planted), victim);
    EXPECT_TRUE(sideFilesIn(shared).isEmpty());

    // A planted link to a folder leads nowhere either, however the way to it is spelled: through
    // a link of the writer's own elsewhere, with ".." after it, or as the link a link leads to.
    const QString victimFolder = dir.filePath("victim");
    ASSERT_TRUE(QDir().mkdir(victimFolder));
    const QString folderLink = shared + "/d";
    ASSERT_TRUE(QFile::link(victimFolder, folderLink));
    ASSERT_EQ(::lchown(native(folderLink).constData(), 4242, 4242), 0);
    ASSERT_TRUE(QFile::link(shared, dir.filePath("hop")));
    ASSERT_TRUE(QFile::link(folderLink + "/out.wav", dir.filePath("chain.wav")));
    const QString folderMessage =
        QStringLiteral("Cannot write %1: the way to it passes a link that another user put in a shared folder.");
    for (const QString &path : {folderLink + "/out.wav", dir.filePath("hop/d/out.wav"),
                                dir.filePath("hop/d/../victim/out.wav"), dir.filePath("chain.wav")}) {
        SCOPED_TRACE(path.toStdString());
        const QString name = QFileInfo(path).fileName();
        EXPECT_FALSE(writeFileAtomically(path, "stolen", &error));
        EXPECT_EQ(error, folderMessage.arg(name));
        EXPECT_FALSE(checkSharedFolderLinks(path, &error));
        EXPECT_EQ(error, folderMessage.arg(name));
    }
    EXPECT_TRUE(QDir(victimFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The folder owner's links and links outside shared folders still lead where they point.
    ASSERT_EQ(::lchown(native(folderLink).constData(), 0, 0), 0);
    EXPECT_TRUE(checkSharedFolderLinks(dir.filePath("hop/d/out.wav")));
    ASSERT_TRUE(writeFileAtomically(dir.filePath("hop/d/out.wav"), "allowed"));
    EXPECT_EQ(readBytes(victimFolder + "/out.wav"), QByteArray("allowed"));
}

// A file of the writer's form is removed only when this user's writers made it: in a shared
// folder another user's file of that name is theirs, locked or not, even where a record
// names it.
TEST(AtomicWrite, SideFilesOfOtherUsersStay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that belongs to someone else";
    QTemporaryDir dir;
    const QString theirs = dir.filePath(".~0123abcd.notes");
    const QString ours = dir.filePath(".~0badf00d.notes");
    ASSERT_TRUE(writeBytes(theirs, "another user's"));
    ASSERT_EQ(::chown(native(theirs).constData(), 65534, 65534), 0);
    ASSERT_TRUE(writeBytes(ours, "left by a killed writer"));
    const QString dead = dir.filePath("run-dead");
    ASSERT_TRUE(recordAsSideFile(dead, theirs) && recordAsSideFile(dead, ours));
    EXPECT_EQ(removeRecordedSideFiles(dead), 1);
    EXPECT_EQ(readBytes(theirs), QByteArray("another user's"));
    EXPECT_FALSE(QFileInfo::exists(ours));
}
