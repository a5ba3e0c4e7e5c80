#pragma once

#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/dynamics/DynamicsMath.h"

#include <array>
#include <atomic>

namespace cv::dsp::fx {

// Sibilance control: a band-pass picks the band out of every channel, and when its
// level (linked over the channels, 1 ms peak) passes the threshold, the band alone
// (split-band) or the whole signal (wide-band) is turned down by half the excess,
// at most by the maximum reduction. Listen outputs the band itself.
class DeEsser : public Processor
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

    void designBand();

    double m_frequency = 6000.0;
    double m_q = 1.5;
    double m_threshold = -30.0;
    double m_amount = 10.0;
    bool m_splitBand = true;
    bool m_listen = false;
    float m_attackCoefficient = 1.0f;
    float m_releaseCoefficient = 1.0f;
    float m_reduction = 0.0f;
    int m_peakWindow = 1;
    // Frames since the last redesign, kept modulo 16: a running count would overflow
    // after 2^31 frames, under two hours of a live session at 384 kHz.
    int m_frameCounter = 0;
    LinearRamp m_frequencyRamp;
    LinearRamp m_qRamp;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    std::array<std::array<double, 2>, kChannels> m_bandState{};
    std::array<SlidingPeak, kChannels> m_peak;
    std::atomic<float> m_lastReduction{0.0f};
};

} // namespace cv::dsp::fx
