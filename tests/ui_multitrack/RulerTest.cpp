// The ruler at 100 frames a pixel from frame 0 with snapping off: locating, scrubbing, range
// selection, marker drags with their one undo step and Escape, the menu, the wheel, and the
// bars-and-beats ticks with the clip area's grid lines below them.

#include "MultitrackFixture.h"

#include "engine/live/Player.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/Ruler.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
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

QColor over(const QColor &below, const QColor &above, double alpha)
{
    const auto mix = [alpha](int a, int b) { return int(std::lround(a + (b - a) * alpha)); };
    return QColor(mix(below.red(), above.red()), mix(below.green(), above.green()), mix(below.blue(), above.blue()));
}

// Within 2 of the colour on each channel: QPainter's blending rounds its own way.
bool near(const QColor &seen, const QColor &expected)
{
    return std::abs(seen.red() - expected.red()) <= 2 && std::abs(seen.green() - expected.green()) <= 2
           && std::abs(seen.blue() - expected.blue()) <= 2;
}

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

// A cue and a range at one frame (x 200): the range's name starts 6 pixels after the cue's
// text, where a press picks the range up, and nothing is written in the gap between them.
TEST(Ruler, NamesOfMarkersAtOneFrameStandSideBySide)
{
    RulerFixture f;
    f.addMarker(20000, QStringLiteral("Intro"));
    model::Marker range;
    range.start = 20000;
    range.length = 10000;
    range.name = QStringLiteral("Chorus wide");
    const core::Id chorus = f.item->session()->addMarker(range);
    f.settle();

    const QFontMetricsF metrics(ui::Theme::smallFont());
    const double introEnd = 208.0 + metrics.horizontalAdvance(QStringLiteral("Intro"));
    const double chorusLeft = introEnd + 6.0;
    const double chorusEnd = chorusLeft + metrics.horizontalAdvance(range.name);
    const QImage image = f.ruler->grab().toImage();
    const QColor shade = over(ui::Theme::color(ui::Theme::timelineRuler), ui::Theme::color(ui::Theme::marker), 0.35);
    const int gapFrom = int(std::ceil(introEnd)) + 1;
    const int gapTo = int(std::floor(chorusLeft)) - 1;
    ASSERT_LE(gapFrom, gapTo);
    for (int x = gapFrom; x <= gapTo; ++x)
        for (int y = 0; y < 12; ++y)
            ASSERT_TRUE(near(image.pixelColor(x, y), shade)) << "a name written at x " << x << ", y " << y;
    int inked = 0;
    for (int x = int(std::ceil(chorusLeft)); x < int(chorusEnd); ++x)
        for (int y = 0; y < 12; ++y)
            inked += near(image.pixelColor(x, y), shade) ? 0 : 1;
    EXPECT_GT(inked, 20) << "the range's name stands after the cue's";

    // Pressed near the end of its name, past where it would have stood at x 208.
    model::Session &s = *f.item->session();
    f.drag({chorusEnd - 2.0, 5}, {chorusEnd + 98.0, 5});
    EXPECT_EQ(s.data()->marker(chorus)->start, 30000);
    EXPECT_EQ(s.undoText(), QStringLiteral("Move Marker"));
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

// Stopped, a drag from a press scrubs the player to the pointer; the release ends the scrub
// and leaves the playhead under the pointer. While playing, a drag locates instead.
TEST(Ruler, DragScrubsWhileStoppedAndTheReleaseLocates)
{
    RulerFixture f(true);
    f.addClip(f.item, 0, 0, 480000);
    f.run(960);
    f.send(QEvent::MouseButtonPress, {100, 25}, Qt::LeftButton);
    EXPECT_EQ(f.controller->playheadFrame(), 10000);
    f.send(QEvent::MouseMove, {100, 25}, Qt::LeftButton);
    f.run(960);
    EXPECT_EQ(f.player().state(), engine::TransportState::Stopped) << "no motion, no scrub";

    f.send(QEvent::MouseMove, {300, 25}, Qt::LeftButton);
    f.send(QEvent::MouseMove, {400, 25}, Qt::LeftButton);
    EXPECT_EQ(f.transport().cursor(), 40000);
    f.run(4800);
    EXPECT_EQ(f.player().state(), engine::TransportState::Scrubbing);
    f.run(48000);
    EXPECT_NEAR(double(f.player().position()), 40000.0, 960.0) << "the scrub reaches the pointer";

    f.send(QEvent::MouseButtonRelease, {450, 25}, Qt::NoButton);
    f.run(960);
    EXPECT_EQ(f.player().state(), engine::TransportState::Stopped);
    EXPECT_EQ(f.controller->playheadFrame(), 45000);
    EXPECT_EQ(f.transport().cursor(), 45000);

    ASSERT_TRUE(f.transport().play());
    f.run(960);
    ASSERT_TRUE(f.controller->isPlaying());
    f.drag({100, 25}, {600, 25});
    f.run(960);
    EXPECT_EQ(f.player().state(), engine::TransportState::Playing);
    EXPECT_NEAR(double(f.controller->playheadFrame()), 60000.0, 2.0 * 960.0) << "located, playing on from there";
    f.transport().stop();
    f.run(960);
}

// 150 bpm in 3/4 for two bars, then 100 bpm in 4/4, at 480 frames a pixel and 48 kHz: a beat
// is 19200 frames (40 px) and a bar 120 px up to frame 115200 (x 240); from there a beat is
// 28800 frames (60 px) and a bar 240 px. The ruler's bar ticks are 12 px tall and its beat
// ticks 7; the clip area draws bar lines in the grid colour and beat lines at 35 % of it.
TEST(Ruler, BarsAndBeatsGridLinesFallOnTheTempoMapsColumns)
{
    RulerFixture f;
    ASSERT_TRUE(f.item->session()->setTempoMap({{0, 150.0, 3, 4}, {115200, 100.0, 4, 4}}));
    ui::bus::timeFormat.set(&f.uiState, 6);
    f.controller->setZoom(480.0, 0.0);
    f.controller->setScrollX(0.0);
    f.controller->locate(48000000); // the playhead far off to the right
    ClipArea area(f.controller.get());
    area.resize(1000, 300);
    area.show();
    f.settle();
    MusicalGrid grid;
    ASSERT_TRUE(f.controller->musicalGrid(&grid));
    ASSERT_TRUE(grid.beats);
    ASSERT_EQ(grid.subdivision, 1);

    const QList<int> bars{120, 240, 480, 720, 960};
    const QList<int> beats{40, 80, 160, 200, 300, 360, 420, 540, 600, 660, 780, 840, 900};
    const QList<int> between{20, 60, 100, 140, 250, 330, 450, 510, 700, 990};

    const QImage ruler = f.ruler->grab().toImage();
    const int h = ruler.height();
    const QColor text = ui::Theme::color(ui::Theme::text);
    const QColor dim = ui::Theme::color(ui::Theme::textDim);
    const QColor strip = ui::Theme::color(ui::Theme::timelineRuler);
    for (int x : bars) {
        SCOPED_TRACE(x);
        EXPECT_EQ(ruler.pixelColor(x, h - 12).rgb(), text.rgb());
        EXPECT_EQ(ruler.pixelColor(x, h - 3).rgb(), text.rgb());
        EXPECT_EQ(ruler.pixelColor(x, h - 14).rgb(), strip.rgb()) << "12 pixels tall";
    }
    for (int x : beats) {
        SCOPED_TRACE(x);
        EXPECT_EQ(ruler.pixelColor(x, h - 3).rgb(), dim.rgb());
        EXPECT_EQ(ruler.pixelColor(x, h - 8).rgb(), dim.rgb());
        EXPECT_EQ(ruler.pixelColor(x, h - 9).rgb(), strip.rgb()) << "7 pixels tall";
    }
    for (int x : between) {
        SCOPED_TRACE(x);
        EXPECT_EQ(ruler.pixelColor(x, h - 3).rgb(), strip.rgb());
    }

    const TrackLayout::Row *row = f.controller->layout().findTrackRow(MultitrackFixture::trackId(f.item, 0));
    ASSERT_NE(row, nullptr);
    const int y = row->y + row->height / 2;
    const QImage lines = area.grab().toImage();
    const QColor lane = ui::Theme::color(ui::Theme::timelineRow);
    const QColor line = ui::Theme::color(ui::Theme::graphGrid);
    for (int x : bars) {
        SCOPED_TRACE(x);
        EXPECT_EQ(lines.pixelColor(x, y).rgb(), line.rgb());
    }
    for (int x : beats) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(lines.pixelColor(x, y), over(lane, line, 0.35)))
            << lines.pixelColor(x, y).name().toStdString();
    }
    for (int x : between) {
        SCOPED_TRACE(x);
        EXPECT_EQ(lines.pixelColor(x, y).rgb(), lane.rgb());
    }
}
