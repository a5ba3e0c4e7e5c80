/*
 * Cuts an impulse response into equal partitions, keeping the first as reversed samples and
 * turning the later ones into spectra; build sets every field, so a kernel can be rebuilt with
 * another impulse.
 */
#include "dsp/fx/reverb/ConvolutionKernel.h"

#include "dsp/RealFft.h"

#include <algorithm>

namespace cv::dsp::fx {

int ConvolutionKernel::automaticPartitionSize(core::Frames length)
{
    int e = 64;
    // Stops at the first power of two whose square reaches 4L: L = 48000 gives 512, as 256 squared
    // is only 65536.
    while (4 * length > core::Frames(e) * e && e < 4096)
        e *= 2;
    return e;
}

void ConvolutionKernel::build(const float *samples, core::Frames count, int requestedPartition)
{
    // A null pointer or negative count becomes an empty impulse: one partition with a silent head.
    length = samples && count >= 0 ? count : 0;
    int e;
    if (requestedPartition >= 1) {
        e = 8;
        while (e < requestedPartition && e < 65536)
            e *= 2;
    } else {
        e = automaticPartitionSize(length);
    }
    partitionSize = e;
    partitionCount = int(std::max<core::Frames>(1, (length + e - 1) / e));
    spectrumStride = (e + 4) & ~3;
    head.assign(static_cast<size_t>(e), 0.0f);
    for (core::Frames j = 0; j < e && j < length; ++j)
        head[static_cast<size_t>(e - 1 - j)] = samples[j];
    spectra.clear();
    fft.reset();
    if (partitionCount < 2)
        return;

    fft = RealFft::shared(2 * e);
    const int m = spectrumStride;
    spectra.assign(static_cast<size_t>(partitionCount - 1) * 2 * static_cast<size_t>(m), 0.0f);
    std::vector<float> buffer(static_cast<size_t>(2 * e + 2));
    for (int p = 1; p < partitionCount; ++p) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // The last partition may be shorter than e. The rest of the buffer stays zero, and that
        // zero half keeps the circular convolution from wrapping around.
        const core::Frames n = std::min<core::Frames>(length - core::Frames(p) * e, e);
        std::copy(samples + core::Frames(p) * e, samples + core::Frames(p) * e + n, buffer.begin());
        fft->forward(buffer.data(), buffer.data());
        float *re = spectra.data() + static_cast<size_t>(p - 1) * 2 * static_cast<size_t>(m);
        float *im = re + m;
        for (int k = 0; k <= e; ++k) {
            re[k] = buffer[static_cast<size_t>(2 * k)];
            im[k] = buffer[static_cast<size_t>(2 * k + 1)];
        }
    }
}

} // namespace cv::dsp::fx
