#include "media/Ditherer.h"

#include "core/SimdPath.h"

#include <algorithm>
#include <cmath>

namespace cv::media {

namespace {

inline uint32_t step(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

constexpr double kTwoPow32Inv = 1.0 / 4294967296.0;

// Undithered quantisation to at most 24 bits in single precision, giving the very integers
// of the double-precision rule floor(x * 2^(bits-1) + 0.5): the scaling by a power of two
// is exact; clamping before the rounding instead of after changes nothing, as the bounds
// are integers; and the rounding splits the value into its truncation and the remainder,
// both exact in single precision (a float sum with 0.5 is not: just below 0.5 it rounds
// up to 1). Plain compares and selects, so the compiler vectorises the loop.
[[gnu::always_inline]] inline int64_t quantizeNearest(const float *x, int64_t n, int bits, int32_t *out)
{
    const float c = std::ldexp(1.0f, bits - 1);
    const float lo = -c;
    const float hi = c - 1.0f;
    int64_t clipped = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        clipped += (v > 1.0f) | (v < -1.0f);
        const float finite = v == v ? v : 0.0f; // NaN becomes silence
        const float y = std::min(std::max(finite * c, lo), hi);
        const int32_t t = int32_t(y);
        const float rest = y - float(t);
        out[i] = t + int32_t(rest >= 0.5f) - int32_t(rest < -0.5f);
    }
    return clipped;
}

[[gnu::target("avx2,fma")]] int64_t quantizeNearestWide(const float *x, int64_t n, int bits, int32_t *out)
{
    return quantizeNearest(x, n, bits, out);
}

int64_t quantizeNearestPlain(const float *x, int64_t n, int bits, int32_t *out)
{
    return quantizeNearest(x, n, bits, out);
}

} // namespace

Ditherer::Ditherer(int channels, int mode, uint32_t seed)
    : m_mode(mode >= None && mode <= NoiseShaped ? mode : None)
{
    m_states.resize(size_t(std::max(channels, 1)));
    uint32_t s = seed != 0 ? seed : 0x9E3779B9u;
    for (State &state : m_states) {
        s = s * 1664525u + 1013904223u;
        state.random = s | 1u;
    }
}

void Ditherer::quantize(int channel, const float *x, int64_t n, int bits, int32_t *out)
{
    bits = std::clamp(bits, 1, 32);
    const double c = std::ldexp(1.0, bits - 1);
    const double lo = -c;
    const double hi = c - 1.0;
    const int states = int(m_states.size());
    State &st = m_states[size_t(((channel % states) + states) % states)];
    const int mode = bits >= 32 ? None : m_mode;
    if (mode == None && bits <= 24) {
        m_clipped += core::simdAllows(core::SimdPath::Avx2) ? quantizeNearestWide(x, n, bits, out)
                                                            : quantizeNearestPlain(x, n, bits, out);
        return;
    }

    int64_t clipped = 0;
    for (int64_t i = 0; i < n; ++i) {
        double v = x[i];
        if (v > 1.0 || v < -1.0)
            ++clipped;
        if (std::isnan(v))
            v = 0.0;
        // Infinities clamp here: the double range below holds any finite product.
        v = std::clamp(v, -4.0, 4.0) * c;
        double q;
        if (mode == None) {
            q = std::floor(v + 0.5);
        } else {
            if (mode == NoiseShaped)
                v -= 1.623 * st.e1 - 0.982 * st.e2 + 0.109 * st.e3;
            const uint32_t r1 = step(st.random);
            const uint32_t r2 = step(r1);
            st.random = r2;
            q = std::floor(double(r1) * kTwoPow32Inv - double(r2) * kTwoPow32Inv + v + 0.5);
        }
        q = std::clamp(q, lo, hi);
        if (mode == NoiseShaped) {
            st.e3 = st.e2;
            st.e2 = st.e1;
            st.e1 = std::clamp(q - v, -2.0, 2.0);
        }
        out[i] = int32_t(q);
    }
    m_clipped += clipped;
}

} // namespace cv::media
