// The transport of the player: posting commands into the ring, applying them to the
// state machine, and publishing state, position and timeline stamps without locks.

#include "engine/Graph.h"
#include "engine/LiveAnalysis.h"
#include "engine/live/PlayerPrivate.h"
#include "engine/live/Recorder.h"
#include "model/TempoMap.h"

#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <thread>

namespace cv::engine {

namespace {

// Quiet ticks (of 30 ms) before the tick rests.
constexpr int kQuietTicksBeforeRest = 10;

int predictedStateOf(const TransportCommand &command, int current)
{
    switch (command.kind) {
    case TransportCommand::Play:
    case TransportCommand::PlayRange:
        return int(TransportState::Playing);
    case TransportCommand::CountIn:
        return int(command.value >= 1 ? TransportState::CountIn : TransportState::Playing);
    case TransportCommand::Stop:
    case TransportCommand::Pause:
    case TransportCommand::ScrubEnd:
        return int(TransportState::Stopped);
    case TransportCommand::Shuttle:
        return int(TransportState::Shuttling);
    case TransportCommand::ScrubBegin:
        return int(TransportState::Scrubbing);
    default:
        return current;
    }
}

// Where a command puts the position, -1 for one that leaves it.
core::Frames predictedPositionOf(const TransportCommand &command)
{
    switch (command.kind) {
    case TransportCommand::Locate:
    case TransportCommand::ScrubBegin:
        return std::max<core::Frames>(0, command.frame);
    case TransportCommand::PlayRange:
        return std::max<core::Frames>(0, command.from);
    default:
        return -1;
    }
}

// Commands after which the audio thread renders what is heard.
bool startsRolling(int kind)
{
    switch (kind) {
    case TransportCommand::Play:
    case TransportCommand::PlayRange:
    case TransportCommand::CountIn:
    case TransportCommand::Shuttle:
    case TransportCommand::ScrubBegin:
        return true;
    default:
        return false;
    }
}

TransportCommand command(int kind)
{
    TransportCommand c;
    c.kind = kind;
    return c;
}

} // namespace

// ---- operations

void Player::play()
{
    post(command(TransportCommand::Play));
}

void Player::pause()
{
    post(command(TransportCommand::Pause));
}

void Player::stop()
{
    post(command(TransportCommand::Stop));
}

void Player::locate(core::Frames frame)
{
    TransportCommand c = command(TransportCommand::Locate);
    c.frame = frame;
    post(c);
}

void Player::playFrom(core::Frames frame)
{
    locate(frame);
    play();
}

void Player::playRange(const model::FrameRange &range, bool loop)
{
    if (range.length <= 0) {
        playFrom(range.start);
        return;
    }
    TransportCommand c = command(TransportCommand::PlayRange);
    c.frame = range.start;
    c.end = range.start + range.length;
    c.from = range.start;
    c.value = loop ? 1 : 0;
    if (!loop) {
        c.end += m_postRollFrames;
        c.from = std::max<core::Frames>(0, range.start - m_preRollFrames);
    }
    post(c);
}

void Player::playWithCountIn(int bars)
{
    TransportCommand c = command(TransportCommand::CountIn);
    c.value = bars;
    post(c);
}

void Player::setLoop(const model::FrameRange &range, bool enabled)
{
    TransportCommand c = command(TransportCommand::SetLoop);
    c.frame = range.start;
    c.end = range.start + range.length;
    c.value = enabled && range.length > 0 ? 1 : 0;
    post(c);
}

void Player::setReturnToStart(bool on)
{
    TransportCommand c = command(TransportCommand::SetReturnToStart);
    c.value = on ? 1 : 0;
    post(c);
}

void Player::setStopAtEnd(bool on)
{
    TransportCommand c = command(TransportCommand::SetStopAtEnd);
    c.value = on ? 1 : 0;
    post(c);
}

void Player::shuttle(double speed)
{
    // A NaN speed would pass both clamps: it stops instead.
    double s = std::isnan(speed) ? 0.0 : std::clamp(speed, -8.0, 8.0);
    if (s != 0.0 && std::fabs(s) < 0.25)
        s = s < 0.0 ? -0.25 : 0.25;
    TransportCommand c = command(TransportCommand::Shuttle);
    c.speed = s;
    post(c);
}

void Player::scrubBegin(core::Frames frame)
{
    m_scrubTarget.store(frame, std::memory_order_relaxed);
    TransportCommand c = command(TransportCommand::ScrubBegin);
    c.frame = frame;
    post(c);
}

void Player::scrubTo(core::Frames frame)
{
    m_scrubTarget.store(std::max<core::Frames>(0, frame), std::memory_order_relaxed);
}

void Player::scrubEnd()
{
    post(command(TransportCommand::ScrubEnd));
}

TransportState Player::state() const
{
    if (m_predictedState >= 0
        && m_appliedSequence.load(std::memory_order_relaxed) != m_pushedSequence.load(std::memory_order_relaxed))
        return TransportState(m_predictedState);
    return TransportState(m_publishedState.load(std::memory_order_acquire));
}

bool Player::isWaitingForPlan() const
{
    // A stop in flight ends the wait as it ends the start.
    if (state() == TransportState::Stopped)
        return false;
    if (m_predictedWaiting >= 0
        && m_appliedSequence.load(std::memory_order_relaxed) != m_pushedSequence.load(std::memory_order_relaxed))
        return m_predictedWaiting == 1;
    return m_publishedWaiting.load(std::memory_order_acquire);
}

// ---- posting

void Player::post(const TransportCommand &c)
{
    wakeTick();
    const bool rolls = startsRolling(c.kind);
    // No command waits for the plan worker: that would freeze the window for as long as a
    // slow medium of the last edit takes to open. Each carries the generation installed last,
    // and a start from stopped holds on the audio thread until that plan is in (`apply`);
    // while the transport rolls, the audio thread fades over to the new plan when it comes.
    const TransportState before = state();
    const bool waitingBefore = isWaitingForPlan();
    if (m_appliedSequence.load(std::memory_order_relaxed) == m_pushedSequence.load(std::memory_order_relaxed)) {
        m_predictedState = -1;
        m_predictedPosition.store(-1, std::memory_order_relaxed);
        m_predictedWaiting = -1;
    }
    m_predictedState = predictedStateOf(c, m_predictedState);
    if (rolls && (before == TransportState::Stopped || waitingBefore))
        m_predictedWaiting = m_worker->compiledGeneration.load(std::memory_order_acquire) < m_installGeneration ? 1 : 0;
    if (const core::Frames frame = predictedPositionOf(c); frame >= 0)
        m_predictedPosition.store(frame, std::memory_order_relaxed);
    const qint64 sequence = m_pushedSequence.load(std::memory_order_relaxed) + 1;
    m_pushedSequence.store(sequence, std::memory_order_relaxed);
    Realtime &rt = *m_rt;
    const qint64 write = rt.writeCount.load(std::memory_order_relaxed);
    if (write - rt.readCount.load(std::memory_order_acquire) >= kCommandSlots) {
        if (c.kind == TransportCommand::Stop || c.kind == TransportCommand::Pause) {
            holdStop(c, sequence, write);
            return;
        }
        // Full: the command is lost and the prediction no longer holds (the next block
        // publishes the sequence it applied, which is not this one).
        m_appliedSequence.store(sequence, std::memory_order_relaxed);
        m_predictedState = -1;
        m_predictedPosition.store(-1, std::memory_order_relaxed);
        m_predictedWaiting = -1;
        return;
    }
    rt.commands[size_t(write % kCommandSlots)] = c;
    rt.sequences[size_t(write % kCommandSlots)] = sequence;
    rt.generations[size_t(write % kCommandSlots)] = m_installGeneration;
    rt.writeCount.store(write + 1, std::memory_order_release);
    if (m_device && m_device->isRunning()) {
        if (rolls && holdsHeardTail(before)) {
            // The stopped play still sits in the device's buffers, ahead of this start: a new
            // stream, empty, starts with this play instead.
            m_device->stop();
            drainOnThisThread();
            startDevice();
        }
        m_rolledSinceStart = m_rolledSinceStart || rolls;
        return;
    }
    drainOnThisThread();
    if (rolls && m_resting)
        startDevice();
}

bool Player::holdsHeardTail(TransportState before) const
{
    return before == TransportState::Stopped && m_rolledSinceStart && m_device->outputLatencyFrames() > 0
           && !m_device->isInputOpen() && !m_recorder.load(std::memory_order_acquire);
}

void Player::startDevice()
{
    m_resting = false;
    m_stillSince.invalidate();
    QString error;
    if (!m_device->start(&error)) {
        onDeviceLost(true, error);
        return;
    }
    m_rolledSinceStart = true;
}

// A stop is never lost to a full ring: it waits beside it, in its place after the
// commands already queued, for the thread that drains the ring.
void Player::holdStop(const TransportCommand &c, qint64 sequence, qint64 at)
{
    if (m_heldStopAt.load(std::memory_order_acquire) >= 0)
        return; // one is waiting already: the transport stops either way
    m_heldStopKind.store(c.kind, std::memory_order_relaxed);
    m_heldStopSequence.store(sequence, std::memory_order_relaxed);
    m_heldStopAt.store(at, std::memory_order_release);
    if (!m_device || !m_device->isRunning())
        drainOnThisThread();
}

bool Player::takeHeldStop(qint64 read, core::Frames deviceFrame) noexcept
{
    const qint64 at = m_heldStopAt.load(std::memory_order_acquire);
    if (at < 0 || read < at)
        return false;
    TransportCommand c;
    c.kind = m_heldStopKind.load(std::memory_order_relaxed);
    const qint64 sequence = m_heldStopSequence.load(std::memory_order_relaxed);
    m_heldStopAt.store(-1, std::memory_order_release);
    takeCommand(c, sequence, 0, deviceFrame);
    return true;
}

void Player::drainOnThisThread()
{
    Realtime &rt = *m_rt;
    qint64 read = rt.readCount.load(std::memory_order_relaxed);
    const qint64 write = rt.writeCount.load(std::memory_order_acquire);
    for (; read < write; ++read) {
        takeHeldStop(read, 0);
        const TransportCommand c = rt.commands[size_t(read % kCommandSlots)];
        const qint64 sequence = rt.sequences[size_t(read % kCommandSlots)];
        const qint64 generation = rt.generations[size_t(read % kCommandSlots)];
        rt.readCount.store(read + 1, std::memory_order_release);
        takeCommand(c, sequence, generation, 0);
    }
    takeHeldStop(read, 0);
    // No block will fade a stop out while the device is stopped: it takes effect now.
    if (rt.stopRequest != 0 && rt.state == TransportState::Playing)
        finishStop(0);
    m_appliedSequence.store(rt.appliedRunning, std::memory_order_relaxed);
    m_publishedWaiting.store(rt.awaitingPlan, std::memory_order_relaxed);
    m_publishedState.store(int(rt.state), std::memory_order_release);
    publishPosition(audiblePosition(), m_device ? m_device->clockNs() : 0, 0.0, false);
    publishEnds();
}

void Player::publishEnds() noexcept
{
    Realtime &rt = *m_rt;
    if (rt.endsToPublish > 0)
        m_finishedCount.fetch_add(rt.endsToPublish, std::memory_order_release);
    rt.endsToPublish = 0;
}

void Player::drainCommands(core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    qint64 read = rt.readCount.load(std::memory_order_relaxed);
    const qint64 write = rt.writeCount.load(std::memory_order_acquire);
    for (; read < write; ++read) {
        takeHeldStop(read, deviceFrame);
        const TransportCommand c = rt.commands[size_t(read % kCommandSlots)];
        const qint64 sequence = rt.sequences[size_t(read % kCommandSlots)];
        const qint64 generation = rt.generations[size_t(read % kCommandSlots)];
        rt.readCount.store(read + 1, std::memory_order_release);
        takeCommand(c, sequence, generation, deviceFrame);
    }
    takeHeldStop(read, deviceFrame);
}

void Player::takeCommand(const TransportCommand &c, qint64 sequence, qint64 generation,
                         core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    // While a faded stop is pending, what follows it waits until the stop is done.
    if (rt.stopRequest != 0 && rt.state == TransportState::Playing && rt.deferredCount < Realtime::kDeferredSlots) {
        rt.deferred[size_t(rt.deferredCount)] = c;
        rt.deferredSequences[size_t(rt.deferredCount)] = sequence;
        rt.deferredGenerations[size_t(rt.deferredCount)] = generation;
        ++rt.deferredCount;
    } else {
        apply(c, generation, deviceFrame);
    }
    rt.appliedRunning = std::max(rt.appliedRunning, sequence);
}

// ---- the state machine

core::Frames Player::audiblePosition() const noexcept
{
    const Realtime &rt = *m_rt;
    if (rt.state != TransportState::Shuttling && rt.state != TransportState::Scrubbing)
        return rt.position;
    const core::Frames remaining = rt.chunkLength - rt.chunkRead;
    return std::max<core::Frames>(0, rt.direction > 0 ? rt.position - remaining : rt.position + remaining);
}

void Player::startRolling() noexcept
{
    Realtime &rt = *m_rt;
    rt.state = TransportState::Playing;
    rt.resetPending = true;
    rt.stopRequest = 0;
    m_graph->setPlayDirection(1);
}

void Player::apply(const TransportCommand &c, qint64 generation, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    const bool fromStopped = rt.state == TransportState::Stopped;
    // A start that replaces one still silent (waiting for its plan or its streams) is a start
    // as much as one from stopped: nothing of either has been heard yet.
    const bool fromWaiting = !fromStopped && (rt.awaitingPlan || rt.priming);
    const bool start = (fromStopped || fromWaiting) && startsRolling(c.kind);
    applyCommand(c, deviceFrame);
    if (!start || rt.state == TransportState::Stopped)
        return;
    // The plan of the last change before this command, never an older one the first start
    // awaited: begun on that, it would sound it and then fade over.
    rt.awaitedGeneration = fromStopped ? generation : std::max(rt.awaitedGeneration, generation);
    rt.awaitingPlan = !takeAwaitedPlan();
    // Nothing plays around the start yet: a varispeed start, too, waits for its streams. A
    // play primes itself once its reset is rendered.
    const bool varispeed = rt.state == TransportState::Shuttling || rt.state == TransportState::Scrubbing;
    if (varispeed || fromStopped) {
        rt.priming = varispeed;
        rt.primeWaited = 0;
    }
}

// Whether the plan a start from stopped awaits is in. Nothing is heard before it, so a plan
// posted by then takes over at once (when this block had taken none yet, or no block has run
// since, the device at rest), not by a crossfade that would sound the plan before it.
bool Player::takeAwaitedPlan() noexcept
{
    Realtime &rt = *m_rt;
    m_graph->finishPlanSwap();
    if (m_worker->compiledGeneration.load(std::memory_order_acquire) < rt.awaitedGeneration
        || m_graph->hasPostedPlan())
        return false;
    // The clicks follow the tempo of the plan they count into.
    if (rt.state == TransportState::CountIn)
        measureCountIn();
    return true;
}

void Player::applyCommand(const TransportCommand &c, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    const TransportState state = rt.state;
    switch (c.kind) {
    case TransportCommand::Play:
        if (state == TransportState::Playing || state == TransportState::CountIn)
            return;
        rt.position = audiblePosition();
        rt.startFrame = rt.position;
        rt.endFrame = -1;
        startRolling();
        return;
    case TransportCommand::PlayRange:
        rt.startFrame = c.frame;
        rt.position = c.from;
        if (c.value != 0) {
            rt.loopOn = true;
            rt.loopStart = c.frame;
            rt.loopEnd = c.end;
            rt.endFrame = -1;
        } else {
            rt.endFrame = c.end;
        }
        startRolling();
        return;
    case TransportCommand::CountIn:
        if (state == TransportState::Stopped)
            applyCountIn(c.value);
        return;
    case TransportCommand::Stop:
    case TransportCommand::Pause: {
        const int request = c.kind == TransportCommand::Stop ? 1 : 2;
        if (state == TransportState::Stopped)
            return;
        rt.stopRequest = request;
        if (state == TransportState::Playing && !rt.resetPending && !rt.priming)
            return; // the next rolling piece fades out, then stops
        stopNow(deviceFrame, false);
        return;
    }
    case TransportCommand::Locate:
        rt.chunkLength = rt.chunkRead = 0;
        rt.position = std::max<core::Frames>(0, c.frame);
        if (state == TransportState::Playing)
            rt.resetPending = true;
        else
            pushTimelineStamp(deviceFrame, false);
        return;
    case TransportCommand::SetLoop:
        rt.loopOn = c.value != 0 && c.end > c.frame;
        rt.loopStart = c.frame;
        rt.loopEnd = c.end;
        return;
    case TransportCommand::SetReturnToStart:
        rt.returnToStart = c.value != 0;
        return;
    case TransportCommand::SetStopAtEnd:
        rt.stopAtEnd = c.value != 0;
        return;
    case TransportCommand::Shuttle:
        if (state == TransportState::CountIn)
            return;
        enterVarispeed(TransportState::Shuttling, deviceFrame);
        rt.shuttleSpeed = c.speed;
        return;
    case TransportCommand::ScrubBegin:
        enterVarispeed(TransportState::Scrubbing, deviceFrame);
        rt.chunkLength = rt.chunkRead = 0;
        rt.shuttleSpeed = 0.0;
        rt.position = std::max<core::Frames>(0, c.frame);
        return;
    case TransportCommand::ScrubEnd:
        if (state == TransportState::Scrubbing)
            stopNow(deviceFrame, false);
        return;
    default:
        return;
    }
}

void Player::applyCountIn(int bars) noexcept
{
    Realtime &rt = *m_rt;
    rt.countInBars = bars > 0 ? bars : 0;
    measureCountIn();
    rt.startFrame = rt.position;
    rt.endFrame = -1;
    rt.countInElapsed = 0;
    if (rt.countInFrames <= 0)
        startRolling();
    else
        rt.state = TransportState::CountIn;
}

void Player::measureCountIn() noexcept
{
    Realtime &rt = *m_rt;
    model::TempoEvent tempo;
    if (const RenderPlan *plan = m_graph->currentPlan(); plan && !plan->tempoMap.isEmpty())
        tempo = model::tempoAt(plan->tempoMap, rt.position);
    rt.framesPerBeat = model::framesPerBeat(tempo, m_sampleRate);
    rt.beatsPerBar = std::max(1, tempo.beatsPerBar);
    rt.countInFrames = core::Frames(std::llround(rt.beatsPerBar * rt.framesPerBeat * rt.countInBars));
}

void Player::enterVarispeed(TransportState state, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    if (rt.state == TransportState::Shuttling || rt.state == TransportState::Scrubbing) {
        rt.state = state;
        return;
    }
    rt.chunkLength = rt.chunkRead = 0;
    rt.phase = 0.0;
    rt.history = {};
    rt.direction = 1;
    pushTimelineStamp(deviceFrame, false);
    rt.state = state;
}

void Player::stopNow(core::Frames deviceFrame, bool endOfPlay) noexcept
{
    Realtime &rt = *m_rt;
    if (rt.state == TransportState::Shuttling || rt.state == TransportState::Scrubbing)
        rt.position = audiblePosition();
    const TransportState previous = rt.state;
    rt.state = TransportState::Stopped;
    rt.chunkLength = rt.chunkRead = 0;
    rt.shuttleSpeed = 0.0;
    if (previous == TransportState::Playing && rt.returnToStart && rt.stopRequest != 2)
        rt.position = rt.startFrame;
    rt.stopRequest = 0;
    rt.resetPending = true;
    rt.priming = false;
    rt.awaitingPlan = false;
    m_graph->setPlayDirection(1);
    pushTimelineStamp(deviceFrame, false);
    if (endOfPlay)
        ++rt.endsToPublish;
}

// ---- publication

void Player::pushTimelineStamp(core::Frames deviceFrame, bool rolling) noexcept
{
    TimelineHistory &h = m_rt->stamps;
    if (h.count == TimelineHistory::kCapacity) {
        std::move(h.stamps.begin() + 1, h.stamps.end(), h.stamps.begin());
        --h.count;
    }
    h.stamps[size_t(h.count++)] = TimelineStamp{deviceFrame, m_rt->position, rolling};

    m_historySequence.beginWrite();
    m_historyCount.store(h.count, std::memory_order_relaxed);
    for (int i = 0; i < TimelineHistory::kCapacity; ++i) {
        m_historyDeviceFrame[size_t(i)].store(h.stamps[size_t(i)].deviceFrame, std::memory_order_relaxed);
        m_historyPosition[size_t(i)].store(h.stamps[size_t(i)].position, std::memory_order_relaxed);
        m_historyRolling[size_t(i)].store(h.stamps[size_t(i)].rolling, std::memory_order_relaxed);
    }
    m_historySequence.endWrite();
}

bool Player::readTimelineStamps(TimelineHistory &copy) const noexcept
{
    // A write is a few dozen stores: four tries see one through unless the output thread
    // was preempted inside it, and then the last copy is as good as any.
    constexpr int kAttempts = 4;
    TimelineHistory h;
    const bool whole = m_historySequence.tryRead(
        [&] {
            h.count = m_historyCount.load(std::memory_order_relaxed);
            for (int i = 0; i < TimelineHistory::kCapacity; ++i) {
                h.stamps[size_t(i)].deviceFrame = m_historyDeviceFrame[size_t(i)].load(std::memory_order_relaxed);
                h.stamps[size_t(i)].position = m_historyPosition[size_t(i)].load(std::memory_order_relaxed);
                h.stamps[size_t(i)].rolling = m_historyRolling[size_t(i)].load(std::memory_order_relaxed);
            }
        },
        kAttempts);
    if (whole)
        copy = h;
    return whole;
}

TimelineHistory Player::timelineStamps() const
{
    TimelineHistory h;
    while (!readTimelineStamps(h))
        std::this_thread::yield();
    return h;
}

void Player::publishPosition(core::Frames position, core::Frames clockNs, double speed, bool rolling,
                             core::Frames loopStart, core::Frames loopEnd) noexcept
{
    m_stampSequence.beginWrite();
    m_stampPosition.store(position, std::memory_order_relaxed);
    m_stampClockNs.store(clockNs, std::memory_order_relaxed);
    m_stampSpeed.store(speed, std::memory_order_relaxed);
    m_stampRolling.store(rolling, std::memory_order_relaxed);
    m_stampLoopStart.store(loopStart, std::memory_order_relaxed);
    m_stampLoopEnd.store(loopEnd, std::memory_order_relaxed);
    m_stampSequence.endWrite();
}

core::Frames Player::position() const
{
    const core::Frames predicted = m_predictedPosition.load(std::memory_order_relaxed);
    if (predicted >= 0
        && m_appliedSequence.load(std::memory_order_relaxed) != m_pushedSequence.load(std::memory_order_relaxed))
        return predicted;
    core::Frames position = 0;
    core::Frames clockNs = 0;
    double speed = 0.0;
    bool rolling = false;
    core::Frames loopStart = 0;
    core::Frames loopEnd = 0;
    const auto copy = [&] {
        position = m_stampPosition.load(std::memory_order_relaxed);
        clockNs = m_stampClockNs.load(std::memory_order_relaxed);
        speed = m_stampSpeed.load(std::memory_order_relaxed);
        rolling = m_stampRolling.load(std::memory_order_relaxed);
        loopStart = m_stampLoopStart.load(std::memory_order_relaxed);
        loopEnd = m_stampLoopEnd.load(std::memory_order_relaxed);
    };
    while (!m_stampSequence.tryRead(copy, 64))
        std::this_thread::yield();
    if (!rolling || speed == 0.0 || !m_device)
        return position;
    const double elapsed = double(m_device->clockNs() - clockNs) * 1e-9;
    core::Frames now = position + std::llround(m_sampleRate * (elapsed * speed));
    // Between stamps the playback wraps at the loop end and halts at frame 0, and so does
    // what is heard.
    if (loopStart < loopEnd && position < loopEnd && now >= loopEnd)
        now = loopStart + (now - loopEnd) % (loopEnd - loopStart);
    return std::max<core::Frames>(now, 0);
}

// ---- the tick

void Player::tick()
{
    if (m_worker->compileMutex.try_lock()) {
        m_graph->freeRetiredPlans();
        m_worker->compileMutex.unlock();
    }
    if (m_graph->takeLatencyChanged() && m_snapshot)
        installSnapshot(m_snapshot);
    const int published = m_publishedState.load(std::memory_order_acquire);
    const bool waiting = m_publishedWaiting.load(std::memory_order_relaxed);
    if (published != m_lastEmittedState) {
        m_lastEmittedState = published;
        emit stateChanged(TransportState(published));
    }
    if (waiting != m_lastEmittedWaiting) {
        m_lastEmittedWaiting = waiting;
        emit waitingChanged(waiting);
    }
    if (m_finishedCount.exchange(0, std::memory_order_acquire) > 0)
        emit finished();
    if (Recorder *recorder = m_recorder.load(std::memory_order_acquire))
        recorder->checkWriter();
    restWhenHeardOut();
    if (!isQuiet())
        m_quietTicks = 0;
    else if (++m_quietTicks >= kQuietTicksBeforeRest)
        m_tickTimer.stop();
}

// Nothing can publish while the transport is stopped, the device still, no recorder attached
// and the plan worker idle: the audio thread does not run, and only a command, a snapshot or
// a device change (each of which wakes the tick) sets anything going again.
bool Player::isQuiet() const
{
    if (m_publishedState.load(std::memory_order_acquire) != int(TransportState::Stopped)
        || m_lastEmittedState != int(TransportState::Stopped) || (m_device && m_device->isRunning())
        || m_recorder.load(std::memory_order_acquire))
        return false;
    std::lock_guard guard(m_worker->requestMutex);
    return !m_worker->requestPending && !m_worker->busy;
}

bool Player::readingsFalling() const
{
    return m_device && m_device->isRunning() && !m_analysis->hasSettled();
}

// The device may rest while the transport stands with nothing in flight and nothing records
// or listens to the input.
bool Player::mayRest() const
{
    return m_device && m_outputOpen && m_device->isRunning() && !m_device->isInputOpen()
           && !m_recorder.load(std::memory_order_acquire)
           && m_publishedState.load(std::memory_order_acquire) == int(TransportState::Stopped)
           && m_appliedSequence.load(std::memory_order_relaxed) == m_pushedSequence.load(std::memory_order_relaxed)
           && m_heldStopAt.load(std::memory_order_acquire) < 0;
}

// Once the last block of a stopped play has been heard (the device's latency after the stop
// was published, and a margin for the tick and the sound server) and the silence rendered
// since has let every live reading fall to its floor, the device stops: a running output
// wakes its threads hundreds of times a second to play silence. Readings that never settle
// (a level made infinite by a faulty effect) hold the device no longer than the slowest
// fall of real audio: a peak far above full scale at 24 dB a second, or the correlation
// of a loud signal decaying into silence. Nor are they waited for while the device renders
// nothing, as when it stalls: then nothing would fall anyway.
void Player::restWhenHeardOut()
{
    // Beyond the output latency: two ticks and the sound server's own period.
    constexpr qint64 kRestMarginMs = 100;
    constexpr qint64 kLongestFallMs = 30000;
    // Far beyond any device period: a device rendering nothing for this long has stalled.
    constexpr qint64 kStalledMs = 500;
    const qint64 blocks = m_blocksRendered.load(std::memory_order_relaxed);
    if (blocks != m_blocksSeen || !m_blocksSeenSince.isValid()) {
        m_blocksSeen = blocks;
        m_blocksSeenSince.start();
    }
    if (!mayRest()) {
        m_stillSince.invalidate();
        return;
    }
    if (!m_stillSince.isValid()) {
        m_stillSince.start();
        return;
    }
    const qint64 latencyMs = m_device->outputLatencyFrames() * 1000 / std::max(m_sampleRate, 1);
    const qint64 still = m_stillSince.elapsed();
    const bool falling = !m_analysis->hasSettled() && still < kLongestFallMs
                         && m_blocksSeenSince.elapsed() < kStalledMs;
    if (still < latencyMs + kRestMarginMs || falling)
        return;
    m_stillSince.invalidate();
    m_device->stop();
    m_resting = true;
    m_rolledSinceStart = false;
}

void Player::wakeTick()
{
    m_quietTicks = 0;
    if (m_tickTimer.isActive())
        return;
    if (QThread::currentThread() == thread())
        m_tickTimer.start();
    else
        QMetaObject::invokeMethod(this, [this] { wakeTick(); }, Qt::QueuedConnection);
}

} // namespace cv::engine
