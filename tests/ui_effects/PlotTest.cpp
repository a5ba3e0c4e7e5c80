// The plot base (axes, ticks, labels, the plot area and its painting), the handle plot's
// mouse protocol, the gain-reduction meter and the live spectrum under a spectral editor.
#include "EffectsFixture.h"

#include "ui/kit/Theme.h"
#include "ui/panels/effects/FxSpectrumPlot.h"
#include "ui/panels/effects/MemoryBinding.h"
#include "ui/panels/effects/MoreGrMeter.h"
#include "ui/panels/effects/MoreHandlePlot.h"
#include "ui/panels/framework/PlotWidget.h"
#include "ui/panels/framework/MeterFeed.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// A bare plot whose content is one curve that the test supplies. It exposes the base's axis and
// painting behaviour without any effect's own drawing on top.
class Plot : public PlotWidget
{
public:
    using PlotWidget::PlotWidget;
    // Counts the content paints, so a test can tell that a grab really reached drawContent.
    int drawn = 0;
    // In widget pixels, not axis values: drawContent hands it to drawCurve unmapped.
    QPolygonF curve;
    QColor curveColor = Qt::red;

protected:
    void drawContent(QPainter &painter) override
    {
        ++drawn;
        drawCurve(painter, curve, curveColor, 2.0, false);
    }
};

// Wraps a braced list for the test macros: the parentheses of the call keep its commas from
// splitting one macro argument into several.
QList<double> list(std::initializer_list<double> values)
{
    return QList<double>(values);
}

// Compares channel by channel and ignores alpha. The small tolerance absorbs the rounding of
// blended or antialiased pixels, where an exact match would be brittle.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(PlotAxes, RangesTicksAndLabels)
{
    Plot plot;
    // An empty or reversed range is widened to one unit above its minimum, so 5..5 becomes 5..6
    // and 3..-1 becomes 3..4. Mapping therefore never divides by a zero span.
    plot.setXRange(AxisScale::Linear, 5.0, 5.0);
    EXPECT_EQ(plot.xMax(), 6.0);
    plot.setYRange(3.0, -1.0);
    EXPECT_EQ(plot.yMin(), 3.0);
    EXPECT_EQ(plot.yMax(), 4.0);
    // A logarithmic axis needs a positive minimum. One at or below zero is replaced by a value
    // that depends on the maximum: 1 under 20000, but 0.5 under 500.
    plot.setXRange(AxisScale::Logarithmic, 0.0, 20000.0);
    EXPECT_EQ(plot.xMin(), 1.0);
    plot.setXRange(AxisScale::Logarithmic, -3.0, 500.0);
    EXPECT_EQ(plot.xMin(), 0.5);

    plot.setFrequencyAxis(20.0, 20000.0, true);
    EXPECT_EQ(plot.xScale(), AxisScale::Logarithmic);
    // Logarithmic ticks follow the 1-2-5 series through each decade, and both ends of the range
    // count as inside it.
    EXPECT_EQ(plot.xTicks(), list({20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}));
    EXPECT_EQ(plot.xLabels(), (QStringList{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
    // This range lies wholly below 1 Hz and gets no ticks at all, although 0.5 would fit a 1-2-5
    // series.
    plot.setFrequencyAxis(0.5, 0.9, true);
    EXPECT_TRUE(plot.xTicks().isEmpty());
    // A linear frequency axis accepts 0 as its minimum, which the logarithmic one has to replace.
    plot.setFrequencyAxis(0.0, 1000.0, false);
    EXPECT_EQ(plot.xTicks(), list({0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));

    plot.setDbAxis(-60.0, 0.0, 12.0);
    EXPECT_EQ(plot.yTicks(), list({-60, -48, -36, -24, -12, 0}));
    EXPECT_EQ(plot.yLabels(), (QStringList{"-60", "-48", "-36", "-24", "-12", "0"}));
    // A step of zero gives no ticks; it is no error and leaves the axis itself usable.
    plot.setDbAxis(-60.0, 0.0, 0.0);
    EXPECT_TRUE(plot.yTicks().isEmpty());

    // The third argument is the number of divisions, so 5 gives six ticks. The labels take their
    // decimals from the span: a span of 5 shows one, hence "1.0 s".
    plot.setLinearAxis(0.0, 5.0, 5, QStringLiteral(" s"));
    EXPECT_EQ(plot.xTicks(), list({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(plot.xLabels().value(1), QStringLiteral("1.0 s"));
    plot.setXTicks(list({1, 2}), nullptr);
    EXPECT_EQ(plot.xLabels(), (QStringList{QString(), QString()})) << "no formatter: no labels";

    // The count is a target and not a limit: 1 / 8 = 0.125 is rounded to the step 0.1, which gives
    // eleven ticks from 0 to 1.
    const QList<double> tenths = niceTicks(0.0, 1.0, 8);
    ASSERT_EQ(tenths.size(), 11);
    // Compared with a tolerance because 0.3 is not exact in binary, and a tick computed from a
    // step of 0.1 may differ in its last bits.
    EXPECT_NEAR(tenths[3], 0.3, 1e-12);
    EXPECT_TRUE(niceTicks(-1.0, 1.0, 8).contains(0.0));
    // Negative zero compares equal to 0.0, so only its sign bit gives it away. Such a tick would
    // be printed as "-0".
    for (double t : niceTicks(-0.7, 0.7, 7))
        EXPECT_FALSE(std::signbit(t) && t == 0.0) << "no negative zero";
    EXPECT_TRUE(niceTicks(1.0, 1.0, 8).isEmpty());
    EXPECT_TRUE(niceTicks(0.0, 1.0, 0).isEmpty());
    // 1e9 / 4 = 2.5e8 is rounded to a step of 2e8, so here too there are more ticks than the four
    // intervals asked for would need.
    EXPECT_EQ(niceTicks(0.0, 1e9, 4), list({0, 2e8, 4e8, 6e8, 8e8, 1e9}));

    // The wider the span, the fewer the decimals: none at 25, one at 5, two at 1. The same value
    // 3.7 therefore reads as "4", "3.7" or "3.70".
    const struct {
        double span;
        double value;
        const char *text;
    } numbers[] = {{25, 3.7, "4 s"}, {5, 3.7, "3.7 s"}, {1, 3.7, "3.70 s"}};
    for (const auto &n : numbers)
        EXPECT_EQ(numberLabel(n.span, QStringLiteral(" s"))(n.value), QString::fromLatin1(n.text));
    // Rounding goes to one decimal and a trailing ".0" is dropped, so 9.98 becomes "10" and 1020,
    // which is 1.02k, becomes "1k".
    const struct {
        double hz;
        const char *text;
    } frequencies[] = {{20, "20"}, {2.5, "2.5"}, {9.98, "10"}, {100, "100"}, {1000, "1k"},
                       {1500, "1.5k"}, {1020, "1k"}, {20000, "20k"}};
    for (const auto &f : frequencies)
        EXPECT_EQ(frequencyLabel(f.hz), QString::fromLatin1(f.text)) << f.hz;

    // Series colours repeat, so index 6 gets the colour of index 0. A negative index does not wrap
    // but selects the marker colour.
    EXPECT_EQ(PlotWidget::seriesColor(6), PlotWidget::seriesColor(0));
    EXPECT_EQ(PlotWidget::seriesColor(-1), ui::Theme::color(ui::Theme::marker));
    EXPECT_EQ(withAlpha(Qt::red, 48).alpha(), 48);
}

TEST(PlotAxes, ThePlotAreaLeavesRoomOnlyForLabelsItShows)
{
    Plot plot;
    plot.resize(400, 200);
    const QFontMetricsF metrics(plot.font());
    // Without tick labels the margins are fixed: 4 left, 5 top, 8 right and 4 bottom. At 400 x 200
    // that leaves an area of 388 x 191.
    EXPECT_EQ(plot.plotRect(), QRectF(4, 5, 400 - 4 - 8, 200 - 4 - 5));
    plot.setDbAxis(-60.0, 0.0, 12.0);
    plot.setFrequencyAxis(20.0, 20000.0, true);
    // The y column is as wide as "-000" in the widget's own font, whatever the labels say, so the
    // area does not shift when the range of the axis changes.
    const double left = metrics.horizontalAdvance(QStringLiteral("-000")) + 8.0;
    const double bottom = metrics.height() + 5.0;
    EXPECT_EQ(plot.plotRect(), QRectF(left, 5, 400 - left - 8, 200 - bottom - 5));
    // The ticks stay set; hiding their labels alone gives the room back to the plot area.
    plot.setTickLabelsVisible(false, false);
    EXPECT_EQ(plot.plotRect(), QRectF(4, 5, 400 - 4 - 8, 200 - 4 - 5));
    plot.resize(5, 5);
    EXPECT_EQ(plot.plotRect().size(), QSizeF(10, 10)) << "never smaller than 10 x 10";
}

// Every tick label stands whole inside the widget and clear of every other, its letters
// measured by the font: "100%" is wider than the "-000" a y column is made for, and the
// lowest y label stands level with the first x label at the plot's bottom left corner.
TEST(PlotAxes, TickLabelsStandWholeAndApart)
{
    // Rounds to a whole percent, so 0.25 reads "25%" and 1 reads "100%", the widest label of these
    // cases.
    const auto percent = [](double v) { return QString::number(std::lround(v * 100.0)) + QLatin1Char('%'); };
    const struct {
        const char *name;
        std::function<void(Plot &)> axes;
    } cases[] = {
        {"percent over percent (a fade)",
         [&](Plot &p) {
             p.setXRange(AxisScale::Linear, 0.0, 1.0);
             p.setXTicks(list({0, 0.25, 0.5, 0.75, 1}), percent);
             p.setYRange(0.0, 1.0);
             p.setYTicks(list({0, 0.25, 0.5, 0.75, 1}), percent);
         }},
        {"dB over hertz (an equalizer)",
         [](Plot &p) {
             p.setDbAxis(-24.0, 24.0, 6.0);
             p.setFrequencyAxis(20.0, 20000.0, true);
         }},
        {"dB over dB (a compressor)",
         [](Plot &p) {
             p.setDbAxis(-72.0, 12.0, 12.0);
             p.setLinearAxis(-72.0, 0.0, 6, QString());
         }},
    };
    for (const auto &c : cases) {
        // The smaller size is where labels are most likely to collide; the larger one shows that
        // they also stand right with room to spare.
        for (const QSize size : {QSize(300, 140), QSize(460, 240)}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()));
            Plot plot;
            // The size of the desktop's text, whatever the offscreen platform's default is.
            QFont font = plot.font();
            font.setPixelSize(13);
            plot.setFont(font);
            // The axes are set after the font, so whatever the plot derives from its metrics is
            // derived from the 13 pixel text.
            c.axes(plot);
            plot.resize(size);
            const QFontMetricsF metrics(plot.font());
            QList<std::pair<QString, QRectF>> inks;
            // tightBoundingRect gives the ink relative to the baseline, with negative y above it.
            // Adding the ascent to the top of the label's place finds that baseline and turns the
            // ink into widget coordinates.
            for (const PlotWidget::TickLabel &label : plot.tickLabels())
                inks.append({label.text, metrics.tightBoundingRect(label.text).translated(label.place.left(),
                                                                                            label.place.top() + metrics.ascent())});
            // Guards the loops below, which would pass without checking anything if the plot
            // returned few labels or none.
            ASSERT_GE(inks.size(), 6);
            for (qsizetype i = 0; i < inks.size(); ++i) {
                // Ink may stand up to a pixel past the advance it is placed by.
                EXPECT_TRUE(QRectF(plot.rect()).adjusted(-1.0, -1.0, 1.0, 1.0).contains(inks.at(i).second)) << inks.at(i).first.toStdString() << " cut: " << inks.at(i).second.x() << "," << inks.at(i).second.y() << " " << inks.at(i).second.width() << "x" << inks.at(i).second.height();
                // Only earlier labels are compared, so each pair is tested once and no label is
                // tested against itself.
                for (qsizetype j = 0; j < i; ++j)
                    EXPECT_FALSE(inks.at(i).second.intersects(inks.at(j).second))
                        << inks.at(i).first.toStdString() << " over " << inks.at(j).first.toStdString();
            }
        }
    }
}

TEST(PlotAxes, ValuesMapToPixelsAndBack)
{
    Plot plot;
    plot.resize(412, 209); // a plot area of 400 x 200 at (4, 5)
    plot.setXRange(AxisScale::Logarithmic, 10.0, 10000.0);
    plot.setYRange(-60.0, 0.0);
    // The range spans three decades, and 100 lies one decade above 10, so it falls a third of the
    // way across the 400 pixels.
    EXPECT_DOUBLE_EQ(plot.xToPixel(100.0), 4.0 + 400.0 / 3.0);
    EXPECT_DOUBLE_EQ(plot.xToPixel(1.0), 4.0) << "clamped";
    // The unclamped mapping extends the same scale past the edge: 1 is one decade below the
    // minimum and lands a third of the width left of the area.
    EXPECT_DOUBLE_EQ(plot.xToPixelUnclamped(1.0), 4.0 - 400.0 / 3.0);
    // Halfway across a logarithmic axis lies the geometric mean of its ends, about 316, not their
    // arithmetic mean.
    EXPECT_NEAR(plot.xFromPixel(4.0 + 200.0), std::sqrt(10.0 * 10000.0), 1e-9);
    EXPECT_DOUBLE_EQ(plot.xFromPixel(-50.0), 10.0);
    // Pixels grow downwards while values grow upwards: -15 is a quarter of the range below the
    // maximum, so it stands 50 pixels below the top edge at 5.
    EXPECT_DOUBLE_EQ(plot.yToPixel(-15.0), 5.0 + 50.0);
    EXPECT_DOUBLE_EQ(plot.yToPixel(12.0), 5.0);
    EXPECT_DOUBLE_EQ(plot.yFromPixel(5.0 + 150.0), -45.0);
    // The index is spread over count - 1 intervals, so point 1 of 4 is a third of the way along,
    // at 100, and the last point is exactly the maximum.
    EXPECT_NEAR(plot.xAtIndex(1, 4), 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(plot.xAtIndex(3, 4), 10000.0);
    // A single point has no interval to divide the range by; it gets the minimum whatever its
    // index.
    EXPECT_DOUBLE_EQ(plot.xAtIndex(5, 1), 10.0);
    plot.setXRange(AxisScale::Linear, 0.0, 8.0);
    EXPECT_DOUBLE_EQ(plot.xAtIndex(1, 5), 2.0);
}

// Grid lines at the columns and rows their ticks map to, the content clipped to its own
// colours, and a veil over a disabled plot.
TEST(PlotAxes, PaintsTheGridWhereTheTicksAreAndVeilsADisabledPlot)
{
    Plot plot;
    plot.resize(412, 209);
    // With 400 pixels for 0..100 one unit is 4 pixels wide, so the tick at 25 falls at 4 + 25 * 4
    // = 104, the column checked below.
    plot.setXRange(AxisScale::Linear, 0.0, 100.0);
    plot.setYRange(-60.0, 0.0);
    plot.setXTicks(list({25, 150}), nullptr); // 150 lies outside: no line
    plot.setYTicks(list({-30}), nullptr);
    plot.setTickLabelsVisible(false, false);
    plot.curve = {QPointF(4, 5 + 150), QPointF(404, 5 + 150)};
    plot.curve = {QPointF(50, 180)}; // one point: nothing drawn
    // grab() paints the widget at once without showing it, so no window or event loop is needed
    // here.
    QImage image = plot.grab().toImage();
    const QColor grid = ui::Theme::color(ui::Theme::graphGrid);
    const QColor background = ui::Theme::color(ui::Theme::histogramBackground);
    EXPECT_EQ(image.pixelColor(4 + 100, 40), grid) << "x = 25 at column 104";
    EXPECT_EQ(image.pixelColor(60, 5 + 100), grid) << "y = -30 at row 105";
    EXPECT_EQ(image.pixelColor(60, 40), background);
    EXPECT_EQ(image.pixelColor(50, 180), background) << "a curve of one point draws nothing";
    // This pixel is in the outer margin, where the panel colour shows and not the plot's
    // background.
    EXPECT_EQ(image.pixelColor(1, 1), ui::Theme::color(ui::Theme::panel));
    EXPECT_EQ(image.pixelColor(4, 100), ui::Theme::color(ui::Theme::border));
    EXPECT_GE(plot.drawn, 1);

    // Two points are the least that make a line. It runs along row 180, clear of the grid line at
    // row 105.
    plot.curve = {QPointF(10, 180), QPointF(400, 180)};
    image = plot.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(200, 180), Qt::red));

    // The veil covers the whole area, so both the curve and the bare background must change
    // colour.
    plot.setEnabled(false);
    image = plot.grab().toImage();
    EXPECT_FALSE(near(image.pixelColor(200, 180), Qt::red)) << "veiled";
    EXPECT_FALSE(near(image.pixelColor(60, 40), background));
}

namespace {

// Handles at fixed places; records what the base asks of it.
class Handles : public MoreHandlePlot
{
public:
    using MoreHandlePlot::MoreHandlePlot;
    QList<QPointF> places;
    // Indexes beyond the end of this list count as enabled, so a test fills it only when it wants
    // some handle disabled.
    QList<bool> enabled;
    QString addText;
    bool acceptAdd = false;
    QStringList *calls = nullptr; // shared with the binding's log, in the order things happen

    using MoreHandlePlot::binding;

protected:
    void drawContent(QPainter &) override {}
    int handleCount() const override { return int(places.size()); }
    QPointF handlePosition(int index) const override { return places.at(index); }
    bool handleEnabled(int index) const override { return enabled.value(index, true); }
    QString moveUndoText(int index) const override { return QStringLiteral("Move %1").arg(index); }
    // Stores the position as given, without limits, so a test can read back exactly what the base
    // passed on.
    void moveHandle(int index, QPointF pos) override
    {
        places[index] = pos;
        calls->append(QStringLiteral("move %1").arg(index));
    }
    // Removing a handle shifts every later one down by one index, so positions read afterwards
    // must use the new indexes.
    void removeHandle(int index) override
    {
        places.removeAt(index);
        calls->append(QStringLiteral("remove %1").arg(index));
    }
    // Logs the request before deciding, so that a refused add is visible too. It returns the index
    // of the new handle, which the base then drags, or -1 when refused.
    int addHandleAt(QPointF pos) override
    {
        calls->append(QStringLiteral("add"));
        if (!acceptAdd)
            return -1;
        places.append(pos);
        return int(places.size()) - 1;
    }
    // An empty text turns adding off: the base then opens no gesture and does not call
    // addHandleAt.
    QString addUndoText() const override { return addText; }
    void emptyClicked(QPointF) override { calls->append(QStringLiteral("empty")); }
    void dragFinished() override { calls->append(QStringLiteral("finished")); }
};

// Joins a plot with two handles to a logging binding. The order of the members matters: both the
// binding and the plot keep a pointer to calls, so calls comes first and is destroyed last, and
// the plot's constructor needs the binding to exist.
struct HandleRig {
    QStringList calls;
    // Held by pointer so that a test can destroy the binding while the plot lives on.
    std::unique_ptr<test::GestureLog> binding = std::make_unique<test::GestureLog>(QStringLiteral("test.rows"), nullptr);
    Handles plot{binding.get(), nullptr};

    HandleRig()
    {
        // Both sides write into one list, which lets the tests check how gesture calls and handle
        // calls interleave.
        binding->log = &calls;
        plot.calls = &calls;
        plot.resize(300, 200);
        plot.places = {{100, 100}, {200, 100}};
    }
    // Returns the log and empties it, so each check sees only what happened since the one before.
    QStringList take() { return std::exchange(calls, {}); }
    // Delivers the double-click event alone, without the press and release that come with it in
    // real input. The plot's reaction to that one event can then be checked by itself.
    void doubleClick(QPoint at)
    {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at), plot.mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    }
    // A move event carries no button of its own; the buttons held during it are passed separately.
    // Passing NoButton there makes it a hover and not a drag.
    void move(QPoint to, Qt::MouseButtons held = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(to), plot.mapToGlobal(QPointF(to)), Qt::NoButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    }
};

} // namespace

TEST(HandlePlot, TheNearestEnabledHandleWithinNinePixelsIsHit)
{
    HandleRig rig;
    rig.plot.places = {{100, 100}, {105, 100}, {120, 100}, {126, 100}, {140, 100}};
    EXPECT_EQ(rig.plot.handleAt({102, 100}), 0) << "2 px against 3";
    EXPECT_EQ(rig.plot.handleAt({103, 100}), 1);
    // Both handles are 3 pixels away. The tie goes to the lower index, so the result does not
    // depend on anything but the order of the handles.
    EXPECT_EQ(rig.plot.handleAt({123, 100}), 2) << "3 px both ways: the lower index";
    // The limit is inclusive: exactly 9 pixels still hits.
    EXPECT_EQ(rig.plot.handleAt({149, 100}), 4) << "9 px";
    EXPECT_EQ(rig.plot.handleAt({149.5, 100}), -1) << "9.5 px";
    rig.plot.enabled = {true, true, false, true, true};
    // The position lies right on handle 2, which is disabled. The search passes over it and takes
    // handle 3, 6 pixels away, instead of reporting no hit.
    EXPECT_EQ(rig.plot.handleAt({120, 100}), 3) << "a disabled handle is never hit";
}

TEST(HandlePlot, ADragIsOneGestureFromPressToRelease)
{
    HandleRig rig;
    // The press is slightly off the centre of the handle at (100, 100) but well within reach.
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(102, 101));
    EXPECT_EQ(rig.plot.dragIndex(), 0);
    // The two moves belong to one gesture, so they must end up between a single start and a single
    // finish.
    rig.move({110, 90});
    rig.move({120, 80});
    // A right press or a double click on the other handle does nothing meanwhile.
    QTest::mousePress(&rig.plot, Qt::RightButton, {}, QPoint(200, 100));
    rig.doubleClick({200, 100});
    QTest::mouseRelease(&rig.plot, Qt::LeftButton, {}, QPoint(120, 80));
    // The press opens the gesture without moving the handle. On release the binding's gesture is
    // closed first, and only then is dragFinished called.
    EXPECT_EQ(rig.take(), (QStringList{"start Move 0", "move 0", "move 0", "finish", "finished"}));
    EXPECT_EQ(rig.plot.places.size(), 2);
    // The handle takes the mouse position itself; the small offset at which it was grabbed is not
    // kept.
    EXPECT_EQ(rig.plot.places[0], QPointF(120, 80));
    EXPECT_EQ(rig.plot.dragIndex(), -1);

    // Idle: hover follows the mouse; a right press or a double click removes, with no gesture.
    rig.move({199, 100}, Qt::NoButton);
    EXPECT_EQ(rig.plot.hoverIndex(), 1);
    // Without this event the last hovered handle would stay marked after the mouse has left the
    // widget.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&rig.plot, &leave);
    EXPECT_EQ(rig.plot.hoverIndex(), -1);
    QTest::mousePress(&rig.plot, Qt::RightButton, {}, QPoint(200, 100));
    EXPECT_EQ(rig.take(), QStringList{"remove 1"});
    // Handle 0 is found where the drag left it, at (120, 80).
    rig.doubleClick({120, 80});
    EXPECT_EQ(rig.take(), QStringList{"remove 0"});
}

TEST(HandlePlot, APressOnEmptySpaceAddsAHandleThatFollowsTheMouseOrReportsTheClick)
{
    HandleRig rig;
    QTest::mouseClick(&rig.plot, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(rig.take(), QStringList{"empty"}) << "adding off: no gesture";

    rig.plot.addText = QStringLiteral("Add Point");
    QTest::mouseClick(&rig.plot, Qt::LeftButton, {}, QPoint(150, 30));
    // The gesture is opened before the handle is asked for, so a refusal has to close it again.
    // The press then still counts as a click on empty space.
    EXPECT_EQ(rig.take(), (QStringList{"start Add Point", "add", "finish", "empty"})) << "refused: opened and closed";

    rig.plot.acceptAdd = true;
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(150, 30));
    // The new handle was appended behind the first two and is being dragged before the button is
    // released.
    EXPECT_EQ(rig.plot.dragIndex(), 2);
    rig.move({160, 40});
    QTest::mouseRelease(&rig.plot, Qt::LeftButton, {}, QPoint(160, 40));
    // Adding and moving share one gesture under the add text, so there is no separate "start Move
    // 2".
    EXPECT_EQ(rig.take(), (QStringList{"start Add Point", "add", "move 2", "finish", "finished"}));
    EXPECT_EQ(rig.plot.places.value(2), QPointF(160, 40));
}

// Real input through the window: a double click comes as press, release, (press,) double
// click, release. Its first press on empty space adds a handle, which the double click keeps;
// on a handle that was there, the double click removes it.
TEST(RealWindowHandlePlot, ADoubleClickOnEmptySpaceLeavesOneNewHandleAndOnAHandleRemovesIt)
{
    HandleRig rig;
    rig.plot.addText = QStringLiteral("Add Point");
    rig.plot.acceptAdd = true;
    rig.plot.show();
    // Events sent to the window only reach the widget the way real input does once the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.plot));
    QWindow *window = rig.plot.windowHandle();
    ASSERT_NE(window, nullptr);
    // Earlier tests' presses without a release leave their buttons down as the test library
    // sees them, which real input never does.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
        QTest::mouseRelease(&rig.plot, button, {}, QPoint(5, 5));
    // Discards whatever those releases logged, so the checks below see the double click alone.
    rig.take();

    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(150, 30));
    // An assertion and not an expectation, because the next line reads element 2.
    ASSERT_EQ(rig.plot.places.size(), 3);
    EXPECT_EQ(rig.plot.places[2], QPointF(150, 30));
    QStringList calls = rig.take();
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String("remove"))) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(calls.count(QStringLiteral("add")), 1) << calls.join(QLatin1Char('|')).toStdString();
    // Every start must have been matched by a finish. A depth above zero would mean that the extra
    // press of the sequence left a gesture open.
    EXPECT_EQ(rig.binding->gestureDepth(), 0) << calls.join(QLatin1Char('|')).toStdString();

    // This handle existed before the first press, so that press begins a drag and the double click
    // then has to end it and remove the handle.
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(200, 100));
    ASSERT_EQ(rig.plot.places.size(), 2);
    // The handle added earlier has moved from index 2 to index 1, behind the one that was never
    // touched.
    EXPECT_EQ(rig.plot.places, (QList<QPointF>{{100, 100}, {150, 30}}));
    calls = rig.take();
    EXPECT_EQ(calls.count(QStringLiteral("remove 1")), 1) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rig.binding->gestureDepth(), 0);

    // The handle the first double click added is an old one to a later double click.
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(rig.plot.places, QList<QPointF>{QPointF(100, 100)});
}

TEST(HandlePlot, HidingEndsTheDragAndADisabledPlotOnlyTracksHover)
{
    HandleRig rig;
    // The plot must be visible first, since hiding a widget that was never shown would send it no
    // hide event.
    rig.plot.show();
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(100, 100));
    rig.plot.hide();
    // No release will reach a hidden plot, so hiding closes the gesture itself. There is no "move"
    // because the mouse did not move in between.
    EXPECT_EQ(rig.take(), (QStringList{"start Move 0", "finish", "finished"}));
    EXPECT_EQ(rig.binding->gestureDepth(), 0);

    rig.plot.setEnabled(false);
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mousePress(&rig.plot, Qt::RightButton, {}, QPoint(100, 100));
    rig.doubleClick({100, 100});
    EXPECT_TRUE(rig.take().isEmpty());
    // Handle 1 at (200, 100) is one pixel away; hover is still tracked although presses are
    // ignored.
    rig.move({201, 100}, Qt::NoButton);
    EXPECT_EQ(rig.plot.hoverIndex(), 1);
}

TEST(HandlePlot, ADragWhoseBindingGoesEndsWithoutClosingAGesture)
{
    HandleRig rig;
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(100, 100));
    // Destroys the binding in the middle of the drag. The plot must notice this by itself, as
    // nothing else tells it.
    rig.binding.reset();
    EXPECT_EQ(rig.plot.binding(), nullptr);
    rig.move({110, 110});
    QTest::mouseRelease(&rig.plot, Qt::LeftButton, {}, QPoint(110, 110));
    // There is no "finish", as the binding that would log it is gone, and no "move" either.
    // dragFinished is still called, so a plot can rely on it to clean up after a drag.
    EXPECT_EQ(rig.take(), (QStringList{"start Move 0", "finished"}));
    QTest::mousePress(&rig.plot, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(rig.plot.dragIndex(), -1) << "presses are ignored";
}

TEST(GrMeter, ShowsTheReductionHoldsItsPeakThenLetsItFall)
{
    MoreGrMeter meter;
    EXPECT_EQ(meter.objectName(), QStringLiteral("grMeter"));
    EXPECT_EQ(meter.valueText(), QStringLiteral("0.0"));
    EXPECT_EQ(meter.sizeHint(), QSize(46, 180));
    // The sign of the input does not matter: 3 and -3 both read as a reduction of 3 dB. Larger
    // amounts are limited to 144 dB.
    meter.setGainReduction(3.0);
    EXPECT_EQ(meter.valueText(), QStringLiteral("-3.0"));
    meter.setGainReduction(-3.0);
    EXPECT_EQ(meter.valueText(), QStringLiteral("-3.0"));
    meter.setGainReduction(200.0);
    EXPECT_EQ(meter.valueText(), QStringLiteral("-144.0"));
    EXPECT_EQ(meter.value(), -144.0);

    // A fresh meter, because the first one still holds a peak of -144 from the checks above.
    MoreGrMeter spike;
    spike.setGainReduction(10.0);
    // The hold is counted in updates and not in time, so the test needs no clock: the peak
    // survives exactly holdUpdates calls after the spike.
    for (int i = 0; i < MoreGrMeter::holdUpdates; ++i) {
        spike.setGainReduction(0.0);
        ASSERT_EQ(spike.peak(), -10.0) << "held through update " << i;
    }
    spike.setGainReduction(0.0);
    // After the hold the peak falls by 0.6 dB at each update: -10, -9.4, -8.8 and so on.
    EXPECT_NEAR(spike.peak(), -9.4, 1e-12);
    spike.setGainReduction(0.0);
    EXPECT_NEAR(spike.peak(), -8.8, 1e-12);
    // Thirty more updates would take off 18 dB, more than the 8.8 left, so this also shows that
    // the fall stops at the current value.
    for (int i = 0; i < 30; ++i)
        spike.setGainReduction(0.0);
    EXPECT_EQ(spike.peak(), 0.0) << "back at the value, never above it";
    EXPECT_EQ(spike.valueText(), QStringLiteral("0.0"));
}

// The bar's rectangle is (W / 2 - 6, h + 5, 12, H - 2h - 14): a full reduction fills it
// with the warning colour, none leaves its background.
TEST(GrMeter, PaintsTheBarDownFromTheTop)
{
    MoreGrMeter meter;
    meter.resize(46, 200);
    // The height comes from the meter's own font, so the sampled rows stay right whatever font the
    // platform supplies.
    const int h = meter.fontMetrics().height();
    const int top = h + 5;
    const int height = 200 - 2 * h - 14;
    const QColor background = ui::Theme::color(ui::Theme::histogramBackground);
    const QColor warning = ui::Theme::color(ui::Theme::warning);
    QImage image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(23, top + 2), background) << "0 dB: no bar";
    EXPECT_EQ(image.pixelColor(23, top + height / 2), background) << "and no peak line";

    // 12 dB fills the bar halfway, so the scale ends at 24 dB. The row at a quarter of the height
    // is then filled and the row at three quarters is not.
    meter.setGainReduction(12.0); // half the scale
    image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(23, top + height / 4), warning);
    EXPECT_EQ(image.pixelColor(23, top + 3 * height / 4), background);
    // At a width of 46 the bar begins at column 46 / 2 - 6 = 17, so column 15 can only be coloured
    // by the peak line.
    EXPECT_EQ(image.pixelColor(17 - 2, top + height / 2 - 1), ui::Theme::color(ui::Theme::textBright))
        << "the peak line sticks out two pixels left of the bar";

    meter.setGainReduction(200.0);
    image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(23, top + height - 2), warning) << "full scale and beyond";
}

namespace {

// A spectrum plot that draws nothing but the spectrum, and counts its paints and curve rebuilds so
// that tests can tell needed work from repeated work.
class Spectrum : public FxSpectrumPlot
{
public:
    using FxSpectrumPlot::FxSpectrumPlot;
    int drawn = 0;
    int rebuilt = 0;

protected:
    void drawContent(QPainter &painter) override
    {
        ++drawn;
        drawSpectrum(painter);
    }
    void rebuildCurves() override { ++rebuilt; }
};

// The smallest feed that can be created. The tests use only the base's counting of subscribers and
// its polling state, so the overrides do nothing.
class TestFeed : public MeterFeed
{
public:
    float correlation() const override { return 0.0f; }

protected:
    void releaseRetiredAnalyser() override {}
    void readSnapshots() override {}
};

// A spectrum of 1024-point FFTs at 48 kHz: -100 dB everywhere but bin 64 (3 kHz) at -10 dB.
LiveSpectrum toneSpectrum(qint64 stamp)
{
    LiveSpectrum s;
    s.stamp = stamp;
    s.fftSize = 1024;
    s.sampleRate = 48000;
    // A 1024-point transform has 1024 / 2 + 1 = 513 bins from 0 Hz to half the sample rate. They
    // are 48000 / 1024 = 46.875 Hz apart, which puts bin 64 at exactly 3000 Hz.
    s.levels.assign(513, -100.0f);
    s.levels[64] = -10.0f;
    return s;
}

// A shown spectrum plot fed by the global engine hooks, with an area of 400 x 200 pixels. Only one
// rig should exist at a time, since each one overwrites the hooks and clears them at its end.
struct SpectrumRig {
    Spectrum plot;
    // Identifies the spectrum the hook hands out. Raising it makes the next refresh see a new one,
    // though the levels are the same.
    qint64 stamp = 1;
    SpectrumRig()
    {
        // The hook captures this rig and reads the stamp at each call, so a test can change it
        // later without installing the hook again.
        effectEngineHooks().spectrum = [this] { return toneSpectrum(stamp); };
        plot.resize(412, 209);
        plot.setTickLabelsVisible(false, false);
        plot.setFrequencyAxis(20.0, FxSpectrumPlot::maxPlotFrequency(48000), true);
        plot.setDbAxis(-120.0, 0.0, 20.0);
        plot.show();
        // An expectation, because a fatal assertion returns from its function with a value-less
        // return that a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&plot));
    }
    // The hooks outlive the rig, so the one that points into it has to go before the rig does.
    ~SpectrumRig() { effectEngineHooks() = {}; }
    // Repaints are only scheduled by an update, so pending events are run first. The result is the
    // total since construction, to be compared with an earlier total.
    int paints()
    {
        QCoreApplication::processEvents();
        return plot.drawn;
    }
};

} // namespace

TEST(SpectrumPlot, SizesFrequenciesAndNumberTexts)
{
    Spectrum plot;
    plot.resize(22, 100); // a plot area 10 wide
    // A curve has one point per pixel of width plus one for the far end, kept within 16..4096.
    // Widths of 10, 5000 and 400 thus give 16, 4096 and 401.
    EXPECT_EQ(plot.curvePointCount(), 16);
    plot.resize(5012, 100);
    EXPECT_EQ(plot.curvePointCount(), 4096);
    plot.resize(412, 100);
    EXPECT_EQ(plot.curvePointCount(), 401);

    // The top is 49 % of the sample rate, at most 20000: a rate of 8000 gives 3920. It does not
    // fall below 100, and a rate of zero or less gives the full 20000.
    const struct {
        int rate;
        double top;
    } tops[] = {{44100, 20000}, {8000, 3920}, {0, 20000}, {100, 100}, {-5, 20000}};
    for (const auto &t : tops)
        EXPECT_DOUBLE_EQ(FxSpectrumPlot::maxPlotFrequency(t.rate), t.top) << t.rate;

    // The sign is chosen after rounding, so both 0.04 and -0.04 read "0.0 dB", without a plus or a
    // minus. Other positive values get an explicit plus.
    const struct {
        double dB;
        int decimals;
        const char *text;
    } texts[] = {{0.04, 1, "0.0 dB"}, {-0.04, 1, "0.0 dB"}, {2, 0, "+2 dB"}, {3, 1, "+3.0 dB"}, {-12.5, 1, "-12.5 dB"}};
    for (const auto &t : texts)
        EXPECT_EQ(signedDbText(t.dB, t.decimals), QString::fromLatin1(t.text)) << t.dB;
    EXPECT_EQ(roundToSignificant(1234.5, 2), 1200.0);
    EXPECT_DOUBLE_EQ(roundToSignificant(0.012345, 3), 0.0123);
    // Zero has no leading digit to count from and is returned as it is. Asking for no digits at
    // all leaves the value unchanged as well.
    EXPECT_EQ(roundToSignificant(0.0, 3), 0.0);
    EXPECT_EQ(roundToSignificant(17.3, 0), 17.3);
}

// The live spectrum lands one point per column, at the level its bins give: the column of
// 3 kHz stands at -10 dB on a -120..0 axis, the rest at -100.
TEST(SpectrumPlot, DrawsTheEnginesSpectrumOnePointPerColumn)
{
    SpectrumRig rig;
    rig.plot.refreshSpectrum();
    ASSERT_TRUE(rig.plot.hasSpectrum());
    const QPolygonF &points = rig.plot.spectrumPoints();
    const QRectF area = rig.plot.plotRect();
    ASSERT_EQ(points.size(), int(area.width()));
    int peak = 0;
    // Looks for the highest point on screen, which is the one with the smallest y.
    for (int i = 1; i < points.size(); ++i)
        if (points[i].y() < points[peak].y())
            peak = i;
    // -10 dB is 110 of the 120 dB above the bottom of the axis. The other bins, at -100 dB, stand
    // at 20 of 120.
    EXPECT_NEAR(points[peak].y(), area.bottom() - area.height() * 110.0 / 120.0, 1e-9);
    // Neighbouring bins are about one pixel apart at 3 kHz, so the peak may be a column or two off
    // the exact frequency.
    EXPECT_NEAR(points[peak].x(), rig.plot.xToPixel(3000.0), 2.0);
    EXPECT_NEAR(points[10].y(), area.bottom() - area.height() * 20.0 / 120.0, 1e-9);
    // Points stand in the middle of their columns, so the first is half a column in, at 4.5.
    EXPECT_DOUBLE_EQ(points[0].x(), area.left() + area.width() * 0.5 / points.size());

    // The same spectrum on the same area: no repaint. A new one: a repaint.
    rig.paints();
    const int before = rig.plot.drawn;
    ASSERT_GT(before, 0);
    rig.plot.refreshSpectrum();
    EXPECT_EQ(rig.paints(), before);
    rig.stamp = 2;
    rig.plot.refreshSpectrum();
    EXPECT_GT(rig.paints(), before);

    // Its own level range instead of the axis.
    rig.plot.setSpectrumRange(-110.0, -10.0);
    rig.plot.refreshSpectrum();
    EXPECT_NEAR(rig.plot.spectrumPoints()[peak].y(), area.top(), 1e-9);

    // A resize rebuilds the curves and follows the new area.
    const int rebuilt = rig.plot.rebuilt;
    rig.plot.resize(212, 209);
    EXPECT_EQ(rig.plot.rebuilt, rebuilt + 1);
    // No refresh is called after the resize; the points follow the new width from the spectrum
    // already held.
    EXPECT_EQ(rig.plot.spectrumPoints().size(), int(rig.plot.plotRect().width()));
}

TEST(SpectrumPlot, WithoutAnEngineThereIsNoSpectrumAndNoRepaint)
{
    // Uses no rig, so the hooks are empty and there is no source to ask for a spectrum.
    Spectrum plot;
    plot.resize(300, 200);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    plot.refreshSpectrum();
    EXPECT_FALSE(plot.hasSpectrum());
    QCoreApplication::processEvents();
    const int before = plot.drawn;
    ASSERT_GT(before, 0) << "shown and painted";
    // Repeated refreshes stand for an idle timer: with nothing before and nothing now, they must
    // not cost any paint.
    for (int i = 0; i < 3; ++i)
        plot.refreshSpectrum();
    QCoreApplication::processEvents();
    EXPECT_EQ(plot.drawn, before);

    // A spectrum that stops coming clears the plot once.
    SpectrumRig rig;
    rig.plot.refreshSpectrum();
    ASSERT_TRUE(rig.plot.hasSpectrum());
    // Replaces the rig's hook with one that returns an empty spectrum, as when the source stops.
    // The rig's destructor clears this one too.
    effectEngineHooks().spectrum = [] { return LiveSpectrum(); };
    rig.plot.refreshSpectrum();
    EXPECT_FALSE(rig.plot.hasSpectrum());
}

TEST(SpectrumPlot, KeepsTheMeterFeedPollingOnlyWhileShown)
{
    TestFeed feed;
    // Set before the plot is shown, because it is on showing that the plot subscribes.
    effectEngineHooks().feed = &feed;
    {
        Spectrum plot;
        plot.show();
        EXPECT_EQ(feed.subscriberCount(), 1);
        EXPECT_TRUE(feed.isPolling());
        plot.hide();
        EXPECT_EQ(feed.subscriberCount(), 0);
        // Shown again so that the plot is destroyed while subscribed; after the hide above, the
        // count would be zero in any case.
        plot.show();
    }
    EXPECT_EQ(feed.subscriberCount(), 0) << "a destroyed plot leaves the feed";
    // The hooks hold a plain pointer to the local feed, so it is cleared before the feed goes out
    // of scope.
    effectEngineHooks() = {};
}
