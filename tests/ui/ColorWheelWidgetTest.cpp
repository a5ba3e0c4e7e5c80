/*
 * Checks how points, keys and double clicks on a colour wheel turn into hue, saturation and
 * luminance, and how the wheel is laid out in its widget. Mouse points are worked out from the
 * wheel's own rectangle, so the tests that use them fix a size first. Whole-pixel mouse positions
 * make most picked values approximate, while values that a gesture must leave alone are mostly
 * compared exactly. The luminance slider is part of the same widget, and its edits are expected to
 * come out as the wheel's own signals.
 */
#include "SignalLog.h"

#include "ui/kit/ColorWheelWidget.h"
#include "ui/kit/SliderRow.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using cv::ui::ColorWheel;
using cv::ui::ColorWheelWidget;

namespace {

// A point of the wheel at a counter-clockwise angle from the right and a fraction of the radius.
QPoint onWheel(const ColorWheelWidget &widget, double degrees, double fraction)
{
    const QRectF r = widget.wheelRect();
    const double a = degrees * M_PI / 180.0;
    const double radius = r.width() / 2 * fraction;
    // The sine is negated because y grows downwards in a widget. With the centre at (102, 102) and
    // a radius of 98, 90 degrees at 0.5 gives (102, 53).
    return (r.center() + QPointF(std::cos(a) * radius, -std::sin(a) * radius)).toPoint();
}

void press(ColorWheelWidget &widget, const QPoint &at, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mousePress(&widget, Qt::LeftButton, modifiers, at);
    QTest::mouseRelease(&widget, Qt::LeftButton, modifiers, at);
}

} // namespace

TEST(ColorWheelWidgetTest, PressesPickHueAndSaturation)
{
    ColorWheelWidget widget;
    widget.resize(204, 230);
    const QRectF r = widget.wheelRect();
    ASSERT_EQ(r.width(), 196.0); // 230 - 4 - (22 + 4) - 4 is taller than 196 is wide

    // Two pixels past the rim still counts as a press on the wheel, with the saturation held at
    // 100.
    press(widget, QPoint(int(r.right()) + 2, int(r.center().y())));
    EXPECT_NEAR(widget.wheel().hue, 0.0, 0.6);
    EXPECT_EQ(widget.wheel().saturation, 100.0);
    press(widget, onWheel(widget, 90, 0.5));
    EXPECT_NEAR(widget.wheel().hue, 90.0, 0.6);
    EXPECT_NEAR(widget.wheel().saturation, 50.0, 1.0);
    // At the centre the saturation goes to 0 and the hue stays.
    const double hue = widget.wheel().hue;
    // The next press must hit the exact centre for a saturation of exactly 0, so a layout that
    // moved the centre stops the test here.
    ASSERT_EQ(r.center(), QPointF(102, 102));
    press(widget, QPoint(102, 102));
    EXPECT_EQ(widget.wheel().saturation, 0.0);
    EXPECT_EQ(widget.wheel().hue, hue);
    // A press outside the rim (more than 4 pixels) does nothing.
    QSignalSpy changed(&widget, &ColorWheelWidget::wheelChanged);
    press(widget, QPoint(int(r.right()) + 10, int(r.center().y())));
    EXPECT_EQ(changed.count(), 0);

    // Shift keeps the hue, Ctrl keeps the saturation.
    widget.setWheel({90, 50, 0});
    // The point lies at 200 degrees, but with Shift just its distance counts: the saturation goes
    // from 50 to about 80.
    press(widget, onWheel(widget, 200, 0.8), Qt::ShiftModifier);
    EXPECT_EQ(widget.wheel().hue, 90.0);
    EXPECT_NEAR(widget.wheel().saturation, 80.0, 1.0);
    // Rounding explains the hue's tolerance: (74.37, 112.06) becomes (74, 112), which reads as
    // about 199.65 degrees. The distance of 0.3 is ignored.
    press(widget, onWheel(widget, 200, 0.3), Qt::ControlModifier);
    EXPECT_NEAR(widget.wheel().hue, 200.0, 0.6);
    EXPECT_NEAR(widget.wheel().saturation, 80.0, 1.0);
}

TEST(ColorWheelWidgetTest, KeysWrapTheHueAndClampTheSaturation)
{
    ColorWheelWidget widget;
    widget.setWheel({359.5, 0, 12});
    QSignalSpy changed(&widget, &ColorWheelWidget::wheelChanged);
    // Left turns counter-clockwise, which raises the hue: 359.5 + 1 wraps to 0.5. Shift makes the
    // step 10, so Right then gives 0.5 - 10 + 360 = 350.5.
    QTest::keyClick(&widget, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(widget.wheel().hue, 0.5);
    QTest::keyClick(&widget, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(widget.wheel().hue, 350.5);
    EXPECT_EQ(changed.count(), 2);
    QTest::keyClick(&widget, Qt::Key_Down);
    EXPECT_EQ(widget.wheel().saturation, 0.0);
    // The saturation was already at its lower end, so the key changes nothing and no signal is
    // sent.
    EXPECT_EQ(changed.count(), 2);
    QTest::keyClick(&widget, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(widget.wheel().saturation, 10.0);
    EXPECT_EQ(widget.wheel().luminance, 12.0);
    EXPECT_EQ(widget.luminanceSlider()->value(), 12.0);
}

TEST(ColorWheelWidgetTest, DoubleClickResetsAllThreeInOneGesture)
{
    ColorWheelWidget widget;
    widget.resize(200, 230);
    widget.setWheel({120, 40, -30});
    SignalLog log;
    log.watch(&widget, &ColorWheelWidget::editingStarted, QStringLiteral("start"));
    log.watch(&widget, &ColorWheelWidget::wheelChanged, QStringLiteral("wheel"));
    log.watch(&widget, &ColorWheelWidget::editingFinished, QStringLiteral("finish"));
    const QPointF at = widget.wheelRect().center() + QPointF(20, 0);
    // The event is built by hand and sent alone, because a full double click begins with an
    // ordinary press, which would add a gesture of its own to the log. The point lies off the
    // centre, so picking a colour there could not pass for a reset.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&widget, &doubleClick);
    EXPECT_EQ(widget.wheel(), ColorWheel());
    EXPECT_EQ(widget.luminanceSlider()->value(), 0.0);
    EXPECT_EQ(log.words(), (QStringList{"start", "wheel", "finish"}));

    // The luminance slider's own gesture is the wheel's.
    log.clear();
    QTest::keyClick(widget.luminanceSlider(), Qt::Key_Up);
    EXPECT_EQ(widget.wheel().luminance, 1.0);
    // As with other key runs, the finish is held back until the keys have rested for a moment.
    EXPECT_EQ(log.words(), (QStringList{"start", "wheel"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count("finish") == 1; }, 1000));
}

TEST(ColorWheelWidgetTest, TinyWidgetStillDrawsASixteenPixelWheel)
{
    ColorWheelWidget widget;
    // Without the slider its row takes no height, which leaves the whole widget less the margins
    // to the wheel.
    widget.luminanceSlider()->hide();
    widget.resize(12, 12);
    // Free area 4 x 4: centred across ((4 - 16) / 2 + 4), at the top down.
    EXPECT_EQ(widget.wheelRect(), QRectF(-2, 4, 16, 16));
    widget.resize(100, 60);
    // The free area is 92 x 52, so the height decides the size and the wheel is centred across: 4
    // + (92 - 52) / 2 = 24.
    EXPECT_EQ(widget.wheelRect(), QRectF(24, 4, 52, 52));
    EXPECT_EQ(widget.sizeHint(), QSize(104, 104));
    widget.setTitle(QStringLiteral("Shadows"));
    // A title adds 16 pixels of height and no width.
    EXPECT_EQ(widget.sizeHint(), QSize(104, 120));
    EXPECT_EQ(widget.accessibleName(), QStringLiteral("Shadows"));
}
