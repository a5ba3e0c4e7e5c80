/*
 * Measures how alike two channels are and prepares their samples for a scope display. The meter
 * needs init before a stream, update for its blocks in order, and value whenever a reading is
 * wanted; scopePoints keeps no state.
 */
#include "dsp/CorrelationMeter.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

// At 48 kHz and 100 ms the coefficient is 1 - exp(-1/4800), about 0.000208, so a step reaches 63 %
// after 4800 frames. Without a usable rate or time it is 1, and the averages simply follow the
// latest sample.
void CorrelationMeter::init(double sampleRate, double timeMs)
{
    coefficient = (sampleRate > 0.0 && timeMs > 0.0) ? 1.0 - std::exp(-1.0 / (timeMs * 0.001 * sampleRate)) : 1.0;
    meanLeftSquared = meanRightSquared = meanProduct = 0.0;
}

void CorrelationMeter::update(const float *left, const float *right, int32_t count)
{
    double ll = meanLeftSquared, rr = meanRightSquared, lr = meanProduct;
    const double k = coefficient;
    for (int32_t i = 0; i < count; ++i) {
        const double l = left[i];
        const double r = right[i];
        ll += (l * l - ll) * k;
        rr += (r * r - rr) * k;
        lr += (l * r - lr) * k;
    }
    // Silence must not leave denormal residue, and one non-finite sample from a faulty
    // plug-in must not freeze the meter at NaN for the rest of the session.
    if ((ll < 1e-30 && rr < 1e-30) || !std::isfinite(ll) || !std::isfinite(rr) || !std::isfinite(lr))
        ll = rr = lr = 0.0;
    meanLeftSquared = ll;
    meanRightSquared = rr;
    meanProduct = lr;
}

double CorrelationMeter::value() const
{
    const double d = std::sqrt(meanLeftSquared * meanRightSquared);
    // Written as a negated comparison so that a NaN also ends up as 0.
    if (!(d > 1e-12))
        return 0.0;
    return std::clamp(meanProduct / d, -1.0, 1.0);
}

int32_t scopePoints(const float *left, const float *right, core::Frames count, int32_t maxPoints, ScopePoint *out,
                    bool rotate)
{
    if (count <= 0 || maxPoints <= 0)
        return 0;
    // Single precision on purpose: the points feed a float vertex buffer.
    constexpr float kHalfRoot2 = 0.70710678118654752f;
    auto put = [&](int32_t j, float l, float r) {
        // With rotate, left = right = 0.5 becomes x = 0, y = 0.707.
        out[j] = rotate ? ScopePoint{(r - l) * kHalfRoot2, (l + r) * kHalfRoot2} : ScopePoint{l, r};
    };
    if (count <= maxPoints) {
        for (int32_t i = 0; i < int32_t(count); ++i)
            put(i, left[i], right[i]);
        return int32_t(count);
    }
    const int64_t m = maxPoints;
    for (int32_t j = 0; j < maxPoints; ++j) {
        // Ten frames into four points gives segments starting at 0, 2, 5 and 7; as count exceeds
        // maxPoints, none is empty.
        const core::Frames begin = count * j / m;
        const core::Frames end = count * (j + 1) / m;
        core::Frames best = begin;
        // Starting below zero lets a silent segment pick its first frame.
        double bestEnergy = -1.0;
        for (core::Frames i = begin; i < end; ++i) {
            const double e = double(left[i]) * left[i] + double(right[i]) * right[i];
            if (e > bestEnergy) {
                bestEnergy = e;
                best = i;
            }
        }
        put(j, left[best], right[best]);
    }
    return maxPoints;
}

} // namespace cv::dsp
