/*
 * Describes the two reverbs to the effect catalogue: their texts, parameters, presets and
 * factories. registerReverb builds both descriptors and adds them. Parameter ids are plain strings
 * shared by the parameter lists and the presets, so an id has to be changed in both places at
 * once. The convolution reverb also gets a separate offline effect, while the studio reverb sets
 * only a processor factory.
 */
#include "dsp/fx/reverb/ReverbEffects.h"

#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/reverb/ConvolutionReverb.h"
#include "dsp/fx/reverb/StudioReverb.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// Looks the text up under one fixed context, so the context string must match the one in the
// translation files; Qt returns the source text when it finds no translation. The lookup happens
// while a descriptor is being built, so a translator installed after registerReverb does not
// change these labels.
QString reverbText(const char *text) { return QCoreApplication::translate("cv::dsp::fx::ReverbEffects", text); }

EffectDescriptor studioReverbDescriptor()
{
    EffectDescriptor d(QStringLiteral("studioReverb"), reverbText("Studio Reverb"), core::CategoryReverb,
                       reverbText("Adds the sound of a room, hall or chamber with a set decay time, early reflections and "
                          "separate damping of highs and lows."));
    const QString room = reverbText("Room");
    const QString damping = reverbText("Damping");
    const QString character = reverbText("Character");
    const QString output = reverbText("Output");
    // The numbers after a label are minimum, maximum and default: the decay runs from 0.2 to 20
    // seconds and starts at 1.8. The group strings are created once above so that parameters of
    // one group carry exactly the same text.
    d.parameters = {
        ParamSpec::number("roomSize", reverbText("Room Size"), 0, 100, 50, core::ParamUnit::Percent, room),
        ParamSpec::number("decay", reverbText("Decay Time (RT60)"), 0.2, 20, 1.8, core::ParamUnit::Seconds, room, 1),
        ParamSpec::number("preDelay", reverbText("Pre-Delay"), 0, 250, 20, core::ParamUnit::Milliseconds, room),
        ParamSpec::number("dampingHf", reverbText("High-Frequency Damping"), 0, 100, 50, core::ParamUnit::Percent, damping),
        ParamSpec::number("hfFrequency", reverbText("High Damping Frequency"), 1000, 16000, 6000, core::ParamUnit::Hertz, damping, 1),
        ParamSpec::number("dampingLf", reverbText("Low-Frequency Damping"), 0, 100, 0, core::ParamUnit::Percent, damping),
        ParamSpec::number("lfFrequency", reverbText("Low Damping Frequency"), 50, 1000, 250, core::ParamUnit::Hertz, damping, 1),
        ParamSpec::number("diffusion", reverbText("Diffusion"), 0, 100, 70, core::ParamUnit::Percent, character),
        ParamSpec::number("modulation", reverbText("Modulation"), 0, 100, 25, core::ParamUnit::Percent, character),
        ParamSpec::number("width", reverbText("Stereo Width"), 0, 100, 100, core::ParamUnit::Percent, character),
        ParamSpec::number("earlyLevel", reverbText("Early Reflections"), -60, 6, -4, core::ParamUnit::Decibels, output),
        ParamSpec::number("lateLevel", reverbText("Reverb Tail"), -60, 6, 0, core::ParamUnit::Decibels, output),
        ParamSpec::number("mix", reverbText("Dry / Wet Mix"), 0, 100, 35, core::ParamUnit::Percent, output),
        ParamSpec::notAutomatable(ParamSpec::toggle("lfe", reverbText("Reverb on the LFE Channel"), false, output)),
    };
    // The values are positional, in the order of studioReverbPreset: Large Hall is room size 90,
    // decay 3.5 s, pre-delay 40 ms, high damping 60, low damping 0, diffusion 70, early
    // reflections -8 dB and mix 35. Keep them within the ranges above; Vocal Plate's -60 dB and
    // Cathedral's room size of 100 sit right on a limit.
    d.presets = {
        EffectPreset::defaultPreset(),
        studioReverbPreset("Vocal Booth", 5, 0.3, 2, 60, 20, 60, 0, 20),
        studioReverbPreset("Drum Room", 25, 0.7, 5, 40, 10, 85, 0, 30),
        studioReverbPreset("Vocal Plate", 35, 1.6, 30, 25, 40, 100, -60, 25),
        studioReverbPreset("Chamber", 45, 1.2, 12, 45, 0, 80, -4, 30),
        studioReverbPreset("Medium Hall", 65, 2.2, 25, 55, 0, 75, -6, 35),
        studioReverbPreset("Large Hall", 90, 3.5, 40, 60, 0, 70, -8, 35),
        studioReverbPreset("Cathedral", 100, 7, 60, 65, 0, 65, -10, 40),
        studioReverbPreset("Ambience", 15, 0.5, 0, 30, 30, 90, 3, 20),
    };
    d.makeProcessor = maker<StudioReverb>();
    return d;
}

EffectDescriptor convolutionReverbDescriptor()
{
    EffectDescriptor d(QStringLiteral("convolutionReverb"), reverbText("Convolution Reverb"), core::CategoryReverb,
                       reverbText("Places the sound in a real or built-in space by convolving it with an impulse response, "
                          "without added latency."));
    const QString impulse = reverbText("Impulse");
    const QString output = reverbText("Output");
    // Filled in field by field as a Data parameter, since it carries the bytes of an impulse
    // rather than a number with a range.
    ParamSpec data;
    data.id = QStringLiteral("impulse");
    data.label = reverbText("Impulse Response");
    data.kind = core::ParamKind::Data;
    data.group = impulse;
    data.automatable = false;
    // Refers to the choice by its index from zero, where 3 is Custom Impulse. Reordering or
    // inserting choices in the source list would break this condition and the presets, which also
    // store the index.
    data.visibleWhen = QStringLiteral("source=3");
    // The default source 1 is Hall, matching the initial value in ImpulseSettings. irStart,
    // irLength and irDecay belong to the settings that kernels are built from, so changing one
    // means a rebuild, and they are kept out of automation. normalize, preDelay, width and mix are
    // not among those settings and stay automatable.
    d.parameters = {
        ParamSpec::choice("source", reverbText("Impulse"), {reverbText("Room"), reverbText("Hall"), reverbText("Plate"), reverbText("Custom Impulse")}, 1,
                          impulse),
        data,
        ParamSpec::notAutomatable(
            ParamSpec::number("irStart", reverbText("Trim Start"), 0, 1000, 0, core::ParamUnit::Milliseconds, impulse)),
        ParamSpec::notAutomatable(ParamSpec::number("irLength", reverbText("Length"), 1, 100, 100, core::ParamUnit::Percent, impulse)),
        ParamSpec::notAutomatable(ParamSpec::number("irDecay", reverbText("Decay"), 5, 100, 100, core::ParamUnit::Percent, impulse)),
        ParamSpec::toggle("normalize", reverbText("Match Impulse Loudness"), true, impulse),
        ParamSpec::number("preDelay", reverbText("Pre-Delay"), 0, 250, 0, core::ParamUnit::Milliseconds, output),
        ParamSpec::number("width", reverbText("Stereo Width"), 0, 100, 100, core::ParamUnit::Percent, output),
        ParamSpec::number("mix", reverbText("Dry / Wet Mix"), 0, 100, 35, core::ParamUnit::Percent, output),
        ParamSpec::notAutomatable(ParamSpec::toggle("lfe", reverbText("Reverb on the LFE Channel"), false, output)),
    };
    // Each named preset lists just the parameters that shape it: Gated Hall takes source 1 and
    // cuts the impulse to 8 percent of its length, while Short Hall keeps the length and sets the
    // decay to 45 percent. None selects source 3, which would depend on impulse data that a preset
    // here does not carry.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Small Room", {{"source", 0}, {"mix", 25}}),
        EffectPreset("Distant in the Room", {{"source", 0}, {"mix", 70}}),
        EffectPreset("Concert Hall", {{"source", 1}, {"preDelay", 20}, {"mix", 35}}),
        EffectPreset("Short Hall", {{"source", 1}, {"irDecay", 45}, {"mix", 30}}),
        EffectPreset("Gated Hall", {{"source", 1}, {"irLength", 8}, {"mix", 40}}),
        EffectPreset("Vocal Plate", {{"source", 2}, {"preDelay", 30}, {"mix", 25}}),
        EffectPreset("Narrow Plate", {{"source", 2}, {"width", 30}, {"irDecay", 70}}),
    };
    d.familyId = QStringLiteral("convolutionReverb");
    d.makeProcessor = maker<ConvolutionReverb>();
    // Offline renders check the impulse first, so an unreadable one is reported rather
    // than rendered as the dry signal.
    d.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<ConvolutionReverbOffline>()); };
    // Goes with the renderTo override of ConvolutionReverbOffline, which passes its result to a
    // sink block by block instead of filling one buffer.
    d.offlineStreams = true;
    return d;
}

} // namespace

// Sets eight of the studio reverb's fourteen parameters. The two damping frequencies, modulation,
// width, tail level and the LFE switch are not part of the preset. All eight numbers are doubles,
// so the compiler will not notice two swapped arguments.
EffectPreset studioReverbPreset(const QString &name, double roomSize, double decay, double preDelay, double dampingHf,
                                double dampingLf, double diffusion, double earlyLevel, double mix)
{
    return EffectPreset(name, {{"roomSize", roomSize},
                               {"decay", decay},
                               {"preDelay", preDelay},
                               {"dampingHf", dampingHf},
                               {"dampingLf", dampingLf},
                               {"diffusion", diffusion},
                               {"earlyLevel", earlyLevel},
                               {"mix", mix}});
}

// Builds fresh descriptors on every call and adds the studio reverb first.
void registerReverb(core::EffectCatalog &catalog)
{
    addEffect(catalog, studioReverbDescriptor());
    addEffect(catalog, convolutionReverbDescriptor());
}

} // namespace cv::dsp::fx
