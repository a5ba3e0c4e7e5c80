/*
 * Filters a stream with a kernel cut into partitions of e samples. process stores an incoming
 * sample in m_history and answers it at once with a dot product against the kernel's head plus one
 * value from m_tail. When a period of e samples is full it calls blockStep, which adds the
 * spectrum of the last 2e inputs to a ring, multiplies the ring with the kernel's spectra and
 * leaves the later partitions' share of the next period in m_tail. bind must come first because it
 * sizes these buffers. The inner loops exist in a plain and an AVX2 form, chosen at run time.
 */
#include "dsp/fx/reverb/PartitionedConvolver.h"

#include "core/SimdPath.h"
#include "dsp/RealFft.h"

#include <immintrin.h>

#include <algorithm>
#include <utility>

namespace cv::dsp::fx {

namespace {

// The partition sizes are multiples of 8, so eight independent sums cover every term
// and let the compiler keep them in vector lanes.
template<int Lanes>
inline float dotBody(const float *a, const float *b, int n)
{
    // Needs n to be a multiple of Lanes: with 8 lanes and n = 12, the second pass would read up to
    // index 15.
    float sum[Lanes] = {};
    for (int i = 0; i < n; i += Lanes)
        for (int l = 0; l < Lanes; ++l)
            sum[l] += a[i + l] * b[i + l];
    float total = 0.0f;
    for (int l = 0; l < Lanes; ++l)
        total += sum[l];
    return total;
}

float dotPlain(const float *a, const float *b, int n) { return dotBody<8>(a, b, n); }

// Two accumulators let successive multiply-adds overlap instead of each waiting for the one
// before. The loads are unaligned because process moves the history pointer by one float per
// sample.
[[gnu::target("avx2,fma")]] float dotWide(const float *a, const float *b, int n)
{
    __m256 s0 = _mm256_setzero_ps();
    __m256 s1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    // With n a multiple of 8, either nothing or exactly eight terms remain: n = 24 takes one pass
    // of 16 and then this step.
    if (i < n)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    const __m256 s = _mm256_add_ps(s0, s1);
    // Folds eight lanes to four, then two, then one.
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
}

using DotFn = float (*)(const float *, const float *, int);

// dotWide holds AVX2 and FMA instructions whatever the rest of the file is built for, so it is
// reached only through this run-time check. It adds in another order than dotPlain and rounds each
// multiply-add once, so the last bits of the two results can differ.
DotFn dotKernel()
{
    return core::simdAllows(core::SimdPath::Avx2) ? dotWide : dotPlain;
}

// Complex multiply-accumulate of split spectra, two partitions at a time so each
// accumulator value is loaded and stored once per pair.
template<bool Pair>
inline void macBody(float *accRe, float *accIm, const float *h0, const float *x0, const float *h1, const float *x1,
                    int m)
{
    const float *h0i = h0 + m;
    const float *x0i = x0 + m;
    const float *h1i = h1 + m;
    const float *x1i = x1 + m;
    for (int k = 0; k < m; ++k) {
        // A spectrum keeps m real parts followed by m imaginary parts. For h = 1 + 2i and x = 3 +
        // 4i this gives re = 3 - 8 = -5 and im = 4 + 6 = 10.
        float re = h0[k] * x0[k] - h0i[k] * x0i[k];
        float im = h0[k] * x0i[k] + h0i[k] * x0[k];
        if constexpr (Pair) {
            re += h1[k] * x1[k] - h1i[k] * x1i[k];
            im += h1[k] * x1i[k] + h1i[k] * x1[k];
        }
        accRe[k] += re;
        accIm[k] += im;
    }
}

// A null h1 means a single partition, the odd one left at the end of blockStep's loop. Choosing
// the template here keeps that test out of the loop over the bins.
void macPlain(float *accRe, float *accIm, const float *h0, const float *x0, const float *h1, const float *x1, int m)
{
    if (h1)
        macBody<true>(accRe, accIm, h0, x0, h1, x1, m);
    else
        macBody<false>(accRe, accIm, h0, x0, h1, x1, m);
}

// The stride m is a multiple of 4; bins past e are zero in both operands.
[[gnu::target("avx2,fma")]] void macWide(float *accRe, float *accIm, const float *h0, const float *x0,
                                         const float *h1, const float *x1, int m)
{
    int k = 0;
    for (; k + 8 <= m; k += 8) {
        __m256 re = _mm256_loadu_ps(accRe + k);
        __m256 im = _mm256_loadu_ps(accIm + k);
        const __m256 hr = _mm256_loadu_ps(h0 + k);
        const __m256 hi = _mm256_loadu_ps(h0 + m + k);
        const __m256 xr = _mm256_loadu_ps(x0 + k);
        const __m256 xi = _mm256_loadu_ps(x0 + m + k);
        re = _mm256_fmadd_ps(hr, xr, re);
        // fnmadd subtracts the product from the accumulator, which supplies the minus sign of the
        // real part.
        re = _mm256_fnmadd_ps(hi, xi, re);
        im = _mm256_fmadd_ps(hr, xi, im);
        im = _mm256_fmadd_ps(hi, xr, im);
        if (h1) {
            const __m256 gr = _mm256_loadu_ps(h1 + k);
            const __m256 gi = _mm256_loadu_ps(h1 + m + k);
            const __m256 yr = _mm256_loadu_ps(x1 + k);
            const __m256 yi = _mm256_loadu_ps(x1 + m + k);
            re = _mm256_fmadd_ps(gr, yr, re);
            re = _mm256_fnmadd_ps(gi, yi, re);
            im = _mm256_fmadd_ps(gr, yi, im);
            im = _mm256_fmadd_ps(gi, yr, im);
        }
        _mm256_storeu_ps(accRe + k, re);
        _mm256_storeu_ps(accIm + k, im);
    }
    // Takes the four bins left when m is not a multiple of 8: m = 12 does bins 0 to 7 above and 8
    // to 11 here.
    for (; k < m; ++k) {
        accRe[k] += h0[k] * x0[k] - h0[m + k] * x0[m + k];
        accIm[k] += h0[k] * x0[m + k] + h0[m + k] * x0[k];
        if (h1) {
            accRe[k] += h1[k] * x1[k] - h1[m + k] * x1[m + k];
            accIm[k] += h1[k] * x1[m + k] + h1[m + k] * x1[k];
        }
    }
}

using MacFn = void (*)(float *, float *, const float *, const float *, const float *, const float *, int);

MacFn macKernel()
{
    return core::simdAllows(core::SimdPath::Avx2) ? macWide : macPlain;
}

} // namespace

void PartitionedConvolver::bind(std::shared_ptr<const ConvolutionKernel> kernel, int offset)
{
    m_kernel = std::move(kernel);
    if (!m_kernel) {
        m_history.clear();
        m_tail.clear();
        m_spectrumHistory.clear();
        m_accumulator.clear();
        m_scratch.clear();
        return;
    }
    const int e = m_kernel->partitionSize;
    const int p = m_kernel->partitionCount;
    const size_t m = static_cast<size_t>(m_kernel->spectrumStride);
    // Brings any offset, negative ones included, into 0 to e - 1. With e = 64, an offset of -16
    // gives 48 and 80 gives 16; starting at 48, the first FFT work comes after 16 samples.
    m_startPhase = (e + offset % e) % e;
    m_history.assign(static_cast<size_t>(2 * e), 0.0f);
    m_tail.assign(static_cast<size_t>(e), 0.0f);
    // A kernel of one partition is handled by the direct filter alone, so it needs no spectra or
    // scratch space. m_tail is still allocated, since process reads it for every sample.
    if (p >= 2) {
        m_spectrumHistory.assign(static_cast<size_t>(p - 1) * 2 * m, 0.0f);
        m_accumulator.assign(2 * m, 0.0f);
        m_scratch.assign(static_cast<size_t>(2 * e + 2), 0.0f);
    } else {
        m_spectrumHistory.clear();
        m_accumulator.clear();
        m_scratch.clear();
    }
    m_phase = m_startPhase;
    m_ringIndex = 0;
}

// Returns to the state after bind without allocating and keeps the kernel. m_accumulator and
// m_scratch are left alone because blockStep overwrites what it uses of them before reading it.
void PartitionedConvolver::reset()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    std::fill(m_tail.begin(), m_tail.end(), 0.0f);
    std::fill(m_spectrumHistory.begin(), m_spectrumHistory.end(), 0.0f);
    m_phase = m_startPhase;
    m_ringIndex = 0;
}

void PartitionedConvolver::process(const float *in, float *out, int64_t count)
{
    if (!m_kernel)
        return;
    const int e = m_kernel->partitionSize;
    const float *head = m_kernel->head.data();
    float *history = m_history.data();
    const float *tail = m_tail.data();
    const DotFn dot = dotKernel();
    int64_t done = 0;
    while (done < count) {
        // Stops at the period boundary or the end of the input, whichever is nearer, so calls may
        // have any length. With e = 64, phase 48 and count 100 the runs are 16, 64 and 20 samples.
        const int n = int(std::min<int64_t>(e - m_phase, count - done));
        for (int i = 0; i < n; ++i) {
            const int q = m_phase + i;
            history[e + q] = in[done + i];
            // The window ends at history[e + q], the sample just stored, which meets head[e - 1];
            // the head is therefore held in reversed time order.
            out[done + i] = dot(history + q + 1, head, e) + tail[q];
        }
        done += n;
        m_phase += n;
        if (m_phase == e) {
            // Has to run before the next sample is taken: it refreshes the tail for the coming
            // period and frees the upper half of the history.
            blockStep();
            m_phase = 0;
        }
    }
}

void PartitionedConvolver::blockStep()
{
    const ConvolutionKernel &k = *m_kernel;
    const int e = k.partitionSize;
    float *history = m_history.data();
    // m_tail keeps the zeros from bind here, so the output is the direct filter's alone.
    if (k.partitionCount < 2) {
        std::copy(history + e, history + 2 * e, history);
        return;
    }
    const int m = k.spectrumStride;
    const int slotCount = k.partitionCount - 1;
    float *scratch = m_scratch.data();
    k.fft->forward(history, scratch);

    // Moves on to the oldest slot and overwrites it, so the ring holds the newest P - 1 input
    // spectra.
    m_ringIndex = m_ringIndex == slotCount - 1 ? 0 : m_ringIndex + 1;
    float *slot = m_spectrumHistory.data() + static_cast<size_t>(m_ringIndex) * 2 * static_cast<size_t>(m);
    // The transform gives interleaved pairs for bins 0 to e; they are split to suit the multiply
    // loops. Slot entries past e keep the zeros from bind.
    for (int b = 0; b <= e; ++b) {
        slot[b] = scratch[2 * b];
        slot[m + b] = scratch[2 * b + 1];
    }

    float *accRe = m_accumulator.data();
    float *accIm = accRe + m;
    std::fill(m_accumulator.begin(), m_accumulator.end(), 0.0f);
    const float *spectra = k.spectra.data();
    const float *inputs = m_spectrumHistory.data();
    const size_t stride = 2 * static_cast<size_t>(m);
    const MacFn mac = macKernel();
    // Partition 0 here is the kernel's second one, delayed by e samples, and meets the newest
    // spectrum; each later one meets a spectrum one period older. With three slots and m_ringIndex
    // 0, partitions 0, 1 and 2 read slots 0, 2 and 1.
    auto inputSlot = [&](int partition) {
        int s = m_ringIndex - partition;
        if (s < 0)
            s += slotCount;
        return inputs + static_cast<size_t>(s) * stride;
    };
    int p = 0;
    // Five spectra run as 0 with 1, 2 with 3, and then 4 alone.
    for (; p + 1 < slotCount; p += 2)
        mac(accRe, accIm, spectra + static_cast<size_t>(p) * stride, inputSlot(p),
            spectra + static_cast<size_t>(p + 1) * stride, inputSlot(p + 1), m);
    if (p < slotCount)
        mac(accRe, accIm, spectra + static_cast<size_t>(p) * stride, inputSlot(p), nullptr, nullptr, m);

    for (int b = 0; b <= e; ++b) {
        scratch[2 * b] = accRe[b];
        scratch[2 * b + 1] = accIm[b];
    }
    k.fft->inverse(scratch, scratch);
    // Only the second half is a valid linear convolution; the first half is spoiled by the
    // circular wrap of the transform.
    std::copy(scratch + e, scratch + 2 * e, m_tail.begin());
    std::copy(history + e, history + 2 * e, history);
}

} // namespace cv::dsp::fx
