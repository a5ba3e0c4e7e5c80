// Control gestures: a drag while stopped is one undo step named by the control, a drag while
// the transport writes automation becomes keyframes on the track's lane, and a drag cut off
// by switching items leaves no session inside a gesture.

#include "MultitrackFixture.h"

#include "services/live/AutomationService.h"
#include "ui/multitrack/ValueScale.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;
using cv::test::target;

namespace {

// A session of one track with a clip, plus a bus, a send and an effect, so that each kind of
// control has something to act on. The ids stay valid for the rig's life unless a test removes
// what they name.
struct GestureRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id track = 0;
    core::Id bus = 0;
    core::Id send = 0;
    core::Id effect = 0;

    explicit GestureRig(bool withEngine = true) : MultitrackFixture(withEngine)
    {
        item = newSession(1);
        track = trackId(item, 0);
        addClip(item, 0, 0, 480000); // ten seconds to play
        bus = model().addTrack(model::TrackKind::Bus, core::fromChannelCount(2), QStringLiteral("Reverb"));
        // The constructor checks with EXPECT, since gtest's ASSERT macros return from the
        // enclosing function in a way a constructor does not allow.
        EXPECT_NE(bus, 0u);
        // The send needs the bus's id, so the bus comes first. Its -12 dB is the level the send
        // case expects back after its undo.
        send = model().addSend(track, bus, -12.0, false);
        EXPECT_NE(send, 0u);
        effect = model().addEffect(model::RackRef{track, 0}, QStringLiteral("amplify"), {});
        EXPECT_NE(effect, 0u);
    }

    // Reads the rig's own item, not the one the controller shows, so a test still reaches the
    // first session after another has become active.
    model::Session &model() const { return *item->session(); }
    // Looked up anew at each call, so a read after an edit or an undo sees the session's current
    // data. The track must exist: the result is dereferenced unchecked.
    const model::Track &trackData() const { return *model().data()->track(track); }

    // A control grabbed, moved through the values and released.
    void drag(const model::AutomationTarget &t, std::initializer_list<double> values) const
    {
        // With an empty list the control is grabbed and released without any value in between.
        controller->beginGesture(track, t);
        for (double value : values)
            controller->setGestureValue(track, t, value);
        controller->endGesture(track, t);
    }

    void play()
    {
        // An ASSERT that fails here leaves only play(), not the test that called it, and it needs
        // the void return type.
        ASSERT_TRUE(transport().playFrom(0));
        run(4800);
        ASSERT_TRUE(controller->isPlaying());
    }

    void stop()
    {
        transport().stop();
        // The transport is run on after the stop request, so that the tests read lanes and history
        // after the end of the pass and not in the middle of it.
        run(960);
    }
};

// The target names only the send; the track it leaves from is passed to the controller separately.
model::AutomationTarget sendLevel(core::Id send)
{
    model::AutomationTarget t = target(model::TargetKind::SendLevel);
    t.send = send;
    return t;
}

model::AutomationTarget effectParam(core::Id effect, const char *param)
{
    model::AutomationTarget t = target(model::TargetKind::EffectParam);
    t.effect = effect;
    t.param = QString::fromLatin1(param);
    return t;
}

} // namespace

TEST(MultitrackGestures, ADragWhileStoppedIsOneUndoStepNamedByTheControl)
{
    GestureRig rig;
    // The last of a case's values equals its `after`, and `before` is what the rig started with.
    // Two of the readers hold the rig by reference, so it is declared first.
    const struct {
        const char *undo;
        model::AutomationTarget target;
        std::initializer_list<double> values;
        std::function<double(const model::Track &)> read;
        double before;
        double after;
    } cases[] = {
        {"Track Volume", target(model::TargetKind::Volume), {-3.0, -6.0, -9.5},
         [](const model::Track &t) { return t.volumeDb; }, 0.0, -9.5},
        {"Track Pan", target(model::TargetKind::Pan), {0.1, -0.4},
         [](const model::Track &t) { return t.pan; }, 0.0, -0.4},
        {"Mute Track", target(model::TargetKind::Mute), {1.0},
         [](const model::Track &t) { return t.mute ? 1.0 : 0.0; }, 0.0, 1.0},
        {"Send Level", sendLevel(rig.send), {-10.0, -4.0},
         [&rig](const model::Track &t) { return t.send(rig.send)->levelDb; }, -12.0, -4.0},
        {"Edit Effect", effectParam(rig.effect, "gain"), {2.0, 6.0},
         [&rig](const model::Track &t) { return t.rack.effects.at(rackIndexOf(t.rack, rig.effect)).params.number(QStringLiteral("gain"), 0.0); },
         0.0, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.undo);
        // Taken anew for each case, just before the drag, so that only the drag's own step is
        // counted.
        const int steps = rig.model().historyIndex();
        rig.drag(c.target, c.values);
        EXPECT_EQ(rig.model().historyIndex(), steps + 1);
        EXPECT_EQ(rig.model().undoText(), QString::fromLatin1(c.undo));
        EXPECT_DOUBLE_EQ(c.read(rig.trackData()), c.after);
        EXPECT_FALSE(rig.model().inGesture());
        // Besides being checked, this puts the control back for the next case. If each value were
        // a step, one undo of the volume drag would stop at -6 dB instead of reaching 0.
        ASSERT_TRUE(rig.model().undo());
        EXPECT_DOUBLE_EQ(c.read(rig.trackData()), c.before) << "one undo takes back the whole drag";
    }
    EXPECT_TRUE(rig.trackData().lanes.isEmpty()) << "nothing is written while stopped";
    EXPECT_TRUE(rig.notices.isEmpty());
}

TEST(MultitrackGestures, GrabbingWithoutMovingOrTwiceChangesNothing)
{
    GestureRig rig;
    const auto volume = target(model::TargetKind::Volume);
    const int steps = rig.model().historyIndex();
    // No value arrives between grab and release, so there is nothing to record and the history
    // index stays put.
    rig.drag(volume, {});
    EXPECT_EQ(rig.model().historyIndex(), steps);

    rig.controller->beginGesture(rig.track, volume);
    rig.controller->setGestureValue(rig.track, volume, -6.0);
    rig.controller->beginGesture(rig.track, volume); // the first grab stands
    rig.controller->setGestureValue(rig.track, volume, -7.0);
    EXPECT_TRUE(rig.controller->hasOpenGestures());
    // One release is enough after two grabs: grabs are not counted. Both -6 and -7 belong to the
    // same step, which ends at -7.
    rig.controller->endGesture(rig.track, volume);
    EXPECT_FALSE(rig.controller->hasOpenGestures());
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.trackData().volumeDb, -7.0);

    // A send deleted meanwhile takes nothing and says nothing.
    ASSERT_TRUE(rig.model().removeSend(rig.track, rig.send));
    // Read after the removal, so that whatever the removal did to the history is not mistaken for
    // an effect of the drag.
    const int afterRemoval = rig.model().historyIndex();
    rig.drag(sendLevel(rig.send), {-3.0});
    EXPECT_EQ(rig.model().historyIndex(), afterRemoval);
    EXPECT_TRUE(rig.notices.isEmpty());

    // A busy item takes no gesture at all.
    rig.item->setBusy(true);
    // The whole grab, move and release happens while the item is busy. The volume is read once it
    // is free again and must still be the -7 dB left above.
    rig.drag(volume, {-20.0});
    rig.item->setBusy(false);
    EXPECT_EQ(rig.trackData().volumeDb, -7.0);
}

TEST(MultitrackGestures, PlayingInAWritingModeWritesAutomation)
{
    const struct {
        model::AutomationMode mode;
        bool holds; // the control keeps showing its last value until the transport stops
    } modes[] = {{model::AutomationMode::Write, true},
                 {model::AutomationMode::Latch, true},
                 {model::AutomationMode::Touch, false}};
    for (const auto &c : modes) {
        SCOPED_TRACE(int(c.mode));
        // A new rig for each mode, so no lane or held value is carried over from the mode before.
        GestureRig rig;
        ASSERT_TRUE(rig.model().setTrackAutomationMode(rig.track, c.mode));
        const auto volume = target(model::TargetKind::Volume);
        // Taken after the mode is set, so the mode change does not count towards the one step
        // expected of the pass.
        const int steps = rig.model().historyIndex();
        rig.play();
        rig.controller->beginGesture(rig.track, volume);
        // Eight moves of -2 dB end at -16 dB. With 4800 frames after each, the pass stays far
        // inside the ten-second clip.
        for (int step = 1; step <= 8; ++step) {
            rig.controller->setGestureValue(rig.track, volume, -2.0 * step);
            EXPECT_EQ(rig.controller->gestureValue(rig.trackData(), volume), -2.0 * step);
            rig.run(4800);
        }
        rig.controller->endGesture(rig.track, volume);
        EXPECT_FALSE(rig.model().inGesture()) << "a written drag opens no undo step of its own";
        // After release Write and Latch still show -16 dB, while Touch lets go at once and shows
        // the track's own 0 dB.
        EXPECT_EQ(rig.controller->gestureValue(rig.trackData(), volume), c.holds ? -16.0 : 0.0);
        rig.run(4800);
        rig.stop();
        EXPECT_FALSE(rig.controller->isPlaying());

        EXPECT_EQ(rig.trackData().volumeDb, 0.0) << "the track's own volume stays";
        const model::Lane *lane = rig.trackData().findLane(volume);
        ASSERT_TRUE(lane);
        ASSERT_GE(lane->envelope.keys.size(), 2);
        // The search is for the lowest key, not the last one, so the same check serves the modes
        // that hold the value and the one that lets it go.
        double lowest = 0.0;
        for (const model::Keyframe &key : lane->envelope.keys)
            lowest = std::min(lowest, key.value);
        EXPECT_NEAR(lowest, -16.0, 1e-9);
        EXPECT_EQ(rig.model().historyIndex(), steps + 1) << "the pass is one step";
        // The lane itself belongs to the pass's step, so one undo removes the lane and not only
        // its keys.
        ASSERT_TRUE(rig.model().undo());
        EXPECT_FALSE(rig.trackData().findLane(volume));
    }
}

TEST(MultitrackGestures, TheMuteButtonDuringWritePlaybackMakesItsLane)
{
    GestureRig rig;
    ASSERT_TRUE(rig.model().setTrackAutomationMode(rig.track, model::AutomationMode::Write));
    const auto mute = target(model::TargetKind::Mute);
    // Makes sure that a lane found after the pass was made by the pass.
    ASSERT_FALSE(rig.trackData().findLane(mute));
    rig.play();
    rig.controller->beginGesture(rig.track, mute);
    rig.controller->setGestureValue(rig.track, mute, 1.0);
    rig.run(9600);
    rig.controller->endGesture(rig.track, mute);
    rig.run(4800);
    rig.stop();
    const model::Lane *lane = rig.trackData().findLane(mute);
    ASSERT_TRUE(lane);
    bool muted = false;
    // A mute key counts as on from 0.5 upwards. One such key is enough, wherever it stands in the
    // lane.
    for (const model::Keyframe &key : lane->envelope.keys)
        muted = muted || key.value >= 0.5;
    EXPECT_TRUE(muted);
    // The button's value went to the lane only. While stopped, the same gesture sets the track's
    // own flag instead.
    EXPECT_FALSE(rig.trackData().mute);
}

TEST(MultitrackGestures, SwitchingItemsInTheMiddleOfADragClosesIt)
{
    GestureRig rig;
    const auto volume = target(model::TargetKind::Volume);
    const int steps = rig.model().historyIndex();
    rig.controller->beginGesture(rig.track, volume);
    rig.controller->setGestureValue(rig.track, volume, -6.0);
    ASSERT_TRUE(rig.model().inGesture());

    // The new session becomes the active item, which the next line confirms; the switch happens
    // with the volume still held at -6 dB.
    services::SessionItem *other = rig.newSession(1);
    ASSERT_EQ(rig.controller->item(), other);
    EXPECT_FALSE(rig.controller->hasOpenGestures());
    EXPECT_FALSE(rig.model().inGesture()) << "the first session is left outside any gesture";
    // The cut-off drag is kept as a finished step, not rolled back: the volume stays at -6 dB and
    // can be undone.
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Track Volume"));

    // What the cut-off control still sends reaches neither session, though the other
    // session's first track has the same id.
    const core::Id otherTrack = MultitrackFixture::trackId(other, 0);
    // Equal ids are what give the late calls below their point: the id they carry is valid in the
    // session now shown, so an unknown track cannot be why they are ignored.
    ASSERT_EQ(otherTrack, rig.track);
    rig.controller->setGestureValue(rig.track, volume, -9.0);
    rig.controller->endGesture(rig.track, volume);
    EXPECT_EQ(rig.trackData().volumeDb, -6.0);
    EXPECT_EQ(other->session()->data()->track(otherTrack)->volumeDb, 0.0);
    EXPECT_FALSE(other->session()->canUndo());

    // Both sessions go on editing and undoing in steps of their own.
    rig.controller->beginGesture(otherTrack, volume);
    rig.controller->setGestureValue(otherTrack, volume, -3.0);
    rig.controller->endGesture(otherTrack, volume);
    EXPECT_EQ(other->session()->undoText(), QStringLiteral("Track Volume"));
    ASSERT_TRUE(other->session()->undo());
    EXPECT_EQ(other->session()->data()->track(otherTrack)->volumeDb, 0.0);
    // Takes back the cut-off drag, which returns the history index to `steps`. The pan edit then
    // brings it to `steps + 1` under its own name, so it was not joined to the volume step.
    ASSERT_TRUE(rig.model().undo());
    EXPECT_EQ(rig.trackData().volumeDb, 0.0);
    ASSERT_TRUE(rig.model().setTrackPan(rig.track, 0.5));
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Track Pan")) << "a later edit is a step of its own";
}

TEST(MultitrackGestures, SwitchingItemsInTheMiddleOfAWrittenDragEndsIt)
{
    GestureRig rig;
    ASSERT_TRUE(rig.model().setTrackAutomationMode(rig.track, model::AutomationMode::Touch));
    const auto volume = target(model::TargetKind::Volume);
    rig.play();
    rig.controller->beginGesture(rig.track, volume);
    rig.controller->setGestureValue(rig.track, volume, -12.0);
    rig.run(9600);
    // Confirms that a pass is really being written before the switch; otherwise the checks after
    // it would prove nothing.
    ASSERT_TRUE(rig.host->automation()->isWriting());

    services::SessionItem *other = rig.newSession(1);
    ASSERT_EQ(rig.controller->item(), other);
    EXPECT_FALSE(rig.controller->hasOpenGestures());
    // The pass is given a short run to finish before its state and its lane are read.
    rig.run(960);
    EXPECT_FALSE(rig.model().inGesture());
    EXPECT_FALSE(rig.host->automation()->isWriting()) << "the pass ended with the switch";
    const model::Lane *lane = rig.trackData().findLane(volume);
    ASSERT_TRUE(lane);
    EXPECT_FALSE(lane->envelope.keys.isEmpty());
    // What was written before the switch is kept as an undoable step, and one undo removes the
    // lane with it.
    ASSERT_TRUE(rig.model().undo());
    EXPECT_FALSE(rig.trackData().findLane(volume));
}
