// The timeline and mixer pages in a real window on a (virtual) X display: where the clips
// are painted, and a fader driven by real mouse events through the controller's gestures.
// Screenshots go to the folder WL_MULTITRACK_SHOTS names.

#include "MultitrackFixture.h"

#include "ui/kit/Theme.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/Ruler.h"
#include "ui/multitrack/TrackView.h"
#include "ui/multitrack/ValueScale.h"

#include <QDir>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

constexpr int kFaderSteps = 1000;

void saveShot(QWidget *window, const char *name)
{
    const QByteArray dir = qgetenv("WL_MULTITRACK_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name)));
}

// A stand-in for a channel strip's fader: a slider on the volume taper whose press, moves
// and release are the controller's gesture.
QSlider *volumeFader(Controller *controller, core::Id track, QWidget *parent)
{
    auto *fader = new QSlider(Qt::Vertical, parent);
    fader->setObjectName(QStringLiteral("testFader"));
    fader->setRange(0, kFaderSteps);
    fader->setValue(int(volumeToPosition(0.0) * kFaderSteps));
    fader->setFixedSize(40, 300);
    const auto volume = test::target(model::TargetKind::Volume);
    QObject::connect(fader, &QSlider::sliderPressed, controller, [=] { controller->beginGesture(track, volume); });
    QObject::connect(fader, &QSlider::sliderMoved, controller, [=](int value) {
        controller->setGestureValue(track, volume, positionToVolume(double(value) / kFaderSteps));
    });
    QObject::connect(fader, &QSlider::sliderReleased, controller, [=] { controller->endGesture(track, volume); });
    return fader;
}

} // namespace

TEST(RealWindowMultitrack, ClipsStandWhereTheirFramesAreAndAFaderDragIsOneStep)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(2);
    f.addClip(item, 0, 48000, 48000);
    f.addClip(item, 1, 0, 24000);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Multitrack"));
    auto *layout = new QVBoxLayout(&window);
    auto *timeline = new TrackView(f.controller.get(), &window);
    auto *mixer = new MixerView(f.controller.get(), &window);
    mixer->setMinimumHeight(80);
    const core::Id track = MultitrackFixture::trackId(item, 0);
    QSlider *fader = volumeFader(f.controller.get(), track, &window);
    layout->addWidget(timeline, 3);
    layout->addWidget(mixer, 1);
    layout->addWidget(fader);
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(f.controller->viewWidth(), timeline->width()) << "the page reports its size";

    // 480 frames a pixel: the first clip covers columns 100 to 200 of the first row.
    f.controller->setZoom(480.0, 0.0);
    f.controller->setScrollX(0.0);
    QCoreApplication::processEvents();
    const QImage shot = timeline->grab().toImage();
    const auto data = f.controller->snapshot();
    const TrackLayout::Row &row = f.controller->layout().rows().at(0);
    const int y = row.y + row.height / 2;
    const QColor clip = clipColor(*data->clips.front(), trackColor(*data->tracks.at(0), 0));
    EXPECT_EQ(shot.pixelColor(102, y), clip);
    EXPECT_EQ(shot.pixelColor(197, y), clip);
    EXPECT_EQ(shot.pixelColor(97, y), ui::Theme::color(ui::Theme::timelineRow));
    EXPECT_EQ(shot.pixelColor(203, y), ui::Theme::color(ui::Theme::timelineRow));
    // The second track's clip ends at 24000 frames: column 50.
    const TrackLayout::Row &second = f.controller->layout().rows().at(1);
    const QColor secondClip = trackColor(*data->tracks.at(1), 1);
    EXPECT_EQ(shot.pixelColor(47, second.y + second.height / 2), secondClip);
    EXPECT_NE(shot.pixelColor(53, second.y + second.height / 2), secondClip);
    saveShot(&window, "multitrack-pages.png");

    // The fader dragged down with the mouse: the drag is one undo step, and the mixer shows it.
    const int steps = item->session()->historyIndex();
    const QPoint handle(fader->width() / 2, int(fader->height() * (1.0 - volumeToPosition(0.0))));
    QTest::mousePress(fader, Qt::LeftButton, {}, handle);
    for (int dy = 10; dy <= 60; dy += 10)
        QTest::mouseMove(fader, handle + QPoint(0, dy));
    QTest::mouseRelease(fader, Qt::LeftButton, {}, handle + QPoint(0, 60));
    EXPECT_EQ(item->session()->historyIndex(), steps + 1);
    EXPECT_EQ(item->session()->undoText(), QStringLiteral("Track Volume"));
    const double volume = item->session()->data()->track(track)->volumeDb;
    EXPECT_LT(volume, -1.0);
    EXPECT_DOUBLE_EQ(volume, positionToVolume(double(fader->value()) / kFaderSteps));
    EXPECT_FALSE(item->session()->inGesture());
    QCoreApplication::processEvents();
    saveShot(&window, "multitrack-fader.png");
    ASSERT_TRUE(item->session()->undo());
    EXPECT_EQ(item->session()->data()->track(track)->volumeDb, 0.0);
}

// The ruler and the clip area of a session with clips, fades, a crossfade, envelopes, a lane,
// markers, a loop and a time selection in a real window; then a clip dragged with the mouse.
TEST(RealWindowMultitrack, ClipAreaShowsTheArrangementAndAClipFollowsTheMouse)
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

    QWidget window;
    window.setWindowTitle(QStringLiteral("Timeline canvas"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *ruler = new Ruler(f.controller.get(), &window);
    auto *area = new ClipArea(f.controller.get(), &window);
    layout->addWidget(ruler);
    layout->addWidget(area, 1);
    window.resize(1200, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    f.controller->setZoom(240.0, 0.0);
    f.controller->setScrollX(0.0);
    // Waveform tiles come from the pool: wait until every visible column has its peaks.
    QTest::qWait(400);
    QCoreApplication::processEvents();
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
