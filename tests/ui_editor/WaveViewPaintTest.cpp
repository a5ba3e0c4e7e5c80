// What the waveform view paints, read from grab() pictures at pixels whose place follows from
// the layout: the lanes of a half-scale sine made by sox span half their height, silence is
// the centre line alone, the selection, the edit cursor, the playhead, markers, handles and
// gesture feedback stand at the columns of their frames; the gutter, the spectral lanes and
// the empty view.

#include "ViewFixture.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "services/live/EngineHost.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WavePalette.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QScreen>
#include <QTest>

using namespace cv;
using cv::ui::editor::WavePalette;
namespace Theme = cv::ui::Theme;

namespace {

// Rows of a column, within the rectangle, whose colour differs from `background`.
QList<int> drawnRows(const QImage &image, int x, const QRect &within, const QColor &background)
{
    QList<int> rows;
    for (int y = within.top(); y <= within.bottom(); ++y)
        if (!test::near(image.pixelColor(x, y), background, 12))
            rows.append(y);
    return rows;
}

// The row of the column, within the rectangle, whose colour comes closest to `colour`.
int closestRow(const QImage &image, int x, const QRect &within, const QColor &colour)
{
    int best = -1;
    int bestDistance = 1 << 30;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        const QColor c = image.pixelColor(x, y);
        const int distance = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                             + std::abs(c.blue() - colour.blue());
        if (distance < bestDistance) {
            best = y;
            bestDistance = distance;
        }
    }
    return best;
}

QColor role(int r, int alpha = 255)
{
    return ui::editor::roleColor(r, alpha);
}

// A 1-second stereo file of a 1 kHz sine at half scale (sox), shown whole in 866 x 466:
// 60 frames a pixel over 800 columns; lanes (66, 199) and (266, 200).
struct SineView : test::ViewFixture {
    services::WaveItem *item = nullptr;
    test::ProbeView *v = nullptr;
    WavePalette palette = ui::editor::makeWavePalette(session->preferences());

    explicit SineView(int channels = 2, double volume = 0.5)
    {
        item = openSox(QStringLiteral("sine.wav"), channels, {"1", "sine", "1000", "vol", QString::number(volume)});
        v = makeView(866, 466);
    }
};

} // namespace

TEST(WaveViewPaint, TheEmptyViewShowsOnlyItsText)
{
    test::ViewFixture f;
    test::ProbeView *view = f.makeView(866, 466);
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor panel = Theme::color(Theme::panel);
    // The text in the middle rows, the panel colour everywhere else.
    const QRect band(0, 466 / 2 - 12, 866, 24);
    int textPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool drawn = !test::near(image.pixelColor(x, y), panel, 3);
            if (band.contains(x, y))
                textPixels += drawn ? 1 : 0;
            else
                ASSERT_FALSE(drawn) << x << "," << y;
        }
    }
    EXPECT_GT(textPixels, 100);
    // Centred: as much of the text left of the middle as right of it, within a character.
    int left = 866, right = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = 0; x < 866; ++x)
            if (!test::near(image.pixelColor(x, y), panel, 3)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_NEAR((left + right) / 2.0, 433.0, 6.0);
}

TEST(WaveViewPaint, AHalfScaleSineSpansHalfOfEachLane)
{
    SineView f;
    const QImage image = f.settled();
    // A 1 kHz cycle is 48 frames, so every 60-frame column holds a whole one: peaks at +-0.5,
    // from a quarter of the lane's height to three quarters.
    for (int lane = 0; lane < 2; ++lane) {
        const QRect r = f.v->laneRect(lane);
        for (int x : {30, 250, 555, 760}) { // clear of the handles
            SCOPED_TRACE(testing::Message() << "lane " << lane << " column " << x);
            const QList<int> rows = drawnRows(image, x, r, f.palette.background);
            ASSERT_FALSE(rows.isEmpty());
            EXPECT_NEAR(rows.first(), r.top() + r.height() / 4.0, 1.5);
            EXPECT_NEAR(rows.last() + 1, r.top() + r.height() * 3 / 4.0, 1.5);
            EXPECT_EQ(rows.size(), rows.last() - rows.first() + 1) << "one bar";
            // The peaks in the wave colour, the RMS (0.354, at 0.146 of the lane's height
            // from the middle's quarter) lighter, inside it.
            EXPECT_TRUE(test::near(image.pixelColor(x, rows.first()), f.palette.wave));
            EXPECT_TRUE(test::near(image.pixelColor(x, r.top() + r.height() / 2 - 20), f.palette.waveRms));
        }
    }
    // The overview strip: bars of half the strip's 13-pixel reach each way from row 15.
    const QRect o = f.v->overviewRect();
    const QColor stripBackground = ui::editor::blendColors(f.palette.background, Theme::color(Theme::panel), 0.35);
    QColor bar = f.palette.wave;
    bar.setAlpha(200);
    const QList<int> rows = drawnRows(image, 400, o, test::over(role(Theme::window, 150), stripBackground));
    ASSERT_FALSE(rows.isEmpty());
    // The window of the visible range covers the whole strip: its outline and edge bars
    // take rows 0 and 29 and the first and last three columns.
    EXPECT_NEAR(rows.first(), 1, 1);
    EXPECT_TRUE(test::near(image.pixelColor(400, 15), test::over(bar, stripBackground)));
    EXPECT_TRUE(test::near(image.pixelColor(400, 8), test::over(bar, stripBackground)));
    EXPECT_TRUE(test::near(image.pixelColor(400, 4), stripBackground));
    EXPECT_TRUE(test::near(image.pixelColor(1, 15), Theme::color(Theme::accent)));
}

TEST(WaveViewPaint, SilenceDrawsTheCentreLineOnly)
{
    SineView f(1, 0.0);
    const QImage image = f.settled();
    const QRect lane = f.v->laneRect(0); // (66, 400): the middle is row 266
    ASSERT_EQ(lane, QRect(0, 66, 800, 400));
    for (int x : {3, 200, 401, 799}) {
        SCOPED_TRACE(x);
        // The fade and gain handles sit at the top corners and the middle: look below them.
        const QList<int> rows = drawnRows(image, x, lane.adjusted(0, 70, 0, 0), f.palette.background);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first(), 266);
    }
    // Zoomed in to single samples the same: the zero line and the sample line on it.
    f.v->setVisibleRange(1000, 1010);
    const QImage close = f.settled();
    for (int x : {5, 300, 790}) {
        const QList<int> rows = drawnRows(close, x, lane.adjusted(0, 70, 0, 0), f.palette.background);
        ASSERT_FALSE(rows.isEmpty()) << x;
        EXPECT_GE(rows.first(), 265) << x;
        EXPECT_LE(rows.last(), 267) << x;
    }
}

TEST(WaveViewPaint, SelectionCursorPlayheadAndMarkersStandAtTheirFramesColumns)
{
    SineView f;
    // Frames 12000 .. 24000 are columns 200 .. 399, its edges the lines at x 200 and 400.
    f.item->selection()->setRange({12000, 12000});
    f.item->document()->addMarker(test::marker(6000, 0, QStringLiteral("Intro"))); // x 100
    f.hub.transport()->locate(36000); // x 600
    QImage image = f.settled();
    const QRect lane0 = f.v->laneRect(0);
    const int quiet = lane0.top() + 10; // above the sine's peaks and the gain handle
    const QColor selection = f.palette.selectionBackground;
    for (int x : {201, 300, 399})
        EXPECT_TRUE(test::near(image.pixelColor(x, quiet), selection)) << x;
    for (int x : {150, 199, 401, 450})
        EXPECT_TRUE(test::near(image.pixelColor(x, quiet), f.palette.background)) << x;
    EXPECT_TRUE(test::near(image.pixelColor(200, quiet), test::over(role(Theme::textBright, 170), selection)));
    EXPECT_TRUE(test::near(image.pixelColor(400, quiet), test::over(role(Theme::textBright, 170), f.palette.background)));
    // The same columns are tinted in the ruler's tick band (its rows 1 and 2 hold no ticks).
    const QColor ruler = Theme::color(Theme::timelineRuler);
    EXPECT_TRUE(test::near(image.pixelColor(300, 31), test::over(role(Theme::accent, 60), ruler)));
    EXPECT_TRUE(test::near(image.pixelColor(199, 31), ruler));
    EXPECT_TRUE(test::near(image.pixelColor(400, 31), ruler));

    // The playhead: a line down from y 38 at x 600 and its head from y 30.
    const QColor playhead = Theme::color(Theme::currentTime);
    EXPECT_TRUE(test::near(image.pixelColor(600, quiet), playhead));
    EXPECT_TRUE(test::near(image.pixelColor(600, 460), playhead));
    EXPECT_TRUE(test::near(image.pixelColor(598, 32), playhead));
    EXPECT_TRUE(test::near(image.pixelColor(603, 32), playhead));
    EXPECT_FALSE(test::near(image.pixelColor(608, 32), playhead));
    EXPECT_TRUE(test::near(image.pixelColor(599, quiet), f.palette.background));

    // The marker's flag from x 100 to 108 in the marker strip, its name from x 111.
    const QColor marker = Theme::color(Theme::marker);
    EXPECT_TRUE(test::near(image.pixelColor(102, 53), marker));
    EXPECT_TRUE(test::near(image.pixelColor(107, 53), marker));
    EXPECT_FALSE(test::near(image.pixelColor(98, 53), marker));
    bool named = false;
    for (int x = 111; x < 140 && !named; ++x)
        for (int y = 51; y < 65 && !named; ++y)
            named = test::near(image.pixelColor(x, y), Theme::color(Theme::text), 60);
    EXPECT_TRUE(named) << "the marker's name";
    // Selected, the flag takes the accent colour.
    f.v->selectMarker(f.item->document()->data()->markers.front().id);
    image = f.settled();
    EXPECT_TRUE(test::near(image.pixelColor(102, 53), Theme::color(Theme::accent)));

    // A point selection: the dashed edit cursor at x 500, no fill anywhere.
    f.item->selection()->setRange({30000, 0});
    image = f.settled();
    int dashes = 0;
    for (int y = lane0.top() + 20; y < lane0.top() + 45; ++y)
        dashes += test::near(image.pixelColor(500, y), test::over(role(Theme::textBright, 200), f.palette.background)) ? 1 : 0;
    EXPECT_GT(dashes, 5);
    EXPECT_LT(dashes, 25) << "dashed, not solid";
    EXPECT_TRUE(test::near(image.pixelColor(300, quiet), f.palette.background));
    EXPECT_TRUE(test::near(image.pixelColor(300, 31), ruler));
}

// A cue and a range marker at one frame (x 100): the second name in list order stands beside
// the first, 6 pixels after its text, whichever of the two was added first; between the two
// texts the strip holds no text.
TEST(WaveViewPaint, NamesOfMarkersAtOneFrameStandSideBySide)
{
    const QFontMetrics metrics(Theme::smallFont());
    const QColor text = Theme::color(Theme::text);
    // Columns from `from` to `to` (exclusive) in the strip's text rows, above the range's bar,
    // that hold pixels of the text colour.
    const auto textColumns = [&](const QImage &image, int from, int to) {
        int columns = 0;
        for (int x = from; x < to; ++x) {
            bool found = false;
            for (int y = 51; y <= 60 && !found; ++y)
                found = test::near(image.pixelColor(x, y), text, 60);
            columns += found ? 1 : 0;
        }
        return columns;
    };
    struct Case {
        const char *name;
        bool rangeFirst; // the range was added first, so it comes first in the list
    };
    for (const Case c : {Case{"range added first", true}, Case{"cue added first", false}}) {
        SCOPED_TRACE(c.name);
        SineView f;
        const model::Marker range = test::marker(6000, 24000, QStringLiteral("Verse")); // x 100 .. 500
        const model::Marker cue = test::marker(6000, 0, QStringLiteral("Hit"));
        for (const model::Marker &m : c.rangeFirst ? QList{range, cue} : QList{cue, range})
            ASSERT_NE(f.item->document()->addMarker(m), 0u);
        const QImage image = f.settled();
        // The range's name starts 9 pixels right of its start, the cue's 11.
        const QString first = c.rangeFirst ? range.name : cue.name;
        const QString second = c.rangeFirst ? cue.name : range.name;
        const int firstStart = 100 + (c.rangeFirst ? 9 : 11);
        const int firstEnd = firstStart + metrics.horizontalAdvance(first);
        const int secondStart = firstEnd + 6;
        const int secondEnd = secondStart + metrics.horizontalAdvance(second);
        EXPECT_GT(textColumns(image, firstStart, firstEnd), 0) << first.toStdString();
        EXPECT_EQ(textColumns(image, firstEnd + 1, secondStart), 0) << "text between the two names";
        EXPECT_GT(textColumns(image, secondStart, secondEnd), 0) << second.toStdString();
        EXPECT_EQ(textColumns(image, secondEnd + 1, secondEnd + 40), 0) << "text after the second name";
    }
}

TEST(WaveViewPaint, ADisabledChannelIsFaintAndUnselected)
{
    SineView f;
    model::WaveSelectionState state = f.item->selection()->state();
    state.range = {12000, 12000};
    state.channelMask = 1; // only the left channel
    f.item->selection()->setState(state);
    const QImage image = f.settled();
    const QRect left = f.v->laneRect(0);
    const QRect right = f.v->laneRect(1);
    EXPECT_TRUE(test::near(image.pixelColor(250, left.top() + 10), f.palette.selectionBackground));
    EXPECT_TRUE(test::near(image.pixelColor(250, right.top() + 10), f.palette.background));
    // The right channel's peaks at 30 % over the background, the left's at full strength.
    const int peakRow = int(right.top() + right.height() / 4.0) + 1;
    QColor faint = f.palette.wave;
    faint.setAlphaF(0.3f);
    EXPECT_TRUE(test::near(image.pixelColor(600, peakRow), test::over(faint, f.palette.background), 9));
    EXPECT_TRUE(test::near(image.pixelColor(600, int(left.top() + left.height() / 4.0) + 1), f.palette.wave));
    // Its channel button is not lit.
    const QRect on = f.v->channelButtonRect(0);
    const QRect off = f.v->channelButtonRect(1);
    EXPECT_TRUE(test::near(image.pixelColor(on.left() + 2, on.center().y()), Theme::color(Theme::accent)));
    EXPECT_TRUE(test::near(image.pixelColor(off.left() + 2, off.center().y()), Theme::color(Theme::input)));
}

TEST(WaveViewPaint, TheGutterCarriesTheScaleMarks)
{
    SineView f;
    const QImage image = f.settled();
    // The centre of each lane is a tick of the decibel scale ("-∞"): a mark from x 801 to 805.
    for (int lane = 0; lane < 2; ++lane) {
        const QRect r = f.v->laneRect(lane);
        const int y = int(std::floor(r.top() + r.height() / 2.0));
        EXPECT_TRUE(test::near(image.pixelColor(803, y), Theme::color(Theme::borderLight))) << lane;
        EXPECT_TRUE(test::near(image.pixelColor(803, y + 3), Theme::color(Theme::panelHeader))) << lane;
    }
    // The gutter's border line and the separator above lane 1.
    EXPECT_TRUE(test::near(image.pixelColor(800, 300), Theme::color(Theme::border)));
    EXPECT_TRUE(test::near(image.pixelColor(830, 265), Theme::color(Theme::border)));
}

TEST(WaveViewPaint, HandlesAndGestureFeedback)
{
    SineView f;
    QImage image = f.settled();
    // The fade-in handle (3, 70, 14, 14): light, with its triangle in the lower right.
    EXPECT_TRUE(test::near(image.pixelColor(6, 73), Theme::color(Theme::textBright)));
    EXPECT_TRUE(test::near(image.pixelColor(13, 80), Theme::color(Theme::window)));
    EXPECT_TRUE(test::near(image.pixelColor(786, 73 + 7), Theme::color(Theme::window))); // fade-out: lower left
    // The gain handle (379, 90, 42, 42) points straight up at rest: x 400, y 100 .. 94.
    EXPECT_TRUE(test::near(image.pixelColor(400, 97), Theme::color(Theme::accent), 40));

    // A gain drag to -30 dB turns the pointer to -135 degrees, down and to the left.
    f.v->showGainDrag(-30.0);
    image = f.settled();
    EXPECT_TRUE(test::near(image.pixelColor(390, 121), Theme::color(Theme::accent), 60));
    EXPECT_FALSE(test::near(image.pixelColor(400, 97), Theme::color(Theme::accent), 60));
    f.v->endGesture();

    // A fade-in over the first 24000 frames (x 0 .. 400): the warning tint, the straight
    // curve up to the top, and the handle at its end.
    f.v->showFadeDrag(false, 24000, 0);
    image = f.settled();
    const QRect area = f.v->waveAreaRect();
    const double midY = area.bottom() - (area.height() - 2) * 0.5;
    EXPECT_NEAR(closestRow(image, 200, area, Theme::color(Theme::warning)), midY, 1.0);
    EXPECT_TRUE(test::near(image.pixelColor(300, area.top() + 40), test::over(role(Theme::warning, 28), f.palette.background)));
    EXPECT_TRUE(test::near(image.pixelColor(500, area.top() + 40), f.palette.background));
    EXPECT_TRUE(test::near(image.pixelColor(406, 73), Theme::color(Theme::warning)));
    // With the cosine curve the middle is the same height, a quarter in is lower than straight.
    f.v->showFadeDrag(false, 24000, 2);
    image = f.settled();
    const double quarterCosine = area.bottom() - (area.height() - 2) * (0.5 - 0.5 * std::cos(M_PI * 0.25));
    EXPECT_NEAR(closestRow(image, 100, area, Theme::color(Theme::warning)), quarterCosine, 1.0);
    EXPECT_NEAR(closestRow(image, 200, area, Theme::color(Theme::warning)), midY, 1.0);
    f.v->endGesture();

    // The zoom tool's band from x 100 to 300.
    f.v->showZoomBand(300, 100);
    image = f.settled();
    EXPECT_TRUE(test::near(image.pixelColor(200, area.top() + 40), test::over(role(Theme::accent, 50), f.palette.background)));
    EXPECT_TRUE(test::near(image.pixelColor(100, area.top() + 40), Theme::color(Theme::accent)));
    EXPECT_TRUE(test::near(image.pixelColor(350, area.top() + 40), f.palette.background));
}

TEST(WaveViewPaint, APlayheadThatMovesOnBeforeThePaintLeavesNoLineBehind)
{
    // Playing, the view is zoomed in to 50 frames a pixel with the playhead in column 5 (a
    // whole repaint); the transport moves on before that paint, and again before the next
    // position notice's. Whatever a paint drew, the strips the next notice marks must erase
    // it: on the screen the only line left, in the lanes and in the ruler, is the notice's.
    test::LiveEditorFixture f;
    f.session->preferences()->setReturnOnStop(false);
    ASSERT_TRUE(f.open(f.soxFile(QStringLiteral("tone.wav"), 48000, 2, {"3", "sine", "1000", "vol", "0.5"})));
    ui::editor::Hub hub;
    hub.attach(f.services());
    services::EngineHosts::instance()->set(f.session.get(), f.host.get());
    ui::editor::WaveView view(&hub);
    view.resize(866, 466);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ui::editor::Transport &transport = *hub.transport();
    transport.locate(48000);
    transport.play();
    f.run(f.block()); // published: the view takes the playhead where it stands
    QCoreApplication::processEvents();
    const auto column = [&](qint64 frame) { return int(std::floor(view.xForFrame(double(frame)))); };

    const double from = double(view.playheadFrame()) - 250.0;
    view.setVisibleRange(from, from + 50.0 * view.contentWidth());
    const int shown = column(view.playheadFrame());
    f.advance(f.block());
    const int late = column(transport.position()); // where a paint that reads the live transport would draw
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    f.advance(2 * f.block());
    emit transport.positionChanged();
    const int now = column(view.playheadFrame());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    // Each strip is 17 pixels wide: the late place lies outside both.
    ASSERT_GE(shown, 0);
    ASSERT_GE(late - shown, 9);
    ASSERT_GE(now - late, 9);
    ASSERT_LT(now, view.contentWidth());

    const QImage screen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), fresh.size());
    struct Case {
        const char *name;
        int y;
    };
    // Above the sine's peaks in the first lane; the ruler's rows that hold the playhead's head.
    const Case cases[] = {{"lane", view.laneRect(0).top() + 10}, {"ruler", 32}};
    const std::string line = Theme::color(Theme::currentTime).name().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto colour = [&](const QImage &image, int x) { return image.pixelColor(x, c.y).name().toStdString(); };
        EXPECT_EQ(colour(screen, now), line);
        for (const int x : {shown, late}) {
            EXPECT_NE(colour(fresh, x), line) << "column " << x;
            EXPECT_EQ(colour(screen, x), colour(fresh, x)) << "a line left in column " << x;
        }
    }
    transport.stop();
    services::EngineHosts::instance()->clear(f.session.get());
}

TEST(WaveViewPaint, SpectralLanesShowTheToneTheSelectionAndTheVeil)
{
    test::ViewFixture f;
    f.session->preferences()->setSpectrogramColorMap(1); // grayscale: level as lightness
    f.hub.setSpectralVisible(true);
    services::WaveItem *item = f.openSox(QStringLiteral("tone.wav"), 2, {"1", "sine", "1000", "vol", "0.5"});
    test::ProbeView *view = f.makeView(866, 466);
    const QImage plain = f.settled();
    for (int lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE(lane);
        const QRect r = view->spectralLaneRect(lane);
        ASSERT_GT(r.height(), 50);
        const int toneRow = int(view->yForFrequency(lane, 1000.0));
        const int farRow = int(view->yForFrequency(lane, 15000.0));
        // 60 frames a pixel draw from tiles of 256 columns of 64 frames, 273 pixels wide: one
        // column in each of the three.
        for (int x : {150, 400, 700}) {
            EXPECT_GT(plain.pixelColor(x, toneRow).lightness(), 200) << x;
            EXPECT_LT(plain.pixelColor(x, farRow).lightness(), 60) << x;
        }
    }

    // A time selection lightens the lanes' columns 200 .. 399 by textBright at alpha 40.
    item->selection()->setRange({12000, 12000});
    const QImage selected = f.settled();
    const QRect lane0 = view->spectralLaneRect(0);
    const int row = lane0.top() + 20;
    EXPECT_TRUE(test::near(selected.pixelColor(300, row), test::over(role(Theme::textBright, 40), plain.pixelColor(300, row))));
    EXPECT_EQ(selected.pixelColor(150, row), plain.pixelColor(150, row));

    // A disabled channel: the window colour at alpha 150 over the spectrogram, no selection.
    model::WaveSelectionState state = item->selection()->state();
    state.channelMask = 1;
    item->selection()->setState(state);
    const QImage veiled = f.settled();
    const QRect lane1 = view->spectralLaneRect(1);
    for (int x : {150, 300})
        EXPECT_TRUE(test::near(veiled.pixelColor(x, lane1.top() + 20),
                               test::over(role(Theme::window, 150), plain.pixelColor(x, lane1.top() + 20))))
            << x;

    // A band selection from 2 to 12 kHz between x 200 and 400: a dashed outline along its top.
    state.channelMask = 3;
    state.range = {12000, 12000};
    state.spectralMode = model::SpectralMode::Band;
    state.lowFrequency = 2000.0;
    state.highFrequency = 12000.0;
    item->selection()->setState(state);
    const QImage band = f.settled();
    const int top = int(std::floor(view->yForFrequency(0, 12000.0)));
    int outline = 0;
    for (int x = 205; x < 395; ++x) {
        bool lit = false;
        for (int y = top - 1; y <= top + 1; ++y)
            lit = lit || test::near(band.pixelColor(x, y), Theme::color(Theme::textBright), 40);
        outline += lit ? 1 : 0;
    }
    EXPECT_GT(outline, 40);
    EXPECT_LT(outline, 180) << "dashed";
    // Above the band the spectrogram shows as it was.
    EXPECT_EQ(band.pixelColor(300, top - 10), plain.pixelColor(300, top - 10));
}

TEST(WaveViewPaint, EveryChannelButtonOfA51FileShowsItsWholeName)
{
    SineView f(6); // sox's six channels: the 5.1 layout L, R, C, LFE, Ls, Rs
    const QImage image = f.settled();
    // The columns of a lit button that hold its label: pixels far from the accent fill.
    const auto inkColumns = [&](int channel) {
        const QRect button = f.v->channelButtonRect(channel).adjusted(2, 2, -2, -2);
        int first = -1;
        int last = -1;
        for (int x = button.left(); x <= button.right(); ++x)
            for (int y = button.top(); y <= button.bottom(); ++y)
                if (!test::near(image.pixelColor(x, y), Theme::color(Theme::accent), 40)) {
                    first = first < 0 ? x : first;
                    last = x;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    const int left = inkColumns(0);
    ASSERT_GT(left, 0);
    // "LFE" is three letters wide, not the one "L" of the left channel's button; "Ls" two.
    EXPECT_GE(inkColumns(3), left + 5);
    EXPECT_GE(inkColumns(4), left + 2);
    EXPECT_GT(inkColumns(2), 0);
}
