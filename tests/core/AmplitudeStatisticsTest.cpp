/*
 * Checks the amplitude statistics of synthetic signals against figures worked out by hand or by
 * separate reference code. Most tests hand channel vectors to statsOf, which wraps them in a
 * memory source and measures a range; a few build the source themselves to pass a progress
 * callback, a bad length or a source whose reads fail. Signals are chosen so that the exact answer
 * is known: whole cycles of a sine, noise of a set RMS, single marked samples. Ranges of several
 * blocks and short ones are both covered, as the measurement may share long ones out between
 * threads.
 */
#include "dsp/AmplitudeStatistics.h"

#include "dsp/LoudnessMeter.h"
#include "dsp/MemorySource.h"
#include "dsp/TruePeakDetector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using cv::dsp::AmplitudeStatistics;
using cv::dsp::StatisticsOptions;

namespace {

// Measures a range of the given channels. A negative length means from start to the end of the
// buffer; a length of 0 is passed on as it is, so an empty range can be tested too.
AmplitudeStatistics statsOf(const std::vector<std::vector<float>> &channels, StatisticsOptions options = {},
                            qint64 start = 0, qint64 length = -1, int rate = 48000)
{
    // The source reads from this buffer, so the buffer is a named local that lives until the
    // measurement is done.
    const core::AudioBuffer buffer = test::bufferOf(channels);
    dsp::MemorySource source(buffer, rate);
    return dsp::computeStatistics(source, start, length < 0 ? buffer.frames - start : length, options);
}

// Reports 1000 mono frames but refuses every read. A range such as 0 to 100 is therefore within
// bounds, and only the failed read can make the result invalid.
class FailingStatisticsSource : public core::AudioSource
{
public:
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 1; }
    core::Frames frameCount() const override { return 1000; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return QStringLiteral("broken"); }
};

} // namespace

TEST(AmplitudeStatistics, SineOfKnownLevel)
{
    // 1 kHz at 48 kHz: 48 samples a cycle, crest at frame 12 + 48k, trough at 36 + 48k.
    const double levelDb = -6.0;
    std::vector<float> left = test::sine(1000, 48000, 48000, levelDb);
    // The right channel is the left at half the level, shifted up by 0.1, so its offset, extremes
    // and RMS follow from the same sine.
    std::vector<float> right = left;
    for (auto &v : right)
        v = v * 0.5f + 0.1f;
    // 24000 frames are 500 whole cycles, so the mean and the RMS carry no part of a cycle.
    // Starting at 1000 shows whether positions count from the start of the source or of the range.
    const AmplitudeStatistics s = statsOf({left, right}, {}, 1000, 24000);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.start, 1000);
    EXPECT_EQ(s.frames, 24000);
    ASSERT_EQ(s.channels.size(), 2);

    const auto &l = s.channels[0];
    EXPECT_EQ(l.frames, 24000);
    EXPECT_NEAR(l.peakDb, levelDb, 1e-4);
    // Positions are frames of the source, not of the range: the first crest from 1000 on is 12 +
    // 48 * 21 = 1020, the first trough 36 + 48 * 21 = 1044. Later crests and the equally deep
    // troughs do not replace the first peak.
    EXPECT_EQ(l.peakPosition, 1020);
    EXPECT_EQ(l.maxPosition, 1020);
    EXPECT_EQ(l.minPosition, 1044);
    // A sine's RMS lies 3.01 dB below its peak, here at -9.01 dB; the crest factor below is that
    // same distance.
    EXPECT_NEAR(l.rmsDb, levelDb - 10 * std::log10(2.0), 1e-3);
    // A 50 ms window is 2400 frames, or 50 whole cycles, so all windows have the same RMS and the
    // dynamic range is 0.
    EXPECT_NEAR(l.rmsMinDb, l.rmsDb, 1e-3);
    EXPECT_NEAR(l.rmsMaxDb, l.rmsDb, 1e-3);
    EXPECT_NEAR(l.crestFactorDb, 10 * std::log10(2.0), 1e-3);
    EXPECT_NEAR(l.dcOffset, 0.0, 1e-6);
    EXPECT_NEAR(l.dynamicRangeDb, 0.0, 1e-3);
    EXPECT_GE(l.truePeakDb, l.peakDb);
    // The samples hit the crests of the sine exactly, so interpolating between them finds hardly
    // anything higher.
    EXPECT_NEAR(l.truePeakDb, levelDb, 0.05);
    EXPECT_EQ(l.histogram.size(), 256);

    const auto &r = s.channels[1];
    EXPECT_NEAR(r.dcOffset, 0.1, 1e-6);
    EXPECT_NEAR(r.maxSample, 0.5 * test::dbToGain(levelDb) + 0.1, 1e-6);
    // RMS of a sine with offset: sqrt(a^2/2 + dc^2).
    const double a = 0.5 * test::dbToGain(levelDb);
    // With a = 0.2506 the mean square is 0.0314 + 0.01 = 0.0414, which is -13.83 dB.
    EXPECT_NEAR(r.rmsDb, 10 * std::log10(a * a / 2 + 0.01), 1e-3);

    // The total counts the samples of both channels, 2 * 24000, and its offset is the mean of 0
    // and 0.1.
    EXPECT_EQ(s.total.frames, 48000);
    EXPECT_EQ(s.total.peakPosition, 1020);
    EXPECT_NEAR(s.total.dcOffset, 0.05, 1e-6);
    // The left amplitude is 2a, so its mean square is 2a^2. The total averages the mean squares of
    // the channels, not their decibels: (0.1256 + 0.0414) / 2 = 0.0835, or -10.78 dB.
    EXPECT_NEAR(s.total.rmsDb, 10 * std::log10((2 * a * a + a * a / 2 + 0.01) / 2), 1e-3);
}

TEST(AmplitudeStatistics, NoiseOfKnownRmsAndWindows)
{
    // 1 s at -20 dB RMS then 1 s at -40 dB: the window extremes span 20 dB.
    std::vector<float> x = test::whiteNoise(48000, -20.0, 5);
    // Each second holds exactly 20 windows of 2400 frames, so no window straddles the change of
    // level and blurs the extremes.
    const std::vector<float> quiet = test::whiteNoise(48000, -40.0, 6);
    x.insert(x.end(), quiet.begin(), quiet.end());
    StatisticsOptions options;
    options.truePeak = false;
    const AmplitudeStatistics s = statsOf({x}, options);
    const auto &c = s.channels[0];
    // The mean squares 0.01 and 0.0001 average to 0.00505, or -22.97 dB: the loud half decides the
    // overall figure.
    EXPECT_NEAR(c.rmsDb, 10 * std::log10((0.01 + 0.0001) / 2), 0.1);
    EXPECT_NEAR(c.rmsMaxDb, -20.0, 0.5);
    EXPECT_NEAR(c.rmsMinDb, -40.0, 0.5);
    EXPECT_NEAR(c.dynamicRangeDb, 20.0, 1.0);
    // With the true peak switched off, its field repeats the sample peak.
    EXPECT_EQ(c.truePeakDb, c.peakDb);
    EXPECT_TRUE(c.floatSamples);
    EXPECT_EQ(c.bitsUsed, 32);
    qint64 counted = 0;
    for (qint64 v : c.histogram)
        counted += v;
    // Each of the 2 * 48000 samples falls into exactly one bin.
    EXPECT_EQ(counted, 96000);

    // Shorter than one 50 ms window: the window figures are the overall RMS.
    const AmplitudeStatistics shortRange = statsOf({x}, options, 0, 1000);
    EXPECT_EQ(shortRange.channels[0].rmsMinDb, shortRange.channels[0].rmsDb);
    EXPECT_EQ(shortRange.channels[0].rmsMaxDb, shortRange.channels[0].rmsDb);
    EXPECT_EQ(shortRange.channels[0].dynamicRangeDb, 0.0);
}

TEST(AmplitudeStatistics, SilenceAndEmptyRange)
{
    // Silence has no logarithm, so levels stop at a floor of -144 dB and loudness at -200 LUFS.
    // Differences of two such levels come out as 0.
    const AmplitudeStatistics s = statsOf({std::vector<float>(48000, 0.0f)});
    const auto &c = s.channels[0];
    EXPECT_EQ(c.peakDb, -144.0);
    EXPECT_EQ(c.truePeakDb, -144.0);
    EXPECT_EQ(c.rmsDb, -144.0);
    EXPECT_EQ(c.dcOffset, 0.0);
    EXPECT_EQ(c.clippedSamples, 0);
    EXPECT_EQ(c.bitsUsed, 0);
    EXPECT_FALSE(c.floatSamples);
    EXPECT_EQ(c.crestFactorDb, 0.0);
    EXPECT_EQ(c.dynamicRangeDb, 0.0);
    EXPECT_EQ(s.integratedLufs, -200.0);

    // An empty range is a valid result, not an error. The channels are still listed, but without
    // histograms, while the total has its 256 bins, all zero.
    const AmplitudeStatistics empty = statsOf({std::vector<float>(100, 0.5f), std::vector<float>(100)}, {}, 0, 0);
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.frames, 0);
    ASSERT_EQ(empty.channels.size(), 2);
    EXPECT_TRUE(empty.channels[0].histogram.isEmpty());
    EXPECT_EQ(empty.total.histogram, QList<qint64>(256, 0));
}

TEST(AmplitudeStatistics, BitDepth)
{
    // The step is the value of the lowest bit, 1 / 2^(bits - 1), and bits is the depth expected to
    // be found.
    struct Case {
        const char *name;
        double step;
        int bits;
    };
    for (const Case &k : {Case{"16-bit", 1.0 / 32768, 16}, Case{"24-bit", 1.0 / 8388608, 24}, Case{"8-bit", 1.0 / 128, 8}}) {
        SCOPED_TRACE(k.name);
        std::vector<float> x(1000);
        // 37 shares no factor with 201, so the samples run through all whole steps from -100 to
        // 100. Even for 8 bits that stays inside full scale, as 100 / 128 is below 1.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(double(int(i * 37 % 201) - 100) * k.step); // odd multiples included
        x[500] = -0.0f; // what a gain of zero leaves of a negative sample
        x[600] = 1.0f;  // full scale either way is still fixed point
        x[601] = -1.0f;
        const AmplitudeStatistics s = statsOf({x});
        EXPECT_EQ(s.channels[0].bitsUsed, k.bits);
        EXPECT_FALSE(s.channels[0].floatSamples);
    }
    // One sample that no 32-bit fixed-point format holds makes the channel float, wherever
    // it falls (the first few samples and the last are measured one by one).
    struct FloatCase {
        // One value that makes a channel of 16-bit samples count as float.
        const char *name;
        float value;
    };
    // 1e-20 is far below 2^-31, about 4.7e-10, and 1.0000001f is the next float above 1.0. Both
    // lie just where a loose range or rounding test would let them through as fixed point.
    for (const FloatCase &k : {FloatCase{"subnormal", 1e-40f}, FloatCase{"below 2^-31", 1e-20f},
                               FloatCase{"just beyond full scale", 1.0000001f}, FloatCase{"negative beyond", -3.0f}}) {
        for (size_t at : {size_t(3), size_t(500), size_t(999)}) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(at));
            std::vector<float> x(1000);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = float(double(int(i * 37 % 201) - 100) / 32768.0);
            x[at] = k.value;
            const AmplitudeStatistics s = statsOf({x});
            EXPECT_TRUE(s.channels[0].floatSamples);
            EXPECT_EQ(s.channels[0].bitsUsed, 32);
        }
    }
    std::vector<float> x(1000, 0.25f);
    x[500] = 1.5f;
    // The channels are judged apart: the 1.5 turns only the first into float, and the total takes
    // over the wider result.
    const AmplitudeStatistics s = statsOf({x, std::vector<float>(1000, 0.5f)});
    EXPECT_TRUE(s.channels[0].floatSamples);
    EXPECT_EQ(s.channels[0].bitsUsed, 32);
    EXPECT_EQ(s.channels[1].bitsUsed, 2); // 0.5 needs a sign bit and one more
    EXPECT_EQ(s.total.bitsUsed, 32);
    EXPECT_TRUE(s.total.floatSamples);
}

TEST(AmplitudeStatistics, ClippedSamples)
{
    // The clipped count is what one run must add by itself to a sine that has no clipped samples.
    struct Case {
        const char *name;
        std::vector<float> run;
        qint64 clipped;
    };
    // So near full scale that a sample counts by its level alone. Four equal ones also form a flat
    // run, yet the count must be 4, not 8.
    const float hot = 0.99997f;
    const Case cases[] = {
        {"five flat samples at -6 dB", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 5},
        {"two flat samples", {0.5f, 0.5f}, 0},
        {"zeros", {0.0f, 0.0f, 0.0f, 0.0f}, 0},
        {"flat below the run level", {0.2f, 0.2f, 0.2f, 0.2f}, 0},
        {"hot run counts once per sample", {hot, hot, hot, hot}, 4},
        {"alternating full scale", {1.0f, -1.0f, 1.0f, -1.0f}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The sine peaks at 0.1, so whatever is counted comes from the run copied into it.
        std::vector<float> x = test::sine(997, 48000, 2000, -20.0);
        std::copy(c.run.begin(), c.run.end(), x.begin() + 700);
        EXPECT_EQ(statsOf({x}).channels[0].clippedSamples, c.clipped);
        // The same run at the very end of the range is judged when the range closes.
        std::copy(c.run.begin(), c.run.end(), x.end() - qint64(c.run.size()));
        // The first run is still in place at 700, hence twice the count.
        EXPECT_EQ(statsOf({x}).channels[0].clippedSamples, 2 * c.clipped);
    }
}

TEST(AmplitudeStatistics, TotalsAndLoudness)
{
    // Equal peaks: the total keeps the first channel's position.
    std::vector<float> a(4800, 0.0f), b(4800, 0.0f);
    a[3000] = 0.8f;
    // The same magnitude as in the first channel but at an earlier frame, so the tie is settled by
    // channel order, not by time.
    b[100] = -0.8f;
    const AmplitudeStatistics s = statsOf({a, b});
    EXPECT_EQ(s.total.peakPosition, 3000);
    EXPECT_EQ(s.total.minPosition, 100);
    EXPECT_EQ(s.total.maxPosition, 3000);
    // 256 bins cover -1 to 1, so a sample falls into bin (x + 1) * 128: 0.8 gives 230.4, -0.8
    // gives 25.6 and 0 gives 128. These three bins must hold all 2 * 4800 samples.
    EXPECT_EQ(s.total.histogram[230] + s.total.histogram[25] + s.total.histogram[128], 9600);

    const std::vector<float> tone = test::sine(1000, 48000, 10 * 48000, -23.0);
    const AmplitudeStatistics loud = statsOf({tone, tone});
    // Each channel's power is 3 dB below its peak level, and adding two equal channels brings the
    // 3 dB back, so the loudness equals the peak level.
    EXPECT_NEAR(loud.integratedLufs, -23.0, 0.1);

    // Nine channels still get their level figures, but no loudness: it stays at the floor although
    // one channel carries a tone at -10 dB.
    std::vector<std::vector<float>> nine(9, std::vector<float>(48000, 0.0f));
    nine[0] = test::sine(1000, 48000, 48000, -10.0);
    const AmplitudeStatistics many = statsOf(nine);
    EXPECT_TRUE(many.valid);
    EXPECT_EQ(many.channels.size(), 9);
    EXPECT_NEAR(many.channels[0].peakDb, -10.0, 1e-3);
    EXPECT_EQ(many.integratedLufs, -200.0);
    EXPECT_EQ(many.rangeLu, 0.0);
}

TEST(AmplitudeStatistics, HostileInput)
{
    // NaN and infinity are measured as 0.0 and never index the histogram.
    std::vector<float> x(4800, 0.25f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[20] = std::numeric_limits<float>::infinity();
    x[30] = -std::numeric_limits<float>::infinity();
    // A finite value near the limit of a float. Its square, about 9e76, overflows a float but fits
    // a double, so the RMS must still come out finite.
    x[40] = 3e38f;
    StatisticsOptions options;
    options.histogramBins = 100000; // clamped to 65536
    const AmplitudeStatistics s = statsOf({x}, options);
    const auto &c = s.channels[0];
    ASSERT_EQ(c.histogram.size(), 65536);
    // 0.0 falls into the middle bin, which holds just the three replaced samples; 3e38 is held in
    // the top bin.
    EXPECT_EQ(c.histogram[32768], 3);
    EXPECT_EQ(c.histogram[65535], 1);
    EXPECT_TRUE(std::isfinite(c.rmsDb));
    EXPECT_TRUE(std::isfinite(c.dcOffset));
    EXPECT_TRUE(std::isfinite(c.truePeakDb));
    EXPECT_EQ(c.maxSample, 3e38f);
    // The other samples are positive, so this zero comes from the replaced ones.
    EXPECT_EQ(c.minSample, 0.0f);

    options = {};
    // A window length that is no number must not spoil the measurement: the result is still valid.
    options.rmsWindowMs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(statsOf({x}, options).valid);

    const core::AudioBuffer samples = test::bufferOf({x}); // outlives the source

    dsp::MemorySource source(samples, 48000);
    // Called directly, because statsOf would turn the -1 into the rest of the buffer. Here a
    // negative length gives an invalid result, as does a callback that returns false.
    EXPECT_FALSE(dsp::computeStatistics(source, 0, -1, {}).valid);
    EXPECT_FALSE(dsp::computeStatistics(source, 0, 100, {}, [](double) { return false; }).valid);
    FailingStatisticsSource failing;
    EXPECT_FALSE(dsp::computeStatistics(failing, 0, 100, {}).valid);
}

// A range long enough to be shared out between threads (channels, meter and reading each on
// their own, several blocks in flight): every block is measured once and in order, so each
// figure is what a plain pass gives: the loudness of the meter's own measurement, each
// channel's true peak from its own detector, the sums, extremes and the RMS windows of both
// channels together taken by hand. A failed read or a cancel far into the range ends it with
// no result.
TEST(AmplitudeStatistics, LongRangesMeasureEveryBlockOnce)
{
    const int rate = 48000;
    const qint64 block = 32768;
    // Seven full blocks and a short one, 230610 frames, so the uneven end is measured as well.
    const qint64 frames = 7 * block + 1234;
    std::vector<std::vector<float>> channels = {test::whiteNoise(frames, -20.0, 71), test::whiteNoise(frames, -26.0, 72)};
    for (qint64 i = 0; i < frames; ++i) // a level that changes from block to block
        channels[0][size_t(i)] *= float(1.0 + 0.5 * std::sin(double(i) / 20000.0));
    // The lowest sample of its channel lies in the sixth block, at frame 163857. A position
    // counted within the block, or blocks taken out of order, would show here.
    channels[1][size_t(5 * block + 17)] = -0.97f;
    const core::AudioBuffer buffer = test::bufferOf(channels);
    dsp::MemorySource source(buffer, rate);
    const AmplitudeStatistics s = dsp::computeStatistics(source, 0, frames, {});
    ASSERT_TRUE(s.valid);

    const dsp::LoudnessResult loudness = dsp::measureLoudness(source, 0, frames, {});
    // Compared exactly, not nearly: the shared-out measurement must feed the meter the same
    // samples in the same order as the plain pass.
    EXPECT_EQ(s.integratedLufs, loudness.integratedLufs);
    EXPECT_EQ(s.rangeLu, loudness.rangeLu);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float> &x = channels[size_t(c)];
        dsp::TruePeakDetector detector;
        detector.configure(rate);
        detector.process(x.data(), int(frames));
        // The detector sees the range in a single call, so state lost between blocks would give
        // another value. The reported figure is raised to the sample peak where the detector finds
        // less.
        EXPECT_EQ(s.channels[c].truePeakDb, std::max(s.channels[c].peakDb, detector.truePeakDb()));
        double squares = 0.0;
        qint64 lowest = 0;
        for (qint64 i = 0; i < frames; ++i) {
            squares += double(x[size_t(i)]) * x[size_t(i)];
            // The strict comparison keeps the first of equal minima, as the measured position
            // does.
            if (x[size_t(i)] < x[size_t(lowest)])
                lowest = i;
        }
        EXPECT_NEAR(s.channels[c].rmsDb, 10.0 * std::log10(squares / double(frames)), 1e-9);
        EXPECT_EQ(s.channels[c].minPosition, lowest);
        EXPECT_EQ(s.channels[c].frames, frames);
    }
    EXPECT_EQ(s.channels[1].minPosition, 5 * block + 17);
    const qint64 window = 2400; // the default 50 ms
    double lowest = 1e300, highest = 0.0;
    // Only whole windows count: 96 of them fit into the range, and the last 210 frames are left
    // out.
    for (qint64 w = 0; w + window <= frames; w += window) {
        double squares = 0.0;
        for (const auto &x : channels)
            for (qint64 i = w; i < w + window; ++i)
                squares += double(x[size_t(i)]) * x[size_t(i)];
        // A window of the total joins the same 2400 frames of both channels, so the sum is divided
        // by 4800.
        lowest = std::min(lowest, squares / double(2 * window));
        highest = std::max(highest, squares / double(2 * window));
    }
    EXPECT_NEAR(s.total.rmsMinDb, 10.0 * std::log10(lowest), 1e-9);
    EXPECT_NEAR(s.total.rmsMaxDb, 10.0 * std::log10(highest), 1e-9);

    // Reads normally up to frame 163840 and fails on a read that goes past it, so the error
    // arrives when earlier blocks have already been delivered.
    struct FailsLate : dsp::MemorySource {
        using dsp::MemorySource::MemorySource;
        bool read(core::Frames start, core::Frames n, float *const *out) override
        {
            return start + n <= 5 * 32768 && dsp::MemorySource::read(start, n, out);
        }
    } failing(buffer, rate);
    EXPECT_FALSE(dsp::computeStatistics(failing, 0, frames, {}).valid);
    // The callback gets the share done and stops the measurement once it reaches 0.6, well into
    // the range.
    EXPECT_FALSE(dsp::computeStatistics(source, 0, frames, {}, [](double done) { return done < 0.6; }).valid);
}

// Without a histogram (the console's statistics ask for none) the sweep leaves the bins out;
// every other figure must stay what the full measurement gives, to the bit, whether the
// range is measured on one thread or shared out.
TEST(AmplitudeStatistics, WithoutTheHistogramEveryOtherFigureStays)
{
    const qint64 frames = 5 * 32768 + 999;
    std::vector<std::vector<float>> channels = {test::whiteNoise(frames, -12.0, 81), test::whiteNoise(frames, -30.0, 82)};
    // Three full-scale samples inside both tested lengths give a clipped count above zero, so
    // comparing it below means something.
    channels[0][4321] = 1.0f;
    channels[0][4322] = 1.0f;
    channels[0][4323] = 1.0f;
    // 20000 frames are less than one block; the full 164839 span six.
    for (const qint64 length : {qint64(20000), frames}) {
        SCOPED_TRACE(length);
        StatisticsOptions none;
        none.histogramBins = 0;
        const AmplitudeStatistics full = statsOf(channels, {}, 0, length);
        const AmplitudeStatistics bare = statsOf(channels, none, 0, length);
        ASSERT_TRUE(full.valid && bare.valid);
        EXPECT_EQ(bare.integratedLufs, full.integratedLufs);
        EXPECT_EQ(bare.rangeLu, full.rangeLu);
        // The total is compared by the same checks as the channels. The pointers refer into full
        // and bare, which live until the end of this pass.
        std::vector<std::pair<const dsp::ChannelStatistics *, const dsp::ChannelStatistics *>> pairs{{&full.total, &bare.total}};
        for (int c = 0; c < 2; ++c)
            pairs.emplace_back(&full.channels[c], &bare.channels[c]);
        for (const auto &[f, b] : pairs) {
            EXPECT_TRUE(b->histogram.isEmpty());
            EXPECT_FALSE(f->histogram.isEmpty());
            // Exact comparisons throughout: leaving out the bins must not change the order of the
            // sums, as even the last bit would show it.
            EXPECT_EQ(b->frames, f->frames);
            EXPECT_EQ(b->peakDb, f->peakDb);
            EXPECT_EQ(b->peakPosition, f->peakPosition);
            EXPECT_EQ(b->truePeakDb, f->truePeakDb);
            EXPECT_EQ(b->minSample, f->minSample);
            EXPECT_EQ(b->maxSample, f->maxSample);
            EXPECT_EQ(b->minPosition, f->minPosition);
            EXPECT_EQ(b->maxPosition, f->maxPosition);
            EXPECT_EQ(b->rmsDb, f->rmsDb);
            EXPECT_EQ(b->rmsMinDb, f->rmsMinDb);
            EXPECT_EQ(b->rmsMaxDb, f->rmsMaxDb);
            EXPECT_EQ(b->dcOffset, f->dcOffset);
            EXPECT_EQ(b->clippedSamples, f->clippedSamples);
            EXPECT_EQ(b->bitsUsed, f->bitsUsed);
        }
    }
}
