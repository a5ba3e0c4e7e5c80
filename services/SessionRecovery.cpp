// The services Session: autosave into recovery snapshots, the recovery of snapshots that
// a process left behind, and the cleaning of the temporary folders of ended processes.

#include "services/SessionPrivate.h"

#include "media/EncoderProbe.h"
#include "model/WaveDocumentFile.h"
#include "services/AtomicFile.h"
#include "services/PathKey.h"
#include "services/RackJson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace cv::services {

namespace {

constexpr qint64 kMsPerMinute = 60000;
const QString kWaveRecoveryFormat = QStringLiteral("cvaudio-wave-recovery");

// An item that is not a wave is taken for a session by a plain static_cast, so a further kind of
// item would need its own branch here. autosaveNow compares the result with the revision stored at
// the last snapshot.
quint64 currentRevision(const OpenItem *item)
{
    if (const auto *wave = qobject_cast<const WaveItem *>(item))
        return wave->document()->revision();
    return static_cast<const SessionItem *>(item)->session()->revision();
}

bool isSessionItem(const OpenItem *item)
{
    return item->kind() == OpenItem::Kind::Session;
}

// A block a recovery rebuilt from a snapshot, and where its file was before it was taken
// into this process's folder.
struct RebuiltBlock {
    // The id in this process's block store, not the one the snapshot used.
    core::Id id = 0;
    // Taken from the snapshot's descriptor and brought into the form pathKey gives.
    // giveBackTakenFiles skips a block where it is empty.
    QString formerPath;
};

// What a wave snapshot holds, read and checked before any file is taken over.
struct WaveSnapshot {
    // Descriptors as writeRecoverySnapshot stored them. They are not checked here: recover hands
    // each one to the block store, which may refuse it.
    QJsonArray blocks;
    // Its pieces still carry the block ids of the process that wrote the snapshot, until
    // remapBlocks has run.
    model::WaveData state;
    QStringList warnings;
    QJsonObject rack;
};

bool readWaveSnapshot(const QByteArray &bytes, WaveSnapshot *snapshot, QString *error)
{
    // Bytes that are not JSON give an empty object, whose missing format fails the next test, so
    // damaged files need no check of their own.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    if (object.value(QStringLiteral("format")).toString() != kWaveRecoveryFormat) {
        *error = sessionText("The recovery file cannot be read.");
        return false;
    }
    model::LoadResult report;
    // The document is JSON text stored as a string inside the outer JSON, so it is parsed a second
    // time by the model's own reader.
    if (!model::fromJson(object.value(QStringLiteral("document")).toString().toUtf8(), &snapshot->state, &report)) {
        *error = sessionText("The recovery file cannot be read: %1").arg(report.error);
        return false;
    }
    snapshot->warnings = report.warnings;
    snapshot->blocks = object.value(QStringLiteral("blocks")).toArray();
    snapshot->rack = object.value(QStringLiteral("rack")).toObject();
    return true;
}

// Points every piece at the block rebuilt for it; a piece whose block could not be rebuilt
// becomes silence of its length.
void remapBlocks(model::WaveData *state, const QHash<core::Id, core::Id> &newIds)
{
    for (model::PieceList &lane : state->lanes) {
        std::vector<model::Piece> pieces = lane.pieces();
        for (model::Piece &piece : pieces) {
            // Block 0 stands for silence, as in the piece made below, and has no entry in the map.
            if (piece.block == 0)
                continue;
            const auto found = newIds.constFind(piece.block);
            if (found != newIds.constEnd()) {
                piece.block = *found;
            } else {
                // Keeping the length keeps all later audio in its place: with pieces of 100, 50
                // and 100 frames and the middle block lost, the third still starts at frame 150.
                piece = model::Piece{0, 0, piece.length, 1.0f, 0, false};
            }
        }
        lane = model::PieceList::fromPieces(pieces);
    }
}

// Files a failed recovery took into this process's folder go back where they were, and
// their blocks stop owning them, so the old snapshot can still be recovered later.
void giveBackTakenFiles(BlockStoreImpl *store, const QList<RebuiltBlock> &rebuilt)
{
    for (const RebuiltBlock &block : rebuilt) {
        const QString now = store->info(block.id).path;
        // Nothing is moved for a block without a former path, for one whose file never left its
        // place, or where a file already stands at the former path, which must not be overwritten.
        if (block.formerPath.isEmpty() || samePath(now, block.formerPath) || QFileInfo::exists(block.formerPath))
            continue;
        // A rename can fail between file systems, so copying and removing is the fallback. The
        // block is pointed at the old place only once the file has really gone there; passing
        // false gives up its ownership, so that the remove() that follows in recover leaves the
        // file alone.
        if (QFile::rename(now, block.formerPath) || (QFile::copy(now, block.formerPath) && QFile::remove(now)))
            store->relocate(block.id, block.formerPath, false);
    }
}

} // namespace

void Session::Private::restartAutosaveTimer()
{
    // Stopping first means that zero minutes, or autosave being disabled, leaves no timer running
    // from an earlier setting.
    autosaveTimer.stop();
    const qint64 minutes = preferences->autosaveMinutes();
    // QTimer takes an int of milliseconds, so the product is formed in 64 bits and capped: 10
    // minutes give 600000, while 40000 minutes would give 2400000000 and are held to 2147483647.
    if (minutes > 0 && !autosaveDisabled)
        autosaveTimer.start(int(std::min<qint64>(minutes * kMsPerMinute, std::numeric_limits<int>::max())));
}

void Session::Private::writeItemLock(OpenItem *item) const
{
    writeLock(item);
}

// The item's recovery fields change only after the file has been written, so after a failure they
// still describe the previous snapshot and the blocks held for it.
bool Session::Private::writeRecoverySnapshot(OpenItem *item, QString *message)
{
    const QString path = recoveryPath(item->id(), isSessionItem(item));
    if (auto *session = qobject_cast<SessionItem *>(item)) {
        if (!writeFileAtomic(path, session->session()->toJson(item->folder()), message))
            return false;
        item->setRecoveryRevision(session->session()->revision());
        item->setHasRecoverySnapshot(true);
        return true;
    }
    auto *wave = static_cast<WaveItem *>(item);
    // Counted before the descriptors are taken: a move while they are taken leaves the
    // snapshot behind, to be written again.
    const quint64 moves = blockStore->sourceMoves();
    // The block list, the stored document and the revision recorded below are all taken from this
    // one state, so they cannot disagree with each other.
    const std::shared_ptr<const model::WaveData> state = wave->document()->data();
    const QList<core::Id> blocks = model::blocksOf(state->lanes);
    QJsonArray descriptors;
    for (const core::Id block : blocks) {
        const QJsonObject descriptor = blockStore->descriptor(block);
        // One block that cannot be described fails the whole snapshot before anything is written.
        // Left out, it would come back as silence in a recovery.
        if (descriptor.isEmpty()) {
            if (message)
                *message = sessionText("\"%1\" uses audio that cannot be kept for recovery.").arg(item->displayName());
            return false;
        }
        descriptors.append(descriptor);
    }
    const QJsonObject snapshot{{QStringLiteral("format"), kWaveRecoveryFormat},
                               {QStringLiteral("version"), 1},
                               {QStringLiteral("path"), item->filePath()},
                               {QStringLiteral("name"), item->displayName()},
                               {QStringLiteral("blocks"), descriptors},
                               {QStringLiteral("document"), QString::fromUtf8(model::toJson(*state))},
                               {QStringLiteral("rack"), rackToJson(wave->rack())}};
    if (!writeFileAtomic(path, QJsonDocument(snapshot).toJson(QJsonDocument::Compact), message))
        return false;
    // Retaining first keeps the blocks both holds share alive in between.
    for (const core::Id block : blocks)
        blockStore->retain(block);
    // If the previous snapshot held blocks 1 and 2 and this one holds 2 and 3, block 2 is held
    // twice for a moment and only block 1 loses its recovery hold.
    releaseRecoveryBlocks(wave);
    wave->setRecoveryBlocks(blocks);
    wave->setRecoverySourceMoves(moves);
    item->setRecoveryRevision(state->revision);
    item->setHasRecoverySnapshot(true);
    return true;
}

void Session::Private::autosaveItem(OpenItem *item, QStringList *failures)
{
    QString message;
    if (writeRecoverySnapshot(item, &message)) {
        emit q->autosaved(item, recoveryPath(item->id(), isSessionItem(item)));
    } else {
        failures->append(message);
        emit q->autosaveFailed(item, message);
    }
}

bool Session::Private::snapshotBehindMoves(const OpenItem *item) const
{
    // The count belongs to the whole store, so one moved source puts the snapshots of all wave
    // items behind, even those that do not name it. Session items are never behind.
    const auto *wave = qobject_cast<const WaveItem *>(item);
    return wave && wave->recoverySourceMoves() != blockStore->sourceMoves();
}

void Session::Private::rewriteMovedSnapshots()
{
    // Collected only because autosaveItem wants a list; failures here reach the outside through
    // the autosaveFailed signal.
    QStringList failures;
    // autosaveItem emits signals whose handlers may close items, so the loop runs over a copy and
    // asks isOpen before it touches a pointer.
    const QList<OpenItem *> open = items;
    for (OpenItem *item : open) {
        if (isOpen(item) && item->isModified() && item->hasRecoverySnapshot() && snapshotBehindMoves(item))
            autosaveItem(item, &failures);
    }
}

void Session::Private::releaseRecoveryBlocks(WaveItem *item)
{
    for (const core::Id block : item->recoveryBlocks())
        blockStore->release(block);
    // Emptying the list makes a second call harmless: each hold is given back once.
    item->setRecoveryBlocks({});
}

// For an item that stays open: the snapshot goes, but the item's lock stays. Without a snapshot
// only block holds that are left over are released.
void Session::Private::dropRecovery(OpenItem *item)
{
    if (item->hasRecoverySnapshot()) {
        QFile::remove(recoveryPath(item->id(), isSessionItem(item)));
        item->setHasRecoverySnapshot(false);
    }
    if (auto *wave = qobject_cast<WaveItem *>(item))
        releaseRecoveryBlocks(wave);
}

// For an item that gives up recovery altogether. Unlike dropRecovery it also removes the lock file
// and forgets the lock, and it deletes the snapshot file whatever the flag says. The blocks held
// for a wave are not released here; releaseRecoveryBlocks does that.
void Session::Private::releaseRecovery(OpenItem *item)
{
    QFile::remove(lockPath(item->id()));
    QFile::remove(recoveryPath(item->id(), isSessionItem(item)));
    item->setHasRecoverySnapshot(false);
    forgetOwnLock(item->id());
}

void Session::disableAutosave()
{
    // The flag outlasts the stop, so a later restartAutosaveTimer does not start the timer again.
    // A direct call of autosaveNow still writes snapshots.
    d->autosaveDisabled = true;
    d->autosaveTimer.stop();
}

bool Session::isAutosaveScheduled() const
{
    return d->autosaveTimer.isActive();
}

OpResult Session::autosaveNow()
{
    QStringList failures;
    // A copy, because the signals sent while saving may change the list; items closed meanwhile
    // are skipped by the isOpen test.
    const QList<OpenItem *> open = d->items;
    for (OpenItem *item : open) {
        if (!d->isOpen(item))
            continue;
        if (!item->isModified()) {
            // An item without changes needs no recovery, so a snapshot left from before it was
            // saved is deleted.
            if (item->hasRecoverySnapshot())
                d->dropRecovery(item);
            continue;
        }
        // A snapshot of an unchanged item is written again when audio it names has moved.
        if (item->hasRecoverySnapshot() && currentRevision(item) == item->recoveryRevision()
            && !d->snapshotBehindMoves(item))
            continue;
        d->autosaveItem(item, &failures);
    }
    // One failing item does not stop the others; their messages are joined, one to a line.
    return failures.isEmpty() ? OpResult::success() : OpResult::failure(failures.join(QLatin1Char('\n')));
}

// The old snapshot is given up only after the recovered item has a tab and a new snapshot of its
// own. Until then each failure returns with the old snapshot still in place, and `item` is set
// only on success.
OpResult Session::recover(const RecoveryEntry &entry, OpenItem **item)
{
    const bool sessionEntry = entry.session != 0;
    // The entry names files to read and then delete: only a snapshot in the Recovery folder
    // under the entry's own id qualifies.
    const bool plainId = !entry.id.isEmpty() && !entry.id.contains(QLatin1Char('/')) && !entry.id.startsWith(QLatin1Char('.'));
    if (!plainId || !samePath(entry.snapshotPath, recoveryPath(entry.id, sessionEntry)))
        return OpResult::failure(sessionText("The recovery file cannot be read."));
    QFile file(entry.snapshotPath);
    if (!file.open(QIODevice::ReadOnly))
        return OpResult::failure(sessionText("The recovery file is gone."));
    const QByteArray bytes = file.readAll();
    file.close();
    // When the file is already open in another tab, the recovered item becomes an untitled one, so
    // that two tabs do not claim the same path.
    const bool pathFree = !entry.path.isEmpty() && !itemForPath(entry.path);

    OpenItem *made = nullptr;
    QString warning;
    QList<RebuiltBlock> rebuilt;
    if (sessionEntry) {
        SessionItem *session = d->newSessionItem();
        // The session's own path goes along when it is known, since the snapshot's JSON was
        // written against that session's folder and not against the Recovery folder.
        const OpResult loaded =
            loadSessionFile(session, entry.path.isEmpty() ? entry.snapshotPath : entry.path, bytes, false);
        if (!loaded.ok) {
            delete session;
            return loaded;
        }
        if (pathFree)
            session->setFilePath(entry.path);
        else
            session->setUntitledName(entry.name.isEmpty() ? sessionText("Recovered Session") : entry.name);
        // The recovered state may differ from the file on disk. If the item counted as unmodified,
        // the next autosaveNow would drop its new snapshot.
        session->setForcedModified(true);
        refreshMediaStatus(session);
        made = session;
    } else {
        WaveSnapshot snapshot;
        QString error;
        // Checked before any block is rebuilt, so an unreadable snapshot leaves the audio files it
        // names untouched.
        if (!readWaveSnapshot(bytes, &snapshot, &error))
            return OpResult::failure(error);
        QHash<core::Id, core::Id> newIds;
        QStringList failures;
        for (const QJsonValue &value : std::as_const(snapshot.blocks)) {
            const QJsonObject descriptor = value.toObject();
            QString reason;
            const core::Id id = d->blockStore->fromDescriptor(descriptor, &reason);
            // A lost block does not end the recovery: its reason joins the warnings and
            // remapBlocks turns its pieces into silence.
            if (id == 0) {
                failures.append(reason);
                continue;
            }
            // Maps the id the snapshot used to the new one. JSON numbers are doubles, which hold
            // whole numbers exactly up to 2^53.
            newIds.insert(core::Id(descriptor.value(QStringLiteral("id")).toDouble()), id);
            rebuilt.append({id, pathKey(descriptor.value(QStringLiteral("path")).toString())});
        }
        // This must come before the reset below, or the document would look up blocks by the ids
        // of the process that wrote the snapshot.
        remapBlocks(&snapshot.state, newIds);
        WaveItem *wave = d->newWaveItem();
        if (pathFree) {
            wave->setSourceInfo(media::probeFile(entry.path));
            wave->setFilePath(entry.path);
        } else {
            wave->setUntitledName(entry.name.isEmpty() ? sessionText("Recovered Audio") : entry.name);
        }
        wave->setWarnings(snapshot.warnings + failures);
        wave->document()->reset(snapshot.state, sessionText("Recovered"));
        wave->setRack(rackFromJson(snapshot.rack));
        wave->setForcedModified(true);
        if (!failures.isEmpty())
            warning = sessionText("Some of the audio could not be recovered and is silent now:\n%1")
                          .arg(failures.join(QLatin1Char('\n')));
        made = wave;
    }

    d->addItem(made);
    QString message;
    // Written at once under the item's own id, so that a crash right after the old snapshot is
    // deleted loses nothing.
    const bool written = d->writeRecoverySnapshot(made, &message);
    if (!written) {
        // Without a new snapshot the old one stays the only copy: it and every file it
        // names stay where they were.
        giveBackTakenFiles(d->blockStore.get(), rebuilt);
        // This deletes the item, so `made` must not be used after it on this path.
        d->removeItem(made);
    }
    // Drops the rebuilt blocks that nothing took up.
    for (const RebuiltBlock &block : std::as_const(rebuilt))
        d->blockStore->remove(block.id);
    if (!written)
        return OpResult::failure(message);
    discardRecovery(entry);
    // Runs after the discard, so the paths named by the snapshot just deleted no longer keep old
    // temporary folders alive.
    cleanTempFolders(d->blockStore->rootPath());
    if (item)
        *item = made;
    return OpResult::success(warning);
}

void Session::discardRecovery(const RecoveryEntry &entry)
{
    // The qualified name picks the free function; without it this member would call itself.
    services::discardRecovery(entry);
    // Only an item id names a folder of its own: anything else could reach outside.
    if (entry.session != 0 && !QUuid::fromString(entry.id).isNull())
        d->removeUnsavedMedia(entry.id);
}

// Gathers the audio paths named by wave snapshots still waiting for recovery and hands them on as
// files to keep, because those snapshots need them to be recovered. Session entries are passed
// over: the list of blocks is written for waves only.
qint64 cleanTempFolders(const QString &root)
{
    QStringList keep;
    for (const RecoveryEntry &entry : scanRecovery()) {
        if (entry.session != 0)
            continue;
        QFile file(entry.snapshotPath);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonArray blocks =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("blocks")).toArray();
        for (const QJsonValue &block : blocks)
            keep.append(block.toObject().value(QStringLiteral("path")).toString());
    }
    media::removeStaleProbeFolders();
    return BlockStoreImpl::removeStaleTempFolders(root, keep);
}

} // namespace cv::services
