// The waveform view's cached pictures against what happens to a file and to the view: an
// effect, its undo and redo, a selection of one channel, markers, an amplitude zoom, another
// file in front and back again, a new background colour. Each picture is read where the
// fixture's levels put the peaks, and compared with a view that has no history.

#include "ViewFixture.h"

#include "services/EffectApplier.h"
#include "services/EffectRequest.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/WavePalette.h"

#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace cv;

namespace {

// The first and the last row of a column, inside the lane, whose colour is neither of the
// lane's backgrounds (-1, -1 when there is none).
std::pair<int, int> inkedRows(const QImage &image, int x, const QRect &lane, const QList<QColor> &backgrounds)
{
    int first = -1, last = -1;
    for (int y = lane.top(); y <= lane.bottom(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::none_of(backgrounds.cbegin(), backgrounds.cend(), [&c](const QColor &b) { return test::near(c, b, 12); })) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    return {first, last};
}

void rollWheel(QWidget *view, QPoint at, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent wheel(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
}

} // namespace

// A ten-minute stereo sine at a quarter of full scale, +6 dB (twice the amplitude, 0.499) on
// 7:55 to 9:45 and the steps a user took after it. After each step every lane shows, in the
// middle of the boosted span and 20 columns either side of it, peaks exactly where that
// step's amplitude puts them: rows top + h/2 - (v - centre) x zoom x h/2 for v = +-level, with
// the right lane faint once only the left channel is selected. At the end, and with the other
// file in front and back again, the picture is the one a view without history paints.
TEST(WaveViewCaches, AnEditUndoneRedoneAndAChannelSelectedShowTheLevelsOfEachStep)
{
    test::ViewFixture f;
    constexpr int rate = 48000;
    constexpr double quiet = 0.25;
    const double boosted = quiet * std::pow(10.0, 6.0 / 20.0);
    services::WaveItem *item = f.openSox(QStringLiteral("long.wav"), 2, {"600", "sine", "1000", "vol", "0.25"}, rate);
    ASSERT_TRUE(item);
    test::ProbeView *v = f.makeView(1866, 600); // 1800 columns of 16000 frames
    ASSERT_EQ(v->range().framesPerPixel, 16000.0);
    const ui::editor::WavePalette palette = ui::editor::makeWavePalette(f.session->preferences());
    const qint64 from = qint64(475) * rate;
    const qint64 to = qint64(585) * rate;
    const int inside = int((from + to) / 2 / 16000); // 1650
    const QList<int> outside{int(from / 16000) - 20, int(to / 16000) + 20};

    // faint: the lane's channel is not selected; selected: the whole lane is selected. The
    // picture is waited for: peaks still on their way show as hatching for a moment.
    const auto expectLevels = [&](const char *step, int lane, bool faint, bool selected, double inner, double outer) {
        SCOPED_TRACE(testing::Message() << step << ", lane " << lane);
        const QRect r = v->laneRect(lane);
        const QColor ground = selected ? palette.selectionBackground : palette.background;
        QColor wave = selected ? palette.selectedWave : palette.wave;
        if (faint)
            wave.setAlphaF(0.3f);
        struct Seen {
            int x;
            double top, bottom; // expected
            std::pair<int, int> rows;
            QColor ink;
        };
        QList<Seen> seen;
        const auto shows = [&] {
            const QImage image = f.settled();
            const ui::editor::AmplitudeZoom a = v->amplitude();
            const auto y = [&](double value) { return r.top() + r.height() / 2.0 - (value - a.center) * a.zoom * r.height() / 2.0; };
            seen.clear();
            bool all = true;
            for (const int x : QList<int>{inside} + outside) {
                const double level = x == inside ? inner : outer;
                const auto rows = inkedRows(image, x, r, {ground});
                const QColor ink = image.pixelColor(x, std::max(rows.first, r.top()));
                seen.append({x, y(level), y(-level), rows, ink});
                all = all && std::abs(rows.first - y(level)) <= 1.5 && std::abs(rows.second + 1 - y(-level)) <= 1.5
                      && test::near(ink, test::over(wave, ground), 9);
            }
            return all;
        };
        (void)test::waitUntil(shows, 20000);
        const int playhead = int(std::floor(v->xForFrame(double(v->playheadFrame()))));
        for (const Seen &s : std::as_const(seen)) {
            SCOPED_TRACE(testing::Message() << "column " << s.x);
            EXPECT_GT(std::abs(s.x - playhead), 2);
            EXPECT_NEAR(s.rows.first, s.top, 1.5);
            EXPECT_NEAR(s.rows.second + 1, s.bottom, 1.5);
            EXPECT_TRUE(test::near(s.ink, test::over(wave, ground), 9)) << s.ink.name().toStdString();
        }
    };

    item->selection()->setRange({from, to - from});
    core::ParamValues gain;
    gain.numbers.insert(QStringLiteral("gain"), 6.0);
    const int job = f.session->effectApplier()->apply(item, services::EffectRequest::forEffect(QStringLiteral("amplify"), gain));
    ASSERT_NE(job, 0) << f.session->lastResult().message.toStdString();
    ASSERT_TRUE(f.session->waitFor(job, 120000).ok);
    item->selection()->setRange({0, 0}); // the peaks on the lanes' own background
    for (int lane = 0; lane < 2; ++lane)
        expectLevels("applied", lane, false, false, boosted, quiet);
    ASSERT_TRUE(item->document()->undo());
    for (int lane = 0; lane < 2; ++lane)
        expectLevels("undone", lane, false, false, quiet, quiet);
    ASSERT_TRUE(item->document()->redo());
    for (int lane = 0; lane < 2; ++lane)
        expectLevels("redone", lane, false, false, boosted, quiet);

    // A click in the upper fifth of the left lane takes the left channel alone; a double click
    // there selects the view, the whole file.
    const QPoint upperLeft(inside - 200, v->laneRect(0).top() + 10);
    QTest::mouseClick(v, Qt::LeftButton, {}, upperLeft);
    QTest::mouseDClick(v, Qt::LeftButton, {}, upperLeft);
    ASSERT_EQ(item->selection()->state().channelMask, 1u);
    ASSERT_EQ(item->selection()->state().range, (model::FrameRange{0, item->document()->length()}));
    expectLevels("left channel selected", 0, false, true, boosted, quiet);
    expectLevels("left channel selected", 1, true, false, boosted, quiet);
    v->addMarker();
    v->addMarker();
    ASSERT_EQ(item->document()->data()->markers.size(), 2);
    expectLevels("two markers", 1, true, false, boosted, quiet);
    rollWheel(v, QPoint(inside, v->laneRect(0).top() + 60), Qt::ControlModifier);
    ASSERT_GT(v->amplitude().zoom, 1.0);
    expectLevels("amplitude zoomed", 0, false, true, boosted, quiet);
    expectLevels("amplitude zoomed", 1, true, false, boosted, quiet);

    // A view made now, with the same amplitude zoom, paints the same picture; so it does with
    // another file in front, and with this one back.
    ui::editor::Hub otherHub;
    otherHub.attach(f.services());
    test::ProbeView fresh(&otherHub);
    fresh.setAttribute(Qt::WA_DontShowOnScreen);
    fresh.resize(v->size());
    fresh.show();
    rollWheel(&fresh, QPoint(inside, v->laneRect(0).top() + 60), Qt::ControlModifier);
    ASSERT_EQ(fresh.amplitude().zoom, v->amplitude().zoom);
    const auto expectAsFresh = [&](const char *step) {
        SCOPED_TRACE(step);
        const QImage cached = f.settled();
        const QImage made = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QList<int> playheads{int(std::floor(v->xForFrame(double(v->playheadFrame())))),
                                   int(std::floor(fresh.xForFrame(double(fresh.playheadFrame()))))};
        for (const QRect &area : {v->overviewRect(), v->waveAreaRect()}) {
            int differing = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (std::none_of(playheads.cbegin(), playheads.cend(), [x](int p) { return std::abs(x - p) <= 6; })
                        && cached.pixel(x, y) != made.pixel(x, y))
                        ++differing;
            EXPECT_EQ(differing, 0) << "pixels that differ in " << area.y() << ".." << area.bottom();
        }
    };
    expectAsFresh("this file");
    services::WaveItem *other = f.openSox(QStringLiteral("other.wav"), 2, {"600", "sine", "500", "vol", "0.1"}, rate);
    ASSERT_TRUE(other);
    f.session->setActiveItem(other);
    ASSERT_EQ(v->item(), other);
    expectLevels("the other file", 1, false, false, 0.1, 0.1);
    f.session->setActiveItem(item);
    ASSERT_EQ(v->item(), item);
    expectLevels("back", 1, true, false, boosted, quiet);
    expectAsFresh("back");
}

// The RMS bars take a lighter shade of the wave colour on a dark background and a darker one on
// a light background. A new background in the preferences recolours them at once, with the
// wave colours, and so the lane pictures' keys, as they were.
TEST(WaveViewCaches, ANewBackgroundColourRecoloursTheRmsBars)
{
    test::ViewFixture f;
    services::WaveItem *item = f.openSox(QStringLiteral("sine.wav"), 1, {"1", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(item);
    test::ProbeView *v = f.makeView(866, 466);
    const QRect lane = v->laneRect(0);
    const QPoint rms(250, lane.top() + lane.height() / 2 - 20); // inside the RMS span of 0.354
    const QColor wave = QColor::fromString("#3bcf93");
    EXPECT_TRUE(test::near(f.settled().pixelColor(rms), wave.lighter(150)));
    f.session->preferences()->setWaveformBackgroundColor(QStringLiteral("#f0f0f0"));
    ASSERT_EQ(ui::editor::makeWavePalette(f.session->preferences()).wave, wave);
    const QImage image = f.settled();
    EXPECT_TRUE(test::near(image.pixelColor(rms), wave.darker(140))) << image.pixelColor(rms).name().toStdString();
    EXPECT_TRUE(test::near(image.pixelColor(250, lane.top() + 10), QColor::fromString("#f0f0f0")));
}

