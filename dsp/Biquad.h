#pragma once

#include <array>
#include <complex>

namespace cv::dsp {

// One second-order section, a0 normalised to 1:
// y[t] = b0 x[t] + b1 x[t-1] + b2 x[t-2] - a1 y[t-1] - a2 y[t-2].
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    // H(e^jw) at w = 2 pi frequency / sampleRate; NaN in both parts when the denominator
    // is zero or not finite.
    std::complex<double> response(double frequency, double sampleRate) const;
    // 20 log10 |H|, -200 when |H| <= 1e-10, NaN where response is NaN.
    double magnitudeDb(double frequency, double sampleRate) const;

    bool operator==(const BiquadCoefficients &) const = default;
};

using BiquadType = int;

enum : BiquadType {
    BiquadLowPass = 0,
    BiquadHighPass = 1,
    BiquadBandPass = 2,
    BiquadNotch = 3,
    BiquadPeak = 4,
    BiquadLowShelf = 5,
    BiquadHighShelf = 6,
    BiquadAllPass = 7,
    BiquadFirstOrderLowPass = 8,
    BiquadFirstOrderHighPass = 9,
};

// Up to eight sections applied in series in index order; sections at count and above are ignored.
struct BiquadCascade {
    static constexpr int kMaxSections = 8;

    std::array<BiquadCoefficients, kMaxSections> sections{};
    int count = 0;

    // Magnitude of the product of the active sections' responses; an empty cascade is 0 dB.
    double magnitudeDb(double frequency, double sampleRate) const;

    bool operator==(const BiquadCascade &) const = default;
};

// Cookbook sections; any type outside 0..9 gives the identity section. The frequency is
// kept inside 1 Hz .. 0.499 x sampleRate and q at 0.01 or more.
BiquadCoefficients designBiquad(BiquadType type, double sampleRate, double frequency, double q, double gainDb);

// kind 0 low-pass, 1 high-pass; order clamped to 1..16 (odd orders end with a first-order section).
BiquadCascade butterworthCascade(int kind, int order, double sampleRate, double frequency);
BiquadCascade butterworthLowPass(int order, double sampleRate, double frequency);
BiquadCascade butterworthHighPass(int order, double sampleRate, double frequency);

// Bandwidth in octaves of a band filter of this q.
double bandwidthOctaves(double q);

} // namespace cv::dsp
