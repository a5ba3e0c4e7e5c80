#include "core/AudioBuffer.h"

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
    samples.assign(size_t(channels) * size_t(frames), 0.0f);
}

float AudioBuffer::peak(int c) const
{
    // A channel the buffer lacks reads as silence rather than past the samples.
    if (frames <= 0 || c >= channels)
        return 0.0f;
    const float *begin = c < 0 ? samples.data() : channel(c);
    const size_t count = c < 0 ? samples.size() : size_t(frames);
    float best = 0.0f;
    for (size_t i = 0; i < count; ++i)
        best = std::max(best, std::fabs(begin[i]));
    return best;
}

} // namespace cv::core
