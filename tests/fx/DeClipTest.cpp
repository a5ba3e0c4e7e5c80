#include "dsp/MemorySource.h"
#include "dsp/fx/restoration/DeClip.h"
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace cv;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

constexpr int kDeClipRate = 48000;
constexpr int64_t kDeClipLatency = 968; // 384 + 72 + 2 x 256 at 48 kHz

std::vector<float> clipped(const std::vector<float> &x, float level)
{
    std::vector<float> out = x;
    for (float &v : out)
        v = std::clamp(v, -level, level);
    return out;
}

double rmsError(const float *a, const float *b, int64_t count, double scale = 1.0)
{
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        const double d = a[i] - scale * b[i];
        sum += d * d;
    }
    return std::sqrt(sum / double(count));
}

} // namespace

TEST(DeClip, OfflineRebuildsAHardClippedSineUnderTheCeiling)
{
    // A 440 Hz sine of peak 1.25 hard-clipped at full scale, as a recording that overloaded.
    const std::vector<float> original = test::sine(440.0, kDeClipRate, kDeClipRate, 20.0 * std::log10(1.25));
    const std::vector<float> damaged = clipped(original, 1.0f);
    core::AudioBuffer input = bufferOf({damaged, damaged});
    core::AudioBuffer out;
    QString error;
    ASSERT_TRUE(test::renderOffline("deClip", input, kDeClipRate, {}, &out, &error)) << error.toStdString();
    ASSERT_EQ(out.frames, input.frames);
    // Automatic gain: the rebuilt peaks fit under -0.1 dBFS.
    EXPECT_LE(out.peak(-1), 0.98855f);
    EXPECT_GT(out.peak(-1), 0.98f);
    // The rebuilt wave is far closer to the lowered original than the clipped one was.
    const double scale = out.peak(-1) / 1.25;
    const int64_t from = 2000, count = kDeClipRate - 4000;
    const double before = rmsError(damaged.data() + from, original.data() + from, count, 1.0);
    const double after = rmsError(out.channel(0) + from, original.data() + from, count, scale);
    EXPECT_LT(after, before * 0.25) << before << " " << after;
    EXPECT_EQ(std::vector<float>(out.channel(0), out.channel(0) + out.frames),
              std::vector<float>(out.channel(1), out.channel(1) + out.frames));
}

TEST(DeClip, RebuiltSamplesKeepPolarityAndStayWithinFourTimes)
{
    // Peak 0.5 clipped at 0.3 (-10.46 dBFS), fixed clip level.
    const std::vector<float> original = test::sine(1000.0, kDeClipRate, kDeClipRate / 2, 20.0 * std::log10(0.5));
    const std::vector<float> damaged = clipped(original, 0.3f);
    auto processor = test::preparedEffect(
        "deClip", numbers({{"autoLevel", 0.0}, {"clipLevel", -10.46}, {"autoGain", 0.0}}), kDeClipRate, 1);
    ASSERT_EQ(processor->latencyFrames(), kDeClipLatency);
    std::vector<float> padded = damaged;
    padded.resize(damaged.size() + size_t(kDeClipLatency), 0.0f);
    core::AudioBuffer buffer = bufferOf({padded});
    test::processInBlocks(*processor, buffer, 1000);
    const float *out = buffer.channel(0) + kDeClipLatency;
    int rebuilt = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        if (std::fabs(damaged[i]) < 0.3f || i < 64 || i + 64 > damaged.size())
            continue;
        SCOPED_TRACE(i);
        ++rebuilt;
        EXPECT_EQ(std::signbit(out[i]), std::signbit(damaged[i]));
        EXPECT_GE(std::fabs(out[i]), 0.3f);
        EXPECT_LE(std::fabs(out[i]), 1.2f);
    }
    EXPECT_GT(rebuilt, 1000);
    // More than half of every cycle is lost here, yet the rebuilt wave is closer to the original.
    const int64_t from = 2000, count = int64_t(damaged.size()) - 4000;
    EXPECT_LT(rmsError(out + from, original.data() + from, count),
              rmsError(damaged.data() + from, original.data() + from, count));
    EXPECT_GE(processor->readout(QStringLiteral("repaired")), double(rebuilt));
    processor->reset();
    EXPECT_EQ(processor->readout(QStringLiteral("repaired")), 0.0);
}

TEST(DeClip, GainsAndLongRuns)
{
    // Fixed -6 dB headroom on unclipped audio: a plain scaling, delayed by the latency.
    const std::vector<float> quiet = test::sine(300.0, kDeClipRate, kDeClipRate / 4, -12.0);
    {
        auto processor =
            test::preparedEffect("deClip", numbers({{"autoGain", 0.0}, {"headroom", -6.0}}), kDeClipRate, 1);
        std::vector<float> padded = quiet;
        padded.resize(quiet.size() + size_t(kDeClipLatency), 0.0f);
        core::AudioBuffer buffer = bufferOf({padded});
        test::processInBlocks(*processor, buffer, 512);
        const float g = float(std::pow(10.0, -6.0 / 20.0));
        for (size_t i = 0; i < quiet.size(); i += 97)
            EXPECT_FLOAT_EQ(buffer.channel(0)[size_t(kDeClipLatency) + i], quiet[i] * g) << i;
        EXPECT_EQ(processor->readout(QStringLiteral("gain")), 0.0);
    }
    // A stuck stretch longer than 8 ms (384 samples) is left as it is, first samples included.
    {
        std::vector<float> stuck = quiet;
        std::fill(stuck.begin() + 5000, stuck.begin() + 5500, 0.25f);
        auto processor = test::preparedEffect(
            "deClip", numbers({{"autoLevel", 0.0}, {"clipLevel", -12.04}, {"autoGain", 0.0}}), kDeClipRate, 1);
        std::vector<float> padded = stuck;
        padded.resize(stuck.size() + size_t(kDeClipLatency), 0.0f);
        core::AudioBuffer buffer = bufferOf({padded});
        test::processInBlocks(*processor, buffer, 512);
        for (size_t i = 4990; i < 5510; ++i)
            EXPECT_EQ(buffer.channel(0)[size_t(kDeClipLatency) + i], stuck[i]) << i;
    }
}

TEST(DeClip, OfflineReportsProgressAndCancels)
{
    const std::vector<float> original = test::sine(440.0, kDeClipRate, kDeClipRate * 2, 3.0);
    core::AudioBuffer input = bufferOf({clipped(original, 1.0f)});
    std::vector<double> reports;
    core::AudioBuffer out;
    ASSERT_TRUE(test::renderOffline("deClip", input, kDeClipRate, {}, &out, nullptr, [&](double p) {
        reports.push_back(p);
        return true;
    }));
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0);
    const auto during = std::count_if(reports.begin(), reports.end(), [](double p) { return p > 0.4 && p < 0.9; });
    EXPECT_GE(during, 10);

    // Answering false while the repair runs stops it with no error text.
    QString error;
    int calls = 0;
    EXPECT_FALSE(test::renderOffline("deClip", input, kDeClipRate, {}, &out, &error, [&](double p) {
        ++calls;
        return p <= 0.5;
    }));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_LT(calls, int(reports.size()));
}

// Values that leave the switches out (the catalog fills them in; a caller of the effect
// itself need not) read the same way whether the range is rendered whole or streamed:
// both read them as the repair itself does, so neither lowers the level the other keeps.
TEST(DeClip, WholeAndStreamedRendersReadMissingSwitchesAlike)
{
    const std::vector<float> damaged = clipped(test::sine(440.0, kDeClipRate, kDeClipRate, 20.0 * std::log10(1.25)), 1.0f);
    const core::AudioBuffer input = bufferOf({damaged});
    dsp::MemorySource source(input, kDeClipRate);
    core::AudioBuffer whole;
    ASSERT_TRUE(dsp::fx::DeClipOffline().render(source, 0, input.frames, {}, &whole, {}, nullptr));
    std::vector<float> streamed;
    const core::OfflineSink gather = [&streamed](const core::AudioBuffer &piece, core::Frames n) {
        streamed.insert(streamed.end(), piece.channel(0), piece.channel(0) + n);
        return true;
    };
    ASSERT_TRUE(dsp::fx::DeClipOffline().renderTo(source, 0, input.frames, {}, gather, {}, nullptr));
    EXPECT_EQ(streamed, std::vector<float>(whole.channel(0), whole.channel(0) + whole.frames));
}

TEST(DeClip, RealtimeGainKeepsRebuiltPeaksUnderTheCeiling)
{
    const std::vector<float> original = test::sine(440.0, kDeClipRate, kDeClipRate / 2, 20.0 * std::log10(1.25));
    const std::vector<float> damaged = clipped(original, 1.0f);
    auto processor = test::preparedEffect("deClip", {}, kDeClipRate, 1);
    std::vector<float> padded = damaged;
    padded.resize(damaged.size() + size_t(kDeClipLatency), 0.0f);
    core::AudioBuffer buffer = bufferOf({padded});
    test::processInBlocks(*processor, buffer, 700);
    EXPECT_GT(processor->readout(QStringLiteral("repaired")), 1000.0);
    // The gain only falls, one hop ahead of the peak that needs it.
    EXPECT_LE(buffer.peak(0), 0.98855f);
    const double gainDb = processor->readout(QStringLiteral("gain"));
    EXPECT_LT(gainDb, -1.0);
    EXPECT_GT(gainDb, -4.0);
    // ... and no further than the loudest rebuilt peak asks for.
    EXPECT_GT(buffer.peak(0), 0.97f);
}
