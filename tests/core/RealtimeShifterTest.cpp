#include "dsp/AverageSpectrum.h"
#include "dsp/RealtimeShifter.h"
#include "dsp/SpectrumPeak.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace cv;
using namespace cv::dsp;

namespace {

constexpr int kShifterRate = 48000;

// Serves the shifter from whole signals in memory; with a limit it delivers only frames
// before it, as a real-time caller that has received no more input yet.
struct Feed
{
    std::vector<std::vector<float>> channels;
    qint64 position = 0;
    qint64 limit = -1;
    qint64 shortfall = 0;

    static int pull(void *user, float *const *out, int frames, int)
    {
        auto *self = static_cast<Feed *>(user);
        qint64 give = frames;
        if (self->limit >= 0)
            give = std::clamp<qint64>(self->limit - self->position, 0, frames);
        self->shortfall += frames - give;
        for (size_t c = 0; c < self->channels.size(); ++c) {
            const std::vector<float> &x = self->channels[c];
            for (qint64 i = 0; i < give; ++i) {
                const qint64 at = self->position + i;
                out[c][i] = at < qint64(x.size()) ? x[size_t(at)] : 0.0f;
            }
        }
        self->position += give;
        return int(give);
    }
};

// Runs the shifter for `frames` output frames in blocks of `block`.
std::vector<std::vector<float>> runShifter(RealtimeShifter &shifter, Feed &feed, qint64 frames, int block)
{
    std::vector<std::vector<float>> out(size_t(shifter.channels()), std::vector<float>(size_t(frames)));
    std::vector<float *> pointers(out.size());
    for (qint64 done = 0; done < frames; done += block) {
        const int n = int(std::min<qint64>(block, frames - done));
        for (size_t c = 0; c < out.size(); ++c)
            pointers[c] = out[c].data() + done;
        shifter.process(&Feed::pull, &feed, pointers.data(), n);
    }
    return out;
}

SpectrumPeak peakOf(const std::vector<float> &x, qint64 from, qint64 length)
{
    SpectrumSettings s;
    s.fftSize = 16384;
    const AverageSpectrum spectrum = averageSpectrumOfBuffer(x.data() + from, length, kShifterRate, s);
    return findPeak(spectrum.levels.data(), int(spectrum.levels.size()), double(kShifterRate) / s.fftSize, 20, 20000);
}

} // namespace

TEST(RealtimeShifter, PrepareClampsAndSizes)
{
    struct Case {
        int rate, channels;
        int expectedRate, expectedChannels, grain, decimation;
    };
    const Case cases[] = {
        {48000, 2, 48000, 2, 480, 3}, {44100, 1, 44100, 1, 441, 2}, {8000, 2, 8000, 2, 80, 1},
        {500, 2, 1000, 2, 10, 1},     {48000, 9, 48000, 8, 480, 3}, {96000, 0, 96000, 1, 960, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        RealtimeShifter shifter;
        shifter.prepare(c.rate, c.channels, 512);
        EXPECT_TRUE(shifter.isPrepared());
        EXPECT_EQ(shifter.sampleRate(), c.expectedRate);
        EXPECT_EQ(shifter.channels(), c.expectedChannels);
        EXPECT_EQ(shifter.grainSize(), c.grain);
        EXPECT_EQ(shifter.searchRadius(), c.grain);
        EXPECT_EQ(shifter.decimation(), c.decimation);
    }

    // Latency: grain + ceil((grain + 18) / (min(0.9, ratio) x stretch)) + 2 x decimation + radius + 2.
    auto shifter = RealtimeShifter::make();
    shifter->prepare(48000, 2, 64);
    EXPECT_EQ(shifter->latencyFor(-24, 1), 2960);
    EXPECT_EQ(shifter->latencyFor(-48, 1), 2960);
    EXPECT_EQ(shifter->latencyFor(0, 1), 480 + 554 + 6 + 480 + 2);
    EXPECT_EQ(shifter->worstCaseLatency(), 480 + 3984 + 6 + 480 + 2);
    EXPECT_EQ(shifter->inputFramesFor(64), 128 + shifter->worstCaseLatency() + 2);
    // Twice the largest block does not fit an int: the answer saturates instead of wrapping.
    EXPECT_EQ(shifter->inputFramesFor(std::numeric_limits<int>::max()), std::numeric_limits<int>::max());
    EXPECT_EQ(shifter->inputFramesFor(-5), shifter->worstCaseLatency() + 2);
    shifter->prepare(44100, 2, 64);
    EXPECT_EQ(shifter->latencyFor(-24, 1), 2724);
}

TEST(RealtimeShifter, ControlsClampAndGlide)
{
    RealtimeShifter shifter;
    shifter.setPitch(30);
    shifter.setStretch(3);
    EXPECT_EQ(shifter.targetPitch(), 24.0);
    EXPECT_EQ(shifter.targetStretch(), 2.0);
    shifter.setStretch(0.1);
    EXPECT_EQ(shifter.targetStretch(), 0.5);
    shifter.setPitch(std::nan(""));
    shifter.setStretch(INFINITY);
    EXPECT_EQ(shifter.targetPitch(), 24.0);
    EXPECT_EQ(shifter.targetStretch(), 0.5);

    // Prepared and fresh: changes apply at once.
    shifter.prepare(kShifterRate, 1, 256);
    EXPECT_EQ(shifter.currentPitch(), 24.0);
    shifter.setPitch(12);
    shifter.setStretch(1.5);
    EXPECT_EQ(shifter.currentPitch(), 12.0);
    EXPECT_EQ(shifter.currentStretch(), 1.5);

    // Playing: a change glides over 50 ms (2400 frames) of output.
    Feed feed{{test::sine(500, kShifterRate, kShifterRate)}};
    runShifter(shifter, feed, 256, 256);
    shifter.setPitch(0);
    shifter.setStretch(0.5);
    runShifter(shifter, feed, 1200, 256);
    EXPECT_NEAR(shifter.currentPitch(), 6.0, 1e-9);
    EXPECT_NEAR(shifter.currentStretch(), 1.0, 1e-9);
    runShifter(shifter, feed, 1200, 256);
    EXPECT_EQ(shifter.currentPitch(), 0.0);
    EXPECT_EQ(shifter.currentStretch(), 0.5);

    // reset makes the shifter fresh again.
    shifter.reset();
    shifter.setPitch(-5);
    EXPECT_EQ(shifter.currentPitch(), -5.0);
}

TEST(RealtimeShifter, PassesAudioThroughAtPitchZeroAndStretchOne)
{
    const qint64 n = kShifterRate;
    const std::vector<float> left = test::whiteNoise(n, -12, 3);
    std::vector<float> right = test::sine(440, kShifterRate, n, -3);
    for (qint64 i = 0; i < n; i += 7000)
        std::fill(right.begin() + i, right.begin() + std::min(n, i + 1500), 0.0f); // silent gaps

    // Pulling its input as it needs it, the shifter returns it frame for frame.
    {
        RealtimeShifter shifter;
        shifter.prepare(kShifterRate, 2, 333);
        Feed feed{{left, right}};
        const auto out = runShifter(shifter, feed, n, 333);
        for (size_t c = 0; c < 2; ++c) {
            const std::vector<float> &in = c == 0 ? left : right;
            for (qint64 i = 0; i < n; ++i)
                ASSERT_NEAR(out[c][size_t(i)], in[size_t(i)], 1e-6f) << "channel " << c << " frame " << i;
        }
        EXPECT_EQ(shifter.searchCount(), 0);
    }

    // A caller that has only the input up to the end of the current block delays it by the
    // stated latency and gets it back exactly that late.
    RealtimeShifter shifter;
    shifter.prepare(kShifterRate, 2, 256);
    const int latency = shifter.latencyFor(0, 1);
    Feed feed;
    for (const std::vector<float> *x : {&left, static_cast<const std::vector<float> *>(&right)}) {
        std::vector<float> delayed(size_t(latency), 0.0f);
        delayed.insert(delayed.end(), x->begin(), x->end());
        feed.channels.push_back(delayed);
    }
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(n)));
    for (qint64 done = 0; done < n; done += 256) {
        const int count = int(std::min<qint64>(256, n - done));
        feed.limit = done + count + latency; // this block's input has arrived, nothing later
        float *p[2] = {out[0].data() + done, out[1].data() + done};
        shifter.process(&Feed::pull, &feed, p, count);
    }
    EXPECT_EQ(feed.shortfall, 0);
    for (qint64 i = latency; i < n; ++i) {
        ASSERT_NEAR(out[0][size_t(i)], left[size_t(i - latency)], 1e-6f) << i;
        ASSERT_NEAR(out[1][size_t(i)], right[size_t(i - latency)], 1e-6f) << i;
    }
}

TEST(RealtimeShifter, PitchShiftMovesASineByTheRatio)
{
    struct Case {
        double semitones, inputHz, outputHz;
    };
    const Case cases[] = {
        {12, 1000, 2000},
        {-12, 1000, 500},
        {7, 660, 660 * std::pow(2.0, 7 / 12.0)},
        {24, 440, 1760},
        {-24, 2000, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.semitones);
        RealtimeShifter shifter;
        shifter.prepare(kShifterRate, 1, 512);
        shifter.setPitch(c.semitones);
        Feed feed{{test::sine(c.inputHz, kShifterRate, 4 * kShifterRate, -6)}};
        const auto out = runShifter(shifter, feed, kShifterRate, 512);
        const SpectrumPeak peak = peakOf(out[0], kShifterRate / 4, 3 * kShifterRate / 4);
        ASSERT_TRUE(peak.found);
        EXPECT_NEAR(peak.frequency, c.outputHz, c.outputHz * 0.002);
        EXPECT_NEAR(peak.level, -6.0, 2.0);
        // Duration is kept: one second of output took about one second of input.
        EXPECT_NEAR(double(feed.position), kShifterRate + shifter.latencyFor(c.semitones, 1), 2.0 * shifter.grainSize());
    }
}

TEST(RealtimeShifter, StretchChangesDurationNotPitch)
{
    // Half a second of tone followed by silence lasts stretch x half a second.
    for (double stretch : {2.0, 0.5, 1.25}) {
        SCOPED_TRACE(stretch);
        RealtimeShifter shifter;
        shifter.prepare(kShifterRate, 1, 256);
        shifter.setStretch(stretch);
        std::vector<float> burst = test::sine(1000, kShifterRate, kShifterRate / 2, -6);
        burst.resize(size_t(3 * kShifterRate), 0.0f);
        Feed feed{{burst}};
        const auto out = runShifter(shifter, feed, 2 * kShifterRate, 256);
        qint64 first = -1, last = -1;
        for (qint64 i = 0; i < 2 * kShifterRate; ++i) {
            if (std::abs(out[0][size_t(i)]) > 0.05f) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        EXPECT_NEAR(double(last - first), stretch * kShifterRate / 2, 2.0 * shifter.grainSize());
        const SpectrumPeak peak = peakOf(out[0], first + 1000, qint64(stretch * kShifterRate / 2) - 3000);
        EXPECT_NEAR(peak.frequency, 1000.0, 2.0);
    }
}

TEST(RealtimeShifter, SilenceAndDegenerateCalls)
{
    // Silence in, silence out, without a similarity search, whatever the controls.
    RealtimeShifter shifter;
    shifter.prepare(kShifterRate, 2, 512);
    shifter.setPitch(5);
    shifter.setStretch(1.7);
    Feed feed{{std::vector<float>(size_t(kShifterRate)), std::vector<float>(size_t(kShifterRate))}};
    const auto out = runShifter(shifter, feed, kShifterRate / 2, 512);
    for (const auto &channel : out)
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(shifter.searchCount(), 0);

    // Without a callback the input is silence.
    std::vector<float> a(64, 9.0f), b(64, 9.0f);
    float *p[2] = {a.data(), b.data()};
    shifter.process(nullptr, nullptr, p, 64);
    EXPECT_EQ(a, std::vector<float>(64, 0.0f));

    // Unprepared, or no frames: nothing is written.
    std::fill(a.begin(), a.end(), 9.0f);
    shifter.process(&Feed::pull, &feed, p, 0);
    RealtimeShifter idle;
    idle.process(&Feed::pull, &feed, p, 64);
    idle.reset();
    EXPECT_EQ(a, std::vector<float>(64, 9.0f));
    EXPECT_FALSE(idle.isPrepared());
}

TEST(RealtimeShifter, BlocksNeverPullMoreThanTheStatedMaximum)
{
    // The engine sizes its source buffers with inputFramesFor; no block at steady controls
    // may ask for more, including the first ones after a reset.
    RealtimeShifter shifter;
    shifter.prepare(kShifterRate, 1, 64);
    Feed feed{{test::whiteNoise(20 * kShifterRate, -20, 5)}};
    const double settings[][2] = {{-24, 0.5}, {24, 2.0}, {24, 0.5}, {-24, 2.0}, {0, 0.5}, {-7, 1.3}};
    for (const auto &s : settings) {
        SCOPED_TRACE(testing::Message() << s[0] << " semitones, stretch " << s[1]);
        shifter.reset();
        shifter.setPitch(s[0]);
        shifter.setStretch(s[1]);
        std::vector<float> out(64);
        float *p = out.data();
        qint64 most = 0;
        for (int block = 0; block < 300; ++block) {
            const qint64 before = feed.position;
            shifter.process(&Feed::pull, &feed, &p, 64);
            most = std::max(most, feed.position - before);
        }
        EXPECT_LE(most, shifter.inputFramesFor(64));
    }
}
