// The timeline and mixer pages in a real window on a (virtual) X display while a session
// plays on the fake device: where the clips are painted, the meters showing the level the
// clips play at, and a mixer fader dragged with real mouse events becoming one undo step.
// Screenshots go to the folder WL_MULTITRACK_SHOTS names.

#include "MultitrackFixture.h"
#include "TileWait.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/LevelMeter.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/Ruler.h"
#include "ui/multitrack/StripControls.h"
#include "ui/multitrack/TrackHeader.h"
#include "ui/multitrack/TrackView.h"
#include "ui/multitrack/ValueScale.h"

#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// The settled window, saved whole or cut to one of its widgets.
QImage saveShot(QWidget *window, const char *name, QWidget *part = nullptr)
{
    const QString dir = test::screenshotFolder("WL_MULTITRACK_SHOTS", QStringLiteral("multitrack-screens"));
    QImage image = test::grabSettled(window);
    if (part)
        image = image.copy(QRect(part->mapTo(window, QPoint(0, 0)), part->size()));
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(name)));
    return image;
}

using RealWindowMultitrack = test::ThemedTest;

// The ruler over the clip area, as the timeline stacks them, in a window of their own.
struct TimelineCanvas {
    QWidget window;
    Ruler *ruler = nullptr;
    ClipArea *area = nullptr;

    explicit TimelineCanvas(Controller *controller)
    {
        window.setWindowTitle(QStringLiteral("Timeline canvas"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        ruler = new Ruler(controller, &window);
        area = new ClipArea(controller, &window);
        layout->addWidget(ruler);
        layout->addWidget(area, 1);
    }
};

} // namespace

TEST_F(RealWindowMultitrack, PagesPlayASessionAndAFaderDragIsOneStep)
{
    MultitrackFixture f;
    services::SessionItem *item = f.newSession(2);
    f.addClip(item, 0, 0, 480000);
    f.addClip(item, 1, 24000, 240000);
    ASSERT_NE(item->session()->addTrack(model::TrackKind::Bus, core::fromChannelCount(2), QStringLiteral("Reverb")), 0u);
    const core::Id track = MultitrackFixture::trackId(item, 0);
    ASSERT_TRUE(item->session()->setTrackHeight(track, 160));

    QSplitter window(Qt::Vertical);
    window.setWindowTitle(QStringLiteral("Multitrack"));
    auto *timeline = new TrackView(f.controller.get(), &window);
    auto *mixer = new MixerView(f.controller.get(), &window);
    window.addWidget(timeline);
    window.addWidget(mixer);
    window.setSizes({520, 460});
    window.resize(1500, 980);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));
    QWidget *clipArea = timeline->clipArea();
    EXPECT_EQ(f.controller->viewWidth(), clipArea->width()) << "the clip area reports its size";

    // The header of the second track stands on the row the clip area draws for it.
    f.controller->setZoom(480.0, 0.0);
    f.controller->setScrollX(0.0);
    QCoreApplication::processEvents();
    const TrackLayout::Row &second = *f.controller->layout().findTrackRow(MultitrackFixture::trackId(item, 1));
    TrackHeader *header = timeline->headerColumn()->header(second.track);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->mapTo(&window, QPoint(0, 0)).y(), clipArea->mapTo(&window, QPoint(0, second.y)).y());

    // Played half a second: the meters show the clips' constant 0.25, -12.04 dB.
    ASSERT_TRUE(f.transport().playFrom(0));
    f.run(24000);
    emit f.controller->tick();
    QCoreApplication::processEvents();
    auto *meter = mixer->strip(track)->findChild<MeterBar *>(QStringLiteral("meter"));
    ASSERT_NE(meter, nullptr);
    ASSERT_EQ(meter->channels(), 2);
    const double expected = 20.0 * std::log10(0.25);
    EXPECT_NEAR(meter->peak(0), expected, 0.1);
    TrackHeader *firstHeader = timeline->headerColumn()->header(track);
    ASSERT_NE(firstHeader, nullptr);
    EXPECT_NEAR(firstHeader->findChild<MeterBar *>(QStringLiteral("meter"))->peak(1), expected, 0.1);
    saveShot(&window, "multitrack-page-playing.png");
    const QImage strips = saveShot(&window, "mixer-playing.png", mixer);
    // On screen, the meter's peak bar reaches the -12 dB row of its 66-row scale and no higher.
    const QPoint meterAt = meter->mapTo(mixer, QPoint(0, 0));
    const int bottom = meterAt.y() + meter->height() - 1;
    const double rowsPerDb = (meter->height() - 5) / 66.0;
    const QColor groove = ui::Theme::color(ui::Theme::sliderGroove);
    EXPECT_NE(strips.pixelColor(meterAt.x() + 2, bottom - int(40 * rowsPerDb)), groove) << "lit at -20 dB";
    EXPECT_EQ(strips.pixelColor(meterAt.x() + 2, bottom - int(52 * rowsPerDb)), groove) << "dark at -8 dB";
    f.transport().stop();
    f.run(960);

    // The first strip's fader dragged down with the mouse: one undo step, and the header follows.
    auto *fader = mixer->strip(track)->findChild<Fader *>(QStringLiteral("fader"));
    ASSERT_NE(fader, nullptr);
    const int steps = item->session()->historyIndex();
    const QPoint grip = fader->handleRect().center();
    QTest::mousePress(fader, Qt::LeftButton, {}, grip);
    for (int dy = 10; dy <= 60; dy += 10)
        QTest::mouseMove(fader, grip + QPoint(0, dy));
    QTest::mouseRelease(fader, Qt::LeftButton, {}, grip + QPoint(0, 60));
    EXPECT_EQ(item->session()->historyIndex(), steps + 1);
    EXPECT_EQ(item->session()->undoText(), QStringLiteral("Track Volume"));
    const double volume = item->session()->data()->track(track)->volumeDb;
    const double span = fader->grooveRect().height() - 1;
    EXPECT_NEAR(volume, positionToVolume(volumeToPosition(0.0) - 60.0 / span), 1e-9);
    EXPECT_FALSE(item->session()->inGesture());
    QCoreApplication::processEvents();
    EXPECT_EQ(firstHeader->findChild<DbField *>(QStringLiteral("volumeField"))->value(), volume);
    saveShot(&window, "multitrack-fader.png");
    ASSERT_TRUE(item->session()->undo());
    EXPECT_EQ(item->session()->data()->track(track)->volumeDb, 0.0);
}

// The ruler and the clip area of a session with clips, fades, a crossfade, envelopes, a lane,
// markers, a loop and a time selection in a real window; then a clip dragged with the mouse.
TEST_F(RealWindowMultitrack, ClipAreaShowsTheArrangementAndAClipFollowsTheMouse)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(2);
    model::Session &s = *item->session();
    const core::Id first = MultitrackFixture::trackId(item, 0);
    const core::Id second = MultitrackFixture::trackId(item, 1);
    ASSERT_TRUE(s.setTrackHeight(first, 140));
    ASSERT_TRUE(s.setTrackHeight(second, 120));
    const core::Id a = f.addClip(item, 0, 48000, 96000);
    f.addClip(item, 1, 0, 72000);
    const core::Id c = f.addClip(item, 1, 48000, 96000);
    model::Fade fade;
    fade.length = 24000;
    ASSERT_TRUE(s.setClipFadeIn(a, fade));
    fade.curve = model::FadeCurve::Cosine;
    ASSERT_TRUE(s.setClipFadeOut(a, fade));
    ASSERT_TRUE(s.setClipGain({c}, -6.0));
    ASSERT_TRUE(s.setKeyframe(model::EnvelopeRef{0, 0, a, false}, model::Keyframe{30000, -12.0}));
    ASSERT_TRUE(s.setKeyframe(model::EnvelopeRef{0, 0, a, false}, model::Keyframe{70000, 3.0}));
    model::Marker marker;
    marker.start = 120000;
    marker.name = QStringLiteral("Chorus");
    ASSERT_NE(s.addMarker(marker), 0u);
    const core::Id lane = f.controller->ensureAutomationLane(second, test::target(model::TargetKind::Pan));
    ASSERT_NE(lane, 0u);
    ASSERT_TRUE(s.setKeyframe(model::EnvelopeRef{second, lane, 0, false}, model::Keyframe{24000, -0.5}));
    ASSERT_TRUE(s.setKeyframe(model::EnvelopeRef{second, lane, 0, false}, model::Keyframe{96000, 0.7}));
    f.controller->setAutomationShown(second, true);
    f.controller->setLoopRange(model::FrameRange{144000, 48000});
    item->selection()->setTimeRange(model::FrameRange{168000, 24000});
    item->selection()->setClips({a});
    f.controller->setSnapTargets(SnapTargets{false, false, false, false});
    f.uiState.setTool(QStringLiteral("move"));

    TimelineCanvas canvas(f.controller.get());
    QWidget &window = canvas.window;
    ClipArea *area = canvas.area;
    window.resize(1200, 560);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));
    f.controller->setZoom(240.0, 0.0);
    f.controller->setScrollX(0.0);
    // Waveform tiles come from the pool: the picture is taken once every visible column has its peaks.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return test::waveformSettled(f.controller->waveformCache(), *s.data(),
                                     f.controller->viewState().framesPerPixel, area);
    }, 60000)) << "the waveform's tiles were not computed in a minute";
    saveShot(&window, "multitrack-clip-area.png");

    // The playhead at 0, clip a from x 200 to 600 in the first row; its body is filled with
    // the clip colour mixed towards the row colour.
    const QImage shot = area->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 70), ui::Theme::color(ui::Theme::currentTime));
    EXPECT_NE(shot.pixelColor(150, 70), shot.pixelColor(400, 4)) << "outside and inside the clip differ";

    // A real press, moves and release on the shown clip: 100 px right is 24000 frames.
    const QPoint grab(400, 90);
    QTest::mousePress(area, Qt::LeftButton, {}, grab);
    for (int dx = 10; dx <= 100; dx += 10)
        QTest::mouseMove(area, grab + QPoint(dx, 0));
    QTest::mouseRelease(area, Qt::LeftButton, {}, grab + QPoint(100, 0));
    EXPECT_EQ(s.data()->clip(a)->start, 72000);
    EXPECT_EQ(s.undoText(), QStringLiteral("Move Clips"));
    EXPECT_FALSE(s.inGesture());
    QCoreApplication::processEvents();
    saveShot(&window, "multitrack-clip-moved.png");
}

// Three pages of a session played with the view following page by page, the transport
// moving on between every tick of the controller and the paint it asks for, as on a busy
// machine: afterwards the screen shows the playhead's line in the ruler and across an empty
// row in its own column only, as a whole repaint does.
TEST_F(RealWindowMultitrack, PlaybackFollowedPageByPageLeavesNoPlayheadLineBehind)
{
    MultitrackFixture f;
    services::SessionItem *item = f.newSession(2);
    f.addClip(item, 0, 0, 240000);
    TimelineCanvas canvas(f.controller.get());
    QWidget &window = canvas.window;
    Ruler *ruler = canvas.ruler;
    ClipArea *area = canvas.area;
    window.resize(600, 300);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));
    f.controller->setZoom(100.0, 0.0);
    // Every page's waveform first: a tile arriving during the play would repaint the whole view.
    for (const double x : {0.0, 50000.0, 100000.0, 150000.0, 200000.0}) {
        f.controller->setScrollX(x);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return test::waveformSettled(f.controller->waveformCache(), *item->session()->data(), 100.0, area);
        }, 60000)) << "the waveform's tiles were not computed in a minute";
    }
    f.controller->setScrollX(0.0);

    ASSERT_TRUE(f.transport().playFrom(0));
    // The transport moves on right after each tick has marked what the views repaint, and
    // again after they have painted.
    const core::Frames step = 2 * core::Frames(f.device.outputConfig().blockFrames);
    bool playing = true;
    QObject::connect(f.controller.get(), &Controller::tick, &window, [&] {
        if (playing)
            f.advance(step);
    });
    QSignalSpy ticks(f.controller.get(), &Controller::tick);
    while (f.controller->playheadFrame() < 200000) {
        ASSERT_TRUE(ticks.wait(5000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        f.advance(step);
    }
    playing = false;
    ASSERT_GT(f.controller->viewState().scrollX, 100000.0) << "the view followed past two pages";
    // Taken while the transport still plays, standing still: nothing but the ticks repaint.
    const QImage shot = saveShot(&window, "multitrack-followed-play.png");

    const std::string line = ui::Theme::color(ui::Theme::currentTime).name().toStdString();
    const int playhead = int(std::floor((double(f.controller->playheadFrame()) - f.controller->viewState().scrollX) / 100.0));
    ASSERT_GE(playhead, 0);
    ASSERT_LT(playhead, area->width());
    struct Case {
        const char *name;
        QWidget *widget;
        int y; // a row the playhead's line crosses: the ruler's foot, the empty second track
    };
    const Case cases[] = {{"ruler", ruler, 31}, {"clip area", area, 180}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage fresh = c.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = c.widget->mapTo(&window, QPoint(0, c.y));
        const auto colour = [&](const QImage &image, int x, int y) { return image.pixelColor(x, y).name().toStdString(); };
        EXPECT_EQ(colour(fresh, playhead, c.y), line);
        QStringList left;
        for (int x = 0; x < c.widget->width(); ++x) {
            if (colour(shot, at.x() + x, at.y()) != colour(fresh, x, c.y))
                left.append(QString::number(x));
        }
        EXPECT_TRUE(left.isEmpty()) << "columns unlike a whole repaint: " << left.join(QStringLiteral(", ")).toStdString();
    }
    f.transport().stop();
    f.run(step);
}
