#pragma once

#include "dsp/fx/DelayLine.h"

#include <array>
#include <vector>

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
    static constexpr int kMaxBlock = 64;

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
    // processFrame over up to kMaxBlock frames of planar inputs and outputs (input[1] is
    // read only for a pair). While no glide runs, the frames go through in passes.
    void processBlock(const float *const input[2], float *const early[2], float *const late[2], int frames);

    int longestLine() const { return m_longestLine; }
    double targetLineLength(int line) const { return m_geometry.target[static_cast<size_t>(line)]; }
    double lineLengthSum() const;

    // Gains of the first side's early taps (the normaliser of the early level uses them).
    static const std::array<float, kTaps> &firstSideTapGains();

private:
    // Glide values kept as separate arrays (current, target, step) so that advancing them
    // and running the sixteen lines vectorise.
    template<typename T, int N>
    struct Glides {
        alignas(32) std::array<T, N> current{};
        alignas(32) std::array<T, N> target{};
        alignas(32) std::array<T, N> step{};

        void advance(int &remaining)
        {
            if (remaining <= 0)
                return;
            if (--remaining == 0) {
                current = target;
                step.fill(T(0));
            } else {
                for (int i = 0; i < N; ++i)
                    current[static_cast<size_t>(i)] += step[static_cast<size_t>(i)];
            }
        }
    };

    void settleDelays();
    void processSteadyWide(const float *const input[2], float *const early[2], float *const late[2], int offset,
                           int frames);
    void oscillateWide(int frames, int (*whole)[kLines], float (*fraction)[kLines]);
    // Parts of processSteadyWide for processors with AVX-512, sixteen lines to a vector.
    void oscillateWide512(int frames, int (*whole)[kLines], float (*fraction)[kLines]);
    void mixLinesWide512(int frames, const float (*read)[kLines], float (*pending)[kLines], const float *diffused1,
                         const float *diffused2);
    void runLines(const float diffused[2], float late[2], double depth, const double *geometry,
                  const float *damping);
    void runLinesWide(const float diffused[2], float late[2], double depth, const double *geometry,
                      const float *damping);

    struct Side {
        DelayLine input;
        std::array<DelayLine, kAllPasses> allPass;
        std::array<int, kAllPasses> allPassLength{};
    };

    // Geometry glide slots: 16 line lengths, the pre-delay, 8 taps per side.
    static constexpr int kPreDelaySlot = kLines;
    static constexpr int kTapSlot = kLines + 1;
    static constexpr int kGeometrySlots = kLines + 1 + 2 * kTaps;
    // Damping glide slots, sixteen of a kind together: broadband gain, HF gain, HF
    // coefficient, LF gain, LF coefficient; then diffusion and modulation depth.
    static constexpr int kGainSlot = 0;
    static constexpr int kHfGainSlot = kLines;
    static constexpr int kHfCoefficientSlot = 2 * kLines;
    static constexpr int kLfGainSlot = 3 * kLines;
    static constexpr int kLfCoefficientSlot = 4 * kLines;
    static constexpr int kDiffusionSlot = 5 * kLines;
    static constexpr int kDepthSlot = 5 * kLines + 1;
    static constexpr int kDampingSlots = 5 * kLines + 2;

    double m_rate = 48000.0;
    int m_group = 0;
    bool m_stereo = false;
    double m_sizeFactor = 1.0;
    int m_longestLine = 1;
    std::array<Side, 2> m_sides;
    // The sixteen feedback lines share one allocation, one size and one write counter, so
    // that a frame's reads of all lines can be gathered in a few vector loads. Line i
    // occupies [m_lineStart[i], m_lineStart[i] + m_lineSize) and is offset by a stagger.
    std::vector<float> m_lineStore;
    int m_lineSize = 1;
    int m_lineMask = 0;
    int m_lineWrite = 0;
    alignas(32) std::array<int, kLines> m_lineStart{};
    alignas(32) std::array<int, kLines> m_lineStagger{};
    alignas(64) std::array<float, kLines> m_hfState{};
    alignas(64) std::array<float, kLines> m_lfState{};
    alignas(64) std::array<double, kLines> m_sine{};
    alignas(64) std::array<double, kLines> m_cosine{};
    alignas(64) std::array<double, kLines> m_increment{};
    alignas(64) std::array<float, kLines> m_inputGain1{};
    alignas(64) std::array<float, kLines> m_inputGain2{};
    alignas(64) std::array<float, kLines> m_outputGain1{};
    alignas(64) std::array<float, kLines> m_outputGain2{};
    Glides<double, kGeometrySlots> m_geometry;
    int m_geometryRemaining = 0;
    // The pre-delay and the taps in whole frames while no geometry glide runs.
    std::array<int, 1 + 2 * kTaps> m_steadyDelay{};
    int m_geometryLength = 1;
    Glides<float, kDampingSlots> m_damping;
    int m_dampingRemaining = 0;
    int m_dampingLength = 1;
};

} // namespace cv::dsp::fx
