/*
 * Checks that the search returns the offset at which a run best matches a longer signal, judged by
 * shape and not by level, with ties settled by nearness to a preferred offset.
 */
#include "dsp/BestCorrelation.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace cv;

TEST(BestCorrelation, FindsTheMatchingRunAndBreaksTiesTowardThePreferred)
{
    const std::vector<float> noise = test::whiteNoise(400, -10.0, 5);
    EXPECT_EQ(dsp::bestCorrelationOffset(noise.data() + 137, noise.data() + 100, 100, 64, 0), 37);
    // Scaled copies correlate just as well: the score is normalised.
    std::vector<float> quieter(noise.begin() + 137, noise.begin() + 201);
    for (float &v : quieter)
        v *= 0.01f;
    EXPECT_EQ(dsp::bestCorrelationOffset(quieter.data(), noise.data() + 100, 100, 64, 99), 37);

    // A sine of period 20: offsets 0, 20, 40 ... match equally; the preferred side wins.
    const std::vector<float> tone = test::sine(2400.0, 48000, 400);
    EXPECT_EQ(dsp::bestCorrelationOffset(tone.data(), tone.data(), 61, 100, 0), 0);
    // The 61 offsets run from 0 to 60. The preferred 45 is 5 away from 40 and 15 away from 60, so
    // 40 wins.
    EXPECT_EQ(dsp::bestCorrelationOffset(tone.data(), tone.data(), 61, 100, 45), 40);
    EXPECT_EQ(dsp::bestCorrelationOffset(tone.data(), tone.data(), 61, 100, 55), 60);

    const std::vector<float> silence(200, 0.0f);
    EXPECT_EQ(dsp::bestCorrelationOffset(silence.data(), noise.data(), 50, 64, 12), 12);
    EXPECT_EQ(dsp::bestCorrelationOffset(noise.data(), noise.data(), 1, 64, 12), 0);
    // A run of no samples favours no offset, so the preferred one decides, limited to the last of
    // the 50: 80 becomes 49.
    EXPECT_EQ(dsp::bestCorrelationOffset(noise.data(), noise.data(), 50, 0, 80), 49);
}
