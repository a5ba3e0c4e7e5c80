// Writing automation while a session plays on the fake device: what is refused, lanes made
// by the pass and their points undone in one step, lanes of write-mode tracks armed at the
// start of playback, and a pass dropped when its session closes.

#include "services/live/AutomationService.h"
#include "services/MultitrackService.h"
#include "model/SessionData.h"

#include "LiveFixture.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

// Holds a session with one known track and enough audio to play. The track is kept by id, and its
// data is looked up through the session whenever a test asks for it.
struct AutomationRig : LiveFixture {
    SessionItem *item = nullptr;
    core::Id track = 0;

    AutomationRig()
    {
        // Setup failures use EXPECT because ASSERT can't be used in a constructor. A failure here
        // is recorded, but the constructor carries on.
        EXPECT_TRUE(session()
                        .newSession(NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2), 1, {}}, &item)
                        .ok);
        track = item->session()->data()->tracks[0]->id;
        // Ten seconds of audio to play.
        EXPECT_TRUE(session()
                        .multitrackService()
                        ->insertFile(item, track, f.wav(QStringLiteral("bed.wav"), 2, 48000, 480000), 0)
                        .ok);
    }

    AutomationService &automation() const { return *host->automation(); }
    model::Session &model() const { return *item->session(); }
    // Looks the track up again on each call, so that a test sees its lanes as they are after a
    // commit or an undo. The item and the track must still exist.
    const model::Track &trackData() const { return *model().data()->track(track); }

    void setMode(model::AutomationMode mode) const { EXPECT_TRUE(model().setTrackAutomationMode(track, mode)); }

    // Runs on after the start so that playback is under way when the test goes on. A failed ASSERT
    // leaves only this method, not the test that called it.
    void play()
    {
        ASSERT_TRUE(transport().playFrom(0));
        run(4800);
    }
};

model::AutomationTarget target(model::TargetKind kind)
{
    model::AutomationTarget t;
    t.kind = kind;
    return t;
}

} // namespace

TEST(AutomationService, RefusesATouchWhileStoppedOrOnATrackThatOnlyReads)
{
    AutomationRig rig;
    // Touch mode would allow writing, so the stopped transport is the one reason for this refusal.
    // A touch returns 0 when refused.
    rig.setMode(model::AutomationMode::Touch);
    EXPECT_EQ(rig.automation().touch(rig.item, rig.track, target(model::TargetKind::Volume), -6.0), 0u);
    EXPECT_TRUE(rig.trackData().lanes.isEmpty()) << "a refused touch makes no lane";

    rig.play();
    // Now playback runs and the mode is what refuses. The null item after it must be turned down
    // in the same way.
    rig.setMode(model::AutomationMode::Read);
    EXPECT_EQ(rig.automation().touch(rig.item, rig.track, target(model::TargetKind::Volume), -6.0), 0u);
    EXPECT_EQ(rig.automation().touch(nullptr, rig.track, target(model::TargetKind::Volume), -6.0), 0u);
    EXPECT_FALSE(rig.automation().isWriting());
    EXPECT_TRUE(rig.trackData().lanes.isEmpty());
}

TEST(AutomationService, OneUndoRemovesAWrittenPassWithTheLanesItMade)
{
    for (int lanes : {1, 2}) {
        SCOPED_TRACE(lanes);
        AutomationRig rig;
        rig.setMode(model::AutomationMode::Touch);
        // Taken after the mode is set, so that step is not counted as part of the pass.
        const int stepsBefore = rig.model().historyIndex();
        rig.play();
        QSignalSpy committed(&rig.automation(), &AutomationService::committed);
        // The track has no lane yet, so an accepted touch has to make one. The nonzero number it
        // returns names this touch in setValue and release.
        const quint64 volume = rig.automation().touch(rig.item, rig.track, target(model::TargetKind::Volume), -6.0);
        ASSERT_NE(volume, 0u);
        EXPECT_TRUE(rig.automation().isWriting());
        quint64 pan = 0;
        if (lanes == 2) {
            pan = rig.automation().touch(rig.item, rig.track, target(model::TargetKind::Pan), 0.5);
            ASSERT_NE(pan, 0u);
        }
        // The volume goes from -7 to -16 and the pan from 0.4 to -0.5. Running after each change
        // gives every value some playing time, so it can reach the lane.
        for (int step = 1; step <= 10; ++step) {
            rig.automation().setValue(volume, -6.0 - step);
            if (pan)
                rig.automation().setValue(pan, 0.5 - 0.1 * step);
            rig.run(4800);
        }
        rig.automation().release(volume);
        if (pan)
            rig.automation().release(pan);
        // The result is looked at only after stopping and running a little longer, which gives the
        // commit time to arrive.
        rig.transport().stop();
        rig.run(960);
        ASSERT_EQ(committed.count(), 1) << "stopping stores the pass";
        const OpResult result = committed.at(0).at(0).value<OpResult>();
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_FALSE(rig.automation().isWriting());

        const model::Lane *lane = rig.trackData().findLane(target(model::TargetKind::Volume));
        ASSERT_TRUE(lane);
        ASSERT_GE(lane->envelope.keys.size(), 2);
        // The pass wrote the values it was given: from -6 dB down to -16 dB.
        double lowest = 0.0;
        // The search starts from 0, above the written values. The last step, -6 - 10, gives the
        // -16 expected.
        for (const model::Keyframe &key : lane->envelope.keys)
            lowest = std::min(lowest, key.value);
        EXPECT_NEAR(lowest, -16.0, 1e-9);
        // One step more than before the pass, whether it wrote one lane or two.
        EXPECT_EQ(rig.model().historyIndex(), stepsBefore + 1);
        // A single new lane takes its points into the step that made it; more are merged.
        EXPECT_EQ(rig.model().undoText(),
                  lanes == 1 ? QStringLiteral("Add Automation Lane") : QStringLiteral("Write Automation"));

        // A single undo must take away both the points and the lanes, leaving the track as it was.
        ASSERT_TRUE(rig.model().undo());
        EXPECT_TRUE(rig.trackData().lanes.isEmpty());
        EXPECT_EQ(rig.model().historyIndex(), stepsBefore);
    }
}

TEST(AutomationService, PlayingArmsTheLanesOfAWriteModeTrack)
{
    AutomationRig rig;
    // Two lanes with a point each, so that the pass has something to overwrite.
    ASSERT_NE(rig.model().addLane(rig.track, target(model::TargetKind::Volume)), 0u);
    ASSERT_NE(rig.model().addLane(rig.track, target(model::TargetKind::Pan)), 0u);
    // Pan is left alone, which is why 0 is the value expected for its lane further down.
    ASSERT_TRUE(rig.model().setTrackVolume(rig.track, -3.0));
    rig.setMode(model::AutomationMode::Write);
    // The spy is set up before playback because in write mode the pass begins with it; no touch is
    // made in this test.
    QSignalSpy committed(&rig.automation(), &AutomationService::committed);
    rig.play();
    EXPECT_TRUE(rig.automation().isWriting());
    rig.run(48000);
    rig.transport().stop();
    rig.run(960);
    ASSERT_EQ(committed.count(), 1);
    EXPECT_TRUE(committed.at(0).at(0).value<OpResult>().ok);
    for (const model::Lane &lane : rig.trackData().lanes) {
        SCOPED_TRACE(int(lane.target.kind));
        // Without this check an empty lane would pass, as the loop over its points would compare
        // nothing.
        ASSERT_FALSE(lane.envelope.keys.isEmpty());
        // Each lane kept the track's own value through the pass.
        const double expected = lane.target.kind == model::TargetKind::Volume ? -3.0 : 0.0;
        for (const model::Keyframe &key : lane.envelope.keys)
            EXPECT_NEAR(key.value, expected, 1e-9);
    }
}

TEST(AutomationService, ClosingTheSessionDropsThePass)
{
    AutomationRig rig;
    rig.setMode(model::AutomationMode::Latch);
    rig.play();
    ASSERT_NE(rig.automation().touch(rig.item, rig.track, target(model::TargetKind::Volume), -6.0), 0u);
    // Both spies start after the touch, so they count only what closing causes.
    QSignalSpy writing(&rig.automation(), &AutomationService::writingChanged);
    QSignalSpy committed(&rig.automation(), &AutomationService::committed);
    // The callback answers the question about changes with Discard, so the close can go through.
    // The item must not be used after this.
    ASSERT_TRUE(rig.session().close(rig.item, [](OpenItem *, bool) { return CloseAnswer::Discard; }).ok);
    EXPECT_FALSE(rig.automation().isWriting());
    EXPECT_GE(writing.count(), 1);
    EXPECT_EQ(committed.count(), 0);

    // Nothing left to finish: a success that emits nothing.
    const OpResult again = rig.automation().finish();
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.message.isEmpty());
    EXPECT_EQ(committed.count(), 0);
}
