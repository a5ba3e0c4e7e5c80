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
    EXPECT_EQ(first.removeDuplicates(), 0);
}

TEST(BuiltinEffects, FamiliesKeepTheirOrder)
{
    dsp::fx::registerBuiltinEffects();
    QStringList ids;
    int lastCategory = -1;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all()) {
        EXPECT_GE(int(descriptor->category), lastCategory) << descriptor->id.toStdString();
        lastCategory = int(descriptor->category);
        ids.append(descriptor->id);
    }
    const QStringList families[] = {
        {"compressor", "limiter", "gate", "deEsser", "multibandCompressor"},
        {"noiseReduction", "adaptiveNoiseReduction", "hissReduction", "deHummer", "deClicker", "deClip", "autoHeal"},
        {"stretch", "pitchShift"},
        {"delay", "echo", "chorus", "flanger", "phaser", "tremolo", "vibrato"},
        {"generateTone", "generateNoise", "generateSilence"},
    };
    for (const QStringList &family : families) {
        const qsizetype first = ids.indexOf(family.first());
        ASSERT_GE(first, 0) << family.first().toStdString();
        EXPECT_EQ(ids.mid(first, family.size()), family);
    }
}

TEST(BuiltinEffects, SpaceStereoAndSpecialFamiliesInTheirPlaces)
{
    dsp::fx::registerBuiltinEffects();
    QStringList ids;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        ids.append(descriptor->id);
    const QStringList families = {"studioReverb", "convolutionReverb", "stereoWidth", "pan",
                                  "channelDelay", "distortion",        "generateTone"};
    const qsizetype first = ids.indexOf(families.first());
    ASSERT_GE(first, 0);
    EXPECT_EQ(ids.mid(first, families.size()), families);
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
    ASSERT_EQ(expected.size(), 48);
    EXPECT_EQ(ids, expected);
}
