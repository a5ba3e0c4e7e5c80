#include "media/TempFolder.h"

#include "media/ProcessLiveness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <system_error>

namespace cv::media {

namespace {

const QString kLockName = QStringLiteral("owner.lock");
const QString kRunPrefix = QStringLiteral("run-");
// A fresh random name collides with an existing folder only by accident; a few tries
// cover that and a lock that cannot be taken, after which the base itself is at fault.
constexpr int kNameAttempts = 8;

// The process id a "run-<pid>-<id>" name records, or -1 when the name holds none.
qint64 pidOfRunFolder(const QString &name)
{
    if (!name.startsWith(kRunPrefix))
        return -1;
    const qsizetype dash = name.indexOf(QLatin1Char('-'), kRunPrefix.size());
    const QStringView digits = dash < 0 ? QStringView(name).mid(kRunPrefix.size())
                                        : QStringView(name).mid(kRunPrefix.size(), dash - kRunPrefix.size());
    bool ok = false;
    const qint64 pid = digits.toLongLong(&ok);
    return ok ? pid : -1;
}

// True when no process holds the lock QLockFile takes on its file while it owns it.
bool nativeLockIsFree(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The TempFolders of the process whose folders are there, for endTempFolders.
struct LiveFolders {
    std::mutex mutex;
    std::set<const TempFolder *> folders;
    bool ended = false;
};

LiveFolders &liveFolders()
{
    // Never destroyed: the end may run on another thread while the process exits.
    static auto *live = new LiveFolders;
    return *live;
}

QString newRunName()
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return kRunPrefix + QString::number(currentProcessId()) + QLatin1Char('-') + hex.left(12);
}

} // namespace

TempFolder::TempFolder(const QString &base)
    : m_base(QDir(base).absolutePath())
{
    QString reason;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path = m_base + QLatin1Char('/') + newRunName();
        // Another process's folder, however unlikely the clash, is never shared.
        if (QFileInfo::exists(path))
            continue;
        std::error_code failure;
        std::filesystem::create_directories(QFile::encodeName(path).toStdString(), failure);
        if (failure) {
            reason = QString::fromLocal8Bit(failure.message());
            break;
        }
        auto lock = std::make_unique<QLockFile>(path + QLatin1Char('/') + kLockName);
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            LiveFolders &live = liveFolders();
            const std::lock_guard guard(live.mutex);
            if (live.ended) {
                // The process is ending: nothing would remove the folder.
                QDir(path).removeRecursively();
                (void)lock.release();
                break;
            }
            m_folder = path;
            m_lock = std::move(lock);
            live.folders.insert(this);
            return;
        }
        lock.reset();
        QDir().rmdir(path);
    }
    m_error = reason.isEmpty() ? QCoreApplication::translate("cv::media", "Cannot create a temporary folder in %1.")
                                     .arg(QDir::toNativeSeparators(m_base))
                               : QCoreApplication::translate("cv::media", "Cannot create a temporary folder in %1: %2.")
                                     .arg(QDir::toNativeSeparators(m_base), reason);
}

TempFolder::~TempFolder()
{
    LiveFolders &live = liveFolders();
    const std::lock_guard guard(live.mutex);
    live.folders.erase(this);
    if (live.ended) {
        // endTempFolders took the folder with its lock file: unlocking would find the file
        // gone and say so.
        (void)m_lock.release();
        return;
    }
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString TempFolder::newBlockPath(const QString &suffix)
{
    if (m_folder.isEmpty())
        return QString();
    const quint64 n = m_counter.fetch_add(1);
    return m_folder + QStringLiteral("/b") + QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0')) + suffix;
}

QStringList TempFolder::staleFolders(const QString &base)
{
    QStringList result;
    const QDir dir(base);
    const QFileInfoList entries = dir.entryInfoList({kRunPrefix + QLatin1Char('*')},
                                                    QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().startsWith(kRunPrefix))
            continue;
        // The owner named by the folder, and the one the lock file records, must both
        // have ended: a lock alone can be missing or unreadable while its owner still
        // writes blocks there.
        if (processIsAlive(pidOfRunFolder(entry.fileName())))
            continue;
        const QString lockPath = entry.absoluteFilePath() + QLatin1Char('/') + kLockName;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        qint64 lockPid = 0;
        QString host, app;
        const bool readable = lock.getLockInfo(&lockPid, &host, &app);
        if (readable && processIsAlive(lockPid))
            continue;
        // Free of the owner's lock it is one that ended, also when the file says nothing (its
        // owner was killed between creating and filling it). Probed, never taken: a lock
        // taken here and given back would remove the file, and a process that started
        // meanwhile and swept the same folder would find its own lock gone.
        if (QFileInfo::exists(lockPath) && !nativeLockIsFree(lockPath))
            continue;
        result.append(entry.absoluteFilePath());
    }
    return result;
}

void endTempFolders()
{
    LiveFolders &live = liveFolders();
    const std::lock_guard guard(live.mutex);
    live.ended = true;
    for (const TempFolder *folder : std::as_const(live.folders))
        QDir(folder->folder()).removeRecursively();
}

bool TempFolder::holdsRunFolder(const QString &folder)
{
    return !QDir(folder).entryList({kRunPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

qint64 folderSize(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool removeFileIfExists(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    return file.remove() || !file.exists();
}

} // namespace cv::media
