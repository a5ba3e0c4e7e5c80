#pragma once

#include "dsp/Biquad.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

namespace cv::dsp::fx {

// Mid/side width and gains on every left/right pair, with an optional high-pass on the
// side signal that makes the bass mono.
class StereoWidth : public Processor
{
protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    void updateBassMono();

    double m_width = 100.0;
    double m_midGain = 0.0;
    double m_sideGain = 0.0;
    double m_bassMono = 0.0;
    LinearRamp m_midRamp;
    LinearRamp m_sideRamp;
    LinearRamp m_frequencyRamp;
    BiquadCoefficients m_highPass;
    double m_state[3][2] = {};
    bool m_bassMonoActive = false;
    int m_counter = 0;
};

} // namespace cv::dsp::fx
