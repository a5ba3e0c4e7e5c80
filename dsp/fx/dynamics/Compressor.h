#pragma once

#include "dsp/fx/DelayLine.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/dynamics/DynamicsMath.h"

#include <array>
#include <atomic>
#include <vector>

namespace cv::dsp::fx {

// Feed-forward compressor: soft knee, manual or automatic make-up, peak (5 ms window)
// or RMS (10 ms) detection, up to 20 ms of look-ahead, an optional high-pass in the
// detector and an optional external side-chain; channels linked or independent.
class Compressor : public Processor
{
public:
    core::Frames latencyFrames() const override { return m_prepared ? m_lookAheadFrames : 0; }
    void setSideChain(const core::AudioBlock *block) override { m_sideChain = block; }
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

    // The detected level of one channel at frame i: high-passed when asked, then the
    // 10 ms RMS or the 5 ms peak.
    float detect(const core::AudioBlock &source, int channel, core::Frames i);

    double m_threshold = -18.0;
    double m_ratio = 4.0;
    double m_attack = 10.0;
    double m_release = 100.0;
    double m_knee = 6.0;
    double m_makeup = 0.0;
    double m_lookAhead = 0.0;
    double m_sideChainHighPass = 0.0;
    bool m_autoMakeup = false;
    bool m_rmsDetection = false;
    bool m_externalSideChain = false;
    bool m_stereoLink = true;
    bool m_sideChainFilterOn = false;
    int m_lookAheadCapacity = 1;
    int m_lookAheadFrames = 0;
    int m_peakWindow = 1;
    float m_attackCoefficient = 1.0f;
    float m_releaseCoefficient = 1.0f;
    float m_rmsCoefficient = 1.0f;
    float m_slope = 0.75f;
    LinearRamp m_makeupRamp;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    std::array<std::array<double, 2>, kChannels> m_highPassState{};
    std::array<DelayLine, kChannels> m_delay;
    std::array<SlidingPeak, kChannels> m_peak;
    std::array<float, kChannels> m_meanSquare{};
    std::array<float, kChannels> m_reduction{};
    // Per-frame make-up, levels and gain factors of the chunk being processed.
    std::vector<float> m_makeupScratch;
    std::vector<float> m_factorScratch;
    std::vector<float> m_levelScratch;
    const core::AudioBlock *m_sideChain = nullptr;
    // Polled by the meter on the UI thread while the audio thread writes it.
    std::atomic<float> m_lastReduction{0.0f};
};

} // namespace cv::dsp::fx
