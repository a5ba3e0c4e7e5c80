#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>
#include <QString>

#include <optional>

namespace cv::model {

enum class MarkerType : qint32 {
    Cue = 0,
    Subclip = 1,
    CdTrack = 2,
};

// A named point (length 0 or less) or range on the timeline of a document or session.
struct Marker {
    core::Id id = 0;
    core::Frames start = 0;
    core::Frames length = 0;
    QString name;
    MarkerType type = MarkerType::Cue;
    QString description;

    bool operator==(const Marker &) const = default;
};

// Marker lists stay sorted by start, then id. Every function that moves markers re-sorts.
using MarkerList = QList<Marker>;

void sortMarkers(MarkerList &list);
std::optional<Marker> markerById(const MarkerList &list, core::Id id);
MarkerList markersInRange(const MarkerList &list, FrameRange range);
MarkerList markersAfterDelete(const MarkerList &list, FrameRange range);
MarkerList markersAfterInsert(const MarkerList &list, core::Frames position, core::Frames frames);
MarkerList markersAfterReplace(const MarkerList &list, FrameRange range, core::Frames newLength);
MarkerList clampMarkers(const MarkerList &list, core::Frames length);
// Merges the listed markers into the first of them; the merged id, or 0 when fewer than two exist.
core::Id mergeMarkerList(MarkerList &list, const QList<core::Id> &ids);

} // namespace cv::model
