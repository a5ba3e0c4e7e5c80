#include "dsp/LoudnessMeter.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace cv;
using dsp::fx::LookaheadLimiter;

namespace {

// Runs the buffer frame by frame through a prepared limiter; returns the gains.
std::vector<float> run(LookaheadLimiter &limiter, core::AudioBuffer &buffer, float ceiling)
{
    std::vector<float> gains;
    float frame[8];
    for (core::Frames i = 0; i < buffer.frames; ++i) {
        for (int c = 0; c < buffer.channels; ++c)
            frame[c] = buffer.channel(c)[i];
        gains.push_back(limiter.processFrame(frame, buffer.channels, ceiling));
        for (int c = 0; c < buffer.channels; ++c)
            buffer.channel(c)[i] = frame[c];
    }
    return gains;
}

core::AudioBuffer loudNoise(int channels, core::Frames frames, double rmsDb)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back(test::whiteNoise(frames, rmsDb, 3u + uint32_t(c)));
    return test::bufferOf(data);
}

} // namespace

TEST(LookaheadLimiter, QuietAudioIsOnlyDelayed)
{
    struct Case {
        int rate;
        bool truePeak;
        int factor;
        int detectorLatency;
    };
    // 24 taps per phase: the interpolator's centre lies 12 input frames back; at 192 kHz
    // the detector does not oversample and adds nothing.
    const Case cases[] = {{44100, false, 4, 0}, {48000, true, 4, 12}, {96000, true, 2, 12}, {192000, true, 1, 0}};
    const core::AudioBuffer input = loudNoise(2, 4000, -30.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, true peak " << c.truePeak);
        LookaheadLimiter limiter;
        limiter.prepare(c.rate, 100, c.truePeak);
        limiter.configure(64, 50.0, c.truePeak, true);
        limiter.reset();
        EXPECT_EQ(limiter.oversamplingFactor(), c.factor);
        EXPECT_EQ(limiter.detectorLatency(), c.detectorLatency);
        const int delay = limiter.latencyFrames();
        EXPECT_EQ(delay, 64 + (c.truePeak ? c.detectorLatency : 0));
        core::AudioBuffer buffer = input;
        const std::vector<float> gains = run(limiter, buffer, 0.9f);
        for (core::Frames i = 0; i < 4000; ++i) {
            ASSERT_EQ(gains[size_t(i)], 1.0f) << i;
            ASSERT_EQ(buffer.channel(1)[i], i < delay ? 0.0f : input.channel(1)[i - delay]) << i;
        }
    }
}

TEST(LookaheadLimiter, SpikeIsMetByALinearRamp)
{
    // A lone spike of 1 under a ceiling of 0.5 with a look-ahead of 48: the gain falls
    // by 0.5 / 48 per frame from the frame the spike comes in, and is exactly 0.5 when
    // the delayed spike comes out.
    LookaheadLimiter limiter;
    limiter.prepare(48000, 48, false);
    limiter.configure(48, 50.0, false, true);
    limiter.reset();
    core::AudioBuffer buffer(1, 2000);
    buffer.channel(0)[1000] = 1.0f;
    const std::vector<float> gains = run(limiter, buffer, 0.5f);
    EXPECT_EQ(gains[999], 1.0f);
    for (int k = 0; k < 48; ++k)
        ASSERT_NEAR(gains[size_t(1000 + k)], 1.0 - 0.5 * (k + 1) / 48.0, 1e-6) << k;
    EXPECT_EQ(buffer.channel(0)[1048], 0.5f);
    EXPECT_EQ(buffer.peak(), 0.5f);
}

TEST(LookaheadLimiter, NeverAboveTheCeiling)
{
    struct Case {
        int rate;
        int lookAhead;
        double releaseMs;
        bool truePeak;
        bool linked;
        float ceiling;
    };
    const Case cases[] = {
        {48000, 240, 50.0, true, true, 0.5f},  {48000, 1, 0.0, false, true, 0.25f},
        {44100, 64, 200.0, false, false, 0.9f}, {96000, 480, 10.0, true, false, 0.7f},
        {192000, 960, 50.0, true, true, 0.1f},
    };
    const core::AudioBuffer input = loudNoise(3, 30000, 6.0); // peaks far above full scale
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, look-ahead " << c.lookAhead);
        LookaheadLimiter limiter;
        limiter.prepare(c.rate, c.lookAhead + 1, c.truePeak);
        limiter.configure(c.lookAhead, c.releaseMs, c.truePeak, c.linked);
        limiter.reset();
        core::AudioBuffer buffer = input;
        run(limiter, buffer, c.ceiling);
        EXPECT_LE(buffer.peak(), c.ceiling);
        EXPECT_GT(buffer.peak(), 0.9f * c.ceiling);
    }
}

TEST(LookaheadLimiter, BlocksEqualFrames)
{
    // The block loop must give exactly what frame after frame gives, in every mode, for
    // blocks shorter than the look-ahead, longer than its rings and longer than a chunk,
    // and when frames and blocks take turns.
    const core::AudioBuffer input = loudNoise(2, 5000, 0.0);
    struct Case {
        bool linked;
        bool truePeak;
        int lookAhead;
        core::Frames block;
        bool alternate;
    };
    const Case cases[] = {
        {true, false, 100, 1000, false}, {false, false, 100, 1000, false}, {true, true, 100, 1000, false},
        {false, true, 100, 1000, false}, {true, false, 3, 5000, false},    {true, false, 240, 37, false},
        {false, true, 17, 250, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "linked " << c.linked << ", true peak " << c.truePeak << ", look-ahead "
                                        << c.lookAhead << ", blocks of " << c.block);
        LookaheadLimiter a;
        LookaheadLimiter b;
        for (LookaheadLimiter *l : {&a, &b}) {
            l->prepare(48000, c.lookAhead, c.truePeak);
            l->configure(c.lookAhead, 20.0, c.truePeak, c.linked);
            l->reset();
        }
        core::AudioBuffer frames = input;
        const std::vector<float> gains = run(a, frames, 0.3f);
        core::AudioBuffer blocks = input;
        float smallest = 1.0f;
        int turn = 0;
        for (core::Frames at = 0; at < 5000; at += c.block, ++turn) {
            const core::Frames n = std::min(c.block, 5000 - at);
            float *channels[2] = {blocks.channel(0) + at, blocks.channel(1) + at};
            if (c.alternate && turn % 2 == 1) {
                for (core::Frames i = 0; i < n; ++i) {
                    float frame[2] = {channels[0][i], channels[1][i]};
                    smallest = std::min(smallest, b.processFrame(frame, 2, 0.3f));
                    channels[0][i] = frame[0];
                    channels[1][i] = frame[1];
                }
            } else {
                smallest = std::min(smallest, b.processBlock(channels, 2, n, 0.3f));
            }
        }
        EXPECT_EQ(blocks.samples, frames.samples);
        EXPECT_EQ(smallest, *std::min_element(gains.begin(), gains.end()));
    }
}

TEST(LookaheadLimiter, ConfigureClampsAndReportsChanges)
{
    LookaheadLimiter limiter;
    limiter.prepare(48000, 100, false);
    EXPECT_EQ(limiter.capacity(), 100);
    EXPECT_FALSE(limiter.configure(1, 50.0, false, true)); // the defaults
    EXPECT_FALSE(limiter.configure(0, 50.0, false, true));
    EXPECT_EQ(limiter.lookAhead(), 1);
    EXPECT_FALSE(limiter.configure(-5, 50.0, false, true));
    EXPECT_TRUE(limiter.configure(500, 50.0, false, true));
    EXPECT_EQ(limiter.lookAhead(), 100);
    EXPECT_FALSE(limiter.configure(100, 10.0, false, true)); // release alone changes no latency
    EXPECT_FALSE(limiter.configure(100, 10.0, true, true));  // true peak was not prepared
    EXPECT_FALSE(limiter.truePeakActive());
    EXPECT_TRUE(limiter.configure(100, 10.0, false, false));

    LookaheadLimiter tiny;
    tiny.prepare(48000, 1, false);
    EXPECT_EQ(tiny.capacity(), 2);

    LookaheadLimiter unprepared; // passes audio rather than touching buffers it lacks
    float frame[2] = {2.0f, -2.0f};
    EXPECT_EQ(unprepared.processFrame(frame, 2, 0.5f), 1.0f);
    EXPECT_EQ(frame[0], 2.0f);
}

TEST(LookaheadLimiter, ReleaseAndLinking)
{
    // After a spike, a release of 0 ms lets the gain recover as soon as the spike has
    // left the window and the average has emptied; 500 ms is still far from 1.
    for (const double releaseMs : {0.0, 500.0}) {
        SCOPED_TRACE(releaseMs);
        LookaheadLimiter limiter;
        limiter.prepare(48000, 16, false);
        limiter.configure(16, releaseMs, false, true);
        limiter.reset();
        core::AudioBuffer buffer(1, 200);
        buffer.channel(0)[10] = 1.0f;
        const std::vector<float> gains = run(limiter, buffer, 0.25f);
        if (releaseMs == 0.0)
            EXPECT_EQ(gains[10 + 16 + 16 + 1], 1.0f);
        else
            EXPECT_LT(gains[199], 0.9f);
    }

    // Channel 0 is loud, channel 1 quiet: linked, channel 1 follows channel 0's gain;
    // unlinked, it passes unchanged (delayed).
    const std::vector<float> quiet = test::sine(440, 48000, 8000, -20.0);
    const core::AudioBuffer input = test::bufferOf({test::sine(440, 48000, 8000, 0.0, 1.0), quiet});
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked);
        LookaheadLimiter limiter;
        limiter.prepare(48000, 64, false); // longer than half a period: a crest is always in view
        limiter.configure(64, 50.0, false, linked);
        limiter.reset();
        core::AudioBuffer buffer = input;
        run(limiter, buffer, 0.5f);
        const double quietDb = test::rmsDb(buffer.channel(1) + 4000, 4000);
        const double inputDb = test::rmsDb(quiet.data() + 4000 - 64, 4000);
        if (linked)
            EXPECT_NEAR(quietDb - inputDb, 20.0 * std::log10(0.5), 0.2);
        else
            EXPECT_DOUBLE_EQ(quietDb, inputDb);
    }
}

TEST(LookaheadLimiter, LimitBufferKeepsAlignmentAndTruePeak)
{
    core::AudioBuffer empty;
    LookaheadLimiter::limitBuffer(&empty, 48000, 0.5f);
    EXPECT_EQ(empty.frames, 0);

    // Under the ceiling nothing changes and nothing moves.
    const core::AudioBuffer quiet = loudNoise(2, 5000, -30.0);
    core::AudioBuffer buffer = quiet;
    LookaheadLimiter::limitBuffer(&buffer, 48000, 0.5f);
    EXPECT_EQ(buffer.samples, quiet.samples);

    // Loud audio: the sample peak obeys the ceiling and the true peak (measured by the
    // loudness meter) stays within a small margin of it.
    const float ceiling = float(test::dbToGain(-1.0));
    buffer = test::bufferOf({test::sine(10000, 48000, 48000, 6.0, 0.3), test::whiteNoise(48000, 0.0, 9)});
    LookaheadLimiter::limitBuffer(&buffer, 48000, ceiling);
    EXPECT_EQ(buffer.frames, 48000);
    EXPECT_LE(buffer.peak(), ceiling);
    const dsp::LoudnessResult result = dsp::measureBufferLoudness(buffer, 48000, {});
    EXPECT_LE(result.truePeakDb, -1.0 + 0.1);
}
