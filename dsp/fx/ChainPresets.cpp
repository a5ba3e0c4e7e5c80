/*
 * Builds ready-made effect chains as lists of steps, each an effect id with a full set of
 * parameter values. builtinChainPresets() makes sure the catalog is filled, then describes every
 * chain through chainStep(), which looks up the effect, starts from a named preset and lays
 * overrides on top. Only chain names and descriptions are translated; effect ids, preset names and
 * parameter ids are lookup keys and must match the catalog exactly.
 */
#include "dsp/fx/ChainPresets.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {
QString tr(const char *text) { return QCoreApplication::translate("cv::dsp::fx::ChainPresets", text); }
} // namespace

ChainStep chainStep(const QString &effectId, const QString &presetName,
                    const QList<std::pair<QString, double>> &overrides)
{
    ChainStep step;
    step.effectId = effectId;
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    // The id is kept, so a caller can still tell which effect was asked for.
    if (!descriptor)
        return step;
    core::ParamValues values;
    // An unmatched name is not reported: the values stay empty and only the overrides and the
    // normalization below fill them. Renaming a preset in the catalog therefore silently changes
    // the chains that use it.
    for (const core::EffectPreset &preset : descriptor->presets)
        if (!presetName.isEmpty() && preset.name == presetName)
            values = preset.values;
    // Overrides go in after the preset so that they win: the Mastering chain takes "Loudness
    // Smile" but sets band2Gain to 1.5, whatever the preset holds.
    for (const auto &[id, number] : overrides)
        values.numbers.insert(id, number);
    // Normalizing comes last so that overrides are clamped to the catalog's limits too.
    step.params = core::normalizeParams(*descriptor, values);
    return step;
}

QList<ChainPreset> builtinChainPresets()
{
    // Must run before the first chainStep() call: with an empty catalog every step would come back
    // without parameters.
    registerBuiltinEffects();
    // Stands for "no preset" in steps that rely on overrides alone, such as the de-esser with
    // threshold -32 and amount 8.
    const QString none;
    return {
        {tr("Vocal Enhancer"),
         tr("Cleans up and lifts a voice: rumble filter, de-esser, gentle compression, presence and a safety limiter."),
         {chainStep("scientificFilter", "High-Pass 80 Hz, 24 dB / Octave"),
          chainStep("deEsser", none, {{"threshold", -32}, {"amount", 8}}), chainStep("compressor", "Vocal, Gentle"),
          chainStep("parametricEq", "Vocal Presence"), chainStep("limiter", none, {{"ceiling", -1}})}},
        {tr("Mastering"), tr("A finishing chain: gentle tone shaping, four-band compression and a true-peak limiter."),
         {chainStep("parametricEq", "Loudness Smile", {{"band2Gain", 1.5}, {"band5Gain", -0.5}, {"band7Gain", 1.5}}),
          chainStep("multibandCompressor", "Mastering, Gentle", {{"limiter", 0}}),
          chainStep("limiter", "Streaming -1 dBTP", {{"inputGain", 2}})}},
        {tr("Podcast Voice"),
         tr("Even, clear speech at a steady level: rumble filter, noise gate, leveler, compressor and limiter."),
         {chainStep("scientificFilter", "High-Pass 80 Hz, 24 dB / Octave"), chainStep("gate", "Room Noise -12 dB"),
          chainStep("speechLeveler", "Podcast Voice"), chainStep("compressor", "Vocal, Radio", {{"makeup", 4}}),
          chainStep("limiter", "Safety -1 dB True Peak")}},
        {tr("Loudness Maximizer"), tr("Makes a mix louder without clipping: the limiter pushed 6 dB into its ceiling."),
         {chainStep("limiter", "Loudness Maximizer +6 dB")}},
        {tr("Telephone Voice"), tr("The narrow, slightly gritty sound of a phone line."),
         {chainStep("parametricEq", "Telephone"), chainStep("distortion", "Tape Warmth", {{"drive", 12}, {"mix", 100}}),
          chainStep("compressor", "Hard Leveling", {{"makeup", 6}})}},
        {tr("Wide and Bright"), tr("Opens up a dull stereo recording: a little air and a wider image with mono bass."),
         {chainStep("parametricEq", "Air"), chainStep("stereoWidth", "Extra Wide, Mono Bass", {{"width", 140}})}},
    };
}

} // namespace cv::dsp::fx
