/*
 * Describes four repair effects to the catalog: their parameters, presets, readouts and the
 * factories that create them. The builders follow one pattern, starting from
 * makeRestorationDescriptor, filling in the lists and ending with the factories. DeHummer and
 * DeClicker get their offline side from addOffline, DeClip brings an offline effect of its own,
 * and Auto Heal has an offline effect and no real-time processor. Parameter ids tie the parts
 * together, since presets and visibility conditions refer to them as plain strings, so renaming an
 * id means changing it in all these places.
 */
#include "dsp/fx/restoration/RepairEffects.h"

#include "dsp/fx/ProcessorOffline.h"
#include "dsp/fx/restoration/AutoHeal.h"
#include "dsp/fx/restoration/DeClicker.h"
#include "dsp/fx/restoration/DeClip.h"
#include "dsp/fx/restoration/DeHummer.h"
#include "dsp/fx/restoration/RestorationEffects.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// Looks the text up under the same context string as restorationText in RestorationEffects.cpp, so
// the whole family shares one set of translations. Qt returns the source text itself when no
// translation is found, and a changed literal is a new key that loses its old translation.
QString repairText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::RestorationEffects", text);
}

// Takes the spec by value and moves it on, so a freshly built spec can be wrapped in place inside
// a parameter list.
ParamSpec fixed(ParamSpec spec)
{
    return ParamSpec::notAutomatable(std::move(spec));
}

// Sets the automatable flag on the finished spec, which lets a toggle state its choice inside the
// parameter list without a named variable.
ParamSpec toggle(const char *id, const QString &label, bool on, bool automatable)
{
    ParamSpec spec = ParamSpec::toggle(QString::fromLatin1(id), label, on);
    spec.automatable = automatable;
    return spec;
}

} // namespace

core::EffectDescriptor deHummerDescriptor()
{
    EffectDescriptor d = makeRestorationDescriptor(
        QStringLiteral("deHummer"), repairText("DeHummer"),
        repairText("Removes mains hum and its harmonics with a row of narrow notch filters."));
    // Built ahead of the list because its step is set after ParamSpec::integer has returned.
    ParamSpec harmonics = fixed(ParamSpec::integer(QStringLiteral("harmonics"), repairText("Harmonics"), 1, 16, 8));
    harmonics.step = 1.0;
    // Choices are stored by position: 0 is 50 Hz, 1 is 60 Hz and 2 is Custom. The condition
    // "base=2" and the presets with base 1.0 rely on this order, so a new choice belongs at the
    // end.
    d.parameters = {
        ParamSpec::choice(QStringLiteral("base"), repairText("Base Frequency"),
                          {repairText("50 Hz"), repairText("60 Hz"), repairText("Custom")}, 0),
        ParamSpec::shownWhen(ParamSpec::number(QStringLiteral("frequency"), repairText("Custom Frequency"), 20.0, 400.0,
                                               50.0, core::ParamUnit::Hertz, {}, 1),
                             QStringLiteral("base=2")),
        harmonics,
        ParamSpec::number(QStringLiteral("q"), repairText("Q"), 2.0, 100.0, 15.0, core::ParamUnit::QFactor, {}, 1),
        ParamSpec::number(QStringLiteral("depth"), repairText("Reduce By"), 6.0, 80.0, 60.0, core::ParamUnit::Decibels),
        ParamSpec::number(QStringLiteral("slope"), repairText("Less per Harmonic"), 0.0, 12.0, 0.0, core::ParamUnit::Decibels),
        toggle("adaptive", repairText("Follow the Hum Frequency"), false, true),
    };
    // The 50 Hz presets do not name a base and so lean on its default of 0. If that default
    // changes, they need an explicit base entry.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset(QStringLiteral("60 Hz and Harmonics"), {{QStringLiteral("base"), 1.0}}),
        EffectPreset(QStringLiteral("50 Hz, Fundamental Only"), {{QStringLiteral("harmonics"), 1.0}}),
        EffectPreset(QStringLiteral("60 Hz, Fundamental Only"),
                     {{QStringLiteral("base"), 1.0}, {QStringLiteral("harmonics"), 1.0}}),
        EffectPreset(QStringLiteral("50 Hz, Gentle (Wide, Tapering)"),
                     {{QStringLiteral("q"), 8.0}, {QStringLiteral("depth"), 30.0}, {QStringLiteral("slope"), 3.0},
                      {QStringLiteral("harmonics"), 6.0}}),
        EffectPreset(QStringLiteral("60 Hz, Buzz (16 Harmonics)"),
                     {{QStringLiteral("base"), 1.0}, {QStringLiteral("harmonics"), 16.0}, {QStringLiteral("q"), 25.0}}),
        EffectPreset(QStringLiteral("50 Hz, Drifting Mains"),
                     {{QStringLiteral("adaptive"), 1.0}, {QStringLiteral("q"), 20.0}}),
    };
    // This names a value reported by the processor, although a parameter of this effect has the id
    // "frequency" as well.
    d.readouts = {QStringLiteral("frequency")};
    d.makeProcessor = maker<DeHummer>();
    // Comes after makeProcessor is assigned and should stay there, as the helper is handed nothing
    // but the descriptor to work from.
    addOffline(d);
    return d;
}

core::EffectDescriptor deClickerDescriptor()
{
    EffectDescriptor d = makeRestorationDescriptor(
        QStringLiteral("deClicker"), repairText("DeClicker"),
        repairText("Finds clicks, pops and crackle and redraws the damaged samples from the audio around them."));
    // Threshold can stay open to automation, while the longest click is wrapped in fixed().
    d.parameters = {
        ParamSpec::number(QStringLiteral("threshold"), repairText("Threshold"), 6.0, 40.0, 18.0, core::ParamUnit::Decibels),
        fixed(ParamSpec::number(QStringLiteral("maxLength"), repairText("Longest Click"), 0.1, 8.0, 2.0,
                                core::ParamUnit::Milliseconds)),
    };
    // A lower threshold goes with the presets for fainter damage, 14 dB for crackle against 26 dB
    // for loud clicks, and maxLength follows the kind of damage, from 0.5 ms for glitches to 6 ms
    // for pops.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset(QStringLiteral("Light (Loud Clicks Only)"),
                     {{QStringLiteral("threshold"), 26.0}, {QStringLiteral("maxLength"), 1.0}}),
        EffectPreset(QStringLiteral("Vinyl Crackle"),
                     {{QStringLiteral("threshold"), 14.0}, {QStringLiteral("maxLength"), 1.5}}),
        EffectPreset(QStringLiteral("Heavy Pops"), {{QStringLiteral("threshold"), 16.0}, {QStringLiteral("maxLength"), 6.0}}),
        EffectPreset(QStringLiteral("Digital Glitches"),
                     {{QStringLiteral("threshold"), 20.0}, {QStringLiteral("maxLength"), 0.5}}),
    };
    d.readouts = {QStringLiteral("clicks")};
    d.makeProcessor = maker<DeClicker>();
    addOffline(d);
    return d;
}

core::EffectDescriptor deClipDescriptor()
{
    EffectDescriptor d = makeRestorationDescriptor(
        QStringLiteral("deClip"), repairText("DeClip"),
        repairText("Rebuilds the peaks of clipped audio and lowers the level so the restored peaks fit."));
    // The clip level appears when automatic detection is off, which the condition writes as
    // "autoLevel=0".
    d.parameters = {
        toggle("autoLevel", repairText("Detect the Clip Level"), true, true),
        ParamSpec::shownWhen(fixed(ParamSpec::number(QStringLiteral("clipLevel"), repairText("Clip Level"), -40.0, 0.0, -0.1,
                                                     core::ParamUnit::Decibels)),
                             QStringLiteral("autoLevel=0")),
        fixed(ParamSpec::number(QStringLiteral("tolerance"), repairText("Tolerance"), 0.01, 10.0, 1.0, core::ParamUnit::Percent, {}, 1)),
        ParamSpec::number(QStringLiteral("headroom"), repairText("Output Gain"), -24.0, 0.0, 0.0, core::ParamUnit::Decibels),
        toggle("autoGain", repairText("Lower the Level Automatically"), true, true),
    };
    // Presets that give a clip level also switch autoLevel off, because the control for that level
    // is shown only in that state. In the same way the fixed headroom preset turns autoGain off
    // next to its -6 dB.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset(QStringLiteral("Clipped at 0 dBFS"),
                     {{QStringLiteral("autoLevel"), 0.0}, {QStringLiteral("clipLevel"), -0.1}}),
        EffectPreset(QStringLiteral("Clipped at -3 dB"),
                     {{QStringLiteral("autoLevel"), 0.0}, {QStringLiteral("clipLevel"), -3.0}}),
        EffectPreset(QStringLiteral("Soft / Analog Clipping"), {{QStringLiteral("tolerance"), 5.0}}),
        EffectPreset(QStringLiteral("Fixed -6 dB Headroom"),
                     {{QStringLiteral("autoGain"), 0.0}, {QStringLiteral("headroom"), -6.0}}),
    };
    d.readouts = {QStringLiteral("repaired"), QStringLiteral("gain")};
    d.makeProcessor = maker<DeClip>();
    // Creates a new DeClipOffline per call and hands ownership to the caller. The conversion to
    // the base pointer makes that the lambda's return type. As addOffline is not used here,
    // offlineStreams is set by hand as well.
    d.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<DeClipOffline>()); };
    d.offlineStreams = true;
    return d;
}

core::EffectDescriptor autoHealDescriptor()
{
    // The description is split over two literals that the compiler joins, so the translation key
    // is the whole sentence.
    EffectDescriptor d = makeRestorationDescriptor(
        QStringLiteral("autoHeal"), repairText("Auto Heal"),
        repairText("Replaces a short region of the spectrum (a cough, a chair, a beep) by what the audio before and after "
           "it suggests."));
    // None of these parameters can be automated: five go through fixed() and the toggle passes
    // false. The region start reaches 3600000 ms, which is one hour, while the region itself is
    // limited to 2000 ms.
    d.parameters = {
        fixed(ParamSpec::number(QStringLiteral("regionStart"), repairText("Region Start"), 0.0, 3600000.0, 0.0,
                                core::ParamUnit::Milliseconds)),
        fixed(ParamSpec::number(QStringLiteral("regionLength"), repairText("Region Length"), 1.0, 2000.0, 100.0,
                                core::ParamUnit::Milliseconds)),
        fixed(ParamSpec::number(QStringLiteral("lowFrequency"), repairText("Low Frequency"), 10.0, 96000.0, 1000.0,
                                core::ParamUnit::Hertz, {}, 1)),
        fixed(ParamSpec::number(QStringLiteral("highFrequency"), repairText("High Frequency"), 10.0, 96000.0, 4000.0,
                                core::ParamUnit::Hertz, {}, 1)),
        fixed(ParamSpec::number(QStringLiteral("feather"), repairText("Feather"), 0.0, 50.0, 5.0, core::ParamUnit::Milliseconds)),
        toggle("locate", repairText("Find the Damage Inside the Selection"), true, false),
    };
    // "Full Band" asks for the limits of both frequency ranges. Its upper edge of 96000 Hz lies
    // above half the sample rate for most audio, for example 24000 Hz at a rate of 48000, so these
    // values cannot be taken as bins without a limit.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset(QStringLiteral("Full Band, 100 ms"),
                     {{QStringLiteral("lowFrequency"), 10.0}, {QStringLiteral("highFrequency"), 96000.0}}),
        EffectPreset(QStringLiteral("Low Thump (Below 300 Hz)"),
                     {{QStringLiteral("lowFrequency"), 10.0}, {QStringLiteral("highFrequency"), 300.0},
                      {QStringLiteral("regionLength"), 200.0}}),
        EffectPreset(QStringLiteral("Beep (2 - 5 kHz)"),
                     {{QStringLiteral("lowFrequency"), 2000.0}, {QStringLiteral("highFrequency"), 5000.0},
                      {QStringLiteral("regionLength"), 250.0}}),
        EffectPreset(QStringLiteral("Sibilant Click (Above 5 kHz)"),
                     {{QStringLiteral("lowFrequency"), 5000.0}, {QStringLiteral("highFrequency"), 96000.0},
                      {QStringLiteral("regionLength"), 30.0}, {QStringLiteral("feather"), 2.0}}),
    };
    // Goes with the absence of makeProcessor: this entry offers an offline effect alone, which is
    // also why it lists no readouts.
    d.realtime = false;
    d.familyId = QStringLiteral("spectralRegion");
    d.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<AutoHeal>()); };
    d.offlineStreams = true;
    return d;
}

} // namespace cv::dsp::fx
