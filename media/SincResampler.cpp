/*
 * Converts float audio between sample rates with a bank of Kaiser-windowed sinc filters, one row
 * of taps per fractional position between input frames. The constructor takes its table from a
 * cache shared by converters with the same settings. For a block, firstInput and inputSpan tell
 * which input frames it needs, and process then widens those to double and runs a dot product per
 * output frame. Small upsampling factors have a row for each phase, while larger ones blend two
 * neighbouring rows. The widened input lives in the member m_wide, so one object must not run
 * process on two threads at once.
 */
#include "media/SincResampler.h"

#include "core/SimdPath.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <tuple>

namespace cv::media {

namespace {

struct Preset {
    int halfLength;       // taps on each side when not downsampling
    double attenuationDb; // stop-band attenuation the Kaiser design aims at
};

// Quality 2 takes the default branch. More taps buy a deeper stop band and a narrower transition,
// at a cost per output frame that grows with their number.
Preset presetFor(int quality)
{
    switch (quality) {
    case 0: return {24, 80.0};
    case 1: return {48, 100.0};
    case 3: return {160, 150.0};
    default: return {96, 120.0};
    }
}

// Anything outside 0..3 becomes 2 before it reaches the cache key, so 9 and -1 share the table of
// 2 instead of building copies of it.
int normalisedQuality(int quality)
{
    return quality >= 0 && quality <= 3 ? quality : 2;
}

// Output frames converted row by row together (see process).
constexpr qint64 kStretchFrames = 2048;

// C++ division rounds toward zero, which would misplace frames before the start: -3 / 2 gives -1,
// and this corrects it to -2. With a positive divisor the remainder a - result * b is then never
// negative, which the row lookup relies on.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The dot products below are the whole cost of a conversion. Each sums in double as
// the design asks; the vector forms only change the order of the partial sums, which
// is the same for every call, so a frame's value never depends on how a range was split.

double dotScalar(const double *x, const double *h, int n)
{
    // Four independent sums let the additions overlap instead of each waiting for the one before.
    // Leftover taps go into the first.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += x[k] * h[k];
        s1 += x[k + 1] * h[k + 1];
        s2 += x[k + 2] * h[k + 2];
        s3 += x[k + 3] * h[k + 3];
    }
    for (; k < n; ++k)
        s0 += x[k] * h[k];
    return (s0 + s1) + (s2 + s3);
}

// `count` (1..4) dot products of one row with inputs `stride` apart, each summed in
// the same order whatever the count, so a frame's value never depends on its company.
void dotsScalar(const double *x, qint64 stride, const double *h, int n, int count, double *result)
{
    for (int m = 0; m < count; ++m)
        result[m] = dotScalar(x + m * stride, h, n);
}

// Dot product with a filter lying between rows a and b: each tap is interpolated by frac as it is
// used, so no blended row has to be stored. A frac of 0 gives row a exactly.
double blendScalar(const double *x, const double *a, const double *b, double frac, int n)
{
    double s0 = 0.0, s1 = 0.0;
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        s0 += x[k] * (a[k] + (b[k] - a[k]) * frac);
        s1 += x[k + 1] * (a[k + 1] + (b[k + 1] - a[k + 1]) * frac);
    }
    for (; k < n; ++k)
        s0 += x[k] * (a[k] + (b[k] - a[k]) * frac);
    return s0 + s1;
}

// M is a compile-time count so that the accumulators can stay in registers and each piece of the
// row is loaded once for all M frames. Every frame has its own pair of sums, a and b, which meet
// only at the end.
template <int M>
__attribute__((target("avx2,fma"))) void dotsAvx2(const double *x, qint64 stride, const double *h, int n, double *result)
{
    __m256d a[M], b[M];
    for (int m = 0; m < M; ++m)
        a[m] = b[m] = _mm256_setzero_pd();
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256d h0 = _mm256_loadu_pd(h + k), h1 = _mm256_loadu_pd(h + k + 4);
        for (int m = 0; m < M; ++m) {
            a[m] = _mm256_fmadd_pd(_mm256_loadu_pd(x + m * stride + k), h0, a[m]);
            b[m] = _mm256_fmadd_pd(_mm256_loadu_pd(x + m * stride + k + 4), h1, b[m]);
        }
    }
    // At most 7 taps remain here, so one group of four is enough: 54 taps go as six steps of 8,
    // one of 4 and 2 single taps below.
    if (k + 4 <= n) {
        const __m256d h0 = _mm256_loadu_pd(h + k);
        for (int m = 0; m < M; ++m)
            a[m] = _mm256_fmadd_pd(_mm256_loadu_pd(x + m * stride + k), h0, a[m]);
        k += 4;
    }
    for (int m = 0; m < M; ++m) {
        // Folds eight partial sums to four, then two, then one, before the single taps are added.
        // Changing this order would change the rounding.
        const __m256d v = _mm256_add_pd(a[m], b[m]);
        const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        double sum = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
        for (int j = k; j < n; ++j)
            sum += x[m * stride + j] * h[j];
        result[m] = sum;
    }
}

// Turns the run-time count into the template argument. The default branch serves a count of 1 and
// writes result[0] whatever it is given, so callers must not pass 0.
void dotsAvx2Any(const double *x, qint64 stride, const double *h, int n, int count, double *result)
{
    switch (count) {
    case 4: dotsAvx2<4>(x, stride, h, n, result); break;
    case 3: dotsAvx2<3>(x, stride, h, n, result); break;
    case 2: dotsAvx2<2>(x, stride, h, n, result); break;
    default: dotsAvx2<1>(x, stride, h, n, result); break;
    }
}

// Vector form of blendScalar: each tap is interpolated with one fused multiply-add and accumulated
// with another, and up to 7 remaining taps are done singly.
__attribute__((target("avx2,fma"))) double blendAvx2(const double *x, const double *a, const double *b,
                                                      double frac, int n)
{
    const __m256d f = _mm256_set1_pd(frac);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256d a0 = _mm256_loadu_pd(a + k), a1 = _mm256_loadu_pd(a + k + 4);
        const __m256d t0 = _mm256_fmadd_pd(_mm256_sub_pd(_mm256_loadu_pd(b + k), a0), f, a0);
        const __m256d t1 = _mm256_fmadd_pd(_mm256_sub_pd(_mm256_loadu_pd(b + k + 4), a1), f, a1);
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + k), t0, s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + k + 4), t1, s1);
    }
    const __m256d s = _mm256_add_pd(s0, s1);
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    double sum = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    for (; k < n; ++k)
        sum += x[k] * (a[k] + (b[k] - a[k]) * frac);
    return sum;
}

// Written out rather than _mm512_reduce_add_pd, whose header form trips -Wuninitialized.
__attribute__((target("avx512f"))) double sumLanes(__m512d v)
{
    // The aligned store below requires a 64-byte boundary and may fault without it.
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
}

template <int M>
__attribute__((target("avx512f"))) void dotsAvx512(const double *x, qint64 stride, const double *h, int n, double *result)
{
    __m512d a[M], b[M];
    for (int m = 0; m < M; ++m)
        a[m] = b[m] = _mm512_setzero_pd();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512d h0 = _mm512_loadu_pd(h + k), h1 = _mm512_loadu_pd(h + k + 8);
        for (int m = 0; m < M; ++m) {
            a[m] = _mm512_fmadd_pd(_mm512_loadu_pd(x + m * stride + k), h0, a[m]);
            b[m] = _mm512_fmadd_pd(_mm512_loadu_pd(x + m * stride + k + 8), h1, b[m]);
        }
    }
    if (k + 8 <= n) {
        const __m512d h0 = _mm512_loadu_pd(h + k);
        for (int m = 0; m < M; ++m)
            a[m] = _mm512_fmadd_pd(_mm512_loadu_pd(x + m * stride + k), h0, a[m]);
        k += 8;
    }
    if (k < n) {
        // Between 1 and 7 taps remain, and the mask has one bit for each: 6 left gives binary
        // 111111. Masked-out lanes are zeroed without being read, so neither the row nor the input
        // is read past its end.
        const __mmask8 mask = __mmask8((1u << (n - k)) - 1u);
        const __m512d h0 = _mm512_maskz_loadu_pd(mask, h + k);
        for (int m = 0; m < M; ++m)
            b[m] = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(mask, x + m * stride + k), h0, b[m]);
    }
    for (int m = 0; m < M; ++m)
        result[m] = sumLanes(_mm512_add_pd(a[m], b[m]));
}

void dotsAvx512Any(const double *x, qint64 stride, const double *h, int n, int count, double *result)
{
    switch (count) {
    case 4: dotsAvx512<4>(x, stride, h, n, result); break;
    case 3: dotsAvx512<3>(x, stride, h, n, result); break;
    case 2: dotsAvx512<2>(x, stride, h, n, result); break;
    default: dotsAvx512<1>(x, stride, h, n, result); break;
    }
}

__attribute__((target("avx512f"))) double blendAvx512(const double *x, const double *a, const double *b,
                                                       double frac, int n)
{
    const __m512d f = _mm512_set1_pd(frac);
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512d a0 = _mm512_loadu_pd(a + k), a1 = _mm512_loadu_pd(a + k + 8);
        const __m512d t0 = _mm512_fmadd_pd(_mm512_sub_pd(_mm512_loadu_pd(b + k), a0), f, a0);
        const __m512d t1 = _mm512_fmadd_pd(_mm512_sub_pd(_mm512_loadu_pd(b + k + 8), a1), f, a1);
        s0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + k), t0, s0);
        s1 = _mm512_fmadd_pd(_mm512_loadu_pd(x + k + 8), t1, s1);
    }
    // Up to 15 taps remain, so this runs at most twice: 14 go as a full group of 8, whose mask is
    // 255, and then a masked group of 6.
    while (k < n) {
        const int left = std::min(8, n - k);
        const __mmask8 m = __mmask8((1u << left) - 1u);
        const __m512d a0 = _mm512_maskz_loadu_pd(m, a + k);
        const __m512d t0 = _mm512_fmadd_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(m, b + k), a0), f, a0);
        s0 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, x + k), t0, s0);
        k += left;
    }
    return sumLanes(_mm512_add_pd(s0, s1));
}

using DotsFn = void (*)(const double *, qint64, const double *, int, int, double *);
using BlendFn = double (*)(const double *, const double *, const double *, double, int);

// The pair of routines process uses for a block. Both must come from the same instruction set
// level, and the defaults are the plain C++ forms.
struct Kernels {
    DotsFn dots = dotsScalar;
    BlendFn blend = blendScalar;
};

// Chosen at run time, since the vector routines are compiled for instructions the processor may
// lack. Fused operations round once where the plain forms round twice, so the last bits of a
// result can differ between paths.
Kernels kernels()
{
    switch (core::simdPath()) {
    case core::SimdPath::Avx512: return {dotsAvx512Any, blendAvx512};
    case core::SimdPath::Avx2: return {dotsAvx2Any, blendAvx2};
    case core::SimdPath::Plain: break;
    }
    return {};
}

using TableKey = std::tuple<int, int, int>; // quality, toRate, fromRate

// Designs the whole filter bank for one rate pair. Both rates must be at least 1, which
// sharedTable ensures before calling.
std::shared_ptr<SincResampler::Table> buildSincTable(int fromRate, int toRate, int quality)
{
    auto table = std::make_shared<SincResampler::Table>();
    // Reduces the rates to the smallest whole-number ratio: 44100 to 48000 has a divisor of 300,
    // giving upFactor 160 and downFactor 147, so the phases repeat every 160 output frames.
    const qint64 g = std::gcd(qint64(fromRate), qint64(toRate));
    table->upFactor = toRate / g;
    table->downFactor = fromRate / g;

    const Preset preset = presetFor(quality);
    const double a = preset.attenuationDb;
    // Below 1 only when the rate goes down. It then lowers the cutoff and lengthens the filter
    // alike, keeping out content the lower rate cannot hold.
    const double ratio = toRate < fromRate ? double(toRate) / double(fromRate) : 1.0;
    // Kaiser's formula for the window shape; an attenuation of 120 dB gives a beta of about 12.27.
    const double beta = a > 50.0 ? 0.1102 * (a - 8.7)
                                 : 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    // Half the rate minus half of Kaiser's transition width for 2 x N0 taps, so the
    // stop band begins at the lower of the two Nyquist frequencies.
    const double cutoff = ratio * (0.5 - (a - 7.95) / (2.0 * 14.36 * (2.0 * preset.halfLength - 1.0)));
    // From 48000 to 44100 at quality 2, 96 / 0.91875 is rounded up to 105, giving 210 taps. The
    // count is always even.
    table->halfLength = int(std::ceil(preset.halfLength / ratio));
    table->taps = 2 * table->halfLength;
    // Blending needs the row after the chosen one, hence one row more than there are steps; that
    // last row stands for an offset of a whole input frame.
    table->interpolated = table->upFactor > SincResampler::kMaxExactPhases;
    table->rows = table->interpolated ? int(SincResampler::kMaxExactPhases + 1) : int(table->upFactor);
    const double steps = table->interpolated ? double(SincResampler::kMaxExactPhases) : double(table->upFactor);

    table->coefficients.assign(size_t(table->rows) * size_t(table->taps), 0.0);
    for (int i = 0; i < table->rows; ++i)
        table->fillPhase(table->coefficients.data() + size_t(i) * size_t(table->taps), i / steps, cutoff, beta);
    return table;
}

} // namespace

// Sums the power series of the modified Bessel function, deriving each term from the one before so
// that no factorial can overflow. For x = 2 the terms start 1, 1, 0.25, 0.028 and add up to about
// 2.28.
double SincResampler::besselI0(double x)
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// Fills one row for an output point lying offset input frames, 0 to 1, past an input frame.
// halfLength and taps must be set first.
void SincResampler::Table::fillPhase(double *row, double offset, double cutoff, double beta) const
{
    const double norm = besselI0(beta);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
        // Distance of tap k from the output point. With halfLength 48 and offset 0, tap 47 sits on
        // the point; with offset 0.5, taps 47 and 48 lie half a frame on either side.
        const double x = k - halfLength + 1 - offset;
        const double u = x / halfLength;
        // The outermost tap can fall exactly on the window's edge, where it counts as 0. The test
        // also keeps the square root from a negative argument.
        const double window = std::abs(u) < 1.0 ? besselI0(beta * std::sqrt(1.0 - u * u)) / norm : 0.0;
        const double s = 2.0 * cutoff * x;
        // The limit at the centre is 1, where the division would be 0 / 0.
        const double sinc = std::abs(s) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * s) / (std::numbers::pi * s);
        row[k] = 2.0 * cutoff * sinc * window;
        sum += row[k];
    }
    // Every phase passes a constant unchanged, whatever its offset.
    if (sum != 0.0)
        for (int k = 0; k < taps; ++k)
            row[k] /= sum;
}

// The cache holds weak references, so a table lives only as long as someone keeps the returned
// pointer. Keys use the rates as given, so pairs with equal ratios, such as 22050 to 24000 and
// 44100 to 48000, get separate tables.
std::shared_ptr<const SincResampler::Table> SincResampler::sharedTable(int fromRate, int toRate, int quality)
{
    fromRate = std::max(fromRate, 1);
    toRate = std::max(toRate, 1);
    quality = normalisedQuality(quality);

    static std::mutex mutex;
    static std::map<TableKey, std::weak_ptr<const Table>> cache;
    // Held while building, so two converters asking for the same new table get one.
    const std::lock_guard lock(mutex);
    const TableKey key{quality, toRate, fromRate};
    if (auto it = cache.find(key); it != cache.end()) {
        // An entry may outlive its table; then lock gives null, and the sweep below removes the
        // entry before a new table is built.
        if (auto live = it->second.lock())
            return live;
    }
    // Drop entries whose tables are gone, so the map does not grow with every rate pair ever used.
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    std::shared_ptr<const Table> table = buildSincTable(fromRate, toRate, quality);
    cache[key] = table;
    return table;
}

// Members are initialised in the order the class declares them, so the two rates and the quality
// must stay declared before m_table, which reads them.
SincResampler::SincResampler(int fromRate, int toRate, int quality)
    : m_fromRate(std::max(fromRate, 1))
    , m_toRate(std::max(toRate, 1))
    , m_quality(normalisedQuality(quality))
    , m_table(sharedTable(m_fromRate, m_toRate, m_quality))
{
}

// Index of the input frame under the first tap. With factors 160 and 147 and halfLength 96, output
// 0 starts at -95 and output 160 at 52, so the start of a stream needs frames before 0.
core::Frames SincResampler::firstInput(core::Frames output) const
{
    return floorDiv(output * m_table->downFactor, m_table->upFactor) - m_table->halfLength + 1;
}

// One output needs exactly taps frames, and more outputs add only the distance between their
// positions: with the factors 160 and 147 and halfLength 96, outputs 0 to 159 need 146 + 192 =
// 338.
core::Frames SincResampler::inputSpan(core::Frames firstOutput, core::Frames count) const
{
    if (count <= 0)
        return 0;
    const qint64 last = floorDiv((firstOutput + count - 1) * m_table->downFactor, m_table->upFactor);
    return last + m_table->halfLength - firstInput(firstOutput) + 1;
}

// The input must cover inputSpan frames from firstInput(firstOutput) on, so inputStart may not lie
// after that frame. Nothing here checks it.
void SincResampler::process(const float *input, core::Frames inputStart, core::Frames firstOutput, core::Frames count,
                            float *out)
{
    if (count <= 0)
        return;
    const Table &t = *m_table;
    const Kernels k = kernels();
    const qint64 base = firstInput(firstOutput);
    const qint64 span = inputSpan(firstOutput, count);
    // Widening once per block keeps the per-frame dot product free of conversions:
    // each input frame takes part in about taps x upFactor / downFactor outputs.
    if (m_wide.size() < size_t(span))
        m_wide.resize(size_t(span));
    // Skips input supplied ahead of need: with base -95 and inputStart -100, reading starts at
    // input[5].
    const float *src = input + (base - inputStart);
    for (qint64 j = 0; j < span; ++j)
        m_wide[size_t(j)] = src[j];

    const qint64 up = t.upFactor;
    const qint64 down = t.downFactor;
    const double *wide = m_wide.data();
    if (!t.interpolated) {
        // Frames t and t + upFactor share a row. Taking the frames of a short stretch row
        // by row keeps each row and that stretch's input in the first-level cache, where
        // frame order would stream every row from further out for every frame.
        // A whole number of groups of four frames per row, since lone frames leave
        // the vector units waiting on one chain of additions.
        const qint64 stretch = std::max<qint64>(4, kStretchFrames / up / 4 * 4) * up;
        // For upFactor 160, 2048 / 160 gives 12 frames per row and a stretch of 1920. Factors
        // above 512 would leave fewer than four and are raised to four.
        for (qint64 s = 0; s < count; s += stretch) {
            const qint64 stretchEnd = std::min(count, s + stretch);
            // A short last stretch may not reach every phase, so only as many rows as it has
            // frames are visited.
            const qint64 phases = std::min(up, stretchEnd - s);
            for (qint64 r = 0; r < phases; ++r) {
                // Position in units of 1 / upFactor input frame. For 160 and 147, output 2 is at
                // 294, which is input frame 1 and row 134.
                const qint64 p = (firstOutput + s + r) * down;
                qint64 i = floorDiv(p, up);
                const double *h = t.row(int(p - i * up));
                double sums[4];
                // Going on by 4 x upFactor outputs moves the input by exactly 4 x downFactor
                // frames, so the row stays the same and no division is needed.
                for (qint64 j = s + r; j < stretchEnd; j += 4 * up, i += 4 * down) {
                    // Rounded up to count the frames of this row still in the stretch: 200 outputs
                    // left at upFactor 160 hold 2.
                    const int n = int(std::min<qint64>(4, (stretchEnd - j + up - 1) / up));
                    k.dots(wide + (i - t.halfLength + 1 - base), down, h, t.taps, n, sums);
                    for (int m = 0; m < n; ++m)
                        out[j + m * up] = float(sums[m]);
                }
            }
        }
        return;
    }

    // The position is kept as a whole frame i0 and a remainder q in 0..up-1. Both are integers, so
    // no rounding error builds up over a long block.
    qint64 i0 = floorDiv(firstOutput * down, up);
    qint64 q = firstOutput * down - i0 * up;
    for (qint64 j = 0; j < count; ++j) {
        const double *x = wide + (i0 - t.halfLength + 1 - base);
        const double h = double(q) / double(up) * double(kMaxExactPhases);
        // Held one below the last row so that row l + 1 exists even if h rounds up to the limit.
        const int l = std::min(int(h), int(kMaxExactPhases) - 1);
        out[j] = float(k.blend(x, t.row(l), t.row(l + 1), h - l, t.taps));
        q += down;
        // Carries whole frames out of the remainder: with down 44101 and up 48000, q goes 0,
        // 44101, 88202, and the last moves i0 on by 1 and leaves 40202.
        if (q >= up) {
            i0 += q / up;
            q %= up;
        }
    }
}

} // namespace cv::media
