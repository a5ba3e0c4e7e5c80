// The services Session: its services, the list of open items, and the bookkeeping of
// jobs, operations and their results.

#include "services/SessionPrivate.h"

#include "dsp/fx/BuiltinEffects.h"
#include "model/BlockLease.h"
#include "services/DocOp.h"
#include "services/OutputPaths.h"
#include "services/PathKey.h"
#include "services/PeakView.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace cv::services {

namespace {

constexpr qint64 kSessionBytesPerMb = 1048576;

} // namespace

// Services are built in order of need: preferences give the folders and limits, and the block
// store comes before the peak store and clipboards, which receive a plain pointer to it. The
// destructor has to undo this in reverse.
Session::Session(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    // Registered with the meta-type system so that these types can travel as arguments of queued
    // signals.
    qRegisterMetaType<OpResult>();
    qRegisterMetaType<OpenItem *>();
    dsp::fx::registerBuiltinEffects();

    d->preferences = std::make_unique<Preferences>();
    const QString tempRoot = d->preferences->effectiveTempFolder();
    // Old temporary folders are cleared before the block store starts working under the same root.
    cleanTempFolders(tempRoot);
    d->blockStore = std::make_shared<BlockStoreImpl>(tempRoot);
    // A save over a file that other items' audio reads moves that audio to a preserved copy
    // on a job's thread; the snapshots naming it follow on this thread as soon as it is free.
    d->blockStore->setMoveCallback([this] {
        QMetaObject::invokeMethod(this, [this] { d->rewriteMovedSnapshots(); }, Qt::QueuedConnection);
    });
    d->jobQueue = std::make_unique<JobQueue>();
    const qint64 cacheLimit = qint64(d->preferences->cacheLimitMb()) * kSessionBytesPerMb;
    d->peakStore = std::make_unique<PeakStore>(
        d->blockStore.get(), QDir(d->preferences->effectiveCacheFolder()).filePath(QStringLiteral("Peaks")), cacheLimit);
    d->clipboards = std::make_unique<Clipboards>(d->blockStore.get());
    d->presetStore = std::make_unique<PresetStore>();
    d->favorites = std::make_unique<Favorites>(this);
    d->waveEditor = std::make_unique<WaveEditor>(this);
    d->effectApplier = std::make_unique<EffectApplier>(this);
    d->multitrack = std::make_unique<MultitrackService>(this);
    d->analysis = std::make_unique<AnalysisService>(this);
    d->batch = std::make_unique<BatchProcessor>(this);
    d->mediaBrowser = std::make_unique<MediaBrowserService>(this);

    connect(d->jobQueue.get(), &JobQueue::jobFinished, this,
            [this](int id, const JobResult &result) { d->jobFinished(id, result); });
    connect(&d->autosaveTimer, &QTimer::timeout, this, [this] { autosaveNow(); });
    connect(d->preferences.get(), &Preferences::autosaveChanged, this, [this] { d->restartAutosaveTimer(); });
    d->restartAutosaveTimer();
}

// Work is stopped first, then items are closed while the services still exist, and only then do
// the services go, in the reverse of their creation.
Session::~Session()
{
    // Cleared before anything else, so a job still saving can't post a snapshot rewrite into a
    // session that is being taken down.
    d->blockStore->setMoveCallback({});
    d->autosaveTimer.stop();
    d->effectApplier->stopPreview();
    d->mediaBrowser.reset();
    d->jobQueue->cancelAll();
    // Jobs hold plain pointers to the stores, so the wait has no time limit: none may run on once
    // those are destroyed.
    d->jobQueue->waitForIdle(-1);
    // Job ends arrive as events; delivering them here lets the done functions run while their
    // items and the stores are alive.
    QCoreApplication::processEvents();
    // removeItem takes the item off the list, which is what ends this loop.
    while (!d->items.isEmpty())
        d->removeItem(d->items.last());
    d->batch.reset();
    d->analysis.reset();
    d->multitrack.reset();
    d->effectApplier.reset();
    d->waveEditor.reset();
    d->favorites.reset();
    d->presetStore.reset();
    d->clipboards.reset();
    d->jobQueue.reset();
    d->peakStore.reset();
    d->blockStore.reset();
}

Preferences *Session::preferences() const { return d->preferences.get(); }
BlockStoreImpl *Session::blockStore() const { return d->blockStore.get(); }
std::shared_ptr<BlockStoreImpl> Session::sharedBlockStore() const { return d->blockStore; }
JobQueue *Session::jobQueue() const { return d->jobQueue.get(); }
PeakStore *Session::peakStore() const { return d->peakStore.get(); }
Clipboards *Session::clipboards() const { return d->clipboards.get(); }
WaveEditor *Session::waveEditor() const { return d->waveEditor.get(); }
EffectApplier *Session::effectApplier() const { return d->effectApplier.get(); }
PresetStore *Session::presetStore() const { return d->presetStore.get(); }
Favorites *Session::favorites() const { return d->favorites.get(); }
MultitrackService *Session::multitrackService() const { return d->multitrack.get(); }
AnalysisService *Session::analysisService() const { return d->analysis.get(); }
BatchProcessor *Session::batchProcessor() const { return d->batch.get(); }
MediaBrowserService *Session::mediaBrowser() const { return d->mediaBrowser.get(); }

QList<OpenItem *> Session::items() const
{
    return d->items;
}

QList<WaveItem *> Session::waveItems() const
{
    QList<WaveItem *> list;
    for (OpenItem *item : std::as_const(d->items)) {
        if (auto *wave = qobject_cast<WaveItem *>(item))
            list.append(wave);
    }
    return list;
}

QList<SessionItem *> Session::sessionItems() const
{
    QList<SessionItem *> list;
    for (OpenItem *item : std::as_const(d->items)) {
        if (auto *session = qobject_cast<SessionItem *>(item))
            list.append(session);
    }
    return list;
}

OpenItem *Session::activeItem() const
{
    return d->active;
}

// Null when nothing is active and also when the active item is a multitrack session, because
// qobject_cast gives null for both.
WaveItem *Session::activeWaveItem() const
{
    return qobject_cast<WaveItem *>(d->active);
}

SessionItem *Session::activeSessionItem() const
{
    return qobject_cast<SessionItem *>(d->active);
}

void Session::setActiveItem(OpenItem *item)
{
    // Null is accepted and clears the active item. An item that isn't in the list is ignored, and
    // setting the same one again sends no signal.
    if (item == d->active || (item && !d->items.contains(item)))
        return;
    d->active = item;
    emit activeItemChanged(item);
}

// Looks twice: first by comparing path keys, then by file identity. Items without a path are
// skipped, so an untitled item is never found.
OpenItem *Session::itemForPath(const QString &path) const
{
    if (path.isEmpty())
        return nullptr;
    const QString key = pathKey(path);
    for (OpenItem *item : std::as_const(d->items)) {
        if (!item->filePath().isEmpty() && pathKey(item->filePath()) == key)
            return item;
    }
    // Another spelling of an open file (a link to it, a second hard link) reaches the same
    // bytes: writing there writes over the open file.
    const FileSet file({path});
    for (OpenItem *item : std::as_const(d->items)) {
        if (!item->filePath().isEmpty() && file.contains(item->filePath()))
            return item;
    }
    return nullptr;
}

EngineLinks Session::engineLinks() const
{
    return d->links;
}

void Session::setEngineLinks(const EngineLinks &links)
{
    d->links = links;
}

QStringList Session::recentFiles() const
{
    return d->preferences->recentFiles();
}

void Session::clearRecentFiles()
{
    d->preferences->clearRecentFiles();
    emit recentFilesChanged();
}

void Session::applyPreferences()
{
    d->restartAutosaveTimer();
    // The new limit reaches the running cache at once; the temporary and cache folders are not
    // changed here.
    if (media::PeakCache *cache = d->peakStore->cache())
        cache->setLimit(qint64(d->preferences->cacheLimitMb()) * kSessionBytesPerMb);
}

int Session::defaultDither() const
{
    return d->preferences->defaultDither();
}

// Binds a job to its completion: done turns the job's result into the OpResult that jobFinished
// stores and announces. The item is marked busy before the job is queued and released by
// jobFinished after done has run.
int Session::startJob(const QString &title, JobFunction job, std::function<OpResult(const JobResult &)> done,
                      JobMode mode, OpenItem *item)
{
    if (item)
        item->setBusy(true);
    const int id = d->jobQueue->start(title, std::move(job), mode);
    // The queue announces the end on a later turn of the event loop, so the binding is
    // in place by then.
    d->jobs.insert(id, Private::JobBinding{std::move(done), item});
    return id;
}

// Renders on a job's thread from a fixed snapshot, then applies the outcome to the live document
// on the session's thread. A refusal before the start returns 0 and leaves its reason in
// lastResult.
int Session::runDocOp(WaveItem *item, const DocOp &op, bool allowWhileBusy)
{
    if (!d->isOpenWave(item))
        return setLastResult(OpResult::failure(sessionText("No audio file is open.")));
    if (!op.render)
        return setLastResult(OpResult::failure(sessionText("There is nothing to do.")));
    if (item->isBusy() && !allowWhileBusy)
        return setLastResult(OpResult::failure(busyText(*item)));
    BlockStoreImpl *store = d->blockStore.get();
    PeakStore *peaks = d->peakStore.get();
    // Shared and const, so the job reads the same audio throughout, whatever happens to the
    // document meanwhile.
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    // The handover between the two halves: the job fills it just before it reports success, and
    // done reads it after the job has ended.
    auto commit = std::make_shared<OpCommit>();
    // The job's cancel, which lives as long as the queue: the result goes into the document
    // only when no cancel came before that moment, however late.
    auto cancel = std::make_shared<const std::atomic<bool> *>(nullptr);
    // The lease is taken here, before the job is queued, and lives as long as the job's closure.
    auto job = [snapshot, store, render = op.render, commit, cancel,
                lease = leaseSnapshot(store, *snapshot)](JobContext &context) -> JobResult {
        *cancel = &context.cancelled;
        // The return value tells the renderer whether to go on; false asks it to stop.
        const core::ProgressFn progress = [&context](double fraction) {
            context.progress(fraction);
            return !context.cancelled.load();
        };
        QString error;
        OpCommit made = render(snapshot, store, progress, &error);
        // Without an apply function nothing was made: an empty error then means a cancel, a filled
        // one a failure.
        if (!made.apply) {
            if (error.isEmpty())
                return JobResult::cancelledResult();
            return JobResult{false, false, error, QVariant()};
        }
        // Catches a cancel that came too late for the renderer to notice; the finished result must
        // be given back, as nobody will apply it.
        if (context.cancelled.load()) {
            if (made.discard)
                made.discard(store);
            return JobResult::cancelledResult();
        }
        *commit = std::move(made);
        return JobResult::success();
    };
    // The item is held through a QPointer, which turns null if the item is deleted before the
    // job's end is delivered.
    auto done = [target = QPointer<WaveItem>(item), commit, cancel, store, peaks](const JobResult &result) -> OpResult {
        const auto discard = [&] {
            // A commit the job never filled has no apply, so there is nothing to give back.
            if (commit->apply && commit->discard)
                commit->discard(store);
        };
        // The flag is read again because a cancel can arrive between the job's success and this
        // call. Such a late cancel gives a plain OpResult, without a failure message.
        if (!result.ok || (*cancel && (*cancel)->load())) {
            discard();
            return result.ok || result.cancelled ? OpResult() : OpResult::failure(result.message);
        }
        if (!target) {
            discard();
            return OpResult::failure(sessionText("The file was closed."));
        }
        QString error;
        // No discard follows a failed apply, so apply has to give back its own blocks when it
        // refuses, as applyRenderedEdit does.
        if (commit->apply(target->document(), store, peaks, &error))
            return OpResult::success(commit->notice);
        return OpResult::failure(error);
    };
    return startJob(op.title, std::move(job), std::move(done), JobMode::Serial, item);
}

// For work that isn't a queued job. Ids count downwards, and the other methods tell the kinds
// apart by sign: negative is an operation, positive a job, and 0 an answer given at once through
// lastResult.
int Session::beginOperation(OpenItem *item, std::function<void()> cancel)
{
    const int id = d->nextOperationId--;
    d->operations.insert(id, Private::Operation{item, std::move(cancel)});
    if (!item)
        return id;
    try {
        item->setBusy(true);
    } catch (...) {
        // The caller never learns the id, so nothing would ever finish the operation: the
        // file would stay busy for good. What a listener of the way back throws is dropped;
        // the first exception is the cause the caller gets.
        d->operations.remove(id);
        try {
            item->setBusy(false);
        } catch (...) {
        }
        throw;
    }
    return id;
}

// Ends an operation once: an unknown id, or a second call for the same one, does nothing.
void Session::finishOperation(int id, const OpResult &result)
{
    const auto found = d->operations.constFind(id);
    if (found == d->operations.constEnd())
        return;
    // Copied out because the erase below invalidates the iterator and the entry behind it.
    const QPointer<OpenItem> item = found->item;
    d->operations.erase(found);
    if (item)
        item->setBusy(false);
    // Stored before the signal, so a listener can already ask resultOf for it.
    d->results.insert(id, result);
    emit operationFinished(id, result);
}

void Session::cancelOperation(int id)
{
    if (id > 0) {
        d->jobQueue->cancel(id);
        return;
    }
    const auto found = d->operations.constFind(id);
    if (found != d->operations.constEnd() && found->cancel) {
        // A copy is called, since the function may finish the operation and so erase the entry
        // that holds the original.
        const std::function<void()> cancel = found->cancel;
        cancel();
    }
}

// Waits by running the event loop, so other slots, including ones that close items, may run before
// it returns. A negative timeout waits without limit. The result stays stored, so the same id can
// be asked for again.
OpResult Session::waitFor(int id, int timeoutMs)
{
    if (id == 0)
        return d->lastResult;
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (timeoutMs >= 0)
        deadline.setRemainingTime(timeoutMs, Qt::CoarseTimer);
    // The end of an operation reaches this thread as an event, so the wait sleeps until
    // events come (the timer's at the deadline among them) instead of looking every
    // millisecond: on a machine with few cores a polling thread takes time from the job.
    QTimer wake;
    wake.setSingleShot(true);
    for (;;) {
        // Looked up afresh on each turn, because the events handled below may change these tables.
        const auto stored = d->results.constFind(id);
        if (stored != d->results.constEnd())
            return *stored;
        const bool known = id < 0 ? d->operations.contains(id) : d->jobs.contains(id);
        if (!known)
            return OpResult::failure(sessionText("There is no such operation."));
        if (deadline.hasExpired())
            return OpResult::failure(sessionText("The operation is still running."));
        // At least 1 ms, so a remainder rounded down to 0 still arms a real wait; at most a day
        // (86400000 ms), after which the loop simply arms it again.
        if (!deadline.isForever())
            wake.start(int(std::clamp<qint64>(deadline.remainingTime(), 1, 24 * 3600 * 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool Session::isRunning(int id) const
{
    if (id == 0 || d->results.contains(id))
        return false;
    return id < 0 ? d->operations.contains(id) : d->jobs.contains(id);
}

OpResult Session::lastResult() const
{
    return d->lastResult;
}

// Returns 0 so that a caller can refuse in one statement; waitFor(0) then hands out this result.
int Session::setLastResult(const OpResult &result)
{
    d->lastResult = result;
    return 0;
}

// An unknown or unfinished id gives a default OpResult; isRunning tells whether work is still
// going on.
OpResult Session::resultOf(int id) const
{
    return d->results.value(id);
}

media::WriteResult Session::writtenBy(int id) const
{
    return d->written.value(id);
}

bool Session::Private::isOpen(const OpenItem *item) const
{
    return item && items.contains(const_cast<OpenItem *>(item));
}

bool Session::Private::isOpenWave(const WaveItem *item) const
{
    return isOpen(item);
}

// Completes a job on the session's side. The item stays busy while done applies the result, and
// the outcome is stored before it is announced.
void Session::Private::jobFinished(int id, const JobResult &result)
{
    const auto found = jobs.constFind(id);
    if (found == jobs.constEnd())
        return;
    // Copied before the erase, because done may start or wait for other jobs and so change the
    // table.
    const JobBinding binding = *found;
    jobs.erase(found);
    OpResult outcome;
    if (binding.done)
        outcome = binding.done(result);
    else
        outcome = OpResult{result.ok, result.message};
    if (binding.item)
        binding.item->setBusy(false);
    // Comes after done, which may just have given up blocks.
    blockStore->removePendingFiles();
    results.insert(id, outcome);
    // Only jobs whose value is a WriteResult leave an entry; for the rest writtenBy returns a
    // default one.
    if (result.value.metaType() == QMetaType::fromType<media::WriteResult>())
        written.insert(id, result.value.value<media::WriteResult>());
    emit q->operationFinished(id, outcome);
}

void Session::Private::addItem(OpenItem *item, bool activate)
{
    // Has to come first: setActiveItem ignores items that are not in the list.
    items.append(item);
    writeItemLock(item);
    emit q->itemOpened(item);
    if (activate)
        q->setActiveItem(item);
}

// Closes an item in a fixed order: stop its jobs, announce, take it off the list, release its
// recovery data, delete it, then clean up files and report.
void Session::Private::removeItem(OpenItem *item)
{
    if (!items.contains(item) || closing.contains(item))
        return;
    // The waits below run the event loop, where a second request to close the same item could
    // arrive; this mark makes it return at once.
    closing.insert(item);
    // Ids are gathered first, since jobFinished erases from the job table during the waits.
    QList<int> bound;
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        if (it->item == item)
            bound.append(it.key());
    }
    // All are cancelled before the first wait, so they can wind down together instead of one after
    // another.
    for (const int id : std::as_const(bound))
        jobQueue->cancel(id);
    for (const int id : std::as_const(bound))
        q->waitFor(id, -1);

    // Sent while the item is still alive and listed, so listeners can let go of it.
    emit q->itemAboutToClose(item);
    items.removeOne(item);
    const bool wasActive = active == item;
    // The last item in the list takes over, but activeItemChanged waits until the old item is
    // deleted.
    if (wasActive)
        active = items.isEmpty() ? nullptr : items.last();
    releaseRecovery(item);
    if (auto *wave = qobject_cast<WaveItem *>(item))
        releaseRecoveryBlocks(wave);
    // An untitled session closes without being saved: what it wrote into the data folder
    // has nobody left to play it, and no recovery snapshot names it any more.
    const QString untitledSession =
        qobject_cast<SessionItem *>(item) && item->filePath().isEmpty() ? item->id() : QString();
    delete item;
    closing.remove(item);
    // Runs once the session has left the list, otherwise its own media references would count as
    // use and keep the files.
    if (!untitledSession.isEmpty())
        removeUnsavedMedia(untitledSession);
    blockStore->removePendingFiles();
    emit q->itemClosed();
    if (wasActive)
        emit q->activeItemChanged(active);
}

// A file is in use when the block store has a block for it or an open session other than the
// exception refers to it. Paths are compared by key, not by spelling.
bool Session::Private::mediaInUse(const QString &path, const OpenItem *except) const
{
    const QString key = pathKey(path);
    if (blockStore->blockForFile(key) != 0)
        return true;
    for (const OpenItem *open : items) {
        const auto *session = qobject_cast<const SessionItem *>(open);
        if (!session || session == except)
            continue;
        for (const model::MediaRef &media : session->session()->data()->media) {
            if (media.kind == model::MediaKind::File && pathKey(media.path) == key)
                return true;
        }
    }
    return false;
}

void Session::Private::removeUnsavedMedia(const QString &itemId) const
{
    const QString folder = SessionItem::unsavedMediaFolder(itemId);
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        // A file that another open item still plays is left in place.
        if (!mediaInUse(file.absoluteFilePath()))
            QFile::remove(file.absoluteFilePath());
    }
    // rmdir removes only empty folders, so a file that was kept also keeps its folder, and the
    // parent goes only with its last entry.
    QDir().rmdir(folder);
    QDir().rmdir(QFileInfo(folder).absolutePath());
}

// Affects items created from now on; views already attached stay.
void Session::disablePeakViews()
{
    d->peakViewsDisabled = true;
}

void Session::disableRecentFiles()
{
    d->recentFilesDisabled = true;
}

WaveItem *Session::Private::newWaveItem()
{
    auto *item = new WaveItem(q);
    // The document gets its store before the peak view is attached to it.
    item->document()->setBlockStore(blockStore.get());
    if (!peakViewsDisabled) {
        auto *view = new PeakView(peakStore.get(), blockStore.get());
        view->setDocument(item->document());
        item->setPeakView(view);
    }
    return item;
}

SessionItem *Session::Private::newSessionItem()
{
    return new SessionItem(q);
}

// When recent files are disabled, neither the stored list nor its listeners see the path.
void Session::Private::noteRecentFile(const QString &path)
{
    if (recentFilesDisabled)
        return;
    preferences->addRecentFile(path);
    emit q->recentFilesChanged();
}

} // namespace cv::services
