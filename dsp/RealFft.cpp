#include "dsp/RealFft.h"

#include "core/SimdPath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WL_FFT_X86 1
// The build targets baseline x86-64; the vector kernels are compiled for AVX2 + FMA
// and chosen at run time, so older processors still get the portable kernels.
#define WL_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace cv::dsp {

namespace {

// Below this many complex values the vector kernels have too little to chew on
// (and the fused permutation needs at least four groups of four).
constexpr int kMinVectorSize = 16;

// Stages whose blocks fit in this many complex values run block by block, so a block
// stays in the first-level cache through all of them (32 KiB of data).
constexpr int kCacheBlock = 4096;

// Floats per twiddle group of a radix-4 stage: three twiddles for four butterflies,
// real parts and imaginary parts each repeated for both lanes of a complex value.
constexpr int kGroupFloats = 48;

int reverseBits(int value, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((value >> b) & 1) << (bits - 1 - b);
    return r;
}

struct AlignedFree {
    void operator()(float *p) const { ::operator delete[](p, std::align_val_t(64)); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;

AlignedFloats allocateAligned(size_t count)
{
    auto *p = static_cast<float *>(::operator new[](count * sizeof(float), std::align_val_t(64)));
    std::fill(p, p + count, 0.0f);
    return AlignedFloats(p);
}

} // namespace

// Complex transform of size m (a power of two >= 4) on interleaved floats, forward sign,
// decimation in time: a permutation into bit-reversed order fused with 4-point DFTs,
// a radix-2 stage when log2(m) is odd, then radix-4 stages.
class ComplexFftPlan
{
public:
    explicit ComplexFftPlan(int m);

    // Reads m complex values in natural order from src, leaves their DFT in dst.
    // src may equal dst. With conjugateOutput every imaginary part is negated on the way out.
    // `vector` comes from vectorised(), asked once per real transform so that all its
    // steps take the same path.
    void transform(const float *src, float *dst, bool conjugateOutput, bool vector) const;

    bool vectorised() const { return m_vectorSize && core::simdAllows(core::SimdPath::Avx2); }

private:
    struct Stage {
        int quarter;   // size of the four sub-transforms the stage combines
        size_t offset; // of its twiddle groups in m_twiddles
    };

    void transformScalar(const float *src, float *dst, bool conjugateOutput) const;
#ifdef WL_FFT_X86
    WL_AVX2 void transformAvx2(const float *src, float *dst, bool conjugateOutput) const;
#endif

    int m_size = 0;
    int m_bits = 0;
    std::vector<int> m_reverse;
    std::vector<std::pair<int, int>> m_swaps;
    // The permutation moves whole groups of four: group a of each quarter of the input
    // lands in group reverse(a) over log2(m) - 4 bits, an involution, so pairs (a, b)
    // with a <= b can be exchanged in place.
    std::vector<std::pair<int, int>> m_groupPairs;
    bool m_radix2 = false;
    std::vector<Stage> m_stages;
    AlignedFloats m_twiddles;
    bool m_vectorSize = false;
};

ComplexFftPlan::ComplexFftPlan(int m)
    : m_size(m)
{
    while ((1 << m_bits) < m)
        ++m_bits;
    m_reverse.resize(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        m_reverse[size_t(i)] = reverseBits(i, m_bits);
        if (i < m_reverse[size_t(i)])
            m_swaps.emplace_back(i, m_reverse[size_t(i)]);
    }
    if (m >= 16) {
        for (int a = 0; a < m / 16; ++a) {
            const int b = reverseBits(a, m_bits - 4);
            if (a <= b)
                m_groupPairs.emplace_back(a, b);
        }
    }
    m_radix2 = (m_bits % 2) != 0;

    size_t total = 0;
    for (int d = m_radix2 ? 8 : 4; 4 * d <= m; d *= 4) {
        m_stages.push_back({d, total});
        total += size_t(d / 4) * kGroupFloats;
    }
    m_twiddles = allocateAligned(total + 1);
    for (const Stage &stage : m_stages) {
        const int d = stage.quarter;
        float *t = m_twiddles.get() + stage.offset;
        for (int j = 0; j < d; ++j) {
            float *group = t + size_t(j / 4) * kGroupFloats;
            const int lane = 2 * (j % 4);
            // Order in a group: W^j (second quarter input), W^2j (first), W^3j (third).
            for (int power = 1; power <= 3; ++power) {
                const double angle = -2.0 * std::numbers::pi * double(power) * j / (4.0 * d);
                const float c = float(std::cos(angle));
                const float s = float(std::sin(angle));
                float *slot = group + (power - 1) * 16;
                slot[lane] = slot[lane + 1] = c;
                slot[8 + lane] = slot[8 + lane + 1] = s;
            }
        }
    }
    m_vectorSize = m >= kMinVectorSize;
}

void ComplexFftPlan::transform(const float *src, float *dst, bool conjugateOutput, bool vector) const
{
#ifdef WL_FFT_X86
    if (vector) {
        transformAvx2(src, dst, conjugateOutput);
        return;
    }
#else
    (void)vector;
#endif
    transformScalar(src, dst, conjugateOutput);
}

namespace {

// 4-point DFT of four values held in bit-reversed order (y0, y2, y1, y3).
inline void fourPointScalar(float *z)
{
    const float sr = z[0] + z[2], si = z[1] + z[3];
    const float tr = z[0] - z[2], ti = z[1] - z[3];
    const float ur = z[4] + z[6], ui = z[5] + z[7];
    const float vr = z[4] - z[6], vi = z[5] - z[7];
    z[0] = sr + ur;
    z[1] = si + ui;
    z[4] = sr - ur;
    z[5] = si - ui;
    // t - i v and t + i v
    z[2] = tr + vi;
    z[3] = ti - vr;
    z[6] = tr - vi;
    z[7] = ti + vr;
}

// e^(-2 pi i j / 8) for j = 0..3, combining pairs of 4-point transforms.
constexpr float kRoot = 0.70710678118654752f;
constexpr float kEighthCos[4] = {1.0f, kRoot, 0.0f, -kRoot};
constexpr float kEighthSin[4] = {0.0f, -kRoot, -1.0f, -kRoot};

void radix2Scalar(float *z, int count)
{
    for (int base = 0; base < count; base += 8) {
        float *a = z + 2 * base;
        float *b = a + 8;
        for (int j = 0; j < 4; ++j) {
            const float wr = kEighthCos[j], wi = kEighthSin[j];
            const float br = b[2 * j] * wr - b[2 * j + 1] * wi;
            const float bi = b[2 * j] * wi + b[2 * j + 1] * wr;
            const float ar = a[2 * j], ai = a[2 * j + 1];
            a[2 * j] = ar + br;
            a[2 * j + 1] = ai + bi;
            b[2 * j] = ar - br;
            b[2 * j + 1] = ai - bi;
        }
    }
}

void radix4Scalar(float *z, int count, int d, const float *twiddles)
{
    for (int base = 0; base < count; base += 4 * d) {
        float *q0 = z + 2 * base;
        float *q1 = q0 + 2 * d;
        float *q2 = q1 + 2 * d;
        float *q3 = q2 + 2 * d;
        for (int j = 0; j < d; ++j) {
            const float *t = twiddles + size_t(j / 4) * kGroupFloats + 2 * (j % 4);
            const float w1r = t[0], w1i = t[8], w2r = t[16], w2i = t[24], w3r = t[32], w3i = t[40];
            const float fr = q0[2 * j], fi = q0[2 * j + 1];
            const float er0 = q1[2 * j], ei0 = q1[2 * j + 1];
            const float gr0 = q2[2 * j], gi0 = q2[2 * j + 1];
            const float hr0 = q3[2 * j], hi0 = q3[2 * j + 1];
            const float er = er0 * w2r - ei0 * w2i, ei = er0 * w2i + ei0 * w2r;
            const float gr = gr0 * w1r - gi0 * w1i, gi = gr0 * w1i + gi0 * w1r;
            const float hr = hr0 * w3r - hi0 * w3i, hi = hr0 * w3i + hi0 * w3r;
            const float sr = fr + er, si = fi + ei, tr = fr - er, ti = fi - ei;
            const float ur = gr + hr, ui = gi + hi, vr = gr - hr, vi = gi - hi;
            q0[2 * j] = sr + ur;
            q0[2 * j + 1] = si + ui;
            q2[2 * j] = sr - ur;
            q2[2 * j + 1] = si - ui;
            // l = -i (g' - h')
            q1[2 * j] = tr + vi;
            q1[2 * j + 1] = ti - vr;
            q3[2 * j] = tr - vi;
            q3[2 * j + 1] = ti + vr;
        }
    }
}

} // namespace

void ComplexFftPlan::transformScalar(const float *src, float *dst, bool conjugateOutput) const
{
    const int m = m_size;
    if (src == dst) {
        for (const auto &[i, r] : m_swaps) {
            std::swap(dst[2 * i], dst[2 * r]);
            std::swap(dst[2 * i + 1], dst[2 * r + 1]);
        }
    } else {
        for (int i = 0; i < m; ++i) {
            const int r = m_reverse[size_t(i)];
            dst[2 * r] = src[2 * i];
            dst[2 * r + 1] = src[2 * i + 1];
        }
    }
    for (int q = 0; q < m; q += 4)
        fourPointScalar(dst + 2 * q);
    if (m_radix2)
        radix2Scalar(dst, m);
    for (const Stage &stage : m_stages)
        radix4Scalar(dst, m, stage.quarter, m_twiddles.get() + stage.offset);
    if (conjugateOutput) {
        for (int i = 1; i < 2 * m; i += 2)
            dst[i] = -dst[i];
    }
}

#ifdef WL_FFT_X86

namespace {

WL_AVX2 inline __m256 oddSigns()
{
    return _mm256_castsi256_ps(_mm256_setr_epi32(0, int(0x80000000), 0, int(0x80000000), 0, int(0x80000000), 0,
                                                 int(0x80000000)));
}

WL_AVX2 inline __m256 evenSigns()
{
    return _mm256_castsi256_ps(_mm256_setr_epi32(int(0x80000000), 0, int(0x80000000), 0, int(0x80000000), 0,
                                                 int(0x80000000), 0));
}

WL_AVX2 inline __m256 swapParts(__m256 a)
{
    return _mm256_permute_ps(a, 0xB1);
}

// Four complex products a * w with w given as repeated real parts and repeated imaginary parts.
WL_AVX2 inline __m256 complexMultiply(__m256 a, __m256 wr, __m256 wi)
{
    return _mm256_fmaddsub_ps(a, wr, _mm256_mul_ps(swapParts(a), wi));
}

// Reverses the order of the four complex values.
WL_AVX2 inline __m256 reverseComplex(__m256 a)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a), 0x1B));
}

// Transposes four rows of four complex values.
WL_AVX2 inline void transpose4(__m256 &r0, __m256 &r1, __m256 &r2, __m256 &r3)
{
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// Group a of the four input quarters: four 4-point DFTs across the quarters, then
// transposed so each DFT lands whole in its bit-reversed group of the output.
struct GroupDft {
    __m256 rows[4];
};

WL_AVX2 inline GroupDft loadGroupDft(const float *src, int a, int quarter)
{
    const float *p = src + 8 * a;
    const __m256 x0 = _mm256_loadu_ps(p);
    const __m256 x1 = _mm256_loadu_ps(p + 2 * quarter);
    const __m256 x2 = _mm256_loadu_ps(p + 4 * quarter);
    const __m256 x3 = _mm256_loadu_ps(p + 6 * quarter);
    const __m256 s = _mm256_add_ps(x0, x2);
    const __m256 t = _mm256_sub_ps(x0, x2);
    const __m256 u = _mm256_add_ps(x1, x3);
    const __m256 v = _mm256_sub_ps(x1, x3);
    // -i v = (v.im, -v.re)
    const __m256 mv = _mm256_xor_ps(swapParts(v), oddSigns());
    GroupDft g;
    g.rows[0] = _mm256_add_ps(s, u);
    g.rows[1] = _mm256_add_ps(t, mv);
    g.rows[2] = _mm256_sub_ps(s, u);
    g.rows[3] = _mm256_sub_ps(t, mv);
    transpose4(g.rows[0], g.rows[1], g.rows[2], g.rows[3]);
    return g;
}

WL_AVX2 inline void storeGroupDft(float *dst, int b, int quarter, const GroupDft &g)
{
    float *p = dst + 8 * b;
    // Lane i of the group belongs to output group b + reverse2(i) * m/16.
    _mm256_storeu_ps(p, g.rows[0]);
    _mm256_storeu_ps(p + 4 * quarter, g.rows[1]);
    _mm256_storeu_ps(p + 2 * quarter, g.rows[2]);
    _mm256_storeu_ps(p + 6 * quarter, g.rows[3]);
}

WL_AVX2 void radix2Avx2(float *z, int count)
{
    const __m256 wr = _mm256_setr_ps(kEighthCos[0], kEighthCos[0], kEighthCos[1], kEighthCos[1], kEighthCos[2],
                                     kEighthCos[2], kEighthCos[3], kEighthCos[3]);
    const __m256 wi = _mm256_setr_ps(kEighthSin[0], kEighthSin[0], kEighthSin[1], kEighthSin[1], kEighthSin[2],
                                     kEighthSin[2], kEighthSin[3], kEighthSin[3]);
    for (int base = 0; base < count; base += 8) {
        float *p = z + 2 * base;
        const __m256 a = _mm256_loadu_ps(p);
        const __m256 b = complexMultiply(_mm256_loadu_ps(p + 8), wr, wi);
        _mm256_storeu_ps(p, _mm256_add_ps(a, b));
        _mm256_storeu_ps(p + 8, _mm256_sub_ps(a, b));
    }
}

template<bool Conjugate>
WL_AVX2 void radix4Avx2(float *z, int count, int d, const float *twiddles)
{
    const __m256 odd = oddSigns();
    for (int base = 0; base < count; base += 4 * d) {
        float *q0 = z + 2 * base;
        float *q1 = q0 + 2 * d;
        float *q2 = q1 + 2 * d;
        float *q3 = q2 + 2 * d;
        const float *t = twiddles;
        for (int j = 0; j < 2 * d; j += 8, t += kGroupFloats) {
            const __m256 f = _mm256_loadu_ps(q0 + j);
            const __m256 e = complexMultiply(_mm256_loadu_ps(q1 + j), _mm256_load_ps(t + 16), _mm256_load_ps(t + 24));
            const __m256 g = complexMultiply(_mm256_loadu_ps(q2 + j), _mm256_load_ps(t), _mm256_load_ps(t + 8));
            const __m256 h = complexMultiply(_mm256_loadu_ps(q3 + j), _mm256_load_ps(t + 32), _mm256_load_ps(t + 40));
            const __m256 s = _mm256_add_ps(f, e);
            const __m256 tt = _mm256_sub_ps(f, e);
            const __m256 u = _mm256_add_ps(g, h);
            const __m256 l = _mm256_xor_ps(swapParts(_mm256_sub_ps(g, h)), odd); // -i (g - h)
            __m256 r0 = _mm256_add_ps(s, u);
            __m256 r1 = _mm256_add_ps(tt, l);
            __m256 r2 = _mm256_sub_ps(s, u);
            __m256 r3 = _mm256_sub_ps(tt, l);
            if constexpr (Conjugate) {
                r0 = _mm256_xor_ps(r0, odd);
                r1 = _mm256_xor_ps(r1, odd);
                r2 = _mm256_xor_ps(r2, odd);
                r3 = _mm256_xor_ps(r3, odd);
            }
            _mm256_storeu_ps(q0 + j, r0);
            _mm256_storeu_ps(q1 + j, r1);
            _mm256_storeu_ps(q2 + j, r2);
            _mm256_storeu_ps(q3 + j, r3);
        }
    }
}

WL_AVX2 void radix4Stage(float *z, int count, int d, const float *twiddles, bool conjugate)
{
    if (conjugate)
        radix4Avx2<true>(z, count, d, twiddles);
    else
        radix4Avx2<false>(z, count, d, twiddles);
}

} // namespace

WL_AVX2 void ComplexFftPlan::transformAvx2(const float *src, float *dst, bool conjugateOutput) const
{
    const int m = m_size;
    const int quarter = m / 4;
    for (const auto &[a, b] : m_groupPairs) {
        if (a == b) {
            storeGroupDft(dst, a, quarter, loadGroupDft(src, a, quarter));
        } else {
            const GroupDft ga = loadGroupDft(src, a, quarter);
            const GroupDft gb = loadGroupDft(src, b, quarter);
            storeGroupDft(dst, b, quarter, ga);
            storeGroupDft(dst, a, quarter, gb);
        }
    }

    // The stages that fit in a cache block run block by block, the rest over the whole array.
    const int block = std::min(m, kCacheBlock);
    const size_t stageCount = m_stages.size();
    size_t blocked = 0;
    while (blocked < stageCount && 4 * m_stages[blocked].quarter <= block)
        ++blocked;
    for (int start = 0; start < m; start += block) {
        float *z = dst + 2 * start;
        if (m_radix2)
            radix2Avx2(z, block);
        for (size_t i = 0; i < blocked; ++i)
            radix4Stage(z, block, m_stages[i].quarter, m_twiddles.get() + m_stages[i].offset,
                        conjugateOutput && i + 1 == stageCount);
    }
    for (size_t i = blocked; i < stageCount; ++i)
        radix4Stage(dst, m, m_stages[i].quarter, m_twiddles.get() + m_stages[i].offset,
                    conjugateOutput && i + 1 == stageCount);
}

#endif // WL_FFT_X86

namespace {

// Splits the half-size complex transform Z (in place in z) into the real spectrum.
void splitScalar(float *z, int m, const float *post, int from)
{
    for (int k = from; k < m / 2; ++k) {
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1]; // conj(Z[m - k])
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float orr = di, oi = -dr; // O = -i D
        const float wr = post[2 * k], wi = -post[2 * k + 1];
        const float pr = wr * orr - wi * oi, pi = wr * oi + wi * orr;
        z[2 * k] = er + pr;
        z[2 * k + 1] = ei + pi;
        z[2 * (m - k)] = er - pr;
        z[2 * (m - k) + 1] = -(ei - pi);
    }
}

// Builds the conjugated, pre-scaled half-size spectrum for the inverse.
void mergeScalar(const float *x, float *y, int m, const float *post, float scale, int from)
{
    for (int k = from; k < m / 2; ++k) {
        const float cr = x[2 * k], ci = x[2 * k + 1];
        const float dr0 = x[2 * (m - k)], di0 = x[2 * (m - k) + 1];
        const float tc = post[2 * k], ts = post[2 * k + 1];
        const float sr = (dr0 + cr) / 2, si = (di0 + ci) / 2, dr = (cr - dr0) / 2, di = (ci - di0) / 2;
        const float t = tc * si + ts * dr, u = tc * dr - ts * si;
        y[2 * k] = (sr - t) * scale;
        y[2 * k + 1] = -(u + di) * scale;
        y[2 * (m - k)] = (t + sr) * scale;
        y[2 * (m - k) + 1] = -(u - di) * scale;
    }
}

#ifdef WL_FFT_X86

// Returns the first k the scalar tail still has to do.
WL_AVX2 int splitAvx2(float *z, int m, const float *post)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 odd = oddSigns();
    const __m256 all = _mm256_set1_ps(-0.0f);
    int k = 1;
    for (; k + 3 < m / 2; k += 4) {
        float *pk = z + 2 * k;
        float *pm = z + 2 * (m - k - 3);
        const __m256 a = _mm256_loadu_ps(pk);
        const __m256 b = _mm256_xor_ps(reverseComplex(_mm256_loadu_ps(pm)), odd);
        const __m256 e = _mm256_mul_ps(_mm256_add_ps(a, b), half);
        const __m256 d = _mm256_mul_ps(_mm256_sub_ps(a, b), half);
        const __m256 o = _mm256_xor_ps(swapParts(d), odd); // -i D
        const __m256 t = _mm256_loadu_ps(post + 2 * k);
        const __m256 p = complexMultiply(o, _mm256_moveldup_ps(t), _mm256_xor_ps(_mm256_movehdup_ps(t), all));
        _mm256_storeu_ps(pk, _mm256_add_ps(e, p));
        _mm256_storeu_ps(pm, reverseComplex(_mm256_xor_ps(_mm256_sub_ps(e, p), odd)));
    }
    return k;
}

WL_AVX2 int mergeAvx2(const float *x, float *y, int m, const float *post, float scale)
{
    const __m256 halfScale = _mm256_set1_ps(0.5f * scale);
    const __m256 odd = oddSigns();
    const __m256 even = evenSigns();
    int k = 1;
    for (; k + 3 < m / 2; k += 4) {
        const __m256 c = _mm256_loadu_ps(x + 2 * k);
        const __m256 d = _mm256_xor_ps(reverseComplex(_mm256_loadu_ps(x + 2 * (m - k - 3))), odd);
        const __m256 e = _mm256_mul_ps(_mm256_add_ps(c, d), halfScale);
        const __m256 diff = _mm256_mul_ps(_mm256_sub_ps(c, d), halfScale);
        const __m256 t = _mm256_loadu_ps(post + 2 * k);
        const __m256 o = complexMultiply(diff, _mm256_moveldup_ps(t), _mm256_movehdup_ps(t));
        const __m256 io = _mm256_xor_ps(swapParts(o), even); // i O
        _mm256_storeu_ps(y + 2 * k, _mm256_xor_ps(_mm256_add_ps(e, io), odd));
        _mm256_storeu_ps(y + 2 * (m - k - 3), reverseComplex(_mm256_sub_ps(e, io)));
    }
    return k;
}

#endif // WL_FFT_X86

} // namespace

bool RealFft::isValidSize(int size)
{
    return size >= 8 && size <= 1048576 && (size & (size - 1)) == 0;
}

std::shared_ptr<const RealFft> RealFft::shared(int size)
{
    if (!isValidSize(size))
        return {};
    // Plans live for the process; the lock also covers construction so that two
    // threads asking for a new size build it once.
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const RealFft>> cache;
    std::lock_guard lock(mutex);
    auto &slot = cache[size];
    if (!slot)
        slot = std::make_shared<const RealFft>(size);
    return slot;
}

RealFft::RealFft(int size)
    : m_size(isValidSize(size) ? size : 0)
{
    // An invalid size would index past the caller's buffers; such a plan transforms nothing.
    if (m_size == 0)
        return;
    m_plan = std::make_unique<ComplexFftPlan>(size / 2);
    m_twiddles.resize(size_t(2 * (size / 4 + 1)));
    for (int k = 0; k <= size / 4; ++k) {
        const double a = 2.0 * std::numbers::pi * k / size;
        m_twiddles[size_t(2 * k)] = float(std::cos(a));
        m_twiddles[size_t(2 * k + 1)] = float(std::sin(a));
    }
}

RealFft::~RealFft() = default;

void RealFft::forward(const float *input, float *output) const
{
    if (!m_plan)
        return;
    const int m = m_size / 2;
    const bool vector = m_plan->vectorised();
    m_plan->transform(input, output, false, vector);

    int k = 1;
#ifdef WL_FFT_X86
    if (vector)
        k = splitAvx2(output, m, m_twiddles.data());
#endif
    splitScalar(output, m, m_twiddles.data(), k);
    output[m + 1] = -output[m + 1]; // the middle bin is conj(Z[m/2])
    const float r = output[0], s = output[1];
    output[0] = r + s;
    output[1] = 0.0f;
    output[2 * m] = r - s;
    output[2 * m + 1] = 0.0f;
}

void RealFft::inverse(const float *spectrum, float *output) const
{
    if (!m_plan)
        return;
    const int m = m_size / 2;
    const float a = 1.0f / float(m);
    const float r0 = spectrum[0], rm = spectrum[2 * m];
    const float midRe = spectrum[m], midIm = spectrum[m + 1];
    const bool vector = m_plan->vectorised();

    int k = 1;
#ifdef WL_FFT_X86
    if (vector)
        k = mergeAvx2(spectrum, output, m, m_twiddles.data(), a);
#endif
    mergeScalar(spectrum, output, m, m_twiddles.data(), a, k);
    output[m] = midRe * a;
    output[m + 1] = midIm * a;
    output[0] = (rm + r0) / 2 * a;
    output[1] = (r0 - rm) * -0.5f * a;
    m_plan->transform(output, output, true, vector);
}

void powerSpectrum(const float *bins, float *out, int count)
{
    for (int k = 0; k < count; ++k)
        out[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
}

void magnitudeSpectrum(const float *bins, float *out, int count)
{
    powerSpectrum(bins, out, count);
    for (int k = 0; k < count; ++k)
        out[k] = std::sqrt(out[k]);
}

} // namespace cv::dsp

// This file's alone, also when a unity batch compiles other files after it.
#ifdef WL_FFT_X86
#undef WL_FFT_X86
#undef WL_AVX2
#endif
