#include "dsp/TruePeakDetector.h"

#include "core/SimdPath.h"
#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cv::dsp {

namespace {

constexpr int kTaps = TruePeakDetector::kTapsPerPhase;
// NaN and infinity fail `a <= kLargest`: a broken sample never becomes the peak.
constexpr float kLargest = std::numeric_limits<float>::max();
// Outputs judged together by the bound that lets quiet stretches skip the filter.
constexpr int kGroup = 64;

using Float8 = float __attribute__((vector_size(32)));

#pragma GCC push_options
// Lets the AVX2 build fuse the multiply-adds; the baseline build keeps them apart.
#pragma GCC optimize("fp-contract=fast")

[[gnu::always_inline]] inline float largestLane(const Float8 &lanes)
{
    Float8 v = lanes;
    v = v > __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3) ? v : __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v > __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5) ? v : __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    return std::max(v[0], v[1]);
}

// Largest finite |x| over n >= 8 samples, eight at a time; the last load overlaps the one
// before it rather than falling back to single samples. `a > best ? a : best` already
// ignores NaN; infinity is dropped before it, off the chain of maxima, and two chains
// alternate so that they do not wait on each other.
[[gnu::always_inline]] inline float absPeak(const float *x, int n)
{
    Float8 best[2] = {};
    auto take = [&best](const float *at, int lane) {
        Float8 v;
        std::memcpy(&v, at, sizeof v);
        Float8 a = v < 0.0f ? -v : v;
        a = a <= kLargest ? a : 0.0f;
        best[lane] = a > best[lane] ? a : best[lane];
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        take(x + i, 0);
        take(x + i + 8, 1);
    }
    for (; i + 8 <= n; i += 8)
        take(x + i, 0);
    if (i < n)
        take(x + n - 8, 1);
    return largestLane(best[0] > best[1] ? best[0] : best[1]);
}

// Largest |y| of `Phases` interpolation filters over `count` outputs; window[k + 23] is
// input k. Sixteen outputs at a time, so each broadcast tap feeds two vectors.
template <int Phases>
[[gnu::always_inline]] inline float interpolatedPeak(const float *coefficients, const float *window, int count)
{
    Float8 best = {};
    auto keep = [&best](const Float8 &y) {
        const Float8 a = y < 0.0f ? -y : y;
        best = a > best && a <= kLargest ? a : best;
    };
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        Float8 lo[Phases] = {};
        Float8 hi[Phases] = {};
#pragma GCC unroll 24
        for (int t = 0; t < kTaps; ++t) {
            Float8 x0, x1;
            std::memcpy(&x0, window + k + t, sizeof x0);
            std::memcpy(&x1, window + k + t + 8, sizeof x1);
            for (int p = 0; p < Phases; ++p) {
                const float c = coefficients[p * kTaps + t];
                lo[p] += c * x0;
                hi[p] += c * x1;
            }
        }
        for (int p = 0; p < Phases; ++p) {
            keep(lo[p]);
            keep(hi[p]);
        }
    }
    float peak = largestLane(best);
    for (; k < count; ++k)
        for (int p = 0; p < Phases; ++p) {
            float y = 0.0f;
            for (int t = 0; t < kTaps; ++t)
                y += coefficients[p * kTaps + t] * window[k + t];
            const float a = std::fabs(y);
            peak = a > peak && a <= kLargest ? a : peak;
        }
    return peak;
}

// One chunk of n new samples at window[23..]: raises the sample peak and returns the raised
// true peak. An output is a weighted sum of 24 inputs, so it cannot exceed the largest input
// under the filter times its phase's sum of |taps| (with a margin for rounding): groups whose
// bound stays at or below the peak found so far cannot change it and skip the filter. At 4x
// the middle phase has the largest sum, so a group may rule out the outer two phases and
// still need the middle one, which alone costs a third; its values are the same either way.
template <int Phases>
[[gnu::always_inline]] inline float chunkPeak(const float *coefficients, const float *window, int n,
                                              const GainBounds &bounds, float peak, float *samplePeak)
{
    // The groups' windows together cover the chunk and the 23 samples before it, which were
    // judged with the chunk before (or are the zeros of a reset): their largest inputs are
    // the sample peak as well.
    for (int k = 0; k < n; k += kGroup) {
        const int m = std::min(kGroup, n - k);
        const float local = absPeak(window + k, m + kTaps - 1);
        *samplePeak = std::max(*samplePeak, local);
        peak = std::max(peak, *samplePeak);
        if (Phases == 0 || local * bounds.any <= peak)
            continue;
        if (Phases == 3 && local * bounds.outer <= peak)
            peak = std::max(peak, interpolatedPeak<1>(coefficients + kTaps, window + k, m));
        else
            peak = std::max(peak, interpolatedPeak<Phases>(coefficients, window + k, m));
    }
    return peak;
}

using ChunkKernel = float (*)(const float *, const float *, int, const GainBounds &, float, float *);

[[gnu::target("avx2,fma")]] float chunk3Fused(const float *c, const float *w, int n, const GainBounds &g, float p,
                                              float *s)
{
    return chunkPeak<3>(c, w, n, g, p, s);
}

[[gnu::target("avx2,fma")]] float chunk1Fused(const float *c, const float *w, int n, const GainBounds &g, float p,
                                              float *s)
{
    return chunkPeak<1>(c, w, n, g, p, s);
}

[[gnu::target("avx2,fma")]] float chunk0Fused(const float *c, const float *w, int n, const GainBounds &g, float p,
                                              float *s)
{
    return chunkPeak<0>(c, w, n, g, p, s);
}

float chunk3Plain(const float *c, const float *w, int n, const GainBounds &g, float p, float *s)
{
    return chunkPeak<3>(c, w, n, g, p, s);
}

float chunk1Plain(const float *c, const float *w, int n, const GainBounds &g, float p, float *s)
{
    return chunkPeak<1>(c, w, n, g, p, s);
}

float chunk0Plain(const float *c, const float *w, int n, const GainBounds &g, float p, float *s)
{
    return chunkPeak<0>(c, w, n, g, p, s);
}

#pragma GCC pop_options

ChunkKernel chunkKernel(int phases)
{
    const bool fused = core::simdAllows(core::SimdPath::Avx2);
    switch (phases) {
    case 3: return fused ? chunk3Fused : chunk3Plain;
    case 1: return fused ? chunk1Fused : chunk1Plain;
    default: return fused ? chunk0Fused : chunk0Plain;
    }
}

} // namespace

TruePeakDetector::TruePeakDetector()
{
    configure(48000);
}

void TruePeakDetector::configure(int sampleRate)
{
    m_factor = sampleRate < 80000 ? 4 : sampleRate < 160000 ? 2 : 1;
    m_coefficients.clear();
    if (m_factor > 1) {
        const std::vector<double> proto = Oversampler::prototype(m_factor, kTaps, 90.0);
        m_coefficients.assign(size_t((m_factor - 1) * kTaps), 0.0f);
        for (int p = 1; p < m_factor; ++p)
            for (int t = 0; t < kTaps; ++t)
                m_coefficients[size_t((p - 1) * kTaps + (kTaps - 1 - t))] = float(proto[size_t(t * m_factor + p)]);
    }
    m_bounds = {};
    for (int p = 0; p + 1 < m_factor; ++p) {
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t)
            sum += std::abs(double(m_coefficients[size_t(p * kTaps + t)]));
        const float bound = float(sum * (1.0 + 1e-5));
        m_bounds.any = std::max(m_bounds.any, bound);
        if (2 * (p + 1) != m_factor)
            m_bounds.outer = std::max(m_bounds.outer, bound);
    }
    reset();
}

void TruePeakDetector::reset()
{
    m_window.fill(0.0f);
    m_truePeak = 0.0f;
    m_samplePeak = 0.0f;
}

void TruePeakDetector::process(const float *samples, int count) noexcept
{
    float samplePeak = m_samplePeak;
    float peak = m_truePeak;
    float *fresh = m_window.data() + (kTaps - 1);
    const ChunkKernel kernel = chunkKernel(m_factor - 1);
    for (int done = 0; done < count;) {
        const int n = std::min(kChunk, count - done);
        if (done >= kTaps - 1) {
            // The samples before this chunk are in the caller's block: filter it in place.
            peak = kernel(m_coefficients.data(), samples + done - (kTaps - 1), n, m_bounds, peak, &samplePeak);
        } else {
            std::memcpy(fresh, samples + done, size_t(n) * sizeof(float));
            peak = kernel(m_coefficients.data(), m_window.data(), n, m_bounds, peak, &samplePeak);
            std::memmove(m_window.data(), m_window.data() + n, size_t(kTaps - 1) * sizeof(float));
        }
        done += n;
    }
    // Only the first chunk went through the window; the next call needs the block's tail.
    if (count > kChunk)
        std::memcpy(m_window.data(), samples + count - (kTaps - 1), size_t(kTaps - 1) * sizeof(float));
    m_samplePeak = samplePeak;
    m_truePeak = peak;
}

double TruePeakDetector::truePeakDb() const
{
    return m_truePeak > 1e-10f ? 20.0 * std::log10(double(m_truePeak)) : -200.0;
}

} // namespace cv::dsp
