/*
 * Checks how an image view zooms, pans, reports clicks, mirrors a linked view and drops an
 * outdated detail image. Most tests start from setUp(), a 1000 x 800 picture in a 400 x 400 view,
 * and the expected numbers are worked out from those sizes. The centre is given as a fraction of
 * the picture, so a pan of n view pixels at ratio r moves it by n / r divided by the picture's
 * width or height. Fit keeps the centre at (0.5, 0.5), which is why tests that pan switch to a
 * fixed ratio first.
 */
#include "ui/kit/ImageView.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using cv::ui::ImageView;
using ZoomMode = cv::ui::ImageView::ZoomMode;

namespace {

// A 1000 x 800 picture in a 400 x 400 view at one device pixel per widget pixel: Fit is 0.4.
void setUp(ImageView &view)
{
    // Fixing the pixel ratio keeps the expected zoom values independent of the screen the test
    // runs on. Fit is then the smaller of 400 / 1000 and 400 / 800.
    view.setPixelRatioOverride(1.0);
    view.resize(400, 400);
    QImage image(1000, 800, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    view.setImage(image);
}

// Sends one wheel event straight to the view, so its effect can be checked as soon as this
// returns. An angle of 120 is one notch of a common mouse wheel. The pixel delta stays empty,
// which leaves the angle as the sole measure of the turn.
void wheel(ImageView &view, int angle, Qt::KeyboardModifiers modifiers, const QPointF &at = QPointF(200, 200))
{
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
}

} // namespace

TEST(ImageViewTest, PlusAndMinusWalkTheZoomSteps)
{
    struct Case {
        double from; // 0: Fit
        int key;
        double expected;
    };
    // A ratio between two steps goes to the next step in the key's direction: Fit at 0.4 becomes
    // 0.5 or 1/3. At the limits, 8 and 1/16, the key changes nothing.
    const Case cases[] = {
        {0.9, Qt::Key_Plus, 1},           {1, Qt::Key_Minus, 2.0 / 3},   {1, Qt::Key_Equal, 2},
        {2, Qt::Key_Plus, 3},             {1.0 / 3, Qt::Key_Minus, 0.25}, {8, Qt::Key_Plus, 8},
        {1.0 / 16, Qt::Key_Minus, 1.0 / 16}, {0, Qt::Key_Plus, 0.5},     {0, Qt::Key_Minus, 1.0 / 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.from).arg(c.key).toStdString());
        ImageView view;
        setUp(view);
        if (c.from > 0)
            view.setView(ZoomMode::Ratio, c.from, QPointF(0.5, 0.5));
        EXPECT_DOUBLE_EQ(view.deviceRatio(), c.from > 0 ? c.from : 0.4);
        QSignalSpy zoomed(&view, &ImageView::zoomChanged);
        QTest::keyClick(&view, Qt::Key(c.key));
        EXPECT_DOUBLE_EQ(view.deviceRatio(), c.expected);
        // A key press at a limit emits no signal and leaves the toggle ratio at 1. Any other step
        // becomes the new toggle ratio, while setView() alone does not touch it.
        EXPECT_EQ(zoomed.count(), c.expected == c.from ? 0 : 1);
        EXPECT_EQ(view.toggleRatio(), c.expected == c.from ? 1.0 : c.expected);
    }
}

TEST(ImageViewTest, WheelZoomKeepsThePointUnderThePointerAndSnapsToOne)
{
    struct Case {
        double from;
        int angle;
        double expected;
    };
    // Each notch multiplies the ratio by 1.2. Two notches in one event are applied as one factor
    // of 1.44 before snapping: notch by notch, 0.8 would first snap from 0.96 to 1 and end at 1.2.
    const Case cases[] = {
        {0.8, 120, 1.0},          // 0.96 lies within 0.06 of 1
        {0.87, 120, 1.0},         // 1.044
        {0.9, 120, 1.08},         // 1.08 does not
        {1.2, -120, 1.0},         // 1.2 / 1.2
        {0.8, 240, 0.8 * 1.44},   // two notches
        {7, 120, 8},              // limited to 8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.from).arg(c.angle).toStdString());
        ImageView view;
        setUp(view);
        view.setView(ZoomMode::Ratio, c.from, QPointF(0.5, 0.5));
        // The anchor is away from the middle, so the centre has to move to hold the picture point
        // there. From 0.8 upwards the picture is at least 800 x 640, larger than the view both
        // ways, which leaves room for that move.
        const QPointF anchor(300, 120);
        const QPointF before = view.normalizedAt(anchor);
        wheel(view, c.angle, Qt::ControlModifier, anchor);
        EXPECT_NEAR(view.deviceRatio(), c.expected, 1e-12);
        if (c.expected < 8) {
            EXPECT_NEAR(view.normalizedAt(anchor).x(), before.x(), 1e-9);
            EXPECT_NEAR(view.normalizedAt(anchor).y(), before.y(), 1e-9);
        }
    }

    // Without Ctrl the wheel pans a picture larger than the view, and is left alone otherwise.
    ImageView view;
    setUp(view);
    wheel(view, -120, Qt::NoModifier);
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));
    view.setView(ZoomMode::Ratio, 1, QPointF(0.5, 0.5));
    wheel(view, -120, Qt::NoModifier);
    // One notch pans by 48 view pixels, which at ratio 1 are 48 of the 800 picture rows. Shift
    // turns the same notch sideways, where it counts against 1000 columns.
    EXPECT_DOUBLE_EQ(view.center().y(), 0.5 + 48.0 / 800);
    wheel(view, -120, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(view.center().x(), 0.5 + 48.0 / 1000);
    // The wheel zooms without Ctrl when asked to.
    view.setWheelZooms(true);
    wheel(view, 120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(view.deviceRatio(), 1.2);
}

TEST(ImageViewTest, FitKeepsTheCentreAndKeysPanOnlyALargerPicture)
{
    ImageView view;
    setUp(view);
    view.panBy(QPointF(50, 50));
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));
    // The event is built by hand because keyClick() does not hand back the accepted flag.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&view, &right);
    EXPECT_FALSE(right.isAccepted()); // left to QWidget: the picture fits
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));

    view.setView(ZoomMode::Ratio, 1, QPointF(0.5, 0.5));
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(view.center().x(), 0.5 + 64.0 / 1000);
    // The centre stops where the picture's edge meets the view's.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&view, Qt::Key_Down);
    // Half the view covers 200 picture pixels, a quarter of the height, so the centre cannot go
    // below 0.75. Twenty key presses are more than enough to run into that limit.
    EXPECT_DOUBLE_EQ(view.center().y(), 0.5 + 0.25); // 200 of 800 pixels below the centre
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.zoomMode(), ZoomMode::Fit);
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));
}

TEST(ImageViewTest, ClicksToggleTheZoomButDragsAndMiddleClicksDoNot)
{
    ImageView view;
    setUp(view);
    QSignalSpy clicked(&view, &ImageView::clickedNormalized);

    // A plain click in Fit zooms to the toggle ratio around the clicked point...
    const QPoint at(100, 150);
    // Taken before the click, since the click changes the mapping from view to picture.
    const QPointF picked = view.normalizedAt(at);
    // In Fit the picture is 400 x 320 with 40 empty rows above it, so (100, 150) is the picture
    // point (0.25, 0.34375). At ratio 1 the centre must become (0.35, 0.40625) to keep that point
    // in place.
    QTest::mouseClick(&view, Qt::LeftButton, {}, at);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toPointF(), picked);
    EXPECT_EQ(view.zoomMode(), ZoomMode::Ratio);
    EXPECT_DOUBLE_EQ(view.deviceRatio(), 1.0);
    EXPECT_NEAR(view.normalizedAt(at).x(), picked.x(), 1e-9);
    // ...and the next goes back to Fit.
    QTest::mouseClick(&view, Qt::LeftButton, {}, at);
    EXPECT_EQ(view.zoomMode(), ZoomMode::Fit);
    EXPECT_EQ(clicked.count(), 2);

    // A click with a modifier only reports.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, at);
    EXPECT_EQ(clicked.count(), 3);
    EXPECT_EQ(view.zoomMode(), ZoomMode::Fit);

    // 4 pixels of travel make a drag, which pans a larger picture and is no click.
    view.setView(ZoomMode::Ratio, 1, QPointF(0.5, 0.5));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(&view, QPoint(196, 200));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(196, 200));
    EXPECT_EQ(clicked.count(), 3);
    // The picture follows the pointer: dragging 4 pixels to the left moves the centre 4 picture
    // pixels to the right.
    EXPECT_DOUBLE_EQ(view.center().x(), 0.5 + 4.0 / 1000);
    QTest::mouseClick(&view, Qt::MiddleButton, {}, QPoint(200, 200));
    EXPECT_EQ(clicked.count(), 3);
    EXPECT_EQ(view.zoomMode(), ZoomMode::Ratio);

    // Without a picture nothing is reported.
    ImageView empty;
    empty.resize(200, 200);
    QSignalSpy none(&empty, &ImageView::clickedNormalized);
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(none.count(), 0);
}

TEST(ImageViewTest, LinkedViewsFollowEachOtherOnce)
{
    ImageView a;
    ImageView b;
    setUp(a);
    setUp(b);
    // The views point at each other, so a change passed on must not come back. Exactly one signal
    // from each view per change shows that it does not.
    a.setLinkedView(&b);
    b.setLinkedView(&a);
    QSignalSpy changedA(&a, &ImageView::viewChanged);
    QSignalSpy changedB(&b, &ImageView::viewChanged);
    a.setView(ZoomMode::Ratio, 2, QPointF(0.3, 0.6));
    EXPECT_EQ(changedA.count(), 1);
    EXPECT_EQ(changedB.count(), 1);
    EXPECT_EQ(b.zoomMode(), ZoomMode::Ratio);
    EXPECT_EQ(b.zoomRatio(), 2.0);
    EXPECT_EQ(b.center(), a.center());
    // A key press in the second view must drive the first one as well.
    QTest::keyClick(&b, Qt::Key_Home);
    EXPECT_EQ(a.zoomMode(), ZoomMode::Fit);
    EXPECT_EQ(changedA.count(), 2);
    EXPECT_EQ(changedB.count(), 2);
    {
        // This view is destroyed at the end of the block while the other is still linked to it.
        // The link must then read as null and not dangle.
        ImageView gone;
        a.setLinkedView(&gone);
        gone.setLinkedView(&a);
    }
    EXPECT_EQ(a.linkedView(), nullptr);
}

TEST(ImageViewTest, DetailIsDroppedOnceTheViewLeavesIt)
{
    ImageView view;
    setUp(view);
    view.setView(ZoomMode::Ratio, 2, QPointF(0.5, 0.5));
    // At 2:1 the view shows 200 x 200 picture pixels around the middle.
    const QRectF visible = view.visibleRegion();
    // 400 view pixels at ratio 2 show 200 picture pixels, 0.2 of the width.
    EXPECT_NEAR(visible.width(), 0.2, 1e-12);
    QImage detail(400, 400, QImage::Format_RGB32);
    detail.fill(Qt::yellow);
    view.setDetailImage(detail, visible);
    ASSERT_FALSE(view.detailImage().isNull());
    view.panBy(QPointF(1.6, 0)); // 0.8 picture pixels: still within one pixel
    EXPECT_FALSE(view.detailImage().isNull());
    // The distance is counted from the detail's region and not from the last pan: (1.6 + 0.8) / 2
    // = 1.2 picture pixels. This step alone would be 0.4 and would keep the detail.
    view.panBy(QPointF(0.8, 0)); // now 1.2 pixels left of the region
    EXPECT_TRUE(view.detailImage().isNull());
    EXPECT_TRUE(view.detailRegion().isNull());
}
