/*
 * Reads a window over another source and compares it with a buffer whose samples encode their own
 * frame and channel, so a wrong offset or swapped channel shows up as a wrong number. One test
 * moves the read position from before the window to near the largest frame number; the other lets
 * the window run past the inner source's end and then puts it over a source that fails. Each inner
 * source is declared before its window and so outlives it.
 */
#include "media/RangeSource.h"

#include "dsp/MemorySource.h"

#include <gtest/gtest.h>

#include <limits>

using cv::core::AudioBuffer;
using cv::core::AudioSource;
using cv::core::Frames;
using cv::dsp::MemorySource;
using cv::media::RangeSource;

namespace {

// Inner frame f of channel c holds f + 10000 c, so every copied sample names its origin.
AudioBuffer numberedFrames(Frames frames)
{
    AudioBuffer buffer(2, frames);
    for (int c = 0; c < 2; ++c)
        for (Frames f = 0; f < frames; ++f)
            buffer.channel(c)[f] = float(f + 10000 * c);
    return buffer;
}

// Delivers silence but reports failure, so only the result of read() can reveal the error. It
// fills one channel, matching channelCount().
class FailingRangeInput : public AudioSource
{
public:
    int sampleRate() const override { return 8000; }
    int channelCount() const override { return 1; }
    Frames frameCount() const override { return 100; }
    bool read(Frames, Frames frames, float *const *channels) override
    {
        std::fill(channels[0], channels[0] + frames, 0.0f);
        return false;
    }
    QString errorString() const override { return QStringLiteral("Cannot read gone.wav."); }
};

} // namespace

TEST(RangeSource, ReadsTheWindowAndSilenceAroundIt)
{
    const AudioBuffer buffer = numberedFrames(3000);
    MemorySource inner(buffer, 44100);
    RangeSource range(inner, 500, 1000); // inner frames 500..1499
    EXPECT_EQ(range.frameCount(), 1000);
    EXPECT_EQ(range.sampleRate(), 44100);
    EXPECT_EQ(range.channelCount(), 2);

    constexpr Frames kMax = std::numeric_limits<Frames>::max();
    struct Case {
        Frames start, count;
        Frames firstInside, lastInside; // positions of the window that carry samples; -1 none
    };
    const Case cases[] = {
        {0, 1000, 0, 999},
        {-10, 20, 0, 9}, // 10 zeros, then window frames 0..9
        {990, 20, 990, 999},
        {-5, 1010, 0, 999},
        {1000, 10, -1, -1},   // at the end: zeros, success
        {5000, 10, -1, -1},   // beyond it
        {-50, 20, -1, -1},    // wholly before it
        {kMax - 5, 5, -1, -1}, // a position that would overflow start + count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        AudioBuffer out(2, c.count);
        // No expected value is negative, so a frame that read() leaves untouched fails the
        // comparison, even where silence is due.
        std::fill(out.samples.begin(), out.samples.end(), -1.0f);
        float *ptrs[] = {out.channel(0), out.channel(1)};
        ASSERT_TRUE(range.read(c.start, c.count, ptrs));
        for (int ch = 0; ch < 2; ++ch)
            for (Frames i = 0; i < c.count; ++i) {
                // For the last case this reaches kMax - 1 at most, so the test's own sum does not
                // overflow.
                const Frames pos = c.start + i;
                const bool inside = c.firstInside >= 0 && pos >= c.firstInside && pos <= c.lastInside;
                // Window frame 990 of channel 1 is inner frame 1490, so 11490 is expected.
                const float expected = inside ? float(500 + pos + 10000 * ch) : 0.0f;
                ASSERT_EQ(out.channel(ch)[i], expected) << "channel " << ch << " frame " << i;
            }
    }
}

TEST(RangeSource, WindowPastTheInnerEndReadsZerosAndFailuresPassOn)
{
    const AudioBuffer buffer = numberedFrames(100);
    MemorySource inner(buffer, 44100);
    // Window frames 0..9 are inner frames 90..99; frames 10..19 have no inner frame behind them.
    RangeSource range(inner, 90, 20);
    std::vector<float> left(20, -1.0f), right(20, -1.0f);
    float *ptrs[] = {left.data(), right.data()};
    ASSERT_TRUE(range.read(0, 20, ptrs));
    EXPECT_EQ(left[9], 99.0f);
    EXPECT_EQ(left[10], 0.0f);

    FailingRangeInput failing;
    RangeSource broken(failing, 0, 50);
    float *one[] = {left.data()};
    EXPECT_FALSE(broken.read(0, 10, one));
    EXPECT_EQ(broken.errorString(), QStringLiteral("Cannot read gone.wav."));
    EXPECT_TRUE(broken.read(60, 10, one)); // outside the window: no inner read at all
}
