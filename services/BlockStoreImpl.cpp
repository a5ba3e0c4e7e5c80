/*
 * Keeps a table of audio blocks, each an entry naming a file and how to read it, and opens readers
 * for them by id. A block comes from an import, an adoption or a write into the process's
 * temporary folder: the file is checked without the lock, then its entry is inserted under
 * m_mutex. Owned files are deleted with their block, while other files are read in place and
 * compared with the stamp taken at import. A file that cannot be deleted waits in a pending list
 * for another try. Methods ending in Locked, and deleteOwnedFile, need the caller to hold m_mutex.
 */
#include "services/BlockStoreImpl.h"

#include "media/AtomicWrite.h"
#include "media/BlockFile.h"
#include "media/BlockFileReader.h"
#include "media/TempFolder.h"
#include "services/AppFolders.h"
#include "services/BlockStorePrivate.h"
#include "services/FileCopy.h"
#include "services/PathKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>

namespace cv::services {

namespace {

// Block files hold at most eight channels, and so does every block.
constexpr int kMaxChannels = 8;

// Free functions have no tr() of their own, so the translation context is spelled out here and
// must stay the same as the one the translations are filed under.
QString storeText(const char *text)
{
    return QCoreApplication::translate("cv::services::BlockStoreImpl", text);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The readers refuse wider files already; this keeps the promise whatever reader is used.
bool channelsSupported(int channels, QString *error)
{
    // Both ends count as supported: 1 and 8 pass, 0 and 9 are refused with the message below.
    if (channels >= 1 && channels <= kMaxChannels)
        return true;
    setError(error, storeText("Files with %1 channels are not supported (1 to %2).").arg(channels).arg(kMaxChannels));
    return false;
}

} // namespace

namespace detail {

QString blockStoreText(const char *text)
{
    return storeText(text);
}

QString changedSinceEditsText(const QString &path)
{
    return storeText("\"%1\" has changed since the edits were made.").arg(QDir::toNativeSeparators(path));
}

} // namespace detail

using detail::changedSinceEditsText;

BlockStoreImpl::BlockStoreImpl(const QString &tempRoot)
    : m_root(QDir::cleanPath(tempRoot)), m_remover(std::make_unique<QThreadPool>())
{
    // With one thread the queued deletions and releases run one after another, in the order they
    // were queued.
    m_remover->setMaxThreadCount(1);
    ensureFolder(m_root);
    m_tempFolder = std::make_unique<media::TempFolder>(m_root);
    // The process's folder outlives every write, so a kill leaves the records where the
    // next start's sweep of ended folders reads them.
    if (m_tempFolder->isUsable())
        media::setSideFileRecords(m_tempFolder->folder());
}

BlockStoreImpl::~BlockStoreImpl()
{
    // Must come before the lock: a queued deletion that fails takes m_mutex to record its path, so
    // waiting with the mutex held would deadlock. The jobs also use this object, so none may be
    // left when its members go.
    waitForRemovals();
    {
        QMutexLocker lock(&m_mutex);
        // Use counts are not asked here: every owned file goes with the store, and the removal
        // callback is not called.
        for (const auto &entry : std::as_const(m_blocks)) {
            if (entry->owned && !entry->path.isEmpty())
                deleteOwnedFile(*entry);
        }
        // One last try for earlier failures and for those the loop above has just added.
        retryPendingLocked();
        m_blocks.clear();
    }
    // Cleared only while it still names this store's folder, so a setting made since by someone
    // else is left as it is.
    if (m_tempFolder->isUsable() && media::sideFileRecords() == m_tempFolder->folder())
        media::setSideFileRecords(QString());
    // Releases the folder's lock and removes it with whatever is left in it.
    m_tempFolder.reset();
}

// --- The model's interface ---

model::BlockInfo BlockStoreImpl::info(core::Id block) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_blocks.value(block);
    // An unknown id is answered with an all-zero description, so a returned id of 0 means there is
    // no such block.
    if (!entry)
        return model::BlockInfo{0, int(BlockKind::Temp), 0, 0, 0, QString()};
    return model::BlockInfo{entry->id, int(entry->kind), entry->frames, entry->channels, entry->sampleRate,
                            entry->path};
}

std::unique_ptr<core::AudioSource> BlockStoreImpl::open(core::Id block) const
{
    return open(block, nullptr);
}

std::unique_ptr<core::AudioSource> BlockStoreImpl::open(core::Id block, QString *error) const
{
    // Works on a copy of the entry, so the file is opened without holding the mutex and a relocate
    // in another thread cannot change the path halfway through.
    Entry entry;
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_blocks.value(block);
        if (!found)
            return nullptr;
        entry = *found;
    }
    // Block files have their own reader and are not compared with a stamp.
    if (entry.blockFile)
        return media::BlockFileReader::open(entry.path, error);
    // Offsets into a file someone else rewrote would read other audio than the edits used.
    if (!entry.owned && fileStampOf(entry.path) != entry.stamp) {
        setError(error, changedSinceEditsText(entry.path));
        return nullptr;
    }
    // The format given at import is used again, so the frames mean the same as when the block was
    // counted.
    if (entry.raw)
        return media::openRawSource(entry.path, entry.rawFormat, media::RateRequest{}, error);
    return media::openSource(entry.path, media::RateRequest{}, error);
}

void BlockStoreImpl::retain(core::Id block)
{
    QMutexLocker lock(&m_mutex);
    if (const auto entry = m_blocks.value(block))
        ++entry->useCount;
}

void BlockStoreImpl::release(core::Id block)
{
    std::function<void(core::Id)> callback;
    QString deleteLater;
    {
        QMutexLocker lock(&m_mutex);
        // Runs on every release, even one that only lowers a count, so files that could not be
        // deleted earlier get regular new tries.
        retryPendingLocked();
        const auto entry = m_blocks.value(block);
        // A count of 2 drops to 1 and the block stays; 1 drops to 0 and it goes. A block that was
        // never retained goes from 0 to -1, so a release removes it as well.
        if (!entry || --entry->useCount >= 1)
            return;
        // While a DeferredDeletes object lives, the entry still leaves the table at once, but its
        // file is deleted on the background thread so the caller does not wait for the disk.
        const bool deferred = m_deferredDeletes.load() > 0;
        takeOutLocked(block, !deferred);
        if (deferred && entry->owned)
            deleteLater = entry->path;
        // Copied under the lock and called after it is released, so the callback may itself use
        // store methods that take m_mutex.
        callback = m_removalCallback;
    }
    if (!deleteLater.isEmpty())
        removeFileLater(deleteLater);
    if (callback)
        callback(block);
}

BlockStoreImpl::DeferredDeletes::DeferredDeletes(BlockStoreImpl *store)
    : m_store(store)
{
    // A count rather than a flag, so these objects may overlap: with two alive, deletions stay
    // deferred until both are gone. It applies to releases from any thread, and the store must
    // outlive the object.
    ++m_store->m_deferredDeletes;
}

BlockStoreImpl::DeferredDeletes::~DeferredDeletes()
{
    --m_store->m_deferredDeletes;
}

// --- Making blocks ---

core::Id BlockStoreImpl::enter(Entry entry)
{
    // Gives the entry its id and inserts it in one locked step. The entry has been moved from by
    // the end, so the id is read back from the counter: at 7 the block gets 7, the counter becomes
    // 8, and 8 - 1 is returned.
    QMutexLocker lock(&m_mutex);
    entry.id = m_nextId++;
    m_blocks.insert(entry.id, std::make_shared<Entry>(std::move(entry)));
    return m_nextId - 1;
}

core::Id BlockStoreImpl::importFile(const QString &path, QString *error, media::AudioFileInfo *info)
{
    const QString key = pathKey(path);
    // Taken before the file is opened: if the file is rewritten while it is being read, the block
    // keeps the older stamp and open() refuses it rather than mixing two versions.
    const FileStamp stamp = fileStampOf(key);
    if (const core::Id known = indexedBlock(key, stamp)) {
        if (info) {
            *info = media::probeFile(key);
            // The block's own length replaces the probed one, so the caller's info agrees with the
            // block it is given.
            info->frames = this->info(known).frames;
        }
        return known;
    }

    QString readerError;
    auto reader = media::openSource(key, media::RateRequest{}, &readerError);
    if (!reader) {
        setError(error, readerError.isEmpty() ? storeText("The file could not be opened as audio.") : readerError);
        return 0;
    }
    if (!channelsSupported(reader->channelCount(), error))
        return 0;
    Entry entry;
    entry.kind = BlockKind::File;
    entry.frames = reader->frameCount();
    entry.channels = reader->channelCount();
    entry.sampleRate = reader->sampleRate();
    entry.path = key;
    entry.originalPath = key;
    entry.stamp = stamp;
    if (info) {
        *info = reader->info();
        info->frames = entry.frames;
    }
    // The file is closed before the wait for the mutex.
    reader.reset();

    QMutexLocker lock(&m_mutex);
    // Another thread may have imported the same file meanwhile: the first entry wins.
    const auto winner = m_blocks.value(m_pathIndex.value(key));
    // Without an index entry the lookup uses id 0, which finds no block. If the stamps differ, a
    // new block is entered and the index is turned to it, while the other block stays in the
    // table.
    if (winner && winner->stamp == stamp)
        return winner->id;
    entry.id = m_nextId++;
    m_blocks.insert(entry.id, std::make_shared<Entry>(std::move(entry)));
    m_pathIndex.insert(key, m_nextId - 1);
    return m_nextId - 1;
}

core::Id BlockStoreImpl::indexedBlock(const QString &key, const FileStamp &stamp)
{
    // Finds the block that stands for the file in its present state, or 0. It also drops an index
    // entry that no longer holds, so a lookup can change the table.
    QMutexLocker lock(&m_mutex);
    const auto it = m_pathIndex.find(key);
    if (it == m_pathIndex.end())
        return 0;
    const auto entry = m_blocks.value(*it);
    if (entry && entry->stamp == stamp)
        return entry->id;
    // The file changed since it was imported: its old block keeps its uses but no longer
    // stands for the file, and the next import reads the file as it is now.
    if (entry)
        entry->originalPath.clear();
    m_pathIndex.erase(it);
    return 0;
}

core::Id BlockStoreImpl::importRaw(const QString &path, const media::RawPcmFormat &format, QString *error)
{
    // Raw blocks are not put in the path index and keep no original path, so importing the same
    // file twice gives two blocks, each with its own format. The file is not owned, so open()
    // checks its stamp.
    const QString key = pathKey(path);
    const FileStamp stamp = fileStampOf(key);
    QString readerError;
    auto reader = media::openRawSource(key, format, media::RateRequest{}, &readerError);
    if (!reader) {
        setError(error, readerError.isEmpty() ? storeText("The file could not be read as raw PCM.") : readerError);
        return 0;
    }
    Entry entry;
    entry.kind = BlockKind::File;
    entry.raw = true;
    entry.rawFormat = format;
    entry.frames = reader->frameCount();
    entry.channels = reader->channelCount();
    entry.sampleRate = reader->sampleRate();
    entry.path = key;
    entry.stamp = stamp;
    return enter(std::move(entry));
}

core::Id BlockStoreImpl::importRecording(const QString &path, QString *error)
{
    return makeOwnedFileBlock(path, BlockKind::Recording, storeText("The recording could not be read."), error);
}

core::Id BlockStoreImpl::makeOwnedFileBlock(const QString &path, BlockKind kind, const QString &fallbackError,
                                            QString *error)
{
    // The block takes ownership: the file is deleted with it, so the path must be one the store
    // may delete. No stamp is kept, as open() compares stamps only for files it does not own. On
    // failure the file stays where it is.
    const QString key = pathKey(path);
    QString readerError;
    auto reader = media::openSource(key, media::RateRequest{}, &readerError);
    if (!reader) {
        setError(error, readerError.isEmpty() ? fallbackError : readerError);
        return 0;
    }
    if (!channelsSupported(reader->channelCount(), error))
        return 0;
    Entry entry;
    entry.kind = kind;
    entry.owned = true;
    entry.frames = reader->frameCount();
    entry.channels = reader->channelCount();
    entry.sampleRate = reader->sampleRate();
    entry.path = key;
    entry.fileSize = QFileInfo(key).size();
    return enter(std::move(entry));
}

core::Id BlockStoreImpl::adoptBlockFile(const QString &path, BlockKind kind, QString *error)
{
    // Only the header is read here, and frames, channels and rate come from it. A file that is
    // refused is not deleted; that is left to the caller, as adoptWritten does.
    const QString key = pathKey(path);
    media::BlockFileInfo header;
    if (!media::probeBlockFile(key, &header)) {
        setError(error, storeText("The temporary audio block is incomplete."));
        return 0;
    }
    Entry entry;
    entry.kind = kind;
    entry.owned = true;
    entry.blockFile = true;
    entry.frames = header.frames;
    entry.channels = header.channels;
    entry.sampleRate = header.sampleRate;
    entry.path = key;
    entry.fileSize = QFileInfo(key).size();
    return enter(std::move(entry));
}

core::Id BlockStoreImpl::writeBufferBlock(const core::AudioBuffer &buffer, int sampleRate, QString *error)
{
    const QString path = newBlockPath(QStringLiteral(".cvblk"));
    // An empty path means the temporary folder could give no name, so the folder's own error is
    // passed on.
    if (path.isEmpty()) {
        setError(error, m_tempFolder->errorString());
        return 0;
    }
    if (!media::writeBlockFile(path, buffer, sampleRate, error))
        return 0;
    return adoptWritten(path, error);
}

core::Id BlockStoreImpl::writeSourceBlock(core::AudioSource &source, core::Frames start, core::Frames frames,
                                          const std::function<void(double)> &progress,
                                          const std::atomic<bool> *cancel, QString *error)
{
    const QString path = newBlockPath(QStringLiteral(".cvblk"));
    if (path.isEmpty()) {
        setError(error, m_tempFolder->errorString());
        return 0;
    }
    // Nothing is entered in the table until the whole range is written, so a failed write leaves
    // no block behind.
    if (!media::writeBlockFile(path, source, start, frames, progress, cancel, error))
        return 0;
    return adoptWritten(path, error);
}

core::Id BlockStoreImpl::adoptWritten(const QString &path, QString *error)
{
    const core::Id id = adoptBlockFile(path, BlockKind::Temp, error);
    if (id == 0)
        media::removeFileIfExists(path); // written here a moment ago: nobody else has it
    return id;
}

// --- Dropping blocks and their files ---

void BlockStoreImpl::takeOutLocked(core::Id block, bool deleteFile)
{
    // Removes the block whatever its use count; callers check that first. The shared pointer keeps
    // the entry alive until its file has been dealt with.
    const auto entry = m_blocks.take(block);
    if (!entry)
        return;
    if (!entry->originalPath.isEmpty()) {
        const auto it = m_pathIndex.find(pathKey(entry->originalPath));
        // The index may already point to a newer block of the same file, and that entry must
        // survive the removal of the older one.
        if (it != m_pathIndex.end() && *it == block)
            m_pathIndex.erase(it);
    }
    // With deleteFile false an owned file stays on disk, and the caller decides whether it is
    // deleted later or kept.
    if (deleteFile && entry->owned && !entry->path.isEmpty())
        deleteOwnedFile(*entry);
}

void BlockStoreImpl::deleteOwnedFile(const Entry &entry)
{
    if (media::removeFileIfExists(entry.path))
        return;
    // A failed deletion is remembered rather than reported; the size noted at creation goes into
    // the pending total.
    m_pendingRemovals.append(entry.path);
    m_pendingBytes += entry.fileSize;
}

void BlockStoreImpl::retryPendingLocked()
{
    if (m_pendingRemovals.isEmpty())
        return;
    QStringList stay;
    qint64 bytes = 0;
    // Builds the list anew and sums the sizes of what is still there. With 10, 20 and 30 bytes
    // pending, if only the second can be deleted, two paths and 40 bytes remain.
    for (const QString &path : std::as_const(m_pendingRemovals)) {
        if (media::removeFileIfExists(path))
            continue;
        stay.append(path);
        bytes += QFileInfo(path).size();
    }
    m_pendingRemovals = stay;
    m_pendingBytes = bytes;
}

void BlockStoreImpl::dropUnheld(core::Id block, FileFate fate)
{
    std::function<void(core::Id)> callback;
    QString deleteLater;
    {
        QMutexLocker lock(&m_mutex);
        const auto entry = m_blocks.value(block);
        // Unlike release this lowers no count: a block that somebody still holds is left
        // untouched, and neither its file nor the callback is involved.
        if (!entry || entry->useCount > 0)
            return;
        // Only DeletedNow deletes inside the lock. DeletedLater hands the path to the background
        // thread below, and Kept leaves the file to the caller, as a failed recovery needs.
        takeOutLocked(block, fate == FileFate::DeletedNow);
        if (fate == FileFate::DeletedLater && entry->owned)
            deleteLater = entry->path;
        callback = m_removalCallback;
    }
    if (!deleteLater.isEmpty())
        removeFileLater(deleteLater);
    if (callback)
        callback(block);
}

void BlockStoreImpl::remove(core::Id block)
{
    dropUnheld(block, FileFate::DeletedNow);
}

void BlockStoreImpl::discard(core::Id block)
{
    dropUnheld(block, FileFate::DeletedLater);
}

void BlockStoreImpl::removeFileLater(const QString &path)
{
    if (path.isEmpty())
        return;
    // The deletion itself runs without m_mutex, which is taken only to record a failure. Capturing
    // this is sound because the destructor waits for the queue before any member goes.
    m_remover->start([this, path] {
        if (media::removeFileIfExists(path))
            return;
        QMutexLocker lock(&m_mutex);
        m_pendingRemovals.append(path);
        m_pendingBytes += QFileInfo(path).size();
    });
}

void BlockStoreImpl::releaseLater(std::function<void()> release)
{
    // Shares the single thread with the file deletions, so a long release delays those queued
    // after it. An empty function is ignored.
    if (release)
        m_remover->start(std::move(release));
}

std::function<void(std::function<void()>)> BlockStoreImpl::laterRelease()
{
    // The returned function keeps a plain pointer to the store and must not be called after the
    // store is gone.
    return [this](std::function<void()> release) { releaseLater(std::move(release)); };
}

void BlockStoreImpl::waitForRemovals()
{
    // Not to be called with m_mutex held, nor from a job on this same thread, which would wait for
    // itself.
    m_remover->waitForDone();
}

int BlockStoreImpl::removePendingFiles()
{
    QMutexLocker lock(&m_mutex);
    // Tries again first, so the number returned counts only the files that still resist.
    retryPendingLocked();
    return int(m_pendingRemovals.size());
}

qint64 BlockStoreImpl::pendingBytes() const
{
    QMutexLocker lock(&m_mutex);
    // Counts failed deletions only; files still queued for the background thread are not in it.
    return m_pendingBytes;
}

// --- Files and folders ---

bool BlockStoreImpl::contains(core::Id block) const
{
    QMutexLocker lock(&m_mutex);
    return m_blocks.contains(block);
}

core::Id BlockStoreImpl::blockForFile(const QString &path) const
{
    const QString key = pathKey(path);
    QMutexLocker lock(&m_mutex);
    const core::Id id = m_pathIndex.value(key);
    // Asks the index alone and does not look at the file, so the block may stand for an earlier
    // state of it; importFile is what compares stamps.
    return m_blocks.contains(id) ? id : 0;
}

void BlockStoreImpl::forgetFile(const QString &path)
{
    const QString key = pathKey(path);
    QMutexLocker lock(&m_mutex);
    // The block and its uses stay; only its link to the path goes, so the next import of the file
    // makes a new block. An unknown path gives id 0, which matches no entry.
    const core::Id id = m_pathIndex.take(key);
    if (const auto entry = m_blocks.value(id))
        entry->originalPath.clear();
}

bool BlockStoreImpl::relocate(core::Id block, const QString &newPath, bool owned)
{
    const QString path = pathKey(newPath);
    // File facts are read before the lock is taken. An owned file gets an empty stamp, as it is
    // not checked on opening; any other file gets a fresh one, or open() would refuse the new
    // path.
    const FileStamp stamp = owned ? FileStamp() : fileStampOf(path);
    const qint64 size = owned ? QFileInfo(path).size() : 0;
    {
        QMutexLocker lock(&m_mutex);
        const auto entry = m_blocks.value(block);
        // Block files cannot be moved this way. For the others only the entry changes: the file at
        // the old path is neither moved nor deleted.
        if (!entry || entry->blockFile)
            return false;
        entry->path = path;
        entry->owned = owned;
        entry->fileSize = size;
        entry->stamp = stamp;
        ++m_sourceMoves;
    }
    // The callback runs with its own mutex held but m_mutex free, so it may look up blocks, but it
    // must not call relocate or setMoveCallback.
    QMutexLocker lock(&m_moveCallbackMutex);
    if (m_moveCallback)
        m_moveCallback();
    return true;
}

quint64 BlockStoreImpl::sourceMoves() const
{
    return m_sourceMoves.load();
}

void BlockStoreImpl::setMoveCallback(std::function<void()> callback)
{
    // Waits for a callback that is running, so once this returns the old one is finished and will
    // not be called again.
    QMutexLocker lock(&m_moveCallbackMutex);
    m_moveCallback = std::move(callback);
}

QList<std::shared_ptr<BlockStoreImpl::Entry>> BlockStoreImpl::entriesReading(const QString &key,
                                                                              const FileStamp &now) const
{
    // A block of a file it does not own reads it while the file is as it was at import (a
    // block whose file already changed under it reads nothing, and a copy of the new bytes
    // must not make it readable again); owned files carry no stamp and are asked directly.
    const auto readsFile = [&](const Entry &entry) {
        if (!entry.owned)
            return entry.stamp == now;
        // An owned block file is matched by path alone.
        if (entry.path == key)
            return true;
        if (entry.blockFile)
            return false;
        // A hard link is the same file under another name, with the same node and device. A copy
        // made as a link would change along with the file, so its block counts as a reader too.
        const FileStamp stamp = fileStampOf(entry.path);
        return stamp.exists && stamp.node == now.node && stamp.device == now.device;
    };
    QList<std::shared_ptr<Entry>> found;
    // A missing file has no readers; without this check, an entry whose stamp also records a
    // missing file could match.
    if (now.exists) {
        QMutexLocker lock(&m_mutex);
        for (const auto &entry : std::as_const(m_blocks)) {
            if (readsFile(*entry))
                found.append(entry);
        }
    }
    return found;
}

QList<core::Id> BlockStoreImpl::blocksReading(const QString &path) const
{
    const QString key = pathKey(path);
    QList<core::Id> ids;
    for (const auto &entry : entriesReading(key, fileStampOf(key)))
        ids.append(entry->id);
    return ids;
}

bool BlockStoreImpl::preserveReaders(const QString &path, qint64 limitBytes, int *readers)
{
    // Gives each block that reads the file a private copy, so the file can then be replaced. It
    // stops with false at the first reader that cannot be kept; blocks handled before that stay on
    // their copies.
    const QString key = pathKey(path);
    const FileStamp now = fileStampOf(key);
    const QList<std::shared_ptr<Entry>> found = entriesReading(key, now);
    if (readers)
        *readers = int(found.size());
    for (const auto &entry : std::as_const(found)) {
        // The limit is compared with the size of the file, not with the sum of the copies: at a
        // limit of 100, a file of 40 with three readers passes each time.
        if (entry->blockFile || now.size > limitBytes)
            return false;
        // Every reader gets a file of its own, because an owned file is deleted with its block.
        // For "a.wav" the suffix is ".orig.wav".
        const QString copy = newBlockPath(QStringLiteral(".orig.") + QFileInfo(key).suffix());
        if (copy.isEmpty() || !linkOrCopyFile(key, copy))
            return false;
        // Takes m_mutex itself, which is why this loop works on a list gathered beforehand and
        // holds no lock.
        relocate(entry->id, copy, true);
    }
    return true;
}

QString BlockStoreImpl::newBlockPath(const QString &suffix)
{
    return m_tempFolder->newBlockPath(suffix);
}

QString BlockStoreImpl::tempFolderPath() const
{
    return m_tempFolder->folder();
}

QString BlockStoreImpl::tempFolderError() const
{
    return m_tempFolder->errorString();
}

QString BlockStoreImpl::rootPath() const
{
    return m_root;
}

void BlockStoreImpl::setRemovalCallback(std::function<void(core::Id)> callback)
{
    QMutexLocker lock(&m_mutex);
    // release and dropUnheld copy the function under the same mutex, so a removal already under
    // way may still call the previous one.
    m_removalCallback = std::move(callback);
}

qint64 BlockStoreImpl::removeStaleTempFolders(const QString &root, const QStringList &filesToKeep)
{
    // One file to keep saves its whole folder: keeping "/root/a/1.cvblk" spares all of "/root/a".
    // Both sides go through pathKey so that they compare in the same form.
    QSet<QString> keptFolders;
    for (const QString &file : filesToKeep)
        keptFolders.insert(pathKey(QFileInfo(file).absolutePath()));
    qint64 freed = 0;
    for (const QString &folder : media::TempFolder::staleFolders(root)) {
        // Done before the check for kept folders, so the recorded side files are dealt with there
        // as well.
        media::removeRecordedSideFiles(folder);
        if (keptFolders.contains(pathKey(folder)))
            continue;
        // Read first: the record goes with the run folder.
        const QList<MadeFolder> made = recordedFolders(folder);
        qint64 size = 0;
        // The recorded folders are removed only once the run folder is gone; if that fails, its
        // size is not counted and they are left in place.
        if (media::TempFolder::removeEndedFolder(folder, &size)) {
            freed += size;
            removeMadeFolders(made);
        }
    }
    return freed;
}

} // namespace cv::services
