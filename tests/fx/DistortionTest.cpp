/*
 * Checks the distortion effect at two levels: the static curve function on single values, and
 * whole prepared effects run over generated signals in blocks. The effect tests build a fresh
 * instance for each setting, process a buffer in place and compare it with the untouched source.
 * They cover delay, exact sample values and the level of one aliased frequency.
 */
#include "EffectHarness.h"
#include "dsp/fx/special/Distortion.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using dsp::fx::Distortion;

TEST(Distortion, Curves)
{
    struct Case {
        int curve;
        float x;
        float y;
    };
    // Curve 2 clips at ±1, while curve 3 reflects what passes 1 back down, so 2.0 gives 0 and 3.0
    // gives -1. Curve 7 must give the same tanh as curve 0.
    const Case cases[] = {
        {2, 0.5f, 0.5f},  {2, 3.0f, 1.0f},    {2, -2.0f, -1.0f}, {3, 0.7f, 0.7f}, {3, 2.0f, 0.0f},
        {3, 3.0f, -1.0f}, {1, 0.0f, 0.0f},    {0, 1.0f, std::tanh(1.0f)}, {7, 1.0f, std::tanh(1.0f)},
        {1, -20.0f, -1.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(Distortion::shape(c.curve, c.x), c.y, 1e-5) << c.curve << " " << c.x;
    EXPECT_NEAR(Distortion::shape(1, 20.0f), 0.5488f, 1e-3);
}

TEST(Distortion, LatencyAndDryPath)
{
    const std::vector<float> noise = test::whiteNoise(3000, -12.0, 50);
    struct Case {
        double oversampling;
        int latency;
    };
    for (const Case c : {Case{0, 0}, Case{1, 16}, Case{2, 16}}) {
        SCOPED_TRACE(c.oversampling);
        auto effect = test::preparedEffect("distortion", test::numbers({{"oversampling", c.oversampling}, {"mix", 0}}),
                                           48000, 1);
        EXPECT_EQ(effect->latencyFrames(), c.latency);
        core::AudioBuffer buffer = test::bufferOf({noise});
        test::processInBlocks(*effect, buffer, 100);
        // With mix at 0 the output must be the input bit for bit, only late: at latency 16, frames
        // 0 to 15 are zero and frame 16 equals noise[0].
        for (core::Frames i = 0; i < buffer.frames; ++i)
            ASSERT_EQ(buffer.channel(0)[i], i < c.latency ? 0.0f : noise[size_t(i - c.latency)]) << i;
    }
}

TEST(Distortion, SoftCurveWithoutOversampling)
{
    // With the tone filter off (20 kHz) and no oversampling the output is tanh of the
    // driven input, sample for sample.
    const std::vector<float> tone = test::sine(440.0, 48000, 2000, -6.0);
    auto effect = test::preparedEffect("distortion", test::numbers({{"oversampling", 0}, {"drive", 12}}), 48000, 1);
    core::AudioBuffer buffer = test::bufferOf({tone});
    test::processInBlocks(*effect, buffer, 77);
    // 12 dB is a factor of about 3.98, applied before tanh.
    const float drive = float(std::pow(10.0, 12.0 / 20.0));
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(buffer.channel(0)[i], std::tanh(tone[i] * drive), 1e-6) << i;
}

TEST(Distortion, OversamplingKeepsAliasesOut)
{
    // A hard-clipped 7 kHz tone at 48 kHz: its 7th harmonic (49 kHz) folds to 1 kHz
    // without oversampling; 4x keeps it well down.
    const int rate = 48000;
    const std::vector<float> tone = test::sine(7000.0, rate, rate / 2, 0.0);
    auto aliasAt1k = [&](double oversampling) {
        auto effect = test::preparedEffect(
            "distortion", test::numbers({{"oversampling", oversampling}, {"curve", 2}, {"drive", 24}}), rate, 1);
        core::AudioBuffer buffer = test::bufferOf({tone});
        test::processInBlocks(*effect, buffer);
        double re = 0.0;
        double im = 0.0;
        // Skipping 4800 samples drops the start-up and leaves 19200, exactly 400 cycles of 1 kHz,
        // so other whole-cycle tones such as the 7 kHz fundamental cancel in the sums.
        const size_t from = 4800;
        for (size_t i = from; i < tone.size(); ++i) {
            const double w = 2.0 * 3.141592653589793 * 1000.0 * double(i) / rate;
            re += buffer.channel(0)[i] * std::cos(w);
            im += buffer.channel(0)[i] * std::sin(w);
        }
        // Doubling the magnitude over the sample count gives the sine's amplitude; 1e-12 keeps the
        // logarithm finite for silence.
        return 20.0 * std::log10(2.0 * std::hypot(re, im) / double(tone.size() - from) + 1e-12);
    };
    const double plain = aliasAt1k(0);
    const double fourTimes = aliasAt1k(2);
    // Proves the alias is present without oversampling, so the relative check below has something
    // to measure against.
    EXPECT_GT(plain, -40.0);
    EXPECT_LT(fourTimes, plain - 20.0);
}
