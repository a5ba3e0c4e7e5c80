/*
 * Checks the three-level peak data against signals whose minimum, maximum and RMS are known in
 * advance. Peaks are produced by building from a source, by completing missing spans and by
 * accumulating runs of samples; the last way has to match the first bit for bit. Column queries
 * then reduce stored buckets, or the samples themselves at close zoom, to one value set per screen
 * column with a flag for whether it is covered. Missing spans tie these together: they decide what
 * is computed next and which columns may be shown.
 */
#include "media/PeakData.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using cv::core::AudioBuffer;
using cv::core::Frames;
using cv::dsp::MemorySource;
using cv::media::PeakData;
using Span = PeakData::Span;

namespace {

// Receives the output of a column query. The covered flags start at 7, a value that is neither 0
// nor 1, so an entry the query leaves untouched does not pass for an answer; the floats start at
// 0.
struct Columns {
    explicit Columns(int n) : mins(size_t(n)), maxs(size_t(n)), rms(size_t(n)), covered(size_t(n), 7) {}
    std::vector<float> mins, maxs, rms;
    std::vector<uchar> covered;
};

// The samples are filled in one go across channels, which works because they all get the same
// value.
AudioBuffer constant(int channels, Frames frames, float value)
{
    AudioBuffer buffer(channels, frames);
    std::fill(buffer.samples.begin(), buffer.samples.end(), value);
    return buffer;
}

} // namespace

TEST(PeakData, SineOfKnownLevelGivesItsPeaksAndMeanSquareInEveryBucket)
{
    // 750 Hz at 48 kHz has 64 samples per period: every 256-frame bucket holds exactly four
    // periods, so it reaches +-A at its quarter periods and its mean square is A^2 / 2.
    const double amplitude = cv::test::dbToGain(-6.0);
    // A multiple of the widest bucket, so no level ends in a partial bucket: 768, 48 and 3
    // buckets.
    const Frames frames = 3 * 65536;
    const std::vector<float> left = cv::test::sine(750.0, 48000, frames, -6.0);
    const std::vector<float> right = cv::test::sine(750.0, 48000, frames, -20.0, 0.3);
    const AudioBuffer buffer = cv::test::bufferOf({left, right});
    MemorySource source(buffer, 48000);
    const auto peaks = cv::media::buildPeaks(source);
    ASSERT_TRUE(peaks);
    EXPECT_TRUE(peaks->isComplete());
    EXPECT_EQ(peaks->sampleRate, 48000);
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(peaks->levels[size_t(level)].buckets, frames / PeakData::bucketFrames[size_t(level)]);
        for (Frames b = 0; b < peaks->levels[size_t(level)].buckets; ++b) {
            EXPECT_NEAR(peaks->maxAt(level, 0, b), amplitude, 1e-6);
            EXPECT_NEAR(peaks->minAt(level, 0, b), -amplitude, 1e-6);
            EXPECT_NEAR(peaks->rmsAt(level, 0, b), amplitude / std::sqrt(2.0), 1e-6);
            // A phase-shifted sine never lands on its crest; its mean square is unchanged.
            EXPECT_LE(peaks->maxAt(level, 1, b), cv::test::dbToGain(-20.0) + 1e-6);
            EXPECT_NEAR(peaks->rmsAt(level, 1, b), cv::test::dbToGain(-20.0) / std::sqrt(2.0), 1e-6);
        }
    }
}

TEST(PeakData, PartialLastBucketsAreWeightedByTheFramesTheyHold)
{
    // Frames 0..767 at 0.5, 768..999 at 1.0: the last level-0 bucket holds 232 frames.
    AudioBuffer buffer = constant(1, 1000, 0.5f);
    std::fill(buffer.channel(0) + 768, buffer.channel(0) + 1000, 1.0f);
    MemorySource source(buffer, 8000);
    const auto peaks = cv::media::buildPeaks(source);
    ASSERT_TRUE(peaks);
    EXPECT_EQ(peaks->levels[0].buckets, 4);
    EXPECT_EQ(peaks->levels[1].buckets, 1);
    EXPECT_EQ(peaks->levels[2].buckets, 1);
    // Bucket 3 holds nothing but 1.0. Dividing by 256 instead of its 232 frames would give about
    // 0.95.
    EXPECT_FLOAT_EQ(peaks->rmsAt(0, 0, 3), 1.0f);
    // This is 0.424, an RMS of about 0.651. Averaging the four level-0 buckets without weights
    // would give 0.4375 instead.
    const double meanSquare = (768 * 0.25 + 232 * 1.0) / 1000.0;
    for (int level = 1; level < 3; ++level) {
        EXPECT_FLOAT_EQ(peaks->minAt(level, 0, 0), 0.5f);
        EXPECT_FLOAT_EQ(peaks->maxAt(level, 0, 0), 1.0f);
        EXPECT_NEAR(peaks->rmsAt(level, 0, 0), std::sqrt(meanSquare), 1e-6);
    }

    // 300 frames per column: column 0 spans buckets 0..1, column 2 (frames 600..899)
    // buckets 2..3, where bucket 3 counts for 232 / 256 of a bucket.
    Columns out(4);
    ASSERT_TRUE(peaks->columnPeaks(0, 300.0, 4, 0, out.mins.data(), out.maxs.data(), out.rms.data(),
                                   out.covered.data()));
    const double w = 232.0 / 256.0;
    EXPECT_FLOAT_EQ(out.rms[0], 0.5f);
    // Whole buckets are used, not the exact frames: (0.25 + 0.90625) / 1.90625 is about 0.607,
    // whereas frames 600..899 alone would give 0.58.
    EXPECT_NEAR(out.rms[2], std::sqrt((0.25 + 1.0 * w) / (1.0 + w)), 1e-6);
    EXPECT_FLOAT_EQ(out.mins[2], 0.5f);
    EXPECT_FLOAT_EQ(out.maxs[2], 1.0f);
    EXPECT_NEAR(out.rms[3], 1.0, 1e-6); // frames 900..999: bucket 3 alone
    // The last column reaches to frame 1200, past the end of the audio, and still counts as
    // covered because the frames that exist in it are computed.
    EXPECT_EQ(out.covered, (std::vector<uchar>{1, 1, 1, 1}));
}

TEST(PeakData, ConstantSignalAndEmptySource)
{
    // 200000 is no multiple of 256, so the last level-0 bucket holds just 64 frames and still has
    // to report the constant.
    const AudioBuffer buffer = constant(1, 200000, 0.5f);
    MemorySource source(buffer, 44100);
    const auto peaks = cv::media::buildPeaks(source);
    ASSERT_TRUE(peaks);
    for (int level = 0; level < 3; ++level)
        for (Frames b = 0; b < peaks->levels[size_t(level)].buckets; ++b) {
            ASSERT_EQ(peaks->minAt(level, 0, b), 0.5f);
            ASSERT_EQ(peaks->maxAt(level, 0, b), 0.5f);
            ASSERT_FLOAT_EQ(peaks->rmsAt(level, 0, b), 0.5f);
        }

    const AudioBuffer none(2, 0);
    MemorySource empty(none, 44100);
    PeakData data(2, 0, 44100);
    EXPECT_TRUE(data.isComplete());
    // With no frames there is nothing to divide by; the fraction is defined as 1, in line with
    // isComplete().
    EXPECT_EQ(data.fractionDone(), 1.0);
    bool called = false;
    EXPECT_TRUE(cv::media::computePeaks(empty, data, nullptr, [&](double) { called = true; }));
    // An empty source succeeds without a single progress call.
    EXPECT_FALSE(called);
    for (const auto &level : data.levels)
        EXPECT_EQ(level.buckets, 0);

    // Shapes that differ from the source are refused.
    PeakData wrong(1, 199999, 44100);
    // 199999 and 200000 frames need the same number of buckets on all three levels, so the check
    // has to compare frame counts, not buckets.
    EXPECT_FALSE(cv::media::computePeaks(source, wrong, nullptr, {}));
}

TEST(PeakData, ColumnQueriesPickTheLevelByZoom)
{
    // Each level is filled with its own number, so the column values tell which one was read.
    PeakData data(1, 1 << 20, 48000);
    // An empty list declares the data complete without computing anything, which lets the test
    // write the values by hand.
    data.setMissingRanges({});
    // Values are stored as triples of minimum, maximum and an RMS-related third value, hence the
    // step of 3.
    for (size_t l = 0; l < 3; ++l)
        for (size_t i = 0; i < data.levels[l].values.size(); i += 3) {
            data.levels[l].values[i] = -float(l + 1);
            data.levels[l].values[i + 1] = float(l + 1);
            data.levels[l].values[i + 2] = 0.0f;
        }
    struct Case {
        double framesPerColumn;
        int level; // -1: refused
    };
    // The coarsest level whose bucket is no wider than a column is chosen: 4095 frames still read
    // the 256-frame level, 4096 move to the next. Below 256 the query is refused, and
    // peakColumns() covers that zoom from the samples.
    const Case cases[] = {{255.9, -1}, {256.0, 0}, {4095.0, 0}, {4096.0, 1}, {65535.9, 1}, {65536.0, 2}, {1e6, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framesPerColumn);
        Columns out(2);
        // The covered array is optional; null means that the caller does not want the flags.
        const bool ok = data.columnPeaks(0, c.framesPerColumn, 2, -1, out.mins.data(), out.maxs.data(),
                                         out.rms.data(), nullptr);
        EXPECT_EQ(ok, c.level >= 0);
        if (ok) {
            EXPECT_EQ(out.maxs[0], float(c.level + 1));
        } else {
            EXPECT_EQ(out.maxs[0], 0.0f); // nothing written
        }
    }
}

TEST(PeakData, ColumnsOverMissingSpansAreNotCovered)
{
    const AudioBuffer buffer = constant(2, 300000, 0.25f);
    MemorySource source(buffer, 48000);
    PeakData data(2, 300000, 48000);
    data.setMissingRanges({{65536, 300000}}); // as after the first chunk of a build
    std::vector<float> chunk(65536, 0.25f);
    MemorySource firstChunk({chunk.data(), chunk.data()}, 65536, 48000);
    // Compute the first chunk by hand through a second PeakData and copy level 0 over.
    PeakData head(2, 65536, 48000);
    ASSERT_TRUE(cv::media::computePeaks(firstChunk, head, nullptr, {}));
    // Channels lie one after another within a level, so a channel's start depends on the bucket
    // count: 256 per channel in head, 1172 in data. Level 0 is enough because the queries below
    // use 1000 frames per column.
    for (int c = 0; c < 2; ++c)
        std::copy_n(head.levels[0].values.begin() + c * 256 * 3, 256 * 3,
                    data.levels[0].values.begin() + qint64(c) * data.levels[0].buckets * 3);

    struct Case {
        qint64 start;
        int channel;
        uchar covered;
    };
    // Column 60000..61000 lies inside the computed chunk, but 65000..66000 crosses frame 65536 and
    // is uncovered as a whole. A channel that does not exist and positions outside the audio are
    // uncovered as well.
    const Case cases[] = {{60000, -1, 1}, {60000, 1, 1}, {65000, -1, 0}, {60000, 2, 0}, {-5000, 0, 0}, {300000, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " channel " << c.channel);
        Columns out(1);
        // Uncovered is not an error: the query still returns true and writes zeros.
        ASSERT_TRUE(data.columnPeaks(c.start, 1000.0, 1, c.channel, out.mins.data(), out.maxs.data(),
                                     out.rms.data(), out.covered.data()));
        EXPECT_EQ(out.covered[0], c.covered);
        EXPECT_EQ(out.maxs[0], c.covered ? 0.25f : 0.0f);
        EXPECT_FLOAT_EQ(out.rms[0], c.covered ? 0.25f : 0.0f);
    }

    // The rest is computed on the next run; only the missing spans are read.
    EXPECT_NEAR(data.fractionDone(), 65536.0 / 300000.0, 1e-12);
    ASSERT_TRUE(cv::media::computePeaks(source, data, nullptr, {}));
    EXPECT_TRUE(data.isComplete());
    Columns out(1);
    // The same column that was uncovered before, now that the span it touches has been computed.
    ASSERT_TRUE(data.columnPeaks(65000, 1000.0, 1, -1, out.mins.data(), out.maxs.data(), out.rms.data(),
                                 out.covered.data()));
    EXPECT_EQ(out.covered[0], 1);
}

TEST(PeakData, MissingSpansAreNormalisedAndShortened)
{
    PeakData data(1, 10000, 8000);
    // New data starts with one missing span over its whole length.
    EXPECT_EQ(data.missingRanges(), (QList<Span>{{0, 10000}}));
    struct Case {
        QList<Span> given;
        QList<Span> expected;
    };
    // Starts are rounded down and ends up to multiples of 256, then cut to the data: 9000 becomes
    // 8960 and 20000 becomes 10000, which is the end and needs no rounding. Spans that overlap
    // after rounding are merged, so 1000..2000, 1500..3000 and 3000..3100 become 768..3328. Empty
    // spans and spans beyond the end vanish.
    const Case cases[] = {
        {{}, {}},
        {{{300, 700}}, {{256, 768}}},
        {{{9000, 20000}, {-50, 10}}, {{0, 256}, {8960, 10000}}},
        {{{1000, 2000}, {1500, 3000}, {3000, 3100}}, {{768, 3328}}},
        {{{500, 500}, {20000, 30000}}, {}},
    };
    for (const Case &c : cases) {
        data.setMissingRanges(c.given);
        EXPECT_EQ(data.missingRanges(), c.expected);
    }
    data.setMissingRanges({{0, 1024}, {2048, 4096}});
    // Computed frames are taken off the front of the span that starts exactly there, so callers
    // have to work through a span from its start.
    data.markComputed(2048, 2560);
    data.markComputed(100, 300); // no span starts there
    EXPECT_EQ(data.missingRanges(), (QList<Span>{{0, 1024}, {2560, 4096}}));
    data.markComputed(0, 1024);
    EXPECT_EQ(data.missingRanges(), (QList<Span>{{2560, 4096}}));
    // 1536 frames are still missing, which makes 0.8464.
    EXPECT_NEAR(data.fractionDone(), 1.0 - 1536.0 / 10000.0, 1e-12);
}

TEST(PeakData, DirectColumnsForCloseZoom)
{
    // Alternating signs make a column's minimum and maximum come from different frames.
    std::vector<float> samples = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f};
    MemorySource source({samples.data()}, 5, 8000);
    struct Case {
        qint64 start;
        double framesPerColumn;
        std::vector<float> maxs;
        std::vector<uchar> covered;
    };
    // At 2 frames per column the third column holds frame 4 alone and is still covered. The
    // extreme starts and widths check that column positions are limited before they become
    // integers: with 1e300 the first column begins at -3 yet overlaps the audio, so it holds the
    // maximum 0.5 and the rest are empty.
    const Case cases[] = {
        // Half a frame per column: each column still takes at least one frame.
        {0, 0.5, {0.1f, 0.1f, -0.2f, -0.2f}, {1, 1, 1, 1}},
        {0, 2.0, {0.1f, 0.3f, 0.5f, 0.0f}, {1, 1, 1, 0}},
        {-2, 1.0, {0.0f, 0.0f, 0.1f, -0.2f}, {0, 0, 1, 1}},
        {4, 1.0, {0.5f, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 0}},
        // Far positions and a zoom wider than any file: the first column holds it all.
        {std::numeric_limits<qint64>::min(), 1.0, {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}},
        {std::numeric_limits<qint64>::max(), 1.0, {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}},
        {0, 1e19, {0.5f, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 0}},
        {-3, 1e300, {0.5f, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " at " << c.framesPerColumn);
        Columns out(4);
        // The call succeeds even when no column touches the audio; the flags alone tell that.
        EXPECT_TRUE(cv::media::peakColumns(source, c.start, c.framesPerColumn, 4, 0, out.mins.data(),
                                           out.maxs.data(), out.rms.data(), out.covered.data()));
        EXPECT_EQ(out.maxs, c.maxs);
        EXPECT_EQ(out.covered, c.covered);
    }
    Columns out(2);
    ASSERT_TRUE(cv::media::peakColumns(source, 0, 2.0, 2, -1, out.mins.data(), out.maxs.data(), out.rms.data(),
                                       nullptr));
    // Column 1 holds frames 2 and 3, which are 0.3 and -0.4.
    EXPECT_FLOAT_EQ(out.mins[1], -0.4f);
    EXPECT_NEAR(out.rms[1], std::sqrt((0.09 + 0.16) / 2.0), 1e-6);
    // A width of zero and a column count of zero are refused instead of giving an empty result.
    EXPECT_FALSE(cv::media::peakColumns(source, 0, 0.0, 2, 0, out.mins.data(), out.maxs.data(), out.rms.data(),
                                        nullptr));
    EXPECT_FALSE(cv::media::peakColumns(source, 0, 1.0, 0, 0, out.mins.data(), out.maxs.data(), out.rms.data(),
                                        nullptr));
}

TEST(PeakData, AccumulatedWhileWrittenEqualsBuiltFromTheSource)
{
    // Runs of every awkward length, so buckets are split across calls; the last is partial.
    const Frames frames = 2 * 65536 + 5000;
    const AudioBuffer audio = cv::test::bufferOf({cv::test::whiteNoise(frames, -12.0, 21),
                                                  cv::test::whiteNoise(frames, -3.0, 22)});
    cv::media::PeakAccumulator accumulator(2, 48000);
    Frames at = 0;
    // 1 + 255 ends exactly on a bucket edge, 300 more stops 44 frames into a bucket, and 70000 is
    // longer than the widest bucket. Together they make 74652 frames, leaving 61420 for the last
    // call.
    for (const Frames run : {Frames(1), Frames(255), Frames(300), Frames(4096), Frames(70000)}) {
        const float *channels[] = {audio.channel(0) + at, audio.channel(1) + at};
        accumulator.add(channels, run);
        at += run;
    }
    const float *rest[] = {audio.channel(0) + at, audio.channel(1) + at};
    accumulator.add(rest, frames - at);
    const std::shared_ptr<PeakData> streamed = accumulator.finish();

    MemorySource source(audio, 48000);
    const std::shared_ptr<PeakData> built = cv::media::buildPeaks(source);
    ASSERT_TRUE(built);
    EXPECT_TRUE(streamed->isComplete());
    EXPECT_EQ(streamed->frames, frames);
    // Compared exactly, without a tolerance, so splitting a bucket across calls must not change
    // even the rounding of its sums.
    for (size_t l = 0; l < 3; ++l)
        EXPECT_EQ(streamed->levels[l].values, built->levels[l].values) << l;
}

namespace {

// Samples that follow the frame number, made as they are read: long audio without its memory.
class RampSource : public cv::core::AudioSource
{
public:
    RampSource(int channels, Frames frames) : m_channels(channels), m_frames(frames) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return m_channels; }
    Frames frameCount() const override { return m_frames; }
    // A sample depends on nothing but its channel and frame number, so reads cut at other places
    // give the same audio. Channel 0 at frame 700 gives 2100 % 2001 - 1000 = -901, that is -0.901;
    // values stay within -1 to 1.
    bool read(Frames start, Frames frames, float *const *channels) override
    {
        for (int c = 0; c < m_channels; ++c) {
            for (Frames i = 0; i < frames; ++i)
                channels[c][i] = float((start + i) * (c + 3) % 2001 - 1000) / 1000.0f;
        }
        return true;
    }
    QString errorString() const override { return {}; }

private:
    int m_channels;
    Frames m_frames;
};

} // namespace

// Finishing the peaks of long audio looks at its cancel after every megabyte of level-0
// values gathered (2^18 floats) and every 2^24 frames of coarser levels derived, and gives
// what building them from the source gives; a look answered "stop" ends it with nothing.
TEST(PeakData, FinishingLongPeaksLooksAtItsCancelOften)
{
    // 2^18 + 4 buckets of 256 frames per channel: 2 x 3 x (2^18 + 4) values, over 5 steps of
    // deriving.
    const Frames frames = (Frames(1) << 26) + 1000;
    RampSource source(2, frames);
    // Builds a new accumulator on each call, as the test finishes two of them: one to the end and
    // one that is stopped.
    const auto accumulated = [&source, frames] {
        auto accumulator = std::make_unique<cv::media::PeakAccumulator>(2, 48000);
        AudioBuffer chunk(2, 65536);
        for (Frames at = 0; at < frames; at += chunk.frames) {
            // The last run is shorter: 1000 frames remain after 1024 full chunks.
            const Frames n = std::min(chunk.frames, frames - at);
            float *channels[] = {chunk.channel(0), chunk.channel(1)};
            source.read(at, n, channels);
            const float *added[] = {chunk.channel(0), chunk.channel(1)};
            accumulator->add(added, n);
        }
        return accumulator;
    };
    std::vector<double> looks;
    // Returning true lets the work go on; the fractions are kept to check their number and order.
    const std::shared_ptr<PeakData> finished = accumulated()->finish([&looks](double fraction) {
        looks.push_back(fraction);
        return true;
    });
    ASSERT_TRUE(finished);
    // 6 * (2^18 + 4) values contain six full steps of 2^18, and just over 2^26 frames take five
    // steps of 2^24. More looks than these are allowed, fewer are not.
    EXPECT_GE(looks.size(), size_t(6 + 5));
    // Progress must not fall back when the work passes from gathering level 0 to deriving the
    // coarser levels.
    EXPECT_TRUE(std::is_sorted(looks.begin(), looks.end()));
    EXPECT_TRUE(finished->isComplete());
    const std::shared_ptr<PeakData> built = cv::media::buildPeaks(source);
    ASSERT_TRUE(built);
    for (size_t l = 0; l < 3; ++l)
        EXPECT_EQ(finished->levels[l].values, built->levels[l].values) << l;

    int asked = 0;
    // The answers are yes three times and then no. The result is null, and the count staying at 4
    // shows that nothing asks again after the refusal.
    EXPECT_FALSE(accumulated()->finish([&asked](double) { return ++asked < 4; }));
    EXPECT_EQ(asked, 4);
}
