/*
 * Checks the loudest-sample reading of a buffer and the scan over plain arrays beneath the same
 * rules. The first test goes through peak(), where a negative index asks for the largest value
 * over the channels and an index past the end reads as silence. The second calls
 * largestMagnitude() directly, with lengths on and beside multiples of sixteen. Both expect NaN
 * samples to be passed over and empty input to give 0.
 */
#include "core/AudioBuffer.h"
#include "core/PeakMagnitude.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

using cv::core::AudioBuffer;

TEST(AudioBufferPeak, ChannelsAndSpecialValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    AudioBuffer stereo(2, 2);
    stereo.channel(0)[0] = 0.5f;
    stereo.channel(0)[1] = -0.75f;
    stereo.channel(1)[0] = 0.25f;
    stereo.channel(1)[1] = -0.1f;
    EXPECT_EQ(stereo.peak(0), 0.75f);
    EXPECT_EQ(stereo.peak(1), 0.25f);
    for (const int all : {-1, -2, INT_MIN})
        EXPECT_EQ(stereo.peak(all), 0.75f) << all;

    // A channel the buffer lacks is silence, not a read past the samples.
    EXPECT_EQ(stereo.peak(2), 0.0f);
    EXPECT_EQ(stereo.peak(INT_MAX), 0.0f);
    EXPECT_EQ(AudioBuffer().peak(0), 0.0f);
    EXPECT_EQ(AudioBuffer().peak(-1), 0.0f);
    EXPECT_EQ(AudioBuffer(2, 0).peak(1), 0.0f);

    AudioBuffer silent(1, 3);
    silent.channel(0)[1] = -0.0f;
    EXPECT_EQ(silent.peak(0), 0.0f);
    // EXPECT_EQ treats -0 and +0 as equal, so only the sign bit shows that the minus was dropped.
    EXPECT_FALSE(std::signbit(silent.peak(0)));

    AudioBuffer special(3, 3);
    special.channel(0)[0] = nan;
    special.channel(0)[1] = nan;
    special.channel(0)[2] = nan;
    special.channel(1)[0] = 0.3f;
    special.channel(1)[1] = nan;
    special.channel(1)[2] = -0.2f;
    special.channel(2)[1] = -inf;
    EXPECT_EQ(special.peak(0), 0.0f);
    EXPECT_EQ(special.peak(1), 0.3f);
    EXPECT_EQ(special.peak(2), inf);
    EXPECT_EQ(special.peak(-1), inf);

    for (const int frames : {1, 3, 5, 9}) {
        AudioBuffer buffer(2, frames);
        // Only the last frame is written, so a scan that stops short of an odd length would return
        // 0 here.
        buffer.channel(1)[frames - 1] = -0.6f;
        EXPECT_EQ(buffer.peak(1), 0.6f) << frames;
        EXPECT_EQ(buffer.peak(-1), 0.6f) << frames;
    }
}

// Long runs are taken sixteen at a time: the peak is found in every lane and in the tail,
// and a NaN in any lane hides nothing.
TEST(AudioBufferPeak, EveryPlaceOfLongRuns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int frames : {16, 17, 31, 32, 47, 100}) {
        for (int at = 0; at < frames; ++at) {
            std::vector<float> x(size_t(frames), 0.125f);
            for (int k = 0; k < frames; k += 3)
                x[size_t(k)] = -0.25f;
            // The NaN sits seven places after the peak and wraps round: with 16 frames and at = 12
            // it lands on 19 % 16 = 3. Each length is above 7, so it never lands on the peak
            // itself.
            x[size_t((at + 7) % frames)] = nan;
            x[size_t(at)] = -0.875f;
            ASSERT_EQ(cv::core::largestMagnitude(x.data(), x.size()), 0.875f) << frames << " at " << at;
        }
    }
    EXPECT_EQ(cv::core::largestMagnitude(nullptr, 0), 0.0f);
}
