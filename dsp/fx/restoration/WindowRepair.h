#pragma once

#include "dsp/fx/Processor.h"

#include <array>
#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// An order-32 autoregressive model of one window, and least-squares interpolation of
// missing samples from it. All arrays are sized once by resize; nothing allocates later.
class ArInterpolator
{
public:
    static constexpr int kOrder = 32;

    void resize(int length);
    int length() const { return m_length; }

    // Fits the model to `x` (length() samples). False on a window without energy; the
    // stored model then stays as it was.
    bool fit(const double *x);
    // Replaces x at the listed positions (distinct, ascending, inside the window) by the
    // values that make the model's prediction-error energy least. False, with x
    // untouched, on an empty or oversized list, a singular system or a non-finite result.
    bool interpolate(double *x, const int *positions, int count);

    // a[0] = 1, a[1..32]; the prediction error at i is the sum of a[m] x[i-m].
    const std::array<double, kOrder + 1> &coefficients() const { return m_a; }

private:
    int m_length = 0;
    std::vector<double> m_windowed;
    std::vector<double> m_window;
    std::vector<double> m_rhs;
    std::vector<double> m_band;
    std::vector<uint8_t> m_missing;
    std::array<double, kOrder + 1> m_a{1.0};
    std::array<double, kOrder + 1> m_c{1.0};
};

// Fills x[start .. end-1] with the cubic that joins x[start-1] and x[end] with the
// slopes of their outer neighbours x[start-2] and x[end+1].
void hermiteFill(double *x, int start, int end);

// A real-time processor that repairs audio in overlapping per-channel windows: input
// enters at the newest end of each window, and at every complete hop the derived class
// repairs each window in place before the oldest finished hop leaves as output.
class WindowRepair : public Processor
{
public:
    ~WindowRepair() override = default;

protected:
    void processBlock(const core::AudioBlock &block) noexcept override;

    // A channel's n newest samples were just written at window position `position`.
    virtual void scanInput(int, int, int) {}
    // The chunk of `frames` frames at `offset` in the block now holds output.
    virtual void shapeOutput(const core::AudioBlock &, core::Frames, int, int) {}
    virtual void repairChannel(int channel) = 0;
    // Copies each channel's output region into its output hop.
    virtual void emitOutput();
    // Called after every window moved down by one hop.
    virtual void shiftState() {}

    // Lays the windows out for runs of up to `longestGap` samples plus `guard`.
    void configureWindow(int longestGap, int guard);
    // Silences every window and output hop; the model stays.
    void clearWindow();

    float *history(int channel) { return m_history.data() + size_t(channel) * size_t(m_windowLength); }
    float *outputHop(int channel) { return m_output.data() + size_t(channel) * size_t(m_hop); }
    int windowChannels() const { return m_windowChannels; }

    int m_hop = 64;
    int m_contextLength = 128;
    int m_leadLength = 0;
    int m_windowLength = 192;
    int m_fillPosition = 0;
    std::vector<double> m_work;
    std::vector<int> m_indexList;
    ArInterpolator m_model;

private:
    int m_windowChannels = 0;
    std::vector<float> m_history;
    std::vector<float> m_output;
};

} // namespace cv::dsp::fx
