/*
 * Checks how timeline markers follow edits to the audio and how marker lists are sorted, searched
 * and merged. Each edit case applies a function that returns a new list, and the result is reduced
 * to ids, starts and lengths for comparison. The merge tests instead change a list in place and
 * look at the returned id.
 */
#include "model/Marker.h"

#include <gtest/gtest.h>

using namespace cv;
using model::FrameRange;
using model::Marker;
using model::MarkerList;

namespace {

// A length of 0 makes a point marker. The name is derived from the id, so a test can tell whose
// name survived a merge.
Marker mk(core::Id id, core::Frames start, core::Frames length = 0)
{
    Marker m;
    m.id = id;
    m.start = start;
    m.length = length;
    m.name = QStringLiteral("m%1").arg(id);
    return m;
}

// (id, start, length) triples, in list order.
using Layout = std::vector<std::tuple<core::Id, core::Frames, core::Frames>>;

Layout layoutOf(const MarkerList &list)
{
    Layout out;
    for (const Marker &m : list)
        out.emplace_back(m.id, m.start, m.length);
    return out;
}

} // namespace

TEST(Markers, MovesAfterEdits)
{
    struct Case {
        const char *name;
        MarkerList input;
        std::function<MarkerList(const MarkerList &)> edit;
        // Order counts too: results come back sorted by start. Replacing 1000 frames by 500 halves
        // distances inside the range, so 1500 becomes 1000 + 500 / 2 = 1250 and a length of 2
        // becomes 1, while the marker at 2500 just moves back by 500.
        Layout expected;
    };
    // Points and ranges differ at the edges. In the first case the point at 100, on the start of
    // the cut, stays; 150 goes; 200 closes up to 100, and the surrounding range loses 100 frames.
    // Cropping to [100,300) keeps the point at 300 as 200 but drops the range starting there.
    // Clamping drops no marker: what lies beyond the limit is moved or shortened to it.
    const Case cases[] = {
        {"delete [100,200) from points 100,150,200 and range [50,250)",
         {mk(1, 50, 200), mk(2, 100), mk(3, 150), mk(4, 200)},
         [](const MarkerList &l) { return model::markersAfterDelete(l, {100, 100}); },
         {{1, 50, 100}, {2, 100, 0}, {4, 100, 0}}},
        {"delete exactly a range marker's span", {mk(1, 100, 50)},
         [](const MarkerList &l) { return model::markersAfterDelete(l, {100, 50}); }, {}},
        {"delete from inside a range to after it", {mk(1, 100, 50)},
         [](const MarkerList &l) { return model::markersAfterDelete(l, {120, 100}); }, {{1, 100, 20}}},
        {"delete nothing", {mk(1, 100, 50)}, [](const MarkerList &l) { return model::markersAfterDelete(l, {0, 0}); },
         {{1, 100, 50}}},
        {"insert at start, at end and inside ranges", {mk(1, 100, 50), mk(2, 200, 50), mk(3, 300, 50)},
         [](const MarkerList &l) {
             // The innermost call runs first, so the insertions go from late to early and each
             // position is still a frame of the original list. Marker 3 grows by 5 at 320, then
             // moves by 5 and 10 to 315. Marker 2 ends exactly at 250 and does not grow; marker 1
             // starts exactly at 100 and moves.
             return model::markersAfterInsert(model::markersAfterInsert(model::markersAfterInsert(l, 320, 5), 250, 5),
                                              100, 10);
         },
         {{1, 110, 50}, {2, 210, 50}, {3, 315, 55}}},
        {"replace [1000,2000) by 500 frames", {mk(1, 1500), mk(2, 2500), mk(3, 1400, 2), mk(4, 999)},
         [](const MarkerList &l) { return model::markersAfterReplace(l, {1000, 1000}, 500); },
         {{4, 999, 0}, {3, 1200, 1}, {1, 1250, 0}, {2, 2000, 0}}},
        {"replace by nothing deletes", {mk(1, 1500), mk(2, 2500)},
         [](const MarkerList &l) { return model::markersAfterReplace(l, {1000, 1000}, 0); }, {{2, 1500, 0}}},
        {"replace an empty range inserts", {mk(1, 1500)},
         [](const MarkerList &l) { return model::markersAfterReplace(l, {1000, 0}, 100); }, {{1, 1600, 0}}},
        {"crop to [100,300)", {mk(1, 300), mk(2, 300, 100), mk(3, 50, 100), mk(4, 99)},
         [](const MarkerList &l) { return model::markersInRange(l, {100, 200}); }, {{3, 0, 50}, {1, 200, 0}}},
        {"clamp to 0", {mk(1, 10, 5), mk(2, 20)}, [](const MarkerList &l) { return model::clampMarkers(l, 0); },
         {{1, 0, 0}, {2, 0, 0}}},
        {"clamp to 15", {mk(1, 10, 50), mk(2, 20, 5)}, [](const MarkerList &l) { return model::clampMarkers(l, 15); },
         {{1, 10, 5}, {2, 15, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layoutOf(c.edit(c.input)), c.expected);
    }
}

TEST(Markers, SortLookupAndMerge)
{
    MarkerList list = {mk(5, 10), mk(2, 10), mk(1, 30, 5), mk(3, 0)};
    model::sortMarkers(list);
    // Markers at the same start are ordered by id, so 2 comes before 5.
    EXPECT_EQ(layoutOf(list), (Layout{{3, 0, 0}, {2, 10, 0}, {5, 10, 0}, {1, 30, 5}}));
    ASSERT_TRUE(model::markerById(list, 5).has_value());
    EXPECT_EQ(model::markerById(list, 5)->start, 10);
    EXPECT_FALSE(model::markerById(list, 42).has_value());

    MarkerList unchanged = list;
    // A merge needs two different markers. One id, or the same id repeated beside an unknown one,
    // returns 0 and leaves the list alone.
    EXPECT_EQ(model::mergeMarkerList(unchanged, {5}), 0u);
    EXPECT_EQ(model::mergeMarkerList(unchanged, {5, 42, 5}), 0u);
    EXPECT_EQ(unchanged, list);

    MarkerList merged = list;
    // The first marker taken in list order (id 2 at 10) keeps its id and name.
    EXPECT_EQ(model::mergeMarkerList(merged, {1, 2}), 2u);
    // The merged marker runs from the earliest start to the latest end: 10 to 30 + 5 gives length
    // 25. Marker 5 was not selected and stays, although it lies inside.
    EXPECT_EQ(layoutOf(merged), (Layout{{3, 0, 0}, {2, 10, 25}, {5, 10, 0}}));
    EXPECT_EQ(merged[1].name, QStringLiteral("m2"));

    MarkerList points = {mk(1, 10), mk(2, 10)};
    // Two points on one frame merge into a point, with no length made up for it.
    EXPECT_EQ(model::mergeMarkerList(points, {1, 2}), 1u);
    EXPECT_EQ(layoutOf(points), (Layout{{1, 10, 0}}));
}
