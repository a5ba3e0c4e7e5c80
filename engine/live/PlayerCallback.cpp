// The player's work on the device threads: the output callback that drains the command
// ring and renders through the graph by transport state, and the input callback that
// meters the input, queues it for monitoring and hands it to the recorder. Nothing here
// allocates, locks or waits.

#include "core/DenormalGuard.h"
#include "engine/Graph.h"
#include "engine/LiveAnalysis.h"
#include "engine/Metronome.h"
#include "engine/TrackMeter.h"
#include "engine/live/PlayerPrivate.h"
#include "engine/live/Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace cv::engine {

namespace {

// Square root of one half, about -3 dB: the weight of the centre and of each surround when 5.1 is
// folded down in `mapToDevice`.
constexpr float kHalfRoot2 = 0.70710677f;
constexpr float kRoot2 = 1.4142135f;

qint64 steadyNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Clamped because callers use the count to index per-channel arrays of kMaxChannels; without a
// plan the output is taken as stereo.
int masterChannels(const RenderPlan *plan) noexcept
{
    return plan ? std::clamp(plan->masterLayout.channels, 1, kMaxChannels) : 2;
}

// At -144 dB and below the result is exact zero rather than a tiny factor. -6 dB gives 10^(-0.3),
// about 0.5.
float dbToGain(double db) noexcept
{
    return db <= -144.0 ? 0.0f : float(std::pow(10.0, db / 20.0));
}

// Pointers `offset` frames into every channel of a buffer.
std::array<float *, kMaxChannels> offsetPointers(const ChannelBuffer &buffer, int offset) noexcept
{
    std::array<float *, kMaxChannels> p{};
    for (int c = 0; c < kMaxChannels; ++c)
        p[size_t(c)] = buffer.base[size_t(c)] ? buffer.base[size_t(c)] + offset : nullptr;
    return p;
}

// Cubic through four neighbouring samples, giving the value between the middle two: t = 0 yields
// p[1] and t = 1 yields p[2]. The outer two only shape the slope, so consecutive segments join
// without a kink. For 0, 0, 1, 1 and t = 0.5 the result is 0.5.
float catmullRom(const std::array<float, 4> &p, double t) noexcept
{
    const double pm = p[0], p0 = p[1], p1 = p[2], p2 = p[3];
    return float(p0
                 + t * (0.5 * (p1 - pm)
                        + t * ((pm - 2.5 * p0 + 2.0 * p1 - 0.5 * p2) + t * (1.5 * (p0 - p1) + 0.5 * (p2 - pm)))));
}

// Where play ends by itself: the range end, or with stop-at-end the content's end plus
// its tail (at most 10 s, also for endless tails), whichever comes first; -1 for never.
core::Frames endOfPlay(const RenderPlan *plan, core::Frames endFrame, bool stopAtEnd, int sampleRate) noexcept
{
    if (!stopAtEnd || !plan)
        return endFrame;
    // At 48000 Hz the cap is 480000 frames. Content ending at 96000 with a tail of 24000 ends play
    // at 120000; a range end of 100000 comes first and wins, while a range end of -1 leaves
    // 120000.
    const core::Frames cap = 10 * core::Frames(sampleRate);
    const core::Frames tail = plan->endlessTail ? cap : plan->tailFrames;
    const core::Frames contentEnd = plan->contentEnd + std::min(tail, cap);
    return endFrame >= 0 && endFrame < contentEnd ? endFrame : contentEnd;
}

} // namespace

bool Player::monitoring() const noexcept
{
    const RenderPlan *plan = m_graph->currentPlan();
    return plan && plan->monitorsInput && m_rt->inputChannels > 0 && m_device->isInputOpen();
}

// ---- output

void Player::onOutputBlock(const core::AudioBlock &block, core::Frames clock) noexcept
{
    const qint64 startNs = steadyNs();
    const core::DenormalGuard denormals;
    Realtime &rt = *m_rt;
    if (rt.state == TransportState::Stopped)
        m_graph->finishPlanSwap();
    // Commands are taken before anything is rendered, so they act from the first frame of this
    // block, whose device time is `clock`.
    drainCommands(clock);
    if (rt.loopOn && rt.loopStart < rt.loopEnd)
        m_graph->seekStreams(rt.loopStart, rt.loopEnd);
    // Read before rendering moves `rt.position`: it belongs to the first frame of this block, as
    // does the time it is published with below.
    const core::Frames stampPosition = audiblePosition();

    const RenderPlan *plan = m_graph->currentPlan();
    // The device may ask for more frames than the plan or the player's buffers hold, so the block
    // is rendered in pieces. With a limit of 512, a block of 1200 becomes 512, 512 and 176.
    const int m = std::min(plan ? plan->config.maxBlockFrames : 1024, kPlayerPieceFrames);
    const int frames = int(std::max<core::Frames>(block.frames, 0));
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, std::max(m, 1));
        // The order matters: rendering reads the monitor buffer filled here, and the mapping
        // copies the render buffer before the next piece overwrites it.
        readMonitorInput(n);
        renderPiece(n, clock + done);
        mapToDevice(block, done, n);
        done += n;
    }

    double speed = 0.0;
    // A start that still waits for its plan or its streams is silent and does not advance, so
    // speed 0 is published although the state already says it plays.
    if (rt.awaitingPlan || rt.priming)
        speed = 0.0;
    else if (rt.state == TransportState::Playing)
        speed = 1.0;
    else if (rt.state == TransportState::Shuttling || rt.state == TransportState::Scrubbing)
        speed = rt.shuttleSpeed;
    const bool rolling = rt.state != TransportState::Stopped;
    // Frames to nanoseconds: 480 frames of latency at 48000 Hz are 10,000,000 ns. Added to the
    // clock, it gives the time at which the stamped position is heard.
    const core::Frames latencyNs = core::Frames(double(m_device->outputLatencyFrames()) * 1e9 / m_sampleRate);
    // If play stopped within this block, the position from its beginning is out of date;
    // `rt.position` is where the stop left the transport.
    const core::Frames position = rolling ? stampPosition : rt.position;
    const bool looping = rt.state == TransportState::Playing && rt.loopOn && rt.loopStart < rt.loopEnd;
    publishPosition(position, m_device->clockNs() + latencyNs, speed, rolling, looping ? rt.loopStart : 0,
                    looping ? rt.loopEnd : 0);
    // Stored before the release store of the state, so a reader that acquires the state also sees
    // the wait that belongs to it.
    m_publishedWaiting.store(rt.awaitingPlan, std::memory_order_relaxed);
    m_publishedState.store(int(rt.state), std::memory_order_release);
    m_appliedSequence.store(rt.appliedRunning, std::memory_order_relaxed);
    publishEnds();
    m_blocksRendered.fetch_add(1, std::memory_order_relaxed);

    const double elapsed = double(steadyNs() - startNs) * 1e-9;
    // The load is render time over the time the block lasts: 2 ms spent on 480 frames at 48000 Hz
    // is 0.2.
    m_analysis->noteCallbackLoad(elapsed * m_sampleRate / double(std::max(frames, 1)));
}

// Reading end of the input ring that `onInputBlock` fills. Both counters run on without wrapping
// and count samples, not frames; the mask turns them into slots. The output thread advances
// `inputRead` here, the input thread advances `inputWrite`.
void Player::readMonitorInput(int n) noexcept
{
    Realtime &rt = *m_rt;
    const int channels = rt.inputChannels;
    if (channels < 1 || rt.inputRing.empty())
        return;
    const qint64 write = rt.inputWrite.load(std::memory_order_acquire);
    qint64 read = rt.inputRead.load(std::memory_order_relaxed);
    const RenderPlan *plan = m_graph->currentPlan();
    // With no monitoring in the plan the queue is emptied, so that monitoring, once switched on,
    // begins with current input and not with an old backlog.
    if (!plan || !plan->monitorsInput) {
        rt.inputRead.store(write, std::memory_order_release);
        return;
    }
    // At most n frames and two input blocks stay queued, which bounds the monitoring delay.
    qint64 available = (write - read) / channels;
    // For n = 512 and input blocks of 256, 1024 frames are kept; with 1500 queued, the oldest 476
    // are skipped. Skipping whole frames keeps the interleaved channels in step.
    const qint64 keep = n + 2 * qint64(rt.inputBlockFrames);
    if (available > keep) {
        read += (available - keep) * channels;
        available = keep;
    }
    const int take = int(std::min<qint64>(available, n));
    for (int j = 0; j < take; ++j) {
        for (int c = 0; c < channels; ++c)
            rt.monitor.base[size_t(c)][j] = rt.inputRing[size_t((read + c) & rt.inputMask)];
        read += channels;
    }
    // When too little input has arrived, the rest of the piece is silence; otherwise samples of an
    // earlier piece would sound again.
    for (int c = 0; c < channels; ++c)
        std::fill(rt.monitor.base[size_t(c)] + take, rt.monitor.base[size_t(c)] + n, 0.0f);
    // Released after the copy, since this hands the slots back to the input thread for
    // overwriting.
    rt.inputRead.store(read, std::memory_order_release);
}

void Player::renderPiece(int n, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    // A start held for its plan keeps its state but renders as stopped, so its position stays put.
    // The piece in which the plan is taken goes straight on to play.
    if (rt.awaitingPlan) {
        if (!takeAwaitedPlan()) {
            renderStopped(n, 0);
            return;
        }
        rt.awaitingPlan = false;
    }
    switch (rt.state) {
    case TransportState::Stopped:
        renderStopped(n, 0);
        return;
    case TransportState::Playing:
        renderPlaying(n, 0, deviceFrame);
        return;
    case TransportState::Shuttling:
        // On false, `varispeedPrimed` has already filled the piece through `renderStopped`, so
        // there is nothing left to render.
        if (varispeedPrimed(n, rt.shuttleSpeed))
            renderVarispeed(n, rt.shuttleSpeed);
        return;
    case TransportState::Scrubbing: {
        // Scrubbing chases the target at a speed that would cover the distance in 0.1 s: at 48000
        // Hz, 4800 frames away gives speed 1, and 38400 or more gives the limit of 8. Closer than
        // 32 frames it rests, rather than swinging around the target.
        const double distance = double(m_scrubTarget.load(std::memory_order_relaxed) - audiblePosition());
        double speed = 0.0;
        if (std::fabs(distance) >= 32.0)
            speed = std::clamp(distance / (0.1 * m_sampleRate), -8.0, 8.0);
        // Kept because `onOutputBlock` publishes this as the speed of the position.
        rt.shuttleSpeed = speed;
        if (varispeedPrimed(n, speed))
            renderVarispeed(n, speed);
        return;
    }
    case TransportState::CountIn:
        renderCountInPiece(n, deviceFrame);
        return;
    }
}

void Player::renderStopped(int n, int offset) noexcept
{
    Realtime &rt = *m_rt;
    const auto outputs = offsetPointers(rt.render, offset);
    const auto monitor = offsetPointers(rt.monitor, offset);
    InputBlock input{monitor.data(), rt.inputChannels};
    RenderArgs args;
    args.position = rt.position;
    args.frames = n;
    args.outputs = outputs.data();
    args.rolling = false;
    // Live input has to pass through the graph even when nothing rolls, so monitoring needs a full
    // render; otherwise the idle one is enough.
    if (monitoring()) {
        args.input = &input;
        m_graph->renderBlock(args);
    } else {
        m_graph->renderIdle(args);
    }
    // The answer is not used here. A start that is priming has already asked with its own loop
    // bounds or chunk, so this plain request is left to the stopped and count-in states.
    if (rt.state == TransportState::Stopped || rt.state == TransportState::CountIn)
        m_graph->streamsReady(rt.position, n, 0, 0);
}

// Renders n frames of normal play, `offset` frames into the piece; `deviceFrame` is the device
// time of the first of them. After a reset it primes in silence, then it plays in segments cut at
// the loop end and at the end of play, so that both fall on the exact frame.
void Player::renderPlaying(int n, int offset, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    if (rt.resetPending) {
        m_graph->reset();
        rt.resetPending = false;
        rt.priming = true;
        rt.primeWaited = 0;
    }
    // A position at or past the loop end does not count as inside the loop: play started there
    // runs on without wrapping.
    const bool loopActive = rt.loopOn && rt.loopStart < rt.loopEnd && rt.position < rt.loopEnd;
    if (rt.priming) {
        const bool ready = m_graph->streamsReady(rt.position, n, loopActive ? rt.loopStart : 0,
                                                 loopActive ? rt.loopEnd : 0);
        // The wait is bounded to half a second, 24000 frames at 48000 Hz; after that play begins
        // even if the streams are not ready.
        if (!ready && rt.primeWaited < m_sampleRate / 2) {
            rt.primeWaited += n;
            renderStopped(n, offset);
            return;
        }
        rt.priming = false;
        // Stamped when the wait is over, not when play was asked for, so that the history ties the
        // start position to the device frame where it sounds.
        pushTimelineStamp(deviceFrame, true);
    }

    const bool withInput = rt.inputChannels >= 1 && m_device->isInputOpen();
    for (int d = 0; d < n;) {
        const bool loopSegment = rt.loopOn && rt.loopStart < rt.loopEnd && rt.position < rt.loopEnd;
        int length = 0;
        if (loopSegment) {
            // With the position 100 frames before the loop end and 512 to render, this segment is
            // 100 frames and the next begins at the loop start. A loop shorter than the piece
            // wraps several times in it.
            length = int(std::min<core::Frames>(n - d, rt.loopEnd - rt.position));
        } else {
            const core::Frames h = endOfPlay(m_graph->currentPlan(), rt.endFrame, rt.stopAtEnd, m_sampleRate);
            // Also met at once by play that starts at or beyond its end. Past this test the
            // distance to the end is at least one frame, so the loop advances.
            if (h >= 0 && rt.position >= h) {
                for (int c = 0; c < kMaxChannels; ++c)
                    std::fill(rt.render.base[size_t(c)] + offset + d, rt.render.base[size_t(c)] + offset + n, 0.0f);
                rt.stopRequest = 0;
                stopNow(deviceFrame + d, true);
                return;
            }
            length = h >= 0 ? int(std::min<core::Frames>(n - d, h - rt.position)) : n - d;
        }
        const auto outputs = offsetPointers(rt.render, offset + d);
        const auto monitor = offsetPointers(rt.monitor, offset + d);
        InputBlock input{monitor.data(), rt.inputChannels};
        RenderArgs args;
        args.position = rt.position;
        args.frames = length;
        args.outputs = outputs.data();
        args.rolling = true;
        if (loopSegment) {
            args.loopStart = rt.loopStart;
            args.loopEnd = rt.loopEnd;
        }
        if (withInput && monitoring())
            args.input = &input;
        m_graph->renderBlock(args);
        rt.position += length;
        d += length;
        // `d` already includes the segment, so the stamp names the device frame at which the loop
        // start is heard.
        if (loopSegment && rt.position == rt.loopEnd) {
            rt.position = rt.loopStart;
            pushTimelineStamp(deviceFrame + d, true);
        }
    }
    // A requested stop lets this piece be rendered in full first, then fades it, to avoid the
    // click of a hard cut.
    if (rt.stopRequest != 0)
        fadeOutAndStop(n, offset, deviceFrame);
}

void Player::fadeOutAndStop(int n, int offset, core::Frames deviceFrame) noexcept
{
    const Realtime &rt = *m_rt;
    for (int c = 0; c < kMaxChannels; ++c) {
        float *x = rt.render.base[size_t(c)] + offset;
        // The gain falls in a line and reaches 0 on the last frame: for n = 4 it is 0.75, 0.5,
        // 0.25, 0.
        for (int j = 0; j < n; ++j)
            x[j] *= 1.0f - float(j + 1) / float(n);
    }
    finishStop(deviceFrame + n);
}

void Player::finishStop(core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    stopNow(deviceFrame, false);
    // What arrived during the fade now applies, in order.
    const int deferred = rt.deferredCount;
    // The count is kept in a local and cleared before the loop, so the number of commands applied
    // does not depend on what applying them does to the queue.
    rt.deferredCount = 0;
    for (int i = 0; i < deferred; ++i)
        apply(rt.deferred[size_t(i)], rt.deferredGenerations[size_t(i)], deviceFrame);
}

void Player::renderCountInPiece(int n, core::Frames deviceFrame) noexcept
{
    Realtime &rt = *m_rt;
    const RenderPlan *plan = m_graph->currentPlan();
    // The count-in may end within the piece: with 200 frames left of it and n = 512, 200 are
    // counted and the other 312 are already play.
    const int l = int(std::min<core::Frames>(n, rt.countInFrames - rt.countInElapsed));
    // This writes the buffer, so it must come before the clicks, which it would otherwise
    // overwrite.
    renderStopped(l, 0);
    const float gain = plan ? dbToGain(plan->metronome.levelDb) : 0.5f;
    renderCountIn(rt.render.base.data(), masterChannels(plan), l, m_sampleRate, rt.countInElapsed, rt.framesPerBeat,
                  rt.beatsPerBar, gain, plan ? plan->metronome.accentDownbeat : true, plan ? plan->metronomeSound : 0);
    rt.countInElapsed += l;
    if (rt.countInElapsed < rt.countInFrames)
        return;
    // Rolling begins in the same piece, at offset `l`, so no gap up to the next piece is added
    // after the last beat.
    startRolling();
    if (l < n)
        renderPlaying(n - l, l, deviceFrame + l);
}

// ---- varispeed

void Player::fetchVarispeedChunk(int channels) noexcept
{
    Realtime &rt = *m_rt;
    RenderArgs args;
    args.outputs = rt.chunk.base.data();
    args.rolling = true;
    // Forward, the chunk starts at the position, which then moves to the chunk's end. It therefore
    // runs ahead of what is heard by the part of the chunk not yet read.
    if (rt.direction > 0) {
        args.position = rt.position;
        args.frames = kVarispeedChunk;
        m_graph->renderBlock(args);
        rt.position += kVarispeedChunk;
        rt.chunkLength = kVarispeedChunk;
        rt.chunkRead = 0;
        return;
    }
    // Backward, the frames just before the position are rendered in forward order and then
    // reversed. With w = 256 at position 1000, frames 744 to 999 are rendered and 999 is read
    // first. Near the start w shrinks, so the position does not go below 0.
    const int w = int(std::min<core::Frames>(rt.position, kVarispeedChunk));
    if (w >= 1) {
        args.position = rt.position - w;
        args.frames = w;
        m_graph->renderBlock(args);
        for (int c = 0; c < channels; ++c)
            std::reverse(rt.chunk.base[size_t(c)], rt.chunk.base[size_t(c)] + w);
        rt.position -= w;
        rt.chunkLength = w;
        rt.chunkRead = 0;
        return;
    }
    // Reverse play holds at frame 0 in silence.
    rt.chunk.clearCurrent(kVarispeedChunk);
    // Read equal to length marks the chunk as used up: the caller feeds silence and asks again at
    // its next source frame.
    rt.chunkLength = rt.chunkRead = kVarispeedChunk;
}

// A varispeed start waits, as rolling does and at most as long, until the streams hold the
// first chunk it plays; silent meanwhile. Whether it may render.
bool Player::varispeedPrimed(int n, double speed) noexcept
{
    Realtime &rt = *m_rt;
    if (!rt.priming)
        return true;
    // Reverse play first needs the chunk that ends at the position, not the one that begins there.
    const core::Frames first = speed < 0.0 ? std::max<core::Frames>(0, rt.position - kVarispeedChunk) : rt.position;
    if (!m_graph->streamsReady(first, kVarispeedChunk, 0, 0) && rt.primeWaited < m_sampleRate / 2) {
        rt.primeWaited += n;
        renderStopped(n, 0);
        return false;
    }
    rt.priming = false;
    return true;
}

// Resamples chunks to the wanted speed. `phase` is the fraction of a source frame between two
// output frames; each whole step shifts one source frame into the four-sample history, from which
// the output is interpolated. Phase, history and chunk carry over between pieces, so the sound
// continues across them.
void Player::renderVarispeed(int n, double speed) noexcept
{
    Realtime &rt = *m_rt;
    const int channels = masterChannels(m_graph->currentPlan());
    if (std::fabs(speed) < 0.001) {
        renderStopped(n, 0);
        return;
    }
    const int dir = speed > 0.0 ? 1 : -1;
    // The position has run ahead of the sound by the unread part of the chunk. Turning round goes
    // back to the audible frame and drops that part, which would otherwise be heard as a jump.
    if (dir != rt.direction) {
        rt.position = audiblePosition();
        rt.chunkLength = rt.chunkRead = 0;
        rt.direction = dir;
    }
    m_graph->setPlayDirection(dir);
    const double step = std::fabs(speed);
    for (int i = 0; i < n; ++i) {
        // At speed 2.5 from phase 0, two source frames are taken and phase 0.5 remains; at speed
        // 0.25 one source frame serves four output frames.
        rt.phase += step;
        while (rt.phase >= 1.0) {
            rt.phase -= 1.0;
            if (rt.chunkRead >= rt.chunkLength)
                fetchVarispeedChunk(channels);
            const bool available = rt.chunkRead < rt.chunkLength;
            for (int c = 0; c < channels; ++c) {
                std::array<float, 4> &h = rt.history[size_t(c)];
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = available ? rt.chunk.base[size_t(c)][rt.chunkRead] : 0.0f;
            }
            if (available)
                ++rt.chunkRead;
        }
        for (int c = 0; c < channels; ++c)
            rt.render.base[size_t(c)][i] = catmullRom(rt.history[size_t(c)], rt.phase);
    }
}

// ---- channel mapping

void Player::mapToDevice(const core::AudioBlock &block, int offset, int n) const noexcept
{
    const int s = masterChannels(m_graph->currentPlan());
    const int d = block.channelCount;
    const auto &src = m_rt->render.base;
    for (int i = 0; i < d; ++i) {
        float *out = block.channels[i] + offset;
        // The plain copy: equal counts, several channels on more outputs (the extra ones silent),
        // or several on fewer, where the surplus is dropped. Stereo on four outputs fills the
        // first two. Mono sources, mono outputs and the 5.1 folds are handled below.
        if (d == s || (d > s && s > 1) || (d < s && s != 6 && d != 1)) {
            if (i < s)
                std::memcpy(out, src[size_t(i)], size_t(n) * sizeof(float));
            else
                std::fill_n(out, n, 0.0f);
        } else if (d > s) { // mono on several
            if (i < 2)
                std::memcpy(out, src[0], size_t(n) * sizeof(float));
            else
                std::fill_n(out, n, 0.0f);
        } else if (s != 6) { // several on mono: the mean
            for (int j = 0; j < n; ++j) {
                float sum = 0.0f;
                for (int c = 0; c < s; ++c)
                    sum += src[size_t(c)][j];
                out[j] = sum / float(s);
            }
        } else if (d == 1) { // 5.1 (L, R, C, LFE, Ls, Rs) on mono
            // This is the mean of the two stereo fold-down channels below: the centre is in both,
            // hence twice its weight, and the LFE is again left out.
            for (int j = 0; j < n; ++j)
                out[j] = 0.5f * (src[0][j] + src[1][j] + kRoot2 * src[2][j] + kHalfRoot2 * (src[4][j] + src[5][j]));
        } else if (d == 2) { // 5.1 on stereo; the LFE is dropped
            // Left takes channels 0 and 4, right takes 1 and 5; the centre goes to both.
            const int side = i == 0 ? 0 : 1;
            for (int j = 0; j < n; ++j)
                out[j] = src[size_t(side)][j] + kHalfRoot2 * src[2][j] + kHalfRoot2 * src[size_t(4 + side)][j];
        } else { // 5.1 on 3 to 5 channels: the first ones as they are
            std::memcpy(out, src[size_t(i)], size_t(n) * sizeof(float));
        }
    }
}

// ---- input

void Player::onInputBlock(const core::AudioBlock &block, core::Frames clock) noexcept
{
    // Raised before the recorder pointer is loaded and lowered as the last step, so a nonzero
    // count covers the whole time this callback may use the recorder.
    m_inputCallbacks.fetch_add(1, std::memory_order_acq_rel);
    Realtime &rt = *m_rt;
    // The limit holds for the meter and the monitoring queue; the recorder further down gets the
    // block as it came.
    const int n = int(std::clamp<core::Frames>(block.frames, 0, kPlayerPieceFrames));
    if (const int metered = m_inputMeter->channelCount(); metered > 0 && block.channelCount >= metered)
        m_inputMeter->update(block.channels, n);
    const int c = std::min(block.channelCount, rt.inputChannels);
    // The ring is interleaved by `rt.inputChannels`, so a block with fewer channels is not queued:
    // it would shift the channels of what follows.
    if (c == rt.inputChannels && c > 0 && n > 0 && !rt.inputRing.empty()) {
        qint64 write = rt.inputWrite.load(std::memory_order_relaxed);
        const qint64 read = rt.inputRead.load(std::memory_order_acquire);
        const qint64 capacity = rt.inputMask + 1;
        // Writes whole frames while there is room. When the ring is full the rest of this block is
        // dropped, since the reader alone may free slots.
        for (int j = 0; j < n && capacity - (write - read) >= c; ++j) {
            for (int k = 0; k < c; ++k)
                rt.inputRing[size_t((write + k) & rt.inputMask)] = block.channels[k][j];
            write += c;
        }
        // Released after the samples are written; the acquire in `readMonitorInput` pairs with it,
        // so the reader sees complete frames.
        rt.inputWrite.store(write, std::memory_order_release);
    }
    if (Recorder *recorder = m_recorder.load(std::memory_order_acquire))
        recorder->onInput(block, clock);
    m_inputCallbacks.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace cv::engine
