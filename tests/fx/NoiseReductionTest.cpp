/*
 * Measures what the noiseReduction, adaptiveNoiseReduction and hissReduction effects take out of
 * synthetic noise, and what they leave of a sine mixed into it. Levels are compared before and
 * after, as RMS for noise and by correlation for a tone. A noise print is captured from one
 * stretch of noise, serialized, and passed to the effect among its parameters. Offline renders
 * come back aligned with the input, while a prepared processor fed in blocks returns audio late by
 * its latency, so real-time checks shift their windows or rely on the noise being stationary. A
 * print set during playback needs further blocks before its effect can be measured.
 */
#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace cv;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

// Sources, renders and sineLevelDb all share this rate; a buffer made at another rate would be
// correlated against the wrong frequency.
constexpr int kNoiseRate = 48000;

// Captures the whole mono buffer, from frame 0 to its end, and returns the print in the byte form
// the effect parameter takes.
QByteArray printOf(const std::vector<float> &noise)
{
    core::AudioBuffer buffer = bufferOf({noise});
    dsp::MemorySource source(buffer, kNoiseRate);
    return dsp::captureNoisePrint(source, 0, buffer.frames, {}, {}).toBytes();
}

// Works on its own copy of the values, so a test case's parameters can be reused for several
// renders.
core::ParamValues withPrint(core::ParamValues values, const QByteArray &print)
{
    values.data.insert(QStringLiteral("noisePrint"), print);
    return values;
}

// Amplitude of the sine of this frequency in x[from, to), by correlation.
double sineLevelDb(const float *x, core::Frames from, core::Frames to, double frequency)
{
    // Correlating with both sine and cosine makes the result independent of phase, so a delayed
    // tone reads the same level. The range must not be empty, and should hold whole periods of the
    // frequency.
    double s = 0.0;
    double c = 0.0;
    for (core::Frames i = from; i < to; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * double(i) / kNoiseRate;
        s += x[i] * std::sin(phase);
        c += x[i] * std::cos(phase);
    }
    // A sine of amplitude A over N frames gives a hypot of A * N / 2, hence the factor 2. With A =
    // 0.1 and N = 96000 that is 4800, and 2 * 4800 / 96000 = 0.1, or -20 dB.
    return 20.0 * std::log10(2.0 * std::hypot(s, c) / double(to - from));
}

// The result has the length of `a`; `b` must be at least as long, and any excess is ignored.
std::vector<float> plus(std::vector<float> a, const std::vector<float> &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// Plays blocks of `feed` until the reduction readout says `arrived`: a print handed over
// while playing is laid out by the effect's own thread, which a loaded machine may hold
// back for a while, so the wait is bounded by the clock and not by an amount of audio.
bool playUntil(core::EffectProcessor &processor, const std::vector<float> &feed, bool arrived)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The readout is checked before each block, so a state already reached returns true without
    // playing anything. The modulus keeps a full block of 512 inside the feed: with 144000 frames,
    // `at` stays at or below 143488. The feed must hold at least 512 frames.
    for (size_t at = 0; (processor.readout("reduction") != 0.0) != arrived; at = (at + 512) % (feed.size() - 511)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        core::AudioBuffer block = bufferOf({std::vector<float>(feed.begin() + long(at), feed.begin() + long(at) + 512)});
        test::processInBlocks(processor, block);
        // Blocks are processed faster than they would play, so the pause gives the effect's thread
        // time to run between them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(NoiseReduction, PrintOfWhiteNoiseLowersItAndKeepsASine)
{
    // Different seeds give the print the same level and spectrum as the noise but other samples,
    // so the reduction has to come from the statistics and not from a matching waveform.
    const std::vector<float> noise = test::whiteNoise(4 * kNoiseRate, -30.0, 11);
    const QByteArray print = printOf(test::whiteNoise(2 * kNoiseRate, -30.0, 12));
    ASSERT_FALSE(print.isEmpty());

    struct Case {
        const char *name;
        core::ParamValues values;
        double reductionDb;
    };
    const Case cases[] = {
        {"default", {}, 20.0},
        {"light", numbers({{"reduction", 10.0}, {"sensitivity", 1.2}}), 10.0},
        {"standard quality", numbers({{"quality", 0.0}}), 20.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer out;
        QString error;
        ASSERT_TRUE(test::renderOffline("noiseReduction", bufferOf({noise}), kNoiseRate, withPrint(c.values, print), &out,
                                        &error))
            << error.toStdString();
        ASSERT_EQ(out.frames, core::Frames(noise.size()));
        // Skips the first and last second of the four, keeping start and end effects out. Both
        // windows use the same offset because the offline output is aligned with its input. At 20
        // dB of reduction, noise at -30 dB should come out near -50 dB.
        const double before = test::rmsDb(noise.data() + kNoiseRate, 2 * kNoiseRate);
        const double after = test::rmsDb(out.channel(0) + kNoiseRate, 2 * kNoiseRate);
        EXPECT_NEAR(before - after, c.reductionDb, 1.5);

        // A sine 10 dB above the noise's RMS survives within half a dB, in place.
        const std::vector<float> tone = test::sine(1000.0, kNoiseRate, 4 * kNoiseRate, -20.0);
        core::AudioBuffer mixed;
        ASSERT_TRUE(test::renderOffline("noiseReduction", bufferOf({plus(tone, noise)}), kNoiseRate,
                                        withPrint(c.values, print), &mixed));
        EXPECT_NEAR(sineLevelDb(mixed.channel(0), kNoiseRate, 3 * kNoiseRate, 1000.0), -20.0, 0.5);
    }
}

// Offline rendering refuses to run without a print it can use, whereas real-time playback passes
// the audio through. The messages tell a missing print from an unreadable one, and are compared
// word for word.
TEST(NoiseReduction, OfflineWithoutAUsablePrintFails)
{
    const core::AudioBuffer input = bufferOf({test::whiteNoise(kNoiseRate / 4, -30.0, 1)});
    struct Case {
        const char *name;
        core::ParamValues values;
        const char *message;
    };
    const Case cases[] = {
        {"absent", {}, "No noise print has been captured."},
        {"empty", withPrint({}, QByteArray()), "No noise print has been captured."},
        {"garbage", withPrint({}, QByteArray("CVPN and then nothing useful")), "The noise print could not be read."},
        {"cut short", withPrint({}, printOf(test::whiteNoise(kNoiseRate, -30.0, 2)).left(40)),
         "The noise print could not be read."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer out;
        QString error;
        EXPECT_FALSE(test::renderOffline("noiseReduction", input, kNoiseRate, c.values, &out, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.message));
    }
}

// Follows one processor through three states without preparing it again: no print, a print
// arriving, and the print removed.
TEST(NoiseReduction, RealTimeAppliesAPrintGivenAfterPrepare)
{
    const std::vector<float> noise = test::whiteNoise(3 * kNoiseRate, -30.0, 21);
    auto processor = test::preparedEffect("noiseReduction", {}, kNoiseRate, 1, 512);
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->latencyFrames(), 2047);

    // Without a print: the input, delayed by the latency.
    core::AudioBuffer first = bufferOf({std::vector<float>(noise.begin(), noise.begin() + kNoiseRate)});
    test::processInBlocks(*processor, first);
    // Output frame i holds input frame i - 2047, so the comparison starts at the first frame with
    // real input behind it. The tolerance allows for rounding, and a stride of 101 samples the
    // whole second.
    for (core::Frames i = 2047; i < kNoiseRate; i += 101)
        ASSERT_NEAR(first.channel(0)[i], noise[size_t(i - 2047)], 1e-5) << i;
    EXPECT_EQ(processor->readout("reduction"), 0.0);

    // A print handed over while playing takes effect without a new prepare, once the
    // effect's own thread has laid it out.
    processor->setParams(withPrint({}, printOf(test::whiteNoise(kNoiseRate, -30.0, 22))));
    ASSERT_TRUE(playUntil(*processor, noise, true)) << "the print never arrived";
    core::AudioBuffer rest = bufferOf({std::vector<float>(noise.begin() + kNoiseRate, noise.end())});
    test::processInBlocks(*processor, rest);
    // `rest` starts one second into the noise, so its second second matches the noise from two
    // seconds on, apart from the latency. That offset does not matter for the RMS of stationary
    // noise, and the second skipped lets the reduction settle.
    const double before = test::rmsDb(noise.data() + 2 * kNoiseRate, kNoiseRate / 2);
    const double after = test::rmsDb(rest.channel(0) + kNoiseRate, kNoiseRate / 2);
    EXPECT_NEAR(before - after, 20.0, 2.0);
    EXPECT_GT(processor->readout("reduction"), 15.0);

    // Taking the print away again passes the audio, once the effect's thread has taken
    // it away as it brought it.
    processor->setParams({});
    ASSERT_TRUE(playUntil(*processor, noise, false)) << "the print was never taken away";
    core::AudioBuffer again = bufferOf({std::vector<float>(noise.begin(), noise.begin() + kNoiseRate / 2)});
    test::processInBlocks(*processor, again);
    // Skipping 12000 frames clears the 2047 delayed ones still carrying audio from before this
    // buffer. Levels are compared rather than samples.
    EXPECT_NEAR(test::rmsDb(again.channel(0) + kNoiseRate / 4, kNoiseRate / 4), test::rmsDb(noise.data(), kNoiseRate / 2), 0.5);
}

TEST(NoiseReduction, NoiseOnlyIsTheComplementAndSizesSetTheLatency)
{
    const QByteArray print = printOf(test::whiteNoise(kNoiseRate, -30.0, 31));
    const std::vector<float> input = plus(test::whiteNoise(kNoiseRate, -30.0, 32), test::sine(700.0, kNoiseRate, kNoiseRate, -20.0));
    core::AudioBuffer cleaned;
    core::AudioBuffer removed;
    ASSERT_TRUE(test::renderOffline("noiseReduction", bufferOf({input}), kNoiseRate, withPrint({}, print), &cleaned));
    ASSERT_TRUE(test::renderOffline("noiseReduction", bufferOf({input}), kNoiseRate,
                                    withPrint(numbers({{"noiseOnly", 1.0}}), print), &removed));
    // Cleaned and removed audio must add up to the input at the same index, over the full length
    // including both ends. This would fail if either render were shifted.
    double worst = 0.0;
    for (core::Frames i = 0; i < kNoiseRate; ++i)
        worst = std::max(worst, double(std::fabs(cleaned.channel(0)[i] + removed.channel(0)[i] - input[size_t(i)])));
    EXPECT_LT(worst, 1e-4);

    struct Case {
        int index;
        core::Frames latency;
    };
    // Each index doubles the size, and the latency is one less than a power of two: 512 - 1 for
    // index 0, up to 8192 - 1 for index 4.
    for (const Case c : {Case{0, 511}, Case{1, 1023}, Case{2, 2047}, Case{3, 4095}, Case{4, 8191}}) {
        SCOPED_TRACE(c.index);
        auto processor = test::preparedEffect("noiseReduction", numbers({{"fftSize", double(c.index)}}), kNoiseRate, 2);
        EXPECT_EQ(processor->latencyFrames(), c.latency);
    }
    // Switching the size while playing changes the latency at once.
    auto processor = test::preparedEffect("noiseReduction", {}, kNoiseRate, 2);
    // No block is processed between the two calls, so the new latency must be visible right after
    // setParams, unlike a new print, which has to be waited for.
    processor->setParams(numbers({{"fftSize", 0.0}}));
    EXPECT_EQ(processor->latencyFrames(), 511);
}

TEST(NoiseReduction, ExtraBlockChannelsPassAndMissingOnesAreSilent)
{
    const QByteArray print = printOf(test::whiteNoise(kNoiseRate, -30.0, 41));
    auto processor = test::preparedEffect("noiseReduction", withPrint({}, print), kNoiseRate, 2, 1024);
    const std::vector<float> noise = test::whiteNoise(kNoiseRate / 2, -30.0, 42);
    core::AudioBuffer three = bufferOf({noise, noise, noise});
    test::processInBlocks(*processor, three, 1024);
    // The processor was prepared for two channels, so the third must come through bit for bit and
    // without the delay the processed channels get.
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), three.channel(2)));
    EXPECT_LT(test::rmsDb(three.channel(0) + kNoiseRate / 4, kNoiseRate / 4), test::rmsDb(noise.data(), kNoiseRate / 2) - 10.0);

    // The same processor now gets fewer channels than it was prepared for, and channel 0 must
    // still be reduced. The 10 dB bound is looser than the 20 dB expected elsewhere, as the point
    // here is that processing goes on.
    core::AudioBuffer one = bufferOf({noise});
    test::processInBlocks(*processor, one, 1024);
    EXPECT_LT(test::rmsDb(one.channel(0) + kNoiseRate / 4, kNoiseRate / 4), test::rmsDb(noise.data(), kNoiseRate / 2) - 10.0);
}

// No print is supplied, so the effect has to learn the noise from the audio itself. The drop is
// measured late, after it has had seconds to settle.
TEST(AdaptiveNoiseReduction, SettlesOnStationaryNoise)
{
    const std::vector<float> noise = test::whiteNoise(6 * kNoiseRate, -30.0, 51);
    auto processor = test::preparedEffect("adaptiveNoiseReduction", {}, kNoiseRate, 1);
    core::AudioBuffer buffer = bufferOf({noise});
    test::processInBlocks(*processor, buffer);
    // The two windows cover different seconds, which is fair because the noise level is constant
    // throughout.
    const double drop = test::rmsDb(noise.data() + 4 * kNoiseRate, kNoiseRate) - test::rmsDb(buffer.channel(0) + 5 * kNoiseRate, kNoiseRate);
    EXPECT_NEAR(drop, 12.0, 1.5);
    EXPECT_NEAR(processor->readout("reduction"), 12.0, 1.5);

    // Before four snapshots exist the noise-only output is silence.
    auto fresh = test::preparedEffect("adaptiveNoiseReduction", numbers({{"noiseOnly", 1.0}}), kNoiseRate, 1);
    core::AudioBuffer start = bufferOf({std::vector<float>(noise.begin(), noise.begin() + 4096)});
    test::processInBlocks(*fresh, start);
    EXPECT_EQ(start.peak(), 0.0f);
}

TEST(HissReduction, LeavesTheLowBandAlone)
{
    const std::vector<float> noise = test::whiteNoise(6 * kNoiseRate, -40.0, 61);
    const std::vector<float> tone = test::sine(1000.0, kNoiseRate, 6 * kNoiseRate, -40.0);
    auto processor = test::preparedEffect("hissReduction", {}, kNoiseRate, 1);
    core::AudioBuffer buffer = bufferOf({plus(tone, noise)});
    test::processInBlocks(*processor, buffer);
    // Starts four seconds in, to let the effect settle, and adds 2047 frames for the delay of the
    // output. The window ends at frame 242047, within the 288000 available.
    const core::Frames from = 4 * kNoiseRate + 2047;
    EXPECT_NEAR(sineLevelDb(buffer.channel(0), from, from + kNoiseRate, 1000.0), -40.0, 0.3);

    // About four fifths of white noise lies above the band edge and loses 12 dB there:
    // 10 log10(0.2 + 0.8 x 10^-1.2) is about -6 dB overall.
    auto alone = test::preparedEffect("hissReduction", {}, kNoiseRate, 1);
    core::AudioBuffer hiss = bufferOf({noise});
    test::processInBlocks(*alone, hiss);
    // In numbers, 10^-1.2 is about 0.063, so the remaining power is 0.2 + 0.8 * 0.063, or about
    // 0.25 of the input. A separate processor and tone-free noise keep the sine out of this
    // figure.
    const double drop = test::rmsDb(noise.data() + 4 * kNoiseRate, kNoiseRate) - test::rmsDb(hiss.channel(0) + from, kNoiseRate);
    EXPECT_NEAR(drop, 6.0, 1.0);
}
