#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

namespace {

// State this small only decays further; zeroing it keeps silent tails out of denormal arithmetic.
constexpr double kFlushBelow = 1e-30;

} // namespace

void BiquadFilter::setCoefficients(const BiquadCoefficients &coefficients)
{
    current = coefficients;
    target = coefficients;
    rampRemaining = 0;
}

void BiquadFilter::setTarget(const BiquadCoefficients &coefficients)
{
    if (coefficients == target)
        return;
    target = coefficients;
    if (rampLength > 0) {
        const double n = rampLength;
        rampRemaining = rampLength;
        increments.b0 = (target.b0 - current.b0) / n;
        increments.b1 = (target.b1 - current.b1) / n;
        increments.b2 = (target.b2 - current.b2) / n;
        increments.a1 = (target.a1 - current.a1) / n;
        increments.a2 = (target.a2 - current.a2) / n;
    } else {
        current = target;
        rampRemaining = 0;
    }
}

void BiquadFilter::setRampLength(int samples)
{
    rampLength = std::max(samples, 0);
}

void BiquadFilter::reset()
{
    state.fill(State{});
}

void BiquadFilter::process(float *const *channels, int channelCount, int frames)
{
    if (frames <= 0 || channels == nullptr)
        return;
    const int nch = std::clamp(channelCount, 0, kMaxChannels);

    int t = 0;
    // Sample-major while the ramp runs: every channel must see the same coefficients on the same frame.
    for (; t < frames && rampRemaining > 0; ++t) {
        --rampRemaining;
        if (rampRemaining == 0) {
            current = target;
        } else {
            current.b0 += increments.b0;
            current.b1 += increments.b1;
            current.b2 += increments.b2;
            current.a1 += increments.a1;
            current.a2 += increments.a2;
        }
        for (int c = 0; c < nch; ++c) {
            State &st = state[size_t(c)];
            const double x = channels[c][t];
            const double y = current.b0 * x + st.s1;
            st.s1 = current.b1 * x - current.a1 * y + st.s2;
            st.s2 = current.b2 * x - current.a2 * y;
            channels[c][t] = float(y);
        }
    }
    if (t < frames)
        processStatic(channels, nch, t, frames - t);
}

void BiquadFilter::processStatic(float *const *channels, int channelCount, int first, int frames)
{
    const double b0 = current.b0, b1 = current.b1, b2 = current.b2, a1 = current.a1, a2 = current.a2;
    for (int c = 0; c < channelCount; ++c) {
        float *p = channels[c] + first;
        double s1 = state[size_t(c)].s1;
        double s2 = state[size_t(c)].s2;
        int t = 0;
        for (; t + 4 <= frames; t += 4) {
            for (int k = 0; k < 4; ++k) {
                const double x = p[t + k];
                const double y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                p[t + k] = float(y);
            }
        }
        for (; t < frames; ++t) {
            const double x = p[t];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            p[t] = float(y);
        }
        if (std::abs(s1) < kFlushBelow && std::abs(s2) < kFlushBelow)
            s1 = s2 = 0.0;
        state[size_t(c)].s1 = s1;
        state[size_t(c)].s2 = s2;
    }
}

} // namespace cv::dsp
