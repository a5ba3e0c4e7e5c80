#pragma once

#include "dsp/fx/DelayLine.h"

#include <array>

namespace cv::dsp::fx {

// The studio reverb's reverberator for one channel group (one or two channels): a
// pre-delay, eight early-reflection taps and four diffusing all-passes per side, then a
// 16-line feedback delay network with modulated read positions, two-band damping in
// every line and a Hadamard feedback matrix. All buffers are sized by configure;
// retargeting only sets glides, so parameter changes never reallocate.
class ReverbNetwork
{
public:
    static constexpr int kLines = 16;
    static constexpr int kTaps = 8;
    static constexpr int kAllPasses = 4;

    struct Settings {
        double roomSize = 0.5;  // fraction
        double decay = 1.8;     // RT60, s
        double preDelay = 20.0; // ms
        double dampingHf = 0.5; // fraction
        double hfFrequency = 6000.0;
        double dampingLf = 0.0;
        double lfFrequency = 250.0;
        double diffusion = 0.7;
        double modulation = 0.25;
    };

    // Allocates and clears; groups further along get slightly longer lines and other
    // oscillator phases so that they decorrelate.
    void configure(double sampleRate, int groupIndex, bool stereo);
    void clear();
    void retargetGeometry(const Settings &settings); // glides over 400 ms
    void retargetDamping(const Settings &settings);  // glides over 50 ms
    void snap();
    // input[1] is ignored for a one-channel group, whose second outputs stay 0.
    void processFrame(const float input[2], float early[2], float late[2]);

    int longestLine() const { return m_longestLine; }
    double targetLineLength(int line) const { return m_geometry[static_cast<size_t>(line)].target; }
    double lineLengthSum() const;

    // Gains of the first side's early taps (the normaliser of the early level uses them).
    static const std::array<float, kTaps> &firstSideTapGains();

private:
    template<typename T>
    struct Glide {
        T current = 0;
        T target = 0;
        T step = 0;
    };

    struct Side {
        DelayLine input;
        std::array<DelayLine, kAllPasses> allPass;
        std::array<int, kAllPasses> allPassLength{};
    };

    // Geometry glide slots: 16 line lengths, the pre-delay, 8 taps per side.
    static constexpr int kPreDelaySlot = kLines;
    static constexpr int kTapSlot = kLines + 1;
    static constexpr int kGeometrySlots = kLines + 1 + 2 * kTaps;
    // Damping glide slots: per line broadband, HF gain, HF coefficient, LF gain, LF
    // coefficient; then diffusion and modulation depth.
    static constexpr int kDiffusionSlot = 5 * kLines;
    static constexpr int kDepthSlot = 5 * kLines + 1;
    static constexpr int kDampingSlots = 5 * kLines + 2;

    double m_rate = 48000.0;
    int m_group = 0;
    bool m_stereo = false;
    double m_sizeFactor = 1.0;
    int m_longestLine = 1;
    std::array<Side, 2> m_sides;
    std::array<DelayLine, kLines> m_lines;
    std::array<float, kLines> m_hfState{};
    std::array<float, kLines> m_lfState{};
    std::array<double, kLines> m_sine{};
    std::array<double, kLines> m_cosine{};
    std::array<double, kLines> m_increment{};
    std::array<float, kLines> m_inputGain1{};
    std::array<float, kLines> m_inputGain2{};
    std::array<float, kLines> m_outputGain1{};
    std::array<float, kLines> m_outputGain2{};
    std::array<Glide<double>, kGeometrySlots> m_geometry{};
    int m_geometryRemaining = 0;
    int m_geometryLength = 1;
    std::array<Glide<float>, kDampingSlots> m_damping{};
    int m_dampingRemaining = 0;
    int m_dampingLength = 1;
};

} // namespace cv::dsp::fx
