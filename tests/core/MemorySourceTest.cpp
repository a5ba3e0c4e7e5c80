/*
 * Checks that a source over in-memory channels serves reads at any start, filling the frames that
 * exist and zeroing those outside. The first test compares reads against a table of expected
 * samples on two channels, and the second builds sources from bare pointers, which obliges the
 * caller to keep the sample storage alive.
 */
#include "dsp/MemorySource.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using cv::core::AudioBuffer;
using cv::core::Frames;
using cv::dsp::MemorySource;

TEST(MemorySource, ReadsOverlapAndZeroesTheRest)
{
    AudioBuffer buffer(2, 5);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 5; ++f)
            buffer.channel(c)[f] = float((c + 1) * 10 + f);
    MemorySource source(buffer, 44100);
    EXPECT_EQ(source.sampleRate(), 44100);
    EXPECT_EQ(source.channelCount(), 2);
    EXPECT_EQ(source.frameCount(), 5);
    EXPECT_TRUE(source.errorString().isEmpty());

    struct Case {
        Frames start;
        Frames frames;
        std::vector<float> left; // channel 0; channel 1 is the same shifted by 10 where non-zero
    };
    // Start -1 with 7 frames covers frames -1 to 5, so one zero lands on each side of 10 to 14. In
    // the last row start + frames exceeds the Frames range, so an overlap computed from that sum
    // would overflow.
    const Case cases[] = {
        {0, 5, {10, 11, 12, 13, 14}},
        {-2, 4, {0, 0, 10, 11}},
        {3, 4, {13, 14, 0, 0}},
        {-1, 7, {0, 10, 11, 12, 13, 14, 0}},
        {5, 2, {0, 0}},
        {-3, 2, {0, 0}},
        {std::numeric_limits<Frames>::min(), 3, {0, 0, 0}},
        {std::numeric_limits<Frames>::max() - 1, 2, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " frames " << c.frames);
        // The -1 fill exposes samples that read() leaves unwritten.
        std::vector<float> a(c.left.size(), -1.0f), b(c.left.size(), -1.0f);
        float *out[] = {a.data(), b.data()};
        ASSERT_TRUE(source.read(c.start, c.frames, out));
        for (size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_EQ(a[i], c.left[i]) << i;
            EXPECT_EQ(b[i], c.left[i] == 0.0f ? 0.0f : c.left[i] + 10.0f) << i;
        }
    }
}

TEST(MemorySource, WrapsChannelPointersWithoutCopying)
{
    std::vector<float> samples = {1, 2, 3};
    MemorySource source({samples.data()}, 3, 8000);
    EXPECT_EQ(source.channelCount(), 1);
    samples[1] = 7; // the source sees later changes: it holds pointers, not copies
    float out[3] = {};
    float *channels[] = {out};
    ASSERT_TRUE(source.read(0, 3, channels));
    EXPECT_EQ(out[1], 7.0f);

    // Without channels there is nothing to write, so a null output array is accepted.
    MemorySource empty(QList<const float *>{}, 0, 48000);
    EXPECT_EQ(empty.channelCount(), 0);
    EXPECT_TRUE(empty.read(0, 10, nullptr));
}
