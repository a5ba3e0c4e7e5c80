/*
 * Describes the dynamics effects to the catalog: their parameters, presets, readouts and the
 * factory for each processor. Each descriptor function fills one EffectDescriptor, with small
 * helpers for translated text and for presets that share a set of keys, and registerDynamics()
 * hands the results over one by one. The string ids are the link to the processors, which look up
 * their values by the same spelling, so an id has to change in both places together. Labels are
 * translated while the descriptors are built; ids are not.
 */
#include "dsp/fx/dynamics/DynamicsEffects.h"

#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/dynamics/Compressor.h"
#include "dsp/fx/dynamics/DeEsser.h"
#include "dsp/fx/dynamics/Gate.h"
#include "dsp/fx/dynamics/Limiter.h"
#include "dsp/fx/dynamics/MultibandCompressor.h"

#include <QCoreApplication>

#include <array>
#include <utility>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// Looks the text up in one fixed context, which translation entries must carry as well. Without a
// matching entry Qt returns the source text. The lookup happens when a descriptor is built, so a
// translator has to be installed before registration to have an effect on these labels.
QString dynamicsText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::DynamicsEffects", text);
}

// Fills the part common to all the descriptors here. The id stays untranslated, so it is the same
// in every language, while name and description pass through dynamicsText().
EffectDescriptor describeDynamics(const char *id, const char *name, const char *description)
{
    return EffectDescriptor(QString::fromLatin1(id), dynamicsText(name), core::CategoryDynamics, dynamicsText(description));
}

// Six plain numbers in a row are easy to swap without a compiler error, so mind the order: knee
// comes before attack. The preset names these six keys and no others; look-ahead, detection and
// side-chain settings are not part of it.
EffectPreset compressorPreset(const char *name, double threshold, double ratio, double knee, double attack,
                              double release, double makeup)
{
    return EffectPreset(QString::fromLatin1(name), {{"threshold", threshold},
                                                    {"ratio", ratio},
                                                    {"knee", knee},
                                                    {"attack", attack},
                                                    {"release", release},
                                                    {"makeup", makeup}});
}

// Builds 13 pairs: four thresholds, four ratios, four gains and the limiter switch. Attack,
// release, crossovers, solo and bypass are not included. The keys must match the ids that
// multibandDescriptor() puts together from its own prefix.
EffectPreset multibandPreset(const char *name, const std::array<double, 4> &thresholds,
                             const std::array<double, 4> &ratios, const std::array<double, 4> &gains, bool limiter)
{
    QList<std::pair<QString, double>> pairs;
    // Arrays count from 0 but ids from 1, so thresholds[0] belongs to band1Threshold and
    // thresholds[3] to band4Threshold.
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Threshold").arg(b + 1), thresholds[size_t(b)]});
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Ratio").arg(b + 1), ratios[size_t(b)]});
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Gain").arg(b + 1), gains[size_t(b)]});
    // Preset values are doubles, so a switch is stored as 1.0 or 0.0.
    pairs.append({QStringLiteral("limiter"), limiter ? 1.0 : 0.0});
    return EffectPreset(QString::fromLatin1(name), pairs);
}

// The ids here are the ones Compressor::readParams() asks for, and the defaults agree with the
// initial values of its members, such as -18 dB, 4:1 and a 6 dB knee. Change them together.
EffectDescriptor compressorDescriptor()
{
    EffectDescriptor d = describeDynamics("compressor", "Compressor",
                                  "Reduces the level above a threshold by a ratio, with soft knee, make-up gain, "
                                  "look-ahead and a side-chain.");
    // Group labels are translated once and reused, so parameters of one group carry exactly the
    // same text.
    const QString timing = dynamicsText("Timing");
    const QString output = dynamicsText("Output");
    const QString detector = dynamicsText("Detector");
    // The numbers are minimum, maximum and default, in that order. Some limits are tied to the
    // processor: 20 ms of look-ahead is what Compressor::allocate() reserves, and a longer setting
    // would be cut to that. Look-ahead also sets the latency the processor reports. The side-chain
    // high-pass has no effect below 10 Hz. For detection the list order matters, because the
    // processor takes index 1 as RMS and any other as peak.
    d.parameters = {
        ParamSpec::number("threshold", dynamicsText("Threshold"), -60.0, 0.0, -18.0, core::ParamUnit::Decibels),
        ParamSpec::number("ratio", dynamicsText("Ratio"), 1.0, 30.0, 4.0, core::ParamUnit::Ratio, {}, 1),
        ParamSpec::number("knee", dynamicsText("Knee"), 0.0, 24.0, 6.0, core::ParamUnit::Decibels),
        ParamSpec::number("attack", dynamicsText("Attack"), 0.05, 500.0, 10.0, core::ParamUnit::Milliseconds, timing, 1),
        ParamSpec::number("release", dynamicsText("Release"), 5.0, 5000.0, 100.0, core::ParamUnit::Milliseconds, timing, 1),
        ParamSpec::notAutomatable(
            ParamSpec::number("lookAhead", dynamicsText("Look-Ahead"), 0.0, 20.0, 0.0, core::ParamUnit::Milliseconds, timing)),
        ParamSpec::number("makeup", dynamicsText("Make-Up Gain"), -12.0, 36.0, 0.0, core::ParamUnit::Decibels, output),
        ParamSpec::toggle("autoMakeup", dynamicsText("Auto Make-Up"), false, output),
        ParamSpec::choice("detection", dynamicsText("Detection"), {dynamicsText("Peak"), dynamicsText("RMS")}, 0, detector),
        ParamSpec::notAutomatable(ParamSpec::number("sideChainHighPass", dynamicsText("Side-Chain High-Pass (0 = Off)"), 0.0,
                                                    2000.0, 0.0, core::ParamUnit::Hertz, detector)),
        ParamSpec::toggle("externalSideChain", dynamicsText("External Side-Chain"), false, detector),
        ParamSpec::toggle("stereoLink", dynamicsText("Link Channels"), true, detector),
    };
    // Arguments run threshold, ratio, knee, attack, release, make-up: "Vocal, Gentle" is -20 dB,
    // 2.5:1, 8 dB knee, 8 ms, 120 ms and 3 dB.
    d.presets = {
        EffectPreset::defaultPreset(),
        compressorPreset("Vocal, Gentle", -20, 2.5, 8, 8, 120, 3),
        compressorPreset("Vocal, Radio", -24, 5, 6, 3, 80, 7),
        compressorPreset("Drum Punch", -14, 4, 3, 25, 90, 3),
        compressorPreset("Bass Control", -18, 6, 4, 15, 200, 4),
        compressorPreset("Mix Glue", -12, 2, 10, 30, 250, 1.5),
        compressorPreset("Hard Leveling", -30, 12, 2, 1, 150, 12),
    };
    // Must be the name Compressor::readout() compares with; for any other name it returns 0, which
    // looks like a compressor at rest.
    d.readouts = {QStringLiteral("gainReduction")};
    d.familyId = QStringLiteral("dynamics");
    // Ties the descriptor to its processor class. The parameter ids above only make sense to that
    // class, so the two have to stay paired.
    d.makeProcessor = maker<Compressor>();
    return d;
}

// Unlike the compressor's, this look-ahead starts at 0.5 ms, so its range offers no setting
// without delay. Look-ahead, true peak and channel linking are marked as not automatable, while
// ceiling, boost and release can be automated.
EffectDescriptor limiterDescriptor()
{
    EffectDescriptor d = describeDynamics("limiter", "Limiter",
                                  "Brick-wall look-ahead limiter: nothing leaves above the ceiling, optionally "
                                  "measured as true peak.");
    d.parameters = {
        ParamSpec::number("ceiling", dynamicsText("Ceiling"), -24.0, 0.0, -0.3, core::ParamUnit::Decibels),
        ParamSpec::number("inputGain", dynamicsText("Input Boost"), 0.0, 36.0, 0.0, core::ParamUnit::Decibels),
        ParamSpec::number("release", dynamicsText("Release"), 1.0, 2000.0, 100.0, core::ParamUnit::Milliseconds, {}, 1),
        ParamSpec::notAutomatable(
            ParamSpec::number("lookAhead", dynamicsText("Look-Ahead"), 0.5, 20.0, 5.0, core::ParamUnit::Milliseconds)),
        ParamSpec::notAutomatable(ParamSpec::toggle("truePeak", dynamicsText("True Peak"), false)),
        ParamSpec::notAutomatable(ParamSpec::toggle("link", dynamicsText("Link Channels"), true)),
    };
    // These presets list just the keys they care about, so their lengths differ: the true-peak
    // safety preset gives a ceiling and a switch, with 1.0 for on, and leaves boost and release
    // out.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Safety -1 dB True Peak", {{"ceiling", -1.0}, {"truePeak", 1.0}}),
        EffectPreset("Loudness Maximizer +6 dB", {{"inputGain", 6.0}, {"ceiling", -0.3}, {"release", 80.0}}),
        EffectPreset("Loudness Maximizer +10 dB", {{"inputGain", 10.0}, {"ceiling", -0.5}, {"release", 60.0}}),
        EffectPreset("Streaming -1 dBTP",
                     {{"inputGain", 3.0}, {"ceiling", -1.0}, {"truePeak", 1.0}, {"release", 150.0}}),
        EffectPreset("Broadcast -3 dB", {{"ceiling", -3.0}, {"release", 200.0}}),
    };
    d.readouts = {QStringLiteral("gainReduction")};
    d.familyId = QStringLiteral("dynamics");
    d.makeProcessor = maker<Limiter>();
    return d;
}

// Range is written as a negative gain, from -96 to 0 dB with -60 as default, whereas the
// de-esser's maximum reduction is a positive number. Keep the sign in mind when copying values
// between the two.
EffectDescriptor gateDescriptor()
{
    EffectDescriptor d = describeDynamics("gate", "Expander / Gate",
                                  "Turns the level down while it stays below a threshold: a gentle expander at low "
                                  "ratios, a noise gate at high ones.");
    const QString timing = dynamicsText("Timing");
    d.parameters = {
        ParamSpec::number("threshold", dynamicsText("Threshold"), -90.0, 0.0, -40.0, core::ParamUnit::Decibels),
        ParamSpec::number("ratio", dynamicsText("Ratio"), 1.0, 100.0, 10.0, core::ParamUnit::Ratio, {}, 1),
        ParamSpec::number("range", dynamicsText("Range"), -96.0, 0.0, -60.0, core::ParamUnit::Decibels),
        ParamSpec::number("hysteresis", dynamicsText("Hysteresis"), 0.0, 24.0, 4.0, core::ParamUnit::Decibels),
        ParamSpec::number("attack", dynamicsText("Attack"), 0.05, 100.0, 1.0, core::ParamUnit::Milliseconds, timing, 1),
        ParamSpec::number("hold", dynamicsText("Hold"), 0.0, 2000.0, 50.0, core::ParamUnit::Milliseconds, timing),
        ParamSpec::number("release", dynamicsText("Release"), 5.0, 5000.0, 150.0, core::ParamUnit::Milliseconds, timing, 1),
        ParamSpec::toggle("link", dynamicsText("Link Channels"), true),
    };
    // The names repeat some of the values, so they need to change together: "Gentle Expander 2:1"
    // has ratio 2, and "Room Noise -12 dB" has a range of -12. The gates use a ratio of 100, the
    // upper limit of that parameter.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Noise Gate, Voice",
                     {{"threshold", -45.0}, {"ratio", 100.0}, {"range", -80.0}, {"hold", 120.0}, {"release", 200.0}}),
        EffectPreset("Gentle Expander 2:1",
                     {{"threshold", -35.0}, {"ratio", 2.0}, {"range", -18.0}, {"attack", 5.0}, {"release", 300.0}}),
        EffectPreset("Drum Gate, Tight", {{"threshold", -24.0},
                                          {"ratio", 100.0},
                                          {"range", -96.0},
                                          {"attack", 0.1},
                                          {"hold", 30.0},
                                          {"release", 60.0}}),
        EffectPreset("Room Noise -12 dB", {{"threshold", -50.0}, {"ratio", 4.0}, {"range", -12.0}, {"release", 400.0}}),
    };
    d.readouts = {QStringLiteral("gainReduction")};
    d.familyId = QStringLiteral("dynamics");
    d.makeProcessor = maker<Gate>();
    return d;
}

// The ids and defaults mirror DeEsser::readParams() and its members. The mode list must keep its
// order, since the processor reads index 1 as split-band; that is also the default. Frequencies up
// to 16000 Hz are offered at any sample rate, and the processor lowers the ones that lie too close
// to half the rate.
EffectDescriptor deEsserDescriptor()
{
    EffectDescriptor d = describeDynamics("deEsser", "De-Esser",
                                  "Tames harsh sibilance: when the chosen band gets loud, that band (or the whole "
                                  "signal) is turned down.");
    d.parameters = {
        ParamSpec::number("frequency", dynamicsText("Frequency"), 1000.0, 16000.0, 6000.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("q", dynamicsText("Band Width (Q)"), 0.3, 8.0, 1.5, core::ParamUnit::QFactor, {}, 1),
        ParamSpec::number("threshold", dynamicsText("Threshold"), -70.0, 0.0, -30.0, core::ParamUnit::Decibels),
        ParamSpec::number("amount", dynamicsText("Maximum Reduction"), 0.0, 30.0, 10.0, core::ParamUnit::Decibels),
        ParamSpec::choice("mode", dynamicsText("Mode"), {dynamicsText("Wide-Band"), dynamicsText("Split-Band")}, 1),
        ParamSpec::notAutomatable(ParamSpec::toggle("listen", dynamicsText("Listen to the Band"), false)),
    };
    // The wide-band preset has to name mode 0.0 explicitly, because the default is 1, split-band.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Male Voice", {{"frequency", 5000.0}, {"threshold", -32.0}, {"amount", 8.0}}),
        EffectPreset("Female Voice", {{"frequency", 7000.0}, {"threshold", -32.0}, {"amount", 8.0}}),
        EffectPreset("Heavy", {{"frequency", 6500.0}, {"q", 1.0}, {"threshold", -40.0}, {"amount", 16.0}}),
        EffectPreset("Wide-Band, Gentle", {{"mode", 0.0}, {"threshold", -28.0}, {"amount", 6.0}}),
    };
    d.readouts = {QStringLiteral("gainReduction")};
    d.makeProcessor = maker<DeEsser>();
    return d;
}

// Builds 34 parameters in three steps: 3 crossovers, 7 for each of the 4 bands, and 3 for the
// output. Ids and labels of repeated parameters are generated, so one edit in a loop changes all
// bands alike.
EffectDescriptor multibandDescriptor()
{
    EffectDescriptor d = describeDynamics("multibandCompressor", "Multiband Compressor",
                                  "Splits the signal into four bands that sum back flat, compresses each on its own, "
                                  "and can limit the result.");
    const QString crossovers = dynamicsText("Crossovers");
    const double crossoverDefaults[3] = {120.0, 1000.0, 6000.0};
    // The number is put in after translation, so "Crossover %1" needs a single entry for all three
    // labels. The ids crossover1 to crossover3 are built from an untranslated literal.
    for (int k = 0; k < 3; ++k)
        d.parameters.append(ParamSpec::number(QStringLiteral("crossover%1").arg(k + 1), dynamicsText("Crossover %1").arg(k + 1),
                                              20.0, 20000.0, crossoverDefaults[k], core::ParamUnit::Hertz, crossovers, 1));
    const QString bandNames[4] = {dynamicsText("Low"), dynamicsText("Low-Mid"), dynamicsText("High-Mid"), dynamicsText("High")};
    for (int b = 0; b < 4; ++b) {
        // Band index 0 gives the prefix band1 and so ids such as band1Threshold. The labels are
        // the same in each band, and the translated band name, passed as the group, tells them
        // apart.
        const QString prefix = QStringLiteral("band%1").arg(b + 1);
        const QString &group = bandNames[b];
        d.parameters.append({
            ParamSpec::number(prefix + QLatin1String("Threshold"), dynamicsText("Threshold"), -60.0, 0.0, -20.0,
                              core::ParamUnit::Decibels, group),
            ParamSpec::number(prefix + QLatin1String("Ratio"), dynamicsText("Ratio"), 1.0, 30.0, 3.0, core::ParamUnit::Ratio, group, 1),
            ParamSpec::number(prefix + QLatin1String("Attack"), dynamicsText("Attack"), 0.1, 500.0, 10.0,
                              core::ParamUnit::Milliseconds, group, 1),
            ParamSpec::number(prefix + QLatin1String("Release"), dynamicsText("Release"), 5.0, 5000.0, 120.0,
                              core::ParamUnit::Milliseconds, group, 1),
            ParamSpec::number(prefix + QLatin1String("Gain"), dynamicsText("Gain"), -24.0, 24.0, 0.0, core::ParamUnit::Decibels, group),
            ParamSpec::toggle(prefix + QLatin1String("Solo"), dynamicsText("Solo"), false, group),
            ParamSpec::toggle(prefix + QLatin1String("Bypass"), dynamicsText("Bypass"), false, group),
        });
    }
    const QString output = dynamicsText("Output");
    d.parameters.append({
        ParamSpec::number("outputGain", dynamicsText("Output Gain"), -24.0, 24.0, 0.0, core::ParamUnit::Decibels, output),
        ParamSpec::notAutomatable(ParamSpec::toggle("limiter", dynamicsText("Output Limiter"), false, output)),
        ParamSpec::number("ceiling", dynamicsText("Limiter Ceiling"), -24.0, 0.0, -0.3, core::ParamUnit::Decibels, output),
    });
    // Each list runs from the low band to the high one, as thresholds, ratios and gains: "Tame the
    // Bass" sets band 1 to -26 dB at 5:1 and the others to -10 dB at 1.5:1, with no gain and the
    // limiter off.
    d.presets = {
        EffectPreset::defaultPreset(),
        multibandPreset("Broadcast", {-24, -22, -22, -24}, {4, 3, 3, 4}, {3, 2, 2, 3}, true),
        multibandPreset("Mastering, Gentle", {-18, -16, -16, -18}, {2, 1.8, 1.8, 2}, {1, 0.5, 0.5, 1}, true),
        multibandPreset("Tame the Bass", {-26, -10, -10, -10}, {5, 1.5, 1.5, 1.5}, {0, 0, 0, 0}, false),
        multibandPreset("Brighten and Control", {-20, -18, -22, -26}, {2.5, 2, 3, 4}, {0, 0, 2, 4}, false),
        multibandPreset("Voice Over", {-28, -22, -24, -30}, {4, 3, 3, 5}, {-2, 2, 3, 1}, true),
    };
    // Counts from 1 so that the readouts, gainReduction1 to gainReduction4, carry the same numbers
    // as the band ids.
    for (int b = 1; b <= 4; ++b)
        d.readouts.append(QStringLiteral("gainReduction%1").arg(b));
    d.familyId = QStringLiteral("multibandCompressor");
    d.makeProcessor = maker<MultibandCompressor>();
    return d;
}

} // namespace

// The one function here with external linkage; the descriptor functions are local to this source.
// A new dynamics effect therefore needs both its own descriptor function and a call in this list.
void registerDynamics(core::EffectCatalog &catalog)
{
    addEffect(catalog, compressorDescriptor());
    addEffect(catalog, limiterDescriptor());
    addEffect(catalog, gateDescriptor());
    addEffect(catalog, deEsserDescriptor());
    addEffect(catalog, multibandDescriptor());
}

} // namespace cv::dsp::fx
