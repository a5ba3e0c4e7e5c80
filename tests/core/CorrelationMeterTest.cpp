/*
 * Checks the stereo correlation meter and the reduction of sample pairs to scope points. The meter
 * keeps running averages of the two squares and the product, so its tests feed signals through
 * update and read either the value or the averages themselves. The scope tests call a plain
 * function that fills a caller's array and returns the number of points written.
 */
#include "dsp/CorrelationMeter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace cv;

namespace {

constexpr int kCorrelationRate = 48000;

// Returns the reading after the last block, so it favours the end of the signal. The right channel
// must be at least as long as the left. Two seconds are 96000 samples: 187 full blocks and a last
// one of 256, which the min keeps within the data.
double correlationOf(const std::vector<float> &left, const std::vector<float> &right)
{
    dsp::CorrelationMeter meter;
    meter.init(kCorrelationRate, 300);
    // Engine-sized blocks.
    for (size_t i = 0; i < left.size(); i += 512)
        meter.update(left.data() + i, right.data() + i, int32_t(std::min<size_t>(512, left.size() - i)));
    return meter.value();
}

std::vector<float> scaled(std::vector<float> v, float gain)
{
    for (float &x : v)
        x *= gain;
    return v;
}

std::vector<float> sum(const std::vector<float> &a, const std::vector<float> &b)
{
    std::vector<float> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + b[i];
    return out;
}

} // namespace

TEST(CorrelationMeter, KnownSignalPairs)
{
    const int64_t n = 2 * kCorrelationRate;
    const std::vector<float> tone = test::sine(440, kCorrelationRate, n, -6);
    const std::vector<float> quadrature = test::sine(440, kCorrelationRate, n, -6, std::numbers::pi / 2);
    const std::vector<float> noiseA = test::whiteNoise(n, -20, 1);
    const std::vector<float> noiseB = test::whiteNoise(n, -20, 2);
    const std::vector<float> silence(size_t(n), 0.0f);
    struct Case {
        const char *what;
        std::vector<float> left, right;
        double expected, tolerance;
    };
    // A gain on one side cancels out, since it scales the product and the root of the power alike;
    // only its sign remains. The noise and quadrature rows need wider tolerances because a finite
    // average does not cancel completely. With silence on either side a plain quotient would be 0
    // / 0, so the meter has to return exactly 0.
    const Case cases[] = {
        {"identical", tone, tone, 1.0, 1e-9},
        {"identical at different levels", tone, scaled(tone, 0.25f), 1.0, 1e-9},
        {"inverted", tone, scaled(tone, -1.0f), -1.0, 1e-9},
        {"inverted noise", noiseA, scaled(noiseA, -0.5f), -1.0, 1e-9},
        {"uncorrelated noise", noiseA, noiseB, 0.0, 0.05},
        {"sine against cosine", tone, quadrature, 0.0, 0.01},
        // corr(a, a + b) for independent a, b of equal power is 1 / sqrt(2).
        {"half shared", noiseA, sum(noiseA, noiseB), std::sqrt(0.5), 0.03},
        {"silence", silence, silence, 0.0, 0.0},
        {"one side silent", tone, silence, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(correlationOf(c.left, c.right), c.expected, c.tolerance);
    }
}

TEST(CorrelationMeter, TimeConstant)
{
    // A step into the averages reaches 1 - 1/e of its final value after one time constant.
    const std::vector<float> ones(300 * kCorrelationRate / 1000, 1.0f);
    dsp::CorrelationMeter meter;
    meter.init(kCorrelationRate, 300);
    meter.update(ones.data(), ones.data(), int32_t(ones.size()));
    EXPECT_NEAR(meter.meanLeftSquared, 1.0 - std::exp(-1.0), 1e-4);
    EXPECT_NEAR(meter.meanProduct, 1.0 - std::exp(-1.0), 1e-4);

    // The last pair has two negative values whose product is positive, so a check on the product
    // alone would let it through.
    for (auto [rate, ms] : {std::pair{0.0, 300.0}, {48000.0, 0.0}, {-1.0, -5.0}}) {
        meter.init(rate, ms);
        EXPECT_EQ(meter.coefficient, 1.0) << rate << " Hz, " << ms << " ms";
    }
}

TEST(CorrelationMeter, SilenceAndNonFiniteSamplesLeaveNoResidue)
{
    const std::vector<float> tone = test::sine(1000, kCorrelationRate, kCorrelationRate, -3);
    dsp::CorrelationMeter meter;
    meter.init(kCorrelationRate, 300);
    meter.update(tone.data(), tone.data(), int32_t(tone.size()));
    // 30 seconds are 100 time constants. Decay alone would leave a factor of about 4e-44, which a
    // double still holds, so the exact zeros below require the meter to drop tiny remainders.
    const std::vector<float> silence(size_t(30 * kCorrelationRate), 0.0f);
    meter.update(silence.data(), silence.data(), int32_t(silence.size()));
    EXPECT_EQ(meter.meanLeftSquared, 0.0);
    EXPECT_EQ(meter.meanRightSquared, 0.0);
    EXPECT_EQ(meter.meanProduct, 0.0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN that got into a running average would stay there for good. The tone that follows must
    // therefore bring the reading back to 1 without another init.
    meter.update(&nan, tone.data(), 1);
    EXPECT_EQ(meter.value(), 0.0);
    meter.update(tone.data(), tone.data(), int32_t(tone.size()));
    EXPECT_NEAR(meter.value(), 1.0, 1e-9);
}

TEST(ScopePoints, ReductionKeepsTheLoudestPairOfEachSegment)
{
    // Quiet noise with one loud pair planted in each of the 256 segments of a 1000-sample block
    // (segment j covers 1000 j / 256 up to 1000 (j + 1) / 256).
    std::vector<float> left = test::whiteNoise(1000, -40, 5);
    std::vector<float> right = test::whiteNoise(1000, -40, 6);
    std::vector<int> loudest(256);
    for (int j = 0; j < 256; ++j) {
        // Integer division gives segments of 3 or 4 samples: segment 0 is 0 to 2, segment 1 is 3
        // to 6. The j * 7 term varies the place inside them, so segment 1 gets its loud pair at 3
        // + 7 % 4 = 6.
        const int begin = 1000 * j / 256, end = 1000 * (j + 1) / 256;
        loudest[size_t(j)] = begin + (j * 7) % (end - begin);
        left[size_t(loudest[size_t(j)])] = 0.5f;
        // The right value differs for each j, so a point taken from a neighbouring segment is
        // noticed.
        right[size_t(loudest[size_t(j)])] = -0.25f - float(j) / 2048;
    }
    std::vector<dsp::ScopePoint> points(300);
    ASSERT_EQ(dsp::scopePoints(left.data(), right.data(), 1000, 256, points.data(), false), 256);
    for (int j = 0; j < 256; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(points[size_t(j)].x, 0.5f);
        EXPECT_EQ(points[size_t(j)].y, right[size_t(loudest[size_t(j)])]);
    }

    // Equal loudness everywhere: the first pair of each segment wins.
    std::vector<float> alternating(1000);
    // Neighbours differ only in sign, so the sign shows which pair was taken: segment 1 starts at
    // 3 and must give 0.5.
    for (int i = 0; i < 1000; ++i)
        alternating[size_t(i)] = (i % 2) ? 0.5f : -0.5f;
    ASSERT_EQ(dsp::scopePoints(alternating.data(), alternating.data(), 1000, 256, points.data(), false), 256);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(points[size_t(j)].x, alternating[size_t(1000 * j / 256)]) << j;
}

TEST(ScopePoints, ShortBlocksRotationAndEmptyRequests)
{
    const std::vector<float> left = test::sine(300, kCorrelationRate, 100, -6);
    const std::vector<float> right = test::whiteNoise(100, -10, 9);
    std::vector<dsp::ScopePoint> points(256);
    // With fewer pairs than points allowed, each pair is passed through unchanged and the return
    // value is the block length.
    ASSERT_EQ(dsp::scopePoints(left.data(), right.data(), 100, 256, points.data(), false), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(points[size_t(i)].x, left[size_t(i)]);
        EXPECT_EQ(points[size_t(i)].y, right[size_t(i)]);
    }

    struct Case {
        float l, r, x, y;
    };
    // Rotation gives x = (R - L) / sqrt(2) and y = (L + R) / sqrt(2), so a signal on the left only
    // lands in the upper left.
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f, 0.70710678f},   // mono: vertical
        {0.5f, -0.5f, -0.70710678f, 0.0f}, // out of phase: horizontal
        {1.0f, 0.0f, -0.70710678f, 0.70710678f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "L " << c.l << ", R " << c.r);
        dsp::ScopePoint p;
        ASSERT_EQ(dsp::scopePoints(&c.l, &c.r, 1, 256, &p, true), 1);
        EXPECT_NEAR(p.x, c.x, 1e-7);
        EXPECT_NEAR(p.y, c.y, 1e-7);
    }

    EXPECT_EQ(dsp::scopePoints(left.data(), right.data(), 0, 256, points.data(), true), 0);
    EXPECT_EQ(dsp::scopePoints(left.data(), right.data(), 100, 0, points.data(), true), 0);
    EXPECT_EQ(dsp::scopePoints(left.data(), right.data(), -5, -1, points.data(), true), 0);
}
