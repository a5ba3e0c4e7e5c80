#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace cv::services {

class OpenItem;

// One item left behind by a process that ended without closing it: its lock names a
// process that no longer runs, and its recovery snapshot is still there.
struct RecoveryEntry {
    QString id;
    int session = 0; // 1 for a multitrack session, 0 for an audio file
    QString path;
    QString name;
    QString snapshotPath;
    QDateTime saved;
};

// "<Recovery folder>/<item id>.lock".
QString lockPath(const QString &itemId);
// The item's recovery snapshot: ".cvaudio" for a session, ".cvwave" for an audio file.
QString recoveryPath(const QString &itemId, bool session);

// Writes (or rewrites) an item's lock in one piece and notes the id as this process's own,
// so scans in this process pass over it. Best effort: a lock that cannot be written is
// not reported. Main thread.
void writeLock(const QString &itemId, bool session, const QString &path, const QString &name);
// The same for an open item: its id, kind, file path and display name.
void writeLock(const OpenItem *item);
// Stops counting the item as this process's own (when it closes).
void forgetOwnLock(const QString &itemId);
// Deletes the locks of this process's own items that have no recovery snapshot, for a
// process that ends at once while they are open (the console program past its deadline):
// such a lock only names a process that has gone. Any thread.
void dropOwnLocks();

// The orphaned items that can be recovered, newest lock first. Locks of running
// processes are left alone; orphaned locks without a snapshot are deleted. Main thread.
QList<RecoveryEntry> scanRecovery();
// Deletes the entry's lock and snapshot, and nothing outside the Recovery folder.
void discardRecovery(const RecoveryEntry &entry);

} // namespace cv::services
