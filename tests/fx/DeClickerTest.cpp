/*
 * Adds impulses to a known signal, runs it through the deClicker effect and compares the output
 * and the click count with what is expected. Most tests go through declick(), which hides the
 * latency so that output and input share indices. The last test drives the processor directly,
 * since there the raw delayed output and a second channel matter.
 */
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

constexpr int kDeClickerRate = 48000;
constexpr int64_t kDeClickerLatency = 688; // 384 + 48 + 256 at 48 kHz

// A 440 Hz tone at -12 dBFS over faint noise: the material clicks are found in.
std::vector<float> music(int64_t frames)
{
    // The inputs are fixed, with 7 passed as the noise's last argument, so a test can call this
    // again for the same length and get its clean reference.
    std::vector<float> x = test::sine(440.0, kDeClickerRate, frames, -12.0);
    const std::vector<float> noise = test::whiteNoise(frames, -70.0, 7);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += noise[i];
    return x;
}

struct Result {
    std::vector<float> output; // aligned with the input
    double clicks = 0.0;
};

// Runs the input through a fresh mono processor and undoes its delay. It also checks the latency
// and that reset() clears the count, so each caller repeats those checks.
Result declick(const std::vector<float> &input, const core::ParamValues &values = {})
{
    auto processor = test::preparedEffect("deClicker", values, kDeClickerRate, 1);
    EXPECT_EQ(processor->latencyFrames(), kDeClickerLatency);
    std::vector<float> padded = input;
    // The extra 688 zeros push the last input samples out of the delay; without them the end of
    // the signal would never reach the output.
    padded.resize(input.size() + size_t(kDeClickerLatency), 0.0f);
    core::AudioBuffer buffer = bufferOf({padded});
    test::processInBlocks(*processor, buffer, 333);
    Result r;
    // Dropping the first 688 frames makes output[i] correspond to input[i] and restores the
    // input's length.
    r.output.assign(buffer.channel(0) + kDeClickerLatency, buffer.channel(0) + buffer.frames);
    // Read before reset(), which sets the count back to 0.
    r.clicks = processor->readout(QStringLiteral("clicks"));
    processor->reset();
    EXPECT_EQ(processor->readout(QStringLiteral("clicks")), 0.0);
    return r;
}

} // namespace

TEST(DeClicker, RemovesAndCountsSingleSampleSpikes)
{
    const int64_t frames = kDeClickerRate;
    const std::vector<float> clean = music(frames);
    std::vector<float> damaged = clean;
    const int64_t positions[] = {4000, 9100, 15555, 20000, 26789, 31000, 37777, 42000};
    // Even entries get +0.5 and odd ones -0.5, so spikes of both signs must be found.
    for (size_t k = 0; k < std::size(positions); ++k)
        damaged[size_t(positions[k])] += (k % 2 ? -0.5f : 0.5f);

    const Result r = declick(damaged);
    EXPECT_EQ(r.clicks, double(std::size(positions)));
    for (const int64_t p : positions) {
        SCOPED_TRACE(p);
        // Each spike of 0.5 is redrawn to within the faint noise of the clean signal.
        for (int64_t i = p - 3; i <= p + 3; ++i)
            EXPECT_NEAR(r.output[size_t(i)], clean[size_t(i)], 0.002);
    }
}

TEST(DeClicker, CleanAudioPassesUntouched)
{
    const std::vector<float> clean = music(kDeClickerRate / 2);
    const Result r = declick(clean);
    EXPECT_EQ(r.clicks, 0.0);
    // Exact equality, not a tolerance: audio without clicks must come through with its sample
    // values unchanged, only delayed.
    EXPECT_EQ(r.output, clean);
}

TEST(DeClicker, RunsMergeAndLongBurstsStay)
{
    struct Case {
        const char *name;
        std::vector<int> offsets; // impulses relative to frame 10000
        core::ParamValues values;
        double clicks;
    };
    const Case cases[] = {
        {"8 apart merge", {0, 8}, {}, 1.0},
        {"20 apart stay separate", {0, 20}, {}, 2.0},
        // 0.1 ms is 5 samples: runs up to 9 samples are taken, a merged run of 13 is not.
        {"a single spike fits the shortest limit", {0}, numbers({{"maxLength", 0.1}}), 1.0},
        {"a merged pair is over the shortest limit", {0, 8}, numbers({{"maxLength", 0.1}}), 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> clean = music(kDeClickerRate / 2);
        std::vector<float> damaged = clean;
        for (const int o : c.offsets)
            damaged[size_t(10000 + o)] += 0.5f;
        const Result r = declick(damaged, c.values);
        EXPECT_EQ(r.clicks, c.clicks);
        // A run that is refused must be left wholly alone, so the output equals the damaged input,
        // impulses included.
        if (c.clicks == 0.0) {
            EXPECT_EQ(r.output, damaged);
        }
    }
}

TEST(DeClicker, BlockSizesAndExtraChannels)
{
    std::vector<float> damaged = music(12000);
    damaged[5000] += 0.5f;
    const std::vector<float> other = test::sine(1000.0, kDeClickerRate, 12000, -6.0);
    std::vector<float> reference;
    for (const int64_t block : {1, 7, 256, 4096}) {
        SCOPED_TRACE(block);
        // Prepared for one channel: the second channel of the block passes untouched and undelayed.
        auto processor = test::preparedEffect("deClicker", {}, kDeClickerRate, 1);
        core::AudioBuffer buffer = bufferOf({damaged, other});
        test::processInBlocks(*processor, buffer, block);
        // The latency is not removed here, since only the runs are compared with each other. The
        // click at frame 5000 comes out near 5688, well inside the 12000 frames.
        const std::vector<float> out(buffer.channel(0), buffer.channel(0) + buffer.frames);
        EXPECT_EQ(std::vector<float>(buffer.channel(1), buffer.channel(1) + buffer.frames), other);
        EXPECT_EQ(processor->readout(QStringLiteral("clicks")), 1.0);
        // The run with blocks of 1 frame sets the reference, and the larger block sizes must match
        // it exactly.
        if (reference.empty())
            reference = out;
        EXPECT_EQ(out, reference);
    }
}
