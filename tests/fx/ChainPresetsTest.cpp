/*
 * Compares the built-in effect chains with a table of names and effect ids, then spot-checks the
 * values of single steps. It also pins what chainStep() gives when the preset or the effect it is
 * asked for does not exist. Effects are looked up through the test harness, and their descriptors
 * supply the parameters and presets that the steps are measured against.
 */
#include "EffectHarness.h"
#include "dsp/fx/ChainPresets.h"

#include <gtest/gtest.h>

using namespace cv;

namespace {

// Returns a copy of the named preset's values. An unknown name gives empty values without failing
// the test, so a misspelt preset shows up only in the comparison that uses the result.
core::ParamValues presetOf(const char *effect, const char *preset)
{
    for (const core::EffectPreset &p : test::builtinEffect(effect).presets)
        if (p.name == QLatin1String(preset))
            return p.values;
    return {};
}

} // namespace

TEST(ChainPresets, ChainsAndSteps)
{
    const QList<dsp::fx::ChainPreset> chains = dsp::fx::builtinChainPresets();
    struct Case {
        const char *name;
        QStringList effects;
    };
    const Case cases[] = {
        {"Vocal Enhancer", {"scientificFilter", "deEsser", "compressor", "parametricEq", "limiter"}},
        {"Mastering", {"parametricEq", "multibandCompressor", "limiter"}},
        {"Podcast Voice", {"scientificFilter", "gate", "speechLeveler", "compressor", "limiter"}},
        {"Loudness Maximizer", {"limiter"}},
        {"Telephone Voice", {"parametricEq", "distortion", "compressor"}},
        {"Wide and Bright", {"parametricEq", "stereoWidth"}},
    };
    // Fatal on purpose: the loop and the checks after it index chains up to 5.
    ASSERT_EQ(chains.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(chains[i].name, QLatin1String(cases[i].name));
        EXPECT_FALSE(chains[i].description.isEmpty());
        QStringList effects;
        for (const dsp::fx::ChainStep &step : chains[i].steps) {
            effects.append(step.effectId);
            // Every step carries complete values of its effect.
            const core::EffectDescriptor &descriptor = test::builtinEffect(step.effectId.toLatin1().constData());
            for (const core::ParamSpec &spec : descriptor.parameters) {
                // Curve and Data parameters are left out because this check looks only into the
                // numbers map.
                if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data) {
                    EXPECT_TRUE(step.params.numbers.contains(spec.id)) << spec.id.toStdString();
                }
            }
        }
        EXPECT_EQ(effects, cases[i].effects);
    }

    // The indices follow the table above: chain 5 is "Wide and Bright" and its step 1 is
    // stereoWidth. Reordering chains or steps means changing these too.
    const core::ParamValues &wide = chains[5].steps[1].params;
    EXPECT_EQ(wide.number("width"), 140);
    EXPECT_EQ(wide.number("bassMono"), 120);

    const core::ParamValues &grit = chains[4].steps[1].params;
    EXPECT_EQ(grit.number("drive"), 12);
    EXPECT_EQ(grit.number("mix"), 100);
    EXPECT_EQ(grit.number("tone"), 12000);
    EXPECT_EQ(grit.number("output"), -3);

    const core::ParamValues &limiter = chains[1].steps[2].params;
    core::ParamValues expected = presetOf("limiter", "Streaming -1 dBTP");
    expected.numbers.insert(QStringLiteral("inputGain"), 2);
    // The expected values are the limiter preset with inputGain replaced by 2. Normalizing them
    // first puts them in the form the effect's descriptor prescribes, so the whole set can be
    // compared.
    EXPECT_EQ(limiter, core::normalizeParams(test::builtinEffect("limiter"), expected));
}

TEST(ChainPresets, StepsFromMissingPresetsAndEffects)
{
    dsp::fx::registerBuiltinEffects();
    // An unknown effect keeps its id but loses the override x = 1, as the step's values come back
    // empty.
    const dsp::fx::ChainStep unknownEffect = dsp::fx::chainStep("noSuchEffect", "Any", {{"x", 1}});
    EXPECT_EQ(unknownEffect.effectId, QStringLiteral("noSuchEffect"));
    EXPECT_EQ(unknownEffect.params, core::ParamValues());

    const dsp::fx::ChainStep unknownPreset = dsp::fx::chainStep("pan", "No Such Preset", {{"pan", 500}});
    EXPECT_EQ(unknownPreset.params.number("pan"), 100); // clamped like any value
    EXPECT_EQ(unknownPreset.params.number("law"), 0);
}
