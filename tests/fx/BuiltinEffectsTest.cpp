/*
 * Checks the process-wide effect catalog after the built-in effects have been registered. Each
 * test calls registerBuiltinEffects() itself, so it can run alone or after the others. The
 * singleton keeps its content between tests, which works only because a repeated registration adds
 * nothing, the property the first test pins down.
 */
#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"

#include <gtest/gtest.h>

using namespace cv;

TEST(BuiltinEffects, RegisteringTwiceChangesNothing)
{
    dsp::fx::registerBuiltinEffects();
    QStringList first;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        first.append(descriptor->id);
    dsp::fx::registerBuiltinEffects();
    QStringList second;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        second.append(descriptor->id);
    EXPECT_EQ(first, second);
    // removeDuplicates() returns how many entries it dropped, so 0 means the ids are unique. It
    // edits the list in place, hence its position after the comparison.
    EXPECT_EQ(first.removeDuplicates(), 0);
}

// The fixed order below is the published one; whatever is added keeps the categories
// together, in their order.
TEST(BuiltinEffects, CategoriesFollowEachOther)
{
    dsp::fx::registerBuiltinEffects();
    int lastCategory = -1;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all()) {
        // Equal values pass, so neighbours may share a category; a category that reappears after a
        // later one fails, naming the effect.
        EXPECT_GE(int(descriptor->category), lastCategory) << descriptor->id.toStdString();
        lastCategory = int(descriptor->category);
    }
}

TEST(BuiltinEffects, CatalogHoldsEveryEffectInTheFixedOrder)
{
    dsp::fx::registerBuiltinEffects();
    QStringList ids;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        ids.append(descriptor->id);
    const QStringList expected = {
        "amplify", "normalize", "fadeIn", "fadeOut", "gainEnvelope", "channelMixer", "dcOffset", "invert",
        "reverse", "silence", "speechLeveler",
        "compressor", "limiter", "gate", "deEsser", "multibandCompressor",
        "parametricEq", "graphicEq10", "graphicEq20", "graphicEq30", "fftFilter", "notchFilter", "scientificFilter",
        "noiseReduction", "adaptiveNoiseReduction", "hissReduction", "deHummer", "deClicker", "deClip", "autoHeal",
        "stretch", "pitchShift",
        "delay", "echo", "chorus", "flanger", "phaser", "tremolo", "vibrato",
        "studioReverb", "convolutionReverb",
        "stereoWidth", "pan", "channelDelay",
        "distortion",
        "generateTone", "generateNoise", "generateSilence",
    };
    // Guards the hand-written list itself, so an id added or lost there stops the test before the
    // comparison.
    ASSERT_EQ(expected.size(), 48);
    EXPECT_EQ(ids, expected);
}
