/*
 * Runs the Session commands that add, copy, delete, reorder, route and edit tracks, and the lane
 * rules on a bare Track. Most tests are tables for runCases, which resets a fresh session per
 * case, applies the setup, runs one command, compares the undo step or the refusal text, and then
 * lets the case's check look at the result. Many expected ids are worked out from the order in
 * which ids are handed out from FirstFree, so adding or reordering an id-taking call in a setup
 * shifts the numbers checked later. The read-only test loads its own session and the pruning test
 * needs none.
 */
#include "SessionTestSupport.h"

#include "model/SessionRepair.h"
#include "model/SessionRules.h"

using namespace sessiontest;
using model::AutomationTarget;
using model::InputSource;
using model::Lane;
using model::Send;
using model::TargetKind;

namespace {

const core::ChannelLayout kStereo = core::fromChannelCount(2);

// Walks the tracks in stored order, top to bottom with the master included, so one comparison
// against an Ids list catches a wrong position as well as a missing or extra track.
Ids trackOrder(const Session &s)
{
    Ids ids;
    for (const auto &t : s.data()->tracks)
        ids.append(t->id);
    return ids;
}

// Leaves every field but the id and target at its default. The default id 0 marks a send that has
// no number yet, which editTrack is expected to fill in; the pruning test passes a real id because
// its lanes must refer to the send.
Send sendToTarget(core::Id target, core::Id id = 0)
{
    Send s;
    s.id = id;
    s.target = target;
    return s;
}

} // namespace

// Covers the commands that change which tracks exist and where they stand. In all of them the
// master stays single and last: adding, duplicating, deleting or moving it is refused with a
// message of its own. Positions past the end are clamped to just above the master, so index 1000
// puts a new track at position 5 of 0..6. Deleting only unknown ids and moving A2 to index 1,
// where it already is, succeed without an undo step.
TEST(SessionTrackCommands, AddDuplicateDeleteMove)
{
    runCases({
        {"audio track with the default name lands above the master", {},
         [](Session &s) { return s.addTrack(TrackKind::Audio, kStereo) == FirstFree; }, "Add Track", {},
         [](const Session &s) {
             // With no index given, the new track goes directly above the master, not at the very
             // end of the list.
             EXPECT_EQ(trackOrder(s), (Ids{A1, A2, B1, A3, B2, FirstFree, M}));
             const Track &t = trackOf(s, FirstFree);
             // Default names count tracks of the same kind: three audio tracks lead to "Track 4"
             // and two buses to "Bus 3" in the next case, although the session holds six tracks in
             // all.
             EXPECT_EQ(t.name, "Track 4");
             EXPECT_EQ(t.height, 96);
             // Output 0 stands for the master. Naming the master by its own id is refused, as the
             // routing test shows.
             EXPECT_EQ(t.output, 0u);
             EXPECT_EQ(t.automationMode, model::AutomationMode::Read);
             EXPECT_TRUE(t.rack.preFader);
         }},
        {"a third bus is Bus 3, at the top with index 0", {},
         [](Session &s) { return s.addTrack(TrackKind::Bus, core::fromChannelCount(1), {}, 0) != 0; }, "Add Track",
         {},
         [](const Session &s) {
             EXPECT_EQ(trackOrder(s).first(), FirstFree);
             EXPECT_EQ(trackOf(s, FirstFree).name, "Bus 3");
             EXPECT_EQ(trackOf(s, FirstFree).channels.channels, 1);
         }},
        {"index 1000 means just above the master", {},
         [](Session &s) { return s.addTrack(TrackKind::Audio, kStereo, QStringLiteral("Vox"), 1000) != 0; },
         "Add Track", {}, [](const Session &s) { EXPECT_EQ(trackOrder(s).at(5), FirstFree); }},
        {"a master is never added", {}, [](Session &s) { return s.addTrack(TrackKind::Master, kStereo) != 0; }, {},
         "A session has exactly one master track."},
        {"0 channels", {}, [](Session &s) { return s.addTrack(TrackKind::Audio, core::fromChannelCount(0)) != 0; },
         {}, "A track has 1 to 8 channels."},
        {"9 channels", {}, [](Session &s) { return s.addTrack(TrackKind::Audio, core::fromChannelCount(9)) != 0; },
         {}, "A track has 1 to 8 channels."},

        {"duplicate a soloed armed track with sends, lanes and grouped clips",
         [](Session &s) {
             // Solo and record arm are switched on so that the check can tell they are dropped
             // from the copy; with both off, a plain copy would pass too.
             ASSERT_TRUE(s.setTrackSolo(A1, true));
             ASSERT_TRUE(s.setTrackRecordArm(A1, true));
             // Ids are handed out in call order: the send gets 23, the effect 24, the three lanes
             // 25 to 27 and the clip group 28. The lane targets below spell out 23 and 24, so
             // another id-taking call placed before them would break the setup.
             ASSERT_TRUE(s.addSend(A1, B1, -3.0, true));
             ASSERT_TRUE(s.addEffect({A1, 0}, kFx, {}));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::SendLevel, 23, 0, {}}));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::EffectParam, 0, 24, QStringLiteral("gain")}));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::Volume, 0, 0, {}}));
             ASSERT_TRUE(s.groupClips({C1, C2}));
         },
         [](Session &s) {
             registerTestFx();
             // The setup used up 23 to 28, so the copied track itself takes 29 before any of its
             // parts are numbered.
             return s.duplicateTrack(A1) == 29;
         },
         "Duplicate Track", {},
         [](const Session &s) {
             // The copy is inserted right below its source, not above the master where a new track
             // would land.
             EXPECT_EQ(trackOrder(s), (Ids{A1, 29, A2, B1, A3, B2, M}));
             const Track &copy = trackOf(s, 29);
             EXPECT_EQ(copy.name, "A1 Copy");
             EXPECT_FALSE(copy.solo);
             EXPECT_FALSE(copy.recordArm);
             // Track, send, effect, then lanes; the lanes follow the copy's own parts.
             ASSERT_EQ(copy.sends.size(), 1);
             EXPECT_EQ(copy.sends[0].id, 30u);
             EXPECT_EQ(copy.sends[0].target, B1);
             EXPECT_EQ(copy.rack.effects[0].id, 31u);
             ASSERT_EQ(copy.lanes.size(), 3);
             EXPECT_EQ(copy.lanes[0].id, 32u);
             // The source lane points at send 23. The copied lane must point at send 30, or it
             // would refer to a send that the copy does not own; the effect lane moves from 24 to
             // 31 in the same way.
             EXPECT_EQ(copy.lanes[0].target.send, 30u);
             EXPECT_EQ(copy.lanes[1].target.effect, 31u);
             // A volume lane names no send or effect, so its target is carried over unchanged.
             EXPECT_EQ(copy.lanes[2].target, (AutomationTarget{TargetKind::Volume, 0, 0, {}}));
             // Clips C1 (35, group 36) and C2 (37, same new group).
             const Clip &c1 = clipOf(s, 35);
             const Clip &c2 = clipOf(s, 37);
             EXPECT_EQ(c1.track, 29u);
             EXPECT_EQ(c1.start, 0);
             EXPECT_EQ(c2.start, 2000);
             // The group number is taken when the first grouped clip is copied, which is why 36
             // lies between the clip ids 35 and 37. The second clip reuses it, so the copies are
             // grouped with each other.
             EXPECT_EQ(c1.group, 36u);
             EXPECT_EQ(c2.group, 36u);
             // The original clips stay in group 28; the copies are not added to it.
             EXPECT_EQ(clipOf(s, C1).group, 28u);
         }},
        {"the master is never duplicated", {}, [](Session &s) { return s.duplicateTrack(M) != 0; }, {},
         "The master track cannot be duplicated."},
        {"duplicate an unknown track", {}, [](Session &s) { return s.duplicateTrack(99) != 0; }, {},
         "The track does not exist."},

        {"deleting a bus reroutes, drops sends and their lanes, and the clips of deleted tracks",
         [](Session &s) {
             // A2 is tied to B1 in three ways, by output, by send and by a lane on that send, so
             // deleting B1 has to clean up each of them in a track that survives.
             ASSERT_TRUE(s.setTrackOutput(A2, B1));
             const core::Id send = s.addSend(A2, B1, 0.0, false);
             ASSERT_TRUE(s.addLane(A2, {TargetKind::SendLevel, send, 0, {}}));
         },
         [](Session &s) { return s.deleteTracks({B1, 99, A1, B1}); }, "Delete Tracks", {},
         [](const Session &s) {
             // The request was B1, 99, A1, B1: the unknown id and the repeated one are ignored,
             // and both deletions make one undo step.
             EXPECT_EQ(trackOrder(s), (Ids{A2, A3, B2, M}));
             const Track &a2 = trackOf(s, A2);
             // A track that fed the deleted bus falls back to output 0, the master.
             EXPECT_EQ(a2.output, 0u);
             EXPECT_TRUE(a2.sends.isEmpty());
             EXPECT_TRUE(a2.lanes.isEmpty());
             EXPECT_FALSE(s.data()->clip(C1));
             EXPECT_FALSE(s.data()->clip(C2));
             // C1 and C2 go with their track A1, while C3 lies on A2 and must remain.
             EXPECT_TRUE(s.data()->clip(C3));
             // Deleting clips leaves the media list alone. Both entries remain, even the loop,
             // which no clip uses.
             EXPECT_EQ(s.data()->media.size(), 2);
         }},
        {"the master among the ids deletes nothing", {}, [](Session &s) { return s.deleteTracks({A1, M}); }, {},
         "The master track cannot be deleted."},
        {"only unknown ids", {}, [](Session &s) { return s.deleteTracks({98, 99}); }, {}, {}},

        {"move to the top", {}, [](Session &s) { return s.moveTrack(A3, 0); }, "Reorder Tracks", {},
         [](const Session &s) { EXPECT_EQ(trackOrder(s), (Ids{A3, A1, A2, B1, B2, M})); }},
        {"move far down stops above the master", {}, [](Session &s) { return s.moveTrack(A1, 1000); },
         "Reorder Tracks", {}, [](const Session &s) { EXPECT_EQ(trackOrder(s), (Ids{A2, B1, A3, B2, A1, M})); }},
        {"move to its own place", {}, [](Session &s) { return s.moveTrack(A2, 1); }, {}, {}},
        {"the master stays at the bottom", {}, [](Session &s) { return s.moveTrack(M, 0); }, {},
         "The master track stays at the bottom."},
        {"move an unknown track", {}, [](Session &s) { return s.moveTrack(99, 0); }, {}, "The track does not exist."},
    });
}

// Covers setters that change one property each. Finite numbers out of range are clamped and
// stored: height 5 becomes 24, volume 20 becomes 15, pan -3 becomes -1 and an input of 12 channels
// becomes 8. NaN and infinity cannot be clamped sensibly and are refused. Colours are trimmed and
// put in lower case, so " #A0B0C0 " is stored as "#a0b0c0".
TEST(SessionTrackCommands, SingleProperties)
{
    // Refusals by track kind apply to switching something on. Clearing the master's solo or arm,
    // or giving a bus the input {-1, 0}, changes nothing and therefore succeeds without a step,
    // where the opposite request on the same track is refused.
    runCases({
        {"name", {}, [](Session &s) { return s.setTrackName(A1, QStringLiteral("Drums")); }, "Rename Track", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).name, "Drums"); }},
        {"same name", {}, [](Session &s) { return s.setTrackName(A1, QStringLiteral("A1")); }, {}, {}},
        {"colour", {}, [](Session &s) { return s.setTrackColor(A1, QStringLiteral(" #A0B0C0 ")); }, "Track Color", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).color, "#a0b0c0"); }},
        {"height 5 stores 24", {}, [](Session &s) { return s.setTrackHeight(A1, 5); }, "Track Height", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).height, 24); }},
        {"volume 20 stores 15", {}, [](Session &s) { return s.setTrackVolume(A1, 20.0); }, "Track Volume", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).volumeDb, 15.0); }},
        {"volume NaN", {}, [](Session &s) { return s.setTrackVolume(A1, kNaN); }, {}, "The volume is not a number."},
        {"pan infinite", {}, [](Session &s) { return s.setTrackPan(A1, kInf); }, {},
         "The pan position is not a number."},
        {"pan -3 stores -1", {}, [](Session &s) { return s.setTrackPan(A1, -3.0); }, "Track Pan", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).pan, -1.0); }},
        {"mute", {}, [](Session &s) { return s.setTrackMute(A1, true); }, "Mute Track"},
        {"solo", {}, [](Session &s) { return s.setTrackSolo(B1, true); }, "Solo Track"},
        {"solo the master", {}, [](Session &s) { return s.setTrackSolo(M, true); }, {},
         "The master track cannot be soloed."},
        {"unsolo the master", {}, [](Session &s) { return s.setTrackSolo(M, false); }, {}, {}},
        {"solo safe", {}, [](Session &s) { return s.setTrackSoloSafe(A1, true); }, "Solo Safe"},
        {"phase", {}, [](Session &s) { return s.setTrackPhaseInvert(A1, true); }, "Invert Phase"},
        {"arm", {}, [](Session &s) { return s.setTrackRecordArm(A1, true); }, "Arm Track"},
        {"arm a bus", {}, [](Session &s) { return s.setTrackRecordArm(B1, true); }, {}, "Only audio tracks record."},
        {"disarm the master", {}, [](Session &s) { return s.setTrackRecordArm(M, false); }, {}, {}},
        {"monitor a bus", {}, [](Session &s) { return s.setTrackInputMonitor(B1, true); }, {},
         "Only audio tracks have an input."},
        {"monitor", {}, [](Session &s) { return s.setTrackInputMonitor(A2, true); }, "Monitor Input"},
        {"input on a bus", {}, [](Session &s) { return s.setTrackInput(B1, InputSource{0, 2}); }, {},
         "Only audio tracks have an input."},
        {"no input on a bus", {}, [](Session &s) { return s.setTrackInput(B1, InputSource{-1, 0}); }, {}, {}},
        {"input count clamped to 8", {}, [](Session &s) { return s.setTrackInput(A1, InputSource{3, 12}); },
         "Track Input", {}, [](const Session &s) { EXPECT_EQ(trackOf(s, A1).input, (InputSource{3, 8})); }},
        {"automation mode", {}, [](Session &s) { return s.setTrackAutomationMode(A1, model::AutomationMode::Touch); },
         "Automation Mode"},
        {"unknown track", {}, [](Session &s) { return s.setTrackMute(99, true); }, {}, "The track does not exist."},
    });
}

// Fixes the order of two refusals: a value that is not a number is reported first, even in a
// read-only session, and only a valid number gets as far as the read-only message. Swapping the
// tests inside the setter would change the first message expected here.
TEST(SessionTrackCommands, ReadOnlySessionRefusesAfterTheNumberTests)
{
    Session s;
    // Only the format and a version far above the supported one are given. Loading still succeeds,
    // and the session then opens read-only instead of being rejected.
    const QByteArray newer = QByteArrayLiteral(R"({"format":"cvaudio","version":99})");
    ASSERT_TRUE(s.load(newer));
    ASSERT_TRUE(s.isReadOnly());
    // This session does not come from standardData, so the id M need not match its master and has
    // to be looked up.
    const core::Id master = s.data()->master()->id;
    EXPECT_FALSE(s.setTrackVolume(master, kNaN));
    EXPECT_EQ(s.lastError(), "The volume is not a number.");
    EXPECT_FALSE(s.setTrackVolume(master, 0.0));
    EXPECT_EQ(s.lastError(), "This session was saved by a newer version and is read-only.");
    // addTrack answers with the new id, and 0 signals a refusal.
    EXPECT_EQ(s.addTrack(TrackKind::Audio, kStereo), 0u);
    EXPECT_EQ(s.lastError(), "This session was saved by a newer version and is read-only.");
}

// Treats outputs and sends as links of one routing graph that must stay free of loops. With B2
// already feeding B1, by output or by send, B1 into B2 would close the circle B1, B2, B1 and is
// refused. The target must be a bus, or 0 for the master; the master itself has no output to set,
// so even 0 is refused there.
TEST(SessionRouting, OutputsAndLoops)
{
    runCases({
        {"audio track into a bus", {}, [](Session &s) { return s.setTrackOutput(A1, B1); }, "Track Output", {},
         [](const Session &s) { EXPECT_EQ(trackOf(s, A1).output, B1); }},
        {"bus into a bus", {}, [](Session &s) { return s.setTrackOutput(B1, B2); }, "Track Output"},
        {"back to the master", [](Session &s) { ASSERT_TRUE(s.setTrackOutput(A1, B1)); },
         [](Session &s) { return s.setTrackOutput(A1, 0); }, "Track Output"},
        {"the master's output, even to 0", {}, [](Session &s) { return s.setTrackOutput(M, 0); }, {},
         "The master track is the output."},
        {"into an audio track", {}, [](Session &s) { return s.setTrackOutput(A1, A2); }, {},
         "A track's output is a bus or the master."},
        {"into the master by id", {}, [](Session &s) { return s.setTrackOutput(A1, M); }, {},
         "A track's output is a bus or the master."},
        {"into nothing", {}, [](Session &s) { return s.setTrackOutput(A1, 99); }, {},
         "A track's output is a bus or the master."},
        {"a bus into itself", {}, [](Session &s) { return s.setTrackOutput(B1, B1); }, {}, "A bus cannot feed itself."},
        {"two buses into each other", [](Session &s) { ASSERT_TRUE(s.setTrackOutput(B2, B1)); },
         [](Session &s) { return s.setTrackOutput(B1, B2); }, {}, "This routing would make a loop."},
        {"a loop through a send", [](Session &s) { ASSERT_TRUE(s.addSend(B2, B1, 0.0, false)); },
         [](Session &s) { return s.setTrackOutput(B1, B2); }, {}, "This routing would make a loop."},
        {"a disabled send still closes a loop",
         [](Session &s) {
             const core::Id send = s.addSend(B2, B1, 0.0, false);
             // setSend takes a whole Send, so the stored one is copied first and keeps its id and
             // target; only the enabled flag differs. The send counts in the loop test even when
             // disabled, so switching it on later cannot create a loop.
             Send off = *trackOf(s, B2).send(send);
             off.enabled = false;
             ASSERT_TRUE(s.setSend(B2, off));
         },
         [](Session &s) { return s.setTrackOutput(B1, B2); }, {}, "This routing would make a loop."},
    });
}

// editTrack hands a track to a function, then checks and tidies the result before recording one
// step under the caller's text. The cases cover both halves: refusals for bad targets, too many
// parts and loops, and repairs such as fresh ids and dropped lanes. A function that returns false
// makes editTrack return false with no error, so that case negates the result to pass as a success
// without a step.
TEST(SessionTrackCommands, EditTrack)
{
    // The effect catalogue is reached through instance() and belongs to no Session, so registering
    // once before the table serves the new session of each case.
    registerTestFx();
    runCases({
        {"several fields in one step under the caller's text", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Mixer Preset"), [](Track &t) {
                 t.volumeDb = -3.0;
                 t.pan = 0.5;
                 t.output = B1;
                 // The send and the lane are added with id 0, meaning not yet numbered. Sends are
                 // numbered before lanes, so they receive 23 and 24.
                 t.sends.append(sendToTarget(B2));
                 t.lanes.append(Lane{0, {TargetKind::Pan, 0, 0, {}}, {}, true, true});
                 return true;
             });
         },
         "Mixer Preset", {},
         [](const Session &s) {
             const Track &t = trackOf(s, A1);
             EXPECT_EQ(t.volumeDb, -3.0);
             EXPECT_EQ(t.output, B1);
             // A failed ASSERT returns from this lambda only. It keeps the indexing below from
             // reading an empty list, and the remaining cases still run.
             ASSERT_EQ(t.sends.size(), 1);
             EXPECT_EQ(t.sends[0].id, FirstFree);
             EXPECT_EQ(t.lanes[0].id, FirstFree + 1);
         }},
        {"kind and id cannot change", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Edit"), [](Track &t) {
                 // Changes to id and kind are discarded without refusing the edit: the new name is
                 // kept and no track 77 appears.
                 t.id = 77;
                 t.kind = TrackKind::Bus;
                 t.name = QStringLiteral("X");
                 return true;
             });
         },
         "Edit", {},
         [](const Session &s) {
             EXPECT_EQ(trackOf(s, A1).kind, TrackKind::Audio);
             EXPECT_EQ(trackOf(s, A1).name, "X");
             EXPECT_FALSE(s.data()->track(77));
         }},
        {"the edit declines: false without a message", {},
         [](Session &s) { return !s.editTrack(A1, QStringLiteral("Edit"), [](Track &) { return false; }); },
         {}, {}, [](const Session &s) { EXPECT_EQ(s.lastError(), QString()); }},
        {"a send to an audio track", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Edit"), [](Track &t) {
                 t.sends.append(sendToTarget(A2));
                 return true;
             });
         },
         {}, "A send goes to a bus."},
        {"the master gets no sends", {},
         [](Session &s) {
             return s.editTrack(M, QStringLiteral("Edit"), [](Track &t) {
                 t.sends.append(sendToTarget(B1));
                 return true;
             });
         },
         {}, "The master track has no sends."},
        {"a bus naming itself as output", {},
         [](Session &s) {
             // The message here is the general one about outputs, whereas setTrackOutput has its
             // own wording for a bus that feeds itself.
             return s.editTrack(B1, QStringLiteral("Edit"), [](Track &t) {
                 t.output = B1;
                 return true;
             });
         },
         {}, "A track's output is a bus or the master."},
        {"a seventeenth send", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Edit"), [](Track &t) {
                 // Counts 0 to 16, which makes 17 sends, one above the limit. They alternate
                 // between two real buses, so the count is the only reason to refuse.
                 for (int i = 0; i < 17; ++i)
                     t.sends.append(sendToTarget(i % 2 ? B1 : B2));
                 return true;
             });
         },
         {}, "A track has at most 16 sends and 16 effects."},
        {"a seventeenth effect", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Edit"), [](Track &t) {
                 t.rack.effects.resize(17);
                 for (auto &e : t.rack.effects)
                     e.effect = kFx;
                 return true;
             });
         },
         {}, "A track has at most 16 sends and 16 effects."},
        {"a loop is tested last", [](Session &s) { ASSERT_TRUE(s.setTrackOutput(B2, B1)); },
         [](Session &s) {
             return s.editTrack(B1, QStringLiteral("Edit"), [](Track &t) {
                 // B2 is a valid output taken alone, so the edit passes the target test and fails
                 // only on the loop with the B2 to B1 link from the setup.
                 t.output = B2;
                 return true;
             });
         },
         {}, "This routing would make a loop."},
        {"lanes of removed sends and effects go",
         [](Session &s) {
             const core::Id send = s.addSend(A1, B1, 0.0, false);
             const core::Id fx = s.addEffect({A1, 0}, kFx, {});
             ASSERT_TRUE(s.addLane(A1, {TargetKind::SendLevel, send, 0, {}}));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::EffectParam, 0, fx, QStringLiteral("gain")}));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::Mute, 0, 0, {}}));
         },
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Strip"), [](Track &t) {
                 // Clears only the sends and effects and leaves the lanes untouched; dropping the
                 // two lanes that lost their targets is left to editTrack. The mute lane depends
                 // on no part and stays.
                 t.sends.clear();
                 t.rack.effects.clear();
                 return true;
             });
         },
         "Strip", {},
         [](const Session &s) {
             ASSERT_EQ(trackOf(s, A1).lanes.size(), 1);
             EXPECT_EQ(trackOf(s, A1).lanes[0].target.kind, TargetKind::Mute);
         }},
        {"rack entries never share an id",
         [](Session &s) { ASSERT_EQ(s.addEffect({A1, 0}, kFx, {}), FirstFree); },
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Rack"), [](Track &t) {
                 t.rack.effects.append(t.rack.effects.first()); // a copy keeps the id
                 model::EffectInstance foreign;
                 foreign.id = 5000; // never handed out
                 foreign.effect = kFx;
                 t.rack.effects.append(foreign);
                 return true;
             });
         },
         "Rack", {},
         [](const Session &s) {
             const auto &fx = trackOf(s, A1).rack.effects;
             ASSERT_EQ(fx.size(), 3);
             // The first entry keeps 23. The duplicate of 23 and the made-up 5000 are both
             // renumbered, to 24 and 25, so an id supplied by the caller survives only if the
             // track already owned it.
             EXPECT_EQ(fx[0].id, FirstFree);
             EXPECT_EQ(fx[1].id, FirstFree + 1);
             EXPECT_EQ(fx[2].id, FirstFree + 2);
         }},
        {"sends and lanes copied from another track get their own ids; their lanes follow them",
         [](Session &s) {
             const core::Id send = s.addSend(A2, B1, -6.0, false);
             const core::Id fx = s.addEffect({A2, 0}, kFx, {});
             ASSERT_TRUE(s.addLane(A2, {TargetKind::SendLevel, send, 0, {}}));
             ASSERT_TRUE(s.addLane(A2, {TargetKind::EffectParam, 0, fx, QStringLiteral("gain")}));
         },
         [](Session &s) {
             // A copy by value, so the function does not read through a reference into the
             // session's data while editTrack is working on it.
             const Track source = trackOf(s, A2);
             return s.editTrack(A1, QStringLiteral("Copy Strip"), [&source](Track &t) {
                 t.sends = source.sends;
                 t.rack = source.rack;
                 t.lanes = source.lanes;
                 return true;
             });
         },
         "Copy Strip", {},
         [](const Session &s) {
             const Track &t = trackOf(s, A1);
             ASSERT_EQ(t.sends.size(), 1);
             ASSERT_EQ(t.rack.effects.size(), 1);
             ASSERT_EQ(t.lanes.size(), 2);
             // The setup used 23 to 26 on A2: send, effect and two lanes. The pasted parts
             // continue in the order send 27, effect 28, lanes 29 and 30, and the lane targets are
             // rewritten from 23 and 24 to 27 and 28.
             EXPECT_EQ(t.sends[0].id, FirstFree + 4);
             EXPECT_EQ(t.rack.effects[0].id, FirstFree + 5);
             EXPECT_EQ(t.lanes[0].id, FirstFree + 6);
             EXPECT_EQ(t.lanes[0].target.send, FirstFree + 4);
             EXPECT_EQ(t.lanes[1].target.effect, FirstFree + 5);
             SessionData copy = *s.data();
             QStringList messages;
             // A second check from outside: repairSession runs on a copy of the data, and an empty
             // message list means it found nothing to report about the pasted ids and targets.
             model::repairSession(copy, nullptr, &messages);
             EXPECT_EQ(messages, QStringList{});
         }},
        {"a second lane for one target is dropped", {},
         [](Session &s) {
             return s.editTrack(A1, QStringLiteral("Edit"), [](Track &t) {
                 // Both lanes target pan and differ in one flag. The check reads `visible` to tell
                 // that the earlier lane is the one kept.
                 t.lanes = {Lane{0, {TargetKind::Pan, 0, 0, {}}, {}, true, true},
                            Lane{0, {TargetKind::Pan, 0, 0, {}}, {}, false, true}};
                 return true;
             });
         },
         "Edit", {},
         [](const Session &s) {
             ASSERT_EQ(trackOf(s, A1).lanes.size(), 1);
             EXPECT_TRUE(trackOf(s, A1).lanes[0].visible);
         }},
        {"the master's channels follow the session settings", {},
         [](Session &s) {
             return s.editTrack(M, QStringLiteral("Edit"), [](Track &t) {
                 t.channels = core::ChannelLayout{6, false};
                 t.name = QStringLiteral("Main");
                 return true;
             });
         },
         "Edit", {},
         [](const Session &s) {
             // The six channels asked for are ignored in favour of the session setting, while the
             // name from the same edit is stored.
             EXPECT_EQ(trackOf(s, M).channels.channels, s.data()->settings.masterChannels.channels);
             EXPECT_EQ(trackOf(s, M).name, "Main");
         }},
    });
}

// Tests the two lane rules without a session: which lanes lose their target, and which effect
// parameters may be automated.
TEST(SessionRules, PruneLanesAndAutomatableParameters)
{
    registerTestFx();
    Track t;
    t.sends = {sendToTarget(B1, 7)};
    model::EffectInstance fx;
    fx.id = 8;
    fx.effect = kFx;
    t.rack.effects = {fx};
    // Lanes 1 and 3 point at the existing send 7 and effect 8. Lanes 2 and 4 point at 9 and 10,
    // which the track does not have, and lane 5 needs no part at all.
    t.lanes = {Lane{1, {TargetKind::SendLevel, 7, 0, {}}, {}, true, true},
               Lane{2, {TargetKind::SendLevel, 9, 0, {}}, {}, true, true},
               Lane{3, {TargetKind::EffectParam, 0, 8, QStringLiteral("gain")}, {}, true, true},
               Lane{4, {TargetKind::EffectParam, 0, 10, QStringLiteral("gain")}, {}, true, true},
               Lane{5, {TargetKind::Volume, 0, 0, {}}, {}, true, true}};
    // The result tells whether a lane was removed, so the second call below, with nothing left to
    // drop, answers false.
    EXPECT_TRUE(t.pruneLanes());
    Ids left;
    for (const Lane &l : t.lanes)
        left.append(l.id);
    EXPECT_EQ(left, (Ids{1, 3, 5}));
    EXPECT_FALSE(t.pruneLanes());

    const core::EffectDescriptor *d = core::EffectCatalog::instance().find(kFx);
    ASSERT_TRUE(d);
    EXPECT_TRUE(model::isAutomatable(*d, QStringLiteral("gain")));
    // A curve is refused for its type, and "fixed" because it was marked as not automatable
    // although it is a number.
    EXPECT_FALSE(model::isAutomatable(*d, QStringLiteral("table")));
    EXPECT_FALSE(model::isAutomatable(*d, QStringLiteral("fixed")));
    // Parameters are looked up by their exact id. "Gain" is the label of "gain" and does not
    // match.
    EXPECT_FALSE(model::isAutomatable(*d, QStringLiteral("Gain")));
}

// Accepts 1 to 8 channels on audio tracks and buses alike, tried at both ends and just outside
// them with 0 and 9. The discrete flag is stored along with the count. Setting the layout a track
// already has records no step, and the master is refused because its channels come from the
// session settings.
TEST(SessionTrackCommands, TrackLayout)
{
    runCases({
        {"eight channels", {}, [](Session &s) { return s.setTrackLayout(A1, core::fromChannelCount(8)); },
         "Track Channels", {}, [](const Session &s) { EXPECT_EQ(trackOf(s, A1).channels.channels, 8); }},
        {"a bus goes mono", {}, [](Session &s) { return s.setTrackLayout(B1, core::fromChannelCount(1)); },
         "Track Channels", {}, [](const Session &s) { EXPECT_EQ(trackOf(s, B1).channels.channels, 1); }},
        {"five discrete channels", {}, [](Session &s) { return s.setTrackLayout(A2, core::ChannelLayout{5, true}); },
         "Track Channels", {},
         [](const Session &s) {
             EXPECT_EQ(trackOf(s, A2).channels.channels, 5);
             EXPECT_TRUE(trackOf(s, A2).channels.discrete);
         }},
        {"the layout it has", {}, [](Session &s) { return s.setTrackLayout(A1, trackOf(s, A1).channels); }},
        {"the master", {}, [](Session &s) { return s.setTrackLayout(M, core::fromChannelCount(1)); }, {},
         "The master's channels are a session setting."},
        {"no channel", {}, [](Session &s) { return s.setTrackLayout(A1, core::ChannelLayout{0, true}); }, {},
         "A track has 1 to 8 channels."},
        {"nine channels", {}, [](Session &s) { return s.setTrackLayout(A1, core::ChannelLayout{9, true}); }, {},
         "A track has 1 to 8 channels."},
        {"an unknown track", {}, [](Session &s) { return s.setTrackLayout(99, kStereo); }, {},
         "The track does not exist."},
    });
}
