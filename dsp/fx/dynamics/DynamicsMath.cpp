#include "dsp/fx/dynamics/DynamicsMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::dsp::fx {

float onePoleCoefficient(double sampleRate, double milliseconds)
{
    if (!(milliseconds > 0.0))
        return 1.0f;
    return float(1.0 - std::exp(-1.0 / (sampleRate * milliseconds * 0.001)));
}

void levelsToReductions(float *level, int count, float threshold, float knee, float slope)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 floor = _mm_set1_ps(6.309573e-8f);
    const __m128 silence = _mm_set1_ps(-144.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 th = _mm_set1_ps(threshold);
    const __m128 kn = _mm_set1_ps(knee);
    const __m128 halfKnee = _mm_set1_ps(knee * 0.5f);
    const __m128 twoKnee = _mm_set1_ps(2.0f * knee);
    const __m128 sl = _mm_set1_ps(slope);
    const __m128 kneeOn = knee > 0.0f ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(level + i);
        const __m128i bits = _mm_castps_si128(x);
        const __m128 e = _mm_cvtepi32_ps(
            _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127)));
        const __m128 m = _mm_castsi128_ps(
            _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
        __m128 p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.045300375670194626f), m), _mm_set1_ps(0.2861661911010742f));
        p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(0.7053137421607971f));
        p = _mm_sub_ps(_mm_mul_ps(p, m), _mm_set1_ps(0.9066994786262512f));
        __m128 db = _mm_add_ps(_mm_mul_ps(p, _mm_sub_ps(m, two)), one);
        db = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(db, _mm_sub_ps(m, one)), e), _mm_set1_ps(6.020599842071533f));
        const __m128 audible = _mm_cmpgt_ps(x, floor);
        db = _mm_or_ps(_mm_and_ps(audible, db), _mm_andnot_ps(audible, silence));

        const __m128 over = _mm_sub_ps(db, th);
        const __m128 t = _mm_add_ps(over, halfKnee);
        const __m128 inKnee = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(sl, t), t), twoKnee);
        const __m128 above = _mm_and_ps(_mm_cmpgt_ps(over, zero), _mm_mul_ps(over, sl));
        const __m128 within = _mm_and_ps(kneeOn, _mm_cmple_ps(_mm_mul_ps(two, _mm_andnot_ps(sign, over)), kn));
        _mm_storeu_ps(level + i, _mm_or_ps(_mm_and_ps(within, inKnee), _mm_andnot_ps(within, above)));
    }
#endif
    for (; i < count; ++i)
        level[i] = compressorReduction(fastLevelDb(level[i]), threshold, knee, slope);
}

void gainsToFactors(float *gain, int count)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 db = _mm_loadu_ps(gain + i);
        const __m128 y = _mm_min_ps(_mm_mul_ps(db, _mm_set1_ps(0.16609640419483185f)), _mm_set1_ps(127.0f));
        __m128i whole = _mm_cvttps_epi32(y);
        // floor: truncation rounds negative values up (the mask is -1 where it did).
        whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), y)));
        const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(whole));
        __m128 g = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.0018970623f), f), _mm_set1_ps(0.010857931f));
        g = _mm_add_ps(_mm_mul_ps(g, f), _mm_set1_ps(0.066686377f));
        g = _mm_add_ps(_mm_mul_ps(g, f), _mm_set1_ps(0.30684978f));
        g = _mm_add_ps(_mm_mul_ps(g, _mm_sub_ps(f, one)), one);
        g = _mm_add_ps(_mm_mul_ps(g, f), one);
        g = _mm_mul_ps(g, _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, _mm_set1_epi32(127)), 23)));
        const __m128 audible = _mm_cmpgt_ps(db, _mm_set1_ps(-144.0f));
        g = _mm_and_ps(audible, g);
        const __m128 unchanged = _mm_cmpeq_ps(db, _mm_setzero_ps());
        _mm_storeu_ps(gain + i, _mm_or_ps(_mm_and_ps(unchanged, one), _mm_andnot_ps(unchanged, g)));
    }
#endif
    for (; i < count; ++i)
        gain[i] = gain[i] == 0.0f ? 1.0f : fastDbToGain(gain[i]);
}

void SlidingPeak::allocate(int window)
{
    m_window = std::max(1, window);
    int size = 4;
    while (size < m_window + 3)
        size <<= 1;
    m_values.assign(static_cast<size_t>(size), 0.0f);
    m_times.assign(static_cast<size_t>(size), 0);
    m_mask = size - 1;
    m_before.assign(static_cast<size_t>(m_window) + 1, 0.0f);
    m_current.assign(static_cast<size_t>(m_window) + 1, 0.0f);
    m_lastValues.assign(static_cast<size_t>(m_window), 0.0f);
    clear();
}

bool SlidingPeak::allLevels(const float *values, int count)
{
    // NaN and -0 order differently in the queue than in a maximum; they are rare.
    bool levels = true;
    for (int i = 0; i < count; ++i)
        levels &= values[i] >= 0.0f && !std::signbit(values[i]);
    return levels;
}

// The largest of a window ending at a frame is the largest of the part of it in the block
// before (from a suffix maximum) and of the part in its own block (a running maximum), the
// blocks being a window long (van Herk, Gil and Werman). The queue is rebuilt from the last
// window of values at the end: it holds those of them larger than all that came after, which
// does not depend on anything earlier.
void SlidingPeak::pushAllInBlocks(float *values, int count)
{
    const int w = m_window;
    const float none = -std::numeric_limits<float>::infinity();
    const auto larger = [](float a, float b) { return a < b ? b : a; };
    std::copy(values + count - w, values + count, m_lastValues.begin());

    // The window before the first value, from the queue: at each offset, the first queued
    // value that arrived at or after it is the largest from there on.
    float *before = m_before.data();
    int at = m_head;
    for (int j = 0; j <= w; ++j) {
        const int64_t from = m_counter - w + j;
        while (at != m_tail && m_times[size_t(at)] < from)
            at = (at + 1) & m_mask;
        before[j] = at != m_tail ? m_values[size_t(at)] : none;
    }

    float *current = m_current.data();
    for (int start = 0; start < count; start += w) {
        const int n = std::min(w, count - start);
        float *x = values + start;
        current[n] = none;
        for (int i = n - 1; i >= 0; --i)
            current[i] = larger(current[i + 1], x[i]);
        float running = none;
        for (int i = 0; i < n; ++i) {
            running = larger(running, x[i]);
            x[i] = larger(before[i + 1], running);
        }
        // Only a whole block can come before another.
        std::swap(before, current);
    }

    m_counter += count;
    m_head = 0;
    m_tail = 0;
    for (int i = 0; i < w; ++i) {
        const float value = m_lastValues[size_t(i)];
        while (m_head != m_tail && value >= m_values[size_t((m_tail - 1) & m_mask)])
            m_tail = (m_tail - 1) & m_mask;
        m_values[size_t(m_tail)] = value;
        m_times[size_t(m_tail)] = m_counter - w + i;
        m_tail = (m_tail + 1) & m_mask;
    }
}

void SlidingPeak::clear()
{
    m_head = 0;
    m_tail = 0;
    m_counter = 0;
}

double compressorCurve(double inputDb, double threshold, double ratio, double knee, double makeup)
{
    ratio = std::max(ratio, 1.0);
    const double d = inputDb - threshold;
    double out = inputDb;
    if (knee > 0.0 && knee >= 2.0 * std::fabs(d))
        out = inputDb + (1.0 / ratio - 1.0) * (d + knee / 2.0) * (d + knee / 2.0) / (2.0 * knee);
    else if (d > 0.0)
        out = threshold + d / ratio;
    return out + makeup;
}

double compressorAutoMakeup(double threshold, double ratio, double knee)
{
    return -0.5 * compressorCurve(0.0, threshold, ratio, knee, 0.0);
}

double expanderCurve(double inputDb, double threshold, double ratio, double range)
{
    if (inputDb >= threshold)
        return inputDb;
    return inputDb + std::max((inputDb - threshold) * (std::max(ratio, 1.0) - 1.0), std::min(range, 0.0));
}

} // namespace cv::dsp::fx
