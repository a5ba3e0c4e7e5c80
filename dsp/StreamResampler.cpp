/*
 * Converts a stream of input samples to another rate by evaluating a sinc kernel at fractional
 * input positions. Input is appended to a history buffer in chunks; after each chunk, produce()
 * writes every output whose kernel is fully buffered, and samples that no later output needs are
 * dropped. Input and output counters run on across calls, so block sizes do not shift the timing.
 * setup() must come first: without a kernel, process() returns 0.
 */
#include "dsp/StreamResampler.h"

#include "dsp/SincKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp {

void StreamResampler::setup(double ratio, int quality, int maxChunk)
{
    m_kernel = &sincKernel(quality);
    m_ratio = clampResampleRatio(ratio);
    m_scale = std::min(m_ratio, 1.0);
    // Below ratio 1 the kernel is stretched by 1 / scale, so it spans more input: 16 zero
    // crossings at ratio 0.5 give a half width of 32.
    m_halfWidth = int(std::ceil(m_kernel->zeroCrossings / m_scale));
    m_maxChunk = std::max(maxChunk, 1);
    m_history.assign(size_t(m_maxChunk + 2 * m_halfWidth) * 2 + 16, 0.0f);
    reset();
}

void StreamResampler::reset()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    // A lead-in of silence lets the first outputs see a full kernel width.
    m_fill = m_halfWidth;
    // Index 0 is the first real input sample; the silence before it has negative indices.
    m_firstIndex = -m_halfWidth;
    m_inputCount = 0;
    m_outputCount = 0;
}

int StreamResampler::latency() const
{
    return int(std::ceil(m_halfWidth * m_ratio));
}

int StreamResampler::maxOutput(int count) const
{
    return int(std::ceil(std::max(count, 0) * m_ratio)) + 2;
}

void StreamResampler::dropBefore(core::Frames index)
{
    const core::Frames drop = std::clamp<core::Frames>(index - m_firstIndex, 0, m_fill);
    if (drop <= 0)
        return;
    std::memmove(m_history.data(), m_history.data() + drop, size_t(m_fill - drop) * sizeof(float));
    m_fill -= drop;
    m_firstIndex += drop;
}

int StreamResampler::produce(float *output, int capacity)
{
    int written = 0;
    const core::Frames lastBuffered = m_firstIndex + m_fill - 1;
    while (written < capacity) {
        // Derived from the output count rather than accumulated, so rounding errors do not build
        // up over a long stream.
        const double position = double(m_outputCount) / m_ratio;
        const auto base = core::Frames(std::floor(position));
        // At ratio 2, output 5 sits at position 2.5; with a half width of 16 it waits until input
        // 18 is buffered.
        if (base + m_halfWidth > lastBuffered)
            break;
        output[written++] =
            interpolate(*m_kernel, m_history.data(), m_firstIndex, m_fill, position, m_scale, m_halfWidth);
        ++m_outputCount;
    }
    return written;
}

int StreamResampler::process(const float *input, int count, float *output, int capacity)
{
    if (!m_kernel || count < 0 || capacity < 0)
        return 0;
    // Without an output buffer the input is still consumed, and its outputs stay pending.
    if (!output)
        capacity = 0;
    if (count == 0)
        return produce(output, capacity);

    const auto size = core::Frames(m_history.size());
    int written = 0;
    int done = 0;
    while (done < count) {
        const int chunk = std::min(m_maxChunk, count - done);
        // The next output reads nothing older than floor(position) + 1 - halfWidth.
        dropBefore(core::Frames(std::floor(double(m_outputCount) / m_ratio)) + 1 - m_halfWidth);
        if (m_fill + chunk > size) {
            // The caller did not take the outputs the buffered input allows: skip them so the
            // stream keeps its timing and the newest input still fits.
            const auto skipTo =
                core::Frames(std::ceil(double(m_firstIndex + chunk + m_fill + m_halfWidth - size) * m_ratio));
            // The skipped-to position lies at least a half width after the first sample kept
            // below, so the next kernel does not reach into dropped input.
            m_outputCount = std::max(m_outputCount, skipTo);
            dropBefore(m_firstIndex + (m_fill + chunk - size));
        }
        float *target = m_history.data() + m_fill;
        if (input)
            std::memcpy(target, input + done, size_t(chunk) * sizeof(float));
        else
            std::memset(target, 0, size_t(chunk) * sizeof(float));
        m_fill += chunk;
        m_inputCount += chunk;
        done += chunk;
        written += produce(output + written, capacity - written);
    }
    return written;
}

} // namespace cv::dsp
