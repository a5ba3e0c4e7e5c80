/*
 * Registers the restoration family in the effect catalog and builds the entries of its three noise
 * effects. These run on the shared Denoiser and differ in their mode and in the parameters they
 * offer, so common parameter groups come from small helpers. Noise reduction from a print gets an
 * offline effect that checks the print before it renders; the other two use the plain offline
 * path. The repair effects supply their own entries and borrow makeRestorationDescriptor from
 * here. Registration runs once through all seven entries in a fixed order.
 */
#include "dsp/fx/restoration/RestorationEffects.h"

#include "dsp/NoisePrint.h"
#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/ProcessorOffline.h"
#include "dsp/fx/restoration/Denoiser.h"
#include "dsp/fx/restoration/RepairEffects.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

QString restorationText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::RestorationEffects", text);
}

// A second translation context, used for the error messages of the offline print check. Moving a
// text between the two helpers changes its lookup key.
QString noiseReductionText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::NoiseReductionFx", text);
}

// Offline noise reduction refuses to run without a print it can use: an unchanged
// file reported as cleaned (or, with the noise-only output, silence) would be a
// failure reported as success.
class NoiseReductionOffline : public core::OfflineEffect
{
public:
    // The factory goes to the inner renderer, which does the work once the print has passed.
    explicit NoiseReductionOffline(core::ProcessorFactory factory)
        : m_render(std::move(factory))
    {
    }

    // The && stops at a failed check, so the renderer is not started, and the error text comes
    // from printUsable. renderTo follows the same rule for output through a sink.
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        return printUsable(params, error) && m_render.render(source, start, length, params, out, progress, error);
    }

    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        return printUsable(params, error) && m_render.renderTo(source, start, length, params, sink, progress, error);
    }

private:
    // Tells a missing print from an unreadable one, so the user knows whether to capture one or to
    // replace it. The error pointer may be null. Rate and channel count are checked for being
    // positive, not for matching the audio.
    static bool printUsable(const core::ParamValues &params, QString *error)
    {
        const QByteArray bytes = params.data.value(QStringLiteral("noisePrint"));
        if (bytes.isEmpty()) {
            if (error)
                *error = noiseReductionText("No noise print has been captured.");
            return false;
        }
        // Parsed for the check alone and then dropped; the renderer receives the original bytes
        // through the parameters.
        NoisePrint print;
        if (!NoisePrint::fromBytes(bytes, &print, nullptr) || print.sampleRate <= 0 || print.fftSize <= 0
            || print.channelCount() < 1 || print.frames <= 0) {
            if (error)
                *error = noiseReductionText("The noise print could not be read.");
            return false;
        }
        return true;
    }

    ProcessorOffline m_render;
};

// The names are translated when the struct is built, which happens in registerRestoration, so a
// translator installed later does not change them. Sharing one object gives the noise effects
// identical group names.
struct Groups {
    QString reduction = restorationText("Reduction");
    QString smoothing = restorationText("Smoothing");
    QString advanced = restorationText("Advanced");
};

// Describes a value held as bytes, not as a number. Its id is the key under which printUsable
// looks in params.data, so "noisePrint" must read the same in both places.
ParamSpec dataParam(const char *id, const QString &label)
{
    ParamSpec spec;
    spec.id = QString::fromLatin1(id);
    spec.label = label;
    spec.kind = core::ParamKind::Data;
    spec.automatable = false;
    return spec;
}

// Used by the two broadband effects. The defaults of 5 ms, 80 ms and 60 Hz equal the initial
// values of the matching Denoiser members and should change together with them.
QList<ParamSpec> smoothingParams(const Groups &g)
{
    return {
        ParamSpec::number("attack", restorationText("Attack"), 0.0, 200.0, 5.0, core::ParamUnit::Milliseconds, g.smoothing),
        ParamSpec::number("release", restorationText("Release"), 0.0, 1000.0, 80.0, core::ParamUnit::Milliseconds, g.smoothing),
        ParamSpec::number("frequencySmoothing", restorationText("Frequency Smoothing"), 0.0, 500.0, 60.0, core::ParamUnit::Hertz,
                          g.smoothing),
    };
}

// Defaults are positions in the choice lists: 2 selects 2048 and 1 selects high quality. They
// agree with Denoiser's initial size index, quality flag and latency of 2047 frames, which is 2048
// - 1.
QList<ParamSpec> fftParams(const Groups &g)
{
    return {
        ParamSpec::choice("fftSize", restorationText("FFT Size"), fftSizeChoices(), 2, g.advanced),
        ParamSpec::choice("quality", restorationText("Quality"), qualityChoices(), 1, g.advanced),
    };
}

EffectDescriptor noiseReductionDescriptor(const Groups &g)
{
    EffectDescriptor d(QStringLiteral("noiseReduction"), restorationText("Noise Reduction"), core::CategoryRestoration,
                       restorationText("Removes steady background noise using a noise print captured from a stretch that holds "
                          "only the noise."));
    d.parameters = {
        dataParam("noisePrint", restorationText("Noise Print")),
        ParamSpec::number("reduction", restorationText("Reduce By"), 0.0, 60.0, 20.0, core::ParamUnit::Decibels, g.reduction),
        ParamSpec::number("sensitivity", restorationText("Sensitivity (Over-Subtraction)"), 0.5, 5.0, 1.5, core::ParamUnit::Ratio,
                          g.reduction),
        ParamSpec::number("spectralFloor", restorationText("Spectral Floor"), -80.0, -6.0, -40.0, core::ParamUnit::Decibels, g.reduction),
    };
    // Appending in pieces sets the order of the list: print and amounts first, then smoothing, the
    // noise-only switch and the FFT settings.
    d.parameters += smoothingParams(g);
    d.parameters.append(ParamSpec::toggle("noiseOnly", restorationText("Output Noise Only"), false));
    d.parameters += fftParams(g);
    // Presets name none of the print data. A value such as fftSize 3.0 is a position in the list
    // and means 4096, not a size.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Light (10 dB)", {{"reduction", 10.0}, {"sensitivity", 1.2}}),
        EffectPreset("Strong (30 dB)",
                     {{"reduction", 30.0}, {"sensitivity", 2.0}, {"release", 120.0}, {"frequencySmoothing", 100.0}}),
        EffectPreset("Voice, Room Tone", {{"reduction", 15.0}, {"sensitivity", 1.5}, {"release", 150.0}}),
        EffectPreset("Music, Tape Noise",
                     {{"reduction", 12.0}, {"sensitivity", 1.0}, {"fftSize", 3.0}, {"release", 200.0}}),
        EffectPreset("Listen to What Is Removed", {{"noiseOnly", 1.0}}),
    };
    d.readouts = {QStringLiteral("reduction")};
    d.offlineQuality = true;
    d.familyId = QStringLiteral("noiseReduction");
    d.makeProcessor = maker<NoiseReductionFx>();
    // Copied into a local so that the lambda holds its own factory. Capturing d by reference would
    // leave it pointing at a descriptor that ends with this function.
    const core::ProcessorFactory factory = d.makeProcessor;
    // Stands in place of addOffline, whose plain rendering would skip the print check.
    // offlineStreams is therefore set by hand.
    d.makeOffline = [factory] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<NoiseReductionOffline>(factory)); };
    d.offlineStreams = true;
    return d;
}

EffectDescriptor adaptiveDescriptor(const Groups &g)
{
    EffectDescriptor d(QStringLiteral("adaptiveNoiseReduction"), restorationText("Adaptive Noise Reduction"),
                       core::CategoryRestoration,
                       restorationText("Removes background noise without a noise print by following the noise floor of every "
                          "frequency as the audio plays."));
    // Reduction is gentler than with a print, at most 40 dB and 12 dB by default against 60 and
    // 20.
    d.parameters = {
        ParamSpec::number("reduction", restorationText("Reduce By"), 0.0, 40.0, 12.0, core::ParamUnit::Decibels, g.reduction),
        ParamSpec::number("sensitivity", restorationText("Sensitivity (Over-Subtraction)"), 0.5, 5.0, 1.5, core::ParamUnit::Ratio,
                          g.reduction),
        ParamSpec::number("spectralFloor", restorationText("Spectral Floor"), -80.0, -6.0, -40.0, core::ParamUnit::Decibels, g.reduction),
    };
    d.parameters += smoothingParams(g);
    // The tracking window is kept out of automation. Its default of 1.5 seconds equals the initial
    // value in Denoiser.
    d.parameters.append(ParamSpec::notAutomatable(
        ParamSpec::number("trackingTime", restorationText("Noise Floor Window"), 0.5, 5.0, 1.5, core::ParamUnit::Seconds, g.advanced)));
    d.parameters.append(ParamSpec::toggle("noiseOnly", restorationText("Output Noise Only"), false));
    d.parameters += fftParams(g);
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Light", {{"reduction", 6.0}, {"sensitivity", 1.2}}),
        EffectPreset("Strong", {{"reduction", 24.0}, {"sensitivity", 2.0}, {"release", 120.0}}),
        EffectPreset("Speech, Changing Background", {{"reduction", 15.0}, {"trackingTime", 1.0}, {"release", 150.0}}),
        EffectPreset("Music, Slow Tracking",
                     {{"reduction", 9.0}, {"sensitivity", 1.0}, {"trackingTime", 4.0}, {"fftSize", 3.0}}),
    };
    d.readouts = {QStringLiteral("reduction")};
    d.offlineQuality = true;
    d.makeProcessor = maker<AdaptiveNoiseReductionFx>();
    addOffline(d);
    return d;
}

EffectDescriptor hissDescriptor(const Groups &g)
{
    EffectDescriptor d = makeRestorationDescriptor(
        QStringLiteral("hissReduction"), restorationText("Hiss Reduction"),
        restorationText("Lowers tape and preamp hiss above a chosen frequency by following the noise floor of the high "
           "frequencies."));
    // Has no sensitivity, spectral floor, smoothing or tracking time, so the user shapes the
    // result through the frequency, the floor adjustment and the reduction. The ungrouped list is
    // short enough to need no group names apart from the FFT settings.
    d.parameters = {
        ParamSpec::number("frequency", restorationText("Above"), 500.0, 20000.0, 4000.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("floorAdjust", restorationText("Noise Floor Adjust"), -20.0, 20.0, 0.0, core::ParamUnit::Decibels),
        ParamSpec::number("reduction", restorationText("Reduce By"), 0.0, 40.0, 12.0, core::ParamUnit::Decibels),
        ParamSpec::toggle("noiseOnly", restorationText("Output Hiss Only"), false),
    };
    d.parameters += fftParams(g);
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Light", {{"reduction", 6.0}}),
        EffectPreset("Cassette Tape", {{"frequency", 3000.0}, {"reduction", 15.0}}),
        EffectPreset("Vinyl / Shellac", {{"frequency", 5000.0}, {"reduction", 18.0}, {"floorAdjust", 3.0}}),
        EffectPreset("Top End Only", {{"frequency", 8000.0}, {"reduction", 12.0}}),
    };
    d.readouts = {QStringLiteral("reduction")};
    d.offlineQuality = true;
    d.makeProcessor = maker<HissReductionFx>();
    addOffline(d);
    return d;
}

} // namespace

// Puts the category between name and description, so callers in other files need not know the
// constructor's order or the category constant.
core::EffectDescriptor makeRestorationDescriptor(const QString &id, const QString &name, const QString &description)
{
    return EffectDescriptor(id, name, core::CategoryRestoration, description);
}

// Position i stands for 512 shifted left by i, so 3 is 4096. The five entries correspond to the
// five slots in Denoiser, and a change here needs the same change there.
QStringList fftSizeChoices()
{
    return {QStringLiteral("512"), QStringLiteral("1024"), QStringLiteral("2048"), QStringLiteral("4096"),
            QStringLiteral("8192")};
}

// Position 1 is the high setting, for which Denoiser uses an overlap of 8 instead of 4.
QStringList qualityChoices()
{
    return {restorationText("Standard"), restorationText("High (When Applied or Exported)")};
}

void registerRestoration(core::EffectCatalog &catalog)
{
    const Groups groups;
    addEffect(catalog, noiseReductionDescriptor(groups));
    addEffect(catalog, adaptiveDescriptor(groups));
    addEffect(catalog, hissDescriptor(groups));
    addEffect(catalog, deHummerDescriptor());
    addEffect(catalog, deClickerDescriptor());
    addEffect(catalog, deClipDescriptor());
    addEffect(catalog, autoHealDescriptor());
}

} // namespace cv::dsp::fx
