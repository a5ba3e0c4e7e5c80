/*
 * Runs the clip commands of Session through tables of cases that are handed to runCases. A case
 * pairs an optional setup and one command with the command text or the refusal message that goes
 * with it, and may add a check of the resulting session. Where both texts are empty, the command
 * had nothing to change. New ids count up from FirstFree, so ids taken by the setup shift the ones
 * the command hands out. The expected numbers rest on the fixture session, in which Media is 48000
 * frames long and LoopMedia 1000.
 */
#include "SessionTestSupport.h"
#include "model/SessionRepair.h"

using namespace sessiontest;
using model::Fade;
using model::Interp;
using model::Keyframe;

namespace {

// Fills in just the fields that a case varies and leaves the rest at their defaults. Nothing is
// checked here, so a case can ask for a bus, an unknown medium or a length of 0 and see addClip
// refuse it.
Clip newClip(core::Id track, core::Id media, core::Frames start, core::Frames length)
{
    Clip c;
    c.id = 777; // replaced
    c.track = track;
    c.media = media;
    c.start = start;
    c.length = length;
    return c;
}

// Only the length matters to these tests, so the other fields of the fade keep their defaults.
Fade fade(core::Frames length)
{
    Fade f;
    f.length = length;
    return f;
}

// Serves as the setup step of the locked-clip cases. It has to return void, because a fatal
// googletest assertion leaves the function with a plain return.
void lockC1(Session &s)
{
    ASSERT_TRUE(s.setClipLocked({C1}, true));
}

} // namespace

TEST(SessionClipCommands, AddAndEdit)
{
    // Comes before the table because some cases build effects from kFx. The later tests use no
    // effects and do without this call.
    registerTestFx();
    runCases({
        {"a clip cut to its medium, every rack effect renumbered", {},
         [](Session &s) {
             // Asks for 5000 frames of a medium that has 1000, so the stored length must be 1000.
             Clip c = newClip(A3, LoopMedia, 100, 5000);
             c.rack.effects.resize(2);
             // One effect brings an id of its own and the other keeps the default. Both must be
             // replaced: the clip takes FirstFree and the effects take the next two ids in rack
             // order.
             c.rack.effects[0].id = 500;
             c.rack.effects[0].effect = kFx;
             c.rack.effects[1].effect = kFx;
             // addClip returns the id of the new clip. The refused cases below compare the result
             // with 0, which means that no clip was added.
             return s.addClip(c) == FirstFree;
         },
         "Add Clip", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, FirstFree);
             EXPECT_EQ(c.start, 100);
             EXPECT_EQ(c.length, 1000);
             EXPECT_EQ(c.rack.effects[0].id, FirstFree + 1);
             EXPECT_EQ(c.rack.effects[1].id, FirstFree + 2);
             EXPECT_EQ(s.data()->clips.last()->id, FirstFree) << "the list stays sorted by id";
         }},
        {"under the caller's text", {},
         [](Session &s) { return s.addClip(newClip(A3, Media, 0, 10), QStringLiteral("Record")) != 0; }, "Record"},
        {"on a bus", {}, [](Session &s) { return s.addClip(newClip(B1, Media, 0, 10)) != 0; }, {},
         "Clips go on audio tracks."},
        {"on the master", {}, [](Session &s) { return s.addClip(newClip(M, Media, 0, 10)) != 0; }, {},
         "Clips go on audio tracks."},
        {"a medium the session lacks", {}, [](Session &s) { return s.addClip(newClip(A1, 99, 0, 10)) != 0; }, {},
         "The media is not in the session."},
        {"no length", {}, [](Session &s) { return s.addClip(newClip(A1, Media, 0, 0)) != 0; }, {},
         "A clip must have a length."},
        {"a medium to its end, named after the file, in front", {},
         [](Session &s) { return s.addMediaClip(A1, Media, 4000, 1000, -1) == FirstFree; }, "Add Clip", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, FirstFree);
             // The length of -1 asks for the rest of the medium: 48000 minus the offset of 1000
             // gives 47000. The same request for LoopMedia is refused further down, as its 1000
             // frames end right at that offset.
             EXPECT_EQ(c.length, 47000);
             EXPECT_EQ(c.sourceOffset, 1000);
             EXPECT_EQ(c.name, "Take.One");
             EXPECT_EQ(c.z, 1);
         }},
        {"a medium clip of an unknown medium", {}, [](Session &s) { return s.addMediaClip(A1, 99, 0, 0, 10) != 0; },
         {}, "The media is not in the session."},
        {"to the end from past the end", {}, [](Session &s) { return s.addMediaClip(A1, LoopMedia, 0, 1000, -1) != 0; },
         {}, "The media's length is not known."},

        {"a group no clip holds becomes a new one, never another entity's id",
         [](Session &s) { ASSERT_EQ(s.groupClips({C2, C3}), FirstFree); },
         [](Session &s) {
             Clip stranger = newClip(A3, Media, 0, 10);
             // A2 is a valid id, but it belongs to no clip group. Keeping it would give the clip a
             // group id that is already in use elsewhere. The setup took FirstFree for its group,
             // so the clip becomes FirstFree + 1 and its fresh group FirstFree + 2.
             stranger.group = A2;
             return s.addClip(stranger) == FirstFree + 1;
         },
         "Add Clip", {}, [](const Session &s) { EXPECT_EQ(clipOf(s, FirstFree + 1).group, FirstFree + 2); }},
        {"a group another clip holds is joined", [](Session &s) { ASSERT_EQ(s.groupClips({C2, C3}), FirstFree); },
         [](Session &s) {
             Clip member = newClip(A3, Media, 100, 10);
             // This time the id is a real group with C2 and C3 in it, so it is kept and the group
             // grows to three clips.
             member.group = FirstFree;
             return s.addClip(member) == FirstFree + 1;
         },
         "Add Clip", {}, [](const Session &s) { EXPECT_EQ(s.data()->groupOf(FirstFree + 1).size(), 3); }},
        {"edit: the id stays, new and repeated rack ids are numbered",
         [](Session &s) { ASSERT_EQ(s.addEffect({0, C1}, kFx, {}), FirstFree); },
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Clip Edit"), [](Clip &c) {
                 // The callback may write any field, but the clip's id is not its to change: C1
                 // must still be found and 99 must not exist.
                 c.id = 99;
                 c.gainDb = -3.0;
                 // The copy repeats the id of the first effect, and the next line adds one with id
                 // 0. The first holder of an id keeps it, so the effects end up as FirstFree,
                 // FirstFree + 1 and FirstFree + 2.
                 c.rack.effects.append(c.rack.effects.first());
                 c.rack.effects.append(model::EffectInstance{0, kFx, {}, {}, false, 1.0});
                 return true;
             });
         },
         "Clip Edit", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, C1);
             EXPECT_EQ(c.gainDb, -3.0);
             EXPECT_FALSE(s.data()->clip(99));
             ASSERT_EQ(c.rack.effects.size(), 3);
             EXPECT_EQ(c.rack.effects[0].id, FirstFree);
             EXPECT_EQ(c.rack.effects[1].id, FirstFree + 1);
             EXPECT_EQ(c.rack.effects[2].id, FirstFree + 2);
         }},
        {"edit: a group that is no clip group gets its own id, so it never takes another entity's",
         {},
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Edit"), [](Clip &c) {
                 // The same rule as in addClip, now for an edit. No setup has used up an id, so
                 // the new group is FirstFree itself.
                 c.group = A2;
                 return true;
             });
         },
         "Edit", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C1).group, FirstFree);
             // The repair pass gets a copy, so the session under test is left alone. An empty
             // message list shows that the id given to the group leaves it nothing to report.
             SessionData copy = *s.data();
             QStringList messages;
             model::repairSession(copy, nullptr, &messages);
             EXPECT_EQ(messages, QStringList{});
         }},
        {"edit: joining a group another clip is in",
         [](Session &s) { ASSERT_EQ(s.groupClips({C2, C3}), FirstFree); },
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Edit"), [](Clip &c) {
                 // One other member is enough for the group id to be kept, so C1 joins C2 and C3.
                 c.group = FirstFree;
                 return true;
             });
         },
         "Edit", {}, [](const Session &s) { EXPECT_EQ(s.data()->groupOf(C1).size(), 3); }},
        {"edit onto a bus", {},
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Edit"), [](Clip &c) {
                 // The callback returns true and the edit is refused all the same: the edited clip
                 // has to pass the rules that addClip applies to a new one.
                 c.track = B1;
                 return true;
             });
         },
         {}, "Clips go on audio tracks."},
        {"edit to an unknown medium", {},
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Edit"), [](Clip &c) {
                 c.media = 99;
                 return true;
             });
         },
         {}, "The media is not in the session."},
        {"edit to seventeen effects", {},
         [](Session &s) {
             return s.editClip(C1, QStringLiteral("Edit"), [](Clip &c) {
                 // Seventeen is the first count above the limit of 16.
                 c.rack.effects.resize(17);
                 return true;
             });
         },
         {}, "A rack holds at most 16 effects."},
        {"edit of a clip that does not exist", {},
         [](Session &s) { return s.editClip(99, QStringLiteral("Edit"), [](Clip &) { return true; }); }, {},
         "The clip does not exist."},
    });
}

// Finite values out of range are stored at the nearest limit, while NaN and infinity are refused.
// A list of ids works on the clips that exist: one known id is enough, a list of unknown ids is
// refused, and an empty list does nothing and gives no message. Colours are stored in lower case.
TEST(SessionClipCommands, Setters)
{
    runCases({
        {"gain 100 dB stores 40", {}, [](Session &s) { return s.setClipGain({C1, C2}, 100.0); }, "Clip Gain", {},
         [](const Session &s) {
             // The limit of 40 dB applies to each clip in the list, not just the first.
             EXPECT_EQ(clipOf(s, C1).gainDb, 40.0);
             EXPECT_EQ(clipOf(s, C2).gainDb, 40.0);
         }},
        {"gain NaN", {}, [](Session &s) { return s.setClipGain({C1}, kNaN); }, {}, "The gain is not a number."},
        {"gain infinite", {}, [](Session &s) { return s.setClipGain({C1}, -kInf); }, {}, "The gain is not a number."},
        {"some ids exist", {}, [](Session &s) { return s.setClipMute({99, C3}, true); }, "Mute Clips", {},
         [](const Session &s) { EXPECT_TRUE(clipOf(s, C3).mute); }},
        {"no id exists", {}, [](Session &s) { return s.setClipMute({99}, true); }, {}, "The clip does not exist."},
        {"an empty list", {}, [](Session &s) { return s.setClipMute({}, true); }, {}, {}},
        {"colour", {}, [](Session &s) { return s.setClipColor({C1}, QStringLiteral("#FF0000")); }, "Clip Color", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).color, "#ff0000"); }},
        {"lock", {}, [](Session &s) { return s.setClipLocked({C1}, true); }, "Lock Clips"},
        {"automatic crossfade off", {}, [](Session &s) { return s.setClipAutoCrossfade({C1}, false); },
         "Automatic Crossfade"},
        {"name", {}, [](Session &s) { return s.setClipName(C1, QStringLiteral("Intro")); }, "Rename Clip"},
        {"pitch clamped", {}, [](Session &s) { return s.setClipPitch(C1, 30.0, -150.0); }, "Pitch Shift Clip", {},
         [](const Session &s) {
             // Semitones and cents have separate limits, so both are cut in one call: 30 becomes
             // 24 and -150 becomes -100.
             EXPECT_EQ(clipOf(s, C1).pitchSemitones, 24.0);
             EXPECT_EQ(clipOf(s, C1).pitchCents, -100.0);
         }},
        {"pitch NaN", {}, [](Session &s) { return s.setClipPitch(C1, 0.0, kNaN); }, {},
         "The pitch shift is not a number."},
        {"a fade-in longer than the clip takes it whole",
         [](Session &s) { ASSERT_TRUE(s.setClipFadeOut(C1, fade(300))); },
         [](Session &s) { return s.setClipFadeIn(C1, fade(5000)); }, "Fade In", {},
         [](const Session &s) {
             // The fade being set wins over the other one. It is first cut from 5000 to the clip's
             // 1000 frames, which leaves nothing of the 300 frames of fade-out.
             EXPECT_EQ(clipOf(s, C1).fadeIn.length, 1000);
             EXPECT_EQ(clipOf(s, C1).fadeOut.length, 0);
         }},
        {"a fade-out shortens the fade-in", [](Session &s) { ASSERT_TRUE(s.setClipFadeIn(C1, fade(800))); },
         [](Session &s) { return s.setClipFadeOut(C1, fade(500)); }, "Fade Out", {},
         [](const Session &s) {
             // 800 and 500 do not fit into 1000 frames, so the older fade gives way: 1000 - 500
             // leaves 500 for the fade-in.
             EXPECT_EQ(clipOf(s, C1).fadeIn.length, 500);
             EXPECT_EQ(clipOf(s, C1).fadeOut.length, 500);
         }},
        {"looping off cuts to the medium",
         [](Session &s) {
             // Looping has to be on before the trim, since without it the end would stop at 48000
             // and the clip could never reach 60000. The last assertion makes sure the case starts
             // from a clip longer than its medium.
             ASSERT_TRUE(s.setClipLoop(C1, true));
             ASSERT_TRUE(s.trimClipEnd(C1, 60000));
             ASSERT_EQ(clipOf(s, C1).length, 60000);
         },
         [](Session &s) { return s.setClipLoop(C1, false); }, "Loop Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).length, 48000); }},
    });
}

// Slipping takes a distance, while the two trims take a position on the timeline. All three are
// refused on a locked clip, and a call that would leave the clip as it is produces neither a
// command text nor a message.
TEST(SessionClipCommands, StretchSlipTrim)
{
    // Gives the 1000-frame clip a fade-in and a keyframe halfway, so that scaling has something
    // besides the length to act on.
    const auto shaped = [](Session &s) {
        ASSERT_TRUE(s.setClipFadeIn(C1, fade(100)));
        ASSERT_TRUE(s.setKeyframe({0, 0, C1, false}, Keyframe{500, -6.0, Interp::Linear}));
    };
    // The slip cases start from offset 0 in 48000 frames. A looping clip wraps: 50000 becomes 2000
    // and -100 becomes 47900. Without looping the offset stops at 48000 - 1000 = 47000, where the
    // clip still has its full length to play, and even the largest Frames value must end there.
    runCases({
        {"ratio 10 stores 4", {}, [](Session &s) { return s.setClipStretch(C1, 10.0, false); }, "Stretch Clip", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C1).stretch, 4.0);
             // With false as the last argument only the ratio changes and the clip keeps its
             // length. The ratio itself is held between 0.25 and 4.
             EXPECT_EQ(clipOf(s, C1).length, 1000);
         }},
        {"ratio 0.1 stores 0.25", {}, [](Session &s) { return s.setClipStretch(C1, 0.1, false); }, "Stretch Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).stretch, 0.25); }},
        {"the current ratio", {}, [](Session &s) { return s.setClipStretch(C1, 1.0, true); }, {}, {}},
        {"ratio 0", {}, [](Session &s) { return s.setClipStretch(C1, 0.0, false); }, {},
         "The stretch ratio must be a positive number."},
        {"ratio NaN", {}, [](Session &s) { return s.setClipStretch(C1, kNaN, false); }, {},
         "The stretch ratio must be a positive number."},
        {"scaling to 2 doubles length, fades and keyframes", shaped,
         [](Session &s) { return s.setClipStretch(C1, 2.0, true); }, "Stretch Clip", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, C1);
             // With true the clip's contents scale along with it: 1000, 100 and 500 all double.
             // The next case does this to a clip that uses its whole medium, where 96000 frames
             // are allowed because at ratio 2 they still need only 48000 from the source.
             EXPECT_EQ(c.length, 2000);
             EXPECT_EQ(c.fadeIn.length, 200);
             EXPECT_EQ(c.volumeEnvelope.keys.at(0).frame, 1000);
         }},
        {"scaling a whole medium to 2 is allowed", [](Session &s) { ASSERT_TRUE(s.trimClipEnd(C1, 48000)); },
         [](Session &s) { return s.setClipStretch(C1, 2.0, true); }, "Stretch Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).length, 96000); }},

        {"slip a looping clip past the end wraps", [](Session &s) { ASSERT_TRUE(s.setClipLoop({C1}, true)); },
         [](Session &s) { return s.slipClip(C1, 50000); }, "Slip Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).sourceOffset, 2000); }},
        {"slip a looping clip back wraps", [](Session &s) { ASSERT_TRUE(s.setClipLoop({C1}, true)); },
         [](Session &s) { return s.slipClip(C1, -100); }, "Slip Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).sourceOffset, 47900); }},
        {"slip a clip past the end stops at the end", {}, [](Session &s) { return s.slipClip(C1, 50000); },
         "Slip Clip", {}, [](const Session &s) { EXPECT_EQ(clipOf(s, C1).sourceOffset, 47000); }},
        {"slip before the start", {}, [](Session &s) { return s.slipClip(C1, -100); }, {}, {}},
        {"slip a huge delta", {}, [](Session &s) { return s.slipClip(C1, std::numeric_limits<core::Frames>::max()); },
         "Slip Clip", {}, [](const Session &s) { EXPECT_EQ(clipOf(s, C1).sourceOffset, 47000); }},
        {"slip a locked clip", lockC1, [](Session &s) { return s.slipClip(C1, 10); }, {}, "The clip is locked."},

        {"trim the start before the source stops at the medium's start; keys stay on the timeline",
         [](Session &s) {
             // The slip puts 200 frames of source before the clip's start. Without it the offset
             // would be 0 and the start could not be pulled back at all.
             ASSERT_TRUE(s.slipClip(C3, 200));
             ASSERT_TRUE(s.setKeyframe({0, 0, C3, false}, Keyframe{100, -6.0, Interp::Linear}));
         },
         [](Session &s) { return s.trimClipStart(C3, 0); }, "Trim Clip", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, C3);
             // C3 starts at 500 and has 200 source frames in reserve, so the start stops at 300
             // and not at the 0 asked for. The end stays at 1500, hence the length of 1200.
             EXPECT_EQ(c.start, 300);
             EXPECT_EQ(c.length, 1200);
             EXPECT_EQ(c.sourceOffset, 0);
             // Keys are counted from the clip's start. As that moved back by 200, the key goes
             // from 100 to 300 and still falls on timeline frame 600.
             EXPECT_EQ(c.volumeEnvelope.keys.at(0).frame, 300);
         }},
        {"trim the start inward", {}, [](Session &s) { return s.trimClipStart(C3, 900); }, "Trim Clip", {},
         [](const Session &s) {
             const Clip &c = clipOf(s, C3);
             // Moving the start from 500 to 900 takes 400 frames off the length and adds them to
             // the source offset, so what remains plays at the same time as before.
             EXPECT_EQ(c.start, 900);
             EXPECT_EQ(c.length, 600);
             EXPECT_EQ(c.sourceOffset, 400);
         }},
        {"trim the start at its own place", {}, [](Session &s) { return s.trimClipStart(C3, 500); }, {}, {}},
        {"trim the start of a locked clip", lockC1, [](Session &s) { return s.trimClipStart(C1, 10); }, {},
         "The clip is locked."},
        {"trim the end before the start leaves one frame", {}, [](Session &s) { return s.trimClipEnd(C2, 100); },
         "Trim Clip", {}, [](const Session &s) { EXPECT_EQ(clipOf(s, C2).length, 1); }},
        {"trim the end past the medium", {}, [](Session &s) { return s.trimClipEnd(C1, 100000); }, "Trim Clip", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C1).length, 48000); }},
        {"trim the end of a locked clip", lockC1, [](Session &s) { return s.trimClipEnd(C1, 10); }, {},
         "The clip is locked."},
        {"trim a clip that does not exist", {}, [](Session &s) { return s.trimClipEnd(99, 10); }, {},
         "The clip does not exist."},
    });
}

TEST(SessionClipCommands, ReplaceSourceAndStretchQuality)
{
    // Builds the check for cases that look only at the length. It captures by value, as the
    // returned function runs after the two arguments are gone.
    const auto lengthOf = [](core::Id clip, core::Frames length) {
        return [=](const Session &s) { EXPECT_EQ(clipOf(s, clip).length, length); };
    };
    // A length of -1 means the clip's present length here, unlike in addMediaClip, where it means
    // up to the end of the medium. It is still cut to what follows the offset: C1 at offset 200 of
    // LoopMedia gets 1000 - 200 = 800 frames. A length of 0 is raised to one frame, so the command
    // never leaves an empty clip.
    runCases({
        {"the same length in a longer medium", {},
         [](Session &s) { return s.replaceClipSource(C3, Media, 100, -1); }, "Replace Clip Source", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C3).sourceOffset, 100);
             EXPECT_EQ(clipOf(s, C3).length, 1000);
         }},
        {"cut to a shorter medium after the offset", {},
         [](Session &s) { return s.replaceClipSource(C1, LoopMedia, 200, -1); }, "Replace Clip Source", {},
         lengthOf(C1, 800)},
        {"a length of 0 is one frame", {}, [](Session &s) { return s.replaceClipSource(C1, LoopMedia, 0, 0); },
         "Replace Clip Source", {}, lengthOf(C1, 1)},
        {"a negative offset plays from the start", {},
         [](Session &s) { return s.replaceClipSource(C3, LoopMedia, -50, 300); }, "Replace Clip Source", {},
         [](const Session &s) {
             EXPECT_EQ(clipOf(s, C3).media, LoopMedia);
             // The offset of -50 is raised to 0, and the 300 frames asked for are not shortened by
             // the difference.
             EXPECT_EQ(clipOf(s, C3).sourceOffset, 0);
             EXPECT_EQ(clipOf(s, C3).length, 300);
         }},
        {"fades fitted, the fade-in first",
         [](Session &s) {
             // 600 and 300 fit together in the 1000 frames of C1, so both are stored in full
             // before the replacement shortens the clip.
             ASSERT_TRUE(s.setClipFadeIn(C1, fade(600)));
             ASSERT_TRUE(s.setClipFadeOut(C1, fade(300)));
         },
         [](Session &s) { return s.replaceClipSource(C1, Media, 0, 700); }, "Replace Clip Source", {},
         [](const Session &s) {
             // In 700 frames the fade-in keeps its 600 and the fade-out gets the remaining 100.
             // Neither fade was just set by the caller, so a fixed order decides which one gives
             // way.
             EXPECT_EQ(clipOf(s, C1).fadeIn.length, 600);
             EXPECT_EQ(clipOf(s, C1).fadeOut.length, 100);
         }},
        {"an unknown medium", {}, [](Session &s) { return s.replaceClipSource(C1, 99, 0, -1); }, {},
         "The media is not in the session."},
        {"an unknown clip", {}, [](Session &s) { return s.replaceClipSource(99, Media, 0, -1); }, {},
         "The clip does not exist."},
        {"high stretch quality", {}, [](Session &s) { return s.setClipStretchQuality(C2, model::StretchQuality::High); },
         "Stretch Quality", {},
         [](const Session &s) { EXPECT_EQ(clipOf(s, C2).stretchQuality, model::StretchQuality::High); }},
        {"the quality it has", {},
         [](Session &s) { return s.setClipStretchQuality(C2, model::StretchQuality::Realtime); }},
        {"stretch quality of an unknown clip", {},
         [](Session &s) { return s.setClipStretchQuality(99, model::StretchQuality::High); }, {},
         "The clip does not exist."},
    });
}
