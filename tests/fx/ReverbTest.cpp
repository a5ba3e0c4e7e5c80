/*
 * Checks the reverbs from the channel grouping and line lengths up to whole effects run block by
 * block. Most tests prepare an effect with a parameter set, process a copy of a seeded noise or
 * impulse buffer in place, and compare the result with the input, with another run or with a
 * measured level. Where the samples must be reproducible the comparison is exact; a tolerance
 * appears only where rounding or a statistical measure comes in. The convolution tests build their
 * own impulse responses in memory, and one of them has to wait for kernels that are built on
 * another thread.
 */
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

// Each channel gets its own seed, counted up from `seed`, so channels that are swapped or mixed
// show up in a comparison. The same arguments give the same buffer again.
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
    // `frames` must be at least 1, because the unit sample is written to frame 0 of each channel.
    // Larger values lengthen the response without changing what it does to the signal.
    core::AudioBuffer impulse(channels, frames);
    for (int c = 0; c < channels; ++c)
        impulse.channel(c)[0] = 1.0f;
    return dsp::writeImpulseResponse(impulse, rate);
}

// Mid/side width at 100 % gives the input back to within float rounding.
double largestDifference(const core::AudioBuffer &a, const core::AudioBuffer &b)
{
    // The loop stops at the shorter buffer, so a difference in size is reported separately: 1e9 is
    // returned, which fails any tolerance used here instead of passing on the common part.
    double worst = 0.0;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
        worst = std::max(worst, double(std::fabs(a.samples[i] - b.samples[i])));
    return a.samples.size() == b.samples.size() ? worst : 1e9;
}

} // namespace

TEST(ReverbChannels, GroupsByLayout)
{
    // Each tuple is first channel, second channel and LFE flag, with -1 as the second channel of a
    // group that stands alone. The order of the groups counts too: with eight channels the pair
    // 6/7 comes before 4/5.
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
        // Has to be an ASSERT: the loop runs to `groups.count` and would index past the expected
        // list if the count were larger.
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
    // This is more than the last target above, 4001, so `longestLine()` is not simply the maximum
    // of the current targets.
    EXPECT_EQ(network.longestLine(), 6563);
}

TEST(StudioReverb, MixZeroIsTheInputAndTheLfeStaysDry)
{
    const core::AudioBuffer input = noiseBuffer(6, 9000, 20);
    struct Case {
        double mix;
        bool lfe;
    };
    // The first case turns the LFE on but the mix to zero, so all six channels must be untouched.
    // The second mixes in reverb with the LFE off, so only channel 3 may stay as it was.
    for (const Case c : {Case{0.0, true}, Case{35.0, false}}) {
        SCOPED_TRACE(c.mix);
        auto reverb = test::preparedEffect("studioReverb", test::numbers({{"mix", c.mix}, {"lfe", c.lfe ? 1 : 0}}),
                                           48000, 6);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer);
        for (int ch = 0; ch < 6; ++ch) {
            // Channel 3 is the LFE of the six-channel layout. The expectation works both ways: a
            // channel that should carry reverb fails if it comes out identical to the input.
            const bool unchanged = c.mix == 0.0 || ch == 3;
            const bool equal = std::equal(buffer.channel(ch), buffer.channel(ch) + buffer.frames, input.channel(ch));
            EXPECT_EQ(equal, unchanged) << ch;
        }
    }
}

TEST(StudioReverb, DecayTimeIsTheSetRt60BySchroederIntegration)
{
    // Without damping every line loses 60 dB per decay time. The impulse response's
    // backward-integrated energy (Schroeder) gives the decay as the standard measures it:
    // a line fitted from -5 to -35 dB, extended to 60 dB (T30).
    struct Case {
        int rate;
        double decay;
        double roomSize;
    } cases[] = {{48000, 0.5, 30}, {48000, 1.8, 50}, {48000, 5.0, 100}, {96000, 1.0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, decay " << c.decay << " s, room " << c.roomSize);
        auto reverb = test::preparedEffect("studioReverb",
                                           test::numbers({{"decay", c.decay}, {"roomSize", c.roomSize},
                                                          {"dampingHf", 0}, {"dampingLf", 0}, {"earlyLevel", -60},
                                                          {"mix", 100}, {"preDelay", 0}}),
                                           c.rate, 1);
        // The length is the decay time plus a fifth, plus 0.3 s: a 1.8 s decay gets 2.46 s. The
        // response then falls well past -35 dB before the buffer ends, so cutting it off hardly
        // bends the fitted part of the curve.
        core::AudioBuffer buffer(1, core::Frames(c.rate * (c.decay * 1.2 + 0.3)));
        buffer.channel(0)[0] = 1.0f;
        test::processInBlocks(*reverb, buffer);
        // The extra last element stays zero and starts the backward sum, so the final frame can
        // read its successor. Entry i ends up holding the energy from frame i to the end, and the
        // curve never rises with time.
        std::vector<double> energy(size_t(buffer.frames) + 1, 0.0);
        for (core::Frames i = buffer.frames - 1; i >= 0; --i)
            energy[size_t(i)] = energy[size_t(i) + 1] + double(buffer.channel(0)[i]) * buffer.channel(0)[i];
        // Least squares over the frames whose remaining energy lies between -5 and -35 dB.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < energy.size(); ++i) {
            // The tiny addend keeps the logarithm finite for the last entry, whose energy is zero:
            // it comes out at -3000 dB and is skipped by the range check.
            const double db = 10.0 * std::log10(energy[i] / energy[0] + 1e-300);
            if (db > -5.0 || db < -35.0)
                continue;
            const double t = double(i) / c.rate;
            n += 1;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
        }
        ASSERT_GT(n, 100);
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per second
        // The slope is negative, so -60 / slope is the time to fall 60 dB: a 0.5 s decay should
        // give about -120 dB per second, and -60 / -120 = 0.5. The 10 % margin then accepts 0.45
        // to 0.55 s.
        EXPECT_NEAR(-60.0 / slope, c.decay, 0.1 * c.decay);
    }
}

TEST(StudioReverb, TailFramesCoverTheTailWithoutOverstatingIt)
{
    // A second of noise, then silence: by the stated tail the output has fallen more than
    // 100 dB below what it was while the noise played, yet a third of the way there it is
    // still above that (the tail is not padded out to several times its length).
    struct Case {
        double decay;
        double roomSize;
        double preDelay;
    } cases[] = {{1.8, 50, 20}, {0.3, 0, 0}, {6.0, 100, 250}};
    const int rate = 48000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "decay " << c.decay << " s, room " << c.roomSize);
        auto reverb = test::preparedEffect("studioReverb",
                                           test::numbers({{"decay", c.decay}, {"roomSize", c.roomSize},
                                                          {"preDelay", c.preDelay}, {"mix", 100}}),
                                           rate, 2);
        const core::Frames tail = reverb->tailFrames();
        // One second of noise, the stated tail, and another 0.2 s in which the level after the
        // tail can be measured.
        core::AudioBuffer buffer = noiseBuffer(2, rate + tail + rate / 5, 40);
        for (int ch = 0; ch < 2; ++ch)
            std::fill(buffer.channel(ch) + rate, buffer.channel(ch) + buffer.frames, 0.0f);
        test::processInBlocks(*reverb, buffer);
        // Mean square over both channels in dB; the addend gives a very low finite level for pure
        // silence instead of minus infinity.
        const auto levelDb = [&buffer](core::Frames from, core::Frames count) {
            double sum = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (core::Frames i = from; i < from + count; ++i)
                    sum += double(buffer.channel(ch)[i]) * buffer.channel(ch)[i];
            return 10.0 * std::log10(sum / double(2 * count) + 1e-300);
        };
        // Taken from the second half of the noise, when the reverb has had half a second to build
        // up.
        const double playing = levelDb(rate / 2, rate / 2);
        EXPECT_LT(levelDb(rate + tail, rate / 5), playing - 100.0);
        // The 50 ms window ends a third of the way into the tail. With a tail of 96000 frames it
        // covers frames 77600 to 80000. A tail stated at several times its real length would put
        // this window past the 100 dB point and fail.
        EXPECT_GT(levelDb(rate + tail / 3 - rate / 20, rate / 20), playing - 100.0);
    }
}

TEST(StudioReverb, StereoTailIsBalancedAndNoWidthIsMono)
{
    // The same signal on both channels: each side's reverb carries the same energy (within
    // a decibel), and at width 0 the two outputs are one.
    const std::vector<float> noise = test::whiteNoise(96000, -12.0, 41);
    const core::AudioBuffer input = test::bufferOf({noise, noise});
    for (const double width : {100.0, 0.0}) {
        SCOPED_TRACE(width);
        auto reverb = test::preparedEffect("studioReverb", test::numbers({{"mix", 100}, {"width", width}}), 48000, 2);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer);
        // Both levels come from the second half of the two-second buffer, past the build-up of the
        // reverb.
        const double left = test::rmsDb(buffer.channel(0) + 48000, 48000);
        const double right = test::rmsDb(buffer.channel(1) + 48000, 48000);
        EXPECT_NEAR(left, right, 1.0);
        // The full-width run must differ between the channels; without that, a reverb that was
        // mono at any width would pass the zero-width check.
        if (width == 0.0)
            EXPECT_TRUE(std::equal(buffer.channel(0), buffer.channel(0) + buffer.frames, buffer.channel(1)));
        else
            EXPECT_FALSE(std::equal(buffer.channel(0), buffer.channel(0) + buffer.frames, buffer.channel(1)));
    }
}

TEST(StudioReverb, OutputDoesNotDependOnTheBlockSize)
{
    // A room change halfway glides line lengths, taps and damping; the frames must come out
    // the same whether they are processed one at a time or in large blocks.
    const core::AudioBuffer input = noiseBuffer(2, 30000, 21);
    // The settings change at frame 4096 in each run, which is a block boundary for blocks of 4096
    // and of 1. Both runs therefore start the glide on the same frame, and any difference comes
    // from the block size alone.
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
    // Two silent outputs would also be equal, so the test insists on an audible one.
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
    // The six-channel case has the LFE switched on below, so channel 3 goes through the reverb as
    // well. The two low rates with room size 0 give the shortest lines.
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
        // 61 divides neither 4096 nor 9000, so these block edges fall at places the other runs do
        // not share, and 33 frames remain for the end.
        EXPECT_EQ(whole.samples, run(61).samples);
        EXPECT_GT(whole.peak(), 0.01f);
    }
}

TEST(ConvolutionReverb, UnitImpulseReproducesTheInput)
{
    // Source 3 takes the impulse from the `impulse` data entry. Normalizing is off so that the
    // unit sample keeps its gain of one, and a fully wet mix leaves no dry signal to hide an
    // error.
    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(48000, 2));
    auto reverb = test::preparedEffect("convolutionReverb", values, 48000, 2);
    const core::AudioBuffer input = noiseBuffer(2, 10000, 30);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*reverb, buffer, 333);
    EXPECT_LT(largestDifference(buffer, input), 1e-7);
    // The tail is the length of the impulse response, here a single frame.
    EXPECT_EQ(reverb->tailFrames(), 1);
}

TEST(ConvolutionReverb, MixZeroIsTheInput)
{
    auto reverb = test::preparedEffect("convolutionReverb", test::numbers({{"mix", 0}}), 48000, 2);
    const core::AudioBuffer input = noiseBuffer(2, 6000, 31);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*reverb, buffer);
    // Exact equality, unlike the wet test above: at mix 0 not even a rounding difference is
    // accepted.
    EXPECT_EQ(buffer.samples, input.samples);
}

TEST(ConvolutionReverb, ImpulseSettingsApplyAfterPrepareInRealTime)
{
    const int rate = 48000;
    auto reverb = test::preparedEffect("convolutionReverb", test::numbers({{"source", 0}}), rate, 2);
    const core::Frames roomTail = reverb->tailFrames();
    // Gives the starting point for the wait below: the tail is the built-in room's length until
    // the custom kernels replace it.
    EXPECT_EQ(roomTail, dsp::builtinImpulse(dsp::BuiltinRoom, rate, 2).frames);

    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(rate, 2));
    reverb->setParams(values);
    // Feeding silence means that no sound from the old room is still ringing when the comparison
    // starts.
    core::AudioBuffer silence(2, 64);
    // The kernels are built on the effect's own thread and taken up at a block start.
    for (int i = 0; i < 2000 && reverb->tailFrames() != 1; ++i) {
        // The effect must keep processing while the test waits, since new kernels are only taken
        // up at a block start. The change shows as `tailFrames()` dropping to 1. The limit of 2000
        // rounds of 2 ms, about 4 s, turns a missing kernel into a failure instead of a hang.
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
        // At a mix of 50 a plain dry/wet blend would lower the dry signal. Getting the input back
        // exactly shows that an unusable impulse bypasses the mix altogether.
        core::ParamValues values = test::numbers({{"source", 3}, {"mix", 50}});
        if (c.present)
            values.data.insert(QStringLiteral("impulse"), c.data);
        // From 1000 Hz to 384000 Hz is a ratio of 384, which is what makes the third case fail.
        auto reverb = test::preparedEffect("convolutionReverb", values, 384000, 2);
        core::AudioBuffer buffer = input;
        test::processInBlocks(*reverb, buffer);
        EXPECT_EQ(buffer.samples, input.samples);

        // The offline path treats the same impulses differently: where the processor passes the
        // input through, rendering returns false and gives an error text.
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
    // The impulse has 200000 frames at 8 kHz; the cap leaves 160000, and resampling by 6 makes
    // them 960000, or 20 s at 48 kHz.
    EXPECT_EQ(reverb->tailFrames(), 48000 * 20);

    values.numbers.insert(QStringLiteral("irStart"), 1000);
    values.numbers.insert(QStringLiteral("irLength"), 10);
    reverb = test::preparedEffect("convolutionReverb", values, 48000, 2);
    // Skipping the first 1000 ms leaves 24 s, and 10 % of that is 19200 frames at 8 kHz, or 115200
    // after resampling. The percentage applies to the 24 s, not to the 20 s cap, which would give
    // 96000. Rounding happens at the impulse's own rate, before the factor of 6.
    EXPECT_EQ(reverb->tailFrames(), std::llround(24 * 8000 * 0.1) * 6);
}

TEST(ConvolutionReverb, OfflineRenderConvolves)
{
    core::ParamValues values = test::numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}, {"preDelay", 10}});
    values.data.insert(QStringLiteral("impulse"), unitImpulse(48000, 1));
    // A mono signal with a mono impulse has no mid/side step to round the samples, so the delayed
    // copy can be compared exactly.
    const core::AudioBuffer input = noiseBuffer(1, 5000, 34);
    core::AudioBuffer out;
    ASSERT_TRUE(test::renderOffline("convolutionReverb", input, 48000, values, &out));
    // A unit impulse behind a 10 ms pre-delay is a plain 480-frame delay.
    for (core::Frames i = 0; i < input.frames; ++i)
        ASSERT_EQ(out.channel(0)[i], i < 480 ? 0.0f : input.channel(0)[i - 480]) << i;
}
