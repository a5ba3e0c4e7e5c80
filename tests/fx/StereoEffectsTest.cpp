/*
 * Checks the pan, stereo width and channel delay effects against results worked out from the
 * input. Apart from the direct check of the pan gains, each test has the harness prepare an effect
 * by its id, runs it in place over a buffer in blocks, and compares that buffer with the input, a
 * formula or a measured level. The delay effect carries state from one call to the next, so the
 * order of processing and parameter changes matters there.
 */
#include "EffectHarness.h"
#include "dsp/fx/stereo/Pan.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;

namespace {

// Each channel gets its own seed, so seed 40 with two channels uses 40 and 41. Because the
// channels differ, a swapped channel cannot pass for the right one.
core::AudioBuffer seededNoise(int channels, core::Frames frames, uint32_t seed)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back(test::whiteNoise(frames, -12.0, seed + uint32_t(c)));
    return test::bufferOf(data);
}

// Exact equality over the length of a, so b must have channel c and at least as many frames.
bool sameChannel(const core::AudioBuffer &a, const core::AudioBuffer &b, int c)
{
    return std::equal(a.channel(c), a.channel(c) + a.frames, b.channel(c));
}

// An unknown preset name records a failure but does not stop the test, which goes on with an empty
// set of values.
core::ParamValues presetValues(const char *effect, const char *preset)
{
    for (const core::EffectPreset &p : test::builtinEffect(effect).presets)
        if (p.name == QLatin1String(preset))
            return p.values;
    ADD_FAILURE() << preset;
    return {};
}

} // namespace

TEST(Pan, CentreGainsOfTheLaws)
{
    // Indexed by law number: 2 to the power 0, -1/2, -3/4 and -1, or about 0, -3, -4.5 and -6 dB
    // per side.
    const double expected[] = {1.0, 0.7071, 0.5946, 0.5};
    for (int law = 0; law < 4; ++law) {
        double left = 0.0;
        double right = 0.0;
        dsp::fx::Pan::lawGains(law, 0.0, &left, &right);
        EXPECT_NEAR(left, expected[law], 1e-4) << law;
        EXPECT_NEAR(right, expected[law], 1e-4) << law;
    }
    // The start values are the opposite of the expected ones, so a call that wrote nothing would
    // fail both checks.
    double left = 1.0;
    double right = 0.0;
    dsp::fx::Pan::lawGains(2, 1.0, &left, &right);
    EXPECT_NEAR(left, 0.0, 1e-9);
    EXPECT_NEAR(right, 1.0, 1e-12);
}

TEST(Pan, PairsOfTheLayout)
{
    // Hard left with the balance law silences every right channel of a pair.
    struct Case {
        int channels;
        std::vector<int> silenced;
    };
    // Mono has no pair and must pass unchanged. With six channels, 1 and 5 go silent while 2 and 3
    // stay as they were.
    const Case cases[] = {{1, {}}, {2, {1}}, {6, {1, 5}}, {8, {1, 5, 7}}, {3, {1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const core::AudioBuffer input = seededNoise(c.channels, 2000, 40);
        core::AudioBuffer buffer = input;
        auto pan = test::preparedEffect("pan", test::numbers({{"pan", -100}}), 48000, c.channels);
        test::processInBlocks(*pan, buffer);
        for (int ch = 0; ch < c.channels; ++ch) {
            const bool silenced = std::find(c.silenced.begin(), c.silenced.end(), ch) != c.silenced.end();
            if (silenced)
                EXPECT_EQ(buffer.peak(ch), 0.0f) << ch;
            else
                EXPECT_TRUE(sameChannel(buffer, input, ch)) << ch;
        }
    }
}

TEST(StereoWidth, WidthAndGains)
{
    const core::AudioBuffer input = seededNoise(2, 3000, 41);
    struct Case {
        const char *what;
        core::ParamValues values;
        double mid;  // expected mid gain
        double side; // expected side gain
    };
    const Case cases[] = {
        {"defaults", {}, 1.0, 1.0},
        {"mono", test::numbers({{"width", 0}}), 1.0, 0.0},
        {"double side", test::numbers({{"width", 200}}), 1.0, 2.0},
        {"sides only", test::numbers({{"midGain", -24}}), std::pow(10.0, -24.0 / 20.0), 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::AudioBuffer buffer = input;
        auto width = test::preparedEffect("stereoWidth", c.values, 48000, 2);
        test::processInBlocks(*width, buffer);
        double worst = 0.0;
        for (core::Frames i = 0; i < input.frames; ++i) {
            const double l = input.channel(0)[i];
            const double r = input.channel(1)[i];
            // The reference is rebuilt from the untouched input. With l = 0.4, r = 0.2 and a side
            // gain of 2, mid is 0.3 and side 0.2, so the outputs must be 0.5 and 0.1.
            const double mid = (l + r) * 0.5 * c.mid;
            const double side = (l - r) * 0.5 * c.side;
            worst = std::max({worst, std::fabs(buffer.channel(0)[i] - (mid + side)),
                              std::fabs(buffer.channel(1)[i] - (mid - side))});
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(StereoWidth, BassMonoRemovesLowSideOnly)
{
    // A 40 Hz tone in opposite phase is all side: mono below 120 Hz takes most of it out,
    // while a 2 kHz side tone passes.
    const int rate = 48000;
    for (const double frequency : {40.0, 2000.0}) {
        SCOPED_TRACE(frequency);
        std::vector<float> left = test::sine(frequency, rate, rate, -6.0);
        std::vector<float> right = left;
        for (float &v : right)
            v = -v;
        core::AudioBuffer buffer = test::bufferOf({left, right});
        auto width = test::preparedEffect("stereoWidth", test::numbers({{"bassMono", 120}}), rate, 2);
        test::processInBlocks(*width, buffer);
        // Only the second half second is measured, which leaves out the filter's settling at the
        // start. The input's level is subtracted, so 0 dB means unchanged.
        const double level = test::rmsDb(buffer.channel(0) + rate / 2, rate / 2) - test::rmsDb(left.data(), rate);
        if (frequency < 100)
            EXPECT_LT(level, -15.0);
        else
            EXPECT_NEAR(level, 0.0, 0.1);
    }
}

TEST(ChannelDelay, PresetsDelayByExactFrames)
{
    const core::AudioBuffer input = seededNoise(2, 4000, 42);
    struct Case {
        const char *preset;
        int channel;
        int frames;
    };
    // 10 ms at 48 kHz is 480 frames.
    const Case cases[] = {{"Right 1 Sample Late", 1, 1}, {"Left 10 ms Late (Haas)", 0, 480}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        core::AudioBuffer buffer = input;
        auto delay = test::preparedEffect("channelDelay", presetValues("channelDelay", c.preset), 48000, 2);
        EXPECT_EQ(delay->tailFrames(), c.frames);
        // Blocks of 300 frames are shorter than the 480-frame delay, so delayed samples have to
        // survive from block to block.
        test::processInBlocks(*delay, buffer, 300);
        EXPECT_TRUE(sameChannel(buffer, input, 1 - c.channel));
        for (core::Frames i = 0; i < input.frames; ++i)
            ASSERT_EQ(buffer.channel(c.channel)[i], i < c.frames ? 0.0f : input.channel(c.channel)[i - c.frames]) << i;
    }
}

TEST(ChannelDelay, ChangesCrossFadeAndInvertRampsThroughZero)
{
    const int rate = 48000;
    auto delay = test::preparedEffect("channelDelay", {}, rate, 1);
    core::AudioBuffer ones(1, 2000);
    std::fill(ones.samples.begin(), ones.samples.end(), 1.0f);
    // Running the default settings first makes the polarity change below happen on a running
    // signal instead of being the starting state.
    test::processInBlocks(*delay, ones);
    // Polarity: from +1 to -1 over 10 ms (480 frames) through 0, then exact negation.
    delay->setParams(test::numbers({{"invert1", 1}}));
    core::AudioBuffer buffer(1, 1000);
    std::fill(buffer.samples.begin(), buffer.samples.end(), 1.0f);
    test::processInBlocks(*delay, buffer);
    // On a straight ramp, frame 239 is the 240th of 480 steps: 1 - 2 * 240 / 480 = 0. Frame 479
    // completes the ramp at exactly -1.
    EXPECT_NEAR(buffer.channel(0)[239], 0.0f, 0.01f);
    EXPECT_LT(buffer.channel(0)[100], buffer.channel(0)[0]);
    EXPECT_EQ(buffer.channel(0)[479], -1.0f);
    EXPECT_EQ(buffer.channel(0)[999], -1.0f);

    // A delay of the largest size is reported as the tail.
    delay->setParams(test::numbers({{"delayMs1", 1000}, {"delaySamples1", 10000}}));
    // The millisecond and sample settings add up: 48000 + 10000 = 58000 frames. The tail must be
    // right straight after setParams, before another block is processed.
    EXPECT_EQ(delay->tailFrames(), rate + 10000);
}
