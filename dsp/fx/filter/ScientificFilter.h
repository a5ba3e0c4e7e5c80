#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "dsp/BiquadCascadeFilter.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

namespace cv::dsp::fx {

enum ScientificType : int {
    ScientificLowPass = 0,
    ScientificHighPass = 1,
    ScientificBandPass = 2,
    ScientificBandStop = 3,
};

// Butterworth sections by the bilinear transform. Low- and high-pass of order n (1 .. 8) at
// `frequency` give ceil(n / 2) sections; band-pass and band-stop between `frequency` and
// `highFrequency` give n sections (edges at least 1 % apart). Any type other than 0, 1 and 3
// is a band-pass.
BiquadCascade designScientificFilter(int type, int order, double frequency, double highFrequency, double sampleRate);

// A Butterworth filter whose edges glide over 50 ms along a log-frequency path, redesigned
// every 16 frames with each section's coefficients ramped across those frames. A change of
// type or order takes effect at once.
class ScientificFilter : public Processor
{
public:
    const BiquadCascadeFilter &cascade() const { return m_cascade; }

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    BiquadCascade designNow() const;

    int m_requestedType = 0;
    int m_activeType = 0;
    int m_requestedOrder = 4;
    int m_activeOrder = 4;
    double m_frequency = 1000.0;
    double m_highFrequency = 4000.0;
    LinearRamp m_low;  // log2 Hz
    LinearRamp m_high; // log2 Hz
    BiquadCascadeFilter m_cascade;
    // Frames since the last clear, kept modulo the 16-frame redesign period: a plain
    // count would overflow after some twelve hours of audio and lose the cadence.
    int m_phase = 0;
};

} // namespace cv::dsp::fx
