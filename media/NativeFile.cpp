#include "media/NativeFile.h"

#include "media/AtomicWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cv::media {

namespace {

QString nativeFileText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// pread takes at most this per call on every platform we build for.
constexpr int64_t kMaxReadChunk = int64_t(1) << 30;

void syncFolderOf(const QByteArray &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies `from` into a fresh side file beside `to`, flushes it, and renames it over `to`.
// rename cannot cross file systems; this keeps the replacement atomic all the same.
int copyAcross(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    ::fstat(in, &st);
    QString tempPath;
    int code = 0;
    const int out = detail::createSideFile(QFile::decodeName(to), st.st_mode & 07777, &tempPath, &code);
    if (out < 0) {
        ::close(in);
        return code;
    }
    const QByteArray temp = nativePath(tempPath);
    code = detail::copyData(in, out);
    if (code == 0 && ::fsync(out) != 0)
        code = errno;
    ::close(in);
    if (code == 0 && ::rename(temp.constData(), to.constData()) != 0)
        code = errno;
    if (code != 0)
        ::unlink(temp.constData());
    detail::closeSideFile(out);
    if (code == 0)
        ::unlink(from.constData());
    return code;
}

// Returns 0 or the errno of the failure.
int moveFile(const QByteArray &from, const QByteArray &to)
{
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    const int code = errno;
    if (code == EXDEV)
        return copyAcross(from, to);
    return code;
}

// Puts a finished file's data on the disk. Renaming is atomic only for the name: without
// this, a crash soon after the move can leave an empty or partial file where the user's
// previous file was. Returns 0 or the errno of the failure.
int syncFileData(const QByteArray &path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    const int code = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

// Only a file is moved aside for the replacement: a folder in the target's place stays.
bool isReplaceableFile(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether the move over the target may get through once the target is out of the way: some
// file systems refuse to replace a file they would let go, or one in use. Any other failure
// (the file to move is gone, a full disk, a folder that cannot be written) stays, and moving
// the target aside would only risk leaving it hidden under a side file's name.
bool movingAsideMayHelp(int code, const QByteArray &source)
{
    struct stat st {};
    const bool targetBound = code == EEXIST || code == EBUSY || code == ETXTBSY || code == EACCES || code == EPERM;
    return targetBound && ::lstat(source.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

NativeFile::~NativeFile()
{
    close();
}

bool NativeFile::open(const QString &path, QString *error)
{
    close();
    const QByteArray native = nativePath(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = nativeFileText("Cannot open %1: %2").arg(QFileInfo(path).fileName(), systemErrorText(errno));
        return false;
    }
    // A folder opens read-only on POSIX, but reading it fails: treat it as unopenable.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = nativeFileText("Cannot open %1: %2").arg(QFileInfo(path).fileName(), systemErrorText(EISDIR));
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void NativeFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t NativeFile::readAt(int64_t offset, void *buffer, int64_t length) const
{
    if (m_fd < 0 || offset < 0)
        return -1;
    if (length <= 0)
        return 0;
    auto *out = static_cast<char *>(buffer);
    int64_t done = 0;
    while (done < length) {
        const int64_t want = std::min(length - done, kMaxReadChunk);
        const ssize_t n = ::pread(m_fd, out + done, size_t(want), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void releaseMappedPages(const void *address, qint64 size)
{
    if (address && size > 0)
        ::madvise(const_cast<void *>(address), size_t(size), MADV_DONTNEED);
}

int64_t NativeFile::size() const
{
    if (m_fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return 0;
    return int64_t(st.st_size);
}

FileKind fileKindOfMode(unsigned mode)
{
    if (S_ISREG(mode))
        return FileKind::File;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode) || S_ISCHR(mode))
        return FileKind::Stream;
    if (S_ISBLK(mode))
        return FileKind::Disk;
    return FileKind::Socket;
}

FileKind fileKind(const QString &path)
{
    struct stat st {};
    if (path.isEmpty())
        return FileKind::Missing;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ELOOP ? FileKind::LinkLoop : FileKind::Missing;
    return fileKindOfMode(st.st_mode);
}

QString notAFileText(FileKind kind)
{
    switch (kind) {
    case FileKind::Folder: return nativeFileText("it is a folder, not a file");
    case FileKind::Socket: return nativeFileText("it is a socket, not a file");
    case FileKind::Disk: return nativeFileText("it is a disk device, not a file");
    case FileKind::LinkLoop: return nativeFileText("it is a loop of symbolic links, not a file");
    default: return nativeFileText("it is a pipe or a device, not a file");
    }
}

QString cannotOpenText(const QString &path, FileKind kind)
{
    return nativeFileText("Cannot open \"%1\": %2.").arg(QDir::toNativeSeparators(path), notAFileText(kind));
}

QString inputPathError(const QString &path)
{
    switch (const FileKind kind = fileKind(path)) {
    case FileKind::File:
        return QString();
    case FileKind::Missing:
        return nativeFileText("File not found: %1").arg(path);
    default:
        return nativeFileText("Cannot read %1: %2.").arg(path, notAFileText(kind));
    }
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

bool listedNameIsExact(const QString &path)
{
    return !path.contains(QChar::ReplacementCharacter) || QFileInfo::exists(path);
}

QString systemErrorText(int code)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(code, buffer, sizeof buffer);
    const QString message = QString::fromLocal8Bit(text ? text : "").trimmed();
    if (message.isEmpty() || message.startsWith(QLatin1String("Unknown error")))
        return QStringLiteral("error %1").arg(code);
    return message;
}

QString sideFileName(const QString &target)
{
    const QFileInfo info(target);
    const quint32 digits = quint32(QRandomGenerator64::global()->generate() & 0xFFFFFFFFu);
    // A name the file system takes for the target may be too long with the 11 characters in
    // front; the side file then carries as much of it as fits.
    constexpr qsizetype kNameMax = 255 - 11;
    QString name = info.fileName();
    while (QFile::encodeName(name).size() > kNameMax)
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
    return QDir(info.path()).filePath(QStringLiteral(".~%1.%2").arg(digits, 8, 16, QLatin1Char('0')).arg(name));
}

bool replaceFile(const QString &source, const QString &target, QString *error, bool *keepSource)
{
    if (keepSource)
        *keepSource = false;
    const QByteArray from = nativePath(source);
    const QByteArray to = nativePath(target);
    const QString targetName = QFileInfo(target).fileName();

    int code = syncFileData(from);
    if (code != 0) {
        if (error)
            *error = nativeFileText("Cannot write %1: %2").arg(targetName, systemErrorText(code));
        return false;
    }
    code = moveFile(from, to);
    if (code == 0) {
        syncFolderOf(to);
        return true;
    }

    const QString backupPath = sideFileName(target);
    std::optional<detail::MovingAside> aside;
    if (isReplaceableFile(to) && movingAsideMayHelp(code, from))
        aside.emplace(target, backupPath);
    if (aside && aside->allowed()) {
        // Locked while it is moved aside, so that no sweep of stale side files takes the
        // backup for one in the moment it carries a side file's name.
        const int guard = ::open(to.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (guard >= 0)
            ::flock(guard, LOCK_EX | LOCK_NB);
        const auto unlock = qScopeGuard([guard] {
            if (guard >= 0)
                ::close(guard);
        });
        const QByteArray backup = nativePath(backupPath);
        const int asideCode = ::rename(to.constData(), backup.constData()) == 0 ? 0 : errno;
        if (asideCode != 0) {
            code = asideCode;
        } else {
            code = moveFile(from, to);
            if (code == 0) {
                // A backup that cannot be deleted stays as a hidden side file; the data is safe.
                ::unlink(backup.constData());
                syncFolderOf(to);
                return true;
            }
            if (::rename(backup.constData(), to.constData()) != 0) {
                if (keepSource)
                    *keepSource = true;
                if (error)
                    *error = nativeFileText("Cannot write %1: %2. The new file is kept at %3 and the previous file at %4.")
                                 .arg(targetName, systemErrorText(code), QFileInfo(source).absoluteFilePath(),
                                      QFileInfo(backupPath).absoluteFilePath());
                return false;
            }
        }
    }
    if (error)
        *error = nativeFileText("Cannot write %1: %2").arg(targetName, systemErrorText(code));
    return false;
}

bool openEmptied(QFile &file)
{
    // Read and write, since a file opened only to be written is always truncated by Qt.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    if (file.size() == 0 || file.resize(0))
        return true;
    file.close();
    return false;
}

bool writeFully(QFileDevice &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0) {
            file.flush();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool writeFully(QFileDevice &file, const QByteArray &data)
{
    return writeFully(file, data.constData(), data.size());
}

bool writeAll(int fd, const char *data, qint64 size, int *code, int stallMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (n > 0) {
            data += n;
            size -= n;
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int wait = -1;
            if (stallMs >= 0) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
                const qint64 left = qint64(stallMs) - waited.count();
                if (left <= 0) {
                    *code = ETIMEDOUT;
                    return false;
                }
                wait = int(left);
            }
            // A reader that goes away wakes the wait too; the next write then says why.
            struct pollfd ready {fd, POLLOUT, 0};
            ::poll(&ready, 1, wait);
            continue;
        }
        *code = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

namespace {
std::atomic<int> g_standardOutputFailure{0};
std::atomic<bool> g_standardOutputFailureReported{false};

std::mutex g_keptMutex;
QString g_keptReason; // guarded by g_keptMutex
} // namespace

void noteStandardOutputFailure(int code, bool reported)
{
    // The first failure is the one that explains the rest.
    int none = 0;
    if (code != 0 && g_standardOutputFailure.compare_exchange_strong(none, code) && reported)
        g_standardOutputFailureReported.store(true);
}

int standardOutputFailure()
{
    return g_standardOutputFailure.load();
}

bool standardOutputFailureReported()
{
    return g_standardOutputFailureReported.load();
}

void keepOwnDescriptors(const QString &reason)
{
    const std::lock_guard lock(g_keptMutex);
    g_keptReason = reason;
}

QString keptDescriptorsText()
{
    const std::lock_guard lock(g_keptMutex);
    return g_keptReason;
}

} // namespace cv::media
