// The value laws of the multitrack controls and the texts their values read as, against
// numbers worked out by hand from the fader taper and the scales' formulas.

#include "dsp/fx/BuiltinEffects.h"
#include "model/SessionData.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/ValueScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using namespace cv::ui::multitrack;

namespace {

// The ids are arbitrary but must differ from each other and from 99, which the tables use for an
// effect the rack does not hold. They are deliberately not rack positions: the effect with id 8
// sits at index 1.
constexpr core::Id kFilter = 7;
constexpr core::Id kAmplify = 8;

// Names a parameter by effect id and parameter id without checking that either exists, so the
// tables can also build targets that lead nowhere.
model::AutomationTarget effectTarget(core::Id effect, const char *param)
{
    model::AutomationTarget t;
    t.kind = model::TargetKind::EffectParam;
    t.effect = effect;
    t.param = QString::fromLatin1(param);
    return t;
}

// Takes the send's own id, not the id of the bus it feeds: in richTrack, send 11 feeds bus 2.
model::AutomationTarget sendTarget(core::Id send)
{
    model::AutomationTarget t;
    t.kind = model::TargetKind::SendLevel;
    t.send = send;
    return t;
}

// For the kinds that need no id because the track itself holds the value: volume, pan and mute.
// The other fields keep their defaults.
model::AutomationTarget plain(model::TargetKind kind)
{
    model::AutomationTarget t;
    t.kind = kind;
    return t;
}

// A track with a filter that stores no cutoff (so it plays the catalog's 1000 Hz) and an
// amplifier, and two sends: one to the bus "Reverb", one to a bus deleted since.
model::Track richTrack()
{
    // The cutoff's default, the parameter ranges and the display names come from the effect
    // catalog, so it has to be filled before a test looks up a lane. Several tests build this
    // track, so registering again in the same process must do no harm.
    dsp::fx::registerBuiltinEffects();
    model::Track track;
    track.id = 1;
    track.volumeDb = -6.0;
    track.pan = -0.25;
    track.mute = true;
    model::EffectInstance filter;
    filter.id = kFilter;
    filter.effect = QStringLiteral("scientificFilter");
    model::EffectInstance amplify;
    amplify.id = kAmplify;
    amplify.effect = QStringLiteral("amplify");
    // Gain is the one parameter stored here. A lane on "link" therefore has to get its value from
    // the effect's default, as the filter's cutoff does.
    amplify.params.numbers.insert(QStringLiteral("gain"), 4.5);
    // The order matters: the tests expect the amplifier at index 1.
    track.rack.effects = {filter, amplify};
    // The fields are the send's id, the id of its bus and its level in dB. No test creates a track
    // with id 99, which makes the second send's bus a missing one.
    track.sends = {model::Send{11, 2, -12.0}, model::Send{12, 99, -3.0}};
    return track;
}

} // namespace

// The taper runs in straight lines between fixed points, so positions can be checked by
// interpolation: 0.9 lies halfway between 0 dB at 0.8 and 15 dB at 1.0, which gives 7.5 dB. Input
// beyond either end stops at that end, and a NaN level lands at position 0 instead of spreading
// into the layout. The free functions must agree with a scale covering the full range.
TEST(ValueScale, TheFaderTaperBothWays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double db;
        double position;
    } toPosition[] = {
        {-144.0, 0.0}, {-200.0, 0.0}, {nan, 0.0}, {-90.0, 0.02},
        // Halfway between -40 dB at 0.25 and -20 dB at 0.45.
        {-30.0, 0.35},
        // Four tenths of the way from -10 dB at 0.625 to 0 dB at 0.8.
        {-6.0, 0.695}, {0.0, 0.8}, {15.0, 1.0}, {20.0, 1.0},
    };
    const ValueScale taper{ValueScale::Kind::VolumeTaper, -144.0, 15.0};
    for (const auto &c : toPosition) {
        SCOPED_TRACE(c.db);
        EXPECT_NEAR(taper.toPosition(c.db), c.position, 1e-12);
        EXPECT_NEAR(volumeToPosition(c.db), c.position, 1e-12);
    }
    const struct {
        double position;
        double db;
    } fromPosition[] = {{0.0, -144.0}, {-0.5, -144.0}, {0.35, -30.0}, {0.8, 0.0}, {0.9, 7.5}, {1.0, 15.0}, {1.5, 15.0}};
    for (const auto &c : fromPosition) {
        SCOPED_TRACE(c.position);
        EXPECT_NEAR(taper.fromPosition(c.position), c.db, 1e-12);
        EXPECT_NEAR(positionToVolume(c.position), c.db, 1e-12);
    }
    // The scale's own range limits what a position gives, not where a value stands.
    const ValueScale limited{ValueScale::Kind::VolumeTaper, -60.0, 6.0};
    // Position 0 would give -144 dB and position 1 would give 15 dB on the bare taper; the scale's
    // limits turn them into -60 and 6. The other way round, -90 dB still stands at 0.02 although
    // it is below this scale's minimum.
    EXPECT_EQ(limited.fromPosition(0.0), -60.0);
    EXPECT_EQ(limited.fromPosition(1.0), 6.0);
    EXPECT_NEAR(limited.toPosition(-90.0), 0.02, 1e-12);
}

// Values outside a linear or logarithmic range stop at its ends. A switch has just two resting
// positions, 0.2 and 0.8, and both directions change over at 0.5, which itself counts as on.
TEST(ValueScale, LinearLogarithmicAndSwitchScales)
{
    const ValueScale log{ValueScale::Kind::Logarithmic, 20.0, 20000.0};
    const double middle = std::sqrt(20.0 * 20000.0); // 632.46 Hz, the geometric middle
    // The position is the logarithm of value/min over that of max/min: 632.46/20 is the square
    // root of 20000/20, hence 0.5.
    EXPECT_NEAR(log.toPosition(middle), 0.5, 1e-12);
    EXPECT_NEAR(log.fromPosition(0.5), middle, 1e-9);
    EXPECT_EQ(log.toPosition(5.0), 0.0);
    EXPECT_EQ(log.toPosition(40000.0), 1.0);
    // A logarithmic scale from 0 cannot be one: it reads linearly.
    const ValueScale fromZero{ValueScale::Kind::Logarithmic, 0.0, 10.0};
    EXPECT_NEAR(fromZero.toPosition(2.5), 0.25, 1e-12);
    EXPECT_NEAR(fromZero.fromPosition(0.25), 2.5, 1e-12);

    const ValueScale pan{ValueScale::Kind::Linear, -1.0, 1.0};
    EXPECT_NEAR(pan.toPosition(-0.5), 0.25, 1e-12);
    EXPECT_NEAR(pan.fromPosition(0.75), 0.5, 1e-12);
    EXPECT_EQ(pan.toPosition(3.0), 1.0);
    // A range of no width has nothing to divide by, so its position is 0. The extra parentheses
    // keep the macro from splitting the braced initializer at its commas.
    EXPECT_EQ((ValueScale{ValueScale::Kind::Linear, 1.0, 1.0}.toPosition(1.0)), 0.0);

    const ValueScale onOff{ValueScale::Kind::Switch, 0.0, 1.0};
    EXPECT_EQ(onOff.toPosition(0.5), 0.8);
    EXPECT_EQ(onOff.toPosition(0.49), 0.2);
    EXPECT_EQ(onOff.fromPosition(0.5), 1.0);
    EXPECT_EQ(onOff.fromPosition(0.49), 0.0);
}

// Checks that a lane's target picks both the scale and the value the track holds without
// automation. A target that cannot be found still yields something usable: a missing send reads 0
// dB on the volume taper, and an unknown parameter or effect reads 0 on a linear scale from 0 to
// 1.
TEST(ValueScale, WhatALaneDrivesAndTheValueTheTrackHolds)
{
    const model::Track track = richTrack();
    const struct {
        const char *name;
        model::AutomationTarget target;
        double value;
        ValueScale::Kind kind;
        double min;
        double max;
    } cases[] = {
        {"volume", plain(model::TargetKind::Volume), -6.0, ValueScale::Kind::VolumeTaper, -144.0, 15.0},
        {"pan", plain(model::TargetKind::Pan), -0.25, ValueScale::Kind::Linear, -1.0, 1.0},
        {"mute", plain(model::TargetKind::Mute), 1.0, ValueScale::Kind::Switch, 0.0, 1.0},
        {"send", sendTarget(11), -12.0, ValueScale::Kind::VolumeTaper, -144.0, 15.0},
        {"missing send", sendTarget(13), 0.0, ValueScale::Kind::VolumeTaper, -144.0, 15.0},
        {"cutoff not stored", effectTarget(kFilter, "frequency"), 1000.0, ValueScale::Kind::Logarithmic, 10.0, 40000.0},
        {"stored gain", effectTarget(kAmplify, "gain"), 4.5, ValueScale::Kind::Linear, -96.0, 48.0},
        {"toggle", effectTarget(kAmplify, "link"), 1.0, ValueScale::Kind::Switch, 0.0, 1.0},
        {"unknown parameter", effectTarget(kAmplify, "nosuch"), 0.0, ValueScale::Kind::Linear, 0.0, 1.0},
        {"missing effect", effectTarget(99, "gain"), 0.0, ValueScale::Kind::Linear, 0.0, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model::Lane lane;
        lane.target = c.target;
        const LaneParam param = laneParam(track, lane);
        // The value is reachable by two routes, directly and through the lane's description, and
        // they must not drift apart.
        EXPECT_EQ(staticValue(track, c.target), c.value);
        EXPECT_EQ(param.value, c.value);
        EXPECT_EQ(param.scale.kind, c.kind);
        EXPECT_EQ(param.scale.min, c.min);
        EXPECT_EQ(param.scale.max, c.max);
    }
    // The result is a position in the rack counted from 0, with -1 for an id that is not there.
    EXPECT_EQ(rackIndexOf(track.rack, kAmplify), 1);
    EXPECT_EQ(rackIndexOf(track.rack, 99), -1);
}

TEST(DisplayHelpers, ValueTexts)
{
    const struct {
        double db;
        int decimals;
        const char *text;
    } dbs[] = {
        {0.04, 1, "0.0"}, {0.06, 1, "+0.1"},  {-0.04, 1, "0.0"},   {-6.0, 1, "-6.0"},
        {3.0, 0, "+3"},   {-150.0, 1, "-∞"}, {-143.999, 2, "-∞"}, {-143.99, 2, "-143.99"},
    };
    for (const auto &c : dbs) {
        SCOPED_TRACE(c.db);
        // The expected texts hold the infinity sign, so they are decoded as UTF-8 rather than
        // Latin-1.
        EXPECT_EQ(dbText(c.db, c.decimals), QString::fromUtf8(c.text));
    }
    // Pan reads as a whole percentage with its side: -0.004 rounds to 0 and is the centre, 0.996
    // rounds to 100.
    const struct {
        double pan;
        const char *text;
    } pans[] = {{-0.004, "C"}, {0.0, "C"}, {0.5, "R50"}, {-0.333, "L33"}, {-1.0, "L100"}, {0.996, "R100"}};
    for (const auto &c : pans) {
        SCOPED_TRACE(c.pan);
        EXPECT_EQ(panText(c.pan), QString::fromUtf8(c.text));
    }

    const ValueScale taper{ValueScale::Kind::VolumeTaper, -144.0, 15.0};
    const ValueScale onOff{ValueScale::Kind::Switch, 0.0, 1.0};
    // The target matters as well as the scale: on the same switch scale, 0 reads "On" for a mute
    // lane, because the track is audible, but "Off" for an effect's toggle. No track is passed in,
    // so the ids here need not exist.
    const struct {
        ValueScale scale;
        model::AutomationTarget target;
        double value;
        const char *text;
    } lanes[] = {
        {taper, plain(model::TargetKind::Volume), -6.0, "-6.0 dB"},
        {taper, sendTarget(1), -200.0, "-∞ dB"},
        {{ValueScale::Kind::Linear, -1.0, 1.0}, plain(model::TargetKind::Pan), 0.2, "R20"},
        {onOff, plain(model::TargetKind::Mute), 1.0, "Muted"},
        {onOff, plain(model::TargetKind::Mute), 0.0, "On"},
        {onOff, effectTarget(1, "link"), 0.7, "On"},
        {onOff, effectTarget(1, "link"), 0.2, "Off"},
        {{ValueScale::Kind::Logarithmic, 10.0, 40000.0}, effectTarget(1, "frequency"), 1234.56, "1235"},
        {{ValueScale::Kind::Linear, 0.0, 1.0}, effectTarget(1, "mix"), 0.123, "0.12"},
    };
    for (const auto &c : lanes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(laneValueText(c.scale, c.target, c.value), QString::fromUtf8(c.text));
    }
}

// Sends are numbered from 1 by their place in the track's list, not by id, so send 12 is "Send 2".
// Whatever cannot be resolved drops out or falls back: a missing bus loses its parentheses, an
// unknown parameter shows its raw id, and a missing effect is called "Effect".
TEST(DisplayHelpers, LaneNames)
{
    const model::Track track = richTrack();
    model::SessionData data;
    auto bus = std::make_shared<model::Track>();
    bus->id = 2;
    bus->kind = model::TrackKind::Bus;
    bus->name = QStringLiteral("Reverb");
    // The bus has to be among the session's tracks, since a send stores just the id and the name
    // "Reverb" is found through it.
    data.tracks = {std::make_shared<model::Track>(track), bus};
    const struct {
        model::AutomationTarget target;
        const char *name;
    } cases[] = {
        {plain(model::TargetKind::Volume), "Volume"},
        {plain(model::TargetKind::Pan), "Pan"},
        {plain(model::TargetKind::Mute), "Mute"},
        {sendTarget(11), "Send 1 Level (Reverb)"},
        // The second send's bus is gone.
        {sendTarget(12), "Send 2 Level"},
        {effectTarget(kFilter, "frequency"), "Scientific Filter: Cutoff / Low Edge"},
        {effectTarget(kAmplify, "nosuch"), "Amplify: nosuch"},
        {effectTarget(99, "gain"), "Effect: gain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(laneName(data, track, c.target), QString::fromUtf8(c.name));
    }
}

// Labels count down from 9 as the track index goes up, so index 3 gets label 6 or 7 depending on
// the round's order; the table here pins 7. A negative index is treated as 0. Buses and the master
// have labels of their own.
TEST(DisplayHelpers, TrackColoursGoRoundTwelveLabels)
{
    model::Track audio;
    EXPECT_EQ(trackColor(audio, 0), ui::Theme::labelColor(9));
    EXPECT_EQ(trackColor(audio, 1), ui::Theme::labelColor(8));
    EXPECT_EQ(trackColor(audio, 12), trackColor(audio, 0)) << "the 13th track starts the round again";
    EXPECT_EQ(trackColor(audio, -3), trackColor(audio, 0));
    model::Track bus;
    bus.kind = model::TrackKind::Bus;
    EXPECT_EQ(trackColor(bus, 4), ui::Theme::labelColor(5));
    model::Track master;
    master.kind = model::TrackKind::Master;
    EXPECT_EQ(trackColor(master, 4), ui::Theme::labelColor(15));
    // A colour stored on the track wins over the label for its index; text that is no colour is
    // ignored and the label comes back.
    audio.color = QStringLiteral("#123456");
    EXPECT_EQ(trackColor(audio, 3), QColor(0x12, 0x34, 0x56));
    audio.color = QStringLiteral("no colour");
    EXPECT_EQ(trackColor(audio, 3), ui::Theme::labelColor(7));

    const QColor mid = mixColor(QColor(0, 0, 0), QColor(255, 255, 255), 0.5);
    // The tolerance is finer than 8-bit colour: 127/255 and 128/255 both miss 0.5 by about 0.002,
    // so a mix rounded to whole 8-bit steps would fail.
    EXPECT_NEAR(mid.redF(), 0.5, 1e-3);
    // A share above 1 stops at the second colour instead of overshooting.
    EXPECT_EQ(mixColor(QColor(0, 0, 0), QColor(255, 255, 255), 2.0), QColor(255, 255, 255));
}

// The frames wanted are frames per pixel times the least pixel spacing, and the step is the next
// round one at or above that. For example, 1.0e6 × 90 is 9e7 frames, or 1875 seconds at 48 kHz,
// which goes up to an hour of 172800000 frames. A step is at least one frame, even where 0.01 × 90
// asks for 0.9.
TEST(DisplayHelpers, RulerSteps)
{
    const struct {
        double framesPerPixel;
        int format;
        double pixels;
        qint64 step;
    } cases[] = {
        // Samples: 297 frames wanted, the next of 1-2-5 is 500.
        {3.3, 1, 90.0, 500},
        {0.01, 1, 90.0, 1},
        // 46080 frames wanted: one second at 48 kHz.
        {512.0, 0, 90.0, 48000},
        // 2.8 frames wanted: 0.1 ms is 4.8 frames, rounded to 5.
        {1.0 / 32.0, 0, 90.0, 5},
        // 9e7 frames: past half an hour, one hour.
        {1.0e6, 0, 90.0, 172800000},
        // Past four hours: ten hours.
        {1.0e7, 0, 90.0, 1728000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.framesPerPixel);
        EXPECT_EQ(rulerStep(c.framesPerPixel, 48000, c.format, c.pixels), c.step);
    }
}
