#pragma once

#include "dsp/fx/Processor.h"
#include "dsp/fx/dynamics/DynamicsMath.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace cv::dsp::fx {

// Downward expander and noise gate: below the threshold the level falls by
// (ratio - 1) dB per dB down to the range; opens at the threshold and closes only
// after the level stayed below threshold - hysteresis for the hold time.
class Gate : public Processor
{
public:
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
    static constexpr int kChannels = 8;

    double m_threshold = -40.0;
    double m_ratio = 10.0;
    double m_range = -60.0;
    double m_attack = 1.0;
    double m_hold = 50.0;
    double m_release = 150.0;
    double m_hysteresis = 4.0;
    bool m_link = true;
    float m_attackCoefficient = 1.0f;
    float m_releaseCoefficient = 1.0f;
    int m_peakWindow = 1;
    core::Frames m_holdFrames = 0;
    std::array<SlidingPeak, kChannels> m_peak;
    std::array<bool, kChannels> m_open{};
    std::array<core::Frames, kChannels> m_holdCount{};
    std::array<float, kChannels> m_gain{}; // dB, at most 0
    std::atomic<float> m_lastReduction{0.0f};
};

} // namespace cv::dsp::fx
