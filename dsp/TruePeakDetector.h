#pragma once

#include <array>
#include <vector>

namespace cv::dsp {

// Largest sums of |taps| of the interpolator's phases, with a margin for rounding: no
// interpolated value of a phase exceeds its sum times the largest input under the filter.
struct GainBounds {
    float any = 0.0f;   // of every phase
    float outer = 0.0f; // of every phase but the middle one (at 4x, the half-sample phase)
};

// Estimates the true (inter-sample) peak of one channel by 4x oversampling below 80 kHz
// and 2x below 160 kHz; at higher rates the sample peak already is the true peak.
class TruePeakDetector
{
public:
    static constexpr int kTapsPerPhase = 24;

    TruePeakDetector();

    void configure(int sampleRate);
    // Clears the filter history and both peaks; keeps the configuration.
    void reset();
    void process(const float *samples, int count) noexcept;

    // 20 log10 of the true peak, or -200 when it is 1e-10 or less.
    double truePeakDb() const;
    float truePeak() const { return m_truePeak; }
    float samplePeak() const { return m_samplePeak; }
    int factor() const { return m_factor; }

private:
    static constexpr int kChunk = 512;

    int m_factor = 4;
    // Phases 1 .. factor-1 of the interpolator, 24 taps each, oldest sample first; phase 0
    // reproduces the input samples and is covered by the sample peak.
    std::vector<float> m_coefficients;
    // The last 23 input samples followed by room for one chunk, so every filter window is contiguous.
    std::array<float, kTapsPerPhase - 1 + kChunk> m_window{};
    GainBounds m_bounds;
    float m_truePeak = 0.0f;
    float m_samplePeak = 0.0f;
};

} // namespace cv::dsp
