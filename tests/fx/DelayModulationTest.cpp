#include "EffectHarness.h"
#include "ToneMeasure.h"

#include "support/Signals.h"
#include "support/SimdPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace cv;

namespace {

core::AudioBuffer clickBuffer(int channels, core::Frames frames, int clickChannel = -1)
{
    core::AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        if (clickChannel < 0 || c == clickChannel)
            buffer.channel(c)[0] = 1.0f;
    return buffer;
}

// Every sample that is not (nearly) zero, as (frame, value).
std::vector<std::pair<core::Frames, float>> taps(const float *x, core::Frames frames)
{
    std::vector<std::pair<core::Frames, float>> found;
    for (core::Frames i = 0; i < frames; ++i)
        if (std::fabs(x[i]) > 1e-6f)
            found.emplace_back(i, x[i]);
    return found;
}

} // namespace

TEST(Delay, RepeatsEachSideAtItsTime)
{
    const int rate = 48000;
    // "Stereo Widener (Haas)": left untouched, right delayed by 18 ms.
    auto haas = test::preparedEffect("delay", test::numbers({{"timeLeft", 0}, {"timeRight", 18}, {"mix", 100}}), rate, 4);
    core::AudioBuffer noise = test::bufferOf({test::whiteNoise(4000, -10, 1), test::whiteNoise(4000, -10, 2),
                                              test::whiteNoise(4000, -10, 3), test::whiteNoise(4000, -10, 4)});
    const core::AudioBuffer dry = noise;
    test::processInBlocks(*haas, noise, 333);
    for (int c = 0; c < 4; ++c) {
        const core::Frames lag = c % 2 ? 864 : 0;
        for (core::Frames i = 0; i < 4000; ++i)
            ASSERT_EQ(noise.channel(c)[i], i >= lag ? dry.channel(c)[i - lag] : 0.0f) << c << " " << i;
    }

    struct Case {
        double sync, tempo, note, timeMs;
        core::Frames tail;
    };
    for (const Case &k : {Case{0, 120, 2, 250, 12001}, Case{1, 120, 2, 0, 24001}, Case{1, 120, 0, 0, 96001},
                          Case{1, 20, 0, 0, 240001}, Case{1, 0, 9, 0, 240001}, Case{1, 120, 11, 0, 4001}}) {
        auto p = test::preparedEffect("delay",
                                      test::numbers({{"sync", k.sync}, {"tempo", k.tempo}, {"noteLeft", k.note},
                                                     {"noteRight", k.note}, {"timeLeft", k.timeMs}, {"timeRight", k.timeMs}}),
                                      rate, 2);
        EXPECT_EQ(p->tailFrames(), k.tail) << k.tempo << " " << k.note;
    }
    EXPECT_EQ(test::builtinEffect("delay").makeProcessor()->tailFrames(), 0);
}

TEST(Delay, TimeChangesCrossfadeInsteadOfGliding)
{
    const int rate = 48000;
    auto p = test::preparedEffect("delay", test::numbers({{"timeLeft", 10}, {"mix", 100}}), rate, 1);
    core::AudioBuffer ones(1, 2000);
    std::fill(ones.samples.begin(), ones.samples.end(), 1.0f);
    test::processInBlocks(*p, ones, 1000, 0, 1000);
    p->setParams(test::numbers({{"timeLeft", 5}, {"mix", 100}}));
    // Impulses every 100 frames: during the 960-frame fade each shows at both delays.
    core::AudioBuffer clicks(1, 3000);
    for (core::Frames i = 0; i < 3000; i += 100)
        clicks.channel(0)[i] = 1.0f;
    test::processInBlocks(*p, clicks, 3000);
    const float *y = clicks.channel(0);
    // Frame 740 hears the click of 500 at the new delay (240), weighed t = 740/960;
    // frame 780 the click of 300 at the old one (480), weighed 1 - t.
    EXPECT_NEAR(y[740], 740.0f / 960.0f, 1e-6);
    EXPECT_NEAR(y[780], 1.0f - 780.0f / 960.0f, 1e-6);
    EXPECT_NEAR(y[2040], 1.0f, 1e-6);                    // after the fade: only the new delay
    EXPECT_EQ(y[2180], 0.0f);
}

TEST(Echo, ImpulseResponseHasTheRepeats)
{
    const int rate = 48000;
    // Defaults: repeats every 300 ms, each 0.35 of the one before, heard at 35 %.
    auto p = test::preparedEffect("echo", {}, rate, 1);
    core::AudioBuffer x = clickBuffer(1, 14400 * 4 + 10);
    test::processInBlocks(*p, x, 1024);
    const auto found = taps(x.channel(0), x.frames);
    ASSERT_EQ(found.size(), 5u);
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].first, core::Frames(k) * 14400);
        const double expected = k == 0 ? 0.65 : 0.35 * std::pow(0.35, double(k) - 1);
        EXPECT_NEAR(found[k].second, expected, 1e-6) << k;
    }
    EXPECT_EQ(p->tailFrames(), core::Frames(48000 * (0.3 * (std::log(0.00001) / std::log(0.35) + 1) + 0.05)));

    // "Ping-Pong": a left click bounces left 375 ms, right 750 ms, left 1125 ms.
    auto pong = test::preparedEffect("echo", test::numbers({{"timeLeft", 375}, {"timeRight", 375}, {"feedback", 0},
                                                            {"crossFeedback", 55}, {"mix", 40}}),
                                     rate, 2);
    core::AudioBuffer stereo = clickBuffer(2, 18000 * 3 + 10, 0);
    test::processInBlocks(*pong, stereo, 4096);
    const auto left = taps(stereo.channel(0), stereo.frames);
    const auto right = taps(stereo.channel(1), stereo.frames);
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(left[1].first, 18000);
    EXPECT_NEAR(left[1].second, 0.4, 1e-6);
    EXPECT_EQ(right[0].first, 36000);
    EXPECT_NEAR(right[0].second, 0.4 * 0.55, 1e-6);
    EXPECT_EQ(left[2].first, 54000);
    EXPECT_NEAR(left[2].second, 0.4 * 0.55 * 0.55, 1e-6);

    // Feedback 95 + cross 95 are scaled to 0.49 each; a mono block feeds the cross path
    // into its own line, so each repeat is 0.98 of the one before, one frame apart at 0 ms.
    auto loud = test::preparedEffect("echo", test::numbers({{"timeLeft", 0}, {"feedback", 95}, {"crossFeedback", 95},
                                                            {"mix", 100}}),
                                     rate, 2);
    core::AudioBuffer mono = clickBuffer(1, 4);
    test::processInBlocks(*loud, mono);
    EXPECT_EQ(mono.channel(0)[0], 0.0f);
    EXPECT_NEAR(mono.channel(0)[1], 1.0, 1e-6);
    EXPECT_NEAR(mono.channel(0)[2], 0.98, 1e-6);
    EXPECT_NEAR(mono.channel(0)[3], 0.98 * 0.98, 1e-6);
}

TEST(Echo, FiltersDarkenEveryLaterRepeat)
{
    const int rate = 48000;
    // "Tape Echo": the first repeat is unfiltered, the second has passed a 3500 Hz
    // low-pass and a 150 Hz high-pass once.
    auto p = test::preparedEffect("echo", test::numbers({{"timeLeft", 280}, {"timeRight", 280}, {"feedback", 50},
                                                         {"lowCut", 150}, {"highCut", 3500}, {"mix", 100}}),
                                  rate, 1);
    core::AudioBuffer x = clickBuffer(1, 13440 * 2 + 4096);
    test::processInBlocks(*p, x);
    EXPECT_NEAR(x.channel(0)[13440], 1.0, 1e-6);
    EXPECT_EQ(x.channel(0)[13441], 0.0f);
    const std::vector<float> second(x.channel(0) + 2 * 13440, x.channel(0) + 2 * 13440 + 4096);
    double dc = 0.0;
    for (const float v : second)
        dc += v;
    EXPECT_NEAR(dc, 0.0, 1e-3); // the high-pass removes the repeat's DC
    EXPECT_LT(second[0], 0.5f * 0.4f); // the low-pass spreads the click
}

TEST(ModDelay, EverySettingStaysBoundedOnAMinuteOfNoise)
{
    const int rate = 8000;
    const core::Frames frames = rate * 60;
    const std::vector<float> left = test::whiteNoise(frames, -10.0, 11), right = test::whiteNoise(frames, -10.0, 12);
    float inputPeak = 0.0f;
    for (const float v : left)
        inputPeak = std::max(inputPeak, std::fabs(v));
    // The loop feeds back at most 95 %: its output stays below the input peak over
    // 1 - 0.95, with room for the interpolator's overshoot.
    const float bound = inputPeak * 20.0f * 1.3f;
    struct Case {
        const char *id;
        double voices, rate, depth, delay, feedback;
    };
    // Each voice count once, the modulation corners taken in turn, all at the largest
    // feedback; the flanger at both signs of its largest feedback.
    std::vector<Case> cases;
    for (int voices = 1; voices <= 8; ++voices)
        cases.push_back({"chorus", double(voices), voices & 1 ? 10.0 : 0.05, voices & 2 ? 20.0 : 0.0,
                         voices & 4 ? 50.0 : 1.0, 90.0});
    for (const double feedback : {-95.0, 95.0})
        for (const double delay : {0.1, 10.0})
            cases.push_back({"flanger", 1, delay < 1 ? 10.0 : 0.01, 10.0, delay, feedback});
    for (const Case &k : cases) {
        auto p = test::preparedEffect(k.id,
                                      test::numbers({{"voices", k.voices}, {"rate", k.rate}, {"depth", k.depth},
                                                     {"delay", k.delay}, {"feedback", k.feedback}, {"spread", 100},
                                                     {"mix", 100}}),
                                      rate, 2, 8192);
        core::AudioBuffer x = test::bufferOf({left, right});
        test::processInBlocks(*p, x, 8192);
        float peak = 0.0f;
        bool finite = true;
        for (const float v : x.samples) {
            finite = finite && std::isfinite(v);
            peak = std::max(peak, std::fabs(v));
        }
        ASSERT_TRUE(finite && peak < bound) << k.id << " voices " << k.voices << " rate " << k.rate << " depth "
                                            << k.depth << " delay " << k.delay << " peak " << peak;
    }
}

TEST(ModDelay, TailsAndStereoVoices)
{
    const int rate = 48000;
    EXPECT_EQ(test::preparedEffect("chorus", {}, rate, 2)->tailFrames(), 1160);
    EXPECT_EQ(test::preparedEffect("flanger", {}, rate, 2)->tailFrames(),
              8 + core::Frames(0.003 * (std::log(0.00001) / std::log(0.5) + 1) * rate));
    // Feedback of 90 % loops at 0.9 whatever the voice count.
    EXPECT_EQ(test::preparedEffect("chorus", test::numbers({{"voices", 8}, {"feedback", 90}}), rate, 2)->tailFrames(),
              8 + core::Frames(0.024 * (std::log(0.00001) / std::log(0.9) + 1) * rate));

    // One voice without spread treats both channels alike.
    auto p = test::preparedEffect("chorus", test::numbers({{"voices", 1}, {"spread", 0}, {"feedback", 50}}), rate, 2);
    const std::vector<float> noise = test::whiteNoise(20000, -10, 5);
    core::AudioBuffer x = test::bufferOf({noise, noise});
    test::processInBlocks(*p, x);
    EXPECT_EQ(std::vector<float>(x.channel(0), x.channel(0) + x.frames),
              std::vector<float>(x.channel(1), x.channel(1) + x.frames));

    // Delay 1 ms without depth: a fixed 48-frame delay.
    auto fixed = test::preparedEffect("chorus", test::numbers({{"voices", 1}, {"depth", 0}, {"delay", 1}, {"mix", 100}}), rate, 1);
    core::AudioBuffer click = clickBuffer(1, 100);
    test::processInBlocks(*fixed, click);
    const auto found = taps(click.channel(0), click.frames);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 48);
    EXPECT_NEAR(found[0].second, 1.0, 1e-6);
}

namespace {

// The modulated delay written out frame by frame as its description has it: six linear
// ramps, the LFO phase, and for every channel and voice the sine of the voice's phase, a
// delay limited to 2 .. capacity - 4, and a four-point Lagrange read. Settings change at
// `change` frames to `later` (which then ramps over 50 ms).
struct ModDelayModel {
    struct Settings {
        int voices;
        double rate, depth, delay, feedback, mix, spread;
    };
    struct Ramp {
        double current = 0, target = 0, step = 0;
        int remaining = 0, length = 1;
        void aim(double v)
        {
            if (v == target)
                return;
            target = v;
            remaining = length;
            step = (v - current) / length;
        }
        double next()
        {
            if (remaining > 0) {
                --remaining;
                current = remaining == 0 ? target : current + step;
            }
            return current;
        }
    };

    static core::AudioBuffer run(core::AudioBuffer x, int sampleRate, const Settings &first, core::Frames change,
                                 const Settings &later)
    {
        const int capacity = 8 + int(0.085 * sampleRate);
        int size = 1;
        while (size < capacity + 4)
            size <<= 1;
        std::vector<std::vector<float>> lines(size_t(x.channels), std::vector<float>(size_t(size), 0.0f));
        std::vector<int> written(size_t(x.channels), 0);
        Ramp rate, depth, delay, feedback, mix, spread;
        for (Ramp *r : {&rate, &depth, &delay, &feedback, &mix, &spread})
            r->length = std::max(1, int(sampleRate * 50 * 0.001));
        const auto aim = [&](const Settings &k, bool snap) {
            rate.aim(k.rate);
            depth.aim(sampleRate * k.depth * 0.001);
            delay.aim(sampleRate * k.delay * 0.001);
            feedback.aim(std::clamp(k.feedback * 0.01, -0.95, 0.95));
            mix.aim(k.mix * 0.01);
            spread.aim(k.spread);
            for (Ramp *r : {&rate, &depth, &delay, &feedback, &mix, &spread})
                if (snap) {
                    r->current = r->target;
                    r->remaining = 0;
                }
        };
        aim(first, true);
        int voices = first.voices;
        double phase = 0.0;
        for (core::Frames i = 0; i < x.frames; ++i) {
            if (i == change) {
                aim(later, false);
                voices = later.voices;
            }
            const float m = float(mix.next()), g = float(feedback.next());
            const double D = depth.next(), B = delay.next(), S = spread.next(), R = rate.next();
            phase += R / sampleRate;
            if (phase >= 1.0)
                phase -= 1.0;
            for (int c = 0; c < x.channels; ++c) {
                const std::vector<float> &b = lines[size_t(c)];
                const int mask = size - 1, w = written[size_t(c)];
                float sum = 0.0f;
                for (int k = 0; k < voices; ++k) {
                    const double p = ((c & 1) * S * 0.5 + k) / voices + phase;
                    const double d = std::clamp(B + D * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * p)), 2.0,
                                                double(capacity - 4));
                    const int whole = int(d - 1.0);
                    const float f = float(d - 1.0 - whole);
                    const float sm1 = b[size_t((w - whole + 1) & mask)], s0 = b[size_t((w - whole) & mask)];
                    const float s1 = b[size_t((w - whole - 1) & mask)], s2 = b[size_t((w - whole - 2) & mask)];
                    sum += s0 * (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * 0.5f - sm1 * f * (f - 1.0f) * (f - 2.0f) / 6.0f
                           - s1 * (f + 1.0f) * f * (f - 2.0f) * 0.5f + s2 * (f + 1.0f) * f * (f - 1.0f) / 6.0f;
                }
                float &sample = x.channel(c)[i];
                const float in = sample;
                written[size_t(c)] = (w + 1) & mask;
                lines[size_t(c)][size_t(written[size_t(c)])] = in + g * (sum * (1.0f / float(voices)));
                sample = (1.0f - m) * in + m * (sum * (1.0f / std::sqrt(float(voices))));
            }
        }
        return x;
    }
};

} // namespace

// The processor works a voice's sine out once per run and turns it on by the LFO's step,
// and reads many frames at once: its output stays within one step of 24-bit audio of the
// frame by frame model (a sine a few units of double rounding off can move a read's float
// fraction by one unit now and then), on every instruction-set path alike, whatever the
// block size, while settings glide, and at delays shorter than a run.
TEST(ModDelay, FollowsTheFrameByFrameModelWithinRounding)
{
    using Settings = ModDelayModel::Settings;
    struct Case {
        const char *name;
        const char *id;
        int sampleRate;
        int channels;
        core::Frames block;
        Settings first;
        Settings later;
    };
    const Settings chorus{3, 0.8, 4.0, 20.0, 0.0, 50.0, 0.5};
    const Case cases[] = {
        {"default chorus", "chorus", 48000, 2, 4096, chorus, chorus},
        {"eight voices, full spread, feedback, gliding", "chorus", 44100, 3, 37,
         {8, 2.0, 10.0, 30.0, 90.0, 100.0, 1.0}, {5, 6.0, 2.0, 5.0, 60.0, 70.0, 0.2}},
        {"fast sweep, one voice per block frame", "chorus", 22050, 1, 1, {2, 10.0, 20.0, 1.0, 0.0, 100.0, 0.5},
         {2, 10.0, 20.0, 1.0, 0.0, 100.0, 0.5}},
        {"flanger, negative feedback, short delay", "flanger", 8000, 2, 512, {1, 10.0, 10.0, 0.1, -95.0, 50.0, 0.5},
         {1, 0.5, 3.0, 2.0, 95.0, 50.0, 1.0}},
    };
    const core::Frames frames = 3 * 48000;
    const core::Frames change = frames / 2 + 123;
    std::vector<core::SimdPath> paths = test::widerSimdPaths();
    paths.insert(paths.begin(), core::SimdPath::Plain);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<float>> input;
        for (int c = 0; c < k.channels; ++c)
            input.push_back(test::whiteNoise(frames, -12.0, uint32_t(40 + c)));
        const core::AudioBuffer dry = test::bufferOf(input);
        const core::AudioBuffer model = ModDelayModel::run(dry, k.sampleRate, k.first, change, k.later);
        const auto values = [&](const Settings &s) {
            return test::numbers({{"voices", double(s.voices)}, {"rate", s.rate}, {"depth", s.depth},
                                  {"delay", s.delay}, {"feedback", s.feedback}, {"mix", s.mix},
                                  {k.id == std::string("flanger") ? "stereoPhase" : "spread",
                                   k.id == std::string("flanger") ? s.spread * 180.0 : s.spread * 100.0}});
        };
        std::vector<core::AudioBuffer> outputs;
        for (const core::SimdPath path : paths) {
            SCOPED_TRACE(core::simdPathName(path));
            const core::ScopedSimdPath scope(path);
            auto p = test::preparedEffect(k.id, values(k.first), k.sampleRate, k.channels, k.block);
            core::AudioBuffer x = dry;
            test::processInBlocks(*p, x, k.block, 0, change);
            p->setParams(values(k.later));
            test::processInBlocks(*p, x, k.block, change);
            double worst = 0.0;
            for (size_t i = 0; i < x.samples.size(); ++i)
                worst = std::max(worst, std::fabs(double(x.samples[i]) - double(model.samples[i])));
            EXPECT_LE(worst, std::ldexp(1.0, -23)); // one step of 24-bit audio
            outputs.push_back(x);
        }
        for (size_t i = 1; i < outputs.size(); ++i)
            EXPECT_TRUE(test::sameBits(outputs[i].samples.data(), outputs[0].samples.data(), outputs[0].samples.size()))
                << "path " << core::simdPathName(paths[i]) << " differs from the plain one";
    }
}

TEST(Phaser, StaticChainNotchesTheCentre)
{
    const int rate = 48000;
    // Two stages at depth 0 turn 1 kHz by 180 degrees: mixed half and half, it cancels;
    // far below the centre the chain barely turns the phase and the tone passes.
    auto p = test::preparedEffect("phaser", test::numbers({{"stages", 2}, {"depth", 0}, {"feedback", 0}, {"mix", 50}}), rate, 2);
    core::AudioBuffer centre = test::bufferOf({test::sine(1000, rate, 24000), test::sine(1000, rate, 24000)});
    test::processInBlocks(*p, centre);
    EXPECT_LT(test::rmsDb(centre.channel(0) + 12000, 12000), -60.0);
    p->reset();
    core::AudioBuffer low = test::bufferOf({test::sine(20, rate, 48000)});
    test::processInBlocks(*p, low);
    EXPECT_NEAR(test::rmsDb(low.channel(0) + 24000, 24000), -3.01, 0.05);

    // Fully wet, the chain is an all-pass: noise keeps its level at any setting.
    auto wet = test::preparedEffect("phaser", test::numbers({{"stages", 12}, {"depth", 100}, {"feedback", 0}, {"mix", 100}, {"rate", 3}}), rate, 1);
    core::AudioBuffer noise = test::bufferOf({test::whiteNoise(96000, -20, 9)});
    test::processInBlocks(*wet, noise);
    EXPECT_NEAR(test::rmsDb(noise.channel(0) + 4800, 96000 - 4800), -20.0, 0.3);
}

TEST(Tremolo, DepthZeroIsBitExactAndAutoPanAlternates)
{
    const int rate = 44100;
    for (const int shape : {0, 1, 2}) {
        auto p = test::preparedEffect("tremolo", test::numbers({{"depth", 0}, {"shape", shape}, {"rate", 30}}), rate, 2);
        core::AudioBuffer x = test::bufferOf({test::whiteNoise(10000, -3, 1), test::whiteNoise(10000, -3, 2)});
        const core::AudioBuffer dry = x;
        test::processInBlocks(*p, x, 300);
        EXPECT_EQ(x.samples, dry.samples) << shape;
    }

    auto pan = test::preparedEffect("tremolo", test::numbers({{"rate", 1}, {"depth", 100}, {"stereoPhase", 180}}), rate, 2);
    core::AudioBuffer ones(2, rate);
    std::fill(ones.samples.begin(), ones.samples.end(), 1.0f);
    test::processInBlocks(*pan, ones);
    float lowest = 1.0f;
    for (core::Frames i = 0; i < ones.frames; ++i) {
        ASSERT_NEAR(ones.channel(0)[i] + ones.channel(1)[i], 1.0f, 1e-6) << i;
        lowest = std::min(lowest, ones.channel(0)[i]);
    }
    EXPECT_LT(lowest, 1e-4f);

    // "Helicopter": the square swings between almost silence and almost full level.
    auto square = test::preparedEffect("tremolo", test::numbers({{"rate", 12}, {"depth", 100}, {"shape", 2}}), rate, 1);
    core::AudioBuffer mono(1, rate);
    std::fill(mono.samples.begin(), mono.samples.end(), 1.0f);
    test::processInBlocks(*square, mono);
    const auto [lo, hi] = std::minmax_element(mono.samples.begin(), mono.samples.end());
    EXPECT_LT(*lo, 0.01f);
    EXPECT_GT(*hi, 0.99f);
}

TEST(Vibrato, DelaysByItsLatencyAndBendsThePitch)
{
    const int rate = 48000;
    auto still = test::preparedEffect("vibrato", test::numbers({{"depth", 0}}), rate, 2);
    EXPECT_EQ(still->latencyFrames(), 480);
    EXPECT_EQ(test::builtinEffect("vibrato").makeProcessor()->latencyFrames(), 0);
    core::AudioBuffer x = test::bufferOf({test::whiteNoise(3000, -6, 3)});
    const core::AudioBuffer dry = x;
    test::processInBlocks(*still, x, 700);
    for (core::Frames i = 0; i < 3000; ++i)
        ASSERT_EQ(x.channel(0)[i], i >= 480 ? dry.channel(0)[i - 480] : 0.0f) << i;

    // 100 cents at 1 Hz: a 1 kHz tone swings up to about 1059 Hz and down to about 944 Hz.
    auto bend = test::preparedEffect("vibrato", test::numbers({{"rate", 1}, {"depth", 100}}), rate, 1);
    core::AudioBuffer tone = test::bufferOf({test::sine(1000, rate, rate * 2)});
    test::processInBlocks(*bend, tone);
    // The delay falls fastest (pitch highest) where the LFO's sine crosses zero upward...
    const int size = 2048;
    const double up = tonetest::strongestTone(tone.channel(0) + 480 + rate - size / 2, size, rate, 500, 2000).frequency;
    const double down = tonetest::strongestTone(tone.channel(0) + 480 + rate / 2 - size / 2, size, rate, 500, 2000).frequency;
    EXPECT_NEAR(std::max(up, down), 1000.0 * std::pow(2.0, 1.0 / 12.0), 8.0);
    EXPECT_NEAR(std::min(up, down), 1000.0 * (2.0 - std::pow(2.0, 1.0 / 12.0)), 8.0);
}
