#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/fx/Processor.h"

#include <array>

namespace cv::dsp::fx {

// The section of notch `harmonic` (1-based) of the comb: a notch at harmonic x fundamental
// with Q harmonic x q (the same bandwidth in Hz for every harmonic), lifted to a residual gain
// of 10^(-depth/20) at its centre, depth = max(depthDb - (harmonic - 1) x slopeDb, 0); a depth of
// 79.5 dB or more is a full notch. The editor draws the same sections the effect runs.
BiquadCoefficients humNotchSection(int harmonic, double fundamental, double q, double depthDb, double slopeDb,
                                   double sampleRate);

// Removes mains hum with up to sixteen finite-depth notches at the multiples of a base
// frequency; optionally follows a drifting hum within 2 % of the base by measuring the
// phase advance of its first three harmonics window by window.
class DeHummer : public Processor
{
public:
    static constexpr int kSections = 16;

    core::Frames tailFrames() const override { return m_tailLength; }
    double readout(const QString &name) const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    struct Phasor {
        double c = 1.0;
        double s = 0.0;
    };

    void setTrackerWindow();
    void resetTracker();
    void setDemodulators();
    void designNotches(double fundamental);
    void trackHum(float *const *channels, int channelCount, core::Frames offset, int frames);

    std::array<BiquadFilter, kSections> m_sections;
    std::array<bool, kSections> m_sectionOff{};
    double m_baseFrequency = 50.0;
    double m_lastBase = 50.0;
    double m_trackedFrequency = 50.0;
    int m_harmonics = 8;
    double m_q = 15.0;
    double m_depth = 60.0;
    double m_slope = 0.0;
    bool m_adaptive = false;
    core::Frames m_tailLength = 0;
    float m_published = 50.0f;

    int m_trackerWindow = 16;
    int m_samplesCounted = 0;
    bool m_windowStarted = false;
    Phasor m_windowPhasor;
    Phasor m_windowStep;
    std::array<Phasor, 3> m_demodulator{};
    std::array<Phasor, 3> m_demodulatorStep{};
    std::array<double, 3> m_re{};
    std::array<double, 3> m_im{};
    std::array<double, 3> m_prevRe{};
    std::array<double, 3> m_prevIm{};
};

} // namespace cv::dsp::fx
