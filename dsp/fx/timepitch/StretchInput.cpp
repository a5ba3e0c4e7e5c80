/*
 * Serves input frames either straight from a buffer in memory or from per-channel windows filled
 * out of a source in blocks. A caller asks for a range with fetch, then reads it through at; for a
 * source, the next fetch or rewind may move the samples, so earlier pointers must not be kept. The
 * sink at the end joins result pieces into one buffer.
 */
#include "dsp/fx/timepitch/StretchInput.h"

#include <QCoreApplication>

#include <algorithm>

namespace cv::dsp::timepitch {

namespace {

// Frames read from a source at a time: large enough that reads cost little per frame,
// small enough (half a megabyte of float stereo) that the window stays a bounded size.
constexpr core::Frames kReadFrames = 1 << 16;

} // namespace

StretchInput::StretchInput(const core::AudioBuffer &whole)
    : m_whole(&whole), m_channels(whole.channels), m_frames(std::max<core::Frames>(whole.frames, 0)),
      m_end(m_frames)
{
}

StretchInput::StretchInput(core::AudioSource &source, core::Frames start, core::Frames length)
    : m_source(&source), m_start(start), m_channels(source.channelCount()), m_frames(std::max<core::Frames>(length, 0)),
      m_window(size_t(std::max(source.channelCount(), 0)))
{
}

bool StretchInput::fetch(core::Frames from, core::Frames to)
{
    if (m_whole)
        return true;
    // Limiting `to` against the already limited `from` turns a reversed range into an empty one.
    from = std::clamp<core::Frames>(from, 0, m_frames);
    to = std::clamp<core::Frames>(to, from, m_frames);
    if (from < m_base) {
        m_error = QCoreApplication::translate("cv::dsp::timepitch::StretchInput",
                                              "The stretch read its input out of order.");
        return false;
    }
    // A request starting at or past the window's end drops everything, and the frames skipped are
    // not read from the source.
    if (from >= m_end) {
        for (std::vector<float> &channel : m_window)
            channel.clear();
        m_base = m_end = from;
    } else if (from - m_base >= kReadFrames) {
        // Let go of what lies behind only now and then: each time moves the whole window.
        for (std::vector<float> &channel : m_window)
            channel.erase(channel.begin(), channel.begin() + (from - m_base));
        m_base = from;
    }
    // Whole blocks are read, so the window may reach past `to`: a fetch of 0..100 loads 65536
    // frames if the range has them.
    while (m_end < to) {
        const core::Frames count = std::min(kReadFrames, m_frames - m_end);
        std::vector<float *> pointers(m_window.size());
        for (size_t c = 0; c < m_window.size(); ++c) {
            // Resizing can move the samples, so the pointer is taken afterwards.
            m_window[c].resize(size_t(m_end - m_base + count));
            pointers[c] = m_window[c].data() + (m_end - m_base);
        }
        if (!m_source->read(m_start + m_end, count, pointers.data())) {
            m_error = m_source->errorString();
            if (m_error.isEmpty())
                m_error = QCoreApplication::translate("cv::dsp::timepitch::StretchInput", "The audio could not be read.");
            return false;
        }
        // Moved only after a successful read, so frames of a failed one do not count as loaded.
        m_end += count;
    }
    return true;
}

const float *StretchInput::at(int channel, core::Frames at) const
{
    if (m_whole)
        return m_whole->channel(channel) + at;
    return m_window[size_t(channel)].data() + (at - m_base);
}

void StretchInput::rewind()
{
    if (m_whole)
        return;
    // Swapping with an empty vector also gives back the memory, which clear would keep.
    for (std::vector<float> &channel : m_window)
        std::vector<float>().swap(channel);
    m_base = m_end = 0;
}

core::OfflineSink collectInto(core::AudioBuffer *out)
{
    // The write position lives in the closure and carries on from call to call; channels missing
    // from a piece stay as they were in `out`.
    return [out, written = core::Frames(0)](const core::AudioBuffer &piece, core::Frames count) mutable {
        for (int c = 0; c < out->channels && c < piece.channels; ++c)
            std::copy_n(piece.channel(c), count, out->channel(c) + written);
        written += count;
        return true;
    };
}

} // namespace cv::dsp::timepitch
