/*
 * Runs the clipping, DC offset, phase and dropout scans over noise and sines with planted damage,
 * and checks the kind, place, size and severity of what they report. One template helper builds
 * the source, runs a given scan over the whole buffer and returns the findings with the failure
 * flag. The last test calls the scans directly, to reach empty sources and ranges the helper
 * cannot express. An empty list with the flag clear means nothing was found; with the flag set it
 * means the scan was stopped.
 */
#include "dsp/Diagnostics.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using cv::dsp::Finding;
using cv::dsp::FindingKind;

namespace {

struct Scanned {
    QList<Finding> findings;
    // Starts as true so that a scan which never writes the flag counts as failed.
    bool failed = true;
};

// Both template types are deduced from the call. The scan arrives as a function pointer, which
// carries no default arguments, so each parameter is passed explicitly. The findings are returned
// by value because buffer and source end with this function.
template <typename Options, typename Scan>
Scanned runScan(Scan scan, const std::vector<std::vector<float>> &channels, const Options &options,
            core::ProgressFn progress = {})
{
    const core::AudioBuffer buffer = test::bufferOf(channels);
    dsp::MemorySource source(buffer, 48000);
    Scanned s;
    s.findings = scan(source, 0, buffer.frames, options, progress, &s.failed);
    return s;
}

Scanned clipping(const std::vector<std::vector<float>> &channels)
{
    return runScan(dsp::scanClipping, channels, dsp::ClippingScanOptions{});
}

std::vector<float> quietNoise(int64_t frames, uint32_t seed = 1)
{
    return test::whiteNoise(frames, -40.0, seed);
}

} // namespace

TEST(DiagnosticsScans, ClippingRuns)
{
    struct Case {
        const char *name;
        std::vector<float> run;
        int findings;
        double severity;
        double valueDb;
    };
    // Severity here is the run length over 16: 5 samples give 0.3125, 4 give 0.25 and 3 give
    // 0.1875. Two samples are too few even at full scale, and a flat run at -20 dB is too quiet to
    // count. Alternating signs break the run at each sample. The last row shows that nearly equal
    // samples still form one run, whose value comes from its peak: 0.99998 would be -0.00017 dB,
    // outside the tolerance.
    const Case cases[] = {
        {"five samples at full scale", {1, 1, 1, 1, 1}, 1, 0.3125, 0.0},
        {"two samples at full scale", {1, 1}, 0, 0, 0},
        {"four flat samples at -6 dB", {0.5f, 0.5f, 0.5f, 0.5f}, 1, 0.25, 20 * std::log10(0.5)},
        {"four flat samples at -20 dB", {0.1f, 0.1f, 0.1f, 0.1f}, 0, 0, 0},
        {"alternating full scale", {1, -1, 1, -1, 1, -1}, 0, 0, 0},
        {"hot but unequal samples", {-1.0f, -0.99998f, -1.0f}, 1, 0.1875, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left = quietNoise(4000);
        std::copy(c.run.begin(), c.run.end(), left.begin() + 1000);
        // The second channel is undamaged noise, so a finding there would upset the count.
        const Scanned s = clipping({left, quietNoise(4000, 2)});
        EXPECT_FALSE(s.failed);
        ASSERT_EQ(s.findings.size(), c.findings);
        if (c.findings == 1) {
            const Finding &f = s.findings[0];
            EXPECT_EQ(f.kind, FindingKind::Clipping);
            EXPECT_EQ(f.channel, 0);
            EXPECT_EQ(f.start, 1000);
            EXPECT_EQ(f.length, qint64(c.run.size()));
            EXPECT_DOUBLE_EQ(f.severity, c.severity);
            EXPECT_NEAR(f.value, c.valueDb, 1e-4);
        }
    }
}

TEST(DiagnosticsScans, FindingsAreOrderedAndRunsCrossBlocks)
{
    std::vector<float> left = quietNoise(100000), right = quietNoise(100000, 2);
    // Five runs of five samples. The one starting at 32766 must be carried from one block to the
    // next, and the one ending at 99999 must be closed when the range ends, as no quieter sample
    // follows it.
    for (int i = 0; i < 5; ++i) {
        left[size_t(50000 + i)] = 1.0f;
        right[size_t(50000 + i)] = -1.0f;
        right[size_t(20000 + i)] = 1.0f;
        left[size_t(32766 + i)] = 1.0f; // across the first block boundary
        right[size_t(99995 + i)] = 1.0f; // open at the end of the range
    }
    const Scanned s = clipping({left, right});
    ASSERT_EQ(s.findings.size(), 5);
    // Ordered by start, then by channel, so the two runs at 50000 come out left first although
    // their signs differ.
    const std::pair<qint64, int> expected[] = {{20000, 1}, {32766, 0}, {50000, 0}, {50000, 1}, {99995, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.findings[i].start, expected[i].first) << i;
        EXPECT_EQ(s.findings[i].channel, expected[i].second) << i;
    }
    // Without the carry the run would fall into pieces of 2 and 3 samples; the first is too short
    // to report and the start would be wrong as well.
    EXPECT_EQ(s.findings[1].length, 5);

    const Scanned cancelled = runScan(dsp::scanClipping, {left, right}, dsp::ClippingScanOptions{},
                                  [](double) { return false; });
    EXPECT_TRUE(cancelled.failed);
    EXPECT_TRUE(cancelled.findings.isEmpty());
}

TEST(DiagnosticsScans, DcOffset)
{
    const int rate = 48000;
    // Noise at -80 dB is far below the offset of 0.01, so the mean is almost purely the offset.
    // Each channel must give one finding over the full ten seconds, not one per window.
    std::vector<float> a = test::whiteNoise(10 * rate, -80.0, 1), b = test::whiteNoise(10 * rate, -80.0, 2);
    for (auto &v : a)
        v += 0.01f;
    for (auto &v : b)
        v += 0.01f;
    const Scanned whole = runScan(dsp::scanDcOffset, {a, b}, dsp::DcOffsetScanOptions{});
    ASSERT_EQ(whole.findings.size(), 2);
    for (int ch = 0; ch < 2; ++ch) {
        const Finding &f = whole.findings[ch];
        EXPECT_EQ(f.kind, FindingKind::DcOffset);
        EXPECT_EQ(f.channel, ch);
        EXPECT_EQ(f.start, 0);
        EXPECT_EQ(f.length, 10 * rate);
        EXPECT_NEAR(f.value, 0.01, 1e-4);
        EXPECT_NEAR(f.severity, 0.1, 1e-3);
    }

    // One second of -0.05 in the middle of clean audio: found there, signed.
    std::vector<float> c = quietNoise(10 * rate);
    for (int i = 4 * rate; i < 5 * rate; ++i)
        c[size_t(i)] -= 0.05f;
    const Scanned middle = runScan(dsp::scanDcOffset, {c}, dsp::DcOffsetScanOptions{});
    ASSERT_EQ(middle.findings.size(), 1);
    EXPECT_LT(middle.findings[0].value, -0.04);
    // The offset fills seconds 4 to 5, but windows that only partly overlap it can be reported
    // too. The finding may thus begin earlier and end later: the start is accepted from 3.1 to 4.1
    // s and the end from 4.9 to 5.9 s.
    EXPECT_NEAR(double(middle.findings[0].start), 3.6 * rate, 0.5 * rate);
    EXPECT_NEAR(double(middle.findings[0].start + middle.findings[0].length), 5.4 * rate, 0.5 * rate);
}

TEST(DiagnosticsScans, PhaseCancellation)
{
    const int rate = 48000;
    const std::vector<float> left = test::whiteNoise(rate + 5000, -20.0, 4);
    std::vector<float> inverted = left;
    for (auto &v : inverted)
        v = -v;
    dsp::PhaseScanOptions options;
    EXPECT_TRUE(runScan(dsp::scanPhase, {left, left}, options).findings.isEmpty());

    // 200 ms windows of 9600 frames: 5 full windows and 5000 frames, more than half a window.
    const Scanned s = runScan(dsp::scanPhase, {left, inverted}, options);
    ASSERT_EQ(s.findings.size(), 1);
    const Finding &f = s.findings[0];
    EXPECT_EQ(f.kind, FindingKind::Phase);
    // The finding belongs to a pair of channels, so no single channel is named.
    EXPECT_EQ(f.channel, -1);
    EXPECT_EQ(f.start, 0);
    EXPECT_EQ(f.length, rate + 5000);
    EXPECT_NEAR(f.value, -1.0, 1e-6);
    EXPECT_DOUBLE_EQ(f.severity, 1.0);

    // A last partial window shorter than half a window is not judged.
    const std::vector<float> shortLeft(left.begin(), left.begin() + rate + 4000);
    const std::vector<float> shortInv(inverted.begin(), inverted.begin() + rate + 4000);
    const Scanned cut = runScan(dsp::scanPhase, {shortLeft, shortInv}, options);
    ASSERT_EQ(cut.findings.size(), 1);
    // Half a window is 4800 frames, so the 4000 left over are dropped and the finding ends at
    // 48000, whereas the 5000 above were included.
    EXPECT_EQ(cut.findings[0].length, 5 * 9600);

    std::vector<float> quiet = inverted;
    for (auto &v : quiet)
        v *= 1e-4f; // -100 dB
    // The channels are still exactly inverted; the level of the quiet one alone keeps them from
    // being judged.
    EXPECT_TRUE(runScan(dsp::scanPhase, {left, quiet}, options).findings.isEmpty());
    // Two channels have the indexes 0 and 1. An index outside the source gives an empty result but
    // does not count as a failure.
    options.channelB = 2;
    const Scanned invalid = runScan(dsp::scanPhase, {left, inverted}, options);
    EXPECT_TRUE(invalid.findings.isEmpty());
    EXPECT_FALSE(invalid.failed);
}

TEST(DiagnosticsScans, Dropouts)
{
    const int rate = 48000;
    struct Case {
        const char *name;
        int from;
        int count;
        int findings;
    };
    // A gap counts only with audio on both sides, so the same 480 zeros are ignored at either end
    // of the file. Three zeros are too short to report.
    const Case cases[] = {
        {"10 ms inside loud audio", 20000, 480, 1},
        {"three samples", 20000, 3, 0},
        {"at the start", 0, 480, 0},
        {"at the end", rate - 480, 480, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The phase of 0.3 keeps the samples next to the gap away from zero, so start and length
        // can be compared exactly.
        std::vector<float> x = test::sine(997, rate, rate, -6.0, 0.3);
        std::fill_n(x.begin() + c.from, c.count, 0.0f);
        const Scanned s = runScan(dsp::scanDropouts, {x}, dsp::DropoutScanOptions{});
        ASSERT_EQ(s.findings.size(), c.findings);
        if (c.findings == 1) {
            EXPECT_EQ(s.findings[0].kind, FindingKind::Dropout);
            EXPECT_EQ(s.findings[0].start, c.from);
            EXPECT_EQ(s.findings[0].length, c.count);
            EXPECT_DOUBLE_EQ(s.findings[0].severity, 0.5);
        }
    }
}

TEST(DiagnosticsScans, EmptyInputAndFailures)
{
    core::AudioBuffer none(0, 0);
    dsp::MemorySource empty(none, 48000);
    bool failed = true;
    // The requested 100 frames do not exist in the empty source. The scan must still clear the
    // flag, which was set to true above.
    EXPECT_TRUE(dsp::scanClipping(empty, 0, 100, {}, {}, &failed).isEmpty());
    EXPECT_FALSE(failed);
    // A memory source only points at its samples: the buffers must outlive it.
    const core::AudioBuffer monoSamples = test::bufferOf({quietNoise(1000)});
    dsp::MemorySource mono(monoSamples, 48000);
    EXPECT_TRUE(dsp::scanDropouts(mono, 0, 0, {}, {}, &failed).isEmpty());
    EXPECT_FALSE(failed);
    // Progress is asked every 16 windows: 20 ms windows with a 10 ms hop give 99 windows.
    dsp::DcOffsetScanOptions dc;
    // The short window makes sure the scan gets past 16 windows, so the callback is asked and can
    // cancel.
    dc.windowMs = 20.0;
    const core::AudioBuffer longerSamples = test::bufferOf({quietNoise(48000)});
    dsp::MemorySource longer(longerSamples, 48000);
    EXPECT_TRUE(dsp::scanDcOffset(longer, 0, 48000, dc, [](double) { return false; }, &failed).isEmpty());
    EXPECT_TRUE(failed);
    EXPECT_EQ(dsp::findingKindName(FindingKind::DcOffset), QStringLiteral("dc_offset"));
}
