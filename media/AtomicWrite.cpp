#include "media/AtomicWrite.h"

#include "media/NativeFile.h"
#include "media/OwnFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <system_error>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cv::media {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Side files this process is filling, by device and inode. The lock on each keeps other
// processes' sweeps away; this set keeps our own away where the lock would not (on NFS the
// kernel emulates it with record locks, which belong to the whole process).
std::mutex g_liveMutex;
std::set<std::pair<dev_t, ino_t>> g_live;

void setLive(const struct stat &st, bool live)
{
    const std::lock_guard lock(g_liveMutex);
    if (live)
        g_live.insert({st.st_dev, st.st_ino});
    else
        g_live.erase({st.st_dev, st.st_ino});
}

bool isLive(const struct stat &st)
{
    const std::lock_guard lock(g_liveMutex);
    return g_live.count({st.st_dev, st.st_ino}) != 0;
}

// Where each side file being filled is recorded (guarded by g_liveMutex): a writer killed
// outright leaves a file as large as what it wrote, and the record lets the next start find
// it in whatever folder it was written to.
QString g_recordFolder;
// Set by endSideFiles (guarded by g_liveMutex): the process ends, and no writer of it makes a
// side file any more.
bool g_sideFilesEnded = false;

// Told when g_sideFilesEnded is set. Never destroyed: a writer may still wait on it while the
// process's exit runs the destructors of statics.
std::condition_variable &sideFilesEnded()
{
    static auto *ended = new std::condition_variable;
    return *ended;
}

// Targets replaceFile has out of their place at the moment (guarded by g_liveMutex), and the
// signal endSideFiles waits for when there are any. Never destroyed, as above.
int g_movedAside = 0;

std::condition_variable &movedAsideBack()
{
    static auto *back = new std::condition_variable;
    return *back;
}

// The targets of listed writes in place, or going in place at the moment (guarded by
// g_placedMutex, never destroyed, as above): `node` tells, after the move, that the target
// is the side file that was written.
struct Placement {
    dev_t device = 0;
    ino_t node = 0;
    QString path;
    bool done = false;
};
std::mutex g_placedMutex;
bool g_keepPlaced = false;

std::vector<Placement> &placements()
{
    static auto *list = new std::vector<Placement>;
    return *list;
}

QString recordName(dev_t device, ino_t node)
{
    return QStringLiteral("w-%1-%2").arg(quint64(device), 0, 16).arg(quint64(node), 0, 16);
}

// 0, or the errno of the failure: a side file without its record is not made.
int writeRecord(const QString &name, const QString &path)
{
    const QByteArray text = QFileInfo(path).absoluteFilePath().toUtf8();
    const QByteArray record = QFile::encodeName(g_recordFolder + QLatin1Char('/') + name);
    int fd;
    do {
        fd = ::open(record.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    int code = 0;
    const bool written = writeAll(fd, text.constData(), text.size(), &code);
    if (::close(fd) != 0 && written && errno != EINTR)
        code = errno;
    else if (written)
        code = 0;
    if (code != 0)
        ::unlink(record.constData());
    return code;
}

// 0 when the side file is recorded by its device and node (or nothing is recorded), else the
// errno of the failure.
int recordSideFile(const struct stat &st, const QString &path)
{
    const std::lock_guard lock(g_liveMutex);
    return g_recordFolder.isEmpty() ? 0 : writeRecord(recordName(st.st_dev, st.st_ino), path);
}

// A side file is named in a record before it is created: a writer killed between creating
// its file and recording it by device and node would otherwise leave an empty file that no
// later start can tell from a user's. Such a "pending" record names only the path, so the
// sweep takes its file only while it is as a writer that never came further leaves it (see
// removePendingSideFile). `record` is left empty when nothing is recorded; 0 or the errno of
// the failure. The caller holds g_liveMutex.
int recordPendingSideFile(const QString &path, QString *record)
{
    static std::atomic<quint64> counter{0};
    if (g_recordFolder.isEmpty())
        return 0;
    const QString name = QStringLiteral("p-%1").arg(++counter, 0, 16);
    if (const int code = writeRecord(name, path))
        return code;
    *record = g_recordFolder + QLatin1Char('/') + name;
    return 0;
}

void dropRecord(const QString &record)
{
    if (!record.isEmpty())
        ::unlink(QFile::encodeName(record).constData());
}

void dropSideFileRecord(const struct stat &st)
{
    const std::lock_guard lock(g_liveMutex);
    if (!g_recordFolder.isEmpty())
        ::unlink(QFile::encodeName(g_recordFolder + QLatin1Char('/') + recordName(st.st_dev, st.st_ino)).constData());
}

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates a side file, recorded by its path first. Both under the records' lock, so that a
// process that ends (endSideFiles) finds every side file of its writers in its records and none
// is made after: -1 with errno ECANCELED then. No record, no file: -1 with the record's errno.
int createRecordedSideFile(const QString &path, const QByteArray &native, mode_t mode, QString *pending)
{
    const std::lock_guard lock(g_liveMutex);
    if (g_sideFilesEnded) {
        errno = ECANCELED;
        return -1;
    }
    if (const int code = recordPendingSideFile(path, pending)) {
        errno = code;
        return -1;
    }
    return openRetrying(native, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

using Kind = FileKind;

struct Target {
    Kind kind = Kind::Missing;
    QString path; // after symbolic links
    int error = 0;
    mode_t mode = 0;
    int descriptor = -1; // one of this process's own, which the path names
    bool descriptorLink = false; // reached through a name of some process's open descriptor
    bool plantedLink = false; // a link the sticky-folder rule forbids following
    bool plantedFolderLink = false; // such a link among the folders on the way
};

// The folder part of an absolute path, kept as it stands: ".." after a linked folder must be
// left to the kernel, which a lexical clean-up would get wrong.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// /proc/<pid>/fd/N, and the names that lead there (/dev/stdout, /dev/fd/N), stand for a
// descriptor some process holds open, often on a pipe or a terminal. Replacing the name
// would not reach the descriptor (and would wipe a file opened for appending); the bytes are
// written into it instead.
bool isDescriptorLink(const QString &path)
{
    const QString folder = QFileInfo(folderOf(path)).canonicalFilePath();
    return folder.startsWith(QLatin1String("/proc/"));
}

// The number of the descriptor when the path is one of this process's own: written through
// it, the bytes share its position with everything else the process writes there (a shell
// redirection of standard output to a file keeps our output and later lines in order).
int ownDescriptor(const QString &path)
{
    const QString folder = QFileInfo(folderOf(path)).canonicalFilePath();
    if (folder != QStringLiteral("/proc/%1/fd").arg(::getpid()))
        return -1;
    bool ok = false;
    const int fd = QFileInfo(path).fileName().toInt(&ok);
    return ok && fd >= 0 ? fd : -1;
}

bool readLink(const QByteArray &native, QString *target, int *code)
{
    std::vector<char> link(PATH_MAX);
    const ssize_t n = ::readlink(native.constData(), link.data(), link.size());
    if (n < 0 || size_t(n) >= link.size()) {
        *code = n < 0 ? errno : ENAMETOOLONG;
        return false;
    }
    *target = QFile::decodeName(QByteArray(link.data(), qsizetype(n)));
    return true;
}

// Whether a folder on the way to the absolute `path` (the last name left out) is a link the
// sticky-folder rule forbids following: the kernel applies that rule to the last name only,
// so a link to another user's folder planted in /tmp would otherwise lead the write there.
// The walk keeps the folder reached so far as the kernel does, so ".." after a followed link
// goes above where the link led.
bool crossesPlantedLink(const QString &path)
{
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!pending.isEmpty())
        pending.removeLast();
    QString reached = QStringLiteral("/");
    for (int hops = 0; !pending.isEmpty();) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            reached = folderOf(reached);
            continue;
        }
        const QString next = reached == QLatin1String("/") ? reached + name : reached + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(next);
        struct stat st {};
        // Nothing there: nothing further on can lead elsewhere, and the write fails on its own.
        if (::lstat(native.constData(), &st) != 0)
            return false;
        if (!S_ISLNK(st.st_mode)) {
            reached = next;
            continue;
        }
        struct stat folder {};
        if (::stat(QFile::encodeName(reached).constData(), &folder) == 0
            && !detail::mayFollowLink(folder.st_mode, folder.st_uid, st.st_uid, ::geteuid()))
            return true;
        QString target;
        int code = 0;
        if (++hops > 40 || !readLink(native, &target, &code))
            return false;
        pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        if (QDir::isAbsolutePath(target))
            reached = QStringLiteral("/");
    }
    return false;
}

Target resolveTarget(const QString &given)
{
    QString path = QDir::isAbsolutePath(given) ? given : QDir::current().absoluteFilePath(given);
    for (int hop = 0; hop < 40; ++hop) {
        if (crossesPlantedLink(path)) {
            Target planted{Kind::Missing, path};
            planted.plantedLink = true;
            planted.plantedFolderLink = true;
            return planted;
        }
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0)
            return {Kind::Missing, path, errno == ENOENT ? 0 : errno};
        if (!S_ISLNK(st.st_mode))
            return {fileKindOfMode(st.st_mode), path, 0, st.st_mode};
        struct stat folder {};
        if (::stat(QFile::encodeName(folderOf(path)).constData(), &folder) == 0
            && !detail::mayFollowLink(folder.st_mode, folder.st_uid, st.st_uid, ::geteuid())) {
            Target planted{Kind::Missing, path};
            planted.plantedLink = true;
            return planted;
        }
        if (isDescriptorLink(path)) {
            if (::stat(native.constData(), &st) != 0)
                return {Kind::Missing, path, errno};
            const int descriptor = ownDescriptor(path);
            Kind kind = fileKindOfMode(st.st_mode);
            // A socket opens by no name, but one this process holds (standard output as many
            // programs hand it to a child: one end of a socket pair) is written like a pipe.
            if (kind == Kind::File || (kind == Kind::Socket && descriptor >= 0))
                kind = Kind::Stream;
            return {kind, path, 0, st.st_mode, descriptor, true};
        }
        QString next;
        int code = 0;
        if (!readLink(native, &next, &code))
            return {Kind::Missing, path, code};
        path = QDir::isAbsolutePath(next) ? next : folderOf(path) + QLatin1Char('/') + next;
    }
    return {Kind::Missing, path, ELOOP};
}

// Why a socket this process holds takes no file, or empty for a stream socket (or no socket):
// a datagram or sequenced-packet socket cuts the bytes into messages, and a reader that takes
// one with a smaller buffer loses the rest of it without a word.
QString packetSocketText(const Target &target)
{
    int type = 0;
    socklen_t size = sizeof type;
    if (target.descriptor < 0 || !S_ISSOCK(target.mode)
        || ::getsockopt(target.descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type == SOCK_STREAM)
        return {};
    if (type == SOCK_DGRAM)
        return tr("it is a datagram socket, not a stream.");
    if (type == SOCK_SEQPACKET)
        return tr("it is a sequenced-packet socket, not a stream.");
    return tr("it is a socket that is not a stream.");
}

QString plantedLinkText(const Target &target, const QString &name)
{
    if (target.plantedFolderLink)
        return tr("Cannot write %1: the way to it passes a link that another user put in a shared folder.").arg(name);
    return tr("Cannot write %1: it is a link that another user put in a shared folder.").arg(name);
}

// ".~", 8 lower-case hex digits, ".", a name. Checked by hand: a static pattern object would be
// destroyed at the process's exit while a writer on another thread (the encoder probe) may
// still be matching with it.
bool isSideFileName(const QString &name)
{
    if (name.size() < 12 || !name.startsWith(QLatin1String(".~")) || name.at(10) != QLatin1Char('.'))
        return false;
    for (int i = 2; i < 10; ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !name.contains(QLatin1Char('\n'));
}

// A side file that a record of an ended process names and that nobody holds locked belongs
// to a writer that no longer runs. A name alone proves nothing (a user may name any file like
// a side file), so only the very file recorded goes, and only when this user's writers made
// it: in a shared folder a file of that form may be anybody's. The lock is taken before the
// name is removed, and the name is checked to still be the recorded file, so a writer that
// has just created its file (and locks it next) finds it gone and starts over instead of
// losing data. `fits` is the record's own test of the file, as named and again as opened.
// A process that ends (`ending`, g_liveMutex held) takes its own files, held by its writers
// as they are. True when the file went.
bool removeUnheldSideFile(const QString &path, const std::function<bool(const struct stat &)> &fits,
                          bool ending)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    if (!isSideFileName(QFileInfo(path).fileName()) || ::lstat(native.constData(), &named) != 0
        || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || !fits(named))
        return false;
    // Open for writing: where the kernel emulates the lock with a record lock (NFS), an
    // exclusive one needs a descriptor that may write.
    const int fd = openRetrying(native, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held {};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino && fits(held)
        && (ending || (!isLive(held) && ::flock(fd, LOCK_EX | LOCK_NB) == 0))
        && ::lstat(native.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

// The very file a record of device and node names.
bool removeStaleSideFile(const QString &path, const struct stat &expected, bool ending)
{
    const auto same = [&expected](const struct stat &st) {
        return st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
    };
    return removeUnheldSideFile(path, same, ending);
}

// The file a pending record names, left by a writer killed before it recorded the file by
// device and node: such a writer wrote nothing, so only an empty file goes, of this user,
// in the writer's form, made no earlier than the record (a file that was there before is
// one whose name the writer found taken), and held by no writer.
bool removePendingSideFile(const QString &path, qint64 recorded, bool ending)
{
    const auto notBefore = [recorded](const struct timespec &t) {
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec >= recorded;
    };
    const auto untouched = [&notBefore](const struct stat &st) {
        return st.st_size == 0 && notBefore(st.st_ctim) && notBefore(st.st_mtim);
    };
    return removeUnheldSideFile(path, untouched, ending);
}

// A target that a run ended by a kill had moved aside, as its record names it: put back where
// nothing has taken its place, and taken away where the new file has (the replacement got
// through). Only a file of this user, in the side file's form, beside the target is touched.
void restoreMovedAside(const QByteArray &record)
{
    const QJsonObject names = QJsonDocument::fromJson(record).object();
    const QString target = names.value(QStringLiteral("target")).toString();
    const QString backup = names.value(QStringLiteral("backup")).toString();
    if (!QDir::isAbsolutePath(target) || folderOf(backup) != folderOf(target)
        || !isSideFileName(QFileInfo(backup).fileName()))
        return;
    const QByteArray from = QFile::encodeName(backup);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if (::lstat(to.constData(), &st) == 0) {
        ::unlink(from.constData());
        return;
    }
    if (errno != ENOENT)
        return;
    // Never over a file that took the name meanwhile.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0 && errno == EINVAL
        && ::link(from.constData(), to.constData()) == 0)
        ::unlink(from.constData());
}

// The side files the records in `folder` + "/writes" name, as removeRecordedSideFiles and
// endSideFiles take them, and the targets moved aside that they name. Both folders must be
// real folders of this user, and the records are read from them alone: a link put in place of
// an ended run's folder leads to records nobody of ours wrote.
int removeRecorded(const QString &folder, bool ending)
{
    const OwnFolder run(folder);
    const OwnFolder records(run, QStringLiteral("writes"));
    int removed = 0;
    for (const QString &name : records.entries(QStringLiteral("b-"))) {
        if (const auto record = records.readSmallFile(name, PATH_MAX * 8))
            restoreMovedAside(record->bytes);
    }
    for (const QString &name : records.entries(QStringLiteral("p-"))) {
        const auto record = records.readSmallFile(name, PATH_MAX * 4);
        const QString path = record ? QString::fromUtf8(record->bytes) : QString();
        if (QDir::isAbsolutePath(path) && removePendingSideFile(path, record->modified, ending))
            ++removed;
    }
    for (const QString &name : records.entries(QStringLiteral("w-"))) {
        const QStringList parts = name.split(QLatin1Char('-'));
        bool deviceOk = false, nodeOk = false;
        struct stat expected {};
        if (parts.size() == 3) {
            expected.st_dev = dev_t(parts.at(1).toULongLong(&deviceOk, 16));
            expected.st_ino = ino_t(parts.at(2).toULongLong(&nodeOk, 16));
        }
        const auto record = deviceOk && nodeOk ? records.readSmallFile(name, PATH_MAX * 4) : std::nullopt;
        const QString path = record ? QString::fromUtf8(record->bytes) : QString();
        if (QDir::isAbsolutePath(path) && removeStaleSideFile(path, expected, ending))
            ++removed;
    }
    return removed;
}

// While it lives, a write into a pipe whose reader has gone fails with EPIPE on this
// thread instead of ending the whole process with SIGPIPE. The signal such a write raises
// is taken back before the mask is restored; one that was pending before is left alone.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        if (!m_wasPending && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec none {};
            while (::sigtimedwait(&m_set, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_wasPending = false;
};

// Why bytes did not get into a stream. A reader that leaves early is no fault of the system's
// ("Broken pipe" says nothing to most people): said as what happened.
QString streamFailureText(int code)
{
    if (code == EPIPE || code == ECONNRESET)
        return tr("the program reading it closed it before everything was written.");
    return systemErrorText(code);
}

// Copies the side file into a stream opened without blocking. A reader may be slow, but
// one that takes nothing at all for kStreamStallSeconds ends the write: the caller (often
// the main thread of a server) must not wait on it for good. Empty, or the failure's text.
QString copyIntoStream(int from, int to)
{
    const SigpipeBlock noSignal;
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? systemErrorText(errno) : QString();
        int code = 0;
        if (writeAll(to, buffer.data(), got, &code, kStreamStallSeconds * 1000))
            continue;
        if (code == ETIMEDOUT)
            return tr("nothing has been read from it for %1 seconds").arg(kStreamStallSeconds);
        return streamFailureText(code);
    }
}

} // namespace

namespace detail {

namespace {
thread_local bool t_fillMayWait = false;
} // namespace

FillDelay::FillDelay(bool allowed) : m_previous(std::exchange(t_fillMayWait, allowed)) {}

FillDelay::~FillDelay()
{
    t_fillMayWait = m_previous;
}

void delayFilling()
{
    static const int delay = qEnvironmentVariableIntValue("WAVELARK_TEST_FILL_DELAY_MS");
    if (delay <= 0 || !t_fillMayWait)
        return;
    std::unique_lock lock(g_liveMutex);
    sideFilesEnded().wait_for(lock, std::chrono::milliseconds(delay), [] { return g_sideFilesEnded; });
}

bool mayFollowLink(unsigned folderMode, unsigned folderOwner, unsigned linkOwner, unsigned caller)
{
    const bool shared = (folderMode & S_ISVTX) != 0 && (folderMode & S_IWOTH) != 0;
    return !shared || linkOwner == caller || linkOwner == folderOwner;
}

int createSideFile(const QString &target, unsigned permissions, QString *sidePath, int *code)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = sideFileName(target);
        const QByteArray native = nativePath(path);
        QString pending;
        const int fd = createRecordedSideFile(path, native, mode_t(permissions & 07777), &pending);
        if (fd < 0) {
            const int failure = errno;
            dropRecord(pending);
            if (failure == EEXIST)
                continue;
            *code = failure;
            return -1;
        }
        // Dropped once the record by device and node is written, or when this name is given up.
        const auto pendingDone = qScopeGuard([&pending] { dropRecord(pending); });
        // A file system without locks leaves the file unlocked: sweeps then never remove it.
        const bool sweeping = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat held {}, named {};
        const bool ours = !sweeping && ::fstat(fd, &held) == 0 && ::lstat(native.constData(), &named) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
        if (!ours) {
            // A sweep took the new file for a dead writer's and removes it: another name.
            ::close(fd);
            continue;
        }
        setLive(held, true);
        // Unrecorded, a kill would leave the file for good: the write fails instead.
        if (const int failure = recordSideFile(held, path)) {
            setLive(held, false);
            ::unlink(native.constData());
            ::close(fd);
            *code = failure;
            return -1;
        }
        *sidePath = path;
        return fd;
    }
    *code = EEXIST;
    return -1;
}

int copyData(int from, int to)
{
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        int code = 0;
        if (!writeAll(to, buffer.data(), n, &code))
            return code;
    }
}

MovingAside::MovingAside(const QString &target, const QString &backup)
{
    const std::lock_guard lock(g_liveMutex);
    if (g_sideFilesEnded)
        return;
    static std::atomic<quint64> counter{0};
    if (!g_recordFolder.isEmpty()) {
        const QString name = QStringLiteral("b-%1").arg(++counter, 0, 16);
        const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("target"), QFileInfo(target).absoluteFilePath()},
                                                          {QStringLiteral("backup"), QFileInfo(backup).absoluteFilePath()}})
                                    .toJson(QJsonDocument::Compact);
        QFile record(g_recordFolder + QLatin1Char('/') + name);
        // Without its record a kill could leave the target hidden for good: no move then.
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) || record.write(text) != text.size()
            || !record.flush())
            return;
        m_record = record.fileName();
    }
    ++g_movedAside;
    m_allowed = true;
}

MovingAside::~MovingAside()
{
    if (!m_allowed)
        return;
    const std::lock_guard lock(g_liveMutex);
    dropRecord(m_record);
    --g_movedAside;
    movedAsideBack().notify_all();
}

void closeSideFile(int fd)
{
    struct stat st {};
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0) {
        setLive(st, false);
        dropSideFileRecord(st);
    }
    ::close(fd);
}

} // namespace detail

AtomicWrite::AtomicWrite(const QString &target)
    : m_target(target)
{
}

AtomicWrite::~AtomicWrite()
{
    discard();
}

QString AtomicWrite::fileName() const
{
    return m_shownName.isEmpty() ? QFileInfo(m_target).fileName() : m_shownName;
}

bool AtomicWrite::fail(QString *error, int code)
{
    if (error)
        *error = tr("Cannot write %1: %2").arg(fileName(), systemErrorText(code));
    return false;
}

bool AtomicWrite::begin(QString *error)
{
    discard();
    const Target target = resolveTarget(m_target);
    // A descriptor's number, or "stdout", says nothing of where the bytes were to go.
    m_shownName = target.descriptorLink ? QDir::toNativeSeparators(m_target) : QString();
    if (target.plantedLink) {
        if (error)
            *error = plantedLinkText(target, fileName());
        return false;
    }
    if (target.error != 0)
        return fail(error, target.error);
    if (target.kind != Kind::Missing && target.kind != Kind::File && target.kind != Kind::Stream) {
        if (error)
            *error = tr("Cannot write %1: %2.").arg(fileName(), notAFileText(target.kind));
        return false;
    }
    const QByteArray native = QFile::encodeName(target.path);
    // A file the user may not write is not replaced behind its back, though the folder
    // would allow the move.
    if (target.kind != Kind::Missing && ::access(native.constData(), W_OK) != 0)
        return fail(error, errno);
    if (target.descriptor >= 0) {
        if (const QString kept = keptDescriptorsText(); !kept.isEmpty()) {
            if (error)
                *error = tr("Cannot write %1: %2").arg(fileName(), kept);
            return false;
        }
        // The name may allow writing where this process's descriptor does not (a standard
        // stream that its caller closed, held on /dev/null for reading only): refused before
        // the work.
        const int flags = ::fcntl(target.descriptor, F_GETFL);
        if (flags < 0)
            return fail(error, errno);
        if ((flags & O_ACCMODE) == O_RDONLY) {
            if (error)
                *error = tr("Cannot write %1: it is not open for writing.").arg(fileName());
            return false;
        }
        // A socket that was never connected, or no longer is, takes no bytes.
        struct sockaddr_storage peer {};
        socklen_t size = sizeof peer;
        if (S_ISSOCK(target.mode) && ::getpeername(target.descriptor, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
            return fail(error, errno);
        if (const QString packets = packetSocketText(target); !packets.isEmpty()) {
            if (error)
                *error = tr("Cannot write %1: %2").arg(fileName(), packets);
            return false;
        }
    }

    m_finalPath = target.path;
    m_stream = target.kind == Kind::Stream;
    m_descriptor = target.descriptor;
    if (m_stream && m_descriptor < 0) {
        // Opened now and without waiting: a blocking open of a named pipe nobody reads would
        // hold this thread until some program opens it, which may be never. Appending: a file
        // that another process's descriptor leads to keeps what it holds.
        m_streamFd = openRetrying(native, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_streamFd < 0 && errno == ENXIO) {
            if (error)
                *error = tr("Cannot write %1: no program is reading from this pipe.").arg(fileName());
            return false;
        }
        if (m_streamFd < 0)
            return fail(error, errno);
    }
    m_replacedMode = target.kind == Kind::File ? int(target.mode & 07777) : -1;
    const QString sideTarget = m_stream ? QDir(QDir::tempPath()).filePath(QFileInfo(m_target).fileName()) : target.path;
    // Private while it is filled (a stream's side file sits in a shared folder); a new file
    // gets the usual permissions less the umask.
    const unsigned permissions = target.kind == Kind::Missing ? 0666 : 0600;
    int code = 0;
    m_fd = detail::createSideFile(sideTarget, permissions, &m_sidePath, &code);
    if (m_fd < 0) {
        discard();
        return fail(error, code);
    }
    return true;
}

bool AtomicWrite::write(const char *data, qint64 size, QString *error)
{
    int code = EBADF;
    if (m_fd >= 0 && writeAll(m_fd, data, size, &code))
        return true;
    return fail(error, code);
}

bool AtomicWrite::write(const QByteArray &data, const core::ProgressFn &progress, QString *error)
{
    const qint64 size = data.size();
    for (qint64 done = 0; done < size;) {
        const qint64 piece = std::min(kWritePieceBytes, size - done);
        if (!write(data.constData() + done, piece, error))
            return false;
        done += piece;
        if (progress && !progress(double(done) / double(size)))
            return false;
    }
    return true;
}

bool AtomicWrite::flush(const std::atomic<bool> *cancel, QString *error)
{
    if (m_fd < 0)
        return fail(error, EBADF);
    joinFlush();
    // A stream's side file is only read back once, at commit.
    if (m_stream)
        return true;
    if (!cancel)
        return ::fsync(m_fd) == 0 || fail(error, errno);
    if (cancel->load(std::memory_order_relaxed))
        return false;
    struct Flush {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        int code = 0;
    };
    auto state = std::make_shared<Flush>();
    try {
        m_flusher = std::thread([state, fd = m_fd] {
            const int code = ::fsync(fd) == 0 ? 0 : errno;
            const std::lock_guard lock(state->mutex);
            state->done = true;
            state->code = code;
            state->ended.notify_all();
        });
    } catch (const std::system_error &) {
        return ::fsync(m_fd) == 0 || fail(error, errno);
    }
    std::unique_lock lock(state->mutex);
    // A cancel is a flag without a signal of its own: looked at every few milliseconds.
    while (!state->ended.wait_for(lock, std::chrono::milliseconds(4), [&state] { return state->done; })) {
        if (cancel->load(std::memory_order_relaxed))
            return false;
    }
    lock.unlock();
    joinFlush();
    return state->code == 0 || fail(error, state->code);
}

void AtomicWrite::joinFlush()
{
    if (m_flusher.joinable())
        m_flusher.join();
}

bool AtomicWrite::commit(QString *error)
{
    joinFlush();
    if (m_fd < 0)
        return fail(error, EBADF);
    if (m_stream) {
        const int in = openRetrying(nativePath(m_sidePath), O_RDONLY | O_CLOEXEC);
        QString problem = in < 0 ? systemErrorText(errno) : QString();
        if (in >= 0 && m_descriptor >= 0) {
            const SigpipeBlock noSignal;
            if (const int code = detail::copyData(in, m_descriptor); code != 0) {
                problem = streamFailureText(code);
                // Said by this write's message, which names the stream as it was given.
                if (m_descriptor == STDOUT_FILENO)
                    noteStandardOutputFailure(code, true);
            }
        } else if (in >= 0) {
            problem = copyIntoStream(in, m_streamFd);
            const int out = std::exchange(m_streamFd, -1);
            if (::close(out) != 0 && problem.isEmpty() && errno != EINTR)
                problem = systemErrorText(errno);
        }
        if (in >= 0)
            ::close(in);
        discard();
        if (!problem.isEmpty() && error)
            *error = tr("Cannot write %1: %2").arg(fileName(), problem);
        return problem.isEmpty();
    }
    // The replacement keeps exactly the old file's permissions, whatever the umask says.
    if (m_replacedMode >= 0 && ::fchmod(m_fd, mode_t(m_replacedMode)) != 0) {
        const int code = errno;
        discard();
        return fail(error, code);
    }
    bool keep = false;
    QString text;
    const std::optional<size_t> placement = notePlacement();
    const bool replaced = replaceFile(m_sidePath, m_finalPath, &text, &keep);
    if (placement)
        endPlacement(*placement, replaced);
    // When even the old file could not be put back, the side file is the only new copy:
    // it stays where the message says, no longer ours.
    if (replaced || keep)
        release();
    discard();
    if (!replaced && error)
        *error = text;
    return replaced;
}

AtomicWrite::End AtomicWrite::commitUnlessCancelled(const std::atomic<bool> *cancel, QString *error,
                                                    const std::function<bool()> &mayCommit)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (!flush(cancel, error) && !cancelled())
        return End::Failed;
    if (cancelled() || (mayCommit && !mayCommit()))
        return End::Cancelled;
    return commit(error) ? End::Committed : End::Failed;
}

std::optional<size_t> AtomicWrite::notePlacement() const
{
    struct stat side {};
    if (!m_listed || ::fstat(m_fd, &side) != 0)
        return std::nullopt;
    const std::lock_guard lock(g_placedMutex);
    if (!g_keepPlaced)
        return std::nullopt;
    placements().push_back(Placement{side.st_dev, side.st_ino,
                                     QDir::toNativeSeparators(QFileInfo(m_target).absoluteFilePath()), false});
    return placements().size() - 1;
}

void AtomicWrite::endPlacement(size_t index, bool placed)
{
    const std::lock_guard lock(g_placedMutex);
    Placement &entry = placements().at(index);
    entry.done = placed;
    // Kept even when not placed: the index of each later entry stays; a failed one lists as
    // nothing, as its node is not found at the target.
    if (!placed)
        entry.node = 0;
}

void keepPlacedTargets()
{
    const std::lock_guard lock(g_placedMutex);
    g_keepPlaced = true;
}

QStringList placedTargets()
{
    const std::lock_guard lock(g_placedMutex);
    QStringList placed;
    for (const Placement &entry : placements()) {
        struct stat now {};
        const bool moved = entry.node != 0 && ::stat(QFile::encodeName(entry.path).constData(), &now) == 0
            && now.st_dev == entry.device && now.st_ino == entry.node;
        if ((entry.done || moved) && !placed.contains(entry.path))
            placed.append(entry.path);
    }
    return placed;
}

void AtomicWrite::release()
{
    detail::closeSideFile(m_fd);
    m_fd = -1;
    m_sidePath.clear();
}

void AtomicWrite::discard()
{
    joinFlush();
    if (m_streamFd >= 0)
        ::close(std::exchange(m_streamFd, -1));
    if (m_sidePath.isEmpty())
        return;
    ::unlink(nativePath(m_sidePath).constData());
    release();
}

void setSideFileRecords(const QString &folder)
{
    const QString records = folder.isEmpty() ? QString() : folder + QStringLiteral("/writes");
    // Inside the folder only: a run folder that went is not made again here.
    if (!records.isEmpty() && ::mkdir(QFile::encodeName(records).constData(), 0700) != 0 && errno != EEXIST)
        return;
    const std::lock_guard lock(g_liveMutex);
    g_recordFolder = records;
}

QString sideFileRecords()
{
    const std::lock_guard lock(g_liveMutex);
    return g_recordFolder.isEmpty() ? QString() : QFileInfo(g_recordFolder).path();
}

int removeRecordedSideFiles(const QString &folder)
{
    return removeRecorded(folder, false);
}

int endSideFiles()
{
    std::unique_lock lock(g_liveMutex);
    g_sideFilesEnded = true;
    // A target out of its place is back or replaced in a moment (a copy across file systems
    // it may need is refused now): the process must not end before.
    movedAsideBack().wait(lock, [] { return g_movedAside == 0; });
    const int removed = g_recordFolder.isEmpty() ? 0 : removeRecorded(QFileInfo(g_recordFolder).path(), true);
    sideFilesEnded().notify_all();
    return removed;
}

bool checkSharedFolderLinks(const QString &path, QString *error)
{
    const Target target = resolveTarget(path);
    if (!target.plantedLink)
        return true;
    if (error)
        *error = plantedLinkText(target, QFileInfo(path).fileName());
    return false;
}

QString targetPath(const QString &given)
{
    return given == QLatin1String("-") ? QStringLiteral("/dev/stdout") : given;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    AtomicWrite file(path);
    return file.begin(error) && file.write(bytes, error) && file.commit(error);
}

bool checkInPlaceTarget(const QString &path, QString *error)
{
    const Target target = resolveTarget(path);
    if (!target.plantedLink && target.error == 0 && (target.kind == Kind::Missing || target.kind == Kind::File))
        return true;
    if (error) {
        const QString name = QFileInfo(path).fileName();
        *error = target.plantedLink ? plantedLinkText(target, name)
            : target.error != 0 ? tr("Cannot write %1: %2").arg(name, systemErrorText(target.error))
                                   : tr("Cannot write %1: %2.").arg(name, notAFileText(target.kind));
    }
    return false;
}

QString refusedDescriptorText(const QString &target)
{
    const QString kept = keptDescriptorsText();
    const Target resolved = resolveTarget(target);
    if (resolved.descriptor < 0)
        return {};
    const QString shown = QDir::toNativeSeparators(target);
    if (!kept.isEmpty())
        return tr("Cannot write %1: %2").arg(shown, kept);
    if (const QString packets = packetSocketText(resolved); !packets.isEmpty())
        return tr("Cannot write %1: %2").arg(shown, packets);
    return {};
}

WritePlaces writePlaces(const QString &target)
{
    const Target resolved = resolveTarget(target);
    WritePlaces places;
    places.stream = resolved.kind == Kind::Stream && resolved.error == 0 && !resolved.plantedLink;
    // Where begin makes the side file.
    places.staging = places.stream ? QDir::tempPath() : folderOf(resolved.path);
    if (places.stream && S_ISREG(resolved.mode))
        places.landing = QFileInfo(resolved.path).canonicalFilePath();
    return places;
}

} // namespace cv::media
