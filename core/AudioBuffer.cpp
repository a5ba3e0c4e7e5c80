/*
 * Sizes, moves and measures the sample store. Both moves zero the source's counts along with its
 * vector, so a moved-from buffer is empty and its counts still match its samples.
 */
#include "core/AudioBuffer.h"

#include "core/PeakMagnitude.h"

#include <cmath>
#include <utility>

namespace cv::core {

AudioBuffer::AudioBuffer(int channelCount, Frames frameCount)
{
    reset(channelCount, frameCount);
}

AudioBuffer::AudioBuffer(AudioBuffer &&other) noexcept
    : channels(std::exchange(other.channels, 0))
    , frames(std::exchange(other.frames, 0))
    , samples(std::move(other.samples))
{
    other.samples.clear();
}

AudioBuffer &AudioBuffer::operator=(AudioBuffer &&other) noexcept
{
    if (this != &other) {
        samples = std::move(other.samples);
        other.samples.clear();
        channels = std::exchange(other.channels, 0);
        frames = std::exchange(other.frames, 0);
    }
    return *this;
}

void AudioBuffer::reset(int channelCount, Frames frameCount)
{
    channels = channelCount < 0 ? 0 : channelCount;
    frames = frameCount < 0 ? 0 : frameCount;
    // The factors are widened before multiplying, so the product is not formed in int. assign also
    // silences samples that were already there.
    samples.assign(size_t(channels) * size_t(frames), 0.0f);
}

float AudioBuffer::peak(int c) const
{
    // A channel the buffer lacks reads as silence rather than past the samples.
    if (frames <= 0 || c >= channels)
        return 0.0f;
    // A negative c scans the vector in one pass, as channels lie back to back.
    return c < 0 ? largestMagnitude(samples.data(), samples.size()) : largestMagnitude(channel(c), size_t(frames));
}

} // namespace cv::core
