#include "engine/StripMixing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::engine {

namespace {

constexpr float kMinusThreeDb = 0.70710677f;
constexpr float kSqrtTwo = 1.4142135f;

// ln(10) / 20: exp(v x this) is 10^(v / 20).
constexpr float kDbToExponent = 0.115129255f;

// The per-frame gain: a ramp read frame by frame, or one value for the whole chunk.
struct RampGain {
    const float *g;
    float operator()(int k) const noexcept { return g[k]; }
};
struct SteadyGain {
    float g;
    float operator()(int) const noexcept { return g; }
};

template<typename Gain>
void mixToMono(float *d, const float *const *s, int count, int n, Gain g) noexcept
{
    if (count == 1) {
        for (int k = 0; k < n; ++k)
            d[k] += s[0][k] * g(k);
        return;
    }
    if (count == 6) {
        for (int k = 0; k < n; ++k)
            d[k] += (s[0][k] + s[1][k] + kSqrtTwo * s[2][k] + kMinusThreeDb * (s[4][k] + s[5][k])) * 0.5f * g(k);
        return;
    }
    const float share = 1.0f / float(count);
    for (int c = 0; c < count; ++c) {
        for (int k = 0; k < n; ++k)
            d[k] += s[c][k] * g(k) * share;
    }
}

// The wider destinations. The products keep their order (source x gain x side) whichever
// gain and side functions come in, so every path rounds alike.
template<typename Gain, typename Left, typename Right>
void mixToWide(float *const *destination, int destinationCount, const float *const *source, int sourceCount, int n,
               Gain g, Left left, Right right) noexcept
{
    float *d0 = destination[0];
    float *d1 = destination[1];
    if (sourceCount == 1) {
        const float *s = source[0];
        for (int k = 0; k < n; ++k) {
            d0[k] += s[k] * g(k) * left(k);
            d1[k] += s[k] * g(k) * right(k);
        }
        return;
    }
    if (sourceCount == 6 && destinationCount < 6) {
        const float *const *s = source;
        for (int k = 0; k < n; ++k) {
            d0[k] += (s[0][k] + kMinusThreeDb * s[2][k] + kMinusThreeDb * s[4][k]) * g(k) * left(k);
            d1[k] += (s[1][k] + kMinusThreeDb * s[2][k] + kMinusThreeDb * s[5][k]) * g(k) * right(k);
        }
        return;
    }
    const float *s0 = source[0];
    const float *s1 = source[1];
    for (int k = 0; k < n; ++k)
        d0[k] += s0[k] * g(k) * left(k);
    for (int k = 0; k < n; ++k)
        d1[k] += s1[k] * g(k) * right(k);
    const int common = std::min(sourceCount, destinationCount);
    for (int c = 2; c < common; ++c) {
        for (int k = 0; k < n; ++k)
            destination[c][k] += source[c][k] * g(k);
    }
}

// Frame k of a side's ramp; with equal ends every frame gets the start exactly, which the
// steady form hands the loops as one value.
struct SideRamp {
    float from;
    float step;
    float operator()(int k) const noexcept { return from + float(k + 1) * step; }
};

template<typename Gain>
void mixWithGain(float *const *destination, int destinationCount, const float *const *source, int sourceCount, int n,
                 Gain g, const MixRamp &ramp) noexcept
{
    if (destinationCount == 1)
        return mixToMono(destination[0], source, sourceCount, n, g);
    // The ramp's ends in locals: read through `ramp` they would be read again after every
    // store (a destination could be the ramp's memory, as far as the compiler knows), which
    // keeps these loops from running several frames at a time.
    const float left0 = ramp.left0;
    const float right0 = ramp.right0;
    const float stepLeft = (ramp.left1 - left0) / float(n);
    const float stepRight = (ramp.right1 - right0) / float(n);
    if (stepLeft == 0.0f && stepRight == 0.0f)
        return mixToWide(destination, destinationCount, source, sourceCount, n, g, SteadyGain{left0},
                         SteadyGain{right0});
    mixToWide(destination, destinationCount, source, sourceCount, n, g, SideRamp{left0, stepLeft},
              SideRamp{right0, stepRight});
}

} // namespace

PanGains panGains(double pan, PanLaw law) noexcept
{
    const double p = std::clamp(std::isfinite(pan) ? pan : 0.0, -1.0, 1.0);
    if (law == PanLaw::Balance)
        return {p > 0.0 ? float(1.0 - p) : 1.0f, p < 0.0 ? float(1.0 + p) : 1.0f};
    if (p <= -1.0)
        return {1.0f, 0.0f};
    if (p >= 1.0)
        return {0.0f, 1.0f};
    const double angle = (p + 1.0) * std::numbers::pi / 4.0;
    return {float(std::cos(angle)), float(std::sin(angle))};
}

void fillRamp(float *out, int n, float from, float to) noexcept
{
    if (n <= 0)
        return;
    if (from == to) {
        std::fill_n(out, n, to);
        return;
    }
    const float step = (to - from) / float(n);
    for (int k = 0; k < n - 1; ++k)
        out[k] = from + step * float(k + 1);
    out[n - 1] = to;
}

void dbToGainBuffer(float *values, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        values[k] = values[k] <= -144.0f ? 0.0f : std::exp(values[k] * kDbToExponent);
}

float dbToGain(double db) noexcept
{
    return db <= -144.0 || std::isnan(db) ? 0.0f : float(std::pow(10.0, db / 20.0));
}

void renderEnvelope(const model::Keyframe *keys, int count, core::Frames first, int n, double fallback,
                    float *out) noexcept
{
    if (count <= 0) {
        std::fill_n(out, n, float(fallback));
        return;
    }
    // The segment holding `first` by binary search, then walk forward: a chunk crosses few keys.
    int i = int(std::upper_bound(keys, keys + count, first,
                                 [](core::Frames f, const model::Keyframe &key) { return f < key.frame; })
                - keys)
            - 1;
    int k = 0;
    while (k < n) {
        const core::Frames frame = first + k;
        while (i + 1 < count && keys[i + 1].frame <= frame)
            ++i;
        if (i < 0 || i >= count - 1) {
            const float value = float(i < 0 ? keys[0].value : keys[count - 1].value);
            const core::Frames until = i < 0 ? keys[0].frame : first + n;
            for (; k < n && first + k < until; ++k)
                out[k] = value;
            continue;
        }
        const model::SegmentCurve c = model::segmentCurve(keys, count, i);
        const core::Frames segmentEnd = keys[i + 1].frame;
        for (; k < n && first + k < segmentEnd; ++k) {
            const double t = (double(first + k) - c.x0) / c.dx;
            out[k] = float(((c.c3 * t + c.c2) * t + c.c1) * t + c.y0);
        }
    }
}

void mixInto(float *const *destination, int destinationCount, const float *const *source, int sourceCount, int n,
             const MixRamp &ramp) noexcept
{
    if (destinationCount <= 0 || sourceCount <= 0 || n <= 0)
        return;
    if (ramp.gain)
        return mixWithGain(destination, destinationCount, source, sourceCount, n, RampGain{ramp.gain}, ramp);
    mixWithGain(destination, destinationCount, source, sourceCount, n, SteadyGain{ramp.steadyGain}, ramp);
}

} // namespace cv::engine
