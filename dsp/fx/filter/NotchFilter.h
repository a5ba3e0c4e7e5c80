#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <QString>

#include <array>

namespace cv::dsp::fx {

constexpr int kNotchCount = 6;
constexpr int kNotchMaxHarmonics = 8;

// Parameter id of notch `notch` (1-based): "notch%1" followed by "Enabled", "Frequency",
// "Gain" or "Q".
QString notchParamId(int notch, const char *field);

// The sections of one notch and its harmonics: each is 1 - (1 - depth) x band-pass, so it
// is `depth` (a factor) at h x frequency and 1 away from it. Returns the count (0 when the
// depth is 1 or more); every harmonic gets Q h x q, the same bandwidth in Hz.
int designNotchSections(double frequency, double q, double depth, int harmonics, double sampleRate,
                        BiquadCoefficients *sections);

// Up to six notches, each optionally repeated at its harmonics. Frequency, Q and depth
// glide over 20 ms; a gliding notch is redesigned every 16 frames.
class NotchFilter : public Processor
{
public:
    NotchFilter();

    // The sections notch `index` (0-based) currently runs, for tests and displays.
    int sectionCount(int index) const { return m_notches[size_t(index)].count; }
    const BiquadCoefficients &section(int index, int h) const { return m_notches[size_t(index)].sections[size_t(h)]; }

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    struct Notch {
        QString enabledId, frequencyId, gainId, qId;
        bool enabled = false;
        double frequency = 0.0;
        double gain = 0.0;
        double q = 0.0;
        LinearRamp frequencyRamp, depthRamp, qRamp;
        std::array<BiquadCoefficients, kNotchMaxHarmonics> sections{};
        int count = 0;
    };
    struct State {
        double s1 = 0.0;
        double s2 = 0.0;
    };

    void design(Notch &notch);

    std::array<Notch, kNotchCount> m_notches;
    int m_harmonics = 1;
    // [channel][notch][section]
    std::array<std::array<std::array<State, kNotchMaxHarmonics>, kNotchCount>, 8> m_state{};
    // Frames since the last clear, kept modulo the 16-frame redesign period: a plain
    // count would overflow after some twelve hours of audio and lose the cadence.
    int m_phase = 0;
};

} // namespace cv::dsp::fx
