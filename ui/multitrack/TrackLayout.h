#pragma once

#include "core/Types.h"

#include <QList>
#include <QSet>

namespace cv::model {
struct SessionData;
}

namespace cv::ui::multitrack {

// The rows of the timeline, top to bottom: one per track in session order (the master
// last), each followed by a row per visible lane while the track shows its lanes. The
// header column, the ruler and the clip area all read the one layout the controller keeps,
// so their rows line up. A plain value; main thread only.
class TrackLayout
{
public:
    enum class RowKind : int { Track = 0, Lane = 1 };

    struct Row {
        RowKind kind = RowKind::Track;
        core::Id track = 0;
        core::Id lane = 0;   // 0 in a track row
        int trackIndex = 0;  // the track's place in the session, shared by its lane rows
        int y = 0;           // top in content pixels; rows follow without gaps
        int height = 0;

        // Equal as the views see them: same place, size and content.
        bool sameAs(const Row &other) const;
    };

    static constexpr int collapsedHeight = 26;
    static constexpr int minTrackHeight = 40;
    static constexpr int maxTrackHeight = 480;
    static constexpr int laneHeight = 56;

    // Rebuilds the rows; collapsed tracks get a short row and no lanes.
    void build(const model::SessionData &data, const QSet<core::Id> &collapsed, const QSet<core::Id> &lanesShown);
    void clear();

    const QList<Row> &rows() const { return m_rows; }
    int totalHeight() const { return m_totalHeight; }
    // The row covering content y; null above the first row and from the bottom of the last.
    const Row *rowAt(int y) const;
    // The track row of the track owning the row at content y (a lane row counts as its
    // track's); null when no row is there.
    const Row *trackRowAt(int y) const;
    // The track row of the track; null when it has none.
    const Row *findTrackRow(core::Id track) const;
    const Row *findLaneRow(core::Id track, core::Id lane) const;
    // The height of the track's row and its lane rows together; 0 when it has no rows.
    int trackBlockHeight(core::Id track) const;

private:
    QList<Row> m_rows;
    int m_totalHeight = 0;
};

} // namespace cv::ui::multitrack
