// The ruler at 100 frames a pixel from frame 0 with snapping off: locating, scrubbing, range
// selection, marker drags with their one undo step and Escape, the menu and the wheel.

#include "MultitrackFixture.h"

#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/Ruler.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

struct RulerFixture : MultitrackFixture {
    services::SessionItem *item = nullptr;
    std::unique_ptr<Ruler> ruler;

    explicit RulerFixture(bool withEngine = false)
        : MultitrackFixture(withEngine)
    {
        item = newSession(1);
        controller->setSnapTargets(SnapTargets{false, false, false, false});
        ruler = std::make_unique<Ruler>(controller.get());
        ruler->resize(1000, 34);
        ruler->show();
        controller->setViewSize(1000, 300);
        controller->setZoom(100.0, 0.0);
        controller->setScrollX(0.0);
        settle();
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, ruler->mapToGlobal(at), button, buttons, mods);
        QApplication::sendEvent(ruler.get(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier, bool finish = true)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
        for (int i = 1; i <= 5; ++i)
            send(QEvent::MouseMove, from + (to - from) * (i / 5.0), Qt::LeftButton, mods);
        if (finish)
            send(QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
    }
    core::Id addMarker(core::Frames start, const QString &name)
    {
        model::Marker marker;
        marker.start = start;
        marker.name = name;
        return item->session()->addMarker(marker);
    }
};

} // namespace

TEST(Ruler, PressLocatesAndShiftDragSelectsTime)
{
    RulerFixture f;
    f.send(QEvent::MouseButtonPress, {250, 25}, Qt::LeftButton);
    f.send(QEvent::MouseButtonRelease, {250, 25}, Qt::NoButton);
    EXPECT_EQ(f.controller->playheadFrame(), 25000);
    // Shift-drag from x 1000 back to x 400 at 480 frames a pixel (10 s to 4 s): forward.
    f.controller->setZoom(480.0, 0.0);
    f.drag({1000, 25}, {400, 25}, Qt::ShiftModifier);
    const model::FrameRange range = f.item->selection()->timeRange();
    EXPECT_EQ(range.start, 400 * 480);
    EXPECT_EQ(range.length, 600 * 480);
    EXPECT_EQ(f.controller->playheadFrame(), 25000) << "a range drag does not locate";
}

TEST(Ruler, MarkerDragIsOneStepAndEscapePutsItBack)
{
    RulerFixture f;
    const core::Id marker = f.addMarker(20000, QStringLiteral("Verse"));
    model::Session &s = *f.item->session();
    const int steps = s.historyIndex();
    // The flag of a marker at x 200 spans from x 195 on the top 13 pixels.
    f.drag({201, 5}, {301, 5});
    EXPECT_EQ(s.data()->marker(marker)->start, 30000);
    EXPECT_EQ(s.historyIndex(), steps + 1);
    EXPECT_EQ(s.undoText(), QStringLiteral("Move Marker"));
    EXPECT_EQ(f.controller->playheadFrame(), 0) << "a marker drag does not locate";

    f.drag({301, 5}, {501, 5}, Qt::NoModifier, false);
    EXPECT_EQ(s.data()->marker(marker)->start, 50000);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.ruler.get(), &escape);
    f.send(QEvent::MouseButtonRelease, {501, 5}, Qt::NoButton);
    EXPECT_EQ(s.data()->marker(marker)->start, 30000);
    EXPECT_EQ(s.historyIndex(), steps + 1);
    EXPECT_FALSE(s.inGesture());

    // A rebind in the middle of a marker drag rolls it back on its own session.
    f.drag({301, 5}, {401, 5}, Qt::NoModifier, false);
    services::SessionItem *other = f.newSession(1);
    f.controller->bindItem(other);
    f.settle();
    f.send(QEvent::MouseButtonRelease, {401, 5}, Qt::NoButton);
    EXPECT_FALSE(s.inGesture());
    EXPECT_EQ(s.data()->marker(marker)->start, 30000);
    EXPECT_TRUE(s.undo());
}

TEST(Ruler, ContextMenuDeletesTheLaterOfOverlappingMarkers)
{
    RulerFixture f;
    const core::Id first = f.addMarker(20000, QStringLiteral("A"));
    const core::Id second = f.addMarker(20500, QStringLiteral("B"));
    const ui::panels::DialogHooks saved = ui::panels::dialogHooks();
    ui::panels::dialogHooks().chooseMenuAction = [](QMenu *menu) -> QAction * {
        return menu->findChild<QAction *>(QStringLiteral("ruler.deleteMarker"));
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(203, 5), f.ruler->mapToGlobal(QPoint(203, 5)));
    QApplication::sendEvent(f.ruler.get(), &event);
    ui::panels::dialogHooks() = saved;
    EXPECT_NE(f.item->session()->data()->marker(first), nullptr);
    EXPECT_EQ(f.item->session()->data()->marker(second), nullptr);
}

TEST(Ruler, WheelZoomsAboutThePointer)
{
    RulerFixture f;
    f.controller->setScrollX(50000.0);
    const double before = 500 * 100.0 + 50000.0;
    QWheelEvent event({500, 20}, f.ruler->mapToGlobal(QPointF(500, 20)), QPoint(), {0, -120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.ruler.get(), &event);
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 125.0);
    const ViewState &view = f.controller->viewState();
    EXPECT_DOUBLE_EQ(500 * view.framesPerPixel + view.scrollX, before);
}

TEST(Ruler, TickStepsOfTheTimeFormats)
{
    EXPECT_EQ(rulerStep(512.0, 48000, 0, 90.0), 48000);
    EXPECT_EQ(rulerStep(10.0, 48000, 1, 90.0), 1000);
    EXPECT_EQ(rulerStep(3.0, 48000, 1, 90.0), 500);
}
