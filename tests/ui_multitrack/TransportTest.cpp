// Transport and recording from the multitrack view on the fake device: locating, scrubbing,
// looping and playing, following the playhead, and recording into armed tracks.

#include "MultitrackFixture.h"

#include "services/live/DeviceService.h"
#include "services/live/RecordingService.h"

#include <QSignalSpy>
#include <QTest>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

struct TransportRig : MultitrackFixture {
    services::SessionItem *item = nullptr;

    explicit TransportRig(bool withEngine = true) : MultitrackFixture(withEngine)
    {
        // Every input channel holds a constant, so a take is easy to recognise.
        device.setInputGenerator([](core::Frames, int channel) { return channel == 0 ? 0.5f : -0.25f; });
        item = newSession(2);
        addClip(item, 1, 0, 480000); // ten seconds to play on the second track
    }

    void arm(int trackIndex) const
    {
        const core::Id track = trackId(item, trackIndex);
        EXPECT_TRUE(item->session()->setTrackRecordArm(track, true));
        EXPECT_TRUE(item->session()->setTrackInput(track, model::InputSource{0, 2}));
    }

    // Until the controller's next tick, which reads the transport as it stands now.
    void nextTick() const
    {
        QSignalSpy ticked(controller.get(), &Controller::tick);
        EXPECT_TRUE(ticked.wait(2000));
    }

    QList<const model::Clip *> clipsOn(int trackIndex) const
    {
        return item->session()->data()->clipsOnTrack(trackId(item, trackIndex));
    }
};

} // namespace

TEST(MultitrackTransport, LocateScrubLoopAndPlay)
{
    TransportRig rig;
    QSignalSpy ticks(rig.controller.get(), &Controller::tick);
    rig.controller->locate(-5);
    EXPECT_EQ(rig.controller->playheadFrame(), 0);
    EXPECT_EQ(rig.controller->cursorFrame(), 0);
    rig.controller->locate(48000);
    EXPECT_EQ(rig.controller->playheadFrame(), 48000);
    EXPECT_EQ(rig.transport().cursor(), 48000);
    EXPECT_GE(ticks.count(), 2);

    ASSERT_TRUE(rig.transport().play());
    rig.run(9600);
    EXPECT_TRUE(rig.controller->isPlaying());
    EXPECT_EQ(rig.controller->playheadFrame(), rig.transport().position());
    EXPECT_NEAR(double(rig.controller->playheadFrame()), 48000.0 + 9600.0, 2.0 * rig.device.outputConfig().blockFrames);
    rig.transport().stop();
    rig.run(960);
    EXPECT_FALSE(rig.controller->isPlaying());

    rig.controller->scrubBegin(100000);
    rig.controller->scrubTo(120000);
    EXPECT_EQ(rig.transport().cursor(), 120000);
    EXPECT_EQ(rig.controller->cursorFrame(), 120000) << "the transport's cursor reaches the controller";
    rig.run(48000);
    EXPECT_NEAR(double(rig.player().position()), 120000.0, 960.0);
    rig.controller->scrubEnd();
    rig.transport().stop();
    rig.run(960);

    // A loop over the time selection: playing from its start never leaves it.
    QSignalSpy view(rig.controller.get(), &Controller::viewChanged);
    const model::FrameRange loop{48000, 24000};
    rig.item->selection()->setTimeRange(loop);
    rig.controller->setLoopRange(loop);
    EXPECT_EQ(view.count(), 1);
    EXPECT_TRUE(rig.transport().isLooping());
    rig.controller->setLoopRange(loop);
    EXPECT_EQ(view.count(), 1) << "the same range changes nothing";
    ASSERT_TRUE(rig.transport().play());
    for (int pass = 0; pass < 6; ++pass) {
        rig.run(9600);
        EXPECT_GE(rig.controller->playheadFrame(), loop.start);
        EXPECT_LT(rig.controller->playheadFrame(), loop.start + loop.length);
    }
    rig.controller->setLoopRange({});
    EXPECT_FALSE(rig.transport().isLooping());
}

TEST(MultitrackTransport, TheViewsTickRestsWhileNothingMovesAndWakesForWhatMoves)
{
    TransportRig rig;
    Controller &controller = *rig.controller;
    const auto rests = [&controller] { return QTest::qWaitFor([&controller] { return !controller.isTicking(); }, 10000); };
    ASSERT_TRUE(rests()) << "a session at rest keeps its views' tick running";

    ASSERT_TRUE(rig.transport().play());
    EXPECT_TRUE(controller.isTicking());
    rig.run(9600);
    rig.nextTick();
    QTest::qWait(200);
    EXPECT_TRUE(controller.isTicking()) << "the tick rested while the transport played";
    rig.transport().stop();
    rig.run(960);
    ASSERT_TRUE(rests()) << "the tick runs on after playback stopped";

    // A locate while stopped moves the playhead the views show.
    controller.locate(96000);
    EXPECT_TRUE(controller.isTicking());
    ASSERT_TRUE(rests());
    rig.controller->scrubBegin(100000);
    EXPECT_TRUE(controller.isTicking());
    rig.controller->scrubEnd();
    rig.run(960);
    ASSERT_TRUE(rests());
}

TEST(MultitrackTransport, CentreModeFollowsThePlayheadBackAfterALoopWraps)
{
    TransportRig rig;
    rig.session->preferences()->setScrollMode(2);
    rig.controller->setViewSize(800, 300);
    rig.controller->setZoom(16.0, 0.0); // the middle of the view is 6400 frames from its left edge
    // A loop shorter than half the view: when it wraps, the playhead stays inside the view.
    const model::FrameRange loop{48000, 4800};
    rig.item->selection()->setTimeRange(loop);
    rig.controller->setLoopRange(loop);
    ASSERT_TRUE(rig.transport().play());
    rig.run(3840);
    rig.nextTick();
    const qint64 before = rig.controller->playheadFrame();
    EXPECT_DOUBLE_EQ(rig.controller->viewState().scrollX, double(before) - 6400.0) << "the playhead stands in the middle";

    // Past the loop's end the playhead jumps back to its start.
    rig.run(1920);
    rig.nextTick();
    const qint64 after = rig.controller->playheadFrame();
    ASSERT_LT(after, before);
    EXPECT_DOUBLE_EQ(rig.controller->viewState().scrollX, double(after) - 6400.0);

    // Page mode leaves a playhead alone while it is in view.
    rig.session->preferences()->setScrollMode(1);
    const double scroll = rig.controller->viewState().scrollX;
    rig.run(1920);
    rig.nextTick();
    EXPECT_EQ(rig.controller->viewState().scrollX, scroll);
}

TEST(MultitrackTransport, RecordingIntoArmedTracks)
{
    TransportRig rig;
    EXPECT_FALSE(rig.controller->startRecording());
    EXPECT_EQ(rig.notices, QStringList{QStringLiteral("Arm a track for recording first.")});
    EXPECT_FALSE(rig.controller->isRecording());
    EXPECT_FALSE(rig.controller->isPlaying()) << "a refused start leaves the transport alone";

    rig.arm(0);
    rig.controller->locate(48000);
    ASSERT_TRUE(rig.controller->startRecording()) << rig.notices.join(u'\n').toStdString();
    EXPECT_TRUE(rig.controller->isRecording());
    EXPECT_EQ(rig.controller->recordStartFrame(), 48000);
    ASSERT_EQ(rig.controller->recordingLanes().size(), 1);
    EXPECT_EQ(rig.controller->recordingLanes()[0].track, MultitrackFixture::trackId(rig.item, 0));
    EXPECT_EQ(rig.controller->recordingLanes()[0].start, 48000);
    rig.run(48000);
    // The recording's level poll and the view's tick run on timers of their own; the range
    // grows at the first tick after a poll, whichever fires first.
    for (int tick = 0; tick < 10 && rig.controller->recordingLanes().size() == 1
                       && rig.controller->recordingLanes()[0].end <= 48000;
         ++tick)
        rig.nextTick();
    ASSERT_EQ(rig.controller->recordingLanes().size(), 1);
    EXPECT_GT(rig.controller->recordingLanes()[0].end, 48000) << "the live range grows";
    rig.controller->toggleRecord();
    EXPECT_FALSE(rig.controller->isRecording());
    EXPECT_TRUE(rig.controller->recordingLanes().isEmpty());

    const auto takes = rig.clipsOn(0);
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0]->start, 48000);
    EXPECT_NEAR(double(takes[0]->length), 48000.0, 2.0 * rig.device.outputConfig().blockFrames);
    EXPECT_EQ(rig.item->session()->undoText(), QStringLiteral("Record"));
    EXPECT_EQ(rig.notices.size(), 1);

    // Punching in records the time selection whatever the playhead.
    rig.controller->locate(0);
    rig.item->selection()->setTimeRange({144000, 24000});
    rig.controller->setPunch(true);
    ASSERT_TRUE(rig.controller->startRecording());
    EXPECT_EQ(rig.controller->recordStartFrame(), 144000);
    EXPECT_EQ(rig.controller->recordingLanes()[0].start, 144000);
    rig.run(192000);
    rig.controller->stopRecording();
    const auto punched = rig.clipsOn(0);
    ASSERT_EQ(punched.size(), 2);
    EXPECT_EQ(punched[1]->start, 144000);
    EXPECT_EQ(punched[1]->length, 24000);
}

TEST(MultitrackTransport, WithoutAnEngineNothingPlaysOrRecords)
{
    TransportRig rig(false);
    rig.arm(0);
    rig.controller->locate(-5);
    EXPECT_EQ(rig.controller->playheadFrame(), 0);
    rig.controller->locate(4800);
    EXPECT_EQ(rig.controller->playheadFrame(), 4800);
    EXPECT_FALSE(rig.controller->isPlaying());
    EXPECT_EQ(rig.controller->livePeaks(), nullptr);
    EXPECT_EQ(rig.controller->trackMeters(MultitrackFixture::trackId(rig.item, 0)), nullptr);
    EXPECT_FALSE(rig.controller->startRecording());
    EXPECT_EQ(rig.notices, QStringList{QStringLiteral("Recording needs an audio input device.")});
}

TEST(MultitrackTransport, AnotherSessionsEngineIsNeverDriven)
{
    // The only engine belongs to another services Session, devices open: the controller of a
    // session without a host leaves it alone and says why it cannot record.
    MultitrackFixture engine;
    engine.controller.reset();
    ASSERT_TRUE(engine.host->devices()->openOutput().ok);
    ASSERT_TRUE(engine.host->devices()->openInput(2).ok);
    services::Session own;
    QStringList notices;
    ui::panels::EditorServices services = engine.services();
    services.session = &own;
    services.showMessage = [&notices](const QString &text) { notices.append(text); };
    Controller controller;
    controller.attach(services);
    services::SessionItem *item = nullptr;
    ASSERT_TRUE(own.newSession(services::NewSessionSettings{QString(), 48000, 24, core::fromChannelCount(2), 1, {}}, &item)
                    .ok);
    ASSERT_EQ(controller.item(), item);
    const core::Id track = MultitrackFixture::trackId(item, 0);
    ASSERT_TRUE(item->session()->setTrackRecordArm(track, true));

    EXPECT_EQ(controller.transport(), nullptr);
    controller.locate(48000);
    EXPECT_EQ(controller.playheadFrame(), 48000);
    controller.scrubBegin(96000);
    controller.scrubTo(120000);
    controller.scrubEnd();
    controller.setLoopRange({48000, 24000});
    EXPECT_FALSE(controller.startRecording());
    EXPECT_EQ(notices, QStringList{QStringLiteral("Recording needs an audio input device.")});
    EXPECT_FALSE(controller.isRecording());
    engine.run(4800);
    EXPECT_EQ(engine.transport().cursor(), 0);
    EXPECT_FALSE(engine.transport().isPlaying());
    EXPECT_FALSE(engine.transport().isLooping());
    EXPECT_EQ(engine.player().position(), 0);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(controller.trackMeters(track), nullptr);
    EXPECT_EQ(controller.livePeaks(), nullptr);
    controller.bindItem(nullptr);
}
