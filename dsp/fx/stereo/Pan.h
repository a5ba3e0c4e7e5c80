#pragma once

#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

namespace cv::dsp::fx {

// Pans every left/right pair with one of four laws: balance (0 dB centre), constant
// power (-3 dB), -4.5 dB and linear (-6 dB).
class Pan : public Processor
{
public:
    // Left and right gains of a law at pan p (-1 .. 1, clamped); unknown laws are balance.
    static void lawGains(int law, double pan, double *left, double *right);

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    double m_pan = 0.0;
    int m_law = 0;
    LinearRamp m_left;
    LinearRamp m_right;
};

} // namespace cv::dsp::fx
