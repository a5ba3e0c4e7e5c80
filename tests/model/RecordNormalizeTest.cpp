/*
 * Checks that normalizing session settings, clips, tracks, markers, racks, colours and effect
 * parameters brings bad values into range, and that a second run on settings, clips, tracks and
 * markers changes nothing. The larger tests are tables: each case edits a fresh record, normalizes
 * it and checks the outcome and the returned flag. Gains, pans and pitches out of range go to the
 * nearest bound, while NaN and infinity take a neutral value. Tests that need a known effect first
 * register it in a catalog shared by the whole process.
 */
#include "model/RecordNormalize.h"

#include "core/EffectCatalog.h"
#include "model/EffectParams.h"
#include "model/SessionData.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::Clip;
using model::Keyframe;
using model::TargetKind;
using model::Track;
using model::TrackKind;

namespace {

const double kRecordNaN = std::numeric_limits<double>::quiet_NaN();
const double kRecordInf = std::numeric_limits<double>::infinity();
// Up to 2^53 a double holds every whole number exactly. Clip, marker and lane-key positions are
// expected to stop here.
constexpr core::Frames kLimit = core::Frames(1) << 53;
constexpr core::Frames kHuge = std::numeric_limits<core::Frames>::max();

// A catalogued effect for parameter ranges: "gain" -20..20, then a choice.
const QString kTestEffect = QStringLiteral("sessionTestGain");

// Both tests that use the entry call this first, so each can run alone; a full run therefore adds
// the same id twice to the one catalog.
void registerTestEffect()
{
    core::EffectDescriptor d(kTestEffect, QStringLiteral("Test gain"), core::CategoryAmplitude, QString());
    d.parameters = {core::ParamSpec::number(QStringLiteral("gain"), QStringLiteral("Gain"), -20.0, 20.0, 0.0),
                    core::ParamSpec::choice(QStringLiteral("mode"), QStringLiteral("Mode"),
                                            {QStringLiteral("a"), QStringLiteral("b")}, 1)};
    core::EffectCatalog::instance().add(d);
}

model::EffectInstance effect(core::Id id, const QString &effectId = QStringLiteral("unknownEffect"))
{
    model::EffectInstance e;
    e.id = id;
    e.effect = effectId;
    return e;
}

// The target id lands in the one field that fits the kind and the other stays 0; for volume, pan
// and mute it is ignored. A send lane made with target 4 thus has send 4 and effect 0.
model::Lane lane(core::Id id, TargetKind kind, QList<Keyframe> keys, core::Id target = 0,
                 const QString &param = {})
{
    model::Lane l;
    l.id = id;
    l.target.kind = kind;
    l.target.send = kind == TargetKind::SendLevel ? target : 0;
    l.target.effect = kind == TargetKind::EffectParam ? target : 0;
    l.target.param = param;
    l.envelope.keys = keys;
    return l;
}

// Leaves out frames and interpolation but keeps the stored order, so one comparison covers
// clamping, sorting and dropped keys.
QList<double> valuesOf(const model::Envelope &e)
{
    QList<double> out;
    for (const Keyframe &k : e.keys)
        out.append(k.value);
    return out;
}

} // namespace

// The accepted form is a hash and six hex digits, after trimming and lower-casing; the other
// inputs here become empty. "a0b1c2#" has the right seven characters but the hash at the wrong
// end, and "#a0b1c2a" has one digit too many.
TEST(RecordNormalize, Color)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {{"#a0b1c2", "#a0b1c2"}, {"  #A0B1C2 ", "#a0b1c2"}, {"#abc", ""},
                          {"red", ""},           {"#a0b1cg", ""},          {"a0b1c2#", ""},
                          {"", ""},              {"#a0b1c2a", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(model::normalizeColor(QString::fromLatin1(c.input)), QString::fromLatin1(c.expected));
    }
}

// Rate and bit depth fall back to a fixed default instead of the nearest valid value: 192001 and
// 7999 both give 48000. The metronome level and count-in are clamped, so 30 dB stops at 15 and 40
// bars at 16.
TEST(RecordNormalize, Settings)
{
    struct Case {
        const char *name;
        std::function<void(model::SessionSettings &)> edit;
        bool changed;
        std::function<void(const model::SessionSettings &)> check;
    };
    const Case cases[] = {
        {"44100 Hz, 24 bits, stereo stay",
         [](auto &s) {
             s.sampleRate = 44100;
             s.bitDepth = 24;
         },
         false, [](const auto &s) { EXPECT_EQ(s.sampleRate, 44100); }},
        {"7 master channels", [](auto &s) { s.masterChannels = core::fromChannelCount(7); }, true,
         [](const auto &s) {
             // Seven and eight channels are no valid master width here, so both give stereo rather
             // than the nearest layout.
             EXPECT_EQ(s.masterChannels.channels, 2);
             EXPECT_FALSE(s.masterChannels.discrete);
         }},
        {"8 master channels", [](auto &s) { s.masterChannels = core::fromChannelCount(8); }, true,
         [](const auto &s) { EXPECT_EQ(s.masterChannels.channels, 2); }},
        {"discrete 6 becomes the standard layout", [](auto &s) { s.masterChannels = core::ChannelLayout{6, true}; },
         true,
         [](const auto &s) {
             // The count is allowed, so just the discrete flag is cleared; that alone counts as a
             // change.
             EXPECT_EQ(s.masterChannels.channels, 6);
             EXPECT_FALSE(s.masterChannels.discrete);
         }},
        {"rate above 192000", [](auto &s) { s.sampleRate = 192001; }, true,
         [](const auto &s) { EXPECT_EQ(s.sampleRate, 48000); }},
        {"rate below 8000", [](auto &s) { s.sampleRate = 7999; }, true,
         [](const auto &s) { EXPECT_EQ(s.sampleRate, 48000); }},
        {"bit depth 20", [](auto &s) { s.bitDepth = 20; }, true, [](const auto &s) { EXPECT_EQ(s.bitDepth, 32); }},
        {"empty tempo map", [](auto &s) { s.tempo.clear(); }, true,
         [](const auto &s) { EXPECT_EQ(s.tempo, model::TempoMap(1, model::TempoEvent{})); }},
        {"metronome level NaN", [](auto &s) { s.metronome.levelDb = kRecordNaN; }, true,
         [](const auto &s) { EXPECT_EQ(s.metronome.levelDb, 0.0); }},
        {"metronome level and count-in clamped",
         [](auto &s) {
             s.metronome.levelDb = 30.0;
             s.metronome.countInBars = 40;
         },
         true,
         [](const auto &s) {
             EXPECT_EQ(s.metronome.levelDb, 15.0);
             EXPECT_EQ(s.metronome.countInBars, 16);
         }},
        {"name and notes untouched",
         [](auto &s) {
             s.name = QStringLiteral(" x ");
             s.notes = QStringLiteral("n");
             s.metronome.sound = QString();
         },
         false, [](const auto &s) { EXPECT_EQ(s.name, QStringLiteral(" x ")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model::SessionSettings s;
        c.edit(s);
        EXPECT_EQ(s.normalize(), c.changed);
        c.check(s);
        EXPECT_FALSE(s.normalize()) << "a second pass changes nothing";
    }
}

// There is no column for the expected return value: the loop compares the clip with a copy taken
// after the edit, so a case such as gain +20 expects false without saying so.
TEST(RecordNormalize, Clip)
{
    struct Case {
        const char *name;
        std::function<void(Clip &)> edit;
        std::function<void(const Clip &)> check;
    };
    const Case cases[] = {
        {"length 0", [](Clip &c) { c.length = 0; }, [](const Clip &c) { EXPECT_EQ(c.length, 1); }},
        {"fades 10 and 10 on 15 frames",
         [](Clip &c) {
             c.length = 15;
             c.fadeIn.length = 10;
             c.fadeOut.length = 10;
         },
         [](const Clip &c) {
             // The fade-in has priority: it keeps its 10 frames and the fade-out gets the 15 - 10
             // = 5 that remain.
             EXPECT_EQ(c.fadeIn.length, 10);
             EXPECT_EQ(c.fadeOut.length, 5);
         }},
        {"gain +50", [](Clip &c) { c.gainDb = 50.0; }, [](const Clip &c) { EXPECT_EQ(c.gainDb, 40.0); }},
        {"gain +20 stays", [](Clip &c) { c.gainDb = 20.0; }, [](const Clip &c) { EXPECT_EQ(c.gainDb, 20.0); }},
        {"stretch NaN", [](Clip &c) { c.stretch = kRecordNaN; }, [](const Clip &c) { EXPECT_EQ(c.stretch, 1.0); }},
        {"stretch 10", [](Clip &c) { c.stretch = 10.0; }, [](const Clip &c) { EXPECT_EQ(c.stretch, 4.0); }},
        {"pitch",
         [](Clip &c) {
             c.pitchSemitones = -30.0;
             c.pitchCents = kRecordInf;
         },
         [](const Clip &c) {
             EXPECT_EQ(c.pitchSemitones, -24.0);
             EXPECT_EQ(c.pitchCents, 0.0);
         }},
        {"negatives",
         [](Clip &c) {
             c.start = -5;
             c.sourceOffset = -1;
             c.take = -2;
             c.fadeIn.amount = -7.0;
         },
         [](const Clip &c) {
             EXPECT_EQ(c.start, 0);
             EXPECT_EQ(c.sourceOffset, 0);
             EXPECT_EQ(c.take, 0);
             EXPECT_EQ(c.fadeIn.amount, -1.0);
         }},
        {"positions bounded to 2^53",
         [](Clip &c) {
             c.start = kHuge;
             c.length = kHuge;
             c.sourceOffset = kHuge;
             c.fadeOut.length = kHuge;
         },
         [](const Clip &c) {
             // Each field is bounded by itself. The length is not cut to make the end fit, so the
             // end reaches 2^54, which the frame type still holds.
             EXPECT_EQ(c.start, kLimit);
             EXPECT_EQ(c.length, kLimit);
             EXPECT_EQ(c.sourceOffset, kLimit);
             EXPECT_EQ(c.fadeOut.length, kLimit);
             EXPECT_EQ(c.end(), 2 * kLimit);
         }},
        {"envelopes: decibels to 40, pan to 1, NaN to 0",
         [](Clip &c) {
             c.volumeEnvelope.keys = {{0, 20.0, model::Interp::Linear}, {10, 90.0, model::Interp::Linear},
                                      {20, kRecordNaN, model::Interp::Linear}};
             c.panEnvelope.keys = {{5, -3.0, model::Interp::Linear}, {-5, 0.5, model::Interp::Linear}};
         },
         [](const Clip &c) {
             EXPECT_EQ(valuesOf(c.volumeEnvelope), (QList<double>{20.0, 40.0, 0.0}));
             // The keys were given out of order: sorted by frame, -5 with 0.5 comes first, then 5
             // with -3 clamped to -1.
             EXPECT_EQ(valuesOf(c.panEnvelope), (QList<double>{0.5, -1.0}));
             EXPECT_EQ(c.panEnvelope.keys[0].frame, -5) << "clip envelope frames are kept";
         }},
        {"colour and rack",
         [](Clip &c) {
             c.color = QStringLiteral("#ABCDEF");
             for (int i = 0; i < 20; ++i)
                 c.rack.effects.append(effect(core::Id(i + 1)));
             c.rack.inputGainDb = -200.0;
         },
         [](const Clip &c) {
             EXPECT_EQ(c.color, QStringLiteral("#abcdef"));
             EXPECT_EQ(c.rack.effects.size(), 16);
             // The cut is made at the end of the list, so the order of the effects decides which
             // survive: ids 1 to 16 stay, 17 to 20 go.
             EXPECT_EQ(c.rack.effects.last().id, 16u);
             EXPECT_EQ(c.rack.inputGainDb, -144.0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip;
        // A valid length comes first, since 0 would itself be raised to 1 and make the clip count
        // as changed.
        clip.length = 100;
        c.edit(clip);
        const Clip before = clip;
        const bool changed = clip.normalize();
        c.check(clip);
        EXPECT_EQ(changed, !(clip == before));
        EXPECT_FALSE(clip.normalize());
    }
    Clip plain;
    plain.length = 10;
    EXPECT_FALSE(plain.normalize());
}

// Some repairs depend on others: once sends or effects are cut, the lanes that automate them have
// to go as well, or they would point at ids that no longer exist. The effect is registered first
// because one case needs the real range of its gain.
TEST(RecordNormalize, Track)
{
    registerTestEffect();
    struct Case {
        const char *name;
        std::function<void(Track &)> edit;
        std::function<void(const Track &)> check;
    };
    const Case cases[] = {
        {"volume +20", [](Track &t) { t.volumeDb = 20.0; }, [](const Track &t) { EXPECT_EQ(t.volumeDb, 15.0); }},
        {"values in range",
         [](Track &t) {
             t.pan = kRecordNaN;
             t.height = 5;
             t.channels = core::ChannelLayout{12, true};
             t.color = QStringLiteral("blue");
         },
         [](const Track &t) {
             EXPECT_EQ(t.pan, 0.0);
             EXPECT_EQ(t.height, 24);
             // Unlike the master layout in the settings, a track's count is clamped and its
             // discrete flag kept: 12 discrete becomes 8 discrete.
             EXPECT_EQ(t.channels.channels, 8);
             EXPECT_TRUE(t.channels.discrete);
             EXPECT_EQ(t.color, QString());
         }},
        {"input", [](Track &t) { t.input = {3, 0}; }, [](const Track &t) { EXPECT_EQ(t.input, model::InputSource{}); }},
        {"input count clamped", [](Track &t) { t.input = {3, 12}; },
         [](const Track &t) { EXPECT_EQ(t.input, (model::InputSource{3, 8})); }},
        {"armed bus",
         [](Track &t) {
             t.kind = TrackKind::Bus;
             t.recordArm = true;
             t.inputMonitor = true;
             t.input = {0, 2};
             t.solo = true;
             t.output = 7;
         },
         [](const Track &t) {
             EXPECT_FALSE(t.recordArm || t.inputMonitor);
             // A bus takes no recording input, so the source goes back to its default together
             // with the arm and monitor flags. Solo and output remain valid on a bus.
             EXPECT_EQ(t.input, model::InputSource{});
             EXPECT_TRUE(t.solo);
             EXPECT_EQ(t.output, 7u);
         }},
        {"master loses output, sends and solo",
         [](Track &t) {
             t.kind = TrackKind::Master;
             t.recordArm = true;
             t.solo = true;
             t.output = 7;
             t.sends = {model::Send{}};
             t.sends[0].id = 4;
             t.sends[0].target = 7;
             t.lanes = {lane(5, TargetKind::SendLevel, {}, 4), lane(6, TargetKind::Pan, {})};
         },
         [](const Track &t) {
             EXPECT_FALSE(t.recordArm || t.solo);
             EXPECT_EQ(t.output, 0u);
             EXPECT_TRUE(t.sends.isEmpty());
             ASSERT_EQ(t.lanes.size(), 1) << "the lane of the removed send goes too";
             EXPECT_EQ(t.lanes[0].id, 6u);
         }},
        {"20 effects keep the first 16, their lanes too",
         [](Track &t) {
             for (int i = 0; i < 20; ++i)
                 t.rack.effects.append(effect(core::Id(100 + i)));
             t.rack.effects[0].wetDry = kRecordNaN;
             // Ids run from 100 to 119 and 115 is the sixteenth, so lane 1 follows the last effect
             // kept and lane 2 the first one dropped.
             t.lanes = {lane(1, TargetKind::EffectParam, {}, 115, QStringLiteral("x")),
                        lane(2, TargetKind::EffectParam, {}, 116, QStringLiteral("x"))};
         },
         [](const Track &t) {
             EXPECT_EQ(t.rack.effects.size(), 16);
             // The neutral wet/dry value is 1.0, not 0 as for gains and pan.
             EXPECT_EQ(t.rack.effects[0].wetDry, 1.0);
             ASSERT_EQ(t.lanes.size(), 1);
             EXPECT_EQ(t.lanes[0].target.effect, 115u);
         }},
        {"17 sends keep the first 16, their lanes too",
         [](Track &t) {
             for (int i = 0; i < 17; ++i) {
                 model::Send s;
                 s.id = core::Id(200 + i);
                 s.levelDb = i == 0 ? 99.0 : 0.0;
                 t.sends.append(s);
             }
             // Ids run from 200 to 216, so 216 is the one send too many. Its lane comes first in
             // the list, which shows that a lane is kept by its target, not by its place.
             t.lanes = {lane(1, TargetKind::SendLevel, {}, 216), lane(2, TargetKind::SendLevel, {}, 215)};
         },
         [](const Track &t) {
             EXPECT_EQ(t.sends.size(), 16);
             EXPECT_EQ(t.sends[0].levelDb, 15.0);
             ASSERT_EQ(t.lanes.size(), 1);
             EXPECT_EQ(t.lanes[0].target.send, 215u);
         }},
        {"lane values clamped to their targets",
         [](Track &t) {
             t.sends = {model::Send{}};
             t.sends[0].id = 9;
             t.rack.effects = {effect(50), effect(51, kTestEffect)};
             // Each lane takes its range from what it drives, so the send and the effects are set
             // up too. Lane 5 names an effect outside the catalog and lane 7 a parameter its
             // effect lacks; both lanes are kept, but without a range.
             t.lanes = {
                 lane(1, TargetKind::Mute, {{0, 0.4, {}}, {10, 0.5, {}}, {20, kRecordNaN, {}}}),
                 lane(2, TargetKind::Volume, {{0, 20.0, {}}, {-10, -200.0, {}}}),
                 lane(3, TargetKind::Pan, {{0, -2.0, {}}, {kHuge, 0.5, {}}}),
                 lane(4, TargetKind::SendLevel, {{0, 16.0, {}}}, 9),
                 lane(5, TargetKind::EffectParam, {{0, 1e9, {}}, {1, kRecordNaN, {}}}, 50, QStringLiteral("gain")),
                 lane(6, TargetKind::EffectParam, {{0, 30.0, {}}, {1, -30.0, {}}}, 51, QStringLiteral("gain")),
                 lane(7, TargetKind::EffectParam, {{0, 30.0, {}}}, 51, QStringLiteral("unknownParam")),
             };
         },
         [](const Track &t) {
             ASSERT_EQ(t.lanes.size(), 7);
             // Mute becomes 0 or 1 with the split at 0.5: 0.4 gives 0, 0.5 gives 1 and NaN gives
             // 0.
             EXPECT_EQ(valuesOf(t.lanes[0].envelope), (QList<double>{0.0, 1.0, 0.0}));
             // The key at -10 moves to 0, where the later key of the list wins.
             EXPECT_EQ(valuesOf(t.lanes[1].envelope), (QList<double>{-144.0}));
             EXPECT_EQ(valuesOf(t.lanes[2].envelope), (QList<double>{-1.0, 0.5}));
             // Lane keys are bounded at both ends of the timeline, from 0 to 2^53, whereas clip
             // envelope keys may lie before 0.
             EXPECT_EQ(t.lanes[2].envelope.keys[1].frame, kLimit);
             EXPECT_EQ(valuesOf(t.lanes[3].envelope), (QList<double>{15.0}));
             // With no range to clamp to, 1e9 stays, but NaN is still replaced by 0.
             EXPECT_EQ(valuesOf(t.lanes[4].envelope), (QList<double>{1e9, 0.0})) << "effect not in the catalog";
             EXPECT_EQ(valuesOf(t.lanes[5].envelope), (QList<double>{20.0, -20.0}));
             EXPECT_EQ(valuesOf(t.lanes[6].envelope), (QList<double>{30.0}));
         }},
        {"name, flags and mode untouched",
         [](Track &t) {
             t.name = QStringLiteral("  Bass ");
             t.mute = true;
             t.soloSafe = true;
             t.automationMode = model::AutomationMode::Touch;
         },
         [](const Track &t) {
             EXPECT_EQ(t.name, QStringLiteral("  Bass "));
             EXPECT_TRUE(t.mute && t.soloSafe);
             EXPECT_EQ(t.automationMode, model::AutomationMode::Touch);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Track t;
        t.id = 1;
        c.edit(t);
        const Track before = t;
        const bool changed = t.normalize();
        c.check(t);
        EXPECT_EQ(changed, !(t == before));
        EXPECT_FALSE(t.normalize());
    }
    Track plain;
    EXPECT_FALSE(plain.normalize());
}

// A marker may have length 0, where a clip needs at least 1.
TEST(RecordNormalize, MarkersAndRacks)
{
    model::Marker m;
    m.start = -5;
    m.length = -1;
    EXPECT_TRUE(model::normalizeMarker(m));
    EXPECT_EQ(m.start, 0);
    EXPECT_EQ(m.length, 0);
    EXPECT_FALSE(model::normalizeMarker(m));
    m.start = kHuge;
    EXPECT_TRUE(model::normalizeMarker(m));
    EXPECT_EQ(m.start, kLimit);

    model::EffectRack rack;
    EXPECT_FALSE(rack.normalize());
    rack.effects = {effect(1), effect(2)};
    rack.effects[0].wetDry = 3.0;
    rack.effects[1].wetDry = -1.0;
    rack.outputGainDb = kRecordInf;
    EXPECT_TRUE(rack.normalize());
    EXPECT_EQ(rack.effects[0].wetDry, 1.0);
    EXPECT_EQ(rack.effects[1].wetDry, 0.0);
    EXPECT_EQ(rack.outputGainDb, 0.0);
}

TEST(RecordNormalize, EffectParams)
{
    registerTestEffect();
    // This is a copy, so the second "gain" added below never reaches the shared catalog. The
    // pointer from find() is used without a check because the call above has just registered the
    // effect.
    core::EffectDescriptor d = *core::EffectCatalog::instance().find(kTestEffect);
    d.parameters.append(core::ParamSpec::number(QStringLiteral("gain"), QStringLiteral("Shadowed"), 0.0, 1.0, 0.5));
    const core::ParamSpec *gain = model::findParam(d, QStringLiteral("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->label, QStringLiteral("Gain")) << "the first parameter with the id";
    // The address is compared, not the content: the result points into the list of d and holds
    // only while that list stays unaltered.
    EXPECT_EQ(model::findParam(d, QStringLiteral("mode")), &d.parameters[1]);
    EXPECT_EQ(model::findParam(d, QStringLiteral("Gain")), nullptr) << "ids compare exactly";
    EXPECT_EQ(model::findParam(d, QStringLiteral("missing")), nullptr);

    core::ParamValues given;
    given.numbers.insert(QStringLiteral("gain"), 50.0);
    given.numbers.insert(QStringLiteral("stray"), 1.0);
    // An effect outside the catalog has no ranges or ids to check against, so 50 and the stray
    // value come back as given.
    EXPECT_EQ(model::normalizeEffectParams(QStringLiteral("notInTheCatalog"), given), given);
    const core::ParamValues normal = model::normalizeEffectParams(kTestEffect, given);
    EXPECT_EQ(normal.number(QStringLiteral("gain")), 20.0);
    // The fallback of -1.0 would show up if the value had not been filled in, so 1.0 has to come
    // from the default of mode.
    EXPECT_EQ(normal.number(QStringLiteral("mode"), -1.0), 1.0) << "missing values take the default";
}
