/*
 * Repairs clicks in one window per channel by comparing each sample with what an autoregressive
 * model predicts from both sides. repairChannel drives the work: fit a model, detect leniently,
 * bridge the hits with straight lines, refit, then detect again strictly on the original samples.
 * Runs that are short enough go to the model for interpolation, and the result is written back
 * into the channel history. The mask and the work buffer are refilled for each channel, so nothing
 * in them carries over between calls.
 */
#include "dsp/fx/restoration/DeClicker.h"

#include "core/SimdPath.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {
constexpr int kSegment = 64;
constexpr int kOrder = ArInterpolator::kOrder;

// The forward (sum of a[m] x[i-m]) and backward (sum of a[m] x[i+m]) prediction errors at
// positions first .. end-1, summed in ascending m; the positions advance together so the
// work vectorises across them.
[[gnu::always_inline]] inline void predictionErrorsBody(const double *x, const double *a, int first, int end,
                                                       double *forward, double *backward)
{
    for (int i = first; i < end; ++i)
        forward[i] = backward[i] = 0.0;
    // Both sums read kOrder samples beyond each position, so callers must keep first at or above
    // kOrder and end at or below the length minus kOrder.
    for (int m = 0; m <= kOrder; ++m) {
        const double am = a[m];
        for (int i = first; i < end; ++i) {
            backward[i] += am * x[i + m];
            forward[i] += am * x[i - m];
        }
    }
}

// Built for AVX2 as well: the same operations in the same order, so the same results.
[[gnu::target("avx2")]] void predictionErrorsWide(const double *x, const double *a, int first, int end,
                                                  double *forward, double *backward)
{
    predictionErrorsBody(x, a, first, end, forward, backward);
}

void predictionErrorsPlain(const double *x, const double *a, int first, int end, double *forward, double *backward)
{
    predictionErrorsBody(x, a, first, end, forward, backward);
}

void predictionErrors(const double *x, const double *a, int first, int end, double *forward, double *backward)
{
    (core::simdAllows(core::SimdPath::Avx2) ? predictionErrorsWide : predictionErrorsPlain)(x, a, first, end,
                                                                                           forward, backward);
}
} // namespace

double DeClicker::readout(const QString &name) const
{
    if (name == QLatin1String("clicks"))
        return double(m_clickCount.load(std::memory_order_relaxed));
    return 0.0;
}

void DeClicker::allocate()
{
    m_maxGap = int(std::ceil(m_spec.sampleRate * 0.008));
    // The guard keeps a run's last repaired sample 48 positions clear of the newest
    // hop, so the interpolation always has model context after it.
    configureWindow(m_maxGap, 48);
    const size_t n = size_t(m_windowLength);
    m_residual.assign(n, 0.0f);
    m_scratch.assign(n, 0.0f);
    m_segmentThreshold.assign(n / kSegment + 2, 0.0f);
    m_mask.assign(n, 0);
    m_forward.assign(n, 0.0);
    m_backward.assign(n, 0.0);
    m_latency = m_leadLength + m_hop;
}

void DeClicker::readParams(const core::ParamValues &values)
{
    m_threshold = values.number(QStringLiteral("threshold"));
    m_maxLength = values.number(QStringLiteral("maxLength"));
}

void DeClicker::clearState()
{
    clearWindow();
    m_clickCount.store(0, std::memory_order_relaxed);
}

// Marks into a mask the caller has cleared. Each segment's limit comes from the upper quartile of
// its own residual and its neighbours', so a few click samples barely move it.
int DeClicker::detect(const double *x, double rms, double factor)
{
    const int n = m_windowLength;
    // Starting one segment early gives the first repairable segment a left neighbour for its
    // threshold.
    const int first = m_contextLength - kSegment;
    const int end = n - kOrder;
    const auto &a = m_model.coefficients();
    float *residual = m_residual.data();
    predictionErrors(x, a.data(), first, end, m_forward.data(), m_backward.data());
    // A click also spoils the forward error after it and the backward error before it; the smaller
    // of the two stays high mainly at the click itself.
    for (int i = first; i < end; ++i)
        residual[i] = float(std::min(std::fabs(m_backward[size_t(i)]), std::fabs(m_forward[size_t(i)])));

    const int whole = (end - first) / kSegment;
    const int segments = whole < 2 ? 1 : whole;
    std::vector<float> &thresholds = m_segmentThreshold;
    for (int s = 0; s < segments; ++s) {
        const int from = first + s * kSegment;
        const int to = s == segments - 1 ? end : from + kSegment;
        const int count = to - from;
        float *copy = m_scratch.data();
        std::copy(residual + from, residual + to, copy);
        // nth_element reorders its input, hence the copy; a segment of 64 values yields index 48
        // of the sorted order.
        const int k = (3 * count) / 4;
        std::nth_element(copy, copy + k, copy + count);
        thresholds[size_t(s)] = copy[k];
    }
    // A setting of 18 dB gives about 7.94, and the lenient factor of 0.4 lowers it to about 3.18.
    const double e = std::pow(10.0, m_threshold / 20.0) * factor;
    const double floor = std::max(1e-9, e * 1e-4 * rms);
    // Thresholds replace levels in place, so each needs the previous level kept aside.
    float previousLevel = thresholds[0];
    for (int s = 0; s < segments; ++s) {
        const float current = thresholds[size_t(s)];
        float largest = std::max(previousLevel, current);
        if (s + 1 < segments)
            largest = std::max(largest, thresholds[size_t(s + 1)]);
        previousLevel = current;
        thresholds[size_t(s)] = float(std::max(floor, largest * e / 0.9));
    }

    auto thresholdAt = [&](int p) { return thresholds[size_t(std::min(segments - 1, (p - first) / kSegment))]; };
    int marked = 0;
    const int lastMark = n - kOrder - 1;
    int i = m_contextLength;
    while (i < end) {
        // The negated comparison treats a NaN residual as undisturbed.
        if (!(residual[i] > thresholdAt(i))) {
            ++i;
            continue;
        }
        int h = i;
        int j = i + 1;
        // Hits at most 8 samples apart join one run: after a hit at 100, one at 108 extends it and
        // one at 109 starts another.
        for (; j < end && j - h <= 8; ++j)
            if (residual[j] > thresholdAt(j))
                h = j;
        const int from = std::max(m_contextLength, i - 2);
        const int to = std::min(h + 2, lastMark);
        for (int p = from; p <= to; ++p) {
            if (!m_mask[size_t(p)]) {
                m_mask[size_t(p)] = 1;
                ++marked;
            }
        }
        i = j;
    }
    return marked;
}

// The end values come from the history h. Between 0.0 and 0.4 a run of three becomes 0.1, 0.2 and
// 0.3.
void DeClicker::bridgeMarked(double *work, const float *h)
{
    const int end = m_windowLength - kOrder;
    int s = m_contextLength;
    while (s < end) {
        if (!m_mask[size_t(s)]) {
            ++s;
            continue;
        }
        int e = s;
        while (e < end && m_mask[size_t(e)])
            ++e;
        const int length = e - s;
        const double before = h[s - 1];
        const double after = h[e];
        for (int j = s; j < e; ++j)
            work[j] = before + (j - s + 1) * (after - before) / (length + 1);
        s = e;
    }
}

void DeClicker::repairChannel(int channel)
{
    const int n = m_windowLength;
    float *h = history(channel);
    double *work = m_work.data();
    double energy = 0.0;
    for (int i = 0; i < n; ++i) {
        work[i] = h[i];
        energy += work[i] * work[i];
    }
    // Near silence, with an RMS below 1e-7, there is nothing useful to model.
    if (energy < n * 1e-14)
        return;
    if (!m_model.fit(work))
        return;
    const double rms = std::sqrt(energy / n);

    // A first, lenient pass finds the clicks so that the model can be refitted without
    // them: a model fitted over loud clicks hides its own residual peaks.
    std::fill(m_mask.begin(), m_mask.end(), 0);
    if (detect(work, rms, 0.4) == 0)
        return;
    bridgeMarked(work, h);
    if (!m_model.fit(work))
        return;

    // The bridged copy only served the refit; detection needs the real clicks back in place.
    for (int i = 0; i < n; ++i)
        work[i] = h[i];
    std::fill(m_mask.begin(), m_mask.end(), 0);
    if (detect(work, rms, 1.0) == 0)
        return;
    bridgeMarked(work, h);

    const int longest = std::clamp(int(std::lround(m_maxLength * 0.001 * m_spec.sampleRate)), 1, m_maxGap);
    const int end = n - kOrder;
    int listed = 0;
    int clicks = 0;
    int s = m_contextLength;
    while (s < end) {
        if (!m_mask[size_t(s)]) {
            ++s;
            continue;
        }
        int e = s;
        while (e < end && m_mask[size_t(e)])
            ++e;
        // The extra 4 allows for the two samples detect adds on each side. At 2 ms and 48000 Hz,
        // runs up to 100 samples pass; longer ones, and those ending fewer than 8 samples before
        // end, get their original samples back.
        if (e - s <= longest + 4 && e + 8 <= end) {
            for (int p = s; p < e; ++p)
                m_indexList[size_t(listed++)] = p;
            ++clicks;
        } else {
            for (int p = s; p < e; ++p) {
                m_mask[size_t(p)] = 0;
                work[p] = h[p];
            }
        }
        s = e;
    }
    if (listed == 0)
        return;

    // The work buffer still carries the bridges here, so this third fit does not see the listed
    // clicks. If the fit or the solve fails, each contiguous group of listed positions gets a
    // curve instead.
    if (!m_model.fit(work) || !m_model.interpolate(work, m_indexList.data(), listed)) {
        int p = 0;
        while (p < listed) {
            int q = p + 1;
            while (q < listed && m_indexList[size_t(q)] == m_indexList[size_t(q - 1)] + 1)
                ++q;
            hermiteFill(work, m_indexList[size_t(p)], m_indexList[size_t(q - 1)] + 1);
            p = q;
        }
    }
    for (int j = 0; j < listed; ++j) {
        const int p = m_indexList[size_t(j)];
        h[p] = float(work[p]);
    }
    m_clickCount.fetch_add(clicks, std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
