#pragma once

// The runtime records of the render graph: what must survive from one block to the
// next (buffers, effect processors, delay lines, gain smoothing). They are shared by
// reference count between consecutive plans, so a recompiled plan continues with the
// same processors and delay lines wherever nothing relevant changed.
//
// Threads: a record is written by the compile thread only while it is new and not yet
// reachable from a posted plan; afterwards only the rendering thread (or, offline, the
// one pool worker rendering its track) touches it. `SlotRuntime::currentLatency` is the
// one field the compile reads while the audio thread may write it.

#include "core/EffectProcessor.h"
#include "core/Types.h"
#include "dsp/RealtimeShifter.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

namespace cv::engine {

class TrackMeter;

// The most channels any track, clip source or output has.
inline constexpr int kMaxChannels = 8;
// The grid on which automation, ramps and parameter updates land.
inline constexpr int kChunkFrames = 64;
// The largest render call of a graph.
inline constexpr int kMaxBlockFrames = 8192;

// A planar work buffer: `channels` runs of `frames` zeroed floats. `base` points at the
// start of each channel, `current` at the chunk being rendered (the graph moves it).
struct ChannelBuffer {
    std::vector<float> samples;
    std::array<float *, kMaxChannels> current{};
    std::array<float *, kMaxChannels> base{};
    int channels = 0;
    int frames = 0;

    // Sets the sizes, zeroes the samples and points both pointer lists at the channel starts.
    void resize(int channelCount, int frameCount);
    // Points `current` at `offset` frames into every channel.
    void pointAt(int offset) noexcept;
    // Zeroes `count` frames of every channel from `current`.
    void clearCurrent(int count) noexcept;
};

// A fixed delay: each sample put in comes out `ring.size()` samples later.
struct DelayLine {
    std::vector<float> ring;
    int pos = 0;

    explicit DelayLine(core::Frames length = 0);
    // Delays `n` samples in place (each is exchanged with the oldest of the ring).
    void process(float *samples, int n) noexcept;
    void clear() noexcept;
};

// The pan gains of a mono track over one chunk: its main output ramps from the first pair
// to the second.
struct PanStep {
    float left0 = 1.0f;
    float left1 = 1.0f;
    float right0 = 1.0f;
    float right1 = 1.0f;
};

// Ramp state of a rack's input and output gains.
struct RackState {
    float lastInputGain = 1.0f;
    float lastOutputGain = 1.0f;
    bool primed = false;
};

struct TrackRuntime {
    int channels = 0;
    ChannelBuffer signal;      // C x (M + 64): clip mix or bus input, then the strip
    ChannelBuffer preFaderTap; // C x (M + 64): after mute, before the fader
    ChannelBuffer clipBus;     // C x chunk: one clip at a time, with its rack
    ChannelBuffer sourceScratch; // 8 x chunk: media reads of any width
    ChannelBuffer dryScratch;  // C x chunk: the dry copy of a wet/dry slot
    std::vector<float> gainRamp;
    std::vector<float> muteRamp;
    float lastVolumeGain = 1.0f;
    float lastMuteGain = 1.0f;
    float panLeft = 1.0f; // current pan gains
    float panRight = 1.0f;
    // A mono track's pan, one step per chunk of the render call: an audio track's strip
    // runs over every chunk before the routing of the first.
    std::vector<PanStep> panSteps;
    bool primed = false;
    RackState rackState;
    std::shared_ptr<TrackMeter> meter; // null offline

    // Buffers for `channelCount` channels and render calls of `maxBlockFrames`.
    TrackRuntime(int channelCount, int maxBlockFrames);
};

struct ClipRuntime {
    std::unique_ptr<dsp::RealtimeShifter> shifter; // only for stretched or pitched clips
    core::Frames nextPosition = LLONG_MIN; // where the next segment would continue; LLONG_MIN = no continuity
    core::Frames sourcePosition = 0;       // the shifter's read position in the media
    quint64 contentKey = 0;                // the content last rendered
    float panLeft = 1.0f;
    float panRight = 1.0f;
    RackState rackState;
    bool failedRead = false;   // the next good read fades in
    core::Frames tailLeft = 0; // clip-rack tail still to render after the clip ended
    bool hinted = false;       // the upcoming start has been announced to the stream

    // A shifter prepared for 64-frame blocks when `needsShifter`.
    ClipRuntime(bool needsShifter, int sampleRate, int sourceChannels);
};

// One routing connection: its delay-compensation lines and gain smoothing.
struct ConnRuntime {
    std::vector<DelayLine> delays; // one per source channel
    ChannelBuffer mixBuffer;       // the delayed copy of one chunk
    int channels = 0;
    int maxBlock = 0;
    float lastGain = 0.0f;
    float lastLeft = 1.0f;
    float lastRight = 1.0f;
    bool primed = false;

    ConnRuntime(int sourceChannels, core::Frames delayFrames, int maxBlockFrames);
};

struct SlotRuntime {
    std::unique_ptr<core::EffectProcessor> processor;
    core::Frames latency = 0; // reported right after preparation, at least 0
    core::Frames tail = 0;    // negative: endless
    std::vector<DelayLine> dryDelays; // one per channel, `latency` long
    quint64 appliedVersion = 0;       // the parameter version the processor holds
    float lastWet = 0.0f;
    bool wetPrimed = false;
    bool bypassed = false;
    std::atomic<core::Frames> currentLatency{0};
};

// The frames a per-chunk work buffer needs: render calls can be smaller than a chunk.
int chunkBufferFrames(int maxBlockFrames);
// The most chunks one render call of up to `maxBlockFrames` (and its chunk of look-ahead)
// is divided into, its first and last chunk cut by the 64-frame grid.
int chunksPerCall(int maxBlockFrames);

// value mod modulus in 0..modulus-1, also for negative values (modulus above 0).
inline core::Frames floorModulo(core::Frames value, core::Frames modulus) noexcept
{
    const core::Frames r = value % modulus;
    return r < 0 ? r + modulus : r;
}

} // namespace cv::engine
