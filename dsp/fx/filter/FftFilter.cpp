/*
 * Applies a drawn gain curve to audio as a linear-phase FIR, block by block. readParams stores the
 * requested curve and size, updateCoefficients turns them into a kernel spectrum or marks the
 * curve as an identity, and processBlock gathers N frames per channel before filterChannel
 * convolves them. While a block is gathered, the previous block's output is played, which adds N
 * frames of delay to the kernel's N/2. m_time is scratch for both design and filtering; the audio
 * state carried between calls is input, output, overlap and m_position. allocate must run first,
 * since it creates the plans and buffers.
 */
#include "dsp/fx/filter/FftFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::dsp::fx {

namespace {

// True when each point is exactly 0 dB, and also without points. A level curve at +6 dB is not
// flat here and still gets a designed kernel.
bool isFlat(const CurveTable &curve)
{
    for (int i = 0; i < curve.count; ++i)
        if (curve.points[size_t(i)].y != 0.0)
            return false;
    return true;
}

bool sameCurve(const CurveTable &a, const CurveTable &b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i)
        if (a.points[size_t(i)].x != b.points[size_t(i)].x || a.points[size_t(i)].y != b.points[size_t(i)].y)
            return false;
    return true;
}

// Writes the N taps of the curve's kernel; `scratch` holds N + 2 floats.
void designKernel(const CurveTable &curve, int n, double sampleRate, const RealFft &plan, float *taps, float *scratch)
{
    std::fill_n(scratch, n + 2, 0.0f);
    // Bins lie sampleRate / n apart, so 2048 taps at 48 kHz sample the curve every 23.4 Hz. The
    // imaginary parts stay zero, which makes the impulse symmetric around index 0.
    for (int i = 0; i <= n / 2; ++i) {
        const double g = fftFilterCurveGainDb(curve, double(i) * sampleRate / n);
        scratch[2 * i] = float(std::pow(10.0, g / 20.0));
    }
    plan.inverse(scratch, scratch);
    // Zero phase to linear phase: rotate the impulse so it peaks at N/2, then taper it.
    for (int i = 0; i < n; ++i) {
        // The window is 0 at i = 0 and 1 at i = n / 2, the place where scratch[0] lands.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        taps[i] = float(w * scratch[(n / 2 + i) % n]);
    }
}

} // namespace

double fftFilterCurveGainDb(const CurveTable &curve, double f)
{
    const int count = curve.count;
    if (count <= 0)
        return 0.0;
    const auto &p = curve.points;
    if (f <= p[0].x)
        return p[0].y;
    // Stops at the first point at or above f, so the points must ascend. Where two points share a
    // frequency, the earlier gain holds at that frequency and the later one starts the segment
    // above it.
    for (int j = 1; j < count; ++j) {
        if (f > p[size_t(j)].x)
            continue;
        const double x0 = p[size_t(j - 1)].x, x1 = p[size_t(j)].x;
        const double y0 = p[size_t(j - 1)].y, y1 = p[size_t(j)].y;
        if (x1 <= x0)
            return y1;
        // From (100 Hz, 0 dB) to (1000 Hz, -20 dB), f = 316 Hz gives t = 0.5 and thus -10 dB. The
        // logarithm needs positive frequencies, so a segment that starts at 0 Hz is interpolated
        // over plain Hz.
        const double t = x0 > 0.0 && f > 0.0 ? std::log(f / x0) / std::log(x1 / x0) : (f - x0) / (x1 - x0);
        return y0 + t * (y1 - y0);
    }
    return p[size_t(count - 1)].y;
}

std::vector<float> fftFilterKernel(const QList<QPointF> &points, int length, double sampleRate)
{
    int n = 64;
    // A length of 1000 gives 1024 taps; a length above 65536 is held at 65536.
    while (n < length && n < 65536)
        n *= 2;
    CurveTable curve;
    curve.assign(points);
    std::vector<float> taps(size_t(n), 0.0f);
    if (curve.count == 0 || isFlat(curve)) {
        taps[size_t(n / 2)] = 1.0f;
        return taps;
    }
    std::vector<float> scratch(size_t(n) + 2);
    designKernel(curve, n, sampleRate, *RealFft::shared(n), taps.data(), scratch.data());
    return taps;
}

FftFilter::FftFilter() = default;

core::Frames FftFilter::latencyFrames() const
{
    // 2048 taps give 2048 + 1024 = 3072 frames. A flat curve is delayed just as much, so the
    // latency depends on the size alone.
    return m_length + m_length / 2;
}

void FftFilter::allocate()
{
    // Plans for all sizes and buffers for the largest are made here, so a later size change can
    // reuse them.
    for (int i = 0; i < kSizeCount; ++i) {
        m_plans[size_t(i)] = RealFft::shared(512 << i);
        m_doublePlans[size_t(i)] = RealFft::shared(1024 << i);
    }
    m_channels.assign(size_t(m_spec.channels), Channel{});
    for (Channel &c : m_channels) {
        c.input.assign(kMaxLength, 0.0f);
        c.output.assign(kMaxLength, 0.0f);
        c.overlap.assign(kMaxLength, 0.0f);
    }
    m_time.assign(2 * size_t(kMaxLength) + 2, 0.0f);
    m_spectrum.assign(2 * size_t(kMaxLength) + 2, 0.0f);
    // Makes the next updateCoefficients design again even for an unchanged curve, because the
    // kernel depends on the sample rate.
    m_designed = false;
}

void FftFilter::readParams(const core::ParamValues &values)
{
    readCurve(values, QStringLiteral("response"), &m_requested);
    const double index = std::round(values.number(QStringLiteral("fftSize")));
    // NaN would pass through the clamp and has no valid int conversion, so it selects index 2,
    // which is 2048 taps.
    m_requestedIndex = std::isnan(index) ? 2 : int(std::clamp(index, 0.0, double(kSizeCount - 1)));
}

void FftFilter::updateCoefficients()
{
    if (m_designed && m_requestedIndex == m_activeIndex && sameCurve(m_requested, m_active))
        return;
    // Must be worked out before m_activeIndex takes the new value.
    const bool curveOnly = m_designed && m_requestedIndex == m_activeIndex;
    m_activeIndex = m_requestedIndex;
    m_length = 512 << m_activeIndex;
    m_active = m_requested;
    m_identity = m_active.count == 0 || isFlat(m_active);
    if (!m_identity) {
        const int n = m_length;
        // The taps go into the time buffer, zero-padded to 2N, and their spectrum is kept.
        std::fill(m_time.begin(), m_time.end(), 0.0f);
        // m_spectrum serves as scratch here; the forward transform below then overwrites it with
        // the kernel's spectrum.
        designKernel(m_active, n, m_spec.sampleRate, *m_plans[size_t(m_activeIndex)], m_time.data(),
                     m_spectrum.data());
        std::fill(m_time.begin() + n, m_time.end(), 0.0f);
        m_doublePlans[size_t(m_activeIndex)]->forward(m_time.data(), m_spectrum.data());
    }
    m_designed = true;
    // A new curve takes over at the next block boundary without a gap; a new size
    // changes the block scheme, so the running blocks no longer fit.
    if (!curveOnly)
        clearState();
}

void FftFilter::clearState()
{
    for (Channel &c : m_channels) {
        std::fill(c.input.begin(), c.input.end(), 0.0f);
        std::fill(c.output.begin(), c.output.end(), 0.0f);
        std::fill(c.overlap.begin(), c.overlap.end(), 0.0f);
    }
    m_position = 0;
}

void FftFilter::filterChannel(int channel)
{
    Channel &c = m_channels[size_t(channel)];
    const int n = m_length;
    if (m_identity) {
        // Delays by N/2 through the overlap buffer, as a kernel with its impulse at the centre
        // would. Adding the old overlap lets the tail of a curve that was just replaced play out.
        const int h = n / 2;
        std::copy_n(c.overlap.begin(), h, c.output.begin());
        for (int k = h; k < n; ++k)
            c.output[size_t(k)] = c.input[size_t(k - h)] + c.overlap[size_t(k)];
        std::copy_n(c.input.begin() + h, h, c.overlap.begin());
        std::fill_n(c.overlap.begin() + h, n - h, 0.0f);
        return;
    }
    std::copy_n(c.input.begin(), n, m_time.begin());
    // N frames and N taps convolve to 2N - 1 samples, so padding to 2N keeps the tail from
    // wrapping onto the start.
    std::fill_n(m_time.begin() + n, n + 2, 0.0f);
    const RealFft &plan = *m_doublePlans[size_t(m_activeIndex)];
    plan.forward(m_time.data(), m_time.data());
    for (int i = 0; i <= n; ++i) {
        const float a = m_time[size_t(2 * i)], b = m_time[size_t(2 * i + 1)];
        const float c2 = m_spectrum[size_t(2 * i)], d = m_spectrum[size_t(2 * i + 1)];
        m_time[size_t(2 * i)] = a * c2 - b * d;
        m_time[size_t(2 * i + 1)] = a * d + b * c2;
    }
    plan.inverse(m_time.data(), m_time.data());
    for (int k = 0; k < n; ++k) {
        c.output[size_t(k)] = m_time[size_t(k)] + c.overlap[size_t(k)];
        c.overlap[size_t(k)] = m_time[size_t(n + k)];
    }
}

void FftFilter::processBlock(const core::AudioBlock &block) noexcept
{
    // Channels beyond the prepared count are left unchanged.
    const int channels = std::min({m_spec.channels, block.channelCount, int(m_channels.size())});
    core::Frames done = 0;
    while (done < block.frames) {
        // Ends with the audio block or the filter block, whichever comes first: with N = 512, 1000
        // frames run as 512 and 488, and 24 more then complete the second filter block.
        const int length = int(std::min<core::Frames>(block.frames - done, m_length - m_position));
        for (int c = 0; c < channels; ++c) {
            float *p = block.channels[c] + done;
            Channel &ch = m_channels[size_t(c)];
            for (int t = 0; t < length; ++t) {
                // The input has to be saved before p[t] is overwritten.
                ch.input[size_t(m_position + t)] = p[t];
                p[t] = ch.output[size_t(m_position + t)];
            }
        }
        m_position += length;
        done += length;
        if (m_position == m_length) {
            for (int c = 0; c < channels; ++c)
                filterChannel(c);
            m_position = 0;
        }
    }
}

} // namespace cv::dsp::fx
