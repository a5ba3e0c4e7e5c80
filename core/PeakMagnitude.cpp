#include "core/PeakMagnitude.h"

#include "core/SimdPath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::core {

namespace {

using Int8 = std::int32_t __attribute__((vector_size(32)));

// Whether any of n samples is NaN or infinity: its exponent bits are all set. Only the bits
// are looked at, so this runs sixteen samples at a time even without fast-math, on two
// independent chains.
[[gnu::always_inline]] inline bool anyNonFinite(const float *x, std::size_t n)
{
    constexpr std::int32_t kExponent = 0x7f800000;
    Int8 found[2] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Int8 a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 8, sizeof b);
        found[0] |= (a & kExponent) == kExponent;
        found[1] |= (b & kExponent) == kExponent;
    }
    bool any = false;
    const Int8 both = found[0] | found[1];
    for (int j = 0; j < 8; ++j)
        any = any || both[j] != 0;
    for (; i < n; ++i) {
        std::int32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        any = any || (bits & kExponent) == kExponent;
    }
    return any;
}

[[gnu::target("avx2")]] bool anyNonFiniteWide(const float *x, std::size_t n)
{
    return anyNonFinite(x, n);
}

bool anyNonFinitePlain(const float *x, std::size_t n)
{
    return anyNonFinite(x, n);
}

} // namespace

// A maximum does not depend on the order it is taken in, so it is taken sixteen samples at a
// time in four lanes: the same float a sample-by-sample loop finds.
float largestMagnitude(const float *x, std::size_t count) noexcept
{
    float largest = 0.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
    for (; i + 16 <= count; i += 16) {
        // maxps gives its second operand when the first is NaN.
        a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), a);
        b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude), b);
        c = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 8), magnitude), c);
        d = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 12), magnitude), d);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
    for (const float lane : lanes)
        largest = std::max(largest, lane);
#endif
    for (; i < count; ++i)
        largest = std::max(largest, std::fabs(x[i]));
    return largest;
}

void silenceNonFinite(float *x, std::size_t count) noexcept
{
    const bool wide = simdAllows(SimdPath::Avx2);
    if (!(wide ? anyNonFiniteWide(x, count) : anyNonFinitePlain(x, count)))
        return;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i]))
            x[i] = 0.0f;
}

} // namespace cv::core
