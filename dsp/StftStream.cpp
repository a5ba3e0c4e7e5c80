/*
 * Cuts a stream into overlapping frames and joins the edited frames back into a continuous output.
 * Input collects in a sliding buffer until a hop is complete; analysis turns the buffer into
 * spectra the owner may edit, and synthesis adds the result to an accumulator whose finished front
 * moves into a ring that pullOutput() drains. The channels share one set of fill and read
 * counters, which therefore move only after the loop over the channels.
 */
#include "dsp/StftStream.h"

#include <algorithm>

namespace cv::dsp {

bool StftStream::prepare(const StftSettings &settings, int channels, double sampleRate)
{
    // Dropped first, so a failed prepare() leaves the stream unprepared and the processing calls
    // do nothing.
    m_kernel.reset();
    auto kernel = std::make_shared<const StftKernel>(settings);
    if (!kernel->valid() || !kernel->canReconstruct() || channels < 1)
        return false;
    m_kernel = std::move(kernel);
    m_channels = channels;
    m_fftSize = settings.fftSize;
    m_hop = settings.hop;
    m_latency = m_fftSize - 1;
    // These zeros cover pulls made before the first frame completes. With sizes 2048 and 512 the
    // delay is 511 of them plus the 1536 samples by which the first frame starts early, 2047 in
    // all.
    m_ringPrefill = m_hop - 1;
    // A frame adds hop samples before the piece that completed it is pulled, so the
    // ring holds at most 2 * hop - 1 samples.
    m_ringSize = 3 * m_hop;
    m_sampleRate = sampleRate;
    const size_t n = static_cast<size_t>(m_fftSize);
    m_input.assign(size_t(channels), std::vector<float>(n));
    m_accumulator.assign(size_t(channels), std::vector<float>(n));
    m_ring.assign(size_t(channels), std::vector<float>(static_cast<size_t>(m_ringSize)));
    m_spectrum.assign(size_t(channels), std::vector<float>(n + 2));
    m_spectrumPointers.resize(size_t(channels));
    for (int c = 0; c < channels; ++c)
        m_spectrumPointers[size_t(c)] = m_spectrum[size_t(c)].data();
    m_scratch.assign(n, 0.0f);
    m_frame = StftFrame{};
    m_frame.spectra = m_spectrumPointers.data();
    m_frame.channels = channels;
    m_frame.bins = m_fftSize / 2 + 1;
    m_frame.fftSize = m_fftSize;
    m_frame.binWidth = sampleRate > 0.0 ? sampleRate / m_fftSize : 0.0;
    reset();
    return true;
}

void StftStream::reset()
{
    if (!m_kernel)
        return;
    for (int c = 0; c < m_channels; ++c) {
        std::fill(m_input[size_t(c)].begin(), m_input[size_t(c)].end(), 0.0f);
        std::fill(m_accumulator[size_t(c)].begin(), m_accumulator[size_t(c)].end(), 0.0f);
        std::fill(m_ring[size_t(c)].begin(), m_ring[size_t(c)].end(), 0.0f);
    }
    m_ringFill = m_ringPrefill;
    m_inputFill = 0;
    m_ringRead = 0;
    m_frame.index = 0;
    // The first frame ends with the first hop of input, so with sizes 2048 and 512 it starts at
    // sample -1536.
    m_frame.position = qint64(m_hop) - m_fftSize;
}

void StftStream::pushInput(const float *const *channels, int offset, int count) noexcept
{
    if (!m_kernel || count <= 0)
        return;
    count = std::min(count, m_hop - m_inputFill);
    const int at = m_fftSize - m_hop + m_inputFill;
    for (int c = 0; c < m_channels; ++c)
        std::copy_n(channels[c] + offset, count, m_input[size_t(c)].data() + at);
    m_inputFill += count;
}

void StftStream::analyseFrame() noexcept
{
    if (!m_kernel)
        return;
    const size_t keep = size_t(m_fftSize - m_hop);
    for (int c = 0; c < m_channels; ++c) {
        float *in = m_input[size_t(c)].data();
        m_kernel->analyze(in, m_spectrum[size_t(c)].data());
        std::copy(in + m_hop, in + m_hop + keep, in);
    }
    m_inputFill = 0;
}

void StftStream::synthesiseFrame() noexcept
{
    if (!m_kernel)
        return;
    const size_t keep = size_t(m_fftSize - m_hop);
    for (int c = 0; c < m_channels; ++c) {
        float *acc = m_accumulator[size_t(c)].data();
        m_kernel->synthesize(m_spectrum[size_t(c)].data(), m_scratch.data());
        for (int i = 0; i < m_fftSize; ++i)
            acc[i] += m_scratch[size_t(i)];
        float *ring = m_ring[size_t(c)].data();
        int w = (m_ringRead + m_ringFill) % m_ringSize;
        // No later frame reaches the first hop samples of the accumulator, so they are final and
        // can leave.
        for (int i = 0; i < m_hop; ++i) {
            ring[w] = acc[i];
            if (++w == m_ringSize)
                w = 0;
        }
        std::copy(acc + m_hop, acc + m_hop + keep, acc);
        // The last hop samples of the next frame land here and must be added to zero, not to
        // leftovers of this one.
        std::fill(acc + keep, acc + m_fftSize, 0.0f);
    }
    m_ringFill += m_hop;
    ++m_frame.index;
    m_frame.position += m_hop;
}

void StftStream::pullOutput(float *const *channels, int offset, int count) noexcept
{
    if (!m_kernel || count <= 0)
        return;
    const int n = std::min(m_ringFill, count);
    for (int c = 0; c < m_channels; ++c) {
        const float *ring = m_ring[size_t(c)].data();
        float *out = channels[c] + offset;
        // The read may wrap: with a ring of 1536, a read index of 1400 and n = 512, 136 samples
        // come from the end and 376 from the start.
        const int first = std::min(n, m_ringSize - m_ringRead);
        std::copy_n(ring + m_ringRead, first, out);
        std::copy_n(ring, n - first, out + first);
        std::fill(out + n, out + count, 0.0f);
    }
    m_ringFill -= n;
    m_ringRead = (m_ringRead + n) % m_ringSize;
}

} // namespace cv::dsp
