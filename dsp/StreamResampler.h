#pragma once

#include "core/Types.h"

#include <cstdint>
#include <vector>

namespace cv::dsp {

struct SincKernel;

// Resamples one endless stream of samples by a fixed ratio with the shared sinc kernels.
// process() never allocates: the history is sized in setup() from the largest input chunk.
class StreamResampler
{
public:
    StreamResampler() = default;

    void setup(double ratio, int quality, int maxChunk);
    void reset();

    // Consumes `count` input samples (zeros when `input` is null) and writes at most `capacity`
    // outputs; returns how many were written. A count of 0 only drains what is buffered.
    int process(const float *input, int count, float *output, int capacity);

    // Output frames by which the stream lags its input.
    int latency() const;
    // Output room one call with `count` inputs needs.
    int maxOutput(int count) const;

    double ratio() const { return m_ratio; }
    int halfWidth() const { return m_halfWidth; }
    core::Frames inputCount() const { return m_inputCount; }
    core::Frames outputCount() const { return m_outputCount; }

private:
    void dropBefore(core::Frames index);
    int produce(float *output, int capacity);

    const SincKernel *m_kernel = nullptr;
    double m_ratio = 1.0;
    double m_scale = 1.0;
    int m_halfWidth = 0;
    int m_maxChunk = 1;
    std::vector<float> m_history;
    core::Frames m_firstIndex = 0;
    core::Frames m_fill = 0;
    core::Frames m_inputCount = 0;
    core::Frames m_outputCount = 0;
};

} // namespace cv::dsp
