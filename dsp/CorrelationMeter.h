#pragma once

#include "core/Types.h"

#include <cstdint>

namespace cv::dsp {

// Running correlation between left and right for the engine's phase meters: exponential
// averages of L^2, R^2 and L x R with one time constant. Runs on the audio thread; no locks,
// no allocation.
struct CorrelationMeter {
    double coefficient = 1.0;
    double meanLeftSquared = 0.0;
    double meanRightSquared = 0.0;
    double meanProduct = 0.0;

    void init(double sampleRate, double timeMs);
    void update(const float *left, const float *right, int32_t count);
    // -1 (opposite) .. 1 (identical); 0 for silence.
    double value() const;
};

struct ScopePoint {
    float x = 0.0f;
    float y = 0.0f;
};

// Reduces a stereo block to at most maxPoints goniometer points, keeping the loudest pair of
// each segment so that peaks stay visible. With rotate, mono draws a vertical line and
// out-of-phase content a horizontal one. Returns the number of points written.
int32_t scopePoints(const float *left, const float *right, core::Frames count, int32_t maxPoints, ScopePoint *out,
                    bool rotate);

} // namespace cv::dsp
