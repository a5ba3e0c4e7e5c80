/*
 * Designs second-order and first-order filter sections and evaluates their frequency response. The
 * Butterworth builders choose a q for each section and leave the coefficients to designBiquad,
 * which limits its inputs first so that the formulas stay away from their singular points. Both
 * magnitude functions go through the complex response, and a cascade multiplies its sections'
 * responses before converting to decibels once.
 */
#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace cv::dsp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSilentDb = -200.0;
// 20 log10(1e-10) is exactly -200, so the curve meets the floor without a step.
constexpr double kSilentMagnitude = 1e-10;

double toDb(double magnitude)
{
    if (std::isnan(magnitude))
        return kNaN;
    return magnitude <= kSilentMagnitude ? kSilentDb : 20.0 * std::log10(magnitude);
}

} // namespace

std::complex<double> BiquadCoefficients::response(double frequency, double sampleRate) const
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = b0 + b1 * z1 + b2 * z2;
    const std::complex<double> den = 1.0 + a1 * z1 + a2 * z2;

    // Scaled division: dividing through by the larger part of the denominator keeps
    // |den|^2 from overflowing or underflowing for extreme coefficients.
    const double c = den.real();
    const double d = den.imag();
    if (!std::isfinite(c) || !std::isfinite(d) || (c == 0.0 && d == 0.0))
        return {kNaN, kNaN};
    const double a = num.real();
    const double b = num.imag();
    if (std::abs(c) >= std::abs(d)) {
        const double r = d / c;
        const double t = c + d * r;
        return {(a + b * r) / t, (b - a * r) / t};
    }
    // With r = c / d, t equals |den|^2 / d without squaring either part. For 1 / (3 + 4j), r =
    // 0.75 and t = 6.25, which gives 0.12 - 0.16j.
    const double r = c / d;
    const double t = c * r + d;
    return {(a * r + b) / t, (b * r - a) / t};
}

double BiquadCoefficients::magnitudeDb(double frequency, double sampleRate) const
{
    const std::complex<double> h = response(frequency, sampleRate);
    return toDb(std::hypot(h.real(), h.imag()));
}

double BiquadCascade::magnitudeDb(double frequency, double sampleRate) const
{
    std::complex<double> product = 1.0;
    // A count outside the array is limited here, so a hand-filled cascade cannot index past its
    // sections.
    const int n = std::clamp(count, 0, kMaxSections);
    for (int i = 0; i < n; ++i)
        product *= sections[size_t(i)].response(frequency, sampleRate);
    return toDb(std::hypot(product.real(), product.imag()));
}

BiquadCoefficients designBiquad(BiquadType type, double sampleRate, double frequency, double q, double gainDb)
{
    if (type < BiquadLowPass || type > BiquadFirstOrderHighPass)
        return {};
    // A section designed from a meaningless rate or a NaN figure would fill every sample it
    // touches with NaN; passing the audio through unchanged is the only harmless answer.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || std::isnan(frequency) || std::isnan(q)
        || !std::isfinite(gainDb))
        return {};

    double f = frequency;
    // At half the sample rate sin(w0) would be zero, alpha would vanish and the poles would sit on
    // the unit circle. An infinite frequency passes the check above and ends up at this limit; at
    // 48000 Hz that is 23952 Hz.
    if (f > 0.499 * sampleRate)
        f = 0.499 * sampleRate;
    if (f < 1.0)
        f = 1.0;

    BiquadCoefficients k;
    // The first-order types use neither q nor gainDb. At a quarter of the sample rate K is 1, so
    // the low-pass becomes b0 = b1 = 0.5 with a1 = 0.
    if (type == BiquadFirstOrderLowPass || type == BiquadFirstOrderHighPass) {
        // Bilinear transform pre-warped so the -3 dB point lands exactly on f.
        const double K = std::tan(std::numbers::pi * f / sampleRate);
        k.a1 = (K - 1.0) / (K + 1.0);
        k.b2 = k.a2 = 0.0;
        if (type == BiquadFirstOrderLowPass) {
            k.b0 = k.b1 = K / (K + 1.0);
        } else {
            k.b0 = 1.0 / (K + 1.0);
            k.b1 = -1.0 / (K + 1.0);
        }
        return k;
    }

    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    // A is the square root of the linear gain, because peak and shelf sections apply it twice,
    // reaching A * A at the centre or on the shelf. For +12 dB, A is about 1.995 and A * A about
    // 3.98.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double alpha = s / (2.0 * std::max(q, 0.01));

    switch (type) {
    case BiquadLowPass:
    case BiquadHighPass:
    case BiquadBandPass:
    case BiquadNotch:
    case BiquadAllPass: {
        // These five types share the same poles and differ only in the numerator; gainDb has no
        // effect on them. Every coefficient is divided by a0 because the section format assumes a0
        // = 1.
        const double a0 = 1.0 + alpha;
        k.a1 = -2.0 * c / a0;
        k.a2 = (1.0 - alpha) / a0;
        if (type == BiquadLowPass) {
            k.b0 = k.b2 = (1.0 - c) / 2.0 / a0;
            k.b1 = (1.0 - c) / a0;
        } else if (type == BiquadHighPass) {
            k.b0 = k.b2 = (1.0 + c) / 2.0 / a0;
            k.b1 = -(1.0 + c) / a0;
        } else if (type == BiquadBandPass) {
            k.b0 = alpha / a0;
            k.b1 = 0.0;
            k.b2 = -alpha / a0;
        } else if (type == BiquadNotch) {
            k.b0 = k.b2 = 1.0 / a0;
            k.b1 = -2.0 * c / a0;
        } else {
            // The numerator is the denominator in reverse order (b0 = a2, b1 = a1, b2 = 1), which
            // keeps the magnitude at 1 and changes only the phase.
            k.b0 = (1.0 - alpha) / a0;
            k.b1 = -2.0 * c / a0;
            k.b2 = 1.0;
        }
        break;
    }
    case BiquadPeak: {
        // A multiplies alpha in the numerator and divides it in the denominator, so opposite gains
        // give exactly inverse filters, and 0 dB makes both polynomials equal.
        const double a0 = 1.0 + alpha / A;
        k.b0 = (1.0 + alpha * A) / a0;
        k.b1 = k.a1 = -2.0 * c / a0;
        k.b2 = (1.0 - alpha * A) / a0;
        k.a2 = (1.0 - alpha / A) / a0;
        break;
    }
    case BiquadLowShelf: {
        const double r = 2.0 * std::sqrt(A) * alpha;
        const double a0 = (A + 1.0) + (A - 1.0) * c + r;
        k.b0 = A * ((A + 1.0) - (A - 1.0) * c + r) / a0;
        k.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0;
        k.b2 = A * ((A + 1.0) - (A - 1.0) * c - r) / a0;
        k.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0;
        k.a2 = ((A + 1.0) + (A - 1.0) * c - r) / a0;
        break;
    }
    case BiquadHighShelf: {
        // Same formulas as the low shelf with the sign of c flipped, which mirrors the response so
        // that the gain applies above the frequency.
        const double r = 2.0 * std::sqrt(A) * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * c + r;
        k.b0 = A * ((A + 1.0) + (A - 1.0) * c + r) / a0;
        k.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        k.b2 = A * ((A + 1.0) + (A - 1.0) * c - r) / a0;
        k.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        k.a2 = ((A + 1.0) - (A - 1.0) * c - r) / a0;
        break;
    }
    default:
        break;
    }
    return k;
}

BiquadCascade butterworthCascade(int kind, int order, double sampleRate, double frequency)
{
    BiquadCascade cascade;
    order = std::clamp(order, 1, 2 * BiquadCascade::kMaxSections);
    for (int i = 0; i < order / 2; ++i) {
        // Each pole pair of the Butterworth circle gets its own q, the sharpest first. Order 4
        // gives about 1.307 and 0.541; order 3 gives 1, followed by the first-order section.
        const double q = 1.0 / (2.0 * std::sin((2 * i + 1) * std::numbers::pi / (2.0 * order)));
        cascade.sections[size_t(cascade.count++)] = designBiquad(kind, sampleRate, frequency, q, 0.0);
    }
    // Adding 8 turns the low-pass and high-pass types into their first-order counterparts, so kind
    // must be 0 or 1. The q passed here is ignored.
    if (order % 2 == 1)
        cascade.sections[size_t(cascade.count++)] = designBiquad(kind + 8, sampleRate, frequency, 0.7071, 0.0);
    return cascade;
}

BiquadCascade butterworthLowPass(int order, double sampleRate, double frequency)
{
    return butterworthCascade(BiquadLowPass, order, sampleRate, frequency);
}

BiquadCascade butterworthHighPass(int order, double sampleRate, double frequency)
{
    return butterworthCascade(BiquadHighPass, order, sampleRate, frequency);
}

double bandwidthOctaves(double q)
{
    // A q of 1.4142 gives x = 0.3536, a logarithm of 0.5 and so a bandwidth of one octave. The
    // lower limit on q avoids a division by zero.
    const double x = 1.0 / (2.0 * std::max(q, 0.001));
    return 2.0 * std::log2(x + std::sqrt(x * x + 1.0));
}

} // namespace cv::dsp
