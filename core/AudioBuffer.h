#pragma once

#include "core/Types.h"

#include <cstddef>
#include <vector>

namespace cv::core {

// Planar float samples: channel c at frame f is samples[c * frames + f].
// The vector always holds exactly channels x frames values.
class AudioBuffer
{
public:
    AudioBuffer() = default;
    AudioBuffer(int channels, Frames frames);

    AudioBuffer(const AudioBuffer &) = default;
    AudioBuffer &operator=(const AudioBuffer &) = default;
    AudioBuffer(AudioBuffer &&other) noexcept;
    AudioBuffer &operator=(AudioBuffer &&other) noexcept;

    void reset(int channels, Frames frames);

    float *channel(int c) { return samples.data() + size_t(c) * size_t(frames); }
    const float *channel(int c) const { return samples.data() + size_t(c) * size_t(frames); }

    // Largest absolute sample of one channel, or of all channels when channel < 0.
    float peak(int channel = -1) const;

    int channels = 0;
    Frames frames = 0;
    std::vector<float> samples;
};

} // namespace cv::core
