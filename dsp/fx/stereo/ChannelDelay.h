#pragma once

#include "dsp/fx/DelayLine.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <QString>

#include <array>

namespace cv::dsp::fx {

// Delays each channel by milliseconds plus samples and flips its polarity, to line up
// microphones. Delay changes cross-fade over 20 ms; polarity changes ramp through zero.
class ChannelDelay : public Processor
{
public:
    ChannelDelay();
    core::Frames tailFrames() const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    struct Channel {
        QString delayMsId;
        QString delaySamplesId;
        QString invertId;
        double delayMs = 0.0;
        int delaySamples = 0;
        bool invert = false;
        int target = 0;
        int current = 0;
        int previous = 0;
        int fadePosition = -1;
        int fadeLength = 960;
        DelayLine line;
        LinearRamp polarity;
    };

    int delayFrames(const Channel &channel) const;

    std::array<Channel, 8> m_channels;
};

} // namespace cv::dsp::fx
