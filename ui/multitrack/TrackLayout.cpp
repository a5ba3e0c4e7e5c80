/*
 * Flattens a session's tracks into a list of timeline rows and answers lookups on it. build walks
 * the tracks once with a running y, so the rows come out sorted and without gaps, which rowAt
 * relies on. The finders scan that list and return pointers into it, so a result must not be kept
 * past the next build or clear.
 */
#include "ui/multitrack/TrackLayout.h"

#include "model/SessionData.h"

#include <algorithm>

namespace cv::ui::multitrack {

// trackIndex is left out: a row whose index alone changed still compares equal.
bool TrackLayout::Row::sameAs(const Row &other) const
{
    return kind == other.kind && track == other.track && lane == other.lane && y == other.y && height == other.height;
}

void TrackLayout::build(const model::SessionData &data, const QSet<core::Id> &collapsed,
                        const QSet<core::Id> &lanesShown)
{
    m_rows.clear();
    int y = 0;
    for (qsizetype i = 0; i < data.tracks.size(); ++i) {
        const model::Track &track = *data.tracks.at(i);
        const bool isCollapsed = collapsed.contains(track.id);
        // A stored height of 20 becomes 40 and one of 600 becomes 480; a collapsed row's 26
        // bypasses the clamp.
        const int height = isCollapsed ? collapsedHeight : std::clamp(track.height, minTrackHeight, maxTrackHeight);
        m_rows.append({RowKind::Track, track.id, 0, int(i), y, height});
        y += height;
        if (isCollapsed || !lanesShown.contains(track.id))
            continue;
        for (const model::Lane &lane : track.lanes) {
            if (!lane.visible)
                continue;
            m_rows.append({RowKind::Lane, track.id, lane.id, int(i), y, laneHeight});
            y += laneHeight;
        }
    }
    m_totalHeight = y;
}

void TrackLayout::clear()
{
    m_rows.clear();
    m_totalHeight = 0;
}

const TrackLayout::Row *TrackLayout::findTrackRow(core::Id track) const
{
    for (const Row &row : m_rows) {
        if (row.kind == RowKind::Track && row.track == track)
            return &row;
    }
    return nullptr;
}

const TrackLayout::Row *TrackLayout::rowAt(int y) const
{
    if (y < 0)
        return nullptr;
    for (const Row &row : m_rows) {
        // With no gaps, the first row ending past y holds it: after a first row of 40 pixels, y 39
        // gives that row and y 40 the next.
        if (row.y + row.height > y)
            return &row;
    }
    return nullptr;
}

const TrackLayout::Row *TrackLayout::trackRowAt(int y) const
{
    const Row *row = rowAt(y);
    return row ? findTrackRow(row->track) : nullptr;
}

const TrackLayout::Row *TrackLayout::findLaneRow(core::Id track, core::Id lane) const
{
    for (const Row &row : m_rows) {
        if (row.kind == RowKind::Lane && row.track == track && row.lane == lane)
            return &row;
    }
    return nullptr;
}

int TrackLayout::trackBlockHeight(core::Id track) const
{
    int height = 0;
    for (const Row &row : m_rows) {
        if (row.track == track)
            height += row.height;
    }
    return height;
}

} // namespace cv::ui::multitrack
