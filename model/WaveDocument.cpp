#include "model/WaveDocument.h"

#include "model/WaveDocumentPrivate.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace cv::model {

QString waveDocumentText(const char *text)
{
    return QCoreApplication::translate("cv::model::WaveDocument", text);
}

void StepChange::merge(const StepChange &other)
{
    start = std::min(start, other.start);
    tail = std::min(tail, other.tail);
    audioChanged = audioChanged || other.audioChanged;
    markersChanged = markersChanged || other.markersChanged;
    metadataChanged = metadataChanged || other.metadataChanged;
    formatChanged = formatChanged || other.formatChanged;
    noisePrintChanged = noisePrintChanged || other.noisePrintChanged;
    channelMask |= other.channelMask;
    blocks.append(other.blocks);
}

void WaveDocument::Private::retainBlocks(const QList<core::Id> &blocks)
{
    if (!blockStore)
        return;
    for (const core::Id id : blocks)
        blockStore->retain(id);
}

void WaveDocument::Private::releaseBlocks(const QList<core::Id> &blocks)
{
    if (!blockStore)
        return;
    for (const core::Id id : blocks)
        blockStore->release(id);
}

void WaveDocument::Private::resetHistory(WaveData data, const QString &text, const StepChange &change)
{
    dropCheckpoint();
    for (const HistoryStep &step : history)
        releaseBlocks(step.change.blocks);
    if (gestureDepth > 0)
        releaseBlocks(pendingChange.blocks);
    history.clear();
    gestureDepth = 0;
    gestureStart.reset();
    pendingChange = StepChange();

    data.revision = ++revisionCounter;
    current = std::make_shared<const WaveData>(std::move(data));
    history.push_back(HistoryStep{text, current, change});
    index = 0;
    cleanSnapshot = current;
    clean = true;
}

bool WaveDocument::Private::commit(const QString &text, WaveData data, StepChange change)
{
    retainBlocks(change.blocks);
    if (!(data.markers == current->markers))
        change.markersChanged = true;
    const std::shared_ptr<const WaveData> previous = current;
    data.revision = ++revisionCounter;
    current = std::make_shared<const WaveData>(std::move(data));
    if (gestureDepth > 0) {
        pendingChange.merge(change);
        emitChange(previous, change, WaveChange::Edit, gestureText);
        return true;
    }
    recordStep(text, change);
    emitChange(previous, change, WaveChange::Edit, text);
    emit owner->undoStateChanged();
    updateClean();
    return true;
}

void WaveDocument::Private::recordStep(const QString &text, const StepChange &change)
{
    // Redo steps are lost; their blocks are given back (a reader that still needs
    // them holds its own lease).
    while (int(history.size()) > index + 1) {
        releaseBlocks(history.back().change.blocks);
        history.pop_back();
    }
    history.push_back(HistoryStep{text, current, change});
    ++index;
}

void WaveDocument::Private::emitChange(const std::shared_ptr<const WaveData> &previous, const StepChange &change,
                                       int kind, const QString &text)
{
    const core::Frames a = previous ? previous->length() : 0;
    const core::Frames b = current->length();
    WaveChange notice;
    notice.kind = kind;
    notice.undoText = text;
    notice.revision = current->revision;
    notice.oldLength = a;
    notice.newLength = b;
    notice.markersChanged = change.markersChanged;
    notice.metadataChanged = change.metadataChanged;
    notice.formatChanged = change.formatChanged;
    notice.noisePrintChanged = change.noisePrintChanged;
    if (change.audioChanged) {
        const core::Frames m = std::min(a, b);
        const core::Frames s = std::min(change.start, m);
        const core::Frames t = std::min(change.tail, m - s);
        notice.oldRange = FrameRange{s, a - s - t};
        notice.newRange = FrameRange{s, b - s - t};
        notice.channelMask = change.channelMask;
        notice.audioChanged = true;
    }
    emit owner->changed(notice);
}

void WaveDocument::Private::updateClean()
{
    const bool now = current == cleanSnapshot;
    if (now != clean) {
        clean = now;
        emit owner->cleanChanged(clean);
    }
}

void WaveDocument::Private::dropCheckpoint()
{
    for (const HistoryStep &step : checkpointRedo)
        releaseBlocks(step.change.blocks);
    checkpointRedo.clear();
    checkpointIndex = -1;
}

bool WaveDocument::Private::refuse(const QString &message)
{
    lastError = message;
    return false;
}

WaveDocument::WaveDocument(QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this))
{
    qRegisterMetaType<WaveChange>();
    d->resetHistory(WaveData(48000, core::fromChannelCount(2), 24, false), waveDocumentText("New"), StepChange());
}

WaveDocument::~WaveDocument()
{
    for (const HistoryStep &step : d->history)
        d->releaseBlocks(step.change.blocks);
    if (d->gestureDepth > 0)
        d->releaseBlocks(d->pendingChange.blocks);
    d->dropCheckpoint();
}

std::shared_ptr<const WaveData> WaveDocument::data() const
{
    return d->current;
}

int WaveDocument::sampleRate() const
{
    return d->current->sampleRate;
}

int WaveDocument::channelCount() const
{
    return int(d->current->lanes.size());
}

core::Frames WaveDocument::length() const
{
    return d->current->length();
}

quint64 WaveDocument::revision() const
{
    return d->current->revision;
}

QString WaveDocument::lastError() const
{
    return d->lastError;
}

void WaveDocument::setBlockStore(BlockStore *store)
{
    d->blockStore = store;
}

BlockStore *WaveDocument::blockStore() const
{
    return d->blockStore;
}

bool WaveDocument::holdsBlock(core::Id block) const
{
    if (d->gestureDepth > 0 && d->pendingChange.blocks.contains(block))
        return true;
    const auto brought = [block](const HistoryStep &step) { return step.change.blocks.contains(block); };
    return std::any_of(d->history.cbegin(), d->history.cend(), brought)
           || std::any_of(d->checkpointRedo.cbegin(), d->checkpointRedo.cend(), brought);
}

void WaveDocument::reset(const WaveData &given, const QString &undoText)
{
    WaveData data = given;
    if (data.sampleRate < 8000 || data.sampleRate > 192000)
        data.sampleRate = 48000;
    if (data.bitDepth != 8 && data.bitDepth != 16 && data.bitDepth != 24 && data.bitDepth != 32)
        data.bitDepth = 24;

    constexpr int kMaxChannels = 8;
    const int count = std::clamp(data.lanes.isEmpty() ? data.layout.channels : int(data.lanes.size()), 1, kMaxChannels);
    while (data.lanes.size() > count)
        data.lanes.removeLast();
    while (data.lanes.size() < count)
        data.lanes.append(PieceList());
    if (count != data.layout.channels)
        data.layout = core::fromChannelCount(count);

    core::Frames longest = 0;
    for (const PieceList &lane : std::as_const(data.lanes))
        longest = std::max(longest, lane.length());
    for (PieceList &lane : data.lanes) {
        if (lane.length() < longest)
            lane = lane.insert(lane.length(), PieceList::silence(longest - lane.length()));
    }

    core::Id largest = 0;
    for (const Marker &m : std::as_const(data.markers))
        largest = std::max(largest, m.id);
    for (Marker &m : data.markers) {
        if (m.id == 0)
            m.id = ++largest;
    }
    data.markers = clampMarkers(data.markers, longest);
    d->nextMarkerId = largest + 1;

    StepChange change;
    change.blocks = blocksOf(data.lanes);
    // Taken before the old history gives its uses back, so blocks shared by the
    // old and the new state never drop to no use in between.
    d->retainBlocks(change.blocks);

    const std::shared_ptr<const WaveData> previous = d->current;
    d->lastError.clear();
    d->resetHistory(std::move(data), undoText.isEmpty() ? waveDocumentText("Open") : undoText, change);

    emit documentReset();
    WaveChange notice;
    notice.kind = WaveChange::Reset;
    notice.undoText = d->history.front().text;
    notice.revision = d->current->revision;
    notice.audioChanged = true;
    notice.oldLength = previous ? previous->length() : 0;
    notice.newLength = longest;
    notice.oldRange = FrameRange{0, notice.oldLength};
    notice.newRange = FrameRange{0, longest};
    notice.channelMask = AllChannels;
    notice.markersChanged = notice.metadataChanged = notice.formatChanged = notice.noisePrintChanged = true;
    emit changed(notice);
    emit undoStateChanged();
    emit cleanChanged(true);
}

bool WaveDocument::undo()
{
    if (d->gestureDepth > 0 || d->index == 0)
        return false;
    return setHistoryIndex(d->index - 1);
}

bool WaveDocument::redo()
{
    if (d->gestureDepth > 0 || d->index >= int(d->history.size()) - 1)
        return false;
    return setHistoryIndex(d->index + 1);
}

bool WaveDocument::setHistoryIndex(int target)
{
    if (d->gestureDepth > 0 || d->hasCheckpoint() || target < 0 || target >= int(d->history.size())
        || target == d->index)
        return false;
    const int lo = std::min(d->index, target);
    const int hi = std::max(d->index, target);
    StepChange change;
    for (int i = lo + 1; i <= hi; ++i)
        change.merge(d->history[size_t(i)].change);
    const bool back = target < d->index;
    const QString text = d->history[size_t(back ? d->index : target)].text;
    const std::shared_ptr<const WaveData> previous = d->current;
    d->index = target;
    d->current = d->history[size_t(target)].snapshot;
    d->emitChange(previous, change, back ? WaveChange::Undo : WaveChange::Redo, text);
    emit undoStateChanged();
    d->updateClean();
    return true;
}

bool WaveDocument::canUndo() const
{
    return d->gestureDepth == 0 && !d->hasCheckpoint() && d->index >= 1;
}

bool WaveDocument::canRedo() const
{
    return d->gestureDepth == 0 && !d->hasCheckpoint() && d->index < int(d->history.size()) - 1;
}

QString WaveDocument::undoText() const
{
    return canUndo() ? d->history[size_t(d->index)].text : QString();
}

QString WaveDocument::redoText() const
{
    return canRedo() ? d->history[size_t(d->index + 1)].text : QString();
}

int WaveDocument::historyIndex() const
{
    return d->index;
}

QStringList WaveDocument::historyTexts() const
{
    QStringList texts;
    for (const HistoryStep &step : d->history)
        texts.append(step.text);
    return texts;
}

void WaveDocument::clearHistory()
{
    if (d->gestureDepth > 0 || d->hasCheckpoint() || d->history.size() == 1)
        return;
    StepChange merged;
    for (int i = 0; i <= d->index; ++i)
        merged.merge(d->history[size_t(i)].change);
    for (size_t i = size_t(d->index) + 1; i < d->history.size(); ++i)
        d->releaseBlocks(d->history[i].change.blocks);
    const QString text = d->history[size_t(d->index)].text;
    d->history.clear();
    d->history.push_back(HistoryStep{text, d->current, merged});
    d->index = 0;
    emit undoStateChanged();
}

void WaveDocument::beginGesture(const QString &undoText)
{
    if (++d->gestureDepth > 1)
        return;
    d->gestureText = undoText;
    d->gestureStart = d->current;
    d->pendingChange = StepChange();
}

bool WaveDocument::endGesture()
{
    if (d->gestureDepth == 0)
        return false;
    if (--d->gestureDepth > 0)
        return false;
    const std::shared_ptr<const WaveData> start = std::exchange(d->gestureStart, nullptr);
    const StepChange change = std::exchange(d->pendingChange, StepChange());
    if (d->current == start)
        return false;
    if (d->current->sameContent(*start)) {
        d->current = start;
        d->releaseBlocks(change.blocks);
        d->updateClean();
        return false;
    }
    d->recordStep(d->gestureText, change);
    emit undoStateChanged();
    d->updateClean();
    return true;
}

void WaveDocument::cancelGesture()
{
    if (d->gestureDepth == 0)
        return;
    d->gestureDepth = 0;
    const std::shared_ptr<const WaveData> start = std::exchange(d->gestureStart, nullptr);
    const StepChange change = std::exchange(d->pendingChange, StepChange());
    if (d->current != start) {
        const std::shared_ptr<const WaveData> abandoned = d->current;
        d->current = start;
        d->emitChange(abandoned, change, WaveChange::GestureCancelled, d->gestureText);
    }
    d->releaseBlocks(change.blocks);
    d->updateClean();
}

bool WaveDocument::inGesture() const
{
    return d->gestureDepth > 0;
}

bool WaveDocument::setCheckpoint()
{
    if (d->gestureDepth > 0 || d->hasCheckpoint())
        return false;
    d->checkpointIndex = d->index;
    const auto redo = d->history.begin() + d->index + 1;
    d->checkpointRedo.assign(std::make_move_iterator(redo), std::make_move_iterator(d->history.end()));
    d->history.erase(redo, d->history.end());
    emit undoStateChanged();
    return true;
}

void WaveDocument::releaseCheckpoint()
{
    if (!d->hasCheckpoint())
        return;
    // With no step recorded since, the redo steps are still the history's; a gesture still
    // open drops them when it records its step, as it would have without the checkpoint.
    if (int(d->history.size()) == d->checkpointIndex + 1) {
        std::move(d->checkpointRedo.begin(), d->checkpointRedo.end(), std::back_inserter(d->history));
        d->checkpointRedo.clear();
    }
    d->dropCheckpoint();
    emit undoStateChanged();
}

void WaveDocument::rollBackToCheckpoint()
{
    if (!d->hasCheckpoint())
        return;
    cancelGesture();
    const size_t kept = size_t(d->checkpointIndex) + 1;
    StepChange change;
    for (size_t i = kept; i < d->history.size(); ++i)
        change.merge(d->history[i].change);
    const QString text = d->history.size() > kept ? d->history[kept].text : QString();
    const std::shared_ptr<const WaveData> previous = d->current;
    std::vector<HistoryStep> dropped(std::make_move_iterator(d->history.begin() + std::ptrdiff_t(kept)),
                                     std::make_move_iterator(d->history.end()));
    d->history.erase(d->history.begin() + std::ptrdiff_t(kept), d->history.end());
    std::move(d->checkpointRedo.begin(), d->checkpointRedo.end(), std::back_inserter(d->history));
    d->checkpointRedo.clear();
    d->checkpointIndex = -1;
    d->index = int(kept) - 1;
    d->current = d->history[kept - 1].snapshot;
    if (d->current != previous)
        d->emitChange(previous, change, WaveChange::Undo, text);
    // As a cancelled gesture's: given back after the change is announced.
    for (const HistoryStep &step : dropped)
        d->releaseBlocks(step.change.blocks);
    emit undoStateChanged();
    d->updateClean();
}

bool WaveDocument::hasCheckpoint() const
{
    return d->hasCheckpoint();
}

bool WaveDocument::isClean() const
{
    return d->current == d->cleanSnapshot;
}

void WaveDocument::markClean()
{
    d->cleanSnapshot = d->current;
    d->updateClean();
}

} // namespace cv::model
