#pragma once

#include "dsp/Biquad.h"
#include "dsp/Oversampler.h"
#include "dsp/fx/DelayLine.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <array>

namespace cv::dsp::fx {

// Drives each channel into a waveshaping curve, optionally oversampled 2x or 4x, then a
// tone low-pass, an output gain and a dry/wet blend whose dry path is delayed by the
// oversampling latency.
class Distortion : public Processor
{
public:
    enum Curve : int { CurveSoft = 0, CurveTube = 1, CurveHard = 2, CurveFold = 3 };

    // One driven sample through a curve; unknown curves shape with tanh.
    static float shape(int curve, float x);

    core::Frames latencyFrames() const override { return m_prepared ? m_latency : 0; }

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    void resetPath();
    void updateTone();

    double m_drive = 12.0;
    double m_tone = 20000.0;
    double m_output = 0.0;
    double m_mix = 100.0;
    int m_curve = 0;
    int m_requestedFactor = 2;
    int m_factor = 0;
    int m_latency = 0;
    std::array<Oversampler, 8> m_twice;
    std::array<Oversampler, 8> m_fourTimes;
    std::array<DelayLine, 8> m_dry;
    LinearRamp m_driveRamp;
    LinearRamp m_outputRamp;
    LinearRamp m_mixRamp;
    LinearRamp m_toneRamp;
    BiquadCoefficients m_toneFilter;
    BiquadCoefficients m_dcBlocker;
    double m_toneState[8][2] = {};
    double m_dcState[8][2] = {};
    bool m_toneActive = false;
    int m_counter = 0;
};

} // namespace cv::dsp::fx
