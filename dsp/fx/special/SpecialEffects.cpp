/*
 * Describes the distortion effect to the catalogue: a fixed id, translated texts, parameter specs,
 * presets and a factory for the processor. Everything is gathered in one local descriptor, which
 * goes to addEffect once it is complete. Parameter ids are plain strings that tie presets to
 * specs, so renaming one means changing it in both lists.
 */
#include "dsp/fx/special/SpecialEffects.h"

#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/special/Distortion.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {
// The context string is the lookup key for translations, so changing it orphans existing ones;
// with no match Qt returns the English source text.
QString specialText(const char *text) { return QCoreApplication::translate("cv::dsp::fx::SpecialEffects", text); }
} // namespace

void registerSpecial(core::EffectCatalog &catalog)
{
    using core::EffectPreset;
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("distortion"), specialText("Distortion / Saturation"), core::CategorySpecial,
                             specialText("Drives the signal into a soft, tube-like, hard or folding curve, oversampled to keep "
                                "aliasing out."));
    // The curve labels follow the numbering of Distortion::Curve, from 0 for soft to 3 for fold,
    // so reordering them would select a different shape.
    d.parameters = {
        ParamSpec::number("drive", specialText("Drive"), 0, 48, 12, core::ParamUnit::Decibels),
        ParamSpec::choice("curve", specialText("Curve"), {specialText("Soft (Tanh)"), specialText("Tube"), specialText("Hard Clip"), specialText("Fold")}, 0),
        ParamSpec::number("tone", specialText("Tone (Low-Pass)"), 200, 20000, 20000, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::choice("oversampling", specialText("Oversampling"), {specialText("Off"), specialText("2x"), specialText("4x")}, 1),
        ParamSpec::number("output", specialText("Output Gain"), -36, 12, 0, core::ParamUnit::Decibels),
        ParamSpec::number("mix", specialText("Mix (Dry / Wet)"), 0, 100, 100, core::ParamUnit::Percent),
    };
    // Choice values are zero-based indexes: "oversampling" 2 is "4x", one step above the default
    // of 1, "2x".
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Tape Warmth", {{"drive", 6}, {"curve", 0}, {"tone", 12000}, {"output", -3}, {"mix", 60}}),
        EffectPreset("Tube Preamp", {{"drive", 10}, {"curve", 1}, {"output", -4}, {"oversampling", 2}}),
        EffectPreset("Overdrive", {{"drive", 24}, {"curve", 0}, {"tone", 6000}, {"output", -6}, {"oversampling", 2}}),
        EffectPreset("Hard Fuzz", {{"drive", 36}, {"curve", 2}, {"tone", 4000}, {"output", -9}, {"oversampling", 2}}),
        EffectPreset("Wave Folder", {{"drive", 18}, {"curve", 3}, {"output", -6}, {"oversampling", 2}}),
        EffectPreset("Parallel Grit", {{"drive", 30}, {"curve", 2}, {"tone", 8000}, {"output", -12}, {"mix", 25}}),
    };
    // Each call makes a new Distortion, so two uses of the effect share no ramps or filter state.
    d.makeProcessor = [] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<Distortion>()); };
    addEffect(catalog, d);
}

} // namespace cv::dsp::fx
