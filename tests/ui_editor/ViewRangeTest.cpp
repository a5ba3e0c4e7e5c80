// The visible range and the amplitude zoom of the waveform view: every operation ends in a
// range the view can show, worked out by hand for each case.

#include "ui/editor/ViewRange.h"

#include <gtest/gtest.h>

using cv::ui::editor::AmplitudeZoom;
using cv::ui::editor::ViewRange;

namespace {

// Frames per pixel at the closest zoom, 64 pixels to a frame. A power of two, so the value is
// exact in a double.
constexpr double closest = 1.0 / 64.0;

} // namespace

// Each row is one operation on one starting range, with fields in the order start frame, frames
// per pixel, width, length. The furthest start a row may end at is length - width x frames per
// pixel: 48000 - 800 x 10 = 40000 when scrolling to 45000, 20000 - 800 x 5 = 16000 once the
// document shrinks.
TEST(ViewRange, OperationsKeepTheRangeInsideTheDocumentAndTheZoomLimits)
{
    struct Case {
        const char *what;
        ViewRange start;
        // A plain function pointer, so a row's lambda must not capture anything; its numbers stand
        // in its body.
        void (*op)(ViewRange &);
        ViewRange expected;
    };
    // The zoom about x 200 is worked out as 1000 + 200 x 10 = frame 3000 under the anchor, then
    // 3000 - 200 x 5 = 2000 as the new start. The range 1005 to 1000 is given backwards on
    // purpose: its middle is 1002.5, and half of 10 frames before that is 997.5.
    const Case cases[] = {
        {"an empty document shows 64 pixels a frame from 0", {500.0, 3.0, 100, 0}, [](ViewRange &r) { r.clamp(); },
         {0.0, closest, 100, 0}},
        {"zoom full shows the whole file over the width", {1000.0, 1.0, 800, 48000}, [](ViewRange &r) { r.zoomFull(); },
         {0.0, 60.0, 800, 48000}},
        {"scrolling stops where the end reaches the right edge", {0.0, 10.0, 800, 48000},
         [](ViewRange &r) { r.scrollTo(45000.0); }, {40000.0, 10.0, 800, 48000}},
        {"scrolling before the start stops at 0", {100.0, 10.0, 800, 48000}, [](ViewRange &r) { r.scrollTo(-5.0); },
         {0.0, 10.0, 800, 48000}},
        {"zooming in by 2 about x 200 keeps frame 3000 at x 200", {1000.0, 10.0, 800, 48000},
         [](ViewRange &r) { r.zoomAt(200.0, 2.0); }, {2000.0, 5.0, 800, 48000}},
        {"zooming in as far as possible gives 64 pixels a frame", {1000.0, 10.0, 800, 48000},
         [](ViewRange &r) { r.zoomAt(0.0, 1e9); }, {1000.0, closest, 800, 48000}},
        {"zooming out past the whole file stops at the whole file", {1000.0, 10.0, 800, 48000},
         [](ViewRange &r) { r.zoomAt(400.0, 0.001); }, {0.0, 60.0, 800, 48000}},
        {"a factor of 0 does nothing", {1000.0, 10.0, 800, 48000}, [](ViewRange &r) { r.zoomAt(400.0, 0.0); },
         {1000.0, 10.0, 800, 48000}},
        // 5 frames are narrower than 640/64 = 10: the range is widened to 10 frames about its middle.
        {"a range narrower than width/64 frames is widened", {0.0, 10.0, 640, 48000},
         [](ViewRange &r) { r.showRange(1005.0, 1000.0); }, {997.5, closest, 640, 48000}},
        {"a range is centred", {0.0, 10.0, 800, 48000}, [](ViewRange &r) { r.showRange(8000.0, 16000.0); },
         {8000.0, 10.0, 800, 48000}},
        {"a fully zoomed-out view stays so when resized", {0.0, 60.0, 800, 48000}, [](ViewRange &r) { r.setWidth(400); },
         {0.0, 120.0, 400, 48000}},
        {"a zoomed-in view keeps its zoom when resized", {44000.0, 5.0, 800, 48000}, [](ViewRange &r) { r.setWidth(1200); },
         {42000.0, 5.0, 1200, 48000}},
        {"a width below 1 counts as 1", {0.0, 60.0, 800, 48000}, [](ViewRange &r) { r.setWidth(-3); },
         {0.0, 48000.0, 1, 48000}},
        {"a fully zoomed-out view follows a longer document", {0.0, 60.0, 800, 48000},
         [](ViewRange &r) { r.setLength(96000); }, {0.0, 120.0, 800, 96000}},
        {"a zoomed-in view keeps its zoom when the document grows", {100.0, 5.0, 800, 48000},
         [](ViewRange &r) { r.setLength(96000); }, {100.0, 5.0, 800, 96000}},
        {"a view of an empty document zooms out to a new one", {0.0, closest, 800, 0},
         [](ViewRange &r) { r.setLength(8000); }, {0.0, 10.0, 800, 8000}},
        {"a shorter document pulls a zoomed-in view back", {40000.0, 5.0, 800, 48000},
         [](ViewRange &r) { r.setLength(20000); }, {16000.0, 5.0, 800, 20000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The operation changes its argument, so it works on a copy and the table stays const.
        ViewRange r = c.start;
        c.op(r);
        EXPECT_DOUBLE_EQ(r.startFrame, c.expected.startFrame);
        EXPECT_DOUBLE_EQ(r.framesPerPixel, c.expected.framesPerPixel);
        // Width and length are compared too, so an operation that disturbs a field it has no
        // business with fails here.
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.length, c.expected.length);
    }
}

TEST(ViewRange, MapsPixelsToTheNearestFrameInsideTheDocument)
{
    // Built directly and not clamped: 400 pixels of 2.5 frames reach frame 1100, past the length
    // of 1000, so the mapping itself has to limit its result.
    const ViewRange r{100.0, 2.5, 400, 1000};
    EXPECT_DOUBLE_EQ(r.xForFrame(350.0), 100.0);
    EXPECT_EQ(r.frameAtX(100.0), 350);
    EXPECT_EQ(r.frameAtX(0.2), 101);   // 100.5 rounds away from zero
    EXPECT_EQ(r.frameAtX(-100.0), 0);  // before the start
    // 100 + 1000 x 2.5 = 2600 is cut to 1000, one past the last frame.
    EXPECT_EQ(r.frameAtX(1000.0), 1000); // past the end: the length
}

// The calls build on each other's state, so their order matters. The centre can move at most 1 -
// 1/zoom from 0, which is 0.5 at zoom 2 and 0 at zoom 1.
TEST(AmplitudeZoom, ZoomsAboutTheAnchorAndNeverShowsBeyondFullScale)
{
    AmplitudeZoom a;
    a.zoomAt(2.0, 0.5);
    EXPECT_DOUBLE_EQ(a.zoom, 2.0);
    EXPECT_DOUBLE_EQ(a.center, 0.25); // 0.5 stays at the same height: 0.5 - 0.5 x 1/2
    a.pan(10.0);
    EXPECT_DOUBLE_EQ(a.center, 0.5); // the top shows +1 at most
    // 2 x 1e6 is held at the largest zoom, 512.
    a.zoomAt(1e6, 0.0);
    EXPECT_DOUBLE_EQ(a.zoom, 512.0);
    a.zoomAt(0.0, 0.0); // nothing
    EXPECT_DOUBLE_EQ(a.zoom, 512.0);

    AmplitudeZoom whole;
    whole.pan(0.3);
    EXPECT_DOUBLE_EQ(whole.center, 0.0); // at zoom 1 the lane shows -1..1 and nothing else
    // Halving zoom 1 would show -2..2; the zoom stays at 1, and the anchor at 0.9 must not shift
    // the centre either.
    whole.zoomAt(0.5, 0.9);
    EXPECT_DOUBLE_EQ(whole.zoom, 1.0);
    EXPECT_DOUBLE_EQ(whole.center, 0.0);
}
