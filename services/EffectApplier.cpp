/*
 * Applies effects and racks to open audio files, plays previews of them and keeps the captured
 * noise prints. A request is checked against the selection, gets the noise print's bytes filled
 * in, and then goes either to the session as a document operation or to the preview engine. A
 * preview plays live through the engine where the effect and selection allow it; otherwise a job
 * renders a short stretch into memory buffers, which the engine plays when the job ends. The
 * preview state in Private is shared by start, stop, update and the job's completion, and the id
 * in previewJob tells a completion whether its preview is still the wanted one.
 */
#include "services/EffectApplier.h"

#include "core/EffectCatalog.h"
#include "core/ParamSpec.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/DocOp.h"
#include "services/EffectRender.h"
#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/Operations.h"
#include "services/Preferences.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/SpectralRender.h"
#include "services/WaveItem.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <bit>

namespace cv::services {

namespace {

const QString kNoisePrintParam = QStringLiteral("noisePrint");
constexpr int kNoisePrintFftSize = 2048;
// A live-capable effect that must be rendered (spectral selection, some channels) renders
// this much; an effect that only works on a whole range, less, since it renders first.
constexpr int kLivePreviewSeconds = 30;
constexpr int kRenderedPreviewSeconds = 5;

QString applierText(const char *text)
{
    return QCoreApplication::translate("cv::services::EffectApplier", text);
}

// Looks for a parameter with both the right id and the Data kind, since the print's bytes go into
// the data values. An unknown effect id gives false, so its parameters stay untouched.
bool hasNoisePrintParam(const QString &effectId)
{
    const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(effectId);
    if (!effect)
        return false;
    return std::any_of(effect->parameters.cbegin(), effect->parameters.cend(), [](const core::ParamSpec &p) {
        return p.id == kNoisePrintParam && p.kind == core::ParamKind::Data;
    });
}

void fillNoisePrint(const QString &effectId, core::ParamValues *params, const QByteArray &bytes)
{
    // Bytes the request already carries win over the captured print, so a stored setting keeps its
    // own print.
    if (hasNoisePrintParam(effectId) && params->data.value(kNoisePrintParam).isEmpty())
        params->data.insert(kNoisePrintParam, bytes);
}

unsigned maskWithin(unsigned mask, int channels)
{
    // Drops mask bits beyond the last channel: 0xFF with 2 channels becomes 0x3. With 32 channels
    // or more the mask is returned as it is, because shifting a 32-bit value by 32 is undefined.
    return channels < 32 ? mask & ((1u << channels) - 1u) : mask;
}

// Waits for one operation of the session to end, then lets go.
void whenFinished(Session *session, QObject *context, int id, std::function<void(const OpResult &)> then)
{
    // The handle exists only after connect returns, but the lambda must hold it to disconnect
    // itself, so both share one on the heap. Call this as soon as the id is known: an operation
    // that has already finished is not reported.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(session, &Session::operationFinished, context,
                                   [id, then = std::move(then), connection](int finished, const OpResult &result) {
                                       if (finished != id)
                                           return;
                                       // Disconnected before the callback runs, so operations the
                                       // callback itself starts cannot reach it again.
                                       QObject::disconnect(*connection);
                                       then(result);
                                   });
}

// What the rendered preview job works on; the buffers are written only by the job until it ends.
struct PreviewRender {
    std::shared_ptr<const model::WaveData> snapshot;
    // Keeps the blocks under the snapshot in the store as long as a copy of this struct lives, in
    // the job or in its completion.
    std::shared_ptr<model::BlockLease> lease;
    BlockStoreImpl *store = nullptr;
    model::WaveSelectionState selection; // its range is the preview range
    EffectRequest request;
    // True when the effect covers all channels without a spectral selection. The render then goes
    // straight into the processed buffer, with no temporary block between.
    bool whole = false;
    bool solo = false;
    int sampleRate = 0;
    std::shared_ptr<core::AudioBuffer> processed;
    std::shared_ptr<core::AudioBuffer> dry;
};

// Copies the rendered channels of a partial render into the processed preview buffer.
bool takeRenderedChannels(const PreviewRender &job, const RenderedEdit &edit, QString *error)
{
    const model::FrameRange range = job.selection.range;
    std::unique_ptr<core::AudioSource> block = job.store->open(edit.blockId);
    core::AudioBuffer rendered;
    if (!block || !readIntoBuffer(*block, 0, block->frameCount(), &rendered)) {
        *error = applierText("The preview could not be rendered.");
        return false;
    }
    // The block's first frame stands for edit.range.start and the buffer's for range.start, so the
    // overlap is copied with two different offsets. With a preview of 500 frames from 1000 and an
    // edit of 300 frames from 900, frames 1000 to 1200 are copied: from offset 100 in the block to
    // offset 0 in the buffer.
    const core::Frames from = std::max(edit.range.start, range.start);
    const core::Frames to = std::min(edit.range.start + std::min(edit.frames, rendered.frames), range.start + range.length);
    const QList<int> channels = channelIndices(edit.channelMask, job.snapshot->layout.channels);
    // The block holds just the rendered channels, so its channel i goes to the i-th entry of the
    // index list, not to channel i of the buffer. An empty overlap copies nothing.
    for (int i = 0; i < channels.size() && i < rendered.channels && from < to; ++i) {
        std::copy_n(rendered.channel(i) + (from - edit.range.start), to - from,
                    job.processed->channel(channels.at(i)) + (from - range.start));
    }
    return true;
}

JobResult runPreviewRender(JobContext &context, const PreviewRender &job)
{
    // Returning false is how the render learns that the job was cancelled.
    const core::ProgressFn progress = [&context](double fraction) {
        context.progress(fraction);
        return !context.cancelled.load();
    };
    const model::FrameRange range = job.selection.range;
    model::DocumentSource source(job.snapshot, job.store);
    // The dry audio is read first and copied into the processed buffer, so channels and frames
    // that a partial render does not touch play unchanged.
    if (!readIntoBuffer(source, range.start, range.length, job.dry.get()))
        return JobResult{false, false, source.errorString(), QVariant()};
    *job.processed = *job.dry;
    if (job.whole) {
        QString error;
        if (!renderEffectToBuffer(source, range.start, range.length, job.request, job.processed.get(), progress,
                                  &error)) {
            // A failure without a text means that the progress function stopped the render, so it
            // counts as a cancel and not as an error.
            return error.isEmpty() ? JobResult::cancelledResult() : JobResult{false, false, error, QVariant()};
        }
    } else {
        // A partial render goes through the same path as a real edit and leaves its audio in a
        // temporary block, which is needed just until its channels are copied.
        const RenderedEdit edit = renderEffect(job.snapshot, job.store, job.request, job.selection, progress);
        if (!edit.ok)
            return edit.cancelled ? JobResult::cancelledResult() : JobResult{false, false, edit.error, QVariant()};
        QString error;
        const bool taken = takeRenderedChannels(job, edit, &error);
        // The reader opened in takeRenderedChannels is closed by now. The edit is discarded before
        // the result of the copy is looked at, so a failed copy gives up its block too.
        discardRenderedEdit(job.store, edit);
        job.store->removePendingFiles();
        if (!taken)
            return JobResult{false, false, error, QVariant()};
    }
    // Both buffers get the same treatment, so switching the bypass compares the same part of the
    // sound before and after the effect.
    if (job.solo && (!soloSpectralSelection(job.dry.get(), job.sampleRate, range.start, job.selection)
                     || !soloSpectralSelection(job.processed.get(), job.sampleRate, range.start, job.selection))) {
        return JobResult{false, false, applierText("The spectral selection could not be auditioned."), QVariant()};
    }
    // Catches a cancel that came after the render last asked for one.
    return context.cancelled.load() ? JobResult::cancelledResult() : JobResult::success();
}

} // namespace

struct EffectApplier::Private {
    Session *session = nullptr;
    // Captured prints by id, kept for the life of the applier. Ids count from 1, and 0 stands for
    // no print.
    QHash<core::Id, dsp::NoisePrint> prints;
    // The documents each print was captured for in this run: a print id a document brings
    // from elsewhere (a reopened file) names some other run's print and is not trusted.
    QHash<core::Id, QList<QPointer<model::WaveDocument>>> printOwners;
    core::Id nextPrintId = 1;
    core::Id lastPrintId = 0;

    // True from the start of a preview, also while its render job is still running and nothing is
    // heard yet.
    bool previewing = false;
    // Tells updatePreview whether a changed request needs a new render (true) or just a new rack
    // in the engine (false).
    bool renderedPreview = false;
    bool previewBypassed = false;
    bool previewLoop = true;
    QPointer<WaveItem> previewItem;
    // The render job whose end may start playback; 0 when none is running, and set back to 0 when
    // its preview is stopped.
    int previewJob = 0;
    std::shared_ptr<const model::WaveData> previewSnapshot;
    model::FrameRange previewRange;

    bool isOpen(WaveItem *item) const { return item && session->waveItems().contains(item); }
    PreviewEngine *engine() const { return session->engineLinks().preview; }
    core::Id printOf(const model::WaveDocument *document) const;
    OpResult start(EffectApplier *applier, WaveItem *item, const EffectRequest &request, bool loop);
    void previewRendered(EffectApplier *applier, const JobResult &result, const PreviewRender &job, int jobId,
                         OpResult *done);
};

core::Id EffectApplier::Private::printOf(const model::WaveDocument *document) const
{
    // The document's print counts if it is in the table and this document is among its owners. The
    // owner pointers turn null when a document is destroyed, so an old entry cannot match a later
    // document.
    const core::Id id = document ? document->data()->noisePrint : 0;
    if (id == 0 || !prints.contains(id))
        return 0;
    const QList<QPointer<model::WaveDocument>> owners = printOwners.value(id);
    return std::any_of(owners.cbegin(), owners.cend(), [&](const auto &owner) { return owner == document; }) ? id : 0;
}

EffectApplier::EffectApplier(Session *session) : d(std::make_unique<Private>())
{
    d->session = session;
    connect(session, &Session::itemAboutToClose, this, [this](OpenItem *item) {
        // The null test matters: with no preview running, previewItem is null too and would equal
        // a null item.
        if (item && item == d->previewItem.data())
            stopPreview();
    });
}

EffectApplier::~EffectApplier() = default;

int EffectApplier::apply(WaveItem *item, const EffectRequest &request)
{
    if (!item)
        return d->session->setLastResult(OpResult::failure(applierText("No audio file is open.")));
    return apply(item, request, item->selection()->state());
}

int EffectApplier::apply(WaveItem *item, const EffectRequest &request, const model::WaveSelectionState &selection)
{
    Session *session = d->session;
    if (!d->isOpen(item))
        return session->setLastResult(OpResult::failure(applierText("No audio file is open.")));
    // Checked before anything changes, so a refused request leaves a running preview playing.
    const QString refusal = request.checkFor(selection, item->document()->channelCount());
    if (!refusal.isEmpty())
        return session->setLastResult(OpResult::failure(refusal));
    const EffectRequest resolved = resolveNoisePrint(request, item);
    // Playback ends before the file it belongs to is edited; a preview of another file goes on.
    if (item == d->previewItem.data())
        stopPreview();
    const int id = session->runDocOp(item, ops::effect(resolved, selection), false);
    Favorites *favorites = session->favorites();
    // An id of 0 means that no operation was started, so there is no end to wait for and nothing
    // to record.
    if (id != 0 && favorites && favorites->isRecording()) {
        // Prepared now, with the print the render got; kept only once the edit is applied.
        const FavoriteStep step = resolved.effectId.isEmpty()
                                      ? rackStep(resolved.rack, resolved.tailMode)
                                      : effectStep(resolved.effectId, resolved.params, resolved.tailMode);
        // The step is copied into the callback, so changes to the rack or the parameters while the
        // job runs do not reach the recording. The guarded pointer covers favorites that are gone
        // by then.
        whenFinished(session, this, id, [favorites = QPointer<Favorites>(favorites), step](const OpResult &result) {
            if (result.ok && favorites)
                favorites->recordStep(step);
        });
    }
    return id;
}

int EffectApplier::applyRack(WaveItem *item, int tailMode, bool bypassAfter)
{
    if (!item)
        return d->session->setLastResult(OpResult::failure(applierText("No audio file is open.")));
    model::WaveDocument *document = item->document();
    // Taken before the edit starts. If the revision is still the same at the end, the operation
    // changed nothing and the rack stays audible.
    const quint64 revisionBefore = document->revision();
    const int id = apply(item, EffectRequest::forRack(item->rack(), tailMode), item->selection()->state());
    if (id == 0 || !bypassAfter)
        return id;
    whenFinished(d->session, this, id, [this, target = QPointer<WaveItem>(item), revisionBefore](const OpResult &result) {
        if (!result.ok || !target || target->document()->revision() == revisionBefore)
            return;
        // The two revisions mark the audio before and after the rack was applied. If they are 7
        // and 8, an undo that lands on 7 switches the bypass off and a redo that lands on 8
        // switches it on again; at another revision the rack is left alone.
        const quint64 revisionAfter = target->document()->revision();
        model::EffectRack rack = target->rack();
        rack.bypass = true;
        target->setRack(rack);
        // Undo brings back audio the rack has not processed, so the rack is heard again;
        // redo brings back the processed audio, so it is bypassed again.
        auto watch = std::make_shared<QMetaObject::Connection>();
        *watch = connect(target->document(), &model::WaveDocument::changed, target,
                         [target, watch, revisionBefore, revisionAfter](const model::WaveChange &change) {
                             // A reset ends the watch, so the remembered revisions are not
                             // compared with those that follow it.
                             if (change.kind == model::WaveChange::Reset) {
                                 disconnect(*watch);
                                 return;
                             }
                             // An ordinary edit does not touch the bypass, even though it changes
                             // the revision.
                             if (change.kind != model::WaveChange::Undo && change.kind != model::WaveChange::Redo)
                                 return;
                             model::EffectRack current = target->rack();
                             const quint64 revision = target->document()->revision();
                             if (revision == revisionBefore && current.bypass)
                                 current.bypass = false;
                             else if (revision == revisionAfter && !current.bypass)
                                 current.bypass = true;
                             else
                                 return;
                             target->setRack(current);
                         });
    });
    return id;
}

QString EffectApplier::applyRefusal(WaveItem *item, const EffectRequest &request) const
{
    // Null is tested first because the later tests read the item. An empty answer means that the
    // request may be applied.
    if (!item)
        return applierText("No audio file is open.");
    if (item->isBusy())
        return busyText(*item);
    return request.checkFor(item->selection()->state(), item->document()->channelCount());
}

int EffectApplier::captureNoisePrint(WaveItem *item)
{
    Session *session = d->session;
    if (!d->isOpen(item))
        return session->setLastResult(OpResult::failure(applierText("No audio file is open.")));
    const model::WaveSelectionState selection = item->selection()->state();
    if (selection.range.length <= 0)
        return session->setLastResult(
            OpResult::failure(applierText("Select a stretch that holds only the noise first.")));
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    const model::FrameRange range = resolveRange(selection.range, snapshot->length());
    BlockStoreImpl *store = session->blockStore();
    // Shared by the job, which fills it, and the completion, which reads it after the job has
    // ended, so it needs no lock.
    auto print = std::make_shared<dsp::NoisePrint>();
    // The lease is captured just to live as long as the job, so closing or editing the file
    // meanwhile cannot drop the blocks being read.
    auto job = [snapshot, store, range, print, lease = leaseSnapshot(store, *snapshot)](JobContext &context) {
        model::DocumentSource source(snapshot, store);
        dsp::NoisePrintSettings settings;
        settings.fftSize = kNoisePrintFftSize;
        settings.window = dsp::WindowHann;
        *print = dsp::captureNoisePrint(source, range.start, range.length, settings, [&context](double fraction) {
            context.progress(fraction);
            return !context.cancelled.load();
        });
        // Asked before the print is examined, since a stopped capture may have left it empty and
        // would otherwise be reported as a failure.
        if (context.cancelled.load())
            return JobResult::cancelledResult();
        if (print->toBytes().isEmpty())
            return JobResult{false, false, applierText("The noise print could not be captured."), QVariant()};
        return JobResult::success();
    };
    auto done = [this, print, target = QPointer<WaveItem>(item)](const JobResult &result) {
        if (!result.ok)
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        // A print is stored even when its file was closed meanwhile. It then has no owner, but as
        // the last print it still serves files without one of their own.
        const core::Id id = d->nextPrintId++;
        d->prints.insert(id, *print);
        d->lastPrintId = id;
        if (target) {
            // The owner is entered before the document gets the id, so whatever reacts to the
            // document's change already finds the print through printOf.
            d->printOwners[id].append(target->document());
            target->document()->setNoisePrint(id);
            emit noisePrintCaptured(target, id);
        }
        return OpResult::success();
    };
    return session->startJob(applierText("Capture Noise Print"), std::move(job), std::move(done), JobMode::Parallel,
                             nullptr);
}

dsp::NoisePrint EffectApplier::noisePrint(core::Id printId) const
{
    // An unknown id gives a default-constructed print.
    return d->prints.value(printId);
}

core::Id EffectApplier::noisePrintFor(WaveItem *item) const
{
    const core::Id own = item ? d->printOf(item->document()) : 0;
    // The document's own print comes first, then the last one captured for whichever file. Before
    // the first capture both ids are 0, which the table does not hold, so the result is 0.
    const core::Id id = own != 0 ? own : d->lastPrintId;
    return d->prints.contains(id) ? id : 0;
}

core::Id EffectApplier::lastNoisePrintId() const
{
    return d->lastPrintId;
}

EffectRequest EffectApplier::resolveNoisePrint(const EffectRequest &request, WaveItem *item) const
{
    const core::Id id = noisePrintFor(item);
    // Without a print the request passes through unchanged.
    if (id == 0)
        return request;
    const QByteArray bytes = d->prints.value(id).toBytes();
    EffectRequest resolved = request;
    // An effect id marks a request for a single effect; without one the request is a rack, and the
    // print goes to each of its effects that takes one.
    if (!resolved.effectId.isEmpty()) {
        fillNoisePrint(resolved.effectId, &resolved.params, bytes);
        return resolved;
    }
    for (model::EffectInstance &entry : resolved.rack.effects)
        fillNoisePrint(entry.effect, &entry.params, bytes);
    return resolved;
}

OpResult EffectApplier::preview(WaveItem *item, const EffectRequest &request, bool loop)
{
    return d->start(this, item, request, loop);
}

OpResult EffectApplier::Private::start(EffectApplier *applier, WaveItem *item, const EffectRequest &request, bool loop)
{
    if (!isOpen(item))
        return OpResult::failure(applierText("No audio file is open."));
    PreviewEngine *player = engine();
    if (!player)
        return OpResult::failure(applierText("Audio playback is not available."));
    // Ends the earlier preview before the new state is set, because stopPreview clears the same
    // fields. A refusal further down therefore leaves no preview running.
    applier->stopPreview();

    const model::WaveSelectionState selection = item->selection()->state();
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    const int channels = snapshot->layout.channels;
    const QString refusal = request.checkFor(selection, channels);
    if (!refusal.isEmpty())
        return OpResult::failure(refusal);
    const EffectRequest resolved = applier->resolveNoisePrint(request, item);
    const model::FrameRange range = resolveRange(selection.range, snapshot->length());
    if (range.length <= 0)
        return OpResult::failure(applierText("There is no audio to play."));

    // Counts just the channels that exist, so a mask with surplus bits still compares equal to a
    // full selection.
    const unsigned mask = maskWithin(selection.channelMask, channels);
    const int selected = std::popcount(mask);
    const bool spectral = selection.spectralMode != model::SpectralMode::None;
    const bool solo = spectral && session->preferences()->playSpectralSelection();
    const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(resolved.effectId);
    // A rack, which has no effect id, counts as live. A single effect does when it can make a
    // processor and is marked realtime; an unknown id does not.
    const bool live = resolved.effectId.isEmpty() || (effect && effect->makeProcessor && effect->realtime);
    // Even a live effect is rendered for a spectral selection, or when some channels are left out
    // and the engine cannot mask them. One selected channel of a stereo file gives 1 against 2, so
    // that depends on supportsChannelMask.
    const bool rendered = !live || spectral || (selected != channels && !player->supportsChannelMask());

    previewItem = item;
    previewSnapshot = snapshot;
    previewRange = range;
    previewLoop = loop;
    previewBypassed = false;

    if (!rendered) {
        DocumentPreview request{snapshot, session->blockStore(), range, mask, resolved.toRack(), false, loop};
        QString error;
        // previewing is still false at this point, so a failure has no change to announce and just
        // lets go of the item and the snapshot.
        if (!player->playDocument(request, &error)) {
            previewItem = nullptr;
            previewSnapshot.reset();
            return OpResult::failure(error);
        }
        previewing = true;
        renderedPreview = false;
        emit applier->previewChanged(true);
        return OpResult::success();
    }

    // At 48000 Hz a live-capable effect gets at most 1440000 frames and another one 240000. A
    // shorter range is rendered whole.
    const core::Frames limit = core::Frames(snapshot->sampleRate) * (live ? kLivePreviewSeconds : kRenderedPreviewSeconds);
    PreviewRender job;
    job.snapshot = snapshot;
    job.store = session->blockStore();
    // Taken before the job is queued, so the blocks are held while it waits as well.
    job.lease = leaseSnapshot(job.store, *snapshot);
    job.selection = selection;
    job.selection.range = {range.start, std::min(range.length, limit)};
    job.request = resolved;
    job.whole = !spectral && selected == channels;
    job.solo = solo;
    job.sampleRate = snapshot->sampleRate;
    job.processed = std::make_shared<core::AudioBuffer>();
    job.dry = std::make_shared<core::AudioBuffer>();
    previewing = true;
    renderedPreview = true;
    emit applier->previewChanged(true);
    // The completion compares its own id with the running one: a preview stopped or
    // replaced meanwhile must not start playing.
    auto jobId = std::make_shared<int>(0);
    // The completion is built before startJob can return the id, so it reads the id from a shared
    // integer filled in afterwards. While that still holds 0, the completion counts as outdated.
    previewJob = session->startJob(
        applierText("Preview"), [job](JobContext &context) { return runPreviewRender(context, job); },
        [this, applier, job, jobId](const JobResult &result) {
            OpResult done;
            previewRendered(applier, result, job, *jobId, &done);
            return done;
        },
        JobMode::Parallel, nullptr);
    *jobId = previewJob;
    // Success means that the render has started; whether it can be played is known when the job
    // ends.
    return OpResult::success();
}

void EffectApplier::Private::previewRendered(EffectApplier *applier, const JobResult &result, const PreviewRender &job,
                                             int jobId, OpResult *done)
{
    // If job 5 was replaced by job 6, previewJob is 6 when 5 ends, so 5 neither plays nor clears
    // the state of the newer preview.
    const bool current = jobId != 0 && previewJob == jobId;
    if (current)
        previewJob = 0;
    PreviewEngine *player = engine();
    if (result.ok && current && previewing && player) {
        // Bypass and loop are read now and not when the job started, so switches made during the
        // render take effect.
        BufferPreview request{job.processed, job.dry, job.sampleRate, previewBypassed, previewLoop, 0.0};
        QString error;
        if (player->playBuffer(request, &error)) {
            *done = OpResult::success();
            return;
        }
        previewing = false;
        emit applier->previewChanged(false);
        *done = OpResult::failure(error);
        return;
    }
    // Reached when a job failed, was cancelled or has no engine to play it. The preview's end is
    // announced just for the current job; an outdated one leaves the state as it is.
    if (current && previewing && renderedPreview) {
        previewing = false;
        emit applier->previewChanged(false);
    }
    *done = result.ok || result.cancelled ? OpResult() : OpResult::failure(result.message);
}

void EffectApplier::updatePreview(const EffectRequest &request)
{
    PreviewEngine *player = d->engine();
    if (!d->previewing || !d->previewItem || !player)
        return;
    if (!d->renderedPreview) {
        // A live preview keeps playing and gets just the new rack, with the noise print filled in
        // as at the start.
        player->setRack(resolveNoisePrint(request, d->previewItem).toRack());
        return;
    }
    // start switches the bypass off, so the user's choice is kept here and put back afterwards.
    // The completion of the new render reads it when playback begins.
    const bool bypassed = d->previewBypassed;
    // The item is passed as a plain pointer, so it stays valid for start although stopPreview
    // clears previewItem inside it.
    d->start(this, d->previewItem, request, d->previewLoop);
    d->previewBypassed = bypassed;
}

void EffectApplier::stopPreview()
{
    if (!d->previewing)
        return;
    // Cleared first, so a call that comes back here while the job is cancelled or the player
    // stopped returns at once.
    d->previewing = false;
    if (d->previewJob != 0) {
        // The job's end then finds no preview to play.
        const int job = std::exchange(d->previewJob, 0);
        d->session->jobQueue()->cancel(job);
    }
    if (PreviewEngine *player = d->engine())
        player->stop();
    d->previewItem = nullptr;
    d->previewSnapshot.reset();
    // Sent last, when the state is already reset, so a listener may start another preview.
    emit previewChanged(false);
}

bool EffectApplier::isPreviewing() const
{
    return d->previewing;
}

void EffectApplier::setPreviewBypassed(bool bypassed)
{
    // Stored even when nothing plays: a render still running picks it up at its end. The next
    // start switches it off again.
    d->previewBypassed = bypassed;
    if (PreviewEngine *player = d->engine(); d->previewing && player)
        player->setBypass(bypassed);
}

void EffectApplier::setPreviewLoop(bool loop)
{
    // Like the bypass, this reaches a render that is still running, but the next start replaces it
    // with its own loop argument.
    d->previewLoop = loop;
    if (PreviewEngine *player = d->engine(); d->previewing && player)
        player->setLoop(loop);
}

} // namespace cv::services
