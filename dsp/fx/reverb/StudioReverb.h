#pragma once

#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/reverb/ReverbChannelGroups.h"
#include "dsp/fx/reverb/ReverbNetwork.h"

#include <vector>

namespace cv::dsp::fx {

// The algorithmic reverb: one feedback delay network per channel group, mixed into the
// group's channels with early and late levels, a mid/side width and a dry/wet blend.
class StudioReverb : public Processor
{
public:
    core::Frames tailFrames() const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    ReverbNetwork::Settings m_settings;
    ReverbNetwork::Settings m_applied;
    double m_width = 1.0;
    double m_earlyLevel = -4.0;
    double m_lateLevel = 0.0;
    double m_mix = 0.35;
    bool m_lfe = false;
    ReverbChannelGroups m_groups;
    LinearRamp m_mixRamp;
    LinearRamp m_earlyRamp;
    LinearRamp m_lateRamp;
    LinearRamp m_widthRamp;
    std::vector<ReverbNetwork> m_networks;
};

} // namespace cv::dsp::fx
