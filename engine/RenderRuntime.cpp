/*
 * Sizes and zeroes the buffers behind the render graph's runtime records and implements the delay
 * line they use. The constructors allocate what a record needs up front, while pointAt,
 * clearCurrent and the delay line's process and clear only touch memory that is already there. The
 * two sizing helpers tie buffer lengths and step counts to the 64-frame chunk grid.
 */
#include "engine/RenderRuntime.h"

#include <algorithm>

namespace cv::engine {

void ChannelBuffer::resize(int channelCount, int frameCount)
{
    channels = std::clamp(channelCount, 0, kMaxChannels);
    frames = std::max(frameCount, 0);
    samples.assign(size_t(channels) * size_t(frames), 0.0f);
    base.fill(nullptr);
    for (int c = 0; c < channels; ++c)
        base[size_t(c)] = samples.data() + size_t(c) * size_t(frames);
    current = base;
}

// Offsets count from `base`, not from the last position, so repeated calls do not add up. The
// offset must stay within `frames`.
void ChannelBuffer::pointAt(int offset) noexcept
{
    for (int c = 0; c < channels; ++c)
        current[size_t(c)] = base[size_t(c)] + offset;
}

void ChannelBuffer::clearCurrent(int count) noexcept
{
    for (int c = 0; c < channels; ++c)
        std::fill_n(current[size_t(c)], count, 0.0f);
}

DelayLine::DelayLine(core::Frames length)
    : ring(size_t(std::max<core::Frames>(length, 0)), 0.0f)
{
}

void DelayLine::process(float *samples, int n) noexcept
{
    const int length = int(ring.size());
    if (length == 0)
        return;
    float *r = ring.data();
    int p = pos;
    // Slot p holds the oldest sample until the new one replaces it: with a ring of 3, inputs 1 2 3
    // 4 come out as 0 0 0 1.
    for (int k = 0; k < n; ++k) {
        const float out = r[p];
        r[p] = samples[k];
        samples[k] = out;
        if (++p == length)
            p = 0;
    }
    pos = p;
}

void DelayLine::clear() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    pos = 0;
}

int chunkBufferFrames(int maxBlockFrames)
{
    return std::max(maxBlockFrames, kChunkFrames);
}

int chunksPerCall(int maxBlockFrames)
{
    // For 100 frames this gives 163 / 64 = 2, plus 2, so 4.
    return (std::max(maxBlockFrames, 0) + kChunkFrames - 1) / kChunkFrames + 2;
}

TrackRuntime::TrackRuntime(int channelCount, int maxBlockFrames)
    : channels(std::clamp(channelCount, 1, kMaxChannels))
{
    const int chunk = chunkBufferFrames(maxBlockFrames);
    signal.resize(channels, maxBlockFrames + kChunkFrames);
    preFaderTap.resize(channels, maxBlockFrames + kChunkFrames);
    clipBus.resize(channels, chunk);
    sourceScratch.resize(kMaxChannels, chunk);
    dryScratch.resize(channels, chunk);
    gainRamp.assign(size_t(chunk), 1.0f);
    muteRamp.assign(size_t(chunk), 1.0f);
    if (channels == 1)
        panSteps.resize(size_t(chunksPerCall(maxBlockFrames)));
}

ClipRuntime::ClipRuntime(bool needsShifter, int sampleRate, int sourceChannels)
{
    if (!needsShifter)
        return;
    shifter = std::make_unique<dsp::RealtimeShifter>();
    shifter->prepare(sampleRate, std::clamp(sourceChannels, 1, kMaxChannels), kChunkFrames);
}

ConnRuntime::ConnRuntime(int sourceChannels, core::Frames delayFrames, int maxBlockFrames)
    : channels(std::clamp(sourceChannels, 1, kMaxChannels))
    , maxBlock(maxBlockFrames)
{
    // Without a delay the list stays empty, so it cannot be indexed by channel unchecked.
    if (delayFrames > 0)
        delays.assign(size_t(channels), DelayLine(delayFrames));
    mixBuffer.resize(channels, chunkBufferFrames(maxBlockFrames));
}

} // namespace cv::engine
