#include "dsp/LoudnessMeter.h"

#include "core/DenormalGuard.h"
#include "core/NumberText.h"
#include "core/SimdPath.h"
#include "dsp/Diagnostics.h"
#include "dsp/MemorySource.h"
#include "dsp/TruePeakDetector.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace cv::dsp {

namespace {

constexpr double kNoValue = -200.0;
constexpr int kMaxChannels = 8;
constexpr int kRingSize = 300;       // 3 s of 10 ms sub-blocks
constexpr int kMomentaryBlocks = 40; // 400 ms
constexpr double kBinFloor = -70.0;
constexpr double kBinWidth = 0.01;
// Float audio has no ceiling at 0 dBFS: a block of the largest finite samples on eight
// weighted channels, through the filters' overshoot, stays under +800 LUFS. Bins up to there
// keep every block of any finite level apart, so no gate ever falls above the blocks it
// should keep. Only the bins between the lowest and highest used are ever read or cleared.
constexpr int kBins = 87000; // 0.01 LU from -70 to +800 LUFS
// Below this rate a 10 ms sub-block can round to no samples at all.
constexpr int kLowestRate = 100;

using Double2 = double __attribute__((vector_size(16)));

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The transposed direct form rewritten so that each state depends on the previous states
// through one multiply-add, which halves the recursion's latency; the arithmetic is the
// same filter.
struct Stage {
    double b0, c1, c2, a1, a2;
    explicit Stage(const Biquad &q)
        : b0(q.b0), c1(q.b1 - q.a1 * q.b0), c2(q.b2 - q.a2 * q.b0), a1(q.a1), a2(q.a2)
    {
    }
};

double loudnessOf(double meanSquare)
{
    return meanSquare <= 1e-20 ? kNoValue : -0.691 + 10.0 * std::log10(meanSquare);
}

double binCentre(int bin)
{
    return (bin + 0.5) * kBinWidth + kBinFloor;
}

int binOf(double lufs)
{
    // Called only with finite loudness at or above the floor.
    const double index = (lufs - kBinFloor) / kBinWidth;
    return index >= kBins - 1 ? kBins - 1 : std::max(0, int(index));
}

// K-weighting is two sections designed from analogue prototypes: a high shelf of +4 dB above
// about 1.7 kHz, then a high-pass at 38 Hz.
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfQ = 0.7071752369554196;
const double kShelfHigh = std::pow(10.0, 0.19999219269866736);
const double kShelfMid = std::pow(kShelfHigh, 0.4996667741545416);
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
// The high-pass's gain above its corner in the 48 kHz table of the standard, kept at every rate.
const double kHighPassGain = [] {
    const double k48 = std::tan(0.002495960732193873);
    return 1.0 + k48 / kHighPassQ + k48 * k48;
}();

// The bilinear designs stay within 0.08 dB of the prototypes across the band from 16 kHz up
// (and equal the standard's 48 kHz table); below, their frequency warping grows (0.3 dB at
// 8 kHz), and at 3364 Hz and under the shelf lies beyond Nyquist and its design turns
// unstable. Lower rates get sections fitted to the prototypes instead.
constexpr int kFittedBelowRate = 16000;

Biquad bilinearPreFilter(double fs)
{
    const double q = kShelfQ;
    const double k = std::tan(5284.078578647628 / fs);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = (kShelfHigh + kShelfMid * k / q + k * k) / a0;
    f.b1 = 2.0 * (k * k - kShelfHigh) / a0;
    f.b2 = (kShelfHigh - kShelfMid * k / q + k * k) / a0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

Biquad bilinearHighPass(double fs)
{
    const double q = kHighPassQ;
    const double k = std::tan(119.8061151453059 / fs);
    const double a0 = 1.0 + k / q + k * k;
    const double g = kHighPassGain / a0;
    Biquad f;
    f.b0 = g;
    f.b1 = -2.0 * g;
    f.b2 = g;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

// |H|^2 of the prototypes at f Hz.
double shelfPower(double f)
{
    const std::complex<double> s(0.0, f / kShelfFrequency);
    return std::norm((kShelfHigh * s * s + kShelfMid * s / kShelfQ + 1.0) / (s * s + s / kShelfQ + 1.0));
}

double highPassPower(double f)
{
    const std::complex<double> s(0.0, f / kHighPassFrequency);
    return std::norm(kHighPassGain * s * s / (s * s + s / kHighPassQ + 1.0));
}

// |H(e^jw)|^2 of a section is linear in three functions of w:
// (b0+b1+b2)^2 p0 + (b0-b1+b2)^2 p1 - 4 b0 b2 p2, with p1 = sin^2(w/2), p0 = 1 - p1 and
// p2 = 4 p0 p1; the denominator likewise with (1, a1, a2).
struct PowerBasis {
    double p0, p1, p2;
    PowerBasis(double f, double fs)
    {
        const double s = std::sin(std::numbers::pi * f / fs);
        p1 = s * s;
        p0 = 1.0 - p1;
        p2 = 4.0 * p0 * p1;
    }
    // The power of (c0, c1, c2) and its derivatives by c1 and c2, for c0 = 1.
    double monic(double c1, double c2, double *dc1, double *dc2) const
    {
        const double sum = 1.0 + c1 + c2, difference = 1.0 - c1 + c2;
        *dc1 = 2.0 * sum * p0 - 2.0 * difference * p1;
        *dc2 = 2.0 * sum * p0 + 2.0 * difference * p1 - 4.0 * p2;
        return sum * sum * p0 + difference * difference * p1 - 4.0 * c2 * p2;
    }
};

// The polynomial (c0, c1, c2) whose power has the coefficients x0, x1, x2 in that basis.
std::array<double, 3> factorPower(double x0, double x1, double x2)
{
    const double r0 = std::sqrt(std::max(x0, 0.0));
    const double r1 = std::sqrt(std::max(x1, 0.0));
    const double w = 0.5 * (r0 + r1);
    const double c0 = 0.5 * (w + std::sqrt(std::max(w * w + x2, 0.0)));
    return {c0, 0.5 * (r0 - r1), c0 > 0.0 ? -x2 / (4.0 * c0) : 0.0};
}

// Poles by impulse invariance, which keeps them inside the unit circle whatever the rate;
// zeros chosen so the power matches the shelf at 0 Hz, a quarter of the rate and Nyquist.
Biquad matchedPreFilter(double fs)
{
    const double w0 = 2.0 * std::numbers::pi * kShelfFrequency / fs;
    const double zeta = 1.0 / (2.0 * kShelfQ);
    Biquad f;
    f.a1 = -2.0 * std::exp(-zeta * w0) * std::cos(std::sqrt(1.0 - zeta * zeta) * w0);
    f.a2 = std::exp(-2.0 * zeta * w0);
    const double A0 = (1.0 + f.a1 + f.a2) * (1.0 + f.a1 + f.a2);
    const double A1 = (1.0 - f.a1 + f.a2) * (1.0 - f.a1 + f.a2);
    const double A2 = -4.0 * f.a2;
    const double B0 = shelfPower(0.0) * A0;
    const double B1 = shelfPower(fs / 2.0) * A1;
    // At a quarter of the rate the basis is (1/2, 1/2, 1).
    const double B2 = shelfPower(fs / 4.0) * (0.5 * A0 + 0.5 * A1 + A2) - 0.5 * (B0 + B1);
    const auto b = factorPower(B0, B1, B2);
    f.b0 = b[0];
    f.b1 = b[1];
    f.b2 = b[2];
    return f;
}

bool isStable(double a1, double a2)
{
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

// Gaussian elimination with partial pivoting; false when the system is singular.
template <size_t N>
bool solveLinear(std::array<std::array<double, N>, N> m, std::array<double, N> v, std::array<double, N> &x)
{
    for (size_t c = 0; c < N; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < N; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (!(std::fabs(m[pivot][c]) > 1e-300))
            return false;
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (size_t r = c + 1; r < N; ++r) {
            const double factor = m[r][c] / m[c][c];
            for (size_t k = c; k < N; ++k)
                m[r][k] -= factor * m[c][k];
            v[r] -= factor * v[c];
        }
    }
    for (size_t c = N; c-- > 0;) {
        double sum = v[c];
        for (size_t k = c + 1; k < N; ++k)
            sum -= m[c][k] * x[k];
        x[c] = sum / m[c][c];
    }
    return true;
}

// Where a fitted section is compared with its prototype: the lower 95 % of the band, whose
// log power it follows in the least-squares sense.
constexpr int kFitPoints = 64;

struct FitBand {
    std::vector<PowerBasis> basis;
    std::vector<double> target; // log power of the prototype
    FitBand(double fs, double (*prototypePower)(double))
    {
        for (int i = 0; i < kFitPoints; ++i) {
            const double f = 0.95 * fs / 2.0 * (i + 0.5) / kFitPoints;
            basis.emplace_back(f, fs);
            target.push_back(std::log(prototypePower(f)));
        }
    }
};

// Levenberg-Marquardt. `residuals` fills the residual and its derivatives at every point of
// the band and returns false for parameters that make no usable (stable, nowhere silent)
// section.
template <size_t N>
using Jacobian = std::array<std::array<double, N>, kFitPoints>;

template <size_t N, typename Residuals>
std::array<double, N> fitLeastSquares(std::array<double, N> p, Residuals residuals)
{
    std::array<double, kFitPoints> r{};
    Jacobian<N> jacobian{};
    const auto costOf = [&](const std::array<double, N> &q, double &cost) {
        if (!residuals(q, r, jacobian))
            return false;
        cost = 0.0;
        for (double x : r)
            cost += x * x;
        return true;
    };
    double cost = 0.0;
    if (!costOf(p, cost))
        return p;
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 50 && lambda < 1e10; ++iteration) {
        costOf(p, cost); // the residuals and derivatives at p
        std::array<std::array<double, N>, N> normal{};
        std::array<double, N> gradient{};
        for (int i = 0; i < kFitPoints; ++i)
            for (size_t a = 0; a < N; ++a) {
                gradient[a] += jacobian[size_t(i)][a] * r[size_t(i)];
                for (size_t b = 0; b < N; ++b)
                    normal[a][b] += jacobian[size_t(i)][a] * jacobian[size_t(i)][b];
            }
        for (; lambda < 1e10; lambda *= 10.0) {
            auto damped = normal;
            for (size_t a = 0; a < N; ++a)
                damped[a][a] *= 1.0 + lambda;
            std::array<double, N> step{};
            if (!solveLinear(damped, gradient, step))
                continue;
            std::array<double, N> next = p;
            for (size_t a = 0; a < N; ++a)
                next[a] += step[a];
            double nextCost = 0.0;
            if (costOf(next, nextCost) && nextCost < cost) {
                lambda = cost - nextCost <= 1e-12 * cost ? 1e10 : lambda * 0.3;
                p = next;
                break;
            }
        }
    }
    return p;
}

// All five coefficients free, from the matched section. Follows the shelf within 0.07 dB
// over the fitted band at every rate from 1 kHz up, where the matched section alone is off
// by up to 0.4 dB.
Biquad fittedPreFilter(double fs)
{
    const FitBand band(fs, shelfPower);
    const Biquad start = matchedPreFilter(fs);
    const auto residuals = [&](const std::array<double, 5> &p, std::array<double, kFitPoints> &r, Jacobian<5> &j) {
        if (!isStable(p[3], p[4]))
            return false;
        const double bs = p[0] + p[1] + p[2], bd = p[0] - p[1] + p[2];
        for (int i = 0; i < kFitPoints; ++i) {
            const PowerBasis &e = band.basis[size_t(i)];
            const double nb = bs * bs * e.p0 + bd * bd * e.p1 - 4.0 * p[0] * p[2] * e.p2;
            double da1 = 0.0, da2 = 0.0;
            const double na = e.monic(p[3], p[4], &da1, &da2);
            if (!(nb > 0.0) || !(na > 0.0))
                return false;
            r[size_t(i)] = band.target[size_t(i)] - (std::log(nb) - std::log(na));
            j[size_t(i)] = {(2.0 * bs * e.p0 + 2.0 * bd * e.p1 - 4.0 * p[2] * e.p2) / nb,
                            (2.0 * bs * e.p0 - 2.0 * bd * e.p1) / nb,
                            (2.0 * bs * e.p0 + 2.0 * bd * e.p1 - 4.0 * p[0] * e.p2) / nb, -da1 / na, -da2 / na};
        }
        return true;
    };
    const auto p = fitLeastSquares<5>({start.b0, start.b1, start.b2, start.a1, start.a2}, residuals);
    return Biquad{p[0], p[1], p[2], p[3], p[4]};
}

// The double zero at 0 Hz stays; the gain and the poles are fitted, from the bilinear design.
// Its warping costs 0.075 dB at 1 kHz; the fit, 0.016 dB.
Biquad fittedHighPass(double fs)
{
    const FitBand band(fs, highPassPower);
    const Biquad start = bilinearHighPass(fs);
    // Numerator power of g (1, -2, 1) is 16 g^2 p1^2; p[0] is log(16 g^2).
    const auto residuals = [&](const std::array<double, 3> &p, std::array<double, kFitPoints> &r, Jacobian<3> &j) {
        if (!isStable(p[1], p[2]))
            return false;
        for (int i = 0; i < kFitPoints; ++i) {
            const PowerBasis &e = band.basis[size_t(i)];
            double da1 = 0.0, da2 = 0.0;
            const double na = e.monic(p[1], p[2], &da1, &da2);
            if (!(na > 0.0))
                return false;
            r[size_t(i)] = band.target[size_t(i)] - (p[0] + 2.0 * std::log(e.p1) - std::log(na));
            j[size_t(i)] = {1.0, -da1 / na, -da2 / na};
        }
        return true;
    };
    const auto p = fitLeastSquares<3>({std::log(16.0 * start.b0 * start.b0), start.a1, start.a2}, residuals);
    const double g = std::sqrt(std::exp(p[0]) / 16.0);
    return Biquad{g, -2.0 * g, g, p[1], p[2]};
}

Biquad preFilter(double fs)
{
    return fs >= kFittedBelowRate ? bilinearPreFilter(fs) : fittedPreFilter(fs);
}

Biquad highPass(double fs)
{
    return fs >= kFittedBelowRate ? bilinearHighPass(fs) : fittedHighPass(fs);
}

#pragma GCC push_options
// Lets the AVX2 build of the kernel below fuse its multiply-adds; the baseline build has no
// fused instruction and keeps separate multiplies and adds.
#pragma GCC optimize("fp-contract=fast")

// Both stages over n samples of two channels, one channel per lane. The recursion is written
// so that each stage's state depends on its previous value through a single multiply-add:
// with s2 folded into t (t_n = c1 x_n + s2_n), s1_{n+1} = t_n - a1 s1_n and
// t_{n+1} = c1 x_{n+1} + c2 x_n - a2 s1_n, the latter off the critical path. The second stage
// runs on the first stage's output one sample later. state: s1, s2 of the pre-filter, then
// of the high-pass, per lane.
[[gnu::always_inline]] inline void kWeightPair(const float *xa, const float *xb, qint64 n, const Stage &p,
                                                const Stage &h, double *stateA, double *stateB, double *sumA,
                                                double *sumB)
{
    auto load = [xa, xb](qint64 i) { return Double2{double(xa[i]), double(xb[i])}; };
    Double2 x = load(0);
    Double2 s1 = {stateA[0], stateB[0]};
    Double2 t = p.c1 * x + Double2{stateA[1], stateB[1]};
    Double2 y1 = p.b0 * x + s1;
    Double2 r1 = {stateA[2], stateB[2]};
    Double2 q = h.c1 * y1 + Double2{stateA[3], stateB[3]};
    Double2 sum0 = {0.0, 0.0};
    Double2 sum1 = {0.0, 0.0};
    // One step: stage one moves to sample i + 1, stage two finishes sample i.
    auto step = [&](qint64 i, Double2 &sum) {
        const Double2 next = load(i + 1);
        const Double2 s1Next = t - p.a1 * s1;
        t = (p.c1 * next + p.c2 * x) - p.a2 * s1;
        s1 = s1Next;
        const Double2 y1Next = p.b0 * next + s1;
        const Double2 y2 = h.b0 * y1 + r1;
        const Double2 r1Next = q - h.a1 * r1;
        q = (h.c1 * y1Next + h.c2 * y1) - h.a2 * r1;
        r1 = r1Next;
        sum += y2 * y2;
        x = next;
        y1 = y1Next;
    };
    qint64 i = 0;
    for (; i + 2 < n; i += 2) {
        step(i, sum0);
        step(i + 1, sum1);
    }
    for (; i + 1 < n; ++i)
        step(i, sum0);
    // The last sample, and the states back in the two-state form.
    const Double2 y2 = h.b0 * y1 + r1;
    sum0 += y2 * y2;
    const Double2 s1Out = t - p.a1 * s1;
    const Double2 s2Out = p.c2 * x - p.a2 * s1;
    const Double2 r1Out = q - h.a1 * r1;
    const Double2 r2Out = h.c2 * y1 - h.a2 * r1;
    stateA[0] = s1Out[0], stateA[1] = s2Out[0], stateA[2] = r1Out[0], stateA[3] = r2Out[0];
    stateB[0] = s1Out[1], stateB[1] = s2Out[1], stateB[2] = r1Out[1], stateB[3] = r2Out[1];
    const Double2 sum = sum0 + sum1;
    *sumA = sum[0];
    *sumB = sum[1];
}

[[gnu::target("avx2,fma")]] void kWeightPairFused(const float *xa, const float *xb, qint64 n, const Stage &p,
                                                   const Stage &h, double *stateA, double *stateB, double *sumA,
                                                   double *sumB)
{
    kWeightPair(xa, xb, n, p, h, stateA, stateB, sumA, sumB);
}

void kWeightPairPlain(const float *xa, const float *xb, qint64 n, const Stage &p, const Stage &h, double *stateA,
                      double *stateB, double *sumA, double *sumB)
{
    kWeightPair(xa, xb, n, p, h, stateA, stateB, sumA, sumB);
}

#pragma GCC pop_options

using PairKernel = void (*)(const float *, const float *, qint64, const Stage &, const Stage &, double *, double *,
                            double *, double *);

PairKernel pairKernel()
{
    return core::simdAllows(core::SimdPath::Avx2) ? kWeightPairFused : kWeightPairPlain;
}

// Runs n samples of one channel through both stages in the plain two-state form; returns
// the sum of squares. Used for the rare runs that need sanitising.
double filterOne(const float *x, qint64 n, const Stage &p, const Stage &h, double *state)
{
    double s1 = state[0], s2 = state[1], t1 = state[2], t2 = state[3];
    double sum = 0.0;
    for (qint64 i = 0; i < n; ++i) {
        const double in = x[i];
        const double y1 = p.b0 * in + s1;
        const double ns1 = (p.c1 * in + s2) - p.a1 * s1;
        s2 = p.c2 * in - p.a2 * s1;
        s1 = ns1;
        const double y2 = h.b0 * y1 + t1;
        const double nt1 = (h.c1 * y1 + t2) - h.a1 * t1;
        t2 = h.c2 * y1 - h.a2 * t1;
        t1 = nt1;
        sum += y2 * y2;
    }
    state[0] = s1;
    state[1] = s2;
    state[2] = t1;
    state[3] = t2;
    return sum;
}

bool allFinite(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Slow path for a run that held NaN or infinity: such samples count as silence, so one bad
// sample cannot poison the filter state and every later figure.
double filterSanitised(const float *x, qint64 n, const Stage &p, const Stage &h, double *state)
{
    double sum = 0.0;
    for (qint64 i = 0; i < n; ++i) {
        const float v = std::isfinite(x[i]) ? x[i] : 0.0f;
        sum += filterOne(&v, 1, p, h, state);
    }
    if (!std::isfinite(sum) || !allFinite(state, 4)) {
        std::fill_n(state, 4, 0.0);
        return 0.0;
    }
    return sum;
}

void flushTiny(double *state)
{
    for (int stage = 0; stage < 2; ++stage) {
        double *s = state + 2 * stage;
        if (std::abs(s[0]) < 1e-30 && std::abs(s[1]) < 1e-30)
            s[0] = s[1] = 0.0;
    }
}

double dbOrNoValue(float linear)
{
    return linear > 1e-10f ? 20.0 * std::log10(double(linear)) : kNoValue;
}

} // namespace

struct LoudnessMeter::Private {
    LoudnessMeterOptions options;
    bool configured = false;
    bool measurable = true;
    std::array<double, kMaxChannels> weights{};
    Biquad pre;
    Biquad hp;
    std::array<std::array<double, 4>, kMaxChannels> state{};
    std::array<double, kMaxChannels> sums{};
    std::vector<TruePeakDetector> detectors;

    qint64 position = 0;
    qint64 subStart = 0;
    qint64 subEnd = 0;
    qint64 completed = 0;
    // Sub-blocks and 100 ms steps lie on a grid of 10 ms from this position; it starts again
    // where programme follows audio from outside it, so that the blocks of a play begin
    // where the play does, as a file's begin at its first sample.
    qint64 gridOrigin = 0;
    qint64 gridBlocks = 0;
    // Sub-blocks completed in a row that hold programme only, and whether the one being
    // filled has taken audio from outside it: a gating or range block counts only when all
    // of its window is programme.
    qint64 programmeRun = 0;
    bool outsideInSubBlock = false;
    bool outsideLast = false; // the latest audio came from outside the programme
    std::array<double, kRingSize> ring{};
    int ringIndex = 0;

    double momentary = kNoValue;
    double shortTerm = kNoValue;
    double maxMomentary = kNoValue;
    double maxShortTerm = kNoValue;

    std::vector<qint64> gatingCount;
    std::vector<double> gatingSum;
    std::vector<quint32> rangeCount;
    double rangeSum = 0.0;
    qint64 rangeTotal = 0;
    // The lowest and highest bin either histogram has used since the reset; every other bin
    // is zero in both. An empty span has lowBin above highBin.
    int lowBin = kBins;
    int highBin = -1;

    QList<QPair<float, float>> history;
    int historyLimit = 0;
    int steps = 0;

    double ringSum(int newest) const;
    int useBin(double lufs);
    void completeSubBlock(int sampleRate, int channels);
    void restartGrid(int sampleRate, int channels);
};

double LoudnessMeter::Private::ringSum(int count) const
{
    // Four partial sums: a plain running sum would chain every add on the previous one.
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    int idx = ringIndex - count;
    if (idx < 0)
        idx += kRingSize;
    int i = 0;
    while (i < count) {
        const int run = std::min(count - i, kRingSize - idx);
        const double *v = ring.data() + idx;
        int k = 0;
        for (; k + 4 <= run; k += 4) {
            part[0] += v[k];
            part[1] += v[k + 1];
            part[2] += v[k + 2];
            part[3] += v[k + 3];
        }
        for (; k < run; ++k)
            part[0] += v[k];
        i += run;
        idx = 0;
    }
    return (part[0] + part[1]) + (part[2] + part[3]);
}

int LoudnessMeter::Private::useBin(double lufs)
{
    const int bin = binOf(lufs);
    lowBin = std::min(lowBin, bin);
    highBin = std::max(highBin, bin);
    return bin;
}

void LoudnessMeter::Private::completeSubBlock(int sampleRate, int channels)
{
    const double length = double(position - subStart);
    double z = 0.0;
    for (int c = 0; c < channels; ++c) {
        z += weights[size_t(c)] * sums[size_t(c)];
        sums[size_t(c)] = 0.0;
    }
    z /= length;
    ring[size_t(ringIndex)] = z;
    ringIndex = (ringIndex + 1) % kRingSize;
    ++completed;
    ++gridBlocks;
    programmeRun = outsideInSubBlock ? 0 : programmeRun + 1;
    outsideInSubBlock = false;
    subStart = position;
    subEnd = gridOrigin + std::llround(double(gridBlocks + 1) * sampleRate / 100.0);

    double m = -1.0;
    double s = -1.0;
    if (completed >= kMomentaryBlocks) {
        m = ringSum(kMomentaryBlocks) / kMomentaryBlocks;
        momentary = loudnessOf(m);
        maxMomentary = std::max(maxMomentary, momentary);
    }
    if (completed >= kRingSize) {
        s = ringSum(kRingSize) / kRingSize;
        shortTerm = loudnessOf(s);
        maxShortTerm = std::max(maxShortTerm, shortTerm);
    }
    if (gridBlocks % 10 != 0)
        return;
    if (m >= 0.0 && momentary >= kBinFloor && programmeRun >= kMomentaryBlocks) {
        const int bin = useBin(momentary);
        ++gatingCount[size_t(bin)];
        gatingSum[size_t(bin)] += m;
    }
    if (s >= 0.0 && shortTerm >= kBinFloor && programmeRun >= kRingSize) {
        ++rangeCount[size_t(useBin(shortTerm))];
        rangeSum += s;
        ++rangeTotal;
    }
    ++steps;
    if (options.history) {
        if (historyLimit > 0 && history.size() >= historyLimit) {
            // Shifted down in place: removing from the front would leave the free room before
            // the entries, and the list would reallocate on the audio thread to append.
            const qsizetype drop = std::max(1, historyLimit / 4);
            std::move(history.begin() + drop, history.end(), history.begin());
            history.resize(history.size() - drop);
        }
        history.append({float(momentary), float(shortTerm)});
    }
}

void LoudnessMeter::Private::restartGrid(int sampleRate, int channels)
{
    // The sub-block cut short holds audio from outside the programme alone: it moves the
    // windows as silence does, and no block that counts contains it.
    if (position > subStart)
        completeSubBlock(sampleRate, channels);
    gridOrigin = position;
    gridBlocks = 0;
    subStart = position;
    subEnd = position + std::llround(sampleRate / 100.0);
}

LoudnessMeter::LoudnessMeter()
    : d(std::make_unique<Private>())
{
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::configure(int sampleRate, const core::ChannelLayout &layout, const LoudnessMeterOptions &options)
{
    m_sampleRate = sampleRate > 0 ? sampleRate : 48000;
    m_channels = std::clamp(layout.channels, 1, kMaxChannels);
    d->options = options;
    d->configured = true;
    d->measurable = m_sampleRate >= kLowestRate;
    for (int c = 0; c < kMaxChannels; ++c) {
        double w = c < m_channels ? 1.0 : 0.0;
        if (c < m_channels && !layout.discrete) {
            switch (core::channelRole(layout, c)) {
            case core::RoleLfe: w = 0.0; break;
            case core::RoleSurroundLeft:
            case core::RoleSurroundRight:
            case core::RoleBackLeft:
            case core::RoleBackRight: w = 1.41; break;
            default: break;
            }
        }
        d->weights[size_t(c)] = w;
    }
    d->pre = preFilter(m_sampleRate);
    d->hp = highPass(m_sampleRate);
    d->detectors.clear();
    if (options.truePeak) {
        d->detectors.resize(size_t(m_channels));
        for (auto &detector : d->detectors)
            detector.configure(m_sampleRate);
    }
    d->gatingCount.assign(kBins, 0);
    d->gatingSum.assign(kBins, 0.0);
    d->rangeCount.assign(kBins, 0);
    d->historyLimit = options.historySeconds > 0 ? options.historySeconds * 10 : 0;
    d->history = {};
    if (options.history)
        d->history.reserve(d->historyLimit > 0 ? d->historyLimit + 1 : 36000);
    reset();
}

void LoudnessMeter::reset()
{
    for (auto &s : d->state)
        s.fill(0.0);
    d->sums.fill(0.0);
    for (auto &detector : d->detectors)
        detector.reset();
    d->position = 0;
    d->subStart = 0;
    d->completed = 0;
    d->programmeRun = 0;
    d->outsideInSubBlock = false;
    d->outsideLast = false;
    d->subEnd = std::llround(m_sampleRate / 100.0);
    d->gridOrigin = 0;
    d->gridBlocks = 0;
    d->ring.fill(0.0);
    d->ringIndex = 0;
    d->momentary = d->shortTerm = d->maxMomentary = d->maxShortTerm = kNoValue;
    // Only the used span: the audio thread resets its meter, and the bins reach far above
    // any level a programme holds.
    if (d->lowBin <= d->highBin) {
        const auto from = ptrdiff_t(d->lowBin);
        const auto to = ptrdiff_t(d->highBin) + 1;
        std::fill(d->gatingCount.begin() + from, d->gatingCount.begin() + to, 0);
        std::fill(d->gatingSum.begin() + from, d->gatingSum.begin() + to, 0.0);
        std::fill(d->rangeCount.begin() + from, d->rangeCount.begin() + to, 0u);
    }
    d->lowBin = kBins;
    d->highBin = -1;
    d->rangeSum = 0.0;
    d->rangeTotal = 0;
    d->history.clear();
    d->steps = 0;
}

void LoudnessMeter::process(const float *const *channels, core::Frames frames) noexcept
{
    measure(channels, frames, true);
}

void LoudnessMeter::processOutside(const float *const *channels, core::Frames frames) noexcept
{
    measure(channels, frames, false);
}

void LoudnessMeter::measure(const float *const *channels, core::Frames frames, bool programme) noexcept
{
    if (!d->configured || m_channels < 1 || frames <= 0 || !channels)
        return;
    if (programme && d->outsideLast && d->measurable)
        d->restartGrid(m_sampleRate, m_channels);
    d->outsideLast = !programme;
    if (programme) {
        for (auto &detector : d->detectors) {
            const float *x = channels[&detector - d->detectors.data()];
            for (qint64 done = 0; done < frames;) {
                const int n = int(std::min<qint64>(frames - done, 1 << 20));
                detector.process(x + done, n);
                done += n;
            }
        }
    }
    if (!d->measurable) {
        d->position += frames;
        return;
    }

    const Stage pre(d->pre);
    const Stage hp(d->hp);
    const PairKernel kernel = pairKernel();
    // Channels that count, taken in pairs for the two-lane filter.
    std::array<int, kMaxChannels> active{};
    int activeCount = 0;
    for (int c = 0; c < m_channels; ++c)
        if (d->weights[size_t(c)] > 0.0)
            active[size_t(activeCount++)] = c;

    qint64 done = 0;
    while (done < frames) {
        const qint64 n = std::min(d->subEnd - d->position, frames - done);
        for (int i = 0; i < activeCount; i += 2) {
            const auto a = size_t(active[size_t(i)]);
            double *sa = d->state[a].data();
            const std::array<double, 4> savedA = d->state[a];
            if (i + 1 < activeCount) {
                const auto b = size_t(active[size_t(i + 1)]);
                double *sb = d->state[b].data();
                const std::array<double, 4> savedB = d->state[b];
                double sumA = 0.0, sumB = 0.0;
                kernel(channels[a] + done, channels[b] + done, n, pre, hp, sa, sb, &sumA, &sumB);
                if (!std::isfinite(sumB) || !allFinite(sb, 4)) {
                    d->state[b] = savedB;
                    sumB = filterSanitised(channels[b] + done, n, pre, hp, sb);
                }
                d->sums[b] += sumB;
                flushTiny(sb);
                if (!std::isfinite(sumA) || !allFinite(sa, 4)) {
                    d->state[a] = savedA;
                    sumA = filterSanitised(channels[a] + done, n, pre, hp, sa);
                }
                d->sums[a] += sumA;
            } else {
                // A lone channel runs in both lanes; the second lane's copy is dropped.
                std::array<double, 4> spare = d->state[a];
                double sum = 0.0, unused = 0.0;
                kernel(channels[a] + done, channels[a] + done, n, pre, hp, sa, spare.data(), &sum, &unused);
                if (!std::isfinite(sum) || !allFinite(sa, 4)) {
                    d->state[a] = savedA;
                    sum = filterSanitised(channels[a] + done, n, pre, hp, sa);
                }
                d->sums[a] += sum;
            }
            flushTiny(sa);
        }
        d->position += n;
        done += n;
        d->outsideInSubBlock = d->outsideInSubBlock || !programme;
        if (d->position == d->subEnd)
            d->completeSubBlock(m_sampleRate, m_channels);
    }
}

double LoudnessMeter::integratedLufs() const
{
    if (d->gatingCount.empty())
        return kNoValue;
    qint64 count = 0;
    double sum = 0.0;
    for (int j = d->lowBin; j <= d->highBin; ++j) {
        count += d->gatingCount[size_t(j)];
        sum += d->gatingSum[size_t(j)];
    }
    if (count == 0)
        return kNoValue;
    const double ungated = loudnessOf(sum / double(count));
    if (ungated <= kNoValue)
        return kNoValue;
    const double gate = ungated - 10.0;
    qint64 gatedCount = 0;
    double gatedSum = 0.0;
    for (int j = d->lowBin; j <= d->highBin; ++j) {
        if (binCentre(j) > gate) {
            gatedCount += d->gatingCount[size_t(j)];
            gatedSum += d->gatingSum[size_t(j)];
        }
    }
    if (gatedCount == 0)
        return kNoValue;
    return loudnessOf(gatedSum / double(gatedCount));
}

double LoudnessMeter::loudnessRange(double *low, double *high) const
{
    if (low)
        *low = kNoValue;
    if (high)
        *high = kNoValue;
    if (d->rangeTotal == 0 || d->rangeCount.empty())
        return 0.0;
    const double mean = d->rangeSum / double(d->rangeTotal);
    const double gate = mean <= 1e-20 ? -220.0 : -0.691 + 10.0 * std::log10(mean) - 20.0;
    int first = d->lowBin;
    while (first <= d->highBin && binCentre(first) < gate)
        ++first;
    if (first > d->highBin)
        return 0.0;
    qint64 n = 0;
    for (int j = first; j <= d->highBin; ++j)
        n += d->rangeCount[size_t(j)];
    if (n == 0)
        return 0.0;
    const qint64 lo = std::llround(double(n - 1) * 0.10);
    const qint64 hi = std::llround(double(n - 1) * 0.95);
    double lowValue = kNoValue;
    double highValue = kNoValue;
    qint64 running = 0;
    bool lowFound = false;
    for (int j = first; j <= d->highBin; ++j) {
        running += d->rangeCount[size_t(j)];
        if (!lowFound && running > lo) {
            lowValue = binCentre(j);
            lowFound = true;
        }
        if (running > hi) {
            highValue = binCentre(j);
            break;
        }
    }
    if (low)
        *low = lowValue;
    if (high)
        *high = highValue;
    return std::max(highValue - lowValue, 0.0);
}

double LoudnessMeter::truePeakDb() const
{
    double peak = kNoValue;
    for (const auto &detector : d->detectors)
        peak = std::max(peak, detector.truePeakDb());
    return peak;
}

void LoudnessMeter::readSnapshot(LoudnessSnapshot &out) const noexcept
{
    out.momentaryLufs = float(d->momentary);
    out.shortTermLufs = float(d->shortTerm);
    out.truePeakDb = float(truePeakDb());
    if (out.stamp != d->steps) {
        out.integratedLufs = float(integratedLufs());
        out.rangeLu = float(loudnessRange(nullptr, nullptr));
        out.stamp = d->steps;
    }
}

void LoudnessMeter::finish(LoudnessResult &out) const
{
    out = LoudnessResult{};
    out.valid = true;
    out.durationSeconds = double(d->position) / m_sampleRate;
    out.integratedLufs = integratedLufs();
    out.rangeLu = loudnessRange(&out.rangeLowLufs, &out.rangeHighLufs);
    out.momentaryLufs = d->momentary;
    out.shortTermLufs = d->shortTerm;
    out.maxMomentaryLufs = d->maxMomentary;
    out.maxShortTermLufs = d->maxShortTerm;
    out.truePeakDb = truePeakDb();
    float samplePeak = 0.0f;
    for (const auto &detector : d->detectors) {
        samplePeak = std::max(samplePeak, detector.samplePeak());
        out.channelTruePeakDb.append(detector.truePeakDb());
    }
    out.samplePeakDb = d->detectors.empty() ? kNoValue : dbOrNoValue(samplePeak);
    out.history = d->history;
}

double LoudnessResult::gainToTarget(double targetLufs, double ceilingDb) const
{
    if (!valid || integratedLufs <= kNoValue)
        return 0.0;
    double gain = targetLufs - integratedLufs;
    if (truePeakDb > kNoValue && truePeakDb + gain > ceilingDb)
        gain = ceilingDb - truePeakDb;
    return gain;
}

QString LoudnessResult::ceilingShortfallText(double targetLufs, double ceilingDb) const
{
    // Below what the result's loudness can be told from the target by.
    constexpr double kShortfallLu = 0.005;
    if (!valid || integratedLufs <= kNoValue)
        return {};
    const double shortfall = targetLufs - integratedLufs - gainToTarget(targetLufs, ceilingDb);
    if (shortfall <= kShortfallLu)
        return {};
    return QCoreApplication::translate("cv::dsp", "limited by the true-peak ceiling: %1 LU below the target")
        .arg(core::fixedText(shortfall, 1));
}

LoudnessResult measureLoudness(core::AudioSource &source, core::Frames start, core::Frames length,
                               const LoudnessMeterOptions &options, const core::ProgressFn &progress)
{
    const int c = source.channelCount();
    if (c < 1 || c > kMaxChannels || length < 0)
        return {};
    core::DenormalGuard guard;
    LoudnessMeter meter;
    meter.configure(source.sampleRate(), core::fromChannelCount(c), options);
    if (!diagnostics::readInBlocks(source, start, length, progress,
                                   [&meter](float *const *channels, qint64 frames, qint64) {
                                       meter.process(channels, frames);
                                   }))
        return {};
    LoudnessResult result;
    meter.finish(result);
    return result;
}

LoudnessResult measureBufferLoudness(const core::AudioBuffer &buffer, int sampleRate,
                                     const LoudnessMeterOptions &options)
{
    MemorySource source(buffer, sampleRate);
    return measureLoudness(source, 0, buffer.frames, options);
}

} // namespace cv::dsp
