#pragma once

#include "core/Types.h"

#include <memory>
#include <vector>

namespace cv::dsp {
class RealFft;
}

namespace cv::dsp::fx {

// One impulse channel prepared for zero-latency convolution: the first partition kept
// in the time domain (reversed, for a plain dot product per sample), every later
// partition as the spectrum of its 2e-point zero-padded FFT. Built once, then only
// read, so any number of convolvers may share it.
struct ConvolutionKernel {
    core::Frames length = 0;     // impulse samples L
    int partitionSize = 64; // e, a power of two
    int partitionCount = 1; // max(1, ceil(L / e))
    int spectrumStride = 68; // e + 1 bins padded to a multiple of 4
    std::vector<float> head; // e samples, head[e - 1 - j] = h[j]
    // (P - 1) x 2m floats: per partition p >= 1, m real parts then m imaginary parts.
    std::vector<float> spectra;
    std::shared_ptr<const RealFft> fft; // size 2e; empty when P < 2

    // requestedPartition 0 picks about 2 sqrt(L) (64 .. 4096), which balances the
    // per-sample head against the per-period FFT work; otherwise the next power of
    // two, 8 .. 65536.
    void build(const float *samples, core::Frames count, int requestedPartition);

    static int automaticPartitionSize(core::Frames length);
};

} // namespace cv::dsp::fx
