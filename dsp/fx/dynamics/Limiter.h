#pragma once

#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "dsp/fx/Processor.h"

#include <atomic>

namespace cv::dsp::fx {

// Brick-wall look-ahead limiter: an input boost, then the look-ahead core, which
// keeps every output sample (or, with true peak, every inter-sample peak) within the
// ceiling and releases exponentially afterwards.
class Limiter : public Processor
{
public:
    core::Frames latencyFrames() const override { return m_prepared ? m_core.latencyFrames() : 0; }
    // "gainReduction": the largest reduction of the last block in dB.
    double readout(const QString &name) const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    double m_ceiling = -0.3;
    double m_inputGain = 0.0;
    double m_release = 100.0;
    double m_lookAhead = 5.0;
    bool m_truePeak = false;
    bool m_link = true;
    LookaheadLimiter m_core;
    LinearRamp m_inputRamp;
    LinearRamp m_ceilingRamp;
    std::atomic<float> m_lastReduction{0.0f};
};

} // namespace cv::dsp::fx
