#pragma once

#include "core/AudioBuffer.h"

#include <cstdint>
#include <vector>

namespace cv::dsp {

// A windowed-sinc interpolation kernel, tabulated once per quality and shared read-only.
// Distances are counted in zero crossings of the sinc; `table` holds R steps per crossing
// as (value, difference to the next value) so a lookup is one multiply-add.
struct SincKernel {
    struct Step {
        float value = 0.0f;
        float delta = 0.0f;
    };

    int zeroCrossings = 0;
    int resolution = 0;
    double attenuation = 0.0;
    double cutoff = 0.0;
    std::vector<Step> table; // zeroCrossings x resolution + 2 steps, the last two (0, 0)

    // Kernel value at a distance in table steps (0 beyond the last step).
    float at(double steps) const;
};

// The kernel of a quality 0..3 (values outside are clamped); built on first use, thread-safe.
const SincKernel &sincKernel(int quality);

// Band-limited value at `position` of a run of `count` samples whose first element is input
// index `first`. `scale` below 1 widens the kernel to also low-pass at that fraction of Nyquist.
float interpolate(const SincKernel &kernel, const float *samples, core::Frames first, core::Frames count, double position,
                  double scale, int halfWidth);

// ceil(frames x ratio) with the ratio clamped to 0.01..100; 0 for no frames.
core::Frames resampledLength(core::Frames frames, double ratio);

std::vector<float> resampleSignal(const float *samples, core::Frames count, double ratio, int quality);
core::AudioBuffer resampleBuffer(const core::AudioBuffer &buffer, int fromRate, int toRate, int quality);

// Clamping shared by the whole-signal and streaming resamplers.
double clampResampleRatio(double ratio);

} // namespace cv::dsp
