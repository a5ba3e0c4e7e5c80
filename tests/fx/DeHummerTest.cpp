/*
 * Measures how far the deHummer effect lowers chosen frequencies, how it tracks a drifting hum,
 * and what tail and readouts it reports. Sines of known level go in, and toneDb() picks each one
 * out of the output by correlation, so several components can be judged from a single run.
 * Measurements use the last second, when the filter has settled.
 */
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace cv;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

// Level in dBFS (peak) of the component at `frequency`, over a span holding whole periods.
double toneDb(const float *x, int64_t count, double frequency, int rate)
{
    // Multiplying the signal by a phasor turning backwards at the wanted frequency and summing
    // leaves that component; others with whole periods in the span cancel.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    std::complex<double> w = 1.0, sum = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        sum += double(x[n]) * w;
        w *= step;
        // Repeated multiplication lets rounding drift the phasor's length away from 1, so it is
        // rescaled after each 1024 samples.
        if ((n & 1023) == 1023)
            w /= std::abs(w);
    }
    // A sine of amplitude A sums to A x count / 2, hence the factor 2. With A = 0.1 and 48000
    // samples the sum is 2400, giving 0.1 or -20 dB. The tiny addend keeps the logarithm finite
    // for silence.
    return 20.0 * std::log10(2.0 * std::abs(sum) / double(count) + 1e-300);
}

// Runs a sum of sines through the effect and gives each component's change in dB,
// measured over the last second (after the notches' ring-in).
std::vector<double> changesDb(const core::ParamValues &values, int rate, const std::vector<double> &frequencies,
                              double seconds = 3.0)
{
    // At least one second is needed, because the measurement reads the last `rate` frames.
    const int64_t frames = int64_t(seconds * rate);
    std::vector<float> x(size_t(frames), 0.0f);
    for (const double f : frequencies) {
        const std::vector<float> s = test::sine(f, rate, frames, -20.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += s[i];
    }
    core::AudioBuffer buffer = bufferOf({x});
    auto processor = test::preparedEffect("deHummer", values, rate, 1);
    test::processInBlocks(*processor, buffer, 1000);
    std::vector<double> out;
    for (const double f : frequencies) {
        // One second holds whole periods of any whole-number frequency, as toneDb() requires.
        const float *tail = buffer.channel(0) + frames - rate;
        // The sines went in at -20 dBFS, so adding 20 turns the level into a change: -80 dBFS out
        // means -60 dB.
        out.push_back(toneDb(tail, rate, f, rate) + 20.0);
    }
    return out;
}

} // namespace

TEST(DeHummer, RemovesHumAndKeepsTheTone)
{
    // Hum at 50 Hz and its first harmonics under a 1 kHz tone.
    const std::vector<double> changes = changesDb({}, 48000, {50.0, 100.0, 150.0, 1000.0});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(changes[size_t(i)], -60.0, 1.0) << "harmonic " << i + 1;
    EXPECT_NEAR(changes[3], 0.0, 0.1);
}

TEST(DeHummer, NotchDepthsFrequenciesAndLimits)
{
    struct Case {
        const char *name;
        core::ParamValues values;
        int rate;
        std::vector<double> frequencies;
        std::vector<double> expectedDb; // -200: a complete notch
    };
    // With a slope of 12 each harmonic is cut 12 dB less than the one before, so the sixth, at 300
    // Hz, reaches 60 - 5 x 12 = 0. At a rate of 8000 the limit is 0.45 x 8000 = 3600 Hz: the
    // eighth harmonic of 400 Hz, 3200, is still cut, the ninth is not.
    const Case cases[] = {
        {"slope 12 per harmonic", numbers({{"slope", 12.0}}), 8000, {50, 100, 150, 200, 250, 300},
         {-60, -48, -36, -24, -12, 0}},
        {"custom 55 Hz", numbers({{"base", 2.0}, {"frequency", 55.0}, {"harmonics", 2.0}}), 8000, {55, 110, 165},
         {-60, -60, 0}},
        {"any other base means custom", numbers({{"base", 7.0}, {"frequency", 55.0}, {"harmonics", 1.0}}), 8000,
         {55, 50}, {-60, 0}},
        {"60 Hz", numbers({{"base", 1.0}}), 8000, {60, 120, 50, 75}, {-60, -60, 0, 0}},
        {"harmonics at 0.45 x rate and above are off", numbers({{"base", 2.0}, {"frequency", 400.0}}), 8000,
         {400, 3200, 3600}, {-60, -60, 0}},
        {"depth 80 is complete", numbers({{"depth", 80.0}, {"harmonics", 1.0}}), 8000, {50}, {-200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> changes = changesDb(c.values, c.rate, c.frequencies);
        for (size_t i = 0; i < changes.size(); ++i) {
            // A complete notch has no finite depth to compare with, so anything below -90 dB
            // counts.
            if (c.expectedDb[i] <= -200.0)
                EXPECT_LT(changes[i], -90.0) << c.frequencies[i];
            else
                EXPECT_NEAR(changes[i], c.expectedDb[i], c.expectedDb[i] == 0.0 ? 0.5 : 1.0) << c.frequencies[i];
        }
    }
}

TEST(DeHummer, FollowsDriftWithinTwoPercent)
{
    struct Case {
        double hum;
        double expected;
    };
    // Two percent of 50 Hz is 1 Hz. A hum at 52 Hz therefore stops the tracking at 51, while 50.5
    // and 49.3 are reached.
    for (const Case c : {Case{50.5, 50.5}, Case{52.0, 51.0}, Case{49.3, 49.3}}) {
        SCOPED_TRACE(c.hum);
        auto processor = test::preparedEffect("deHummer", numbers({{"adaptive", 1.0}}), 48000, 2);
        // Before any audio has run, the readout gives the nominal base frequency.
        EXPECT_DOUBLE_EQ(processor->readout(QStringLiteral("frequency")), 50.0);
        const std::vector<float> hum = test::sine(c.hum, 48000, 48000 * 4, -20.0);
        core::AudioBuffer buffer = bufferOf({hum, hum});
        test::processInBlocks(*processor, buffer, 512);
        EXPECT_NEAR(processor->readout(QStringLiteral("frequency")), c.expected, 0.02);
        // Once tuned, a hum within reach is deep in the notch.
        if (c.expected == c.hum) {
            EXPECT_LT(toneDb(buffer.channel(0) + buffer.frames - 48000, 48000, c.hum, 48000), -60.0);
        }
    }
}

TEST(DeHummer, TailAndReadout)
{
    auto processor = test::preparedEffect("deHummer", {}, 48000, 1);
    // ceil(15 x 11.5 / (50 pi) x 48000)
    EXPECT_EQ(processor->tailFrames(), 52713);
    EXPECT_DOUBLE_EQ(processor->readout(QStringLiteral("frequency")), 50.0);
    EXPECT_DOUBLE_EQ(processor->readout(QStringLiteral("clicks")), 0.0);
}
