#include "media/TempFolder.h"

#include "media/OwnFolders.h"
#include "media/ProcessLiveness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool endHasBegun()
{
    LiveFolders &live = liveFolders();
    const std::lock_guard guard(live.mutex);
    return live.ended;
}

// The "run-" folders directly under base that are real folders of this user. A link of that
// name (planted in a shared base, or anywhere) leads to a folder that no run made: nothing
// follows it, so no sweep empties what it points to.
QStringList ownRunFolders(const QString &base)
{
    QStringList folders;
    const QDir dir(base);
    for (const QString &name : dir.entryList({kRunPrefix + QLatin1Char('*')},
                                             QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = dir.absoluteFilePath(name);
        if (name.startsWith(kRunPrefix) && ownFolderIdentity(path))
            folders.append(path);
    }
    return folders;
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
    for (int attempt = 0; attempt < kNameAttempts && !endHasBegun(); ++attempt) {
        const QString path = m_base + QLatin1Char('/') + newRunName();
        // The base is its maker's to make, who records what it made: made here, it would stay
        // behind the sweeps. Private: in a shared base nobody else puts anything inside.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
            // Another process's folder, however unlikely the clash, is never shared.
            if (errno == EEXIST)
                continue;
            reason = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        auto lock = std::make_unique<QLockFile>(path + QLatin1Char('/') + kLockName);
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            LiveFolders &live = liveFolders();
            const std::lock_guard guard(live.mutex);
            if (live.ended) {
                // The process is ending: nothing would remove the folder.
                removeFolderTree(path);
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
        removeFolderTree(m_folder);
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
    for (const QString &folder : ownRunFolders(base)) {
        const QString name = QFileInfo(folder).fileName();
        // The owner named by the folder, and the one the lock file records, must both
        // have ended: a lock alone can be missing or unreadable while its owner still
        // writes blocks there.
        if (processIsAlive(pidOfRunFolder(name)))
            continue;
        const QString lockPath = folder + QLatin1Char('/') + kLockName;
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
        result.append(folder);
    }
    return result;
}

void endTempFolders()
{
    LiveFolders &live = liveFolders();
    const std::lock_guard guard(live.mutex);
    live.ended = true;
    for (const TempFolder *folder : std::as_const(live.folders))
        removeFolderTree(folder->folder());
}

bool TempFolder::holdsRunFolder(const QString &folder)
{
    return !ownRunFolders(folder).isEmpty();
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
