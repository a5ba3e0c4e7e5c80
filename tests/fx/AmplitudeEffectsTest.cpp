/*
 * Checks the built-in amplitude effects against results worked out by hand: gains, ramps, fades,
 * mixing, offset removal, envelopes, reversal, silence and speech levelling. Real-time forms come
 * from preparedEffect and are fed through processInBlocks, which changes the buffer in place and
 * leaves the processor's state for the next call. Offline forms go through renderOffline, which
 * takes a whole input and fills a separate output. A change made by setParams is heard as a glide
 * only after the processor has handled audio, so the ramp tests run some frames first. Samples
 * that must be untouched are compared exactly, computed ones within a tolerance.
 */
#include "fx/EffectHarness.h"

#include "dsp/fx/amplitude/AmplitudeEffects.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace cv;
using cv::test::builtinEffect;
using cv::test::numbers;
using cv::test::preparedEffect;
using cv::test::processInBlocks;
using cv::test::renderOffline;

namespace {

// Each channel gets its own fixed seed (17, 18, 19 and so on), so channels differ from one another
// and a result written to the wrong channel shows up in a comparison.
core::AudioBuffer noise(int channels, core::Frames frames, double rmsDb = -12.0)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back(test::whiteNoise(frames, rmsDb, 17u + uint32_t(c)));
    return test::bufferOf(data);
}

// With a value of 1.0 every output sample is the gain itself, which lets the tests read ramps and
// curves straight from the buffer.
core::AudioBuffer constant(int channels, core::Frames frames, float value)
{
    core::AudioBuffer buffer(channels, frames);
    std::fill(buffer.samples.begin(), buffer.samples.end(), value);
    return buffer;
}

// Sets only the curve; numeric parameters such as "length" stay absent and take their defaults
// unless a test adds them.
core::ParamValues envelope(const core::CurvePoints &points)
{
    core::ParamValues values;
    values.curves.insert("envelope", points);
    return values;
}

} // namespace

// The order of the ids is part of what is checked, because both lists are compared element by
// element and not as sets.
TEST(AmplitudeRegistration, ElevenEffectsInOrderWithTheirFactories)
{
    dsp::fx::registerBuiltinEffects();
    const QStringList expected = {"amplify", "normalize", "fadeIn",  "fadeOut", "gainEnvelope", "channelMixer",
                                  "dcOffset", "invert",   "reverse", "silence", "speechLeveler"};
    QStringList ids;
    for (const core::EffectDescriptor *d : core::EffectCatalog::instance().byCategory(core::CategoryAmplitude))
        ids.append(d->id);
    EXPECT_EQ(ids, expected);

    dsp::fx::registerAmplitude(core::EffectCatalog::instance()); // again: replaced in place
    QStringList again;
    // all() also holds effects of other categories, so the list is filtered first. A second
    // registration that appended would give 22 ids here, and one that removed and re-added single
    // entries could change their order.
    for (const core::EffectDescriptor *d : core::EffectCatalog::instance().all())
        if (expected.contains(d->id))
            again.append(d->id);
    EXPECT_EQ(again, expected);

    // realtime and offline are independent: the fades, gainEnvelope and dcOffset have both forms,
    // normalize and reverse only the offline one.
    struct Case {
        const char *id;
        bool realtime;
        bool offline;
        const char *family;
    };
    const Case cases[] = {
        {"amplify", true, false, ""},       {"normalize", false, true, ""},
        {"fadeIn", true, true, ""},         {"fadeOut", true, true, ""},
        {"gainEnvelope", true, true, "gainEnvelope"}, {"channelMixer", true, false, "channelMixer"},
        {"dcOffset", true, true, ""},       {"invert", true, false, ""},
        {"reverse", false, true, ""},       {"silence", true, false, ""},
        {"speechLeveler", true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const core::EffectDescriptor &d = builtinEffect(c.id);
        EXPECT_EQ(d.category, core::CategoryAmplitude);
        EXPECT_EQ(d.realtime, c.realtime);
        // The realtime flag and the processor factory have to agree, or a caller going by the flag
        // could find no factory behind it.
        EXPECT_EQ(bool(d.makeProcessor), c.realtime);
        EXPECT_EQ(bool(d.makeOffline), c.offline);
        EXPECT_EQ(d.familyId, QString::fromLatin1(c.family));
        // ASSERT and not EXPECT, since first() on an empty list is not allowed.
        ASSERT_FALSE(d.presets.isEmpty());
        EXPECT_EQ(d.presets.first(), core::EffectPreset::defaultPreset());
    }

    const core::EffectDescriptor &amplify = builtinEffect("amplify");
    ASSERT_EQ(amplify.parameters.size(), 10);
    // Index 4 for channel 3 leaves indices 2 to 9 for the eight channel gains. The tests below
    // read parameters and presets by position, so inserting one earlier in the list shifts these
    // numbers.
    EXPECT_EQ(amplify.parameters[4].id, "gainCh3");
    EXPECT_EQ(amplify.parameters[4].label, "Channel 3 Gain");
    EXPECT_EQ(amplify.parameters[4].visibleWhen, "link=0");
    EXPECT_EQ(amplify.presets.size(), 7);
    EXPECT_EQ(amplify.presets[6].values.number("gain"), -10.0);

    for (const core::ParamSpec &spec : builtinEffect("normalize").parameters)
        EXPECT_FALSE(spec.automatable) << qPrintable(spec.id);

    const core::EffectDescriptor &mixer = builtinEffect("channelMixer");
    ASSERT_EQ(mixer.parameters.size(), 64);
    // The matrix is 8 by 8 and stored output by output: out2In2 is at 8 x (2 - 1) + (2 - 1) = 9.
    // It lies on the diagonal, hence the default of 100, which passes a channel to itself.
    EXPECT_EQ(mixer.parameters[9].id, "out2In2");
    EXPECT_EQ(mixer.parameters[9].defaultValue, 100.0);
    EXPECT_EQ(mixer.parameters[9].group, "Output 2");
    const core::ParamValues swap = mixer.presets[1].values;
    EXPECT_EQ(mixer.presets[1].name, "Swap Left and Right");
    // The preset lists just the four cells of the first two channels, including the zeros: the
    // diagonal defaults to 100, so leaving out out1In1 and out2In2 would mix each channel with the
    // other instead of swapping them.
    EXPECT_EQ(swap.numbers, (QHash<QString, double>{{"out1In1", 0}, {"out1In2", 100}, {"out2In1", 100}, {"out2In2", 0}}));
    EXPECT_EQ(mixer.presets[7].values.number("out2In1"), -100.0);

    EXPECT_EQ(builtinEffect("invert").presets[3].values.numbers.size(), 8);
    EXPECT_EQ(builtinEffect("gainEnvelope").presets[3].values.curves.value("envelope"),
              (core::CurvePoints{{0, -12}, {0.5, 0}, {1, -12}}));
    EXPECT_EQ(builtinEffect("speechLeveler").readouts, QStringList{"gain"});
    EXPECT_FALSE(builtinEffect("speechLeveler").parameters[4].automatable);
}

// Neutral means that no sample changes at all. The comparisons have no tolerance, so a gain that
// is only very close to 1 fails here.
TEST(AmplitudeEffects, NeutralSettingsAreBitExact)
{
    struct Case {
        const char *id;
        core::ParamValues values;
    };
    // Amplify is neutral both linked and unlinked, as every gain defaults to 0 dB. Invert defaults
    // to inverting, so it has to be switched off for each of the three channels.
    const Case cases[] = {
        {"amplify", {}},
        {"amplify", numbers({{"link", 0}})},
        {"invert", numbers({{"invertCh1", 0}, {"invertCh2", 0}, {"invertCh3", 0}})},
        {"channelMixer", {}},
        {"gainEnvelope", {}},
        {"gainEnvelope", envelope({{0, 0}, {1, 0}})},
    };
    const core::AudioBuffer input = noise(3, 20000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        auto processor = preparedEffect(c.id, c.values, 48000, 3);
        core::AudioBuffer buffer = input;
        // 20000 frames are 39 blocks of 512 and a rest of 32, so a short last block is covered as
        // well.
        processInBlocks(*processor, buffer, 512);
        EXPECT_EQ(buffer.samples, input.samples);
    }
    // Offline forms at their neutral settings.
    for (const char *id : {"gainEnvelope"}) {
        core::AudioBuffer out;
        ASSERT_TRUE(renderOffline(id, input, 48000, {}, &out));
        EXPECT_EQ(out.samples, input.samples);
    }
    // A gain that glides back to 0 dB ends bit-exact once settled, on every channel.
    auto amplify = preparedEffect("amplify", numbers({{"gain", -6}}), 48000, 3);
    core::AudioBuffer buffer = input;
    // The first 512 frames run at -6 dB. Without them the new gain would apply at once and there
    // would be no glide to test.
    processInBlocks(*amplify, buffer, 512, 0, 512);
    amplify->setParams(numbers({{"gain", 0}}));
    processInBlocks(*amplify, buffer, 512, 512);
    for (int ch = 0; ch < 3; ++ch) {
        // Frame 100 lies in the -6 dB part and must differ, which shows that the processor did
        // change the audio. The glide runs from frame 512 to 512 + 960 = 1472, so from 2048 on the
        // output must equal the input again.
        EXPECT_NE(buffer.channel(ch)[100], input.channel(ch)[100]) << ch;
        EXPECT_TRUE(std::equal(buffer.channel(ch) + 2048, buffer.channel(ch) + buffer.frames, input.channel(ch) + 2048))
            << ch;
    }
}

TEST(Amplify, GainsLinkingAndRamps)
{
    const core::AudioBuffer ones = constant(3, 2000, 1.0f);
    struct Case {
        const char *name;
        core::ParamValues values;
        float expected[3];
    };
    const float six = float(std::pow(10.0, 6.0 / 20.0));
    const float minusSix = float(std::pow(10.0, -6.0 / 20.0));
    // Unlinked, the common gain is ignored and each channel uses its own, with 0 dB where none is
    // given. -96 dB must give exactly 0, not the 0.0000158 that the formula yields. The top of the
    // range is 48 dB: 10^(48 / 20) = 251.188643.
    const Case cases[] = {
        {"linked +6 dB", numbers({{"gain", 6}}), {six, six, six}},
        {"linked ignores channel gains", numbers({{"gain", 6}, {"gainCh2", -6}}), {six, six, six}},
        {"unlinked, channel 2 only", numbers({{"gain", 6}, {"link", 0}, {"gainCh2", -6}}), {1.0f, minusSix, 1.0f}},
        {"-96 dB is silence", numbers({{"gain", -96}}), {0.0f, 0.0f, 0.0f}},
        {"below range is silence", numbers({{"gain", -150}}), {0.0f, 0.0f, 0.0f}},
        // A factor finite as a double but infinite as a float (10^40): held to the top of
        // the range. Infinity and NaN count as absent and give the default, never inf or NaN.
        {"800 dB", numbers({{"gain", 800}}), {251.188643f, 251.188643f, 251.188643f}},
        {"infinite dB", numbers({{"gain", std::numeric_limits<double>::infinity()}}), {1.0f, 1.0f, 1.0f}},
        {"NaN dB", numbers({{"gain", std::nan("")}}), {1.0f, 1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto amplify = preparedEffect("amplify", c.values, 48000, 3);
        core::AudioBuffer buffer = ones;
        processInBlocks(*amplify, buffer, 512);
        for (int ch = 0; ch < 3; ++ch) {
            // Frame 0 must already have the full gain: settings made before any audio apply at
            // once, without a ramp from 1.
            EXPECT_FLOAT_EQ(buffer.channel(ch)[0], c.expected[ch]) << ch;
            EXPECT_FLOAT_EQ(buffer.channel(ch)[1999], c.expected[ch]) << ch;
            EXPECT_TRUE(std::isfinite(buffer.channel(ch)[1999]));
        }
    }

    // After audio, a change glides over 20 ms (960 frames at 48 kHz): frame k of the
    // ramp is 1 + (2 - 1) (k + 1) / 960. Repeating the target does not restart it.
    auto amplify = preparedEffect("amplify", {}, 48000, 2);
    core::AudioBuffer buffer = constant(2, 2000, 1.0f);
    processInBlocks(*amplify, buffer, 100, 0, 100);
    const double db2 = 20.0 * std::log10(2.0);
    amplify->setParams(numbers({{"gain", db2}}));
    processInBlocks(*amplify, buffer, 100, 100, 600);
    // Sent 500 frames into the ramp. If it started a new 960-frame ramp from the current 1.52,
    // frame 958 would be near 1.75 instead of 1.999.
    amplify->setParams(numbers({{"gain", db2}}));
    processInBlocks(*amplify, buffer, 100, 600);
    // Frames 0 and 479 come before the repeated setParams, 500 is the first frame after it, and
    // 958 is the last one short of the target. For k = 479 the gain is 1 + 480 / 960 = 1.5.
    for (const int k : {0, 479, 500, 958}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(buffer.channel(0)[100 + k], 1.0 + (k + 1) / 960.0, 1e-6);
    }
    // The last ramp frame, k = 959, reaches the target itself, since 960 / 960 = 1.
    EXPECT_FLOAT_EQ(buffer.channel(1)[100 + 959], 2.0f);
    EXPECT_FLOAT_EQ(buffer.channel(1)[1999], 2.0f);

    // Channels beyond the prepared count are left alone.
    auto two = preparedEffect("amplify", numbers({{"gain", 6}}), 48000, 2);
    // Four channels go to a processor prepared for two, so it must limit itself to the channels it
    // has state for and not take the count from the buffer.
    core::AudioBuffer wide = constant(4, 64, 1.0f);
    processInBlocks(*two, wide, 64);
    EXPECT_FLOAT_EQ(wide.channel(1)[10], six);
    EXPECT_EQ(wide.channel(2)[10], 1.0f);
    EXPECT_EQ(wide.channel(3)[10], 1.0f);
}

// Covers the exact sign change in the settled state and the gradual one after a switch. The same
// processor is used throughout, because its first 1024 frames are what make the later switch
// glide.
TEST(Invert, DefaultsInvertAndSwitchingCrossesOver)
{
    const core::AudioBuffer input = noise(2, 4096);
    auto invert = preparedEffect("invert", {}, 48000, 2);
    core::AudioBuffer buffer = input;
    processInBlocks(*invert, buffer, 512, 0, 1024);
    for (core::Frames i = 0; i < 1024; ++i)
        ASSERT_EQ(buffer.channel(1)[i], -input.channel(1)[i]) << i;

    // Channel 1 back to normal: a 10 ms (480-frame) line from -1 to +1 through silence.
    invert->setParams(numbers({{"invertCh1", 0}}));
    core::AudioBuffer ones = constant(2, 1024, 1.0f);
    processInBlocks(*invert, ones, 512);
    // Frame k of the line is -1 + 2 (k + 1) / 480: frame 0 is already one step along, frame 239 is
    // at 0 and frame 479 is exactly 1. Channel 2 was not switched and must stay at -1.
    EXPECT_NEAR(ones.channel(0)[0], -1.0 + 2.0 / 480.0, 1e-6);
    EXPECT_NEAR(ones.channel(0)[239], 0.0, 1e-6);
    EXPECT_EQ(ones.channel(0)[479], 1.0f);
    EXPECT_EQ(ones.channel(0)[1000], 1.0f);
    EXPECT_EQ(ones.channel(1)[1000], -1.0f);
}

TEST(ChannelMixer, MatrixAndPresets)
{
    const core::EffectDescriptor &mixer = builtinEffect("channelMixer");
    // Finds a preset by name, so the cases do not depend on preset order. An unknown name is
    // recorded as a failure and yields empty values, which lets the remaining cases still run.
    auto presetValues = [&](const char *name) {
        for (const core::EffectPreset &p : mixer.presets)
            if (p.name == QLatin1String(name))
                return p.values;
        ADD_FAILURE() << name;
        return core::ParamValues{};
    };
    // The expected pairs follow from the matrices. Mono and mid are (0.5 + 0.25) / 2 = 0.375 and
    // side is (0.5 - 0.25) / 2 = 0.125. Decoding takes left as mid and right as side, so it gives
    // 0.5 + 0.25 = 0.75 and 0.5 - 0.25 = 0.25.
    struct Case {
        const char *preset;
        float left;
        float right;
    };
    // Input left 0.5, right 0.25.
    const Case cases[] = {
        {"Swap Left and Right", 0.25f, 0.5f},
        {"Mono (Average)", 0.375f, 0.375f},
        {"Left to Both", 0.5f, 0.5f},
        {"Mid / Side Encode", 0.375f, 0.125f},
        {"Mid / Side Decode", 0.75f, 0.25f},
        {"Vocal Cut (L - R)", 0.25f, -0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        auto processor = preparedEffect("channelMixer", presetValues(c.preset), 44100, 2);
        core::AudioBuffer buffer = test::bufferOf({std::vector<float>(300, 0.5f), std::vector<float>(300, 0.25f)});
        processInBlocks(*processor, buffer, 128);
        EXPECT_FLOAT_EQ(buffer.channel(0)[299], c.left);
        EXPECT_FLOAT_EQ(buffer.channel(1)[299], c.right);
    }

    // A 2-channel stream ignores cells of channels 3 and up, and leaves channel 3 alone.
    auto processor = preparedEffect("channelMixer", numbers({{"out1In3", 100}, {"out3In1", 100}}), 48000, 2);
    // The buffer has three channels though the processor was prepared for two. Used, out1In3 would
    // add channel 3 to the first output and out3In1 would overwrite or change channel 3; both
    // would break the exact comparison.
    core::AudioBuffer buffer = noise(3, 1000);
    const core::AudioBuffer input = buffer;
    processInBlocks(*processor, buffer, 256);
    EXPECT_EQ(buffer.samples, input.samples);
}

TEST(DcOffset, FilterFollowsItsDifferenceEquation)
{
    // A step of 0.5 into y = R y' + x - x' decays as 0.5 R^n, R = 1 - 2 pi f / rate.
    struct Case {
        double frequency;
        double effective;
    };
    // The cap keeps R positive: at 4800 Hz it is 1 - 0.628 = 0.372, while 10000 Hz would give
    // about -0.309 and an output that changes sign on every frame.
    const Case cases[] = {{5.0, 5.0}, {50.0, 50.0}, {10000.0, 4800.0}}; // capped at rate / 10
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frequency);
        auto dc = preparedEffect("dcOffset", numbers({{"frequency", c.frequency}}), 48000, 1);
        core::AudioBuffer buffer = constant(1, 3000, 0.5f);
        processInBlocks(*dc, buffer, 512);
        const double r = 1.0 - c.effective * 2.0 * std::numbers::pi / 48000.0;
        EXPECT_EQ(buffer.channel(0)[0], 0.5f); // first output = first input
        // Frames 1 and 100 lie in the first block and 2999 in the last, so the filter has to carry
        // its previous input and output across blocks. At 5 Hz, R is about 0.99935 and frame 100
        // is about 0.468.
        for (const int n : {1, 100, 2999})
            EXPECT_NEAR(buffer.channel(0)[n], 0.5 * std::pow(r, n), 1e-6) << n;
    }
}

TEST(DcOffset, OfflineModes)
{
    // Offset 0.25 on a 100 Hz sine over whole periods: the mean is exactly the offset.
    std::vector<float> left = test::sine(100.0, 48000, 48000, -6.0);
    std::vector<float> right = left;
    for (float &x : left)
        x += 0.25f;
    // The middle channel has no offset and the outer two have 0.25, so each channel needs its own
    // mean; one shared by all would leave an error in every channel.
    const core::AudioBuffer input = test::bufferOf({left, right, left});

    core::AudioBuffer out;
    ASSERT_TRUE(renderOffline("dcOffset", input, 48000, {}, &out));
    double mean = 0.0;
    for (core::Frames i = 0; i < out.frames; ++i)
        mean += out.channel(0)[i];
    EXPECT_NEAR(mean / double(out.frames), 0.0, 1e-7);
    EXPECT_NEAR(out.channel(0)[1234], input.channel(0)[1234] - 0.25f, 1e-6);

    // Mode 1.4 rounds to the filter, which passes its first input unchanged and has
    // removed the offset half a second later; all three channels of the source are filtered.
    ASSERT_TRUE(renderOffline("dcOffset", input, 48000, numbers({{"mode", 1.4}, {"frequency", 20}}), &out));
    ASSERT_EQ(out.channels, 3);
    for (const int c : {0, 2}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(out.channel(c)[0], input.channel(c)[0]);
        // The last 24000 frames hold 50 whole periods, so the sine cancels and the average shows
        // just the remaining offset. At 20 Hz the filter has long settled by then.
        double tail = 0.0;
        for (core::Frames i = 24000; i < 48000; ++i)
            tail += out.channel(c)[i];
        EXPECT_NEAR(tail / 24000.0, 0.0, 1e-3);
    }

    // Mode 2 subtracts the mean like 0; an empty range still reports its end.
    ASSERT_TRUE(renderOffline("dcOffset", input, 48000, numbers({{"mode", 2}}), &out));
    EXPECT_NEAR(out.channel(2)[1234], input.channel(2)[1234] - 0.25f, 1e-6);
    // The callback returns true to let the render go on. Exactly one report of 1.0 is expected, so
    // a caller waiting for completion is also served when there is nothing to process.
    std::vector<double> fractions;
    ASSERT_TRUE(renderOffline("dcOffset", core::AudioBuffer(2, 0), 48000, {}, &out, nullptr,
                              [&](double f) { fractions.push_back(f); return true; }));
    EXPECT_EQ(out.frames, 0);
    EXPECT_EQ(fractions, std::vector<double>{1.0});
}

TEST(Fades, CurveValues)
{
    struct Case {
        int kind;
        double x;
        double expected;
    };
    // The logarithmic value fits log10(1 + 9 x), which is 0 at x = 0 and 1 at x = 1, as a fade
    // needs.
    const Case cases[] = {
        {dsp::fx::FadeLinear, 0.3, 0.3},
        {dsp::fx::FadeLogarithmic, 0.5, 0.74036268949424389}, // log10(5.5)
        {dsp::fx::FadeCosine, 0.5, 0.70710678118654752},      // sin(pi / 4)
        {dsp::fx::FadeSCurve, 0.25, 0.14644660940672624},     // (1 - cos(pi / 4)) / 2
        {dsp::fx::FadeSCurve, 0.5, 0.5},
        {7, 0.25, 0.25}, // unknown kinds are linear
    };
    for (const Case &c : cases)
        EXPECT_NEAR(dsp::fx::fadeCurve(c.kind, c.x), c.expected, 1e-12) << c.kind << " at " << c.x;
    // Positions outside 0 to 1 are clamped, so a caller may run past either end. The start must be
    // exactly 0, while the end may be off by rounding, as sines and cosines are involved.
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(dsp::fx::fadeCurve(kind, 0.0), 0.0);
        EXPECT_NEAR(dsp::fx::fadeCurve(kind, 1.0), 1.0, 1e-15);
        EXPECT_EQ(dsp::fx::fadeCurve(kind, -2.0), dsp::fx::fadeCurve(kind, 0.0));
        EXPECT_EQ(dsp::fx::fadeCurve(kind, 3.0), dsp::fx::fadeCurve(kind, 1.0));
    }
}

TEST(Fades, OfflineSpansTheRange)
{
    // 1001 frames make the position frame / 1000, with the last frame exactly at 1.
    const core::AudioBuffer ones = constant(2, 1001, 1.0f);
    struct Case {
        const char *id;
        int curve;
        core::Frames frame;
        double expected;
    };
    // A fade out is the curve read backwards: frame 750 has x = 1 - 0.75 = 0.25, and the S-curve
    // there is 0.1464.
    const Case cases[] = {
        {"fadeIn", 0, 0, 0.0},    {"fadeIn", 0, 250, 0.25},   {"fadeIn", 0, 1000, 1.0},
        {"fadeIn", 2, 500, 0.70710678}, {"fadeOut", 0, 0, 1.0}, {"fadeOut", 3, 750, 0.14644661},
        {"fadeOut", 1, 1000, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " curve " << c.curve << " frame " << c.frame);
        core::AudioBuffer out;
        // The duration of 1 ms would be just 48 frames. Frame 250 must still be at 0.25, which
        // shows that the offline form ignores it and spans the whole range.
        ASSERT_TRUE(renderOffline(c.id, ones, 48000, numbers({{"curve", c.curve}, {"duration", 1}}), &out));
        EXPECT_NEAR(out.channel(1)[c.frame], c.expected, 1e-6);
    }
    // A single frame: a fade in silences it, a fade out keeps it.
    const core::AudioBuffer one = constant(1, 1, 0.5f);
    core::AudioBuffer out;
    ASSERT_TRUE(renderOffline("fadeIn", one, 48000, {}, &out));
    EXPECT_EQ(out.channel(0)[0], 0.0f);
    ASSERT_TRUE(renderOffline("fadeOut", one, 48000, {}, &out));
    EXPECT_EQ(out.channel(0)[0], 0.5f);
}

TEST(Fades, RealTimeRunsFromResetOverTheDuration)
{
    // 10 ms at 48 kHz = 480 frames: frame k of a linear fade in has gain k / 480.
    auto fadeIn = preparedEffect("fadeIn", numbers({{"duration", 10}}), 48000, 2);
    // Unlike the gain ramp of amplify, the first frame is at the start value and not one step
    // along. The end at 480 falls inside the fifth block of 100, so the change to a constant gain
    // happens in mid-block.
    core::AudioBuffer buffer = constant(2, 1000, 1.0f);
    processInBlocks(*fadeIn, buffer, 100);
    EXPECT_EQ(buffer.channel(0)[0], 0.0f);
    EXPECT_FLOAT_EQ(buffer.channel(1)[240], 0.5f);
    EXPECT_FLOAT_EQ(buffer.channel(0)[479], 479.0f / 480.0f);
    EXPECT_EQ(buffer.channel(0)[480], 1.0f);
    EXPECT_EQ(buffer.channel(0)[999], 1.0f);

    // The position counts on over all process calls; only a reset takes it back to the start, here
    // after 1000 frames.
    fadeIn->reset(); // starts again
    buffer = constant(2, 10, 1.0f);
    processInBlocks(*fadeIn, buffer, 10);
    EXPECT_EQ(buffer.channel(0)[0], 0.0f);

    // Shorter than a frame: only the first frame is silenced.
    auto instant = preparedEffect("fadeIn", numbers({{"duration", 0.001}}), 48000, 1);
    buffer = constant(1, 10, 1.0f);
    processInBlocks(*instant, buffer, 10);
    EXPECT_EQ(buffer.channel(0)[0], 0.0f);
    EXPECT_EQ(buffer.channel(0)[1], 1.0f);

    // A fade out leaves exact zeros after its duration.
    auto fadeOut = preparedEffect("fadeOut", numbers({{"duration", 10}, {"curve", 2}}), 48000, 2);
    buffer = constant(2, 1000, 1.0f);
    processInBlocks(*fadeOut, buffer, 128);
    EXPECT_EQ(buffer.channel(0)[0], 1.0f);
    EXPECT_NEAR(buffer.channel(0)[240], std::sin(std::numbers::pi / 4.0), 1e-6);
    for (core::Frames i = 480; i < 1000; ++i)
        ASSERT_EQ(buffer.channel(1)[i], 0.0f) << i;
}

TEST(GainEnvelope, LookupRules)
{
    const core::AudioBuffer ones = constant(1, 101, 1.0f);
    const double minus6 = std::pow(10.0, -6.0 / 20.0);
    struct Case {
        const char *name;
        core::CurvePoints points;
        core::Frames frame; // t = frame / 100
        double expected;
    };
    // Halfway from -12 to 0 dB is -6 dB, a factor of 0.501; interpolating the factors instead
    // would give about 0.626. Outside the points the nearest one holds. Where two points share an
    // x, the earlier one applies at that x itself and the later one just after it.
    const Case cases[] = {
        {"one point everywhere", {{0.5, -6}}, 0, minus6},
        {"one point after it", {{0.5, -6}}, 100, minus6},
        {"interpolated in dB", {{0, -12}, {1, 0}}, 50, minus6},
        {"before the first point", {{0.2, -6}, {1, 0}}, 10, minus6},
        {"after the last point", {{0, 0}, {0.5, -6}}, 90, minus6},
        {"step at equal x", {{0, 0}, {0.5, 0}, {0.5, -6}, {1, -6}}, 50, 1.0},
        {"step holds after x", {{0, 0}, {0.5, 0}, {0.5, -6}, {1, -6}}, 51, minus6},
        {"sorted before use", {{1, -12}, {0, 0}}, 50, minus6},
        {"-96 dB is silence", {{0, -96}, {1, -96}}, 30, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer out;
        ASSERT_TRUE(renderOffline("gainEnvelope", ones, 48000, envelope(c.points), &out));
        EXPECT_NEAR(out.channel(0)[c.frame], c.expected, 1e-6);
    }

    // Only the first 256 points count: point 257 at x = 0.5 would pull the middle down.
    core::CurvePoints many;
    for (int i = 0; i < 256; ++i)
        many.append({i / 255.0, 0.0});
    many.append({0.5, -40.0});
    core::AudioBuffer out;
    ASSERT_TRUE(renderOffline("gainEnvelope", ones, 48000, envelope(many), &out));
    EXPECT_FLOAT_EQ(out.channel(0)[50], 1.0f);

    // In a rack the envelope runs over "length" ms and holds its last value after it.
    core::ParamValues values = envelope({{0, -12}, {1, 0}});
    // 10 ms are 480 frames, so frame 240 is at x = 0.5 and halfway in dB, at -6. Frame 999 is past
    // the end and holds 0 dB, a factor of exactly 1.
    values.numbers.insert("length", 10);
    auto processor = preparedEffect("gainEnvelope", values, 48000, 1);
    core::AudioBuffer buffer = constant(1, 1000, 1.0f);
    processInBlocks(*processor, buffer, 100);
    EXPECT_NEAR(buffer.channel(0)[240], minus6, 1e-6);
    EXPECT_EQ(buffer.channel(0)[999], 1.0f);
}

TEST(ReverseAndSilence, ReverseAndSilence)
{
    // An odd frame count leaves a middle frame that maps to itself, and 777 is no multiple of a
    // usual block size. Reversing twice must give back every sample.
    const core::AudioBuffer input = noise(3, 777);
    core::AudioBuffer once;
    ASSERT_TRUE(renderOffline("reverse", input, 44100, {}, &once));
    ASSERT_EQ(once.channels, 3);
    ASSERT_EQ(once.frames, 777);
    EXPECT_EQ(once.channel(2)[0], input.channel(2)[776]);
    EXPECT_EQ(once.channel(1)[776], input.channel(1)[0]);
    core::AudioBuffer twice;
    ASSERT_TRUE(renderOffline("reverse", once, 44100, {}, &twice));
    EXPECT_EQ(twice.samples, input.samples);
    // With no frame or a single one there is nothing to swap, and the output must equal the input.
    for (const core::Frames n : {core::Frames(0), core::Frames(1)}) {
        const core::AudioBuffer small = noise(2, n);
        core::AudioBuffer out;
        ASSERT_TRUE(renderOffline("reverse", small, 44100, {}, &out));
        EXPECT_EQ(out.samples, small.samples);
    }

    // Prepared for two channels but given five. Unlike amplify, silence clears every channel it is
    // handed.
    auto silence = preparedEffect("silence", {}, 48000, 2);
    core::AudioBuffer wide = noise(5, 300);
    processInBlocks(*silence, wide, 128);
    EXPECT_EQ(wide.peak(), 0.0f); // also the channels beyond the prepared two
}

TEST(SpeechLeveler, SettlesOnTheTargetWithinItsLimits)
{
    // A 1 kHz sine has a mean square of A^2 / 2; the leveler follows it with 30 ms
    // smoothing, so "power dB" below is 10 log10(A^2 / 2).
    struct Case {
        const char *name;
        double powerDb;
        core::ParamValues values;
        double expectedGainDb;
    };
    // With the default target of -20 dB the wanted gain is the target minus the power, then
    // limited. -49 dB would need 29 dB and gets the maximum of 20; +10 dB would need -30 and gets
    // -24. Below the gate the gain stays at 0 dB, so background noise is not raised.
    const Case cases[] = {
        {"at the target", -20.0, {}, 0.0},
        {"10 dB below", -30.0, {}, 10.0},
        {"capped by maximum boost", -50.0 + 1.0, {}, 20.0},
        {"below the gate", -60.0, {}, 0.0},
        {"loud input cut by 24 dB", 10.0, {}, -24.0},
        {"no boost allowed", -30.0, numbers({{"maxGain", 0}}), 0.0},
        {"own target", -30.0, numbers({{"target", -25}}), 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto leveler = preparedEffect("speechLeveler", c.values, 48000, 2);
        // Power is A^2 / 2, so the peak level is 10 log10(2) = 3.01 dB above it: a power of -30 dB
        // needs a peak of -26.99 dB.
        const double peakDb = c.powerDb + 10.0 * std::log10(2.0);
        // The second channel is 6 dB quieter, yet the expected gain follows from the first alone.
        // Averaging the two powers would read about 2 dB lower and miss the 0.25 dB tolerance.
        core::AudioBuffer buffer = test::bufferOf({test::sine(1000, 48000, 3 * 48000, peakDb),
                                                   test::sine(1000, 48000, 3 * 48000, peakDb - 6)});
        processInBlocks(*leveler, buffer, 512);
        EXPECT_NEAR(leveler->readout("gain"), c.expectedGainDb, 0.25);
        // An unknown readout name gives 0 and not an error.
        EXPECT_EQ(leveler->readout("other"), 0.0);
        // Only the third second is measured, after the gain has had two seconds to settle.
        const double outDb = test::rmsDb(buffer.channel(0) + 2 * 48000, 48000);
        EXPECT_NEAR(outDb, c.powerDb + c.expectedGainDb, 0.3);
    }
}

TEST(SpeechLeveler, LookAheadDelaysTheAudio)
{
    struct Case {
        double lookAheadMs;
        core::Frames latency;
    };
    // Latency is the look-ahead times 48 frames per millisecond, capped at 50 ms: 80 ms gives the
    // same 2400 frames as 50.
    const Case cases[] = {{0, 0}, {10, 480}, {50, 2400}, {80, 2400}};
    const core::AudioBuffer input = noise(1, 6000, -70.0); // under the gate: gain stays 0 dB
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lookAheadMs);
        auto leveler = preparedEffect("speechLeveler", numbers({{"lookAhead", c.lookAheadMs}}), 48000, 1);
        EXPECT_EQ(leveler->latencyFrames(), c.latency);
        core::AudioBuffer buffer = input;
        processInBlocks(*leveler, buffer, 512);
        // The delay line starts out empty, so the first frames are exact zeros. After them the
        // input must appear unchanged, which works only because the gated gain is exactly 1.
        for (core::Frames i = 0; i < c.latency; ++i)
            ASSERT_EQ(buffer.channel(0)[i], 0.0f) << i;
        for (core::Frames i = c.latency; i < 6000; ++i)
            ASSERT_EQ(buffer.channel(0)[i], input.channel(0)[i - c.latency]) << i;
    }
}
