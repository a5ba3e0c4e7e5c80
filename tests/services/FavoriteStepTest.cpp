/*
 * Sends conversion settings through a step's JSON arguments and back, and checks what is read when
 * arguments are missing or unusable.
 */
#include "services/FavoriteStep.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace cv;

TEST(FavoriteStepTest, ConvertStepsCarryTheirSpec)
{
    services::ConvertSpec spec;
    spec.sampleRate = 44100;
    spec.channels = 1;
    spec.bitDepth = 32;
    spec.floatSamples = true;
    spec.quality = 3;
    // Both weights are exact in binary, so the matrices can be compared for equality after the
    // trip through JSON.
    spec.mixMatrix = {{0.25f, 0.75f}};
    const services::FavoriteStep step = services::convertStep(spec);
    EXPECT_EQ(step.kind, "convert");
    const services::ConvertSpec back = step.convertSpec();
    EXPECT_EQ(back.sampleRate, 44100);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.bitDepth, 32);
    EXPECT_TRUE(back.floatSamples);
    EXPECT_EQ(back.quality, 3);
    EXPECT_EQ(back.mixMatrix, spec.mixMatrix);

    // A spec without a matrix writes no key at all, rather than an empty array.
    EXPECT_FALSE(services::convertStep({}).args.contains("mixMatrix"));
    services::FavoriteStep odd = services::editStep("convert");
    odd.args = QJsonObject{{"quality", 9}, {"sampleRate", "fast"}};
    // Quality 9 is not accepted and reads as 3, and a text where a number belongs reads as 0.
    EXPECT_EQ(odd.convertSpec().quality, 3);
    EXPECT_EQ(odd.convertSpec().sampleRate, 0);
    EXPECT_EQ(services::editStep("gain", QJsonObject{{"gainDb", -3}}).op, "gain");
}
