/*
 * Runs Butterworth low-pass, high-pass, band-pass and band-stop filters as a biquad cascade whose
 * edges can glide. designScientificFilter computes a whole cascade, deriving the two band types
 * here from analogue prototype poles. updateCoefficients aims the edge ramps and loads a changed
 * type or order at once, while processBlock steps moving ramps at 16-frame boundaries and gives
 * the cascade a new target. designNow reads the ramps' current values, so it has to come after any
 * snap or skip it is to reflect.
 */
#include "dsp/fx/filter/ScientificFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace cv::dsp::fx {

namespace {

constexpr int kScientificRedesignPeriod = 16;
constexpr int kMaxOrder = 8;

using Complex = std::complex<double>;

// An integer from a parameter value, with NaN and far-out values kept representable.
int toInt(double value, double fallback)
{
    // NaN is replaced first, as clamp would pass it through and its conversion to int is
    // undefined.
    if (std::isnan(value))
        value = fallback;
    return int(std::clamp(value, -1e6, 1e6));
}

} // namespace

BiquadCascade designScientificFilter(int type, int order, double f, double fh, double rate)
{
    const int n = std::clamp(order, 1, kMaxOrder);
    const double fl = f < 1.0 ? 1.0 : std::min(f, 0.49 * rate);
    if (type == ScientificLowPass)
        return butterworthLowPass(n, rate, fl);
    if (type == ScientificHighPass)
        return butterworthHighPass(n, rate, fl);

    const bool stop = type == ScientificBandStop;
    // Keeps the upper edge one percent or more above the lower. When both meet the limit the lower
    // one gives way: at 48000 Hz with fl at 23520, fu is 23520 too and lowEdge becomes about
    // 23287.
    const double u = std::max(fl * 1.01, fh);
    const double fu = u < 1.0 ? 1.0 : std::min(u, 0.49 * rate);
    const double lowEdge = std::min(fu / 1.01, fl);

    // The tangent pre-warps the edges so the bilinear transform puts them back at lowEdge and fu.
    // m is the squared analogue centre, and c the cosine of the digital centre angle.
    const double h = std::tan(std::numbers::pi * lowEdge / rate);
    const double l = std::tan(std::numbers::pi * fu / rate);
    const double m = l * h;
    const double c = (1.0 - m) / (1.0 + m);
    // The frequency where each section's gain is set to 1: the centre of a band-pass, 0 Hz for a
    // band-stop.
    const double fo = stop ? 0.0 : std::atan(std::sqrt(m)) * rate / std::numbers::pi;

    BiquadCascade out;
    auto addSection = [&](Complex z1, Complex z2) {
        if (out.count >= BiquadCascade::kMaxSections)
            return;
        BiquadCoefficients k;
        k.a1 = -(z1.real() + z2.real());
        k.a2 = z1.real() * z2.real() - z1.imag() * z2.imag();
        // A band-stop has its zeros on the unit circle at the centre; a band-pass has them at 0 Hz
        // and Nyquist.
        if (stop) {
            k.b0 = 1.0;
            k.b1 = -2.0 * c;
            k.b2 = 1.0;
        } else {
            k.b0 = 1.0;
            k.b1 = 0.0;
            k.b2 = -1.0;
        }
        const double g = std::abs(k.response(fo, rate));
        if (g > 0.0) {
            k.b0 /= g;
            k.b1 /= g;
            k.b2 /= g;
        }
        out.sections[size_t(out.count++)] = k;
    };

    // Visits the left half-plane prototype poles at angles up to pi, leaving their mirror images
    // to the conjugates below. Order 4 gives 5 pi / 8 and 7 pi / 8, order 3 gives 2 pi / 3 and pi.
    for (int i = 0; i < (n + 1) / 2; ++i) {
        const double theta = (2 * i + n + 1) * std::numbers::pi / (2.0 * n);
        const Complex p = std::polar(1.0, theta);
        // Each prototype pole splits into the two roots of r^2 - big r + m = 0, which the bilinear
        // transform then maps to z.
        const Complex big = stop ? (l - h) / p : p * (l - h);
        const Complex d = std::sqrt(big * big - 4.0 * m);
        const Complex r1 = (big + d) / 2.0;
        const Complex r2 = (big - d) / 2.0;
        const Complex z1 = (1.0 + r1) / (1.0 - r1);
        const Complex z2 = (1.0 + r2) / (1.0 - r2);
        // The real pole of an odd order has roots that already form one section. Other poles give
        // two, so order 3 makes 2 + 1 = 3 sections.
        if (n % 2 == 1 && i == n / 2) {
            addSection(z1, z2);
        } else {
            addSection(z1, std::conj(z1));
            addSection(z2, std::conj(z2));
        }
    }
    return out;
}

void ScientificFilter::allocate()
{
    // The section ramps last one period, so each ends as the next redesign arrives.
    m_cascade.setRampLength(kScientificRedesignPeriod);
    m_low.length = m_high.length = std::max(1, int(m_spec.sampleRate * 50 * 0.001));
}

void ScientificFilter::readParams(const core::ParamValues &values)
{
    m_requestedType = toInt(std::round(values.number(QStringLiteral("type"))), 0.0);
    // Type is rounded but order is cut off, so 4.9 stays order 4; a NaN order reads as 4.
    m_requestedOrder = toInt(std::trunc(values.number(QStringLiteral("order"))), 4.0);
    m_frequency = values.number(QStringLiteral("frequency"));
    m_highFrequency = values.number(QStringLiteral("highFrequency"));
}

BiquadCascade ScientificFilter::designNow() const
{
    return designScientificFilter(m_activeType, m_activeOrder, std::exp2(m_low.current), std::exp2(m_high.current),
                                  m_spec.sampleRate);
}

// The edges glide in log2, which moves them by ratios: midway between 100 and 400 Hz lies 200 Hz.
void ScientificFilter::updateCoefficients()
{
    // A NaN edge would make every later design NaN; it reads as the lowest edge instead.
    m_low.setTarget(std::log2(std::isnan(m_frequency) ? 1.0 : std::max(1.0, m_frequency)));
    m_high.setTarget(std::log2(std::isnan(m_highFrequency) ? 1.0 : std::max(1.0, m_highFrequency)));
    if (m_requestedType == m_activeType && m_requestedOrder == m_activeOrder)
        return;
    m_activeType = m_requestedType;
    m_activeOrder = m_requestedOrder;
    m_cascade.setCoefficients(designNow());
}

void ScientificFilter::snapSmoothers()
{
    m_low.snap();
    m_high.snap();
    m_cascade.setCoefficients(designNow());
}

void ScientificFilter::clearState()
{
    m_cascade.reset();
    m_phase = 0;
}

void ScientificFilter::processBlock(const core::AudioBlock &block) noexcept
{
    const int channels = std::min(m_spec.channels, block.channelCount);
    constexpr core::Frames kMaxPart = core::Frames(1) << 24;
    float *moved[8];
    core::Frames done = 0;
    while (done < block.frames) {
        // Steadiness is tested before the skip, so the step that reaches the target still gets its
        // design.
        if (m_phase == 0 && (!m_low.steady() || !m_high.steady())) {
            if (!m_low.steady())
                m_low.skip(kScientificRedesignPeriod);
            if (!m_high.steady())
                m_high.skip(kScientificRedesignPeriod);
            m_cascade.setTarget(designNow());
        }
        // While nothing glides there is nothing to redesign, and the rest of the block is
        // one chunk; the section ramps of the last redesign end within 16 frames anyway.
        const bool gliding = !m_low.steady() || !m_high.steady();
        const core::Frames length =
            gliding ? std::min<core::Frames>(block.frames - done, kScientificRedesignPeriod - m_phase) : block.frames - done;
        m_phase = int((m_phase + length) % kScientificRedesignPeriod);
        // The sections take an int frame count; a block beyond that goes in parts.
        for (core::Frames part = 0; part < length; part += kMaxPart) {
            for (int c = 0; c < channels; ++c)
                moved[c] = block.channels[c] + done + part;
            m_cascade.process(moved, channels, int(std::min(length - part, kMaxPart)));
        }
        done += length;
    }
}

} // namespace cv::dsp::fx
