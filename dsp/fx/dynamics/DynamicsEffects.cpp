#include "dsp/fx/dynamics/DynamicsEffects.h"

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

QString tr(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::DynamicsEffects", text);
}

EffectDescriptor describe(const char *id, const char *name, const char *description)
{
    return EffectDescriptor(QString::fromLatin1(id), tr(name), core::CategoryDynamics, tr(description));
}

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

EffectPreset multibandPreset(const char *name, const std::array<double, 4> &thresholds,
                             const std::array<double, 4> &ratios, const std::array<double, 4> &gains, bool limiter)
{
    QList<std::pair<QString, double>> pairs;
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Threshold").arg(b + 1), thresholds[size_t(b)]});
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Ratio").arg(b + 1), ratios[size_t(b)]});
    for (int b = 0; b < 4; ++b)
        pairs.append({QStringLiteral("band%1Gain").arg(b + 1), gains[size_t(b)]});
    pairs.append({QStringLiteral("limiter"), limiter ? 1.0 : 0.0});
    return EffectPreset(QString::fromLatin1(name), pairs);
}

EffectDescriptor compressorDescriptor()
{
    EffectDescriptor d = describe("compressor", "Compressor",
                                  "Reduces the level above a threshold by a ratio, with soft knee, make-up gain, "
                                  "look-ahead and a side-chain.");
    const QString timing = tr("Timing");
    const QString output = tr("Output");
    const QString detector = tr("Detector");
    d.parameters = {
        ParamSpec::number("threshold", tr("Threshold"), -60.0, 0.0, -18.0, core::UnitDecibels),
        ParamSpec::number("ratio", tr("Ratio"), 1.0, 30.0, 4.0, core::UnitRatio, {}, 1),
        ParamSpec::number("knee", tr("Knee"), 0.0, 24.0, 6.0, core::UnitDecibels),
        ParamSpec::number("attack", tr("Attack"), 0.05, 500.0, 10.0, core::UnitMilliseconds, timing, 1),
        ParamSpec::number("release", tr("Release"), 5.0, 5000.0, 100.0, core::UnitMilliseconds, timing, 1),
        ParamSpec::notAutomatable(
            ParamSpec::number("lookAhead", tr("Look-Ahead"), 0.0, 20.0, 0.0, core::UnitMilliseconds, timing)),
        ParamSpec::number("makeup", tr("Make-Up Gain"), -12.0, 36.0, 0.0, core::UnitDecibels, output),
        ParamSpec::toggle("autoMakeup", tr("Auto Make-Up"), false, output),
        ParamSpec::choice("detection", tr("Detection"), {tr("Peak"), tr("RMS")}, 0, detector),
        ParamSpec::notAutomatable(ParamSpec::number("sideChainHighPass", tr("Side-Chain High-Pass (0 = Off)"), 0.0,
                                                    2000.0, 0.0, core::UnitHertz, detector)),
        ParamSpec::toggle("externalSideChain", tr("External Side-Chain"), false, detector),
        ParamSpec::toggle("stereoLink", tr("Link Channels"), true, detector),
    };
    d.presets = {
        EffectPreset::defaultPreset(),
        compressorPreset("Vocal, Gentle", -20, 2.5, 8, 8, 120, 3),
        compressorPreset("Vocal, Radio", -24, 5, 6, 3, 80, 7),
        compressorPreset("Drum Punch", -14, 4, 3, 25, 90, 3),
        compressorPreset("Bass Control", -18, 6, 4, 15, 200, 4),
        compressorPreset("Mix Glue", -12, 2, 10, 30, 250, 1.5),
        compressorPreset("Hard Leveling", -30, 12, 2, 1, 150, 12),
    };
    d.readouts = {QStringLiteral("gainReduction")};
    d.familyId = QStringLiteral("dynamics");
    d.makeProcessor = maker<Compressor>();
    return d;
}

EffectDescriptor limiterDescriptor()
{
    EffectDescriptor d = describe("limiter", "Limiter",
                                  "Brick-wall look-ahead limiter: nothing leaves above the ceiling, optionally "
                                  "measured as true peak.");
    d.parameters = {
        ParamSpec::number("ceiling", tr("Ceiling"), -24.0, 0.0, -0.3, core::UnitDecibels),
        ParamSpec::number("inputGain", tr("Input Boost"), 0.0, 36.0, 0.0, core::UnitDecibels),
        ParamSpec::number("release", tr("Release"), 1.0, 2000.0, 100.0, core::UnitMilliseconds, {}, 1),
        ParamSpec::notAutomatable(
            ParamSpec::number("lookAhead", tr("Look-Ahead"), 0.5, 20.0, 5.0, core::UnitMilliseconds)),
        ParamSpec::notAutomatable(ParamSpec::toggle("truePeak", tr("True Peak"), false)),
        ParamSpec::notAutomatable(ParamSpec::toggle("link", tr("Link Channels"), true)),
    };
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

EffectDescriptor gateDescriptor()
{
    EffectDescriptor d = describe("gate", "Expander / Gate",
                                  "Turns the level down while it stays below a threshold: a gentle expander at low "
                                  "ratios, a noise gate at high ones.");
    const QString timing = tr("Timing");
    d.parameters = {
        ParamSpec::number("threshold", tr("Threshold"), -90.0, 0.0, -40.0, core::UnitDecibels),
        ParamSpec::number("ratio", tr("Ratio"), 1.0, 100.0, 10.0, core::UnitRatio, {}, 1),
        ParamSpec::number("range", tr("Range"), -96.0, 0.0, -60.0, core::UnitDecibels),
        ParamSpec::number("hysteresis", tr("Hysteresis"), 0.0, 24.0, 4.0, core::UnitDecibels),
        ParamSpec::number("attack", tr("Attack"), 0.05, 100.0, 1.0, core::UnitMilliseconds, timing, 1),
        ParamSpec::number("hold", tr("Hold"), 0.0, 2000.0, 50.0, core::UnitMilliseconds, timing),
        ParamSpec::number("release", tr("Release"), 5.0, 5000.0, 150.0, core::UnitMilliseconds, timing, 1),
        ParamSpec::toggle("link", tr("Link Channels"), true),
    };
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

EffectDescriptor deEsserDescriptor()
{
    EffectDescriptor d = describe("deEsser", "De-Esser",
                                  "Tames harsh sibilance: when the chosen band gets loud, that band (or the whole "
                                  "signal) is turned down.");
    // A unit code past the named ones: the Q is shown as a bare number.
    constexpr int unitBareNumber = 12;
    d.parameters = {
        ParamSpec::number("frequency", tr("Frequency"), 1000.0, 16000.0, 6000.0, core::UnitHertz, {}, 1),
        ParamSpec::number("q", tr("Band Width (Q)"), 0.3, 8.0, 1.5, unitBareNumber, {}, 1),
        ParamSpec::number("threshold", tr("Threshold"), -70.0, 0.0, -30.0, core::UnitDecibels),
        ParamSpec::number("amount", tr("Maximum Reduction"), 0.0, 30.0, 10.0, core::UnitDecibels),
        ParamSpec::choice("mode", tr("Mode"), {tr("Wide-Band"), tr("Split-Band")}, 1),
        ParamSpec::notAutomatable(ParamSpec::toggle("listen", tr("Listen to the Band"), false)),
    };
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

EffectDescriptor multibandDescriptor()
{
    EffectDescriptor d = describe("multibandCompressor", "Multiband Compressor",
                                  "Splits the signal into four bands that sum back flat, compresses each on its own, "
                                  "and can limit the result.");
    const QString crossovers = tr("Crossovers");
    const double crossoverDefaults[3] = {120.0, 1000.0, 6000.0};
    for (int k = 0; k < 3; ++k)
        d.parameters.append(ParamSpec::number(QStringLiteral("crossover%1").arg(k + 1), tr("Crossover %1").arg(k + 1),
                                              20.0, 20000.0, crossoverDefaults[k], core::UnitHertz, crossovers, 1));
    const QString bandNames[4] = {tr("Low"), tr("Low-Mid"), tr("High-Mid"), tr("High")};
    for (int b = 0; b < 4; ++b) {
        const QString prefix = QStringLiteral("band%1").arg(b + 1);
        const QString &group = bandNames[b];
        d.parameters.append({
            ParamSpec::number(prefix + QLatin1String("Threshold"), tr("Threshold"), -60.0, 0.0, -20.0,
                              core::UnitDecibels, group),
            ParamSpec::number(prefix + QLatin1String("Ratio"), tr("Ratio"), 1.0, 30.0, 3.0, core::UnitRatio, group, 1),
            ParamSpec::number(prefix + QLatin1String("Attack"), tr("Attack"), 0.1, 500.0, 10.0,
                              core::UnitMilliseconds, group, 1),
            ParamSpec::number(prefix + QLatin1String("Release"), tr("Release"), 5.0, 5000.0, 120.0,
                              core::UnitMilliseconds, group, 1),
            ParamSpec::number(prefix + QLatin1String("Gain"), tr("Gain"), -24.0, 24.0, 0.0, core::UnitDecibels, group),
            ParamSpec::toggle(prefix + QLatin1String("Solo"), tr("Solo"), false, group),
            ParamSpec::toggle(prefix + QLatin1String("Bypass"), tr("Bypass"), false, group),
        });
    }
    const QString output = tr("Output");
    d.parameters.append({
        ParamSpec::number("outputGain", tr("Output Gain"), -24.0, 24.0, 0.0, core::UnitDecibels, output),
        ParamSpec::notAutomatable(ParamSpec::toggle("limiter", tr("Output Limiter"), false, output)),
        ParamSpec::number("ceiling", tr("Limiter Ceiling"), -24.0, 0.0, -0.3, core::UnitDecibels, output),
    });
    d.presets = {
        EffectPreset::defaultPreset(),
        multibandPreset("Broadcast", {-24, -22, -22, -24}, {4, 3, 3, 4}, {3, 2, 2, 3}, true),
        multibandPreset("Mastering, Gentle", {-18, -16, -16, -18}, {2, 1.8, 1.8, 2}, {1, 0.5, 0.5, 1}, true),
        multibandPreset("Tame the Bass", {-26, -10, -10, -10}, {5, 1.5, 1.5, 1.5}, {0, 0, 0, 0}, false),
        multibandPreset("Brighten and Control", {-20, -18, -22, -26}, {2.5, 2, 3, 4}, {0, 0, 2, 4}, false),
        multibandPreset("Voice Over", {-28, -22, -24, -30}, {4, 3, 3, 5}, {-2, 2, 3, 1}, true),
    };
    for (int b = 1; b <= 4; ++b)
        d.readouts.append(QStringLiteral("gainReduction%1").arg(b));
    d.familyId = QStringLiteral("multibandCompressor");
    d.makeProcessor = maker<MultibandCompressor>();
    return d;
}

} // namespace

void registerDynamics(core::EffectCatalog &catalog)
{
    catalog.add(compressorDescriptor());
    catalog.add(limiterDescriptor());
    catalog.add(gateDescriptor());
    catalog.add(deEsserDescriptor());
    catalog.add(multibandDescriptor());
}

} // namespace cv::dsp::fx
