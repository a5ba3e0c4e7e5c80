#include "media/TempFolder.h"

#include "media/NativeFile.h"
#include "media/OwnFolders.h"
#include "media/ProcessLiveness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cv::media {

namespace {

const QString kLockName = QStringLiteral("owner.lock");
// What the system knew the folder by when it was made, written into it then: "<device> <node>
// <born>" in decimal. A folder's name is anybody's to give, in a folder the user chose; its
// identity is not, so only a folder that still is the one this file describes was made here.
const QString kIdentityName = QStringLiteral("folder.id");
const QString kRunPrefix = QStringLiteral("run-");
constexpr int kRunDigits = 12;
// A fresh random name collides with an existing folder only by accident; a few tries
// cover that and a lock that cannot be taken, after which the base itself is at fault.
constexpr int kNameAttempts = 8;
// The identity file holds three numbers; anything longer is not one.
constexpr qint64 kLargestIdentity = 96;

// The process id of a name in the exact form a run gives its folder, "run-<pid>-<12 hex
// digits>"; -1 for any other name.
qint64 pidOfRunFolder(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^run-([1-9][0-9]{0,9})-[0-9a-f]{%1}$").arg(kRunDigits));
    const QRegularExpressionMatch match = form.match(name);
    bool ok = false;
    const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
    return ok ? pid : -1;
}

QByteArray identityText(const FolderIdentity &identity)
{
    return QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.node) + ' '
        + QByteArray::number(identity.born) + '\n';
}

// Makes the folder `native`, private to this user, and writes its identity into it from a
// descriptor of the folder made: a folder another user's rename puts under the name meanwhile
// is not taken for it (it is not empty, or not this user's). The identity file is locked before
// anything is in it and stays so on `held` while the maker may still give the folder its name.
// 0 or the errno of the failure.
int makeIdentifiedFolder(const QByteArray &native, FolderIdentity *identity, int *held)
{
    if (::mkdir(native.constData(), 0700) != 0)
        return errno;
    const int folder = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int code = errno;
        ::rmdir(native.constData());
        return code;
    }
    int code = EEXIST;
    // A fresh folder holds nothing: one put under the name meanwhile is not taken for it.
    const std::optional<FolderIdentity> made = emptyOwnFolderIdentity(folder);
    if (made) {
        *identity = *made;
        const QByteArray text = identityText(*identity);
        const QByteArray name = QFile::encodeName(kIdentityName);
        const int file = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        code = file < 0 ? errno : 0;
        if (file >= 0) {
            bool written = ::flock(file, LOCK_EX) == 0;
            if (!written)
                code = errno;
            else
                written = writeAll(file, text.constData(), text.size(), &code);
            if (written) {
                code = 0;
                *held = file;
            } else {
                ::close(file);
                ::unlinkat(folder, name.constData(), 0);
            }
        }
    }
    ::close(folder);
    // What was made goes again; rmdir takes a folder only while it is empty, so a folder put
    // in its place stays.
    if (code != 0)
        ::rmdir(native.constData());
    return code;
}

// Makes the run folder `path` so that the name never stands for a folder without what proves
// it the run's: made under a fresh name beside it, its identity written, then moved to the name
// unless something is there by then. A kill before the move leaves the fresh folder with its
// identity, which the sweep takes once its maker ended. 0 or the errno of the failure (EEXIST
// when the name is taken).
int makeRunFolder(const QString &path, FolderIdentity *identity)
{
    const QString fresh = freshFolderNameBeside(path);
    int held = -1;
    if (const int code = makeIdentifiedFolder(QFile::encodeName(fresh), identity, &held))
        return code;
    int code = ::renameat2(AT_FDCWD, QFile::encodeName(fresh).constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                           RENAME_NOREPLACE) == 0
        ? 0
        : errno;
    if (code != 0)
        removeFolderTree(fresh, nullptr, identity, kIdentityName);
    ::close(held);
    if (code == EINVAL || code == ENOSYS) {
        // A file system that cannot move a folder without replacing what is there: made under
        // its name, where a kill before its identity is written leaves an empty folder that
        // nothing proves the run's, and that stays.
        code = makeIdentifiedFolder(QFile::encodeName(path), identity, &held);
        if (code == 0)
            ::close(held);
    }
    return code;
}

// The identity the folder `path` was made with, when it is a real folder of this user named as
// a run folder or a fresh one and still the folder its identity file describes: proof that a
// run of this program made it. Nothing otherwise, whatever the name.
std::optional<FolderIdentity> madeFolderIdentity(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (pidOfRunFolder(name) < 0 && !isFreshFolderName(name))
        return std::nullopt;
    const std::optional<FolderIdentity> now = ownFolderIdentity(path);
    const auto recorded = now ? OwnFolder(path).readSmallFile(kIdentityName, kLargestIdentity) : std::nullopt;
    if (!recorded)
        return std::nullopt;
    const QList<QByteArray> fields = recorded->bytes.trimmed().split(' ');
    bool deviceOk = false, nodeOk = false, bornOk = false;
    FolderIdentity identity;
    if (fields.size() == 3) {
        identity.device = fields[0].toULongLong(&deviceOk);
        identity.node = fields[1].toULongLong(&nodeOk);
        identity.born = fields[2].toLongLong(&bornOk);
    }
    if (!deviceOk || !nodeOk || !bornOk || !now->sameAs(identity) || identityText(identity) != recorded->bytes)
        return std::nullopt;
    return identity;
}

// The folders directly under base that a run of this program made (madeFolderIdentity): run
// folders, and fresh ones a run was killed with before it gave them their names. The user's
// folders beside them stay out, whatever their names, empty ones too: the base may be a folder
// of the user's own, where anything may be called "run-...". A link of any name leads to a
// folder that no run made.
QStringList ownRunFolders(const QString &base)
{
    QStringList folders;
    const QDir dir(base);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = dir.absoluteFilePath(name);
        if (madeFolderIdentity(path))
            folders.append(path);
    }
    return folders;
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
    // Locks of folders put out of their place while their run lived: never ended, as that would
    // remove a file of that name wherever the name leads now.
    std::vector<std::unique_ptr<QLockFile>> leftLocks;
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

QString newRunName()
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return kRunPrefix + QString::number(currentProcessId()) + QLatin1Char('-') + hex.left(kRunDigits);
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
        FolderIdentity identity;
        if (const int code = makeRunFolder(path, &identity)) {
            // Another process's folder, however unlikely the clash, is never shared.
            if (code == EEXIST)
                continue;
            reason = QString::fromLocal8Bit(std::strerror(code));
            break;
        }
        auto lock = std::make_unique<QLockFile>(path + QLatin1Char('/') + kLockName);
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            LiveFolders &live = liveFolders();
            const std::lock_guard guard(live.mutex);
            if (live.ended) {
                // The process is ending: nothing would remove the folder.
                removeFolderTree(path, nullptr, &identity, kIdentityName);
                (void)lock.release();
                break;
            }
            m_folder = path;
            m_identity = identity;
            m_lock = std::move(lock);
            live.folders.insert(this);
            return;
        }
        lock.reset();
        removeFolderTree(path, nullptr, &identity, kIdentityName);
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
    if (m_folder.isEmpty())
        return;
    // Only while the name is still the folder made: whatever was put in its place stays, with
    // a file of its own that the lock's end would remove by name.
    const std::optional<FolderIdentity> now = ownFolderIdentity(m_folder);
    if (!now || !now->sameAs(m_identity)) {
        live.leftLocks.push_back(std::move(m_lock));
        return;
    }
    m_lock->unlock();
    m_lock.reset();
    removeFolderTree(m_folder, nullptr, &m_identity, kIdentityName);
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
        // Its maker holds the identity's lock until the folder has its name, or it ends.
        if (isFreshFolderName(name)) {
            if (nativeLockIsFree(folder + QLatin1Char('/') + kIdentityName))
                result.append(folder);
            continue;
        }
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
        // owner was killed between creating and filling it) or is not there (killed before).
        // Probed, never taken: a lock taken here and given back would remove the file, and a
        // process that started meanwhile and swept the same folder would find its own lock gone.
        if (QFileInfo::exists(lockPath) && !nativeLockIsFree(lockPath))
            continue;
        result.append(folder);
    }
    return result;
}

bool TempFolder::removeEndedFolder(const QString &folder, qint64 *bytes)
{
    const std::optional<FolderIdentity> identity = madeFolderIdentity(folder);
    return identity && removeFolderTree(folder, bytes, &*identity, kIdentityName);
}

void endTempFolders()
{
    LiveFolders &live = liveFolders();
    const std::lock_guard guard(live.mutex);
    live.ended = true;
    for (const TempFolder *folder : std::as_const(live.folders))
        removeFolderTree(folder->folder(), nullptr, &folder->m_identity, kIdentityName);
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
