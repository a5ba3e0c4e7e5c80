#pragma once

#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/dynamics/DynamicsMath.h"

#include <QString>

#include <array>
#include <atomic>

namespace cv::dsp::fx {

// Four-band compressor: a Linkwitz-Riley crossover network whose bands sum back to a
// flat magnitude, a compressor with a 6 dB knee per band (solo and bypass per band),
// an output gain and an optional look-ahead output limiter.
class MultibandCompressor : public Processor
{
public:
    MultibandCompressor();

    core::Frames latencyFrames() const override { return m_prepared && m_limiterOn ? m_core.latencyFrames() : 0; }
    // "gainReduction1" .. "gainReduction4": each band's largest reduction of the last block in dB.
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
    static constexpr int kBands = 4;

    struct Band {
        double threshold = -20.0;
        double ratio = 3.0;
        double attack = 10.0;
        double release = 120.0;
        double gain = 0.0;
        bool solo = false;
        bool bypass = false;
        float attackCoefficient = 1.0f;
        float releaseCoefficient = 1.0f;
        float slope = 0.0f;
    };
    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    void updateCrossoverFilters();

    std::array<std::array<QString, 7>, kBands> m_bandIds;
    std::array<QString, kBands> m_readoutNames;
    std::array<QString, 3> m_crossoverIds;
    std::array<Band, kBands> m_bands;
    std::array<double, 3> m_crossover{120.0, 1000.0, 6000.0};
    double m_outputGain = 0.0;
    double m_ceiling = -0.3;
    bool m_limiterOn = false;
    // Whether the limiter ran with the last settings: switching it on again must not
    // replay the audio its delay held when it was switched off.
    bool m_limiterWasOn = false;
    std::array<LinearRamp, 3> m_crossoverRamps;
    std::array<LinearRamp, kBands> m_gainRamps;
    std::array<LinearRamp, kBands> m_weightRamps;
    LinearRamp m_outputRamp;
    LinearRamp m_ceilingRamp;
    // Low-pass, high-pass and all-pass at each crossover.
    std::array<Section, 3> m_lowPass;
    std::array<Section, 3> m_highPass;
    std::array<Section, 3> m_allPass;
    std::array<std::array<std::array<double, 2>, 14>, kChannels> m_state{};
    std::array<SlidingPeak, kBands> m_detectors;
    std::array<float, kBands> m_reduction{};
    // Frames since the last redesign, kept modulo 16: a running count would overflow
    // after 2^31 frames, under two hours of a live session at 384 kHz.
    int m_frameCounter = 0;
    LookaheadLimiter m_core;
    std::array<std::atomic<float>, kBands> m_lastReduction{};
};

} // namespace cv::dsp::fx
