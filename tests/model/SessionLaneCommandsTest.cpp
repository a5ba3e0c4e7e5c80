/*
 * Runs a Session's send, automation lane and keyframe commands through tables of cases, and
 * compares the outcome with an expected step text, an expected error and often the resulting
 * state. A row may first run a setup step, then one command, then a check that reads the tracks or
 * clips back. Ids are predicted rather than looked up: sends, lanes, effects and tracks draw from
 * one sequence that starts at FirstFree, so the order of calls in a setup decides which id a later
 * row must name. Small helpers build envelopes and reduce them to frames or values for comparison.
 */
#include "SessionTestSupport.h"

using namespace sessiontest;
using model::AutomationTarget;
using model::Envelope;
using model::EnvelopeRef;
using model::Interp;
using model::Keyframe;
using model::Send;
using model::TargetKind;

namespace {

// Keeps the stored order, so comparing the result with a list checks the sorting of the keys as
// well as which frames are present.
QList<core::Frames> laneFrames(const Envelope &e)
{
    QList<core::Frames> frames;
    for (const Keyframe &k : e.keys)
        frames.append(k.frame);
    return frames;
}

// The values come in key order, so entry i belongs to entry i of laneFrames for the same envelope.
QList<double> laneValues(const Envelope &e)
{
    QList<double> values;
    for (const Keyframe &k : e.keys)
        values.append(k.value);
    return values;
}

// Appends the keys in the order given and does not sort them. The case that passes {5, 1} depends
// on this: it hands over an unsorted envelope and expects 1, 5 back. Every key gets the same
// value, 0.0 by default, and linear interpolation.
Envelope keys(QList<core::Frames> frames, double value = 0.0)
{
    Envelope e;
    for (core::Frames f : frames)
        e.keys.append(Keyframe{f, value, Interp::Linear});
    return e;
}

// A1 sends to B1 (send FirstFree) with a level lane (FirstFree + 1) and has a
// volume lane (FirstFree + 2) with keys at 1000, 2000 and 3000.
void sendAndLanes(Session &s)
{
    // The send must come first, because a level lane is refused when its target names a send the
    // track lacks. A failed ASSERT leaves only this function, so a setup that calls it goes on
    // with its own next statement.
    ASSERT_EQ(s.addSend(A1, B1, -6.0, true), FirstFree);
    ASSERT_EQ(s.addLane(A1, {TargetKind::SendLevel, FirstFree, 0, {}}), FirstFree + 1);
    ASSERT_EQ(s.addLane(A1, {TargetKind::Volume, 0, 0, {}}), FirstFree + 2);
    // The three keys all have the value 0.0. The cases for moving and thinning keys compute their
    // expected results from that.
    ASSERT_TRUE(s.setEnvelope({A1, FirstFree + 2, 0, false}, keys({1000, 2000, 3000})));
}

// The fields are track, lane, clip and a flag that picks the pan envelope of a clip. Clip 0 means
// the lane is addressed. The reference resolves to the volume lane only after sendAndLanes has
// run, since the id comes from its order of calls.
const EnvelopeRef kVolumeLane{A1, FirstFree + 2, 0, false};

// Looks on track A1 only. It uses EXPECT because ASSERT needs a function that returns void, so a
// missing lane is reported and the caller then compares against an empty envelope instead of
// following a null pointer.
const Envelope &laneEnvelope(const Session &s, core::Id lane)
{
    const model::Lane *l = trackOf(s, A1).lane(lane);
    EXPECT_TRUE(l);
    // Static, because the function returns a reference: a plain local would be gone by the time
    // the caller reads it.
    static const Envelope none;
    return l ? l->envelope : none;
}

} // namespace

TEST(SessionSendCommands, AddEditRemove)
{
    // A row holds its name, setup, command, expected step text, expected error and check; trailing
    // parts may be left out. A refused command has an empty step text and an error. A command that
    // finds nothing to change has both empty. The add commands return an id, with 0 for failure,
    // so the rows turn it into a bool by comparing with the expected id or with 0.
    runCases({
        {"a send to a bus", {}, [](Session &s) { return s.addSend(A1, B1, -6.0, true) == FirstFree; }, "Add Send", {},
         [](const Session &s) {
             // addSend takes no pan and only one of the two flags. The new send starts with pan
             // 0.0 and, here, with both flags true.
             EXPECT_EQ(*trackOf(s, A1).send(FirstFree), (Send{FirstFree, B1, -6.0, 0.0, true, true}));
         }},
        {"a NaN level stores 0 dB", {}, [](Session &s) { return s.addSend(A1, B1, kNaN, false) != 0; }, "Add Send", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).sends.at(0).levelDb, 0.0); }},
        {"from the master", {}, [](Session &s) { return s.addSend(M, B1, 0.0, false) != 0; }, {},
         "The master track has no sends."},
        {"to the master", {}, [](Session &s) { return s.addSend(A1, M, 0.0, false) != 0; }, {},
         "A send goes to a bus."},
        {"to an audio track", {}, [](Session &s) { return s.addSend(A1, A2, 0.0, false) != 0; }, {},
         "A send goes to a bus."},
        {"to itself", {}, [](Session &s) { return s.addSend(B1, B1, 0.0, false) != 0; }, {}, "A send goes to a bus."},
        {"from B1 to B2 while B2 outputs to B1", [](Session &s) { ASSERT_TRUE(s.setTrackOutput(B2, B1)); },
         [](Session &s) { return s.addSend(B1, B2, 0.0, false) != 0; }, {}, "This routing would make a loop."},
        {"the seventeenth send",
         [](Session &s) {
             // All sixteen go to B1, which shows that several sends to the same bus are accepted.
             // The command under test then picks B2, an allowed target, so that only the count can
             // be the reason for the refusal.
             for (int i = 0; i < 16; ++i)
                 ASSERT_NE(s.addSend(A1, B1, 0.0, false), 0u);
         },
         [](Session &s) { return s.addSend(A1, B2, 0.0, false) != 0; }, {}, "A track has at most 16 sends."},
        {"on an unknown track", {}, [](Session &s) { return s.addSend(99, B1, 0.0, false) != 0; }, {},
         "The track does not exist."},

        {"edit a send: all fields, clamped", sendAndLanes,
         [](Session &s) { return s.setSend(A1, Send{FirstFree, B2, 40.0, -2.0, false, false}); }, "Edit Send", {},
         [](const Session &s) {
             // The send is found by the id inside the Send value, and the other fields are
             // replaced. Finite values are clamped: level 40 becomes 15 and pan -2 becomes -1. A
             // NaN level or infinite pan is refused here, whereas addSend turns a NaN level into 0
             // dB.
             EXPECT_EQ(*trackOf(s, A1).send(FirstFree), (Send{FirstFree, B2, 15.0, -1.0, false, false}));
         }},
        {"edit a send that does not exist", sendAndLanes, [](Session &s) { return s.setSend(A1, Send{99, B1}); }, {},
         "The send does not exist."},
        {"edit a send to an audio track", sendAndLanes,
         [](Session &s) { return s.setSend(A1, Send{FirstFree, A2}); }, {}, "A send goes to a bus."},
        {"edit a send with a NaN level", sendAndLanes,
         [](Session &s) { return s.setSend(A1, Send{FirstFree, B1, kNaN}); }, {}, "The send level is not a number."},
        {"edit a send with an infinite pan", sendAndLanes,
         [](Session &s) { return s.setSend(A1, Send{FirstFree, B1, 0.0, kInf}); }, {},
         "The send level is not a number."},
        {"edit a send into a loop",
         [](Session &s) {
             // The new bus takes FirstFree, so the send below gets FirstFree + 1. The bus outputs
             // to B1, and B1 sends to B2, which is still free of loops. Pointing that send at the
             // new bus would close the circle B1, new bus, B1.
             ASSERT_EQ(s.addTrack(TrackKind::Bus, core::fromChannelCount(2)), FirstFree);
             ASSERT_TRUE(s.setTrackOutput(FirstFree, B1));
             ASSERT_EQ(s.addSend(B1, B2, 0.0, false), FirstFree + 1);
         },
         [](Session &s) { return s.setSend(B1, Send{FirstFree + 1, FirstFree}); }, {},
         "This routing would make a loop."},

        {"remove a send and its level lane in one step", sendAndLanes,
         [](Session &s) { return s.removeSend(A1, FirstFree); }, "Remove Send", {},
         [](const Session &s) {
             EXPECT_TRUE(trackOf(s, A1).sends.isEmpty());
             // ASSERT rather than EXPECT, because the next line reads element 0 and must not run
             // on an empty list. The lane left over is the volume lane; the level lane went with
             // the send it targeted.
             ASSERT_EQ(trackOf(s, A1).lanes.size(), 1);
             EXPECT_EQ(trackOf(s, A1).lanes.at(0).id, FirstFree + 2);
         }},
        {"remove a send that is not there", sendAndLanes, [](Session &s) { return s.removeSend(A1, 99); }, {}, {}},
    });
}

// Covers which targets a lane accepts, then removing, disabling and hiding lanes. Switching a lane
// off still expects the texts "Enable Automation Lane" and "Show Automation Lane", which name the
// switch and not its new state.
TEST(SessionLaneCommands, Lanes)
{
    // Must run before the cases, as the answers for "table" and "fixed" depend on what is
    // registered for the effect kFx.
    registerTestFx();
    const auto withFx = [](Session &s) {
        sendAndLanes(s);
        ASSERT_EQ(s.addEffect({A1, 0}, kFx, {}), FirstFree + 3);
        // An effect name the catalog does not know is still added and uses up an id, so the next
        // lane made after this setup is FirstFree + 5.
        ASSERT_EQ(s.addEffect({A1, 0}, QStringLiteral("unknown"), {}), FirstFree + 4);
    };
    runCases({
        {"a pan lane keeps only the kind", {},
         [](Session &s) { return s.addLane(A1, {TargetKind::Pan, 7, 8, QStringLiteral("x")}) == FirstFree; },
         "Add Automation Lane", {},
         [](const Session &s) {
             // Fields that the kind does not use are cleared: the 7, 8 and "x" passed in are
             // stored as 0, 0 and empty. A new lane starts visible, enabled and without keys.
             const model::Lane &l = trackOf(s, A1).lanes.at(0);
             EXPECT_EQ(l.target, (AutomationTarget{TargetKind::Pan, 0, 0, {}}));
             EXPECT_TRUE(l.visible);
             EXPECT_TRUE(l.enabled);
             EXPECT_TRUE(l.envelope.keys.isEmpty());
         }},
        {"the same target again returns the lane without a step", sendAndLanes,
         [](Session &s) { return s.addLane(A1, {TargetKind::Volume, 0, 0, {}}) == FirstFree + 2; }, {}, {}},
        {"a send level of a send the track lacks", {},
         [](Session &s) { return s.addLane(A1, {TargetKind::SendLevel, 99, 0, {}}) != 0; }, {},
         "The send does not exist."},
        {"an effect parameter without a name", withFx,
         [](Session &s) { return s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree + 3, {}}) != 0; }, {},
         "The effect parameter does not exist."},
        {"an effect the rack lacks", withFx,
         [](Session &s) { return s.addLane(A1, {TargetKind::EffectParam, 0, 99, QStringLiteral("gain")}) != 0; }, {},
         "The effect parameter does not exist."},
        {"a curve parameter", withFx,
         [](Session &s) { return s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree + 3, QStringLiteral("table")}) != 0; },
         {}, "The parameter \"table\" cannot be automated."},
        {"a parameter marked not automatable", withFx,
         [](Session &s) { return s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree + 3, QStringLiteral("fixed")}) != 0; },
         {}, "The parameter \"fixed\" cannot be automated."},
        {"any name on an effect the catalog does not know", withFx,
         [](Session &s) { return s.addLane(A1, {TargetKind::EffectParam, 5, FirstFree + 4, QStringLiteral("any")}) == FirstFree + 5; },
         "Add Automation Lane", {},
         [](const Session &s) {
             // The effect id and parameter name are kept, while the unused send field drops from 5
             // to 0. The lane is read with last() because sendAndLanes has already put two lanes
             // on the track.
             EXPECT_EQ(trackOf(s, A1).lanes.last().target,
                       (AutomationTarget{TargetKind::EffectParam, 0, FirstFree + 4, QStringLiteral("any")}));
         }},
        {"remove a lane", sendAndLanes, [](Session &s) { return s.removeLane(A1, FirstFree + 1); },
         "Remove Automation Lane", {}, [](const Session &s) { EXPECT_EQ(trackOf(s, A1).lanes.size(), 1); }},
        {"remove a lane that is not there", sendAndLanes, [](Session &s) { return s.removeLane(A1, 99); }, {}, {}},
        {"disable a lane", sendAndLanes, [](Session &s) { return s.setLaneEnabled(A1, FirstFree + 1, false); },
         "Enable Automation Lane"},
        {"hide a lane", sendAndLanes, [](Session &s) { return s.setLaneVisible(A1, FirstFree + 1, false); },
         "Show Automation Lane"},
        {"hide a lane of another track", sendAndLanes,
         [](Session &s) { return s.setLaneVisible(A2, FirstFree + 1, false); }, {},
         "The automation lane does not exist."},
    });
}

TEST(SessionLaneCommands, Keyframes)
{
    // Adds the two lanes whose values are limited differently from volume: a mute key of 0.7 is
    // stored as 1, and a pan key of 2 is cut to 1.
    const auto mute = [](Session &s) {
        sendAndLanes(s);
        ASSERT_EQ(s.addLane(A1, {TargetKind::Mute, 0, 0, {}}), FirstFree + 3);
        ASSERT_EQ(s.addLane(A1, {TargetKind::Pan, 0, 0, {}}), FirstFree + 4);
    };
    // Ranges are given as start and length: {1000, 1001} reaches past 2000, so the keys at 1000
    // and 2000 go and 3000 stays. Frames without a key are skipped, and when none of the given
    // frames has one, no step is expected.
    runCases({
        {"an envelope under the default text", sendAndLanes,
         [](Session &s) { return s.setEnvelope(kVolumeLane, keys({5, 1})); }, "Edit Envelope", {},
         [](const Session &s) { EXPECT_EQ(laneFrames(laneEnvelope(s, FirstFree + 2)), (QList<core::Frames>{1, 5})); }},
        {"an envelope under the caller's text", sendAndLanes,
         [](Session &s) { return s.setEnvelope(kVolumeLane, keys({5}), QStringLiteral("Draw Volume")); },
         "Draw Volume"},
        {"a clip's volume key of 60 dB stores 40", {},
         [](Session &s) { return s.setKeyframe({A1, FirstFree, C1, false}, Keyframe{10, 60.0, Interp::Linear}); },
         "Edit Keyframe", {},
         [](const Session &s) { EXPECT_EQ(laneValues(clipOf(s, C1).volumeEnvelope), (QList<double>{40.0})); }},
        {"a clip's pan key", {},
         [](Session &s) { return s.setKeyframe({0, 0, C1, true}, Keyframe{10, -3.0, Interp::Hold}); },
         "Edit Keyframe", {},
         [](const Session &s) {
             EXPECT_EQ(laneValues(clipOf(s, C1).panEnvelope), (QList<double>{-1.0}));
             // Guards the choice made by the last field of the reference: with true, the key may
             // land only in the pan envelope.
             EXPECT_TRUE(clipOf(s, C1).volumeEnvelope.keys.isEmpty());
         }},
        {"a pan lane key of 2 stores 1", mute,
         [](Session &s) { return s.setKeyframe({A1, FirstFree + 4, 0, false}, Keyframe{0, 2.0, Interp::Linear}); },
         "Edit Keyframe", {},
         [](const Session &s) { EXPECT_EQ(laneValues(laneEnvelope(s, FirstFree + 4)), (QList<double>{1.0})); }},
        {"a mute lane key of 0.7 stores 1", mute,
         [](Session &s) { return s.setKeyframe({A1, FirstFree + 3, 0, false}, Keyframe{0, 0.7, Interp::Linear}); },
         "Edit Keyframe", {},
         [](const Session &s) { EXPECT_EQ(laneValues(laneEnvelope(s, FirstFree + 3)), (QList<double>{1.0})); }},
        {"a key that is not a number", sendAndLanes,
         [](Session &s) { return s.setKeyframe(kVolumeLane, Keyframe{0, kNaN, Interp::Linear}); }, {},
         "The value is not a number."},
        {"a lane the track lacks", sendAndLanes,
         [](Session &s) { return s.setKeyframe({A1, 99, 0, false}, Keyframe{}); }, {},
         "The automation lane does not exist."},
        {"a clip that does not exist", {}, [](Session &s) { return s.setKeyframe({0, 0, 99, false}, Keyframe{}); }, {},
         "The clip does not exist."},
        {"a track that does not exist", {}, [](Session &s) { return s.setKeyframe({99, 1, 0, false}, Keyframe{}); }, {},
         "The track does not exist."},
        {"a clip id wins over an existing lane", sendAndLanes,
         [](Session &s) { return s.setKeyframe({A1, FirstFree + 2, C2, false}, Keyframe{7, -6.0, Interp::Linear}); },
         "Edit Keyframe", {},
         [](const Session &s) {
             // The reference names both an existing lane and clip C2. The key must go to the clip,
             // and the lane must still have its three keys.
             EXPECT_EQ(laneFrames(clipOf(s, C2).volumeEnvelope), (QList<core::Frames>{7}));
             EXPECT_EQ(laneEnvelope(s, FirstFree + 2).keys.size(), 3);
         }},
        {"remove keys, skipping frames without one", sendAndLanes,
         [](Session &s) { return s.removeKeyframes(kVolumeLane, {1000, 1500, 3000}); }, "Delete Keyframes", {},
         [](const Session &s) { EXPECT_EQ(laneFrames(laneEnvelope(s, FirstFree + 2)), (QList<core::Frames>{2000})); }},
        {"remove nothing", sendAndLanes, [](Session &s) { return s.removeKeyframes(kVolumeLane, {5}); }, {}, {}},
        {"move 1000 and 2000 by +1000: the moved key replaces the old 3000",
         [](Session &s) {
             sendAndLanes(s);
             // Gives the key at 3000 a value of its own, so the check can tell it from the key
             // that moves onto that frame.
             ASSERT_TRUE(s.setKeyframe(kVolumeLane, Keyframe{3000, -20.0, Interp::Linear}));
         },
         [](Session &s) { return s.moveKeyframes(kVolumeLane, {1000, 2000, 1000}, 1000, -1.0); },
         "Move Keyframes", {},
         [](const Session &s) {
             // Frame 1000 is listed twice but must move once: 0.0 - 1.0 gives -1.0, not -2.0.
             // Frame 2000 is both a source and a destination, so the key arriving from 1000 must
             // neither overwrite the old 2000 before it moves nor be moved again. A -20.0 in the
             // values would mean the old key at 3000 had survived.
             const Envelope &e = laneEnvelope(s, FirstFree + 2);
             EXPECT_EQ(laneFrames(e), (QList<core::Frames>{2000, 3000}));
             EXPECT_EQ(laneValues(e), (QList<double>{-1.0, -1.0}));
         }},
        {"move a lane key before 0 puts it at 0", sendAndLanes,
         [](Session &s) { return s.moveKeyframes(kVolumeLane, {1000}, -5000, 0.0); }, "Move Keyframes", {},
         [](const Session &s) {
             // 1000 - 5000 gives -4000, which is held at 0. The keys that were not listed stay in
             // place.
             EXPECT_EQ(laneFrames(laneEnvelope(s, FirstFree + 2)), (QList<core::Frames>{0, 2000, 3000}));
         }},
        {"move by a value offset that is not a number", sendAndLanes,
         [](Session &s) { return s.moveKeyframes(kVolumeLane, {1000}, 0, kInf); }, {}, "The value is not a number."},
        {"interpolation", sendAndLanes,
         [](Session &s) { return s.setKeyInterpolation(kVolumeLane, {2000, 2500}, Interp::Hold); },
         "Keyframe Interpolation", {},
         [](const Session &s) { EXPECT_EQ(laneEnvelope(s, FirstFree + 2).keys.at(1).interp, Interp::Hold); }},
        {"interpolation for frames without keys", sendAndLanes,
         [](Session &s) { return s.setKeyInterpolation(kVolumeLane, {5}, Interp::Hold); }, {}, {}},
        {"clear a range", sendAndLanes, [](Session &s) { return s.clearEnvelopeRange(kVolumeLane, {1000, 1001}); },
         "Clear Keyframes", {},
         [](const Session &s) { EXPECT_EQ(laneFrames(laneEnvelope(s, FirstFree + 2)), (QList<core::Frames>{3000})); }},
        {"clear an empty range", sendAndLanes, [](Session &s) { return s.clearEnvelopeRange(kVolumeLane, {4000, 10}); },
         {}, {}},
        {"thin keeps the ends", sendAndLanes, [](Session &s) { return s.thinEnvelope(kVolumeLane, 0.1); },
         "Thin Keyframes", {},
         [](const Session &s) {
             // All three keys are 0.0, so the one at 2000 lies exactly on the line between its
             // neighbours and can go within the tolerance of 0.1. The first and last keys stay
             // even though they have the same value.
             EXPECT_EQ(laneFrames(laneEnvelope(s, FirstFree + 2)), (QList<core::Frames>{1000, 3000}));
         }},
    });
}
