/*
 * Reads chosen channels and frame ranges out of an audio source. SelectionSource fills the
 * caller's buffers with silence, then lays the part inside its limits over it, directly when the
 * channels match the source one to one and through a scratch buffer otherwise. The free functions
 * turn ranges and channel masks into plain values and load a stretch of a source into memory piece
 * by piece.
 */
#include "services/SelectionSource.h"

#include <algorithm>

namespace cv::services {

namespace {

constexpr core::Frames kReadFrames = 65536;

} // namespace

namespace {

bool inOrder(const QList<int> &channels)
{
    for (qsizetype i = 0; i < channels.size(); ++i) {
        if (channels[i] != i)
            return false;
    }
    return true;
}

} // namespace

SelectionSource::SelectionSource(core::AudioSource *source, const QList<int> &channels)
    : m_source(source), m_channels(channels), m_identity(inOrder(channels))
{
}

// A negative length counts as 0, which leaves an empty window that reads as silence throughout.
SelectionSource::SelectionSource(core::AudioSource *source, const QList<int> &channels, core::Frames start,
                                 core::Frames length)
    : m_source(source), m_channels(channels), m_identity(inOrder(channels)), m_limited(true), m_start(start),
      m_end(start + std::max<core::Frames>(0, length))
{
}

bool SelectionSource::read(core::Frames start, core::Frames frames, float *const *channels)
{
    if (frames <= 0)
        return true;
    // Silence goes in first, so frames outside the window and channels the source lacks need no
    // handling later.
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        std::fill_n(channels[i], frames, 0.0f);
    core::Frames end = start + frames;
    core::Frames from = start;
    // With a window of 100 to 200, a read of 50 frames from 80 takes 100 to 130 and leaves the
    // first 20 silent.
    if (m_limited) {
        end = std::min(end, m_end);
        from = std::max(start, m_start);
    }
    if (from >= end)
        return true;

    const int sourceChannels = m_source->channelCount();
    const core::Frames span = end - from;
    if (m_identity && sourceChannels == m_channels.size()) {
        // Every channel in its own order: read straight into the caller's buffers.
        m_pointers.resize(size_t(sourceChannels));
        for (int c = 0; c < sourceChannels; ++c)
            m_pointers[size_t(c)] = channels[c] + (from - start);
        return m_source->read(from, span, m_pointers.data());
    }
    // The scratch only grows for a given channel count, so repeated reads of similar size allocate
    // nothing.
    if (m_scratch.channels != sourceChannels || m_scratch.frames < span)
        m_scratch.reset(sourceChannels, span);
    m_pointers.resize(size_t(std::max(0, sourceChannels)));
    for (int c = 0; c < sourceChannels; ++c)
        m_pointers[size_t(c)] = m_scratch.channel(c);
    const bool ok = m_source->read(from, span, m_pointers.data());
    for (qsizetype i = 0; i < m_channels.size(); ++i) {
        const int c = m_channels.at(i);
        if (c >= 0 && c < sourceChannels)
            std::copy_n(m_scratch.channel(c), span, channels[i] + (from - start));
    }
    return ok;
}

model::FrameRange resolveRange(model::FrameRange range, core::Frames length)
{
    if (range.length <= 0)
        return {0, length};
    // With a length of 100, start 90 and length 20 become 90 and 10; a start of 150 becomes 100
    // with nothing left.
    const core::Frames start = std::clamp<core::Frames>(range.start, 0, std::max<core::Frames>(0, length));
    return {start, std::max<core::Frames>(0, std::min(length - start, range.length))};
}

QList<int> channelList(unsigned mask, int channels)
{
    QList<int> list;
    // The mask is treated as 32 bits, and a shift by 32 or more would be undefined.
    for (int c = 0; c < std::min(channels, 32); ++c) {
        if (mask & (1u << c))
            list.append(c);
    }
    return list;
}

bool readIntoBuffer(core::AudioSource &source, core::Frames start, core::Frames frames, core::AudioBuffer *out)
{
    out->reset(source.channelCount(), std::max<core::Frames>(0, frames));
    std::vector<float *> pointers(size_t(std::max(0, out->channels)));
    bool ok = true;
    for (core::Frames done = 0; done < frames;) {
        const core::Frames n = std::min(kReadFrames, frames - done);
        for (int c = 0; c < out->channels; ++c)
            pointers[size_t(c)] = out->channel(c) + done;
        // The read stands before && ok, so it still runs after an earlier piece failed.
        ok = source.read(start + done, n, pointers.data()) && ok;
        done += n;
    }
    return ok;
}

} // namespace cv::services
