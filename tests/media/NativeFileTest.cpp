#include "media/NativeFile.h"

#include "CraftedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cv::media;
using cv::test::readBytes;
using cv::test::writeBytes;

TEST(NativeFile, PositionedReadsAndSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ten.bin");
    ASSERT_TRUE(writeBytes(path, "0123456789"));
    NativeFile file;
    char buffer[16] = {};
    EXPECT_EQ(file.readAt(0, buffer, 4), -1); // not open
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), 10);

    struct Case {
        int64_t offset, length, expected;
        const char *bytes;
    };
    const Case cases[] = {
        {0, 4, 4, "0123"}, {6, 4, 4, "6789"}, {8, 10, 2, "89"}, {10, 4, 0, ""}, {100, 4, 0, ""}, {-1, 4, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::fill(std::begin(buffer), std::end(buffer), 0);
        EXPECT_EQ(file.readAt(c.offset, buffer, c.length), c.expected);
        EXPECT_EQ(QByteArray(buffer), QByteArray(c.bytes));
    }
    // Reads depend on no file position: the same read twice gives the same bytes.
    EXPECT_EQ(file.readAt(2, buffer, 2), 2);
    EXPECT_EQ(file.readAt(2, buffer, 2), 2);
    EXPECT_EQ(QByteArray(buffer, 2), "23");

    // Others may delete the file while it is open; reads go on.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(file.readAt(0, buffer, 3), 3);
    file.close();
    EXPECT_EQ(file.size(), 0);
}

TEST(NativeFile, OpenFailuresNameTheFile)
{
    QTemporaryDir dir;
    NativeFile file;
    QString error;
    EXPECT_FALSE(file.open(dir.filePath("missing.wav"), &error));
    EXPECT_EQ(error, "Cannot open missing.wav: No such file or directory");
    EXPECT_FALSE(file.open(dir.path(), &error));
    EXPECT_EQ(error, QStringLiteral("Cannot open %1: Is a directory").arg(QFileInfo(dir.path()).fileName()));
    EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(systemErrorText(99999), "error 99999");
}

TEST(NativeFile, SideFileNames)
{
    const QString side = sideFileName("/some/folder/take 1.wav");
    EXPECT_TRUE(QRegularExpression(R"(^/some/folder/\.~[0-9a-f]{8}\.take 1\.wav$)").match(side).hasMatch()) << side.toStdString();
    EXPECT_NE(sideFileName("/a/b.wav"), sideFileName("/a/b.wav"));
    // A target name near the file system's limit of 255 bytes still leaves a side file name
    // within it.
    const QString longName = QString(250, QLatin1Char('x')) + ".wav";
    const QString longSide = QFileInfo(sideFileName("/a/" + longName)).fileName();
    EXPECT_EQ(longSide.size(), 255);
    EXPECT_TRUE(longSide.startsWith(".~")) << longSide.toStdString();
}

TEST(NativeFile, OpenEmptiedKeepsNothingOldAndTruncatesOnlyAFileThatHoldsBytes)
{
    QTemporaryDir dir;
    // open(2) dates a file it truncates, an empty one too: an empty file dated 2001 that
    // keeps its date after the open was not truncated.
    constexpr time_t k2001 = 978307200;
    const auto datedEmptyFile = [&dir](const char *name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeBytes(path, QByteArray()));
        const timespec times[2] = {{k2001, 0}, {k2001, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return path;
    };
    const auto modified = [](const QString &path) {
        struct stat st = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return st.st_mtim.tv_sec;
    };
    {
        // The check sees a truncation: Qt's plain open for writing makes one.
        QFile plain(datedEmptyFile("plain.bin"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        EXPECT_NE(modified(plain.fileName()), k2001);
    }
    {
        QFile side(datedEmptyFile("side.bin"));
        ASSERT_TRUE(openEmptied(side));
        side.close();
        EXPECT_EQ(modified(side.fileName()), k2001);
    }

    struct Case {
        const char *name;
        QByteArray before; // null: no file there
    };
    const Case cases[] = {
        {"old.bin", QByteArray("bytes of an older and longer file")},
        {"new.bin", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(c.name));
        if (!c.before.isNull()) {
            ASSERT_TRUE(writeBytes(file.fileName(), c.before));
        }
        ASSERT_TRUE(openEmptied(file));
        ASSERT_TRUE(writeFully(file, QByteArray("new")));
        file.close();
        EXPECT_EQ(readBytes(file.fileName()), "new");
    }

    QFile folder(dir.path());
    EXPECT_FALSE(openEmptied(folder));
    EXPECT_FALSE(folder.isOpen());
    EXPECT_FALSE(folder.errorString().isEmpty());
}

TEST(NativeFile, ReplaceFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("song.wav");
    const QString source = sideFileName(target);

    // Onto no target and onto an existing one: the new bytes arrive, the source is gone.
    for (const char *old : {static_cast<const char *>(nullptr), "old"}) {
        if (old) {
            ASSERT_TRUE(writeBytes(target, old));
        }
        ASSERT_TRUE(writeBytes(source, "new"));
        QString error;
        EXPECT_TRUE(replaceFile(source, target, &error)) << error.toStdString();
        EXPECT_EQ(readBytes(target), "new");
        EXPECT_FALSE(QFileInfo::exists(source));
    }

    // A target folder that does not exist: failure, the source stays for the caller.
    ASSERT_TRUE(writeBytes(source, "newer"));
    QString error;
    bool keep = true;
    EXPECT_FALSE(replaceFile(source, dir.filePath("nofolder/song.wav"), &error, &keep));
    EXPECT_EQ(error, "Cannot write song.wav: No such file or directory");
    EXPECT_FALSE(keep);
    EXPECT_TRUE(QFileInfo::exists(source));

    // A folder in the target's place cannot be replaced by a file; it stays as it was and
    // no backup is left behind.
    const QString folderTarget = dir.filePath("taken");
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken/inside"));
    EXPECT_FALSE(replaceFile(source, folderTarget, &error));
    EXPECT_TRUE(error.startsWith("Cannot write taken: ")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(folderTarget + "/inside").isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{".~*"}, QDir::AllEntries | QDir::Hidden).size(), 1); // the source
}

// rename cannot cross file systems; the replacement still happens, and atomically.
TEST(NativeFile, ReplaceFileAcrossFileSystems)
{
    QTemporaryDir dir;
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    QTemporaryDir other("/dev/shm/wl-replace-XXXXXX");
    if (!other.isValid())
        GTEST_SKIP() << "cannot write to /dev/shm";
    const QString source = other.filePath("made.wav");
    const QString target = dir.filePath("song.wav");
    ASSERT_TRUE(writeBytes(source, "across"));
    ASSERT_TRUE(writeBytes(target, "old"));
    QString error;
    EXPECT_TRUE(replaceFile(source, target, &error)) << error.toStdString();
    EXPECT_EQ(readBytes(target), "across");
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"song.wav"});
}

// A descriptor its reader made non-blocking takes everything once the reader makes room, as a
// blocking one would, and keeps the reader's flag; a reader that goes away, or one that takes
// nothing within the stall limit given, ends the write with the reason.
TEST(NativeFile, WriteAllWaitsForANonBlockingReader)
{
    // A write into a pipe without a reader fails with EPIPE instead of ending the test.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    QByteArray data(1 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4096) & 0xFF);

    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    QByteArray received;
    std::thread reader([fd = ends[0], &received] {
        char buffer[4096];
        // The read end is non-blocking too: it waits for bytes as the writer waits for room.
        for (;;) {
            struct pollfd ready {fd, POLLIN, 0};
            ::poll(&ready, 1, -1);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n > 0)
                received.append(buffer, n);
        }
        ::close(fd);
    });
    int code = 0;
    EXPECT_TRUE(writeAll(ends[1], data.constData(), data.size(), &code)) << code;
    EXPECT_NE(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);
    ::close(ends[1]);
    reader.join();
    EXPECT_TRUE(received == data) << received.size() << " bytes of " << data.size();

    struct Case {
        const char *name;
        bool readerOpen;
        int stallMs;
        int code;
    };
    for (const Case &c : {Case{"reader gone", false, -1, EPIPE}, Case{"nothing read within the limit", true, 20, ETIMEDOUT}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        if (!c.readerOpen)
            ::close(ends[0]);
        code = 0;
        EXPECT_FALSE(writeAll(ends[1], data.constData(), data.size(), &code, c.stallMs));
        EXPECT_EQ(code, c.code);
        ::close(ends[1]);
        if (c.readerOpen)
            ::close(ends[0]);
    }
    std::signal(SIGPIPE, previous);
}
