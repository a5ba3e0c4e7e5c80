#pragma once

#include "dsp/StftFrame.h"
#include "dsp/StftKernel.h"

#include <memory>
#include <vector>

namespace cv::dsp {

// A streaming STFT for real-time blocks of any length. Its owner's process routine,
// for each piece of e = min(hop() - inputFill(), samples left) samples:
//     pushInput(e); if inputFill() == hop(): analyseFrame(), edit frame(), synthesiseFrame();
//     pullOutput(e) at the same offset.
// Output is the processed input delayed by latency() = fftSize - 1 samples. Nothing is
// allocated after prepare(). One stream belongs to one processing thread.
class StftStream
{
public:
    // Drops any previous kernel; false (and no kernel) unless the settings can
    // resynthesise exactly and channels >= 1.
    bool prepare(const StftSettings &settings, int channels, double sampleRate);
    // Back to the just-prepared state without reallocating.
    void reset();

    bool isPrepared() const { return m_kernel != nullptr; }
    const std::shared_ptr<const StftKernel> &kernel() const { return m_kernel; }
    int channels() const { return m_channels; }
    int fftSize() const { return m_fftSize; }
    int hop() const { return m_hop; }
    int latency() const { return m_latency; }
    int inputFill() const { return m_inputFill; }
    double sampleRate() const { return m_sampleRate; }
    StftFrame &frame() { return m_frame; }

    // Copies count samples from channels[c] + offset behind those gathered; the caller
    // never pushes more than hop() - inputFill().
    void pushInput(const float *const *channels, int offset, int count) noexcept;
    // Analyses every channel's input frame into frame().spectra and moves the frame on by hop.
    void analyseFrame() noexcept;
    // Overlap-adds the resynthesised spectra and moves hop finished samples to the output ring.
    void synthesiseFrame() noexcept;
    // Writes up to count finished samples to channels[c] + offset; zeros for any shortfall.
    void pullOutput(float *const *channels, int offset, int count) noexcept;

private:
    std::shared_ptr<const StftKernel> m_kernel;
    int m_channels = 0;
    int m_fftSize = 0;
    int m_hop = 0;
    int m_latency = 0;
    int m_ringPrefill = 0;
    int m_inputFill = 0;
    double m_sampleRate = 0.0;
    std::vector<std::vector<float>> m_input;
    std::vector<std::vector<float>> m_accumulator;
    std::vector<std::vector<float>> m_ring;
    int m_ringRead = 0;
    int m_ringFill = 0;
    int m_ringSize = 0;
    std::vector<std::vector<float>> m_spectrum;
    std::vector<float *> m_spectrumPointers;
    std::vector<float> m_scratch;
    StftFrame m_frame;
};

} // namespace cv::dsp
