#include "services/RecoveryLocks.h"

#include "media/ProcessLiveness.h"
#include "services/AppFolders.h"
#include "services/AtomicFile.h"
#include "services/OpenItem.h"
#include "services/ProcessStartTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

#include <cmath>
#include <cstdlib>

namespace cv::services {

namespace {

// Start times of one process read twice may differ by rounding; a reused process id
// belongs to a process that started at another time.
constexpr qint64 kSameStartMs = 2000;

struct OwnLocks {
    QMutex mutex;
    QSet<QString> ids;
};

OwnLocks &ownLocks()
{
    static OwnLocks locks;
    return locks;
}

bool isOwnLock(const QString &id)
{
    OwnLocks &own = ownLocks();
    QMutexLocker lock(&own.mutex);
    return own.ids.contains(id);
}

// Ids name files inside the Recovery folder; one that could lead out of it names none.
bool isPlainId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String("..") && id != QLatin1String(".");
}

QJsonObject readLockObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // A lock is a few hundred bytes; anything far larger is not one.
    return QJsonDocument::fromJson(file.read(64 * 1024)).object();
}

// A whole number from a lock; what no 64-bit number holds reads as 0.
qint64 lockNumber(const QJsonObject &lock, const QString &key)
{
    const double value = lock.value(key).toDouble(0);
    return std::isfinite(value) && std::abs(value) < 9.0e18 ? qint64(value) : 0;
}

// The lock's process still runs when its id names a live process that started when the
// lock says. This process's own id counts as ended: its own items are passed over by id.
bool ownerRuns(const QJsonObject &lock)
{
    const qint64 pid = lockNumber(lock, QStringLiteral("pid"));
    const qint64 started = lockNumber(lock, QStringLiteral("started"));
    if (pid == media::currentProcessId())
        return false;
    const qint64 start = processStartTime(pid);
    if (start == 0)
        return false;
    return start < 0 || started < 1 || std::llabs(start - started) <= kSameStartMs;
}

// Which snapshot an orphaned lock has. A lock that cannot be read says nothing of its
// kind, so either snapshot counts; an empty path means there is none.
QString snapshotOf(const QString &id, const QJsonObject &lock, bool *session)
{
    const QJsonValue kind = lock.value(QStringLiteral("kind"));
    if (kind.isString()) {
        *session = kind.toString() == QLatin1String("session");
        const QString path = recoveryPath(id, *session);
        return QFileInfo(path).isFile() ? path : QString();
    }
    for (const bool candidate : {false, true}) {
        const QString path = recoveryPath(id, candidate);
        if (QFileInfo(path).isFile()) {
            *session = candidate;
            return path;
        }
    }
    return QString();
}

} // namespace

QString lockPath(const QString &itemId)
{
    return recoveryFolder() + QLatin1Char('/') + itemId + QStringLiteral(".lock");
}

QString recoveryPath(const QString &itemId, bool session)
{
    return recoveryFolder() + QLatin1Char('/') + itemId +
           (session ? QStringLiteral(".cvaudio") : QStringLiteral(".cvwave"));
}

void writeLock(const QString &itemId, bool session, const QString &path, const QString &name)
{
    const qint64 pid = media::currentProcessId();
    const QJsonObject lock{{QStringLiteral("pid"), double(pid)},
                           {QStringLiteral("started"), double(processStartTime(pid))},
                           {QStringLiteral("kind"), session ? QStringLiteral("session") : QStringLiteral("wave")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("name"), name}};
    // Known as this process's before it is in place: a process that ends at once past its
    // deadline (dropOwnLocks) takes every lock that is there by then.
    {
        OwnLocks &own = ownLocks();
        QMutexLocker guard(&own.mutex);
        own.ids.insert(itemId);
    }
    // A lock read half-written would look orphaned and unreadable; a save file avoids both.
    writeFileAtomic(lockPath(itemId), QJsonDocument(lock).toJson(QJsonDocument::Compact));
}

void writeLock(const OpenItem *item)
{
    if (item) {
        writeLock(item->id(), item->kind() == OpenItem::Kind::Session, item->filePath(), item->displayName());
    }
}

void forgetOwnLock(const QString &itemId)
{
    OwnLocks &own = ownLocks();
    QMutexLocker guard(&own.mutex);
    own.ids.remove(itemId);
}

void dropOwnLocks()
{
    OwnLocks &own = ownLocks();
    QMutexLocker guard(&own.mutex);
    for (const QString &id : std::as_const(own.ids)) {
        if (isPlainId(id) && !QFileInfo(recoveryPath(id, false)).isFile() && !QFileInfo(recoveryPath(id, true)).isFile())
            QFile::remove(lockPath(id));
    }
}

QList<RecoveryEntry> scanRecovery()
{
    QList<RecoveryEntry> entries;
    const QDir folder(recoveryFolder());
    const QFileInfoList locks =
        folder.entryInfoList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden, QDir::Time);
    for (const QFileInfo &lockFile : locks) {
        const QString id = lockFile.completeBaseName();
        if (isOwnLock(id))
            continue;
        const QJsonObject lock = readLockObject(lockFile.absoluteFilePath());
        if (ownerRuns(lock))
            continue;
        bool session = false;
        const QString snapshot = snapshotOf(id, lock, &session);
        if (snapshot.isEmpty()) {
            QFile::remove(lockFile.absoluteFilePath());
            continue;
        }
        RecoveryEntry entry;
        entry.id = id;
        entry.session = session ? 1 : 0;
        entry.path = lock.value(QStringLiteral("path")).toString();
        entry.name = lock.value(QStringLiteral("name")).toString();
        entry.snapshotPath = QFileInfo(snapshot).absoluteFilePath();
        entry.saved = QFileInfo(snapshot).lastModified();
        entries.append(entry);
    }
    return entries;
}

void discardRecovery(const RecoveryEntry &entry)
{
    if (!isPlainId(entry.id))
        return;
    QFile::remove(lockPath(entry.id));
    QFile::remove(recoveryPath(entry.id, entry.session != 0));
}

} // namespace cv::services
