#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Types.h"
#include "media/AudioFileInfo.h"
#include "media/AudioReader.h"
#include "model/BlockStore.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;

namespace cv::media {
class TempFolder;
}

namespace cv::services {

struct FileStamp;
namespace detail {
struct BlockEntry;
}

// How the store keeps a block; the number is what BlockInfo::kind carries.
enum class BlockKind { File = 0, Temp = 1, Recording = 2 };

// The audio blocks of one services session, named by ids counted from 1 and never reused
// (0 names no block and is what every call that makes a block returns on failure).
//
// Blocks read an audio file in place, a headerless PCM file, a recorded take, a
// temporary block file (".cvblk") or a preserved copy of a file a save overwrote. The
// store owns the files of takes, temporary blocks and preserved copies and deletes them
// when their block goes; the files of imports are never deleted. Holders count their
// uses through retain and release; a block goes when its count falls below 1, or at
// once through remove when nobody took it. Deletions that fail are retried later.
//
// Imported files are remembered as they were at import: a file that another program
// rewrote is imported anew, and its old block no longer opens ("has changed since the
// edits were made.") instead of reading new bytes at old offsets.
//
// Every operation may be called from any thread; one mutex guards the table. Files are
// opened, probed and written outside it. The removal callback runs outside it, on the
// thread that dropped the block.
// The files of discarded results and unfinished writers are deleted on the store's own
// removal thread.
class BlockStoreImpl : public model::BlockStore
{
public:
    // Makes the root folder when needed and this process's temporary folder under it.
    explicit BlockStoreImpl(const QString &tempRoot);
    ~BlockStoreImpl() override;
    BlockStoreImpl(const BlockStoreImpl &) = delete;
    BlockStoreImpl &operator=(const BlockStoreImpl &) = delete;

    model::BlockInfo info(core::Id block) const override;
    std::unique_ptr<core::AudioSource> open(core::Id block) const override;
    // The same, with the reason when it fails.
    std::unique_ptr<core::AudioSource> open(core::Id block, QString *error) const override;
    void retain(core::Id block) override;
    void release(core::Id block) override;

    // The block of an audio file; the same block again for a file already imported that
    // has not changed since.
    core::Id importFile(const QString &path, QString *error = nullptr, media::AudioFileInfo *info = nullptr);
    // A new block of headerless PCM on every call.
    core::Id importRaw(const QString &path, const media::RawPcmFormat &format, QString *error = nullptr);
    // An owned block of a recorded take file.
    core::Id importRecording(const QString &path, QString *error = nullptr);
    // An owned block of a complete block file.
    core::Id adoptBlockFile(const QString &path, BlockKind kind, QString *error = nullptr);
    core::Id writeBufferBlock(const core::AudioBuffer &buffer, int sampleRate, QString *error = nullptr);
    // Writes frames [start, start + frames) of the source as a new temporary block. progress
    // gets the fraction done; cancel (may be null) may be set from any thread.
    core::Id writeSourceBlock(core::AudioSource &source, core::Frames start, core::Frames frames,
                              const std::function<void(double)> &progress, const std::atomic<bool> *cancel,
                              QString *error = nullptr);

    bool contains(core::Id block) const;
    // Drops a block only when nobody holds it.
    void remove(core::Id block);
    // The same for the result of an operation that was cancelled or not applied: its file,
    // often gigabytes, is deleted by removeFileLater.
    void discard(core::Id block);
    // Deletes a file the store owns or wrote on the store's removal thread: freeing a
    // cancelled render's gigabytes takes a good part of a second, which the thread that let
    // the file go (a job whose end the main thread answers) must not wait for. A file that
    // cannot be deleted joins the pending removals. The store's end waits for every file
    // handed over.
    void removeFileLater(const QString &path);
    // Runs the freeing of what another writer left unfinished (a cancelled export's side
    // file, a cancelled batch's document) on the same thread, for the same reason.
    void releaseLater(std::function<void()> release);
    // releaseLater in the form the file writers take (media::ReleaseLater).
    std::function<void(std::function<void()>)> laterRelease();
    // Returns once every file handed to removeFileLater or releaseLater is deleted or pending.
    void waitForRemovals();
    // While one lives, a release that drops a block hands its owned file to removeFileLater
    // instead of deleting it on the releasing thread: a cancelled batch taken back on the
    // main thread frees its gigabytes after the answer. Made and ended on one thread.
    class DeferredDeletes
    {
    public:
        explicit DeferredDeletes(BlockStoreImpl *store);
        ~DeferredDeletes();
        DeferredDeletes(const DeferredDeletes &) = delete;
        DeferredDeletes &operator=(const DeferredDeletes &) = delete;

    private:
        BlockStoreImpl *m_store;
    };
    // Retries the deletions that failed; returns how many files are still waiting.
    int removePendingFiles();
    qint64 pendingBytes() const;

    core::Id blockForFile(const QString &path) const;
    // A later import of the path makes a new block.
    void forgetFile(const QString &path);
    // Points a block at another file (a save's preserved copy); false for an unknown id or
    // a block file. Counts as a move of a source (sourceMoves).
    bool relocate(core::Id block, const QString &newPath, bool owned);
    // Grows whenever a block starts reading another file: what a recovery snapshot written
    // before names may no longer hold its audio.
    quint64 sourceMoves() const;
    // Called after every move, on the thread that moved the block. Once a call that sets it
    // anew has returned, the old callback is neither running nor called again.
    void setMoveCallback(std::function<void()> callback);
    // Before a file is written over: every block that reads it, under this name or another
    // (a link), moves to a preserved copy of its own in this process's folder (linkOrCopyFile),
    // which the store owns, so no block ever reads the replaced bytes. False when one of them
    // cannot be kept: the file is larger than limitBytes, it is a block file, or no copy could
    // be made; blocks moved before stay moved (they read the same audio). `readers` (may be
    // null) gets how many blocks read the file.
    bool preserveReaders(const QString &path, qint64 limitBytes, int *readers = nullptr);
    // The blocks that read the file now, under this name or another (a link).
    QList<core::Id> blocksReading(const QString &path) const;

    // A fresh file name in this process's temporary folder; empty when there is none.
    QString newBlockPath(const QString &suffix);
    QString tempFolderPath() const;
    // Why no temporary block can be made: the temporary folder and the system's reason;
    // empty while the folder is usable.
    QString tempFolderError() const;
    QString rootPath() const;
    void setRemovalCallback(std::function<void(core::Id)> callback);

    // The JSON form of a block that lets a later process build an equal one; an empty
    // object for an unknown id. A file the store does not own is described with its size
    // and modification time as they were when the block was made.
    QJsonObject descriptor(core::Id block) const;
    // A new or existing block equal to the one described, or 0 with the reason. Files of
    // owned blocks are taken over only from this process's temporary folder or from the
    // folder of a process that ended, never from anywhere else. A file whose size or time
    // differs from the described ones has changed and is not read.
    core::Id fromDescriptor(const QJsonObject &descriptor, QString *error = nullptr);

    // Removes the temporary folders of ended processes under root, except those holding
    // one of the files to keep; returns the bytes freed.
    static qint64 removeStaleTempFolders(const QString &root, const QStringList &filesToKeep);

private:
    using Entry = detail::BlockEntry;
    struct TakeOver;

    core::Id enter(Entry entry);
    QList<std::shared_ptr<Entry>> entriesReading(const QString &key, const FileStamp &now) const;
    core::Id indexedBlock(const QString &key, const FileStamp &stamp);
    core::Id makeOwnedFileBlock(const QString &path, BlockKind kind, const QString &fallbackError, QString *error);
    core::Id adoptWritten(const QString &path, QString *error);
    core::Id blockOfKind(const QString &kind, const QString &path, const QJsonObject &descriptor, QString *error);
    // Takes the entry out of the table (and out of the path index) and, when asked,
    // deletes its owned file. The caller holds the lock.
    void takeOutLocked(core::Id block, bool deleteFile);
    // What becomes of the owned file of a block that is dropped.
    enum class FileFate { Kept, DeletedNow, DeletedLater };
    // Drops a block nobody holds, then tells the removal callback.
    void dropUnheld(core::Id block, FileFate fate);
    void deleteOwnedFile(const Entry &entry);
    void retryPendingLocked();
    bool takeOverFile(const QString &kind, QString *path, TakeOver *takeOver, QString *error);
    bool isStaleTempFolder(const QString &folderKey) const;
    bool ownedByBlock(const QString &pathKey) const;

    mutable QMutex m_mutex;
    QHash<core::Id, std::shared_ptr<Entry>> m_blocks;
    QHash<QString, core::Id> m_pathIndex;
    QStringList m_pendingRemovals;
    qint64 m_pendingBytes = 0;
    core::Id m_nextId = 1;
    std::function<void(core::Id)> m_removalCallback;
    std::atomic<quint64> m_sourceMoves{0};
    // Held while the move callback runs, apart from the table's lock: the callback may ask
    // the store.
    QMutex m_moveCallbackMutex;
    std::function<void()> m_moveCallback;
    std::atomic<int> m_deferredDeletes{0};
    QString m_root;
    std::unique_ptr<media::TempFolder> m_tempFolder;
    // One thread, so deletions run one after another and never compete with the renders
    // for more than one core.
    std::unique_ptr<QThreadPool> m_remover;
};

} // namespace cv::services
