#include "core/PeakMagnitude.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::core {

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

} // namespace cv::core
