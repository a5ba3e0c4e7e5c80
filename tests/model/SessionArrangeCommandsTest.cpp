/*
 * Runs the clip-arranging commands of a session: duplicate, group, move, delete, ripple, split,
 * stacking and trimming. Each test hands runCases a table whose cases give a name, a setup, the
 * command, the command title and error message to expect, and a check of the result. Where both
 * texts are empty, there is nothing to do and nothing to report. The expected numbers rest on C1
 * at 0..1000 and C2 at 2000..3000 on track A1, and C3 at 500..1500 on A2. New objects take ids
 * counted up from FirstFree, so ids used in a setup shift those the command hands out.
 */
#include "SessionTestSupport.h"

#include "model/SessionSelection.h"

using namespace sessiontest;
using model::Fade;
using model::Interp;
using model::Keyframe;
using model::TargetKind;

namespace {

Ids clipIds(const Session &s)
{
    Ids ids;
    for (const auto &c : s.data()->clips)
        ids.append(c->id);
    return ids;
}

// The group takes the id FirstFree, so anything a command creates afterwards starts at FirstFree +
// 1. ASSERT macros need a void function, and on failure they leave just this helper, not the
// running case.
void groupC1C2(Session &s)
{
    ASSERT_EQ(s.groupClips({C1, C2}), FirstFree);
}

// A4 = FirstFree: a clip on A1 at 4000..5000.
void laterClip(Session &s)
{
    ASSERT_EQ(s.addMediaClip(A1, Media, 4000, 0, 1000), FirstFree);
}

} // namespace

// Unknown or repeated ids are skipped, and an error comes when too few clips remain. Grouping
// exactly the members of an existing group, even in another order, returns its id; grouping a part
// of it, such as C1 and C2 out of three, makes a new group and leaves C3 in the old one.
TEST(SessionArrangeCommands, DuplicateAndGroup)
{
    runCases({
        {"copies mirror groups, are unlocked and one step higher",
         [](Session &s) {
             groupC1C2(s);
             ASSERT_TRUE(s.setClipLocked({C1}, true));
         },
         [](Session &s) {
             // Copies follow the session order, not the order asked: C1 gets FirstFree + 1, the
             // new group FirstFree + 2, C2 FirstFree + 3 and C3 FirstFree + 4. The unknown 99 and
             // the second C1 add nothing.
             return s.duplicateClips({C3, C1, 99, C2, C1}, 100)
                 == (Ids{FirstFree + 1, FirstFree + 3, FirstFree + 4});
         },
         "Duplicate Clips", {},
         [](const Session &s) {
             const Clip &c1 = clipOf(s, FirstFree + 1);
             const Clip &c2 = clipOf(s, FirstFree + 3);
             const Clip &c3 = clipOf(s, FirstFree + 4);
             EXPECT_EQ(c1.start, 100);
             EXPECT_FALSE(c1.locked);
             EXPECT_EQ(c1.z, 1);
             EXPECT_EQ(c1.group, FirstFree + 2);
             EXPECT_EQ(c2.group, FirstFree + 2);
             EXPECT_EQ(c3.group, 0u);
             EXPECT_EQ(c3.track, A2);
             EXPECT_EQ(clipOf(s, C1).group, FirstFree);
             EXPECT_TRUE(clipOf(s, C1).locked);
         }},
        {"a negative offset stops at frame 0", {},
         [](Session &s) { return s.duplicateClips({C3}, -5000) == Ids{FirstFree}; }, "Duplicate Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, FirstFree).start, 0); }},
        {"nothing to duplicate", {}, [](Session &s) { return !s.duplicateClips({99}, 0).isEmpty(); }, {},
         "The clip does not exist."},

        {"group", {}, [](Session &s) { return s.groupClips({C1, C3, C1}) == FirstFree; }, "Group Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C3).group, FirstFree); }},
        {"exactly an existing group", groupC1C2, [](Session &s) { return s.groupClips({C2, C1}) == FirstFree; }, {}, {}},
        {"a part of a group makes a new one",
         [](Session &s) { ASSERT_EQ(s.groupClips({C1, C2, C3}), FirstFree); },
         [](Session &s) { return s.groupClips({C1, C2}) == FirstFree + 1; }, "Group Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C3).group, FirstFree); }},
        {"one clip", {}, [](Session &s) { return s.groupClips({C1, 99}) != 0; }, {},
         "Select two or more clips to group."},
        {"ungroup one member", groupC1C2, [](Session &s) { return s.ungroupClips({C1}); }, "Ungroup Clips", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C1).group, 0u);
             // C2 stays in the group by itself; taking out one member does not dissolve the rest.
             EXPECT_EQ(clipOf(s, C2).group, FirstFree);
         }},
        {"ungroup nothing that exists", {}, [](Session &s) { return s.ungroupClips({99}); }, {},
         "The clip does not exist."},
    });
}

// A move is limited differently in its two directions: in time the whole selection stops at frame
// 0, but a track step that would take one clip beyond the audio tracks refuses the entire move.
// Locked clips are left where they are and cause an error when no other clip is named. Deleting
// ignores the lock.
TEST(SessionArrangeCommands, MoveAndDelete)
{
    runCases({
        {"no clip moves before frame 0", {}, [](Session &s) { return s.moveClips({C2, C3}, -1000, 0); }, "Move Clips",
         {},
         [](const Session &s) {
             // C3 at 500 can move back by no more than 500, so the delta of -1000 becomes -500 for
             // both clips and their distance of 1500 is kept.
             EXPECT_EQ(clipOf(s, C2).start, 1500);
             EXPECT_EQ(clipOf(s, C3).start, 0);
         }},
        {"one audio track down skips the bus", {}, [](Session &s) { return s.moveClips({C3}, 0, 1); }, "Move Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C3).track, A3); }},
        {"past the last audio track moves nothing", {}, [](Session &s) { return s.moveClips({C1, C3}, 10, 2); }, {},
         "The clips cannot move beyond the first or last audio track."},
        {"above the first audio track", {}, [](Session &s) { return s.moveClips({C3}, 0, -2); }, {},
         "The clips cannot move beyond the first or last audio track."},
        {"only locked clips", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return s.moveClips({C1}, 10, 0); }, {}, "The clips are locked."},
        {"locked clips stay, the others move", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return s.moveClips({C1, C2}, 10, 0); }, "Move Clips", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C1).start, 0);
             EXPECT_EQ(clipOf(s, C2).start, 2010);
         }},
        {"to another audio track at their times, locked clips staying",
         [](Session &s) { ASSERT_TRUE(s.setClipLocked({C2}, true)); },
         [](Session &s) { return s.moveClipsToTrack({C1, C2, C3}, A3); }, "Move Clips", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C1).track, A3);
             EXPECT_EQ(clipOf(s, C1).start, 0);
             EXPECT_EQ(clipOf(s, C2).track, A1);
             EXPECT_EQ(clipOf(s, C3).track, A3);
             // C1 and C3 now overlap on A3 between 500 and 1000, so a track change does not push
             // clips aside.
             EXPECT_EQ(clipOf(s, C3).start, 500);
         }},
        {"to a bus", {}, [](Session &s) { return s.moveClipsToTrack({C1}, B1); }, {}, "Clips go on audio tracks."},
        {"to a track that is not there", {}, [](Session &s) { return s.moveClipsToTrack({C1}, 99); }, {},
         "Clips go on audio tracks."},
        {"to a track, only locked clips", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return s.moveClipsToTrack({C1}, A2); }, {}, "The clips are locked."},
        {"to the track they are on", {}, [](Session &s) { return s.moveClipsToTrack({C1, C2}, A1); }, {}, {}},
        {"no delta", {}, [](Session &s) { return s.moveClips({C2}, 0, 0); }, {}, {}},
        {"clamped to no delta", {}, [](Session &s) { return s.moveClips({C1}, -10, 0); }, {}, {}},
        {"nothing named", {}, [](Session &s) { return s.moveClips({99}, 10, 0); }, {}, {}},
        {"delete, locked or not", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return s.deleteClips({C1, 99}); }, "Delete Clips", {},
         [](const Session &s) { EXPECT_EQ(clipIds(s), (Ids{C2, C3})); }},
        {"delete nothing", {}, [](Session &s) { return s.deleteClips({99}); }, {}, {}},
    });
}

TEST(SessionArrangeCommands, Ripple)
{
    // The order fixes the ids: the lane takes FirstFree and the marker FirstFree + 1, so a piece
    // split off later gets FirstFree + 2.
    const auto lanes = [](Session &s) {
        ASSERT_EQ(s.addLane(A1, {TargetKind::Volume, 0, 0, {}}), FirstFree);
        model::Envelope e;
        e.keys = {Keyframe{2100, -1.0, Interp::Linear}, Keyframe{2300, -2.0, Interp::Linear},
                  Keyframe{2600, -3.0, Interp::Linear}};
        ASSERT_TRUE(s.setEnvelope({A1, FirstFree, 0, false}, e));
        model::Marker m;
        m.start = 2600;
        ASSERT_EQ(s.addMarker(m), FirstFree + 1);
        ASSERT_TRUE(s.setClipFadeIn(C2, Fade{100}));
        ASSERT_TRUE(s.setClipFadeOut(C2, Fade{50}));
    };
    runCases({
        {"ripple two clips: later clips on their track close both gaps", laterClip,
         [](Session &s) { return s.rippleDelete({C1, C2}); }, "Ripple Delete", {},
         [](const Session &s) {
             EXPECT_EQ(clipIds(s), (Ids{C3, FirstFree}));
             // Two removed clips of 1000 frames each pull the later clip from 4000 to 2000; the
             // empty stretches between the clips are not closed.
             EXPECT_EQ(clipOf(s, FirstFree).start, 2000);
             EXPECT_EQ(clipOf(s, C3).start, 500);
         }},
        {"a locked later clip stays",
         [](Session &s) {
             laterClip(s);
             ASSERT_TRUE(s.setClipLocked({FirstFree}, true));
         },
         [](Session &s) { return s.rippleDelete({C1}); }, "Ripple Delete", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C2).start, 1000);
             EXPECT_EQ(clipOf(s, FirstFree).start, 4000);
         }},
        {"only locked clips", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return s.rippleDelete({C1}); }, {}, "The clips are locked."},
        {"nothing named", {}, [](Session &s) { return s.rippleDelete({99}); }, {}, {}},

        {"a range from before 0 removes only the part from 0", {},
         [](Session &s) { return s.rippleDeleteTime({-500, 1000}, {A1}); }, "Ripple Delete Time", {},
         [](const Session &s) {
             // The range -500..500 counts only from 0, so 500 frames go: C1 loses its first 500,
             // which moves its source offset to 500, and C2 slides from 2000 to 1500.
             const Clip &c1 = clipOf(s, C1);
             EXPECT_EQ(c1.start, 0);
             EXPECT_EQ(c1.length, 500);
             EXPECT_EQ(c1.sourceOffset, 500);
             EXPECT_EQ(clipOf(s, C2).start, 1500);
             EXPECT_EQ(clipOf(s, C3).start, 500) << "another track";
         }},
        {"through the middle of a clip: two pieces, keys cut, markers kept", lanes,
         [](Session &s) { return s.rippleDeleteTime({2200, 300}, {A1}); }, "Ripple Delete Time", {},
         [](const Session &s) {
             const Clip &left = clipOf(s, C2);
             EXPECT_EQ(left.start, 2000);
             EXPECT_EQ(left.length, 200);
             EXPECT_EQ(left.fadeIn.length, 100);
             EXPECT_EQ(left.fadeOut.length, 0);
             // The part from 2500 to 3000 becomes a new clip at the cut. Its source offset is 2500
             // - 2000 = 500, so it still plays the same material, and the fade-out goes with it
             // because it holds the old end of the clip.
             const Clip &right = clipOf(s, FirstFree + 2);
             EXPECT_EQ(right.start, 2200);
             EXPECT_EQ(right.length, 500);
             EXPECT_EQ(right.sourceOffset, 500);
             EXPECT_EQ(right.fadeIn.length, 0);
             EXPECT_EQ(right.fadeOut.length, 50);
             const model::Envelope &e = trackOf(s, A1).lanes.at(0).envelope;
             // The key at 2300 lies in the range 2200..2500 and is dropped; the one at 2600 moves
             // back by 300 and ends up at 2300 with its value of -3.
             ASSERT_EQ(e.keys.size(), 2);
             EXPECT_EQ(e.keys[0].frame, 2100);
             EXPECT_EQ(e.keys[1].frame, 2300);
             EXPECT_EQ(e.keys[1].value, -3.0);
             // Markers belong to the whole session, so a cut in one track leaves them alone.
             EXPECT_EQ(s.data()->markers.at(0).start, 2600);
         }},
        {"in all tracks the markers follow", lanes,
         [](Session &s) { return s.rippleDeleteTimeAllTracks({2200, 300}); }, "Ripple Delete Time in All Tracks", {},
         [](const Session &s) {
             // With every track shifted, the marker follows: 2600 - 300 = 2300.
             EXPECT_EQ(s.data()->markers.at(0).start, 2300);
             EXPECT_EQ(clipOf(s, C3).length, 1000) << "ends before the range";
         }},
        {"an empty range", {}, [](Session &s) { return s.rippleDeleteTime({-500, 400}, {A1}); }, {}, {}},
        {"a clip starting inside the range keeps its id and moves to the range start", {},
         [](Session &s) { return s.rippleDeleteTime({1500, 1000}, {A1}); }, "Ripple Delete Time", {},
         [](const Session &s) {
             // C2 loses 2000..2500, its first half. What is left starts at 2500 - 1000 = 1500, and
             // as there is no second piece, no new id is needed.
             const Clip &c2 = clipOf(s, C2);
             EXPECT_EQ(c2.start, 1500);
             EXPECT_EQ(c2.length, 500);
             EXPECT_EQ(c2.sourceOffset, 500);
         }},
        {"a clip inside the range goes", {}, [](Session &s) { return s.rippleDeleteTime({1500, 2000}, {A1}); },
         "Ripple Delete Time", {}, [](const Session &s) { EXPECT_EQ(clipIds(s), (Ids{C1, C3})); }},
    });
}

// A position splits a clip when it lies strictly inside, so 1000, the end of C1, splits nothing.
// Locked clips are not split either, and an error is reported when no named clip can be split.
TEST(SessionArrangeCommands, SplitAndStacking)
{
    runCases({
        {"split one clip: the right piece keeps group and fade-out",
         [](Session &s) {
             groupC1C2(s);
             ASSERT_TRUE(s.setClipFadeIn(C1, Fade{100}));
             ASSERT_TRUE(s.setClipFadeOut(C1, Fade{200}));
             ASSERT_TRUE(s.setClipColor({C1}, QStringLiteral("#112233")));
         },
         [](Session &s) { return s.splitClips({C1, C2, 99}, 400) == Ids{FirstFree + 1}; }, "Split Clips", {},
         [](const Session &s) {
             const Clip &left = clipOf(s, C1);
             // The group took FirstFree, so the right piece is FirstFree + 1; C2 does not contain
             // frame 400 and gives no piece.
             const Clip &right = clipOf(s, FirstFree + 1);
             EXPECT_EQ(left.length, 400);
             EXPECT_EQ(left.fadeIn.length, 100);
             EXPECT_EQ(left.fadeOut.length, 0);
             EXPECT_EQ(right.start, 400);
             EXPECT_EQ(right.length, 600);
             EXPECT_EQ(right.sourceOffset, 400);
             EXPECT_EQ(right.fadeIn.length, 0);
             EXPECT_EQ(right.fadeOut.length, 200);
             EXPECT_EQ(right.group, FirstFree);
             EXPECT_EQ(right.track, A1);
             EXPECT_EQ(right.color, "#112233");
         }},
        {"at a clip's edges nothing splits", {}, [](Session &s) { return !s.splitClips({C1, C2}, 1000).isEmpty(); },
         {}, "No clip can be split at that position."},
        {"a locked clip does not split", [](Session &s) { ASSERT_TRUE(s.setClipLocked({C1}, true)); },
         [](Session &s) { return !s.splitClips({C1}, 500).isEmpty(); }, {}, "No clip can be split at that position."},

        {"two clips brought to the front share the new top", laterClip,
         [](Session &s) { return s.bringToFront({C1, C2}); }, "Bring to Front", {},
         [](const Session &s) {
             // The later clip was added at z 1, above the two at 0, so the new top is 2. Both
             // clips get it and stay level with each other.
             EXPECT_EQ(clipOf(s, C1).z, 2);
             EXPECT_EQ(clipOf(s, C2).z, 2);
         }},
        {"already in front", laterClip, [](Session &s) { return s.bringToFront({FirstFree}); }, {}, {}},
        {"alone on its track", {}, [](Session &s) { return s.bringToFront({C3}); }, {}, {}},
        {"send to back", laterClip, [](Session &s) { return s.sendToBack({FirstFree}); }, "Send to Back", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, FirstFree).z, -1); }},
    });
}

// Signed overflow is undefined in C++, so sums with extreme frames have to be bounded before they
// are made: 2000 + kMax must give kLimit. The range {kMin, kMax} ends at kMin + kMax = -1, before
// frame 0, and so is empty. Trimming leaves at least one frame: C2 ends at 3000, so its start goes
// no further than 2999.
TEST(SessionArrangeCommands, FramesFarOffTheTimeline)
{
    constexpr core::Frames kMin = std::numeric_limits<core::Frames>::min();
    constexpr core::Frames kMax = std::numeric_limits<core::Frames>::max();
    constexpr core::Frames kLimit = core::Frames(1) << 53;
    runCases({
        {"move by the smallest delta", {}, [](Session &s) { return s.moveClips({C2}, kMin, 0); }, "Move Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C2).start, 0); }},
        {"move by the largest delta", {}, [](Session &s) { return s.moveClips({C2}, kMax, 0); }, "Move Clips", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C2).start, kLimit); }},
        {"duplicate by the largest offset", {}, [](Session &s) { return !s.duplicateClips({C1}, kMax).isEmpty(); },
         "Duplicate Clips", {}, [](const Session &s) { EXPECT_EQ(clipOf(s, FirstFree).start, kLimit); }},
        {"trim the end to the smallest frame", {}, [](Session &s) { return s.trimClipEnd(C2, kMin); }, "Trim Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C2).length, 1); }},
        {"trim the start to the largest frame", {}, [](Session &s) { return s.trimClipStart(C2, kMax); }, "Trim Clip",
         {}, [](const Session &s) { EXPECT_EQ(clipOf(s, C2).start, 2999); }},
        {"a range over the whole line", {}, [](Session &s) { return s.rippleDeleteTime({kMin, kMax}, {A1}); }, {}, {}},
        {"a range from 0 to the end", {}, [](Session &s) { return s.rippleDeleteTimeAllTracks({0, kMax}); },
         "Ripple Delete Time in All Tracks", {}, [](const Session &s) { EXPECT_TRUE(s.data()->clips.isEmpty()); }},
        {"a range starting at the largest frame", {}, [](Session &s) { return s.rippleDeleteTime({kMax, kMax}, {A1}); },
         {}, {}},
        {"split at the largest frame", {}, [](Session &s) { return !s.splitClips({C1}, kMax).isEmpty(); }, {},
         "No clip can be split at that position."},
    });

    model::SessionSelection selection;
    selection.setTimeRange({kMin, kMin});
    EXPECT_EQ(selection.timeRange().start, 0);
    selection.setTimeRange({kMax, kMax});
    // The length of a selection is not held to 2^53 as the clip positions are.
    EXPECT_GT(selection.timeRange().length, kLimit);
}
