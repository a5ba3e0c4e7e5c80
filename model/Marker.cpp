/*
 * Adapts marker lists when the timeline under them is cut, extended or rescaled. The functions for
 * timeline edits build a new list, while sorting and merging change the caller's list in place. A
 * marker of positive length is mapped by its two ends and a point by its start, with different
 * rules at the edges. Edits can change the order, so rebuilt lists pass through sortMarkers before
 * they are handed back.
 */
#include "model/Marker.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace cv::model {

void sortMarkers(MarkerList &list)
{
    std::stable_sort(list.begin(), list.end(), [](const Marker &a, const Marker &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.id < b.id;
    });
}

std::optional<Marker> markerById(const MarkerList &list, core::Id id)
{
    for (const Marker &m : list) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

MarkerList markersInRange(const MarkerList &list, FrameRange range)
{
    const core::Frames s = range.start;
    const core::Frames e = range.start + range.length;
    MarkerList result;
    for (const Marker &m : list) {
        Marker kept = m;
        // Ranges are clipped to the window and rebased to its start: for 100..200, a marker at 80
        // of length 50 becomes start 0, length 30. One that only touches an edge has no frames
        // left and is dropped, while a point at 200 is kept as 100.
        if (m.length > 0) {
            const core::Frames first = std::max(m.start, s);
            const core::Frames length = std::min(m.start + m.length, e) - first;
            if (length <= 0)
                continue;
            kept.start = first - s;
            kept.length = length;
        } else {
            if (m.start < s || m.start > e)
                continue;
            kept.start = m.start - s;
        }
        result.append(kept);
    }
    sortMarkers(result);
    return result;
}

MarkerList markersAfterDelete(const MarkerList &list, FrameRange range)
{
    const core::Frames s = range.start;
    const core::Frames n = range.length;
    const core::Frames e = s + n;
    if (n <= 0)
        return list;
    MarkerList result;
    for (const Marker &m : list) {
        Marker kept = m;
        if (m.length > 0) {
            const core::Frames end = m.start + m.length;
            if (s <= m.start && end <= e)
                continue;
            // An end inside the cut falls back to s and one past it moves left by n: deleting
            // 100..150 turns a marker over 120..200 into 100..150.
            const core::Frames newStart = m.start < s ? m.start : (m.start < e ? s : m.start - n);
            const core::Frames newEnd = end <= s ? end : (end < e ? s : end - n);
            kept.start = newStart;
            kept.length = newEnd - newStart;
        } else {
            // Both edges are excluded, so a point at s stays and a point at e lands on s.
            if (s < m.start && m.start < e)
                continue;
            if (m.start >= e)
                kept.start = m.start - n;
        }
        result.append(kept);
    }
    sortMarkers(result);
    return result;
}

MarkerList markersAfterInsert(const MarkerList &list, core::Frames position, core::Frames frames)
{
    if (frames <= 0)
        return list;
    MarkerList result = list;
    for (Marker &m : result) {
        // A marker starting at the position moves as a whole; one ending there stays as it is,
        // since only a position strictly inside stretches it.
        if (m.start >= position)
            m.start += frames;
        else if (m.length > 0 && position < m.start + m.length)
            m.length += frames;
    }
    sortMarkers(result);
    return result;
}

MarkerList markersAfterReplace(const MarkerList &list, FrameRange range, core::Frames newLength)
{
    const core::Frames c = range.start;
    const core::Frames b = range.length;
    const core::Frames m = newLength;
    if (m == b)
        return list;
    if (b > 0 && m <= 0)
        return markersAfterDelete(list, range);
    if (b <= 0)
        return m > 0 ? markersAfterInsert(list, c, m) : list;
    const auto map = [&](core::Frames x) -> core::Frames {
        if (x <= c)
            return x;
        // Positions inside the replaced range scale: with c = 100, b = 50 and m = 100, frame 125
        // maps to 150, while frame 170 beyond the range shifts to 220.
        if (x < c + b)
            return c + std::llround(double(x - c) * double(m) / double(b));
        return x + (m - b);
    };
    MarkerList result = list;
    for (Marker &marker : result) {
        const core::Frames start = map(marker.start);
        // Rounding can map both ends to one frame; the minimum of 1 keeps a range from turning
        // into a point.
        if (marker.length > 0)
            marker.length = std::max<core::Frames>(1, map(marker.start + marker.length) - start);
        marker.start = start;
    }
    sortMarkers(result);
    return result;
}

MarkerList clampMarkers(const MarkerList &list, core::Frames length)
{
    MarkerList result = list;
    for (Marker &m : result) {
        // The start goes first, because the room left for the length is measured from it. A marker
        // beyond the end becomes a point at the end.
        m.start = std::max<core::Frames>(0, std::min(m.start, length));
        m.length = std::max<core::Frames>(0, std::min(length - m.start, m.length));
    }
    sortMarkers(result);
    return result;
}

core::Id mergeMarkerList(MarkerList &list, const QList<core::Id> &ids)
{
    const QSet<core::Id> wanted(ids.begin(), ids.end());
    int taken = 0;
    qsizetype firstIndex = -1;
    core::Frames lo = 0;
    core::Frames hi = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Marker &m = list[i];
        if (!wanted.contains(m.id))
            continue;
        const core::Frames end = m.start + std::max<core::Frames>(0, m.length);
        if (taken == 0) {
            firstIndex = i;
            lo = m.start;
            hi = end;
        } else {
            lo = std::min(lo, m.start);
            hi = std::max(hi, end);
        }
        ++taken;
    }
    if (taken < 2)
        return 0;
    // The first match in list order, not in the order of ids, gives the id, name, type and
    // description. The merged span also covers gaps between the markers.
    Marker merged = list[firstIndex];
    merged.start = lo;
    merged.length = hi - lo;
    MarkerList result;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i == firstIndex)
            result.append(merged);
        else if (!wanted.contains(list[i].id))
            result.append(list[i]);
    }
    sortMarkers(result);
    list = result;
    return merged.id;
}

} // namespace cv::model
