/*
 * Runs tables of effect-rack commands against a test session and states what each command must
 * report and leave behind. A case gives a name, an optional setup, the command as a lambda
 * yielding a bool, then a label such as "Add Effect", an error text and, where needed, a check of
 * the resulting session. Refused commands list an error and no label; ones that change nothing,
 * such as a move to the same index, list neither. Effect ids count up from FirstFree, so the order
 * of the setup fixes the ids that commands and checks use.
 */
#include "SessionTestSupport.h"

using namespace sessiontest;
using model::EffectInstance;
using model::EffectRack;
using model::RackRef;
using model::TargetKind;

namespace {

const RackRef kA1{A1, 0};
const RackRef kClip{A2, C1}; // the clip wins over the track

// Sets the number "gain" and nothing else, so a check can tell a value the command filled in, such
// as "fixed" at 0.5, from one it was given.
core::ParamValues gain(double value)
{
    core::ParamValues v;
    v.numbers.insert(QStringLiteral("gain"), value);
    return v;
}

// A1's rack holds three effects: FirstFree (kFx), +1 ("other"), +2 ("third").
void threeEffects(Session &s)
{
    registerTestFx();
    // The ids are asserted because later cases address the effects by them; another order of
    // adding would shift them. The first effect also starts with gain 3.0 and preset "Warm", which
    // the edit cases compare against.
    ASSERT_EQ(s.addEffect(kA1, kFx, gain(3.0), -1, QStringLiteral("Warm")), FirstFree);
    ASSERT_EQ(s.addEffect(kA1, QStringLiteral("other"), {}), FirstFree + 1);
    ASSERT_EQ(s.addEffect(kA1, QStringLiteral("third"), {}), FirstFree + 2);
}

// Lists the ids in rack order, so one comparison covers both which effects are present and where
// they sit.
Ids effectIds(const EffectRack &rack)
{
    Ids ids;
    for (const EffectInstance &e : rack.effects)
        ids.append(e.id);
    return ids;
}

const EffectRack &rackOf(const Session &s, core::Id track)
{
    return trackOf(s, track).rack;
}

} // namespace

TEST(SessionRackCommands, AddRemoveMoveReplace)
{
    registerTestFx();
    runCases({
        {"a catalogued effect gets complete clamped values", {},
         [](Session &s) { return s.addEffect(kA1, kFx, gain(50.0), -1, QStringLiteral("Loud")) == FirstFree; },
         "Add Effect", {},
         [](const Session &s) {
             const EffectInstance &e = rackOf(s, A1).effects.at(0);
             EXPECT_EQ(e.params.number(QStringLiteral("gain")), 20.0);
             // gain() passes no "fixed", so the command has to complete the values itself. The
             // gain of 50 is held to the maximum, 20.
             EXPECT_EQ(e.params.number(QStringLiteral("fixed")), 0.5);
             EXPECT_EQ(e.preset, "Loud");
             EXPECT_FALSE(e.bypass);
             EXPECT_EQ(e.wetDry, 1.0);
         }},
        {"an unknown effect keeps its values", {},
         [](Session &s) { return s.addEffect(kA1, QStringLiteral("unknown"), gain(50.0)) != 0; }, "Add Effect", {},
         [](const Session &s) { EXPECT_EQ(rackOf(s, A1).effects.at(0).params, gain(50.0)); }},
        {"index 0 puts it first", threeEffects, [](Session &s) { return s.addEffect(kA1, kFx, {}, 0) != 0; },
         "Add Effect", {},
         [](const Session &s) {
             // The new effect draws the fourth id, FirstFree + 3, yet sits first: an id tells
             // nothing about the position. An index past the end, such as 9 in a rack of three,
             // appends instead of failing.
             EXPECT_EQ(effectIds(rackOf(s, A1)), (Ids{FirstFree + 3, FirstFree, FirstFree + 1, FirstFree + 2}));
         }},
        {"an index beyond the end appends", threeEffects, [](Session &s) { return s.addEffect(kA1, kFx, {}, 9) != 0; },
         "Add Effect", {}, [](const Session &s) { EXPECT_EQ(effectIds(rackOf(s, A1)).last(), FirstFree + 3); }},
        {"a clip's rack", {}, [](Session &s) { return s.addEffect(kClip, kFx, {}) == FirstFree; }, "Add Effect", {},
         [](const Session &s) {
             // kClip names both track A2 and clip C1. The effect must land in the clip's rack and
             // leave the track's rack empty.
             EXPECT_EQ(clipOf(s, C1).rack.effects.size(), 1);
             EXPECT_TRUE(rackOf(s, A2).effects.isEmpty());
         }},
        {"a clip that does not exist", {}, [](Session &s) { return s.addEffect({A1, 99}, kFx, {}) != 0; }, {},
         "The clip does not exist."},
        {"a track that does not exist", {}, [](Session &s) { return s.addEffect({99, 0}, kFx, {}) != 0; }, {},
         "The track does not exist."},
        {"no effect name", {}, [](Session &s) { return s.addEffect(kA1, {}, {}) != 0; }, {}, "No effect was chosen."},
        {"the seventeenth effect, which draws no id",
         [](Session &s) {
             // Fills the rack to its limit, drawing the ids FirstFree to FirstFree + 15.
             for (int i = 0; i < 16; ++i)
                 ASSERT_NE(s.addEffect(kA1, kFx, {}), 0u);
         },
         [](Session &s) { return s.addEffect(kA1, kFx, {}) != 0; }, {}, "A rack holds at most 16 effects.",
         [](const Session &s) {
             // The next free id shows only by drawing one, which needs a mutable session. The
             // effect goes to the clip's rack because A1's is full and would refuse it.
             Session &w = const_cast<Session &>(s);
             // Follows directly on the 16 ids of the setup. Had the refused add used up an id,
             // this would be FirstFree + 17.
             EXPECT_EQ(w.addEffect(kClip, kFx, {}), FirstFree + 16);
         }},

        {"remove drops the lanes of its parameters",
         [](Session &s) {
             threeEffects(s);
             ASSERT_TRUE(s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree, QStringLiteral("gain")}));
         },
         [](Session &s) { return s.removeEffect(kA1, FirstFree); }, "Remove Effect", {},
         [](const Session &s) {
             EXPECT_EQ(effectIds(rackOf(s, A1)), (Ids{FirstFree + 1, FirstFree + 2}));
             // A lane refers to its effect by id, so one left behind would aim at an effect that
             // is gone.
             EXPECT_TRUE(trackOf(s, A1).lanes.isEmpty());
         }},
        {"remove an effect the rack does not hold", threeEffects, [](Session &s) { return s.removeEffect(kA1, 99); },
         {}, {}},

        {"move the first to index 2", threeEffects, [](Session &s) { return s.moveEffect(kA1, FirstFree, 2); },
         "Reorder Effects", {},
         [](const Session &s) {
             // The index counts positions in the finished order, so the first effect ends up last,
             // at 2. Counted before the effect is taken out, index 2 would leave it in the middle.
             EXPECT_EQ(effectIds(rackOf(s, A1)), (Ids{FirstFree + 1, FirstFree + 2, FirstFree}));
         }},
        {"move the first to index 99", threeEffects, [](Session &s) { return s.moveEffect(kA1, FirstFree, 99); },
         "Reorder Effects", {},
         [](const Session &s) {
             EXPECT_EQ(effectIds(rackOf(s, A1)), (Ids{FirstFree + 1, FirstFree + 2, FirstFree}));
         }},
        {"move to its own index", threeEffects, [](Session &s) { return s.moveEffect(kA1, FirstFree + 1, 1); }, {},
         {}},
        {"move an unknown effect", threeEffects, [](Session &s) { return s.moveEffect(kA1, 99, 0); }, {},
         "The effect does not exist."},

        {"replace by another effect drops its lanes, keeps id, bypass and mix",
         [](Session &s) {
             threeEffects(s);
             // A new effect is not bypassed, so bypass is switched on here to show that the
             // replacement takes it over.
             ASSERT_TRUE(s.setEffectBypass(kA1, FirstFree, true));
             ASSERT_TRUE(s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree, QStringLiteral("gain")}));
         },
         [](Session &s) { return s.replaceEffect(kA1, FirstFree, QStringLiteral("other"), gain(1.0)); },
         "Replace Effect", {},
         [](const Session &s) {
             const EffectInstance &e = rackOf(s, A1).effects.at(0);
             EXPECT_EQ(e.id, FirstFree);
             EXPECT_EQ(e.effect, "other");
             EXPECT_TRUE(e.bypass);
             // No preset was passed, so "Warm" from the setup must not linger beside the new
             // values.
             EXPECT_EQ(e.preset, QString());
             // Lanes go although the id stays: they name parameters of the former effect, which
             // the new one need not have. Replacing kFx by kFx, as in the next case, keeps them.
             EXPECT_TRUE(trackOf(s, A1).lanes.isEmpty());
         }},
        {"replace by the same effect keeps its lanes",
         [](Session &s) {
             threeEffects(s);
             ASSERT_TRUE(s.addLane(A1, {TargetKind::EffectParam, 0, FirstFree, QStringLiteral("gain")}));
         },
         [](Session &s) { return s.replaceEffect(kA1, FirstFree, kFx, gain(-5.0), QStringLiteral("Cold")); },
         "Replace Effect", {},
         [](const Session &s) {
             EXPECT_EQ(rackOf(s, A1).effects.at(0).params.number(QStringLiteral("gain")), -5.0);
             EXPECT_EQ(trackOf(s, A1).lanes.size(), 1);
         }},
        {"replace an unknown effect", threeEffects, [](Session &s) { return s.replaceEffect(kA1, 99, {}, {}); }, {},
         "The effect does not exist."},
        {"replace by no effect", threeEffects, [](Session &s) { return s.replaceEffect(kA1, FirstFree, {}, {}); }, {},
         "No effect was chosen."},
    });
}

TEST(SessionRackCommands, ParametersMixAndOptions)
{
    registerTestFx();
    // A new effect has a mix of 1.0, so storing the clamped 1 would change nothing. Starting from
    // 0.25 makes both clamped results, 1 and 0, real changes.
    const auto halfMix = [](Session &s) {
        threeEffects(s);
        ASSERT_TRUE(s.setEffectWetDry(kA1, FirstFree, 0.25));
    };
    runCases({
        {"bypass", threeEffects, [](Session &s) { return s.setEffectBypass(kA1, FirstFree + 1, true); },
         "Bypass Effect"},
        {"bypass an unknown effect", threeEffects, [](Session &s) { return s.setEffectBypass(kA1, 99, true); }, {},
         "The effect does not exist."},
        {"a value above the maximum stores the maximum and clears the preset", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree, QStringLiteral("gain"), 99.0); }, "Edit Effect", {},
         [](const Session &s) {
             const EffectInstance &e = rackOf(s, A1).effects.at(0);
             EXPECT_EQ(e.params.number(QStringLiteral("gain")), 20.0);
             // The gain no longer is the 3.0 that "Warm" was stored with, so the name is cleared.
             // Setting 3.0 again, as the next case does, is no change and leaves the name.
             EXPECT_EQ(e.preset, QString());
         }},
        {"the value it has keeps the preset", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree, QStringLiteral("gain"), 3.0); }, {}, {},
         [](const Session &s) { EXPECT_EQ(rackOf(s, A1).effects.at(0).preset, "Warm"); }},
        {"a parameter the effect does not have", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree, QStringLiteral("drive"), 1.0); }, {},
         "The effect has no parameter \"drive\"."},
        {"a curve parameter holds no number", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree, QStringLiteral("table"), 1.0); }, {},
         "The effect has no parameter \"table\"."},
        {"a value that is not a number", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree, QStringLiteral("gain"), kNaN); }, {},
         "The value is not a number."},
        {"an unknown effect stores any value unclamped", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, FirstFree + 1, QStringLiteral("drive"), 1e6); }, "Edit Effect",
         {},
         [](const Session &s) {
             // The effect "other" is not held to a catalogue: 1e6 is stored as given, and the name
             // "drive", refused for kFx above, is accepted.
             EXPECT_EQ(rackOf(s, A1).effects.at(1).params.number(QStringLiteral("drive")), 1e6);
         }},
        {"a parameter of an effect that does not exist", threeEffects,
         [](Session &s) { return s.setEffectParam(kA1, 99, QStringLiteral("gain"), 1.0); }, {},
         "The effect does not exist."},
        {"all values with a preset", threeEffects,
         [](Session &s) { return s.setEffectParams(kA1, FirstFree, gain(-30.0), QStringLiteral("Quiet")); },
         "Edit Effect", {},
         [](const Session &s) {
             const EffectInstance &e = rackOf(s, A1).effects.at(0);
             EXPECT_EQ(e.params.number(QStringLiteral("gain")), -20.0);
             // The set passed in lacks "fixed", yet the effect must still hold it, as after
             // adding. The gain of -30 is held to the lower limit, -20.
             EXPECT_EQ(e.params.number(QStringLiteral("fixed")), 0.5);
             EXPECT_EQ(e.preset, "Quiet");
         }},
        {"wet/dry 1.5 stores 1", halfMix, [](Session &s) { return s.setEffectWetDry(kA1, FirstFree, 1.5); },
         "Effect Mix", {}, [](const Session &s) { EXPECT_EQ(rackOf(s, A1).effects.at(0).wetDry, 1.0); }},
        {"wet/dry -0.5 stores 0", halfMix, [](Session &s) { return s.setEffectWetDry(kA1, FirstFree, -0.5); },
         "Effect Mix", {}, [](const Session &s) { EXPECT_EQ(rackOf(s, A1).effects.at(0).wetDry, 0.0); }},
        // Neither a fully wet nor a fully dry mix is what was asked for.
        {"wet/dry NaN is refused", halfMix, [](Session &s) { return s.setEffectWetDry(kA1, FirstFree, kNaN); }, {},
         "The value is not a number."},
        {"wet/dry infinity is refused", halfMix,
         [](Session &s) { return s.setEffectWetDry(kA1, FirstFree, std::numeric_limits<double>::infinity()); }, {},
         "The value is not a number."},
        {"rack options clamp gains and leave the effects", threeEffects,
         [](Session &s) {
             // This rack only carries the options. Its empty effect list must not replace the
             // three effects of the session's rack.
             EffectRack options;
             options.preFader = false;
             options.bypass = true;
             options.inputGainDb = 20.0;
             options.outputGainDb = -3.0;
             return s.setRackOptions(kA1, options);
         },
         "Rack Settings", {},
         [](const Session &s) {
             const EffectRack &r = rackOf(s, A1);
             EXPECT_FALSE(r.preFader);
             EXPECT_TRUE(r.bypass);
             // 20 is held to 15, whereas the output gain of -3 lies in range and is kept.
             EXPECT_EQ(r.inputGainDb, 15.0);
             EXPECT_EQ(r.outputGainDb, -3.0);
             EXPECT_EQ(r.effects.size(), 3);
         }},
    });
}
