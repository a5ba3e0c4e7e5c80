#include "FilterMeasure.h"
#include "dsp/fx/filter/ParametricEq.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace cv;
using namespace cv::dsp;
using namespace cv::dsp::fx;
using cv::filtertest::numbers;

namespace {

constexpr int kEqRate = 48000;

std::array<EqBand, kEqBandCount> bandsOf(const core::ParamValues &values)
{
    std::array<EqBand, kEqBandCount> bands{};
    readEqBands(values, bands.data());
    return bands;
}

} // namespace

TEST(ParametricEq, DefaultsPassAudioBitForBit)
{
    ParametricEq eq;
    eq.prepare({kEqRate, 1, 4096, false});
    const std::vector<float> input = test::whiteNoise(20000, -12.0, 7);
    std::vector<float> x = input;
    filtertest::runMono(eq, x, 1000);
    EXPECT_EQ(x, input);

    const auto bands = bandsOf({});
    for (const double f : {20.0, 100.0, 1000.0, 15000.0})
        EXPECT_EQ(eqResponseDb(bands.data(), kEqBandCount, -3.5, kEqRate, f), -3.5) << f;
}

// What the editor draws (eqResponseDb) is what the processor does, measured from its impulse
// response; and the curves meet the cookbook's defining points.
TEST(ParametricEq, MeasuredResponseEqualsDrawnCurve)
{
    struct Case {
        const char *name;
        core::ParamValues values;
        double outputDb;
        double checkHz; // a frequency with a figure known from the filter's definition
        double checkDb;
    };
    const Case cases[] = {
        {"peak +6 at 1 kHz", numbers({{"band5Frequency", 1000}, {"band5Gain", 6}}), 0, 1000, 6.0},
        {"low shelf +8 at 200 Hz", numbers({{"band2Frequency", 200}, {"band2Gain", 8}}), 0, 200, 4.0},
        {"high shelf -10 at 5 kHz", numbers({{"band7Frequency", 5000}, {"band7Gain", -10}}), 0, 5000, -5.0},
        {"low-pass 2 kHz", numbers({{"band8Enabled", 1}, {"band8Frequency", 2000}}), 0, 2000, -3.0103},
        {"high-pass 100 Hz", numbers({{"band1Enabled", 1}, {"band1Frequency", 100}}), 0, 100, -3.0103},
        {"band-pass 3 kHz", numbers({{"band4Type", EqBandPass}, {"band4Frequency", 3000}, {"band4Q", 2}}), 0, 3000, 0.0},
        {"four peaks and output gain",
         numbers({{"band3Gain", -3}, {"band4Gain", 2}, {"band5Gain", -2}, {"band6Gain", 3}, {"outputGain", -1.5}}),
         -1.5, 0, 0},
        {"notch 60 Hz", numbers({{"band4Type", EqNotch}, {"band4Frequency", 60}, {"band4Q", 2}}), 0, 0, 0},
    };
    const double probes[] = {25, 60, 100, 200, 440, 1000, 2000, 3000, 5000, 9000, 16000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParametricEq eq;
        eq.setParams(c.values);
        eq.prepare({kEqRate, 1, 4096, false});
        const std::vector<float> h = filtertest::impulseResponse(eq, 1 << 16);
        const auto bands = bandsOf(c.values);
        for (const double f : probes) {
            const double drawn = eqResponseDb(bands.data(), kEqBandCount, c.outputDb, kEqRate, f);
            if (drawn < -60.0)
                continue; // float samples: no point reading the noise floor
            EXPECT_NEAR(filtertest::dtftDb(h, f, kEqRate), drawn, 0.01) << f << " Hz";
        }
        if (c.checkHz > 0) {
            EXPECT_NEAR(eqResponseDb(bands.data(), kEqBandCount, 0, kEqRate, c.checkHz), c.checkDb, 1e-3);
        }
    }
}

TEST(ParametricEq, BandReadingAndDesignEdges)
{
    // Types round halves away from zero; unknown types are flat.
    struct TypeCase {
        double value;
        int type;
    };
    for (const TypeCase &t : {TypeCase{2.5, EqLowPass}, TypeCase{7, 7}, TypeCase{-1, -1}, TypeCase{-0.4, EqPeak}}) {
        const auto bands = bandsOf(numbers({{"band3Type", t.value}, {"band3Gain", 5}}));
        EXPECT_EQ(bands[2].type, t.type) << t.value;
    }
    EXPECT_EQ(eqBandCoefficients(bandsOf(numbers({{"band3Type", 7}, {"band3Gain", 5}}))[2], kEqRate),
              BiquadCoefficients{});
    EXPECT_EQ(eqBandCoefficients(bandsOf(numbers({{"band3Type", -1}, {"band3Gain", 5}}))[2], kEqRate),
              BiquadCoefficients{});

    // A preset naming only band 3 leaves the other bands at their defaults.
    const auto bands = bandsOf(numbers({{"band3Gain", -4}, {"band3Q", 1.4}}));
    EXPECT_FALSE(bands[0].enabled);
    EXPECT_EQ(bands[0].type, EqHighPass);
    EXPECT_EQ(bands[0].frequency, 30.0);
    EXPECT_EQ(bands[2].q, 1.4);
    EXPECT_EQ(bands[3].q, 1.0);
    EXPECT_EQ(bands[6].q, 0.7071);
    EXPECT_EQ(bands[7].frequency, 18000.0);

    // At 44.1 kHz a low-pass above Nyquist is bypassed, a high-pass is kept at 0.49 x rate.
    const EqBand lowPass{true, EqLowPass, 25000, 0, 0.7071};
    const EqBand highPass{true, EqHighPass, 25000, 0, 0.7071};
    EXPECT_EQ(eqBandCoefficients(lowPass, 44100), BiquadCoefficients{});
    EXPECT_EQ(eqBandCoefficients(highPass, 44100), designBiquad(BiquadHighPass, 44100, 21609, 0.7071, 0));

    // A peak at 0 dB is the identity and skipped; +0.1 dB is processed.
    const EqBand flatPeak{true, EqPeak, 1000, 0, 1};
    EXPECT_EQ(eqBandCoefficients(flatPeak, kEqRate), BiquadCoefficients{});
    ParametricEq eq;
    eq.setParams(numbers({{"band5Gain", 0.1}}));
    eq.prepare({kEqRate, 1, 4096, false});
    const std::vector<float> input = test::sine(1500, kEqRate, 4096, -6);
    std::vector<float> x = input;
    filtertest::runMono(eq, x);
    EXPECT_NE(x, input);
    EXPECT_NEAR(test::rmsDb(x.data() + 2048, 2048) - test::rmsDb(input.data() + 2048, 2048), 0.1, 0.005);
}

TEST(ParametricEq, OutputGainGlidesAfterAudioAndJumpsBefore)
{
    // Before the first block a change jumps: the very first sample has the new gain.
    ParametricEq eq;
    eq.prepare({kEqRate, 2, 4096, false});
    eq.setParams(numbers({{"outputGain", -6}}));
    std::vector<float> left(2000, 1.0f), right(2000, 1.0f);
    float *channels[] = {left.data(), right.data()};
    eq.process({channels, 2, 1000});
    EXPECT_FLOAT_EQ(left[0], float(std::pow(10.0, -6.0 / 20.0)));

    // Once audio has run, the factor moves linearly over 20 ms (960 frames at 48 kHz).
    eq.setParams(numbers({{"outputGain", 0}}));
    float *rest[] = {left.data() + 1000, right.data() + 1000};
    eq.process({rest, 2, 1000});
    const double from = std::pow(10.0, -6.0 / 20.0);
    for (const int k : {1, 480, 959}) {
        const double expected = from + (1.0 - from) * k / 960.0;
        EXPECT_NEAR(left[size_t(1000 + k - 1)], expected, 1e-6) << k;
        EXPECT_EQ(left[size_t(1000 + k - 1)], right[size_t(1000 + k - 1)]);
    }
    EXPECT_EQ(left[1960], 1.0f);
    EXPECT_EQ(left[1999], 1.0f);
}

TEST(ParametricEq, LeavesChannelsBeyondThePreparedOnesAlone)
{
    ParametricEq eq;
    eq.setParams(numbers({{"band5Gain", 12}}));
    eq.prepare({kEqRate, 1, 4096, false});
    const std::vector<float> input = test::sine(1500, kEqRate, 512, -6);
    std::vector<float> a = input, b = input;
    float *channels[] = {a.data(), b.data()};
    eq.process({channels, 2, 512});
    EXPECT_NE(a, input);
    EXPECT_EQ(b, input);
}

// Another tool's equalizer with the same cookbook peaks: the outputs agree to a few float steps.
TEST(ParametricEq, MatchesSoxEqualizer)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    // Quiet enough that no sample reaches full scale, where the other tool would clip.
    const std::vector<float> input = test::whiteNoise(kEqRate, -30.0, 21);
    std::vector<float> theirs;
    const QString failure = filtertest::throughSox(
        input, kEqRate,
        QString("equalizer 250 1q -3 equalizer 600 1q 2 equalizer 1500 1q -2 equalizer 4000 2q 6").split(' '), &theirs);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ParametricEq eq;
    eq.setParams(numbers({{"band3Gain", -3}, {"band4Gain", 2}, {"band5Gain", -2}, {"band6Gain", 6}, {"band6Q", 2}}));
    eq.prepare({kEqRate, 1, 4096, true});
    std::vector<float> ours = input;
    filtertest::runMono(eq, ours);
    EXPECT_LT(filtertest::largestDifferenceDb(ours, theirs), -130.0);
}
