/*
 * Serves audio reads from planar float samples held in memory. The constructors store channel
 * pointers and a length, and read() copies the part of a request that overlaps the samples,
 * writing silence around it.
 */
#include "dsp/MemorySource.h"

#include <algorithm>
#include <cstring>

namespace cv::dsp {

MemorySource::MemorySource(const core::AudioBuffer &buffer, int sampleRate)
    : m_frames(buffer.frames)
    , m_sampleRate(sampleRate)
{
    m_channels.reserve(buffer.channels);
    for (int c = 0; c < buffer.channels; ++c)
        m_channels.append(buffer.channel(c));
}

MemorySource::MemorySource(const QList<const float *> &channels, core::Frames frames, int sampleRate)
    : m_channels(channels)
    , m_frames(std::max<core::Frames>(0, frames))
    , m_sampleRate(sampleRate)
{
}

bool MemorySource::read(core::Frames start, core::Frames frames, float *const *channels)
{
    if (frames <= 0 || !channels)
        return true;
    // The overlap of [start, start + frames) with [0, m_frames), computed without
    // forming start + frames, which could overflow for hostile positions.
    const core::Frames from = std::clamp<core::Frames>(start, 0, m_frames);
    core::Frames lead = 0;
    // A request ending before frame 0 is all silence. Testing that first means the most negative
    // start is not negated, which would overflow.
    if (start < 0)
        lead = start < -frames ? frames : -start;
    // With 100 frames held, reading 50 from -20 gives 20 zeros and 30 samples; from 80, 20 samples
    // and 30 zeros.
    core::Frames copy = 0;
    if (start < m_frames && frames > lead)
        copy = std::min(frames - lead, m_frames - from);
    for (int c = 0; c < int(m_channels.size()); ++c) {
        float *out = channels[c];
        if (!out)
            continue;
        std::fill(out, out + lead, 0.0f);
        if (copy > 0)
            std::memcpy(out + lead, m_channels[c] + from, size_t(copy) * sizeof(float));
        std::fill(out + lead + copy, out + frames, 0.0f);
    }
    return true;
}

} // namespace cv::dsp
