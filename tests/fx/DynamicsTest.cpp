#include "dsp/fx/DelayLine.h"
#include "dsp/fx/dynamics/DynamicsMath.h"
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace cv;
using namespace cv::dsp::fx;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

double peakDb(const float *x, core::Frames from, core::Frames to)
{
    float peak = 0.0f;
    for (core::Frames i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return 20.0 * std::log10(std::max(double(peak), 1e-30));
}

core::AudioBuffer square(int rate, core::Frames frames, double frequency, float amplitude)
{
    std::vector<float> x(static_cast<size_t>(frames));
    const core::Frames half = core::Frames(rate / frequency / 2.0);
    for (core::Frames i = 0; i < frames; ++i)
        x[size_t(i)] = (i / half) % 2 == 0 ? amplitude : -amplitude;
    return bufferOf({x, x});
}

} // namespace

TEST(DelayLine, SizesReadsAndInterpolates)
{
    DelayLine line;
    line.allocate(17);
    EXPECT_EQ(line.buffer.size(), 32u);
    line.allocate(0);
    EXPECT_EQ(line.capacity, 1);
    EXPECT_EQ(line.buffer.size(), 8u);
    line.write(2.0f);
    line.write(4.0f);
    EXPECT_EQ(line.read(0), 4.0f);
    EXPECT_EQ(line.read(1), 2.0f);
    EXPECT_EQ(line.readLinear(0.5), 3.0f);
    for (int i = 0; i < 20; ++i) // wraps around the 8-sample buffer
        line.write(float(i));
    EXPECT_EQ(line.read(3), 16.0f);
    line.clear();
    EXPECT_EQ(line.read(0), 0.0f);
    EXPECT_EQ(line.writeIndex, 0);
}

TEST(DynamicsMath, FastConversionsTrackTheLibrary)
{
    for (const float x : {1e-6f, 1e-3f, 0.0316f, 0.5f, 0.9999f, 1.0f, 1.5f, 8.0f}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(fastLevelDb(x), 20.0 * std::log10(double(x)), 0.01);
    }
    EXPECT_EQ(fastLevelDb(0.0f), -144.0f);
    EXPECT_EQ(fastLevelDb(5e-8f), -144.0f);
    for (const float db : {-120.0f, -60.0f, -13.5f, -0.3f, 0.0f, 6.0f, 36.0f}) {
        SCOPED_TRACE(db);
        EXPECT_NEAR(fastDbToGain(db) / std::pow(10.0, db / 20.0), 1.0, 2e-4);
    }
    EXPECT_EQ(fastDbToGain(-144.0f), 0.0f);
    EXPECT_EQ(fastDbToGain(-200.0f), 0.0f);
}

TEST(DynamicsMath, GainComputerAndCurves)
{
    // Threshold -18, knee 6, ratio 4 (slope 0.75).
    EXPECT_FLOAT_EQ(compressorReduction(0.0f, -18.0f, 6.0f, 0.75f), 13.5f);
    EXPECT_FLOAT_EQ(compressorReduction(-21.0f, -18.0f, 6.0f, 0.75f), 0.0f);
    EXPECT_FLOAT_EQ(compressorReduction(-15.0f, -18.0f, 6.0f, 0.75f), 2.25f);

    EXPECT_DOUBLE_EQ(compressorAutoMakeup(0.0, 4.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(compressorAutoMakeup(-20.0, 4.0, 0.0), 7.5);
    EXPECT_DOUBLE_EQ(compressorCurve(0.0, -18.0, 4.0, 6.0, 0.0), -13.5);
    EXPECT_DOUBLE_EQ(compressorCurve(-30.0, -18.0, 0.5, 6.0, 2.0), -28.0); // ratio below 1 counts as 1
    EXPECT_DOUBLE_EQ(expanderCurve(-30.0, -20.0, 2.0, -18.0), -40.0);
    EXPECT_DOUBLE_EQ(expanderCurve(-50.0, -20.0, 2.0, -18.0), -68.0);
    EXPECT_DOUBLE_EQ(expanderCurve(-10.0, -20.0, 2.0, -18.0), -10.0);
}

TEST(DynamicsMath, SlidingPeakHoldsASpikeForItsWindow)
{
    SlidingPeak peak;
    peak.allocate(240);
    EXPECT_EQ(peak.push(1.0f), 1.0f);
    for (int i = 1; i < 240; ++i)
        ASSERT_EQ(peak.push(0.25f), 1.0f) << i;
    EXPECT_EQ(peak.push(0.25f), 0.25f);
    peak.clear();
    EXPECT_EQ(peak.push(0.0f), 0.0f);
}

// The block kernels give the per-frame functions' floats, bit for bit, over levels from
// silence past full scale (NaN and negatives among them) and gains across the whole range,
// with and without a knee; odd counts leave a tail for the scalar loop.
TEST(DynamicsMath, BlockKernelsMatchTheFrameFunctions)
{
    std::vector<float> levels{0.0f, -0.0f, -0.5f, 5e-8f, 6.309573e-8f, 1e-7f, std::nanf(""),
                              std::numeric_limits<float>::infinity(), 1.0f, 4.0f};
    for (int i = 0; i < 4001; ++i)
        levels.push_back(float(std::pow(10.0, (double(i) * 0.05 - 160.0) / 20.0)));
    std::vector<float> gains{0.0f, -0.0f, -144.0f, -143.99f, -200.0f, std::nanf(""), 800.0f, 764.6f, -1e-30f};
    for (int i = 0; i < 3001; ++i)
        gains.push_back(float(double(i) * 0.0713 - 150.0));
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    for (const float knee : {0.0f, 6.0f, 24.0f}) {
        SCOPED_TRACE(knee);
        std::vector<float> block = levels;
        levelsToReductions(block.data(), int(block.size()), -18.0f, knee, 0.75f);
        for (size_t i = 0; i < levels.size(); ++i)
            ASSERT_EQ(bits(block[i]), bits(compressorReduction(fastLevelDb(levels[i]), -18.0f, knee, 0.75f))) << i;
    }
    std::vector<float> block = gains;
    gainsToFactors(block.data(), int(block.size()));
    for (size_t i = 0; i < gains.size(); ++i)
        ASSERT_EQ(bits(block[i]), bits(gains[i] == 0.0f ? 1.0f : fastDbToGain(gains[i]))) << gains[i];
}

// pushAll gives the largest of the last window of values pushed however the calls are cut
// (runs shorter than the window go through the queue, longer ones in blocks), push and
// pushAll taking turns; checked against the maximum taken over each window by hand.
TEST(DynamicsMath, SlidingPeakOverRunsMatchesTheWindowMaximum)
{
    for (const int window : {1, 2, 7, 240}) {
        SCOPED_TRACE(window);
        std::vector<float> values(20000);
        uint32_t state = 12345;
        for (size_t i = 0; i < values.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Falling runs, rising runs and repeats, so the queue both grows and empties.
            const float noise = float(state >> 8) / float(1 << 24);
            values[i] = (i / 300) % 3 == 0 ? noise : (i / 300) % 3 == 1 ? float(i % 300) * 0.01f : 0.5f;
        }
        SlidingPeak peak;
        peak.allocate(window);
        const int cuts[] = {1, window, 8192, 3, window + 1, 5000, 2 * window - 1};
        size_t at = 0;
        for (int k = 0; at < values.size(); ++k) {
            const size_t n = std::min(values.size() - at, size_t(cuts[k % 7]));
            std::vector<float> run(values.begin() + qsizetype(at), values.begin() + qsizetype(at + n));
            if (k % 5 == 4) {
                for (float &v : run)
                    v = peak.push(v);
            } else {
                peak.pushAll(run.data(), int(n));
            }
            for (size_t i = 0; i < n; ++i) {
                const size_t end = at + i + 1;
                const size_t begin = end > size_t(window) ? end - size_t(window) : 0;
                ASSERT_EQ(run[i], *std::max_element(values.begin() + qsizetype(begin), values.begin() + qsizetype(end)))
                    << "frame " << at + i;
            }
            at += n;
        }
    }
}

TEST(Compressor, FullScaleSineSettlesAtTheCurve)
{
    const int rate = 48000;
    auto compressor = test::preparedEffect("compressor", {}, rate, 2);
    ASSERT_TRUE(compressor);
    auto buffer = bufferOf({test::sine(1000.0, rate, rate, 0.0), test::sine(1000.0, rate, rate, 0.0)});
    test::processInBlocks(*compressor, buffer);
    // 18 dB over the threshold, beyond the 6 dB knee, at ratio 4: 13.5 dB down.
    EXPECT_NEAR(peakDb(buffer.channel(0), rate - 4800, rate), -13.5, 0.05);
    EXPECT_NEAR(peakDb(buffer.channel(1), rate - 4800, rate), -13.5, 0.05);
    EXPECT_NEAR(compressor->readout("gainReduction"), 13.5, 0.05);
    EXPECT_EQ(compressor->readout("reduction"), 0.0);
    compressor->reset();
    EXPECT_EQ(compressor->readout("gainReduction"), 0.0);

    // Auto make-up adds half the reduction of a 0 dBFS level back.
    auto made = test::preparedEffect("compressor", numbers({{"threshold", -20.0}, {"knee", 0.0}, {"autoMakeup", 1.0}}),
                                     rate, 1);
    auto mono = bufferOf({test::sine(1000.0, rate, rate, 0.0)});
    test::processInBlocks(*made, mono);
    EXPECT_NEAR(peakDb(mono.channel(0), rate - 4800, rate), -15.0 + 7.5, 0.05);
}

TEST(Compressor, LookAheadLatencyAndLinking)
{
    struct Case {
        int rate;
        double lookAhead;
        core::Frames latency;
    };
    for (const Case c : {Case{44100, 20.0, 882}, Case{48000, 20.0, 960}, Case{48000, 0.0, 0}}) {
        SCOPED_TRACE(c.rate);
        auto compressor = test::preparedEffect("compressor", numbers({{"lookAhead", c.lookAhead}}), c.rate, 2);
        EXPECT_EQ(compressor->latencyFrames(), c.latency);
    }

    // Look-ahead holds the audio back by its latency; a quiet input passes otherwise untouched.
    const int rate = 48000;
    auto ahead = test::preparedEffect("compressor", numbers({{"lookAhead", 20.0}}), rate, 1);
    const std::vector<float> quiet = test::sine(1000.0, rate, 4800, -40.0);
    auto delayed = bufferOf({quiet});
    test::processInBlocks(*ahead, delayed);
    for (core::Frames i = 960; i < delayed.frames; i += 37)
        ASSERT_EQ(delayed.channel(0)[i], quiet[size_t(i - 960)]) << i;

    for (const bool link : {true, false}) {
        SCOPED_TRACE(link);
        auto compressor = test::preparedEffect("compressor", numbers({{"stereoLink", link ? 1.0 : 0.0}}), rate, 2);
        auto buffer = bufferOf({test::sine(1000.0, rate, rate / 2, 0.0), test::sine(1000.0, rate, rate / 2, -30.0)});
        test::processInBlocks(*compressor, buffer);
        const double right = peakDb(buffer.channel(1), rate / 4, rate / 2);
        EXPECT_NEAR(right, link ? -43.5 : -30.0, 0.1);
    }
}

TEST(Compressor, ExternalSideChainDrivesTheGain)
{
    const int rate = 48000;
    auto compressor = test::preparedEffect("compressor", numbers({{"externalSideChain", 1.0}}), rate, 1);
    auto key = bufferOf({test::sine(1000.0, rate, 512, 0.0)});
    std::vector<float> quiet = test::sine(1000.0, rate, rate / 2, -30.0);
    float *keyChannel = key.channel(0);
    for (core::Frames h = 0; h + 512 <= core::Frames(quiet.size()); h += 512) {
        const core::AudioBlock side{&keyChannel, 1, 512};
        compressor->setSideChain(&side);
        float *p = quiet.data() + h;
        compressor->process(core::AudioBlock{&p, 1, 512});
    }
    // The quiet input is turned down by the loud key's 13.5 dB.
    EXPECT_NEAR(peakDb(quiet.data(), rate / 4, rate / 2 - 512), -43.5, 0.2);

    // Without a side-chain for a block the compressor listens to its own input again.
    std::vector<float> alone = test::sine(1000.0, rate, rate / 2, -30.0);
    float *p = alone.data();
    compressor->process(core::AudioBlock{&p, 1, core::Frames(alone.size())});
    EXPECT_NEAR(peakDb(alone.data(), rate / 4, rate / 2), -30.0, 0.1);
}

TEST(Limiter, OutputStaysUnderTheCeiling)
{
    const int rate = 48000;
    struct Case {
        const char *name;
        core::ParamValues values;
        double ceilingDb;
    };
    const Case cases[] = {
        {"default", {}, -0.3},
        {"boost 12", numbers({{"inputGain", 12.0}}), -0.3},
        {"ceiling -6, fast", numbers({{"ceiling", -6.0}, {"release", 1.0}, {"lookAhead", 0.5}}), -6.0},
        {"true peak", numbers({{"ceiling", -1.0}, {"truePeak", 1.0}, {"inputGain", 6.0}}), -1.0},
        {"unlinked", numbers({{"link", 0.0}, {"inputGain", 20.0}}), -0.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto limiter = test::preparedEffect("limiter", c.values, rate, 2);
        auto buffer = square(rate, rate, 100.0, 1.0f);
        std::vector<float> noise = test::whiteNoise(rate, -3.0, 7);
        std::copy(noise.begin(), noise.end(), buffer.channel(1));
        test::processInBlocks(*limiter, buffer, 333);
        const float ceiling = float(std::pow(10.0, c.ceilingDb / 20.0));
        EXPECT_LE(buffer.peak(), ceiling * 1.00001f);
        EXPECT_GT(limiter->readout("gainReduction"), 0.0);
    }

    auto limiter = test::preparedEffect("limiter", {}, rate, 2);
    EXPECT_EQ(limiter->latencyFrames(), 240);
    auto truePeak = test::preparedEffect("limiter", numbers({{"truePeak", 1.0}}), rate, 2);
    EXPECT_GT(truePeak->latencyFrames(), 240);

    // A full-scale square leaves at the ceiling; its readout shows the 0.3 dB.
    auto squareWave = square(rate, rate / 2, 100.0, 1.0f);
    test::processInBlocks(*limiter, squareWave);
    EXPECT_NEAR(peakDb(squareWave.channel(0), rate / 4, rate / 2), -0.3, 0.01);
    EXPECT_NEAR(limiter->readout("gainReduction"), 0.3, 0.01);

    // With link off a loud left channel leaves the right one alone.
    auto unlinked = test::preparedEffect("limiter", numbers({{"link", 0.0}}), rate, 2);
    auto pair = bufferOf({test::sine(1000.0, rate, rate / 2, 6.0), test::sine(1000.0, rate, rate / 2, -6.0)});
    test::processInBlocks(*unlinked, pair);
    EXPECT_NEAR(peakDb(pair.channel(1), rate / 4, rate / 2), -6.0, 0.01);
}

TEST(Gate, ClosedGateFollowsTheExpanderCurve)
{
    const int rate = 48000;
    // Right after prepare the gate is closed: quiet audio is down by the full range.
    auto gate = test::preparedEffect("gate", {}, rate, 1);
    auto quiet = bufferOf({test::sine(1000.0, rate, 4800, -70.0)});
    test::processInBlocks(*gate, quiet, 4800);
    EXPECT_NEAR(peakDb(quiet.channel(0), 0, 4800), -130.0, 0.1);
    EXPECT_NEAR(gate->readout("gainReduction"), 60.0, 0.01);

    struct Case {
        double levelDb;
        double expectedDb;
    };
    // Ratio 2, range -18: 10 dB under the threshold loses 10 dB, 30 dB under stops at the floor.
    for (const Case c : {Case{-50.0, -60.0}, Case{-70.0, -88.0}}) {
        SCOPED_TRACE(c.levelDb);
        auto expander = test::preparedEffect("gate", numbers({{"ratio", 2.0}, {"range", -18.0}}), rate, 1);
        auto buffer = bufferOf({test::sine(1000.0, rate, rate, c.levelDb)});
        test::processInBlocks(*expander, buffer);
        EXPECT_NEAR(peakDb(buffer.channel(0), rate / 2, rate), c.expectedDb, 0.05);
    }

    // An opened gate stays open 2 dB under the threshold (within the hysteresis).
    auto open = test::preparedEffect("gate", {}, rate, 1);
    std::vector<float> x = test::sine(1000.0, rate, rate / 10, -30.0);
    const std::vector<float> under = test::sine(1000.0, rate, rate, -42.0);
    x.insert(x.end(), under.begin(), under.end());
    auto opened = bufferOf({x});
    test::processInBlocks(*open, opened);
    EXPECT_NEAR(peakDb(opened.channel(0), opened.frames - rate / 2, opened.frames), -42.0, 0.01);
    EXPECT_EQ(open->readout("gainReduction"), 0.0);
}

TEST(Gate, HoldCountsFramesBelowTheHysteresis)
{
    const int rate = 48000;
    auto gate = test::preparedEffect("gate", numbers({{"attack", 0.05}, {"release", 5.0}}), rate, 1);
    // Open on a loud stretch, then go silent: the detector still sees the loud peak for
    // its 5 ms window (240 frames), then 2400 frames of hold, then the gate closes.
    std::vector<float> x(static_cast<size_t>(rate / 5), 0.0f);
    std::fill(x.begin(), x.begin() + 4800, 0.5f);
    std::fill(x.begin() + 4800, x.end(), 0.001f); // -60 dBFS: under threshold - hysteresis
    auto buffer = bufferOf({x});
    test::processInBlocks(*gate, buffer, 64);
    const core::Frames lastLoud = 4799;
    // The detected level first falls below the line at lastLoud + 240, which counts 1;
    // the frame counting 2401 closes the gate and its gain starts to fall.
    const core::Frames closes = lastLoud + 240 + 2400;
    EXPECT_EQ(buffer.channel(0)[closes - 1], 0.001f);
    EXPECT_LT(buffer.channel(0)[closes], 0.001f);
    EXPECT_LT(buffer.channel(0)[closes + 50], 0.0009f);
}

TEST(DeEsser, ReducesTheBandByHalfTheExcess)
{
    const int rate = 48000;
    struct Case {
        const char *name;
        core::ParamValues values;
        double frequency;
        double levelDb;
        double expectedDb;
    };
    const Case cases[] = {
        // Band at -20 dBFS: 5 dB; at -10 and 0 dBFS the 10 dB maximum.
        {"wide -20", numbers({{"mode", 0.0}}), 6000.0, -20.0, -25.0},
        {"wide -10", numbers({{"mode", 0.0}}), 6000.0, -10.0, -20.0},
        {"wide 0", numbers({{"mode", 0.0}}), 6000.0, 0.0, -10.0},
        {"split centre", {}, 6000.0, -18.0, -24.0},
        {"split far below", {}, 200.0, -6.0, -6.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto deEsser = test::preparedEffect("deEsser", c.values, rate, 1);
        auto buffer = bufferOf({test::sine(c.frequency, rate, rate / 2, c.levelDb)});
        test::processInBlocks(*deEsser, buffer);
        EXPECT_NEAR(peakDb(buffer.channel(0), rate / 4, rate / 2), c.expectedDb, 0.15);
    }

    auto listen = test::preparedEffect("deEsser", numbers({{"listen", 1.0}}), rate, 1);
    auto buffer = bufferOf({test::sine(200.0, rate, rate / 2, -6.0)});
    test::processInBlocks(*listen, buffer);
    // A Q of 1.5 band-pass at 6 kHz lets almost nothing of 200 Hz through.
    EXPECT_LT(peakDb(buffer.channel(0), rate / 4, rate / 2), -35.0);
}

TEST(MultibandCompressor, NeutralSettingsSumFlat)
{
    const int rate = 48000;
    core::ParamValues neutral;
    for (int b = 1; b <= 4; ++b) {
        neutral.numbers.insert(QStringLiteral("band%1Threshold").arg(b), 0.0);
        neutral.numbers.insert(QStringLiteral("band%1Ratio").arg(b), 1.0);
    }
    for (const double frequency : {50.0, 120.0, 500.0, 1000.0, 3000.0, 6000.0, 12000.0}) {
        SCOPED_TRACE(frequency);
        auto multiband = test::preparedEffect("multibandCompressor", neutral, rate, 1);
        EXPECT_EQ(multiband->latencyFrames(), 0);
        auto buffer = bufferOf({test::sine(frequency, rate, rate / 2, -6.0)});
        test::processInBlocks(*multiband, buffer);
        // RMS: the phase shift moves the samples of a high tone off its crests.
        EXPECT_NEAR(test::rmsDb(buffer.channel(0) + rate / 4, rate / 4), -6.0 - 3.0103, 0.02);
    }
}

TEST(MultibandCompressor, SoloSilencesTheOtherBands)
{
    const int rate = 48000;
    core::ParamValues values = numbers({{"band2Solo", 1.0}, {"band3Solo", 1.0}});
    for (int b = 1; b <= 4; ++b) // no compression: only the solo weights act
        values.numbers.insert(QStringLiteral("band%1Ratio").arg(b), 1.0);
    auto multiband = test::preparedEffect("multibandCompressor", values, rate, 1);
    struct Case {
        double frequency;
        bool heard;
    };
    // 40 Hz lies in band 1, 15 kHz in band 4; 1 kHz sits on the crossover of bands 2 and 3.
    for (const Case c : {Case{40.0, false}, Case{15000.0, false}, Case{1000.0, true}}) {
        SCOPED_TRACE(c.frequency);
        multiband->reset();
        auto buffer = bufferOf({test::sine(c.frequency, rate, rate / 2, -6.0)});
        test::processInBlocks(*multiband, buffer);
        const double level = test::rmsDb(buffer.channel(0) + rate / 4, rate / 4);
        if (c.heard)
            EXPECT_NEAR(level, -9.03, 0.1);
        else
            EXPECT_LT(level, -40.0);
    }
}

TEST(MultibandCompressor, LimiterHoldsTheCeilingAndForgetsOldAudio)
{
    const int rate = 48000;
    core::ParamValues on = numbers({{"limiter", 1.0}, {"outputGain", 12.0}});
    auto multiband = test::preparedEffect("multibandCompressor", on, rate, 2);
    EXPECT_EQ(multiband->latencyFrames(), 240);
    auto loud = bufferOf({test::sine(1000.0, rate, rate / 2, 0.0), test::sine(300.0, rate, rate / 2, 0.0)});
    test::processInBlocks(*multiband, loud);
    EXPECT_LE(loud.peak(), float(std::pow(10.0, -0.3 / 20.0)) * 1.00001f);
    EXPECT_GT(multiband->readout("gainReduction1") + multiband->readout("gainReduction2"), 0.0);
    EXPECT_EQ(multiband->readout("gainReduction"), 0.0);

    // Switched off, then on again: the limiter's delay must not replay the loud audio
    // it held when it was switched off.
    core::ParamValues off = on;
    off.numbers[QStringLiteral("limiter")] = 0.0;
    multiband->setParams(off);
    EXPECT_EQ(multiband->latencyFrames(), 0);
    core::AudioBuffer silence(2, 4096);
    test::processInBlocks(*multiband, silence);
    multiband->setParams(on);
    core::AudioBuffer after(2, 1024);
    test::processInBlocks(*multiband, after);
    EXPECT_LT(after.peak(), 0.01f);
}
