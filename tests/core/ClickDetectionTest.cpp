/*
 * Runs the click scan over synthetic noise and sines with single samples overwritten, and checks
 * what is reported, where and how strongly. Most tests go through one helper that wraps the
 * channels in a memory source, requires the scan to succeed and returns its findings. The
 * cancellation check calls the scan directly, because there the failure flag has to be set.
 */
#include "dsp/ClickDetection.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using cv::dsp::Finding;
using cv::dsp::FindingKind;

namespace {

constexpr int kClickRate = 48000;
constexpr qint64 kSuperBlock = 256 * 480; // frames per super-block at 48 kHz

// A negative length means from start to the end of the buffer. The flag starts out true, so the
// scan has to clear it itself to pass. The buffer is a named local because the source only points
// at its samples.
QList<Finding> clicks(const std::vector<std::vector<float>> &channels, qint64 start = 0, qint64 length = -1,
                      dsp::ClickScanOptions options = {})
{
    const core::AudioBuffer buffer = test::bufferOf(channels);
    dsp::MemorySource source(buffer, kClickRate);
    bool failed = true;
    const QList<Finding> found =
        dsp::scanClicks(source, start, length < 0 ? buffer.frames - start : length, options, {}, &failed);
    EXPECT_FALSE(failed);
    return found;
}

std::vector<float> quiet(int64_t frames, uint32_t seed = 1)
{
    return test::whiteNoise(frames, -60.0, seed);
}

} // namespace

TEST(ClickDetection, SilenceAndSteadySinesGiveNothing)
{
    EXPECT_TRUE(clicks({std::vector<float>(kClickRate, 0.0f)}).isEmpty());
    for (double f : {50.0, 1000.0, 7000.0, 15000.0}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(clicks({test::sine(f, kClickRate, kClickRate, -6.0)}).isEmpty());
    }
}

TEST(ClickDetection, InsertedClicksAreFoundWhereTheyAre)
{
    struct Case {
        const char *name;
        std::vector<qint64> positions; // full-scale samples
        std::vector<qint64> expectedStarts;
    };
    // A finding starts one frame before the damaged sample, so 30000 gives 29999, while a click at
    // 0 has no earlier frame and stays at 0. The last row puts the click on the final frame of the
    // first super-block, so the finding has to come out once and whole although its ringing runs
    // into the next.
    const Case cases[] = {
        {"one click", {30000}, {29999}},
        {"two clicks less than 12 frames apart merge", {30000, 30008}, {29999}},
        {"two clicks far apart", {30000, 90000}, {29999, 89999}},
        {"at the file start, cut to the range start", {0}, {0}},
        {"straddling a super-block boundary", {kSuperBlock - 1}, {kSuperBlock - 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Different seeds keep the channels independent. Only channel 1 gets clicks, so anything
        // reported for the quiet channel 0 breaks the size check.
        std::vector<float> right = quiet(3 * kSuperBlock, 2);
        for (qint64 p : c.positions)
            right[size_t(p)] = 1.0f;
        const QList<Finding> found = clicks({quiet(3 * kSuperBlock), right});
        ASSERT_EQ(found.size(), qsizetype(c.expectedStarts.size()));
        for (size_t i = 0; i < c.expectedStarts.size(); ++i) {
            const Finding &f = found[qsizetype(i)];
            EXPECT_EQ(f.kind, FindingKind::Click);
            EXPECT_EQ(f.channel, 1);
            EXPECT_EQ(f.start, c.expectedStarts[i]);
            EXPECT_GT(f.length, 2);
            EXPECT_LT(f.length, 40); // the click plus the filter's short ringing
            EXPECT_GT(f.value, 50.0);
            EXPECT_DOUBLE_EQ(f.severity, 1.0);
        }
    }
}

TEST(ClickDetection, LongBurstsAreNotClicks)
{
    std::vector<float> x = quiet(kClickRate);
    const std::vector<float> burst = test::whiteNoise(480, -6.0, 9); // 10 ms
    std::copy(burst.begin(), burst.end(), x.begin() + 20000);
    EXPECT_TRUE(clicks({x}).isEmpty());
}

TEST(ClickDetection, RangeAndOrder)
{
    std::vector<float> a = quiet(kClickRate), b = quiet(kClickRate, 2);
    a[30000] = b[10000] = b[30000] = -1.0f;
    a[5000] = 1.0f; // outside the scanned range
    // The third argument is a length, so frames 8000 to 37999 are scanned. Findings are sorted by
    // start and then by channel, which puts channel 1's click at 9999 first and lets channel 0 win
    // the tie at 29999.
    const QList<Finding> found = clicks({a, b}, 8000, 30000);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].start, 9999);
    EXPECT_EQ(found[1].start, 29999);
    EXPECT_EQ(found[1].channel, 0);
    EXPECT_EQ(found[2].channel, 1);
}

TEST(ClickDetection, DamagedSamplesAreReportedNotPropagated)
{
    // NaN must not reach the filter or the medians: the damage is reported once, and a
    // real click later in the same channel is still found.
    std::vector<float> x = quiet(kClickRate);
    // Two adjacent bad samples of different kinds, which must come out as a single finding.
    x[20000] = std::numeric_limits<float>::quiet_NaN();
    x[20001] = std::numeric_limits<float>::infinity();
    x[40000] = 1.0f;
    const QList<Finding> found = clicks({x});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].start, 19999);
    EXPECT_DOUBLE_EQ(found[0].severity, 1.0);
    EXPECT_EQ(found[1].start, 39999);

    const core::AudioBuffer samples = test::bufferOf({x}); // outlives the source

    dsp::MemorySource source(samples, kClickRate);
    bool failed = false;
    // These samples gave two findings above, so the empty list is due to the callback returning
    // false. The flag starts out false here, so the scan has to set it.
    EXPECT_TRUE(dsp::scanClicks(source, 0, kClickRate, {}, [](double) { return false; }, &failed).isEmpty());
    EXPECT_TRUE(failed);
}

TEST(ClickDetection, SensitivitySetsTheThresholdFactor)
{
    // The value is the peak over the local noise level, whatever the sensitivity; a click
    // standing 8 times above it passes the factor 5.5 of sensitivity 100, not 10.5 of 0.
    std::vector<float> x = quiet(kClickRate);
    x[20000] = 0.05f;
    dsp::ClickScanOptions keen;
    keen.sensitivity = 100;
    const QList<Finding> probe = clicks({x}, 0, -1, keen);
    ASSERT_EQ(probe.size(), 1);
    // Rescales the sample by its measured ratio to land near 8: a probe value of 40 would give
    // 0.05 * 8 / 40 = 0.01. The noise under the click shifts the result a little, hence the
    // tolerance below.
    x[20000] = float(0.05 * 8.0 / probe[0].value);
    const QList<Finding> found = clicks({x}, 0, -1, keen);
    ASSERT_EQ(found.size(), 1);
    EXPECT_NEAR(found[0].value, 8.0, 0.5);
    // Severity grows from 0 at the threshold: 8 / 5.5 is 1.45, and 0.45 * 0.25 gives about 0.11.
    EXPECT_NEAR(found[0].severity, (8.0 / 5.5 - 1.0) * 0.25, 0.05);
    dsp::ClickScanOptions dull;
    dull.sensitivity = 0;
    EXPECT_TRUE(clicks({x}, 0, -1, dull).isEmpty());
}
