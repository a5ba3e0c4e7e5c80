/*
 * Checks that a stretch of a source is copied into a buffer chunk by chunk, with progress mapped
 * into a range the caller gives. A fake source computes its samples from channel and frame, logs
 * the reads it receives and can fail at a chosen frame. Cancelling and failing both return false,
 * and only a failure sets the error text.
 */
#include "core/ReadToBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cv::core;

namespace {

// Frame f of channel c reads as c * 1e6 + f (exact in float below 2^24); reads that
// reach `failAt` fail.
class CountingSource : public AudioSource
{
public:
    CountingSource(int channels, Frames frames, Frames failAt = -1)
        : m_channels(channels), m_frames(frames), m_failAt(failAt) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return m_channels; }
    Frames frameCount() const override { return m_frames; }
    bool read(Frames start, Frames frames, float *const *channels) override
    {
        // Logged before the failure check, so failed reads count too.
        reads.push_back({start, frames});
        // A read ending exactly at m_failAt still succeeds; a negative value turns failures off.
        if (m_failAt >= 0 && start + frames > m_failAt)
            return false;
        for (int c = 0; c < m_channels; ++c)
            for (Frames i = 0; i < frames; ++i)
                channels[c][i] = float(c * 1000000 + start + i);
        return true;
    }
    QString errorString() const override { return QStringLiteral("The disk went away."); }

    std::vector<std::pair<Frames, Frames>> reads;

private:
    int m_channels;
    Frames m_frames;
    Frames m_failAt;
};

} // namespace

TEST(ReadToBuffer, ReadsInChunksWithProgress)
{
    CountingSource source(2, 200000);
    AudioBuffer out;
    std::vector<double> fractions;
    ASSERT_TRUE(readToBuffer(source, 1000, 150000, &out, [&](double f) { fractions.push_back(f); return true; },
                             0.2, 0.6, nullptr));
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.frames, 150000);
    EXPECT_EQ(out.channel(0)[0], 1000.0f);
    EXPECT_EQ(out.channel(1)[149999], float(1000000 + 1000 + 149999));
    ASSERT_EQ(source.reads.size(), 3u);
    // Chunks hold 65536 frames, which leaves 150000 - 131072 = 18928 for the third.
    EXPECT_EQ(source.reads[1], (std::pair<Frames, Frames>{1000 + 65536, 65536}));
    EXPECT_EQ(source.reads[2].second, 150000 - 2 * 65536);
    ASSERT_EQ(fractions.size(), 3u);
    // Progress runs from 0.2 to 0.6, so the first chunk reports about 0.375.
    EXPECT_DOUBLE_EQ(fractions[0], 0.2 + 0.4 * 65536.0 / 150000.0);
    EXPECT_DOUBLE_EQ(fractions[2], 0.6);
}

TEST(ReadToBuffer, EmptyCancelAndFailure)
{
    CountingSource source(3, 100);
    // The stale 1 x 7 shape shows that even an empty read reshapes the buffer.
    AudioBuffer out(1, 7);
    EXPECT_TRUE(readToBuffer(source, 0, 0, &out, {}, 0, 1, nullptr));
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.frames, 0);

    CountingSource big(1, 300000);
    QString error;
    EXPECT_FALSE(readToBuffer(big, 0, 300000, &out, [](double) { return false; }, 0, 1, &error));
    EXPECT_EQ(big.reads.size(), 1u);
    EXPECT_TRUE(error.isEmpty());

    // Frame 70000 lies in the second chunk, so the first one succeeds.
    CountingSource failing(1, 300000, 70000);
    EXPECT_FALSE(readToBuffer(failing, 0, 300000, &out, {}, 0, 1, &error));
    EXPECT_EQ(error, "The disk went away.");
    EXPECT_EQ(out.frames, 300000);
    EXPECT_EQ(out.channel(0)[65535], 65535.0f); // the first chunk stays
    EXPECT_FALSE(readToBuffer(failing, 0, 300000, &out, {}, 0, 1, nullptr)); // no error pointer: no crash
}
