/*
 * Serves reads of a window by clipping the requested range to it, writing zeros for whatever falls
 * outside and passing the rest on as one inner read, shifted by the window's first frame.
 */
#include "media/RangeSource.h"

#include <algorithm>

namespace cv::media {

RangeSource::RangeSource(core::AudioSource &inner, core::Frames first, core::Frames length)
    : m_inner(inner)
    , m_first(first)
    , m_length(std::max<core::Frames>(length, 0))
{
}

bool RangeSource::read(core::Frames start, core::Frames count, float *const *channels)
{
    const int c = std::max(m_inner.channelCount(), 0);
    const core::Frames first = std::max<core::Frames>(start, 0);
    // min(start + count, length), formed without overflowing for extreme positions.
    const bool pastEnd = count > 0 && start > m_length - count;
    const core::Frames end = pastEnd ? m_length : start + std::max<core::Frames>(count, 0);
    if (start < 0 || pastEnd || first >= end) {
        for (int ch = 0; ch < c; ++ch)
            std::fill(channels[ch], channels[ch] + std::max<core::Frames>(count, 0), 0.0f);
        if (first >= end)
            return true;
    }
    m_pointers.resize(size_t(c));
    // With a window of 100 frames, start -10 and count 30 give first 0, end 20 and lead 10: ten
    // zeros, then 20 inner frames.
    const core::Frames lead = start < 0 ? -start : 0;
    for (int ch = 0; ch < c; ++ch)
        m_pointers[size_t(ch)] = channels[ch] + lead;
    return m_inner.read(m_first + first, end - first, m_pointers.data());
}

} // namespace cv::media
