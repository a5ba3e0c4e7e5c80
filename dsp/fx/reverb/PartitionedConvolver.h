#pragma once

#include "dsp/fx/reverb/ConvolutionKernel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cv::dsp::fx {

// Convolves one channel with a shared kernel without latency: the first partition as a
// direct filter sample by sample, the later ones by uniformly partitioned overlap-save
// FFT convolution once per partition period. Several convolvers bound to one kernel
// with different offsets reach their FFT work at different samples.
class PartitionedConvolver
{
public:
    // Sizes and zeroes every buffer (allocates); the offset places the period boundary.
    void bind(std::shared_ptr<const ConvolutionKernel> kernel, int offset);
    // in and out are distinct; does nothing without a kernel. Allocates nothing.
    void process(const float *in, float *out, int64_t count);
    void reset();

    const ConvolutionKernel *kernel() const { return m_kernel.get(); }

private:
    void blockStep();

    std::shared_ptr<const ConvolutionKernel> m_kernel;
    int m_startPhase = 0;
    int m_phase = 0;
    int m_ringIndex = 0;
    std::vector<float> m_history;         // 2e: previous and current partition of input
    std::vector<float> m_tail;            // e: later partitions' share of this period
    std::vector<float> m_spectrumHistory; // (P - 1) x 2m
    std::vector<float> m_accumulator;     // 2m
    std::vector<float> m_scratch;         // 2e + 2
};

} // namespace cv::dsp::fx
