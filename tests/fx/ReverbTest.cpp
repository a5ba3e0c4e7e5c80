#include "EffectHarness.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/fx/reverb/ConvolutionReverb.h"
#include "dsp/fx/reverb/ReverbChannelGroups.h"
#include "dsp/fx/reverb/ReverbNetwork.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace cv;

namespace {

core::AudioBuffer noiseBuffer(int channels, core::Frames frames, uint32_t seed)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back(test::whiteNoise(frames, -12.0, seed + uint32_t(c)));
    return test::bufferOf(data);
}

// Impulse-response data of `channels` channels, each a unit sample followed by zeros.
QByteArray unitImpulse(int rate, int channels, core::Frames frames = 1)
{
    core::AudioBuffer impulse(channels, frames);
    for (int c = 0; c < channels; ++c)
        impulse.channel(c)[0] = 1.0f;
    return dsp::writeImpulseResponse(impulse, rate);
}

// Mid/side width at 100 % gives the input back to within float rounding.
double largestDifference(const core::AudioBuffer &a, const core::AudioBuffer &b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
        worst = std::max(worst, double(std::fabs(a.samples[i] - b.samples[i])));
    return a.samples.size() == b.samples.size() ? worst : 1e9;
}

} // namespace

TEST(ReverbChannels, GroupsByLayout)
{
    struct Case {
        int channels;
        std::vector<std::tuple<int, int, bool>> groups;
    };
    const Case cases[] = {
        {1, {{0, -1, false}}},
        {2, {{0, 1, false}}},
        {5, {{0, 1, false}, {2, 3, false}, {4, -1, false}}},
        {6, {{0, 1, false}, {2, -1, false}, {3, -1, true}, {4, 5, false}}},
        {8, {{0, 1, false}, {2, -1, false}, {3, -1, true}, {6, 7, false}, {4, 5, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const dsp::fx::ReverbChannelGroups groups = dsp::fx::groupReverbChannels(c.channels);
        ASSERT_EQ(groups.count, int(c.groups.size()));
        for (int g = 0; g < groups.count; ++g) {
            EXPECT_EQ(groups.group[g].first, std::get<0>(c.groups[size_t(g)]));
            EXPECT_EQ(groups.group[g].second, std::get<1>(c.groups[size_t(g)]));
            EXPECT_EQ(groups.group[g].lfe, std::get<2>(c.groups[size_t(g)]));
        }
    }
}

TEST(StudioReverb, LineLengthsArePrimesOfTheRoom)
{
    dsp::fx::ReverbNetwork network;
    network.configure(48000, 0, true);
    network.retargetGeometry({});
    const int expected[] = {1151, 1259, 1381, 1511, 1657, 1777, 1949, 2099,
                            2293, 2503, 2677, 2917, 3163, 3407, 3677, 4001};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(network.targetLineLength(i), expected[i]) << i;
    EXPECT_EQ(network.longestLine(), 6563);
}

TEST(StudioReverb, MixZeroIsTheInputAndTheLfeStaysDry)
{
    const core::AudioBuffer input = noiseBuffer(6, 9000, 20);
    struct Case {
        double mix;
        bool lfe;
    };
    for (const Case c : {Case{0.0, true}, Case{35.0, false}}) {
        SCOPED_TRACE(c.mix);
        auto reverb = test::preparedEffect("studioReverb", test::numbers({{"mix", c.mix}, {"lfe", c.lfe ? 1 : 0}}),
                                           48000, 6);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer);
        for (int ch = 0; ch < 6; ++ch) {
            const bool unchanged = c.mix == 0.0 || ch == 3;
            const bool equal = std::equal(buffer.channel(ch), buffer.channel(ch) + buffer.frames, input.channel(ch));
            EXPECT_EQ(equal, unchanged) << ch;
        }
    }
}

TEST(StudioReverb, TailDecaysAtTheSetTime)
{
    // Without damping every line loses 60 dB per decay time, so the backward-integrated
    // energy of the impulse response falls 30 dB in half of it.
    const int rate = 48000;
    auto reverb = test::preparedEffect("studioReverb",
                                       test::numbers({{"decay", 1.0}, {"dampingHf", 0}, {"dampingLf", 0},
                                                      {"earlyLevel", -60}, {"mix", 100}, {"preDelay", 0}}),
                                       rate, 1);
    core::AudioBuffer buffer(1, rate * 2);
    buffer.channel(0)[0] = 1.0f;
    test::processInBlocks(*reverb, buffer);
    std::vector<double> schroeder(static_cast<size_t>(buffer.frames) + 1, 0.0);
    for (core::Frames i = buffer.frames - 1; i >= 0; --i)
        schroeder[size_t(i)] = schroeder[size_t(i) + 1] + double(buffer.channel(0)[i]) * buffer.channel(0)[i];
    const double drop = 10.0 * std::log10(schroeder[size_t(rate / 5)] / schroeder[size_t(rate * 7 / 10)]);
    EXPECT_NEAR(drop, 30.0, 4.5);
}

TEST(StudioReverb, OutputDoesNotDependOnTheBlockSize)
{
    // A room change halfway glides line lengths, taps and damping; the frames must come out
    // the same whether they are processed one at a time or in large blocks.
    const core::AudioBuffer input = noiseBuffer(2, 30000, 21);
    auto run = [&](core::Frames block) {
        auto reverb = test::preparedEffect("studioReverb", test::numbers({{"mix", 100}}), 48000, 2);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer, block, 0, 4096);
        reverb->setParams(test::numbers({{"mix", 100}, {"roomSize", 85}, {"decay", 3}, {"dampingHf", 20}}));
        test::processInBlocks(*reverb, buffer, block, 4096);
        return buffer;
    };
    const core::AudioBuffer whole = run(4096);
    const core::AudioBuffer single = run(1);
    EXPECT_EQ(whole.samples, single.samples);
    EXPECT_GT(whole.peak(), 0.01f);
}

TEST(StudioReverb, SteadyFramesDoNotDependOnTheBlockSize)
{
    // Steady frames run in passes whose length follows the shortest line; the smallest room
    // at a low rate makes those passes short and the all-passes shorter than eight frames.
    struct Case {
        int rate;
        int channels;
        double roomSize;
    };
    for (const Case c : {Case{48000, 1, 50}, Case{48000, 6, 100}, Case{2000, 2, 0}, Case{8000, 2, 0}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.channels);
        const core::AudioBuffer input = noiseBuffer(c.channels, 9000, 22);
        auto run = [&](core::Frames block) {
            auto reverb = test::preparedEffect(
                "studioReverb", test::numbers({{"mix", 100}, {"roomSize", c.roomSize}, {"lfe", 1}}), c.rate,
                c.channels);
            core::AudioBuffer buffer = input;
            test::processInBlocks(*reverb, buffer, block);
            return buffer;
        };
        const core::AudioBuffer whole = run(4096);
        EXPECT_EQ(whole.samples, run(1).samples);
        EXPECT_EQ(whole.samples, run(61).samples);
        EXPECT_GT(whole.peak(), 0.01f);
    }
}

TEST(StudioReverb, SteadyOutputMatchesRecordedSamples)
{
    // Samples recorded from the frame-by-frame network before its steady state was
    // processed in blocks; regrouped float arithmetic may move them by rounding only.
    struct Case {
        int channels;
        std::vector<std::tuple<int, core::Frames, float>> samples; // channel, frame, value
    };
    const Case cases[] = {
        {2,
         {{0, 1000, 0.0589724556f},
          {1, 1000, -0.0605061129f},
          {0, 2500, 0.175391138f},
          {1, 2500, -0.0518076159f},
          {0, 9001, -0.0183737502f},
          {1, 9001, 0.0410056189f},
          {0, 23999, 0.109684765f},
          {1, 23999, 0.133841187f}}},
        {1, {{0, 1000, 0.0589724556f}, {0, 2500, 0.172623381f}, {0, 9001, 0.0263410732f}, {0, 23999, 0.137323052f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        auto reverb = test::preparedEffect("studioReverb", test::numbers({{"mix", 100}}), 48000, c.channels);
        core::AudioBuffer buffer = noiseBuffer(c.channels, 24000, 30);
        test::processInBlocks(*reverb, buffer, 777);
        for (const auto &[ch, frame, value] : c.samples)
            EXPECT_NEAR(buffer.channel(ch)[frame], value, 1e-5 * std::fabs(value) + 1e-7) << ch << " " << frame;
    }
}

TEST(StudioReverb, TailFramesFromTheDefaults)
{
    auto reverb = test::preparedEffect("studioReverb", {}, 48000, 2);
    EXPECT_EQ(reverb->tailFrames(), core::Frames(std::ceil((0.75 * 0.0431 + 0.02 + 3.15 + 0.35) * 48000)));
}

TEST(ConvolutionReverb, UnitImpulseReproducesTheInput)
{
    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(48000, 2));
    auto reverb = test::preparedEffect("convolutionReverb", values, 48000, 2);
    const core::AudioBuffer input = noiseBuffer(2, 10000, 30);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*reverb, buffer, 333);
    EXPECT_LT(largestDifference(buffer, input), 1e-7);
    EXPECT_EQ(reverb->tailFrames(), 1);
}

TEST(ConvolutionReverb, MixZeroIsTheInput)
{
    auto reverb = test::preparedEffect("convolutionReverb", test::numbers({{"mix", 0}}), 48000, 2);
    const core::AudioBuffer input = noiseBuffer(2, 6000, 31);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*reverb, buffer);
    EXPECT_EQ(buffer.samples, input.samples);
}

TEST(ConvolutionReverb, ImpulseSettingsApplyAfterPrepareInRealTime)
{
    const int rate = 48000;
    auto reverb = test::preparedEffect("convolutionReverb", test::numbers({{"source", 0}}), rate, 2);
    const core::Frames roomTail = reverb->tailFrames();
    EXPECT_EQ(roomTail, dsp::builtinImpulse(dsp::BuiltinRoom, rate, 2).frames);

    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(rate, 2));
    reverb->setParams(values);
    core::AudioBuffer silence(2, 64);
    // The kernels are built on the effect's own thread and taken up at a block start.
    for (int i = 0; i < 2000 && reverb->tailFrames() != 1; ++i) {
        test::processInBlocks(*reverb, silence, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(reverb->tailFrames(), 1);
    const core::AudioBuffer input = noiseBuffer(2, 4000, 32);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*reverb, buffer);
    // The mix ramp has long settled, so the unit impulse passes the input through.
    EXPECT_LT(largestDifference(buffer, input), 1e-7);
}

TEST(ConvolutionReverb, UnusableCustomImpulse)
{
    struct Case {
        const char *what;
        QByteArray data;
        bool present;
    };
    const Case cases[] = {
        {"garbage", QByteArray("CVIRxxxx"), true},
        {"absent", QByteArray(), false},
        // A 1000 Hz impulse would need a ratio beyond the resampler's at 384 kHz.
        {"ratio", unitImpulse(1000, 1), true},
    };
    const core::AudioBuffer input = noiseBuffer(2, 3000, 33);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::ParamValues values = test::numbers({{"source", 3}, {"mix", 50}});
        if (c.present)
            values.data.insert(QStringLiteral("impulse"), c.data);
        auto reverb = test::preparedEffect("convolutionReverb", values, 384000, 2);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer);
        EXPECT_EQ(buffer.samples, input.samples);

        dsp::fx::ConvolutionReverbOffline offline;
        dsp::MemorySource source(input, 384000);
        core::AudioBuffer out;
        QString error;
        EXPECT_FALSE(offline.render(source, 0, input.frames, values, &out, {}, &error));
        EXPECT_EQ(error, QStringLiteral("The impulse response could not be read."));
    }
}

TEST(ConvolutionReverb, CustomImpulseTrimmedAtItsRateAndCapped)
{
    // 25 s at 8 kHz: the 20 s cap applies before resampling to 48 kHz.
    core::ParamValues values = test::numbers({{"source", 3}, {"irLength", 100}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(8000, 1, 8000 * 25));
    auto reverb = test::preparedEffect("convolutionReverb", values, 48000, 2);
    EXPECT_EQ(reverb->tailFrames(), 48000 * 20);

    values.numbers.insert(QStringLiteral("irStart"), 1000);
    values.numbers.insert(QStringLiteral("irLength"), 10);
    reverb = test::preparedEffect("convolutionReverb", values, 48000, 2);
    EXPECT_EQ(reverb->tailFrames(), std::llround(24 * 8000 * 0.1) * 6);
}

TEST(ConvolutionReverb, OfflineRenderConvolves)
{
    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}, {"preDelay", 10}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(48000, 1));
    const core::AudioBuffer input = noiseBuffer(1, 5000, 34);
    core::AudioBuffer out;
    ASSERT_TRUE(test::renderOffline("convolutionReverb", input, 48000, values, &out));
    // A unit impulse behind a 10 ms pre-delay is a plain 480-frame delay.
    for (core::Frames i = 0; i < input.frames; ++i)
        ASSERT_EQ(out.channel(0)[i], i < 480 ? 0.0f : input.channel(0)[i - 480]) << i;
}
