// The waveform view's bands, lanes and gutter for files of 1, 2 and 6 channels at several
// sizes, with and without the spectral display; the hit test, the handles, the marker flags
// and the mappings; the view remembered per file; the spectral settings read and written.

#include "ViewFixture.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/Transport.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QSettings>
#include <QSignalSpy>

using namespace cv;
using cv::ui::editor::ViewRange;
using cv::ui::editor::WaveView;
using Zone = cv::ui::editor::WaveView::HitZone;

namespace {

struct Slice {
    int top;
    int height;
};

// A file of that many channels, 0.1 s of a quiet tone.
services::WaveItem *toneFile(test::ViewFixture &f, int channels)
{
    return f.openSox(QStringLiteral("tone%1.wav").arg(channels), channels, {"0.1", "sine", "440", "vol", "0.1"});
}

} // namespace

TEST(WaveViewLayout, BandsAndLanesForOneTwoAndSixChannels)
{
    // The widget is 866 wide: an 800-pixel content column and the 66-pixel gutter. Below the
    // 66 pixels of overview and ruler, the content area A = height - 66 is cut as the cases say.
    const struct Case {
        const char *what;
        int channels;
        int height;
        bool spectral;
        double split;
        QList<Slice> lanes;    // waveform lanes
        QRect splitHandle;
        QList<Slice> spectralLanes;
        QList<Slice> buttons;  // channel buttons (x 847, width 17)
    } cases[] = {
        {"mono, 466 high", 1, 466, false, 0.5, {{66, 400}}, {}, {}, {{70, 18}}},
        // 400 pixels in two: 66..265 less its gap pixel, 266..465.
        {"stereo, 466 high", 2, 466, false, 0.5, {{66, 199}, {266, 200}}, {}, {}, {{70, 18}, {270, 18}}},
        // round((400 - 6) x 0.5) = 197 for the waveforms: 98 and 99 pixels less the gap; the
        // handle at 263; the spectral area from 269 to the bottom, 197 pixels likewise.
        {"stereo with the spectral display", 2, 466, true, 0.5, {{66, 97}, {164, 99}}, QRect(0, 263, 800, 6),
         {{269, 97}, {367, 99}}, {{70, 18}, {168, 18}}},
        // No waveform area at all: the handle on top, the buttons beside the spectral lanes.
        {"stereo, split 0", 2, 466, true, 0.0, {}, QRect(0, 66, 800, 6), {{72, 196}, {269, 197}}, {{76, 18}, {273, 18}}},
        {"stereo, split below 0.02", 2, 466, true, 0.019, {}, QRect(0, 66, 800, 6), {{72, 196}, {269, 197}},
         {{76, 18}, {273, 18}}},
        {"six channels, 666 high", 6, 666, false, 0.5,
         {{66, 99}, {166, 99}, {266, 99}, {366, 99}, {466, 99}, {566, 100}}, {}, {},
         {{70, 18}, {170, 18}, {270, 18}, {370, 18}, {470, 18}, {570, 18}}},
        // 160 / 6: slices start at 0, 26, 53, 80, 106, 133; a 25-pixel lane gets a 17-pixel button.
        {"six channels, 226 high", 6, 226, false, 0.5,
         {{66, 25}, {92, 26}, {119, 26}, {146, 25}, {172, 26}, {199, 27}}, {}, {},
         {{70, 17}, {96, 18}, {123, 18}, {150, 17}, {176, 18}, {203, 18}}},
        // round(394 x 0.3) = 118 over six (0, 19, 39, 59, 78, 98); the spectral area 190..465
        // is 276, six of 46; lanes of 18 pixels get buttons of 10.
        {"six channels with the spectral display", 6, 466, true, 0.3,
         {{66, 18}, {85, 19}, {105, 19}, {125, 18}, {144, 19}, {164, 20}}, QRect(0, 184, 800, 6),
         {{190, 45}, {236, 45}, {282, 45}, {328, 45}, {374, 45}, {420, 46}},
         {{70, 10}, {89, 11}, {109, 11}, {129, 10}, {148, 11}, {168, 12}}},
        // round(154 x 0.5) = 77 over six: lanes of 11 to 13 pixels, buttons of the least 8.
        {"six channels, small, with the spectral display", 6, 226, true, 0.5,
         {{66, 11}, {78, 12}, {91, 12}, {104, 12}, {117, 12}, {130, 13}}, QRect(0, 143, 800, 6),
         {{149, 11}, {161, 12}, {174, 12}, {187, 12}, {200, 12}, {213, 13}},
         {{70, 8}, {82, 8}, {95, 8}, {108, 8}, {121, 8}, {134, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::ViewFixture f;
        f.session->preferences()->setValue(QStringLiteral("editor/spectral/split"), c.split);
        f.hub.setSpectralVisible(c.spectral);
        ASSERT_TRUE(toneFile(f, c.channels));
        WaveView *view = f.makeView(866, c.height);
        ASSERT_EQ(view->laneCount(), c.channels);
        EXPECT_EQ(view->contentWidth(), 800);
        EXPECT_EQ(view->overviewRect(), QRect(0, 0, 800, 30));
        EXPECT_EQ(view->rulerRect(), QRect(0, 30, 800, 36));
        EXPECT_EQ(view->markerStripRect(), QRect(0, 50, 800, 16));
        EXPECT_EQ(view->splitHandleRect(), c.splitHandle);
        for (int i = 0; i < c.channels; ++i) {
            SCOPED_TRACE(i);
            const QRect lane = view->laneRect(i);
            if (c.lanes.isEmpty())
                EXPECT_TRUE(lane.isEmpty());
            else
                EXPECT_EQ(lane, QRect(0, c.lanes[i].top, 800, c.lanes[i].height));
            const QRect spectral = view->spectralLaneRect(i);
            if (c.spectralLanes.isEmpty())
                EXPECT_TRUE(spectral.isEmpty());
            else
                EXPECT_EQ(spectral, QRect(0, c.spectralLanes[i].top, 800, c.spectralLanes[i].height));
            EXPECT_EQ(view->channelButtonRect(i), QRect(847, c.buttons[i].top, 17, c.buttons[i].height));
        }
        EXPECT_TRUE(view->laneRect(c.channels).isEmpty());
        EXPECT_TRUE(view->laneRect(-1).isEmpty());
    }
}

// The channel buttons' labels in their 15 pixels of room: a name that fits at a legible size
// (8 pixels and up) stands whole, "Mono" is read by its first letter, and a name whose first
// letter another channel's name shares ("LFE" beside "L", "Ls") stays whole in smaller type.
TEST(WaveViewLayout, ChannelButtonsShowLegibleNames)
{
    const struct Case {
        int channels;
        int channel;
        const char *text;
        bool legible;
    } cases[] = {{1, 0, "M", true}, {2, 0, "L", true}, {2, 1, "R", true}, {6, 2, "C", true}, {6, 3, "LFE", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + c.text);
        test::ViewFixture f;
        ASSERT_TRUE(toneFile(f, c.channels));
        WaveView *view = f.makeView(866, 666);
        QFont fitted;
        EXPECT_EQ(view->channelButtonText(c.channel, &fitted), QLatin1String(c.text));
        const QFontMetrics metrics(fitted);
        EXPECT_LE(metrics.horizontalAdvance(QLatin1String(c.text)), view->channelButtonRect(c.channel).width() - 2);
        if (c.legible) {
            EXPECT_GE(QFontInfo(fitted).pixelSize(), 8);
        }
    }
}

TEST(WaveViewLayout, WithoutAFileOrRoomNothingHasAPlace)
{
    test::ViewFixture f;
    f.hub.setSpectralVisible(true);
    WaveView *view = f.makeView(866, 466);
    EXPECT_EQ(view->laneCount(), 0);
    EXPECT_TRUE(view->laneRect(0).isEmpty());
    EXPECT_TRUE(view->spectralLaneRect(0).isEmpty());
    EXPECT_TRUE(view->channelButtonRect(0).isEmpty());
    EXPECT_TRUE(view->fadeHandleRect(false).isEmpty());
    EXPECT_TRUE(view->gainHandleRect().isEmpty());
    EXPECT_EQ(view->hitTest(QPointF(100, 200)).zone, Zone::None);
    EXPECT_EQ(view->livePeaks(), nullptr);

    // Narrower and lower than the bands: a content column of 1 and no areas, and no division
    // by zero in the mappings.
    EXPECT_EQ(WaveView::laneSlice(QRect(0, 66, 10, 0), 0, 2), QRect());
    EXPECT_EQ(WaveView::laneSlice(QRect(0, 66, 10, 40), 0, 0), QRect());
    EXPECT_EQ(WaveView::laneSlice(QRect(0, 66, 10, 40), 2, 2), QRect());
    ASSERT_TRUE(toneFile(f, 2));
    view->setMinimumSize(0, 0);
    view->resize(40, 50);
    EXPECT_EQ(view->contentWidth(), 1);
    EXPECT_EQ(view->waveAreaRect().height(), 0);
    EXPECT_EQ(view->spectralAreaRect().height(), 0);
    EXPECT_TRUE(view->laneRect(0).isEmpty());
    EXPECT_TRUE(std::isfinite(view->valueAtY(0, 70)));
    EXPECT_EQ(view->frequencyAtY(0, 70), 0.0);
}

TEST(WaveViewLayout, HitTestFindsTheBandUnderThePointer)
{
    // Stereo with the spectral display at 866 x 466: waveform lanes 66..162 and 164..262,
    // the handle 263..268, spectral lanes 269..365 and 367..465 (layout above).
    test::ViewFixture f;
    f.hub.setSpectralVisible(true);
    ASSERT_TRUE(toneFile(f, 2));
    WaveView *view = f.makeView(866, 466);
    const struct {
        QPointF at;
        Zone zone;
        int lane;
    } cases[] = {
        {{10, 5}, Zone::Overview, -1},        {{799, 29}, Zone::Overview, -1},     {{10, 30}, Zone::Ruler, -1},
        {{10, 60}, Zone::Ruler, -1},          {{10, 66}, Zone::WaveLane, 0},       {{10, 162}, Zone::WaveLane, 0},
        {{10, 163}, Zone::WaveLane, 0},       // the gap pixel belongs to the lane above
        {{10, 164}, Zone::WaveLane, 1},       {{10, 262}, Zone::WaveLane, 1},      {{10, 263}, Zone::SplitHandle, -1},
        {{10, 268}, Zone::SplitHandle, -1},   {{10, 269}, Zone::SpectralLane, 0},  {{10, 366}, Zone::SpectralLane, 0},
        {{10, 367}, Zone::SpectralLane, 1},   {{10, 465}, Zone::SpectralLane, 1},  {{799.4, 100}, Zone::WaveLane, 0},
        {{799.5, 100}, Zone::AmplitudeGutter, 0}, // rounded half away from zero: x 800, the gutter
        {{820, 100}, Zone::AmplitudeGutter, 0},   {{820, 200}, Zone::AmplitudeGutter, 1},
        {{820, 300}, Zone::SpectralGutter, 0},    {{845, 300}, Zone::SpectralGutter, 0},
        {{846, 80}, Zone::ChannelButton, 0},      // the button (847, 70, 17, 18) grown by 2
        {{865, 89}, Zone::ChannelButton, 0},      {{855, 180}, Zone::ChannelButton, 1},
        {{855, 120}, Zone::None, -1},             {{820, 20}, Zone::None, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        const WaveView::Hit hit = view->hitTest(c.at);
        EXPECT_EQ(int(hit.zone), int(c.zone));
        EXPECT_EQ(hit.lane, c.lane);
    }
}

TEST(WaveViewLayout, OverviewWindowHandlesMarkerFlagsAndMappings)
{
    test::ViewFixture f;
    services::WaveItem *item = f.openSox(QStringLiteral("tone.wav"), 2, {"1", "sine", "440", "vol", "0.5"});
    ASSERT_TRUE(item);
    ASSERT_EQ(item->document()->length(), 48000);
    test::ProbeView *view = f.makeView(866, 466);
    // A new file is fully zoomed out: 60 frames a pixel over 800.
    EXPECT_EQ(view->range(), (ViewRange{0.0, 60.0, 800, 48000}));
    EXPECT_EQ(view->overviewWindowRect(), QRect(0, 0, 800, 30));

    // Handles at both ends of the file, the gain handle in the middle of the 400-pixel area.
    EXPECT_EQ(view->fadeHandleRect(false), QRectF(3, 70, 14, 14));
    EXPECT_EQ(view->fadeHandleRect(true), QRectF(783, 70, 14, 14));
    EXPECT_EQ(view->gainHandleRect(), QRectF(379, 90, 42, 42));
    // Over a selection of frames 12000..24000 (x 200..400) it stands in its middle.
    item->selection()->setRange({12000, 12000});
    EXPECT_EQ(view->gainHandleRect(), QRectF(279, 90, 42, 42));

    // Markers: a point at frame 6000 (x 100) and a range 12000..18000 (x 200..300).
    const core::Id point = item->document()->addMarker(test::marker(6000, 0, QStringLiteral("Intro")));
    const core::Id range = item->document()->addMarker(test::marker(12000, 6000, QStringLiteral("Verse")));
    EXPECT_EQ(view->markerFlagRect(point, 0), QRectF(96, 50, 13, 16));
    EXPECT_EQ(view->markerFlagRect(range, 1), QRectF(196, 50, 9, 16));
    EXPECT_EQ(view->markerFlagRect(range, 2), QRectF(295, 50, 9, 16));
    EXPECT_EQ(view->markerFlagRect(range, 0), QRectF(200, 50, 100, 16));
    EXPECT_TRUE(view->markerFlagRect(9999, 0).isEmpty());
    // While it is dragged a marker is where its working copy is.
    view->showMarkerDrag(test::marker(24000, 0, QStringLiteral("Intro"), point));
    EXPECT_EQ(view->markerFlagRect(point, 0), QRectF(396, 50, 13, 16));
    view->endGesture();
    EXPECT_EQ(view->markerFlagRect(point, 0), QRectF(96, 50, 13, 16));

    // Mappings in lane 0 (66, 199 high): +0.5 sits a quarter down.
    EXPECT_DOUBLE_EQ(view->yForValue(0, 0.5), 66 + 99.5 - 0.5 * 99.5);
    EXPECT_DOUBLE_EQ(view->valueAtY(0, 66 + 99.5 - 0.5 * 99.5), 0.5);
    EXPECT_DOUBLE_EQ(view->yForValue(1, -1.0), 466.0);

    // Zoomed in on frames 12000..24000: 15 frames a pixel, the window from x 200 to 400.
    view->zoomToRange(12000, 24000);
    EXPECT_EQ(view->range(), (ViewRange{12000.0, 15.0, 800, 48000}));
    EXPECT_EQ(view->overviewWindowRect(), QRect(200, 0, 200, 30));
    EXPECT_TRUE(view->fadeHandleRect(false).isEmpty()); // frame 0 lies at x -800
    EXPECT_TRUE(view->fadeHandleRect(true).isEmpty());
    // As close as it goes, the window is still 3 pixels wide: frames 996.25 .. 1008.75 are
    // x 16.6 .. 16.8 of the strip.
    view->setVisibleRange(1000, 1005);
    EXPECT_DOUBLE_EQ(view->range().framesPerPixel, 1.0 / 64.0);
    EXPECT_EQ(view->overviewWindowRect(), QRect(16, 0, 3, 30));

    // The exact sample under a point, once loaded: its value as sox wrote it.
    const auto samples = f.soxSamples(f.path(QStringLiteral("tone.wav")), 2);
    view->samplePoint(1, 1001);
    ASSERT_TRUE(test::waitUntil([&] { return !view->samplePoint(1, 1001).isNull(); }));
    const QPointF p = view->samplePoint(1, 1001);
    EXPECT_DOUBLE_EQ(p.x(), (1001 - 996.25) * 64.0);
    EXPECT_DOUBLE_EQ(p.y(), view->yForValue(1, samples[1][1001]));
}

TEST(WaveViewLayout, GainHandleMovesToTheSpectralAreaWhenTheWaveformsAreLow)
{
    test::ViewFixture f;
    f.session->preferences()->setValue(QStringLiteral("editor/spectral/split"), 0.1);
    f.hub.setSpectralVisible(true);
    ASSERT_TRUE(toneFile(f, 1));
    WaveView *view = f.makeView(866, 466);
    // round(394 x 0.1) = 39 for the waveform: under 40, no fade handles; the spectral area
    // starts at 66 + 39 + 6 = 111.
    EXPECT_TRUE(view->fadeHandleRect(false).isEmpty());
    EXPECT_EQ(view->gainHandleRect(), QRectF(379, 135, 42, 42));
    // The frequency axis both ways.
    const double hz = view->frequencyAtY(0, 200.0);
    EXPECT_NEAR(view->yForFrequency(0, hz), 200.0, 1e-6);
}

TEST(WaveViewLayout, EachFileKeepsItsViewAndAClosedOneIsForgotten)
{
    test::ViewFixture f;
    services::WaveItem *first = f.openSox(QStringLiteral("a.wav"), 2, {"1", "sine", "440"});
    test::ProbeView *view = f.makeView(866, 466);
    ASSERT_EQ(view->item(), first);
    QSignalSpy itemChanged(view, &WaveView::itemChanged);
    view->zoomToRange(12000, 24000);
    const core::Id marker = first->document()->addMarker(test::marker(100, 0, QStringLiteral("M")));
    view->selectMarker(marker);
    const ViewRange zoomed = view->range();

    // A second file opens fully zoomed out, with no marker selected.
    services::WaveItem *second = f.openSox(QStringLiteral("b.wav"), 1, {"2", "sine", "440"});
    ASSERT_EQ(f.session->activeWaveItem(), second);
    EXPECT_EQ(view->item(), second);
    EXPECT_EQ(view->range(), (ViewRange{0.0, 120.0, 800, 96000}));
    EXPECT_EQ(view->selectedMarker(), 0u);
    EXPECT_EQ(view->laneCount(), 1);

    // Back to the first: its zoom and its selected marker.
    f.session->setActiveItem(first);
    EXPECT_EQ(view->range(), zoomed);
    EXPECT_EQ(view->selectedMarker(), marker);
    EXPECT_EQ(itemChanged.count(), 2);

    // Closing the other file forgets its view; closing the bound one unbinds the view.
    ASSERT_TRUE(f.session->close(second).ok);
    EXPECT_EQ(view->item(), first);
    ASSERT_TRUE(f.session->close(first).ok);
    EXPECT_EQ(view->item(), nullptr);
    EXPECT_EQ(view->laneCount(), 0);
    EXPECT_EQ(view->range().length, 0);
}

TEST(WaveViewLayout, FollowsTheDocumentsLengthAndMarkers)
{
    test::ViewFixture f;
    services::WaveItem *item = f.openSox(QStringLiteral("a.wav"), 1, {"1", "sine", "440"});
    test::ProbeView *view = f.makeView(866, 466);
    QSignalSpy changed(view, &WaveView::viewChanged);
    // Fully zoomed out the whole file stays in view when it grows.
    ASSERT_TRUE(item->document()->insertSilence(48000, 48000));
    EXPECT_EQ(view->range(), (ViewRange{0.0, 120.0, 800, 96000}));
    EXPECT_GE(changed.count(), 1);
    // Zoomed in, the zoom stays.
    view->zoomToRange(0, 8000);
    ASSERT_TRUE(item->document()->insertSilence(0, 48000));
    EXPECT_EQ(view->range(), (ViewRange{0.0, 10.0, 800, 144000}));

    // Adding a marker keeps the selected one; deleting it clears the selection of it.
    const core::Id first = item->document()->addMarker(test::marker(100, 0, QStringLiteral("A")));
    view->selectMarker(first);
    item->document()->addMarker(test::marker(200, 0, QStringLiteral("B")));
    EXPECT_EQ(view->selectedMarker(), first);
    ASSERT_TRUE(item->document()->deleteMarkers({first}));
    EXPECT_EQ(view->selectedMarker(), 0u);

    // The playhead follows the transport.
    f.hub.transport()->locate(36000);
    EXPECT_EQ(view->playheadFrame(), 36000);
}

TEST(WaveViewLayout, SpectralSettingsAreReadClampedAndWrittenBack)
{
    const struct {
        const char *what;
        QVariant fft, window;
        int colorMap;
        double rangeDb;
        cv::ui::editor::SpectralSettings expected;
    } cases[] = {
        {"the defaults", {}, {}, 0, 120.0, {1024, 4, false, 0, 120.0}},
        {"raised to a power of two", 3000, 2, 2, 60.0, {4096, 2, false, 2, 60.0}},
        {"below 64, and a window past the list", 16, 9, 3, 160.0, {64, 6, false, 3, 160.0}},
        {"beyond 65536, not numbers", 1 << 20, QStringLiteral("Hann"), 0, 10.0, {65536, 0, false, 0, 20.0}},
        {"not a number at all", QStringLiteral("big"), -4, 0, 200.0, {64, 0, false, 0, 160.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::ViewFixture f;
        services::Preferences *prefs = f.session->preferences();
        if (c.fft.isValid())
            prefs->setValue(QStringLiteral("editor/spectral/fftSize"), c.fft);
        if (c.window.isValid())
            prefs->setValue(QStringLiteral("editor/spectral/window"), c.window);
        prefs->setSpectrogramColorMap(c.colorMap);
        prefs->setSpectrogramRangeDb(c.rangeDb);
        WaveView *view = f.makeView(866, 466);
        EXPECT_EQ(view->spectralTiles()->settings(), c.expected);
    }

    test::ViewFixture f;
    WaveView *view = f.makeView(866, 466);
    view->setSpectralSettings({2048, 1, true, 2, 90.0});
    EXPECT_EQ(view->spectralTiles()->settings(), (cv::ui::editor::SpectralSettings{2048, 1, true, 2, 90.0}));
    f.session->preferences()->sync();
    QSettings ini(f.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("editor/spectral/fftSize").toInt(), 2048);
    EXPECT_EQ(ini.value("editor/spectral/window").toInt(), 1);
    EXPECT_EQ(ini.value("editor/spectral/logScale").toBool(), true);
    EXPECT_EQ(ini.value("appearance/spectrogramColorMap").toInt(), 2);
    EXPECT_EQ(ini.value("appearance/spectrogramRangeDb").toDouble(), 90.0);
}
