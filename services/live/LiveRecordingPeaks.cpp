/*
 * Stores the meter peaks of a recording and reduces them to one value per display column. After a
 * reset, appended chunks extend the picture; columnPeaks turns column edges into recorded frames,
 * and peakOver finds the chunks under them. Each change emits changed.
 */
#include "services/live/LiveRecordingPeaks.h"

#include <algorithm>
#include <cmath>

namespace cv::services {

LiveRecordingPeaks::LiveRecordingPeaks(QObject *parent)
    : QObject(parent)
{
}

void LiveRecordingPeaks::reset(core::Frames start, int channels)
{
    m_chunks.clear();
    m_start = start;
    m_recorded = 0;
    m_channels = std::clamp(channels, 0, 8);
    m_active = true;
    emit changed();
}

void LiveRecordingPeaks::append(const Chunk &chunk)
{
    // Chunk ends must grow from one append to the next, because peakOver searches them by
    // bisection.
    m_chunks.append(chunk);
    m_recorded = chunk.end;
    emit changed();
}

void LiveRecordingPeaks::setActive(bool active)
{
    m_active = active;
    emit changed();
}

// The chunks that overlap recorded frames [lo, hi): from the first ending after lo, while
// the one before ended below hi.
float LiveRecordingPeaks::peakOver(core::Frames lo, core::Frames hi, int channel) const
{
    // With chunks ending at 1000, 2000 and 3000, frames [1000, 1800) read only the second.
    const auto first = std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), lo,
                                        [](core::Frames frame, const Chunk &chunk) { return frame < chunk.end; });
    float value = 0.0f;
    for (auto it = first; it != m_chunks.cend(); ++it) {
        const core::Frames previousEnd = it == m_chunks.cbegin() ? 0 : std::prev(it)->end;
        if (previousEnd >= hi)
            break;
        if (channel >= 0) {
            value = std::max(value, it->peak[size_t(channel)]);
        } else {
            for (int c = 0; c < m_channels; ++c)
                value = std::max(value, it->peak[size_t(c)]);
        }
    }
    return value;
}

bool LiveRecordingPeaks::columnPeaks(core::Frames startFrame, double framesPerColumn, int columns, int channel,
                                     float *mins, float *maxs, uchar *covered) const
{
    if (columns < 1 || !(framesPerColumn > 0.0) || !mins || !maxs || channel >= m_channels)
        return false;
    for (int i = 0; i < columns; ++i) {
        // Edges come from the column index, not a running sum, so rounding does not build up and
        // neighbours share an edge.
        const core::Frames from = startFrame + core::Frames(std::floor(i * framesPerColumn)) - m_start;
        const core::Frames lo = std::max<core::Frames>(0, from);
        const core::Frames next = startFrame + core::Frames(std::floor((i + 1) * framesPerColumn)) - m_start;
        // A column spans at least one frame: at 0.25 frames per column, columns 0 to 3 all read
        // frame 0.
        const core::Frames hi = std::min(std::max(from + 1, next), m_recorded);
        const bool inside = lo < hi;
        const float value = inside ? peakOver(lo, hi, channel) : 0.0f;
        mins[i] = -value;
        maxs[i] = value;
        if (covered)
            covered[i] = inside ? 1 : 0;
    }
    return true;
}

} // namespace cv::services
