/*
 * Repairs runs of samples inside one sliding window per channel, with an autoregressive model of
 * the surrounding sound, and offers a cubic curve as a simpler fill. processBlock writes input at
 * the newest end of each window and plays the hop finished earlier; when a hop is full, each
 * window is repaired, its output region copied out and its content moved down. ArInterpolator
 * needs resize first, then fit, whose stored model interpolate uses to solve for the listed
 * samples. configureWindow must run before audio arrives, since it sizes the buffers these steps
 * share.
 */
#include "dsp/fx/restoration/WindowRepair.h"

#include "core/SimdPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp::fx {

namespace {
constexpr int kRepairOrder = ArInterpolator::kOrder;
constexpr int kBand = kRepairOrder + 1;
constexpr double kRepairPi = 3.141592653589793;

// r[k] = sum of w[i + k] w[i] for k = 0..32. Every lag is summed in ascending i as a plain
// loop per lag would, but the lags advance together so the products vectorise across them.
[[gnu::always_inline]] inline void autocorrelateBody(const double *w, int n, double *r)
{
    double acc[kBand] = {};
    int i = 0;
    // Runs while all 33 lags stay inside the window; with n = 100 that is i = 0..67, and the loop
    // after it adds the shorter lag sets of the last 32 samples.
    for (; i + kRepairOrder < n; ++i) {
        const double wi = w[i];
        for (int k = 0; k < kBand; ++k)
            acc[k] += w[i + k] * wi;
    }
    for (; i < n; ++i)
        for (int k = 0; i + k < n; ++k)
            acc[k] += w[i + k] * w[i];
    for (int k = 0; k < kBand; ++k)
        r[k] = acc[k];
}

// Built for AVX2 as well: the same operations in the same order, so the same results.
[[gnu::target("avx2")]] void autocorrelateWide(const double *w, int n, double *r)
{
    autocorrelateBody(w, n, r);
}

void autocorrelatePlain(const double *w, int n, double *r)
{
    autocorrelateBody(w, n, r);
}

void autocorrelate(const double *w, int n, double *r)
{
    (core::simdAllows(core::SimdPath::Avx2) ? autocorrelateWide : autocorrelatePlain)(w, n, r);
}
} // namespace

void ArInterpolator::resize(int length)
{
    m_length = std::max(0, length);
    const size_t n = size_t(m_length);
    m_windowed.assign(n, 0.0);
    m_window.resize(n);
    // Hann weights taken at half-sample centres, so the window is symmetric and its end samples
    // keep some weight: 0.146 at both ends for a length of 4.
    for (int i = 0; i < m_length; ++i)
        m_window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * kRepairPi * (i + 0.5) / m_length);
    m_rhs.assign(n, 0.0);
    m_band.assign(n * kBand, 0.0);
    m_missing.assign(n, 0);
}

// Derives the coefficients from the autocorrelation of a windowed copy by the Levinson-Durbin
// recursion, then stores their own autocorrelation in m_c for interpolate.
bool ArInterpolator::fit(const double *x)
{
    const int n = m_length;
    double *w = m_windowed.data();
    for (int i = 0; i < n; ++i)
        w[i] = m_window[size_t(i)] * x[i];
    std::array<double, kBand> r{};
    autocorrelate(w, n, r.data());
    // Written as a negation so that a NaN energy is refused along with a near-silent one.
    if (!(r[0] > n * 1e-16))
        return false;
    r[0] *= 1.000000001;

    std::array<double, kBand> a{};
    std::array<double, kBand> previous{};
    a[0] = 1.0;
    double error = r[0];
    for (int j = 1; j <= kRepairOrder; ++j) {
        double acc = r[size_t(j)];
        for (int i = 1; i < j; ++i)
            acc += a[size_t(i)] * r[size_t(j - i)];
        const double k = -acc / error;
        // A reflection coefficient of magnitude 1 or more, or NaN, ends the recursion; the order
        // reached so far stays, with the higher coefficients at 0.
        if (!(std::fabs(k) < 1.0))
            break;
        previous = a;
        for (int i = 1; i < j; ++i)
            a[size_t(i)] = previous[size_t(i)] + k * previous[size_t(j - i)];
        a[size_t(j)] = k;
        error *= 1.0 - k * k;
        if (error < r[0] * 1e-13)
            break;
    }
    m_a = a;
    // m_c[k] weighs two samples k apart in the least-squares equations. For a = {1, -0.9}, c[0] is
    // 1.81 and c[1] is -0.9.
    for (int k = 0; k <= kRepairOrder; ++k) {
        double sum = 0.0;
        for (int m = 0; m + k <= kRepairOrder; ++m)
            sum += a[size_t(m)] * a[size_t(m + k)];
        m_c[size_t(k)] = sum;
    }
    return true;
}

bool ArInterpolator::interpolate(double *x, const int *positions, int count)
{
    const int n = m_length;
    if (count <= 0 || count > n)
        return false;
    for (int j = 0; j < count; ++j)
        m_missing[size_t(positions[j])] = 1;
    double *rhs = m_rhs.data();
    // The known samples within 32 of each missing one form the right side; neighbours beyond the
    // window edge add nothing.
    for (int j = 0; j < count; ++j) {
        const int v = positions[j];
        double sum = 0.0;
        const int from = std::max(0, v - kRepairOrder);
        const int to = std::min(n - 1, v + kRepairOrder);
        for (int k = from; k <= to; ++k)
            if (!m_missing[size_t(k)])
                sum += m_c[size_t(std::abs(k - v))] * x[k];
        rhs[j] = -sum;
    }
    // Cleared before any of the later returns, because the next call expects every flag to be 0.
    for (int j = 0; j < count; ++j)
        m_missing[size_t(positions[j])] = 0;

    // Row l keeps L[l][m] for m = l-32 .. l at band[l * 33 + (l - m)].
    double *band = m_band.data();
    const double c0 = m_c[0];
    // Band Cholesky factorisation, row by row. As positions ascend without repeats, entries more
    // than 32 rows apart are also over 32 samples apart and hence 0, so 33 values per row suffice.
    for (int l = 0; l < count; ++l) {
        double *rowL = band + size_t(l) * kBand;
        const int first = std::max(0, l - kRepairOrder);
        for (int m = first; m <= l; ++m) {
            const int distance = positions[l] - positions[m];
            double value = distance <= kRepairOrder ? m_c[size_t(distance)] : 0.0;
            const double *rowM = band + size_t(m) * kBand;
            for (int k = first; k < m; ++k)
                value -= rowL[l - k] * rowM[m - k];
            if (m == l) {
                // The tiny lift of the diagonal helps a nearly singular system through; a pivot
                // that is still too small, or NaN, ends the attempt before x is touched.
                value += c0 * 1e-10;
                if (!(value > c0 * 1e-12))
                    return false;
                rowL[0] = std::sqrt(value);
            } else {
                rowL[l - m] = value / rowM[0];
            }
        }
    }
    for (int l = 0; l < count; ++l) {
        const double *rowL = band + size_t(l) * kBand;
        double value = rhs[l];
        for (int k = std::max(0, l - kRepairOrder); k < l; ++k)
            value -= rowL[l - k] * rhs[k];
        rhs[l] = value / rowL[0];
    }
    for (int l = count - 1; l >= 0; --l) {
        double value = rhs[l];
        const int last = std::min(count - 1, l + kRepairOrder);
        for (int k = l + 1; k <= last; ++k)
            value -= band[size_t(k) * kBand + size_t(k - l)] * rhs[k];
        rhs[l] = value / band[size_t(l) * kBand];
    }
    // All results are checked before the first is stored, so x changes completely or not at all.
    for (int j = 0; j < count; ++j)
        if (!std::isfinite(rhs[j]))
            return false;
    for (int j = 0; j < count; ++j)
        x[positions[j]] = rhs[j];
    return true;
}

// Reads two samples before start and two from end on, so all four must exist. For a gap of 3, t
// takes 0.25, 0.5 and 0.75, and the slopes are scaled by the 4 steps spanned.
void hermiteFill(double *x, int start, int end)
{
    if (end <= start)
        return;
    const int length = end - start;
    const double p0 = x[start - 1];
    const double p1 = x[end];
    const double m0 = (x[start - 1] - x[start - 2]) * (length + 1);
    const double m1 = (x[end + 1] - x[end]) * (length + 1);
    for (int i = start; i < end; ++i) {
        const double t = double(i - start + 1) / (length + 1);
        const double t2 = t * t;
        const double t3 = t2 * t;
        x[i] = (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 + (t3 - t2) * m1;
    }
}

// Window layout: two hops of context, then the lead, then the newest hop; output is taken right
// after the context. Input thus leaves m_leadLength + m_hop samples later, 356 for a lead of 100
// and the 256-sample hop at 48 kHz.
void WindowRepair::configureWindow(int longestGap, int guard)
{
    m_hop = std::max(64, int(std::lround(m_spec.sampleRate * 256.0 / 48000.0)));
    m_contextLength = 2 * m_hop;
    m_leadLength = longestGap + guard;
    m_windowLength = m_leadLength + 3 * m_hop;
    m_windowChannels = m_spec.channels;
    m_history.assign(size_t(m_windowChannels) * size_t(m_windowLength), 0.0f);
    m_output.assign(size_t(m_windowChannels) * size_t(m_hop), 0.0f);
    m_work.assign(size_t(m_windowLength), 0.0);
    m_indexList.assign(size_t(m_windowLength), 0);
    m_model.resize(m_windowLength);
    m_fillPosition = 0;
}

void WindowRepair::clearWindow()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    std::fill(m_output.begin(), m_output.end(), 0.0f);
    m_fillPosition = 0;
}

void WindowRepair::emitOutput()
{
    for (int c = 0; c < m_windowChannels; ++c)
        std::memcpy(outputHop(c), history(c) + m_contextLength, size_t(m_hop) * sizeof(float));
}

void WindowRepair::processBlock(const core::AudioBlock &block) noexcept
{
    const int channels = std::min(block.channelCount, m_windowChannels);
    const int newest = m_contextLength + m_leadLength;
    core::Frames offset = 0;
    while (offset < block.frames) {
        const int n = int(std::min<core::Frames>(m_hop - m_fillPosition, block.frames - offset));
        const int position = newest + m_fillPosition;
        for (int c = 0; c < channels; ++c) {
            float *samples = block.channels[c] + offset;
            // The input is saved first because the output overwrites the same buffer.
            std::memcpy(history(c) + position, samples, size_t(n) * sizeof(float));
            std::memcpy(samples, outputHop(c) + m_fillPosition, size_t(n) * sizeof(float));
            scanInput(c, position, n);
        }
        shapeOutput(block, offset, n, channels);
        m_fillPosition += n;
        if (m_fillPosition == m_hop) {
            for (int c = 0; c < m_windowChannels; ++c)
                repairChannel(c);
            emitOutput();
            const size_t kept = size_t(m_windowLength - m_hop);
            for (int c = 0; c < m_windowChannels; ++c) {
                float *h = history(c);
                std::memmove(h, h + m_hop, kept * sizeof(float));
                // Leaves silence, not stale samples, in the newest hop of a channel that the next
                // blocks do not carry.
                std::fill(h + kept, h + m_windowLength, 0.0f);
            }
            shiftState();
            m_fillPosition = 0;
        }
        offset += n;
    }
}

} // namespace cv::dsp::fx
