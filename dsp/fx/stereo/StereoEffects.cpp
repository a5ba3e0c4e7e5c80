/*
 * Describes the three stereo effects to the catalogue. Each descriptor function starts from
 * describeStereo, adds parameters and presets, and attaches a factory for its processor;
 * registerStereo then adds the results in order. The strings and choice indexes used here are a
 * contract with the processors, which look values up by the same ids and switch on the same
 * numbers.
 */
#include "dsp/fx/stereo/StereoEffects.h"

#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/stereo/ChannelDelay.h"
#include "dsp/fx/stereo/Pan.h"
#include "dsp/fx/stereo/StereoWidth.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// Looks the text up when called, so a translator has to be installed before registration for its
// texts to appear. The context string is part of the lookup key.
QString stereoText(const char *text) { return QCoreApplication::translate("cv::dsp::fx::StereoEffects", text); }

// Only the name and description are translated. The id stays fixed, since it identifies the effect
// whatever the language.
EffectDescriptor describeStereo(const char *id, const char *name, const char *description)
{
    return EffectDescriptor(QString::fromLatin1(id), stereoText(name), core::CategoryStereo, stereoText(description));
}

EffectDescriptor stereoWidthDescriptor()
{
    EffectDescriptor d = describeStereo("stereoWidth", "Stereo Width / Mid-Side",
                                  "Narrows or widens the stereo image of every left / right pair, balances the "
                                  "middle against the sides, and can make the bass mono.");
    // Width 100 is neutral because StereoWidth scales the side by width * 0.01, so 200 doubles it.
    // The bass filter engages from 10 Hz up, so values between 0 and 10 behave like 0.
    d.parameters = {
        ParamSpec::number("width", stereoText("Width"), 0, 200, 100, core::ParamUnit::Percent),
        ParamSpec::number("midGain", stereoText("Mid Gain"), -24, 12, 0, core::ParamUnit::Decibels),
        ParamSpec::number("sideGain", stereoText("Side Gain"), -24, 12, 0, core::ParamUnit::Decibels),
        ParamSpec::number("bassMono", stereoText("Mono Below (0 = Off)"), 0, 500, 0, core::ParamUnit::Hertz),
    };
    // "Mono" works by width 0 alone: the side gain becomes 0 and both channels receive the mid.
    // "Sides Only" uses the lowest mid gain, -24 dB, a factor of about 0.063.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Mono", {{"width", 0}}),
        EffectPreset("Narrow", {{"width", 60}}),
        EffectPreset("Wide", {{"width", 140}}),
        EffectPreset("Extra Wide, Mono Bass", {{"width", 180}, {"bassMono", 120}}),
        EffectPreset("Vinyl-Safe Bass (Mono Below 150 Hz)", {{"bassMono", 150}}),
        EffectPreset("Sides Only", {{"midGain", -24}}),
    };
    d.makeProcessor = maker<StereoWidth>();
    return d;
}

EffectDescriptor panDescriptor()
{
    EffectDescriptor d = describeStereo("pan", "Pan / Balance",
                                  "Moves the sound between left and right (front and surround pairs alike) with a "
                                  "choice of pan laws.");
    // The law labels must keep the order of the cases in Pan::lawGains, where 0 falls to the
    // default branch, balance, and 3 is linear.
    d.parameters = {
        ParamSpec::number("pan", stereoText("Pan"), -100, 100, 0, core::ParamUnit::Percent),
        ParamSpec::choice("law", stereoText("Law"),
                          {stereoText("Balance (0 dB Center)"), stereoText("-3 dB Center (Constant Power)"), stereoText("-4.5 dB Center"),
                           stereoText("-6 dB Center (Linear)")},
                          0),
    };
    // Under the balance law, "Half Left" keeps the left at 1 and halves the right, while "Hard
    // Left" silences the right.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Hard Left", {{"pan", -100}}),
        EffectPreset("Hard Right", {{"pan", 100}}),
        EffectPreset("Half Left", {{"pan", -50}}),
        EffectPreset("Half Right", {{"pan", 50}}),
        EffectPreset("Center, Constant Power", {{"law", 1}}),
    };
    d.makeProcessor = maker<Pan>();
    return d;
}

EffectDescriptor channelDelayDescriptor()
{
    EffectDescriptor d = describeStereo("channelDelay", "Channel Delay / Phase",
                                  "Delays single channels by milliseconds or samples and flips their polarity, to "
                                  "line up microphones.");
    // Adds three parameters per channel, 24 in all. The one-based suffix must match the ids built
    // in the ChannelDelay constructor, or the processor would look up names that do not exist
    // here.
    for (int c = 1; c <= 8; ++c) {
        const QString number = QString::number(c);
        const QString group = stereoText("Channel %1").arg(c);
        // Kept in a local because its step and automation flag are set before it is tagged with
        // the channel and appended.
        ParamSpec samples = ParamSpec::integer(QStringLiteral("delaySamples") + number, stereoText("Delay (Samples)"), 0, 10000,
                                               0, core::ParamUnit::Samples, group);
        samples.step = 1.0;
        samples.automatable = true;
        d.parameters.append(ParamSpec::ofChannel(ParamSpec::number(QStringLiteral("delayMs") + number, stereoText("Delay"), 0,
                                                                   1000, 0, core::ParamUnit::Milliseconds, group),
                                                 c));
        d.parameters.append(ParamSpec::ofChannel(samples, c));
        d.parameters.append(ParamSpec::ofChannel(
            ParamSpec::toggle(QStringLiteral("invert") + number, stereoText("Invert Polarity"), false, group), c));
    }
    // The suffix picks the channel, so "delaySamples2" moves the right side of a stereo pair.
    // "delayMs1" at 10 holds the left back by 480 frames at 48000 Hz.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Invert Right", {{"invert2", 1}}),
        EffectPreset("Right 1 Sample Late", {{"delaySamples2", 1}}),
        EffectPreset("Left 10 ms Late (Haas)", {{"delayMs1", 10}}),
        EffectPreset("Right 10 ms Late (Haas)", {{"delayMs2", 10}}),
    };
    d.makeProcessor = maker<ChannelDelay>();
    return d;
}

} // namespace

// Builds the descriptors afresh on each call, so the texts are translated at that moment.
void registerStereo(core::EffectCatalog &catalog)
{
    addEffect(catalog, stereoWidthDescriptor());
    addEffect(catalog, panDescriptor());
    addEffect(catalog, channelDelayDescriptor());
}

} // namespace cv::dsp::fx
