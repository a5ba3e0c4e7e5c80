/*
 * Shifts pitch in place through a ring buffer placed between the block and the shifter.
 * processBlock writes a chunk of input to the ring, then calls the shifter, which fetches what it
 * needs through pullInput and writes its output over the block. The write position starts one
 * latency ahead of the read position, and clearState sets up that lead after allocate has
 * determined its size.
 */
#include "dsp/fx/timepitch/PitchShiftProcessor.h"

#include "dsp/fx/timepitch/TimePitchEffects.h"

#include <algorithm>
#include <cstring>

namespace cv::dsp::fx {

PitchShiftProcessor::PitchShiftProcessor() = default;
PitchShiftProcessor::~PitchShiftProcessor() = default;

void PitchShiftProcessor::allocate()
{
    const int channels = m_spec.channels;
    const int maxBlock = int(std::min<core::Frames>(m_spec.maxBlockFrames, 1048576));
    m_shifter.prepare(m_spec.sampleRate, channels, maxBlock);
    // The lowest pitch needs the most input ahead; reporting that one keeps the latency
    // constant while the pitch moves.
    m_latency = m_shifter.latencyFor(-24.0, 1.0);
    // Longer blocks are processed in chunks of at most 8192 frames, which bounds both the ring and
    // the scratch buffer.
    m_chunkFrames = std::min(maxBlock, 8192);
    // A power of two lets a bit mask wrap positions. A latency of 3000 with chunks of 8192 needs
    // 11208 frames, so the size becomes 16384.
    m_ringFrames = 16;
    while (m_ringFrames < m_latency + m_chunkFrames + 16)
        m_ringFrames *= 2;
    m_ring.assign(size_t(channels) * size_t(m_ringFrames), 0.0f);
    m_scratch.assign(size_t(channels) * size_t(m_chunkFrames), 0.0f);
}

void PitchShiftProcessor::readParams(const core::ParamValues &values)
{
    m_semitones = readSemitones(values);
}

void PitchShiftProcessor::updateCoefficients()
{
    m_shifter.setPitch(m_semitones);
}

void PitchShiftProcessor::clearState()
{
    m_shifter.setStretch(1.0);
    m_shifter.reset();
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    // The zeroed frames between the two positions are read first, as silence, and form the
    // constant lead.
    m_writePos = m_latency;
    m_readPos = 0;
}

int PitchShiftProcessor::pullInput(void *context, float *const *channels, int frames, int)
{
    auto *self = static_cast<PitchShiftProcessor *>(context);
    // Never takes more than has been written. Any shortfall is filled with zeros, and the read
    // position moves only by the real frames, so it cannot overtake the writer.
    const qint64 take = std::min<qint64>(frames, std::max<qint64>(0, self->m_writePos - self->m_readPos));
    const qint64 mask = self->m_ringFrames - 1;
    for (int c = 0; c < self->m_spec.channels; ++c) {
        const float *ring = self->m_ring.data() + size_t(c) * size_t(self->m_ringFrames);
        float *destination = channels[c];
        for (qint64 j = 0; j < take; ++j)
            destination[j] = ring[(self->m_readPos + j) & mask];
        std::fill(destination + take, destination + frames, 0.0f);
    }
    self->m_readPos += take;
    return frames;
}

void PitchShiftProcessor::processBlock(const core::AudioBlock &block) noexcept
{
    const int C = m_spec.channels;
    const int B = std::min(C, block.channelCount);
    const qint64 mask = m_ringFrames - 1;
    for (core::Frames s = 0; s < block.frames; s += m_chunkFrames) {
        const int n = int(std::min<core::Frames>(m_chunkFrames, block.frames - s));
        // Feeds every prepared channel, even if the block has fewer: those get silence as input
        // and the scratch buffer as output, which is then ignored.
        for (int c = 0; c < C; ++c) {
            float *ring = m_ring.data() + size_t(c) * size_t(m_ringFrames);
            if (c < B) {
                const float *input = block.channels[c] + s;
                for (int j = 0; j < n; ++j)
                    ring[(m_writePos + j) & mask] = input[j];
                m_channelPointers[size_t(c)] = block.channels[c] + s;
            } else {
                for (int j = 0; j < n; ++j)
                    ring[(m_writePos + j) & mask] = 0.0f;
                m_channelPointers[size_t(c)] = m_scratch.data() + size_t(c) * size_t(m_chunkFrames);
            }
        }
        // Advanced before the shifter runs, since pullInput treats this position as the end of the
        // available input. Both positions keep growing in 64 bits and are masked only on access.
        m_writePos += n;
        // Overwriting the block is possible here because its input for this chunk is already in
        // the ring.
        m_shifter.process(&PitchShiftProcessor::pullInput, this, m_channelPointers.data(), n);
    }
}

} // namespace cv::dsp::fx
