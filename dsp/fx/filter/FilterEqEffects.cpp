/*
 * Builds the descriptors of the filter and equalizer effects and adds them to the catalog.
 * registerFilterEq is the entry point: it calls the builders, and each one fills in parameters
 * with ranges and defaults, presets, and a factory that creates the processor. Presets address
 * parameters by id and choices by index, so ids and choice order must stay in step between the
 * parameter list, the presets and the processor. Texts are translated while the descriptors are
 * built, so they keep the language in force at registration.
 */
#include "dsp/fx/filter/FilterEqEffects.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/filter/FftFilter.h"
#include "dsp/fx/filter/GraphicEq.h"
#include "dsp/fx/filter/NotchFilter.h"
#include "dsp/fx/filter/ParametricEq.h"
#include "dsp/fx/filter/ScientificFilter.h"

#include <QCoreApplication>
#include <QPointF>

#include <cmath>
#include <functional>
#include <utility>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;


// Looks the text up in one fixed translation context. Placeholders such as %1 are filled in by the
// callers after translation, so a translated text has to keep them.
QString filterEqText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::FilterEqEffects", text);
}

// The name arrives already translated, which lets graphicEq insert its band count first. The
// description arrives as source text and is translated here, so callers must not translate it
// themselves.
EffectDescriptor filterDescriptor(const char *id, const QString &name, const char *description)
{
    return EffectDescriptor(QString::fromLatin1(id), name, core::CategoryFilterEq, filterEqText(description));
}

// ---- Parametric equalizer ----

struct PresetBand {
    // Counts from 1, like the band loop in parametricEq.
    int band;
    // Stored as the value of the band's type choice, so it is an index into the type list in
    // parametricEq.
    int type;
    double frequency, gain, q;
};

// Writes five entries for each listed band and switches that band on. {1, EqHighPass, 80, 0,
// 0.7071} becomes band 1 enabled, high-pass, 80 Hz, 0 dB and Q 0.7071. Bands that are not listed
// get no entries, and neither does the output gain. The order of the list does not matter, because
// each id carries its band number.
EffectPreset eqPreset(const QString &name, std::initializer_list<PresetBand> bands)
{
    QList<std::pair<QString, double>> numbers;
    for (const PresetBand &b : bands) {
        numbers.append({eqBandParamId(b.band, "Enabled"), 1.0});
        numbers.append({eqBandParamId(b.band, "Type"), double(b.type)});
        numbers.append({eqBandParamId(b.band, "Frequency"), b.frequency});
        numbers.append({eqBandParamId(b.band, "Gain"), b.gain});
        numbers.append({eqBandParamId(b.band, "Q"), b.q});
    }
    return EffectPreset(name, numbers);
}

// Appends five parameters per band and then the output gain, 5 * kEqBandCount + 1 in all. The
// defaults come from eqDefaultBand, so they are changed there and not here.
EffectDescriptor parametricEq()
{
    EffectDescriptor d = filterDescriptor(
        "parametricEq", filterEqText("Parametric Equalizer"),
        "Eight bands, each a peak, shelf, low-pass, high-pass, notch or band-pass with frequency, gain and Q.");
    // A type is stored as its position in this list. The order must therefore match the numbers
    // behind the Eq type constants that the presets use and behind the type that eqDefaultBand
    // returns.
    const QStringList types = {filterEqText("Peak"),     filterEqText("Low Shelf"), filterEqText("High Shelf"), filterEqText("Low-Pass"),
                               filterEqText("High-Pass"), filterEqText("Notch"),     filterEqText("Band-Pass")};
    for (int n = 1; n <= kEqBandCount; ++n) {
        const EqBand band = eqDefaultBand(n);
        const QString group = filterEqText("Band %1").arg(n);
        d.parameters.append(ParamSpec::toggle(eqBandParamId(n, "Enabled"), filterEqText("On"), band.enabled, group));
        d.parameters.append(ParamSpec::choice(eqBandParamId(n, "Type"), filterEqText("Type"), types, band.type, group));
        // Frequency and Q are logarithmic parameters, so their lower limits must stay above zero.
        // Gain is in dB, crosses zero and is a plain number.
        d.parameters.append(ParamSpec::logNumber(eqBandParamId(n, "Frequency"), filterEqText("Frequency"), 10.0, 40000.0,
                                                 band.frequency, core::ParamUnit::Hertz, group));
        d.parameters.append(
            ParamSpec::number(eqBandParamId(n, "Gain"), filterEqText("Gain"), -24.0, 24.0, band.gain, core::ParamUnit::Decibels, group));
        d.parameters.append(ParamSpec::logNumber(eqBandParamId(n, "Q"), filterEqText("Q"), 0.1, 30.0, band.q, core::ParamUnit::QFactor, group));
    }
    d.parameters.append(ParamSpec::number(QStringLiteral("outputGain"), filterEqText("Output Gain"), -24.0, 24.0, 0.0,
                                          core::ParamUnit::Decibels, filterEqText("Output")));
    // Q 0.7071 is 1 / sqrt(2), the value at which a second-order low-pass or high-pass has no
    // resonant peak. The low-pass and high-pass entries carry a gain of 0, since their shape is
    // given by frequency and Q.
    d.presets = {
        EffectPreset::defaultPreset(),
        eqPreset(filterEqText("Vocal Presence"), {{1, EqHighPass, 80, 0, 0.7071},
                                        {3, EqPeak, 250, -2.5, 1.2},
                                        {6, EqPeak, 4000, 3, 1.0},
                                        {7, EqHighShelf, 10000, 2, 0.7071}}),
        eqPreset(filterEqText("Rumble Filter 80 Hz"), {{1, EqHighPass, 80, 0, 0.7071}}),
        eqPreset(filterEqText("Loudness Smile"), {{2, EqLowShelf, 100, 4, 0.7071},
                                        {5, EqPeak, 1000, -2, 0.7},
                                        {7, EqHighShelf, 8000, 4, 0.7071}}),
        eqPreset(filterEqText("Telephone"), {{1, EqHighPass, 300, 0, 0.7071},
                                   {8, EqLowPass, 3400, 0, 0.7071},
                                   {5, EqPeak, 1800, 4, 1.0}}),
        eqPreset(filterEqText("Remove Mud"), {{3, EqPeak, 300, -4, 1.4}}),
        eqPreset(filterEqText("Air"), {{7, EqHighShelf, 12000, 4, 0.7071}}),
    };
    d.familyId = QStringLiteral("parametricEq");
    d.makeProcessor = maker<ParametricEq>();
    return d;
}

// ---- Graphic equalizers ----

double bassBoost(double f)
{
    // Falls by 2 dB per octave from 6 dB at 31 Hz: 4 dB at 62 Hz, 2 dB at 124 Hz and 0 dB at 248
    // Hz. The max holds frequencies below 31 Hz at 6 dB; without it they would be raised further.
    return f < 250.0 ? 6.0 * (1.0 - std::log2(std::max(f, 31.0) / 31.0) / 3.0) : 0.0;
}
// Rises by 2 dB per octave above 2 kHz, so 4 kHz gets 2 dB and 8 kHz gets 4 dB. The limit of 6 dB
// is reached at 16 kHz.
double trebleBoost(double f)
{
    return f > 2000.0 ? std::min(2.0 * std::log2(f / 2000.0), 6.0) : 0.0;
}
// Lowest at 800 Hz with -1 dB, then up by 1.25 dB per octave in both directions. Four octaves
// away, at 50 Hz and 12.8 kHz, it reaches +4 dB and stays there.
double smile(double f)
{
    return 5.0 * std::min(std::abs(std::log2(f / 800.0)) * 0.25, 1.0) - 1.0;
}
// A bell over the distance in octaves from 3 kHz: 4 dB at the centre and 4 / e, about 1.5 dB, one
// octave away at 1.5 kHz and 6 kHz.
double midPresence(double f)
{
    const double o = std::log2(f / 3000.0);
    return 4.0 * std::exp(-o * o);
}
// A stepped shape without slopes: exactly 60 Hz and exactly 12 kHz still get 0 dB.
double rumbleAndHissCut(double f)
{
    if (f < 60.0)
        return -18.0;
    return f > 12000.0 ? -9.0 : 0.0;
}

// Serves the 10, 20 and 30 band versions, which share one family id but have the ids graphicEq10,
// graphicEq20 and graphicEq30. A count other than 10 or 20 falls through to the text for thirty
// sliders, so a further size needs its own description.
EffectDescriptor graphicEq(int bands)
{
    const char *description = bands == 10
        ? "Ten octave-wide sliders; the response follows the sliders even when neighbours are raised together."
        : bands == 20
        ? "Twenty half-octave sliders; the response follows the sliders even when neighbours are raised together."
        : "Thirty third-octave sliders; the response follows the sliders even when neighbours are raised together.";
    EffectDescriptor d = filterDescriptor("", filterEqText("Graphic Equalizer (%1 Bands)").arg(bands), description);
    d.id = QStringLiteral("graphicEq%1").arg(bands);
    // Must hold at least `bands` entries, because the loops below index it directly. Ids count
    // from 1 and this list from 0, so band1 belongs to centres.at(0).
    const QList<double> centres = graphicBandFrequencies(bands);
    for (int i = 0; i < bands; ++i)
        d.parameters.append(ParamSpec::number(QStringLiteral("band%1").arg(i + 1), graphicBandLabel(centres.at(i)),
                                              -24.0, 24.0, 0.0, core::ParamUnit::Decibels));
    d.parameters.append(ParamSpec::number(QStringLiteral("outputGain"), filterEqText("Output Gain"), -24.0, 24.0, 0.0,
                                          core::ParamUnit::Decibels, filterEqText("Output")));

    // The shapes are functions of frequency and not slider tables, so the same five serve each
    // band count. The names stay source text until the preset is built.
    const std::pair<const char *, double (*)(double)> curves[] = {
        {"Bass Boost", bassBoost},   {"Treble Boost", trebleBoost},
        {"Smile", smile},            {"Mid Presence", midPresence},
        {"Rumble and Hiss Cut", rumbleAndHissCut},
    };
    d.presets = {EffectPreset::defaultPreset()};
    // For example, midPresence gives 3.37 dB at 4000 Hz; doubled that is 6.73, which rounds to 7
    // and is stored as 3.5 dB.
    for (const auto &[name, curve] : curves) {
        QList<std::pair<QString, double>> numbers;
        // Whole half-decibels, as a slider would set them; halves round away from zero.
        for (int i = 0; i < bands; ++i)
            numbers.append({QStringLiteral("band%1").arg(i + 1), std::round(2.0 * curve(centres.at(i))) / 2.0});
        d.presets.append(EffectPreset(filterEqText(name), numbers));
    }
    d.familyId = QStringLiteral("graphicEq");
    // The count is captured by value because the factory runs after this function has returned.
    // The explicit conversion makes the lambda return a pointer to the base class instead of one
    // to GraphicEq.
    d.makeProcessor = [bands] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<GraphicEq>(bands)); };
    return d;
}

// ---- FFT filter ----

EffectPreset curvePreset(const QString &name, const QList<QPointF> &points)
{
    // Curves are kept apart from numbers in the preset values, so the number list is empty. The
    // key has to be the id that FftFilter::readParams passes to readCurve.
    EffectPreset preset(name, {});
    preset.values.curves.insert(QStringLiteral("response"), points);
    return preset;
}

EffectDescriptor fftFilter()
{
    EffectDescriptor d = filterDescriptor(
        "fftFilter", filterEqText("FFT Filter"),
        "A drawn frequency response applied with a linear-phase filter: any curve, no phase shift, a fixed delay.");
    d.parameters.append(ParamSpec::curve(QStringLiteral("response"), filterEqText("Response (Hz, dB)")));
    // FftFilter turns choice i into 512 << i taps, so the entries must keep this order and number.
    // The default index 2 is 2048, the same size FftFilter starts with.
    d.parameters.append(ParamSpec::choice(QStringLiteral("fftSize"), filterEqText("Filter Size"),
                                          {QStringLiteral("512"), QStringLiteral("1024"), QStringLiteral("2048"),
                                           QStringLiteral("4096"), QStringLiteral("8192"), QStringLiteral("16384")},
                                          2));
    // Points are (Hz, dB) in ascending frequency, and the first and last gains carry on beyond the
    // ends: the tilt stays at -6 dB above 20 kHz. The low-pass curve drops from 0 dB at 8000 Hz to
    // -96 dB at 9500 Hz and passes -48 dB near 8718 Hz, the geometric mean. -96 dB is a factor of
    // about 0.000016. The presets carry no filter size.
    d.presets = {
        EffectPreset::defaultPreset(),
        curvePreset(filterEqText("Low-Pass 8 kHz"), {{20, 0}, {8000, 0}, {9500, -96}, {40000, -96}}),
        curvePreset(filterEqText("High-Pass 100 Hz"), {{20, -96}, {80, -96}, {100, 0}, {40000, 0}}),
        curvePreset(filterEqText("Telephone Band"), {{20, -96}, {250, -96}, {300, 0}, {3400, 0}, {4000, -96}, {40000, -96}}),
        curvePreset(filterEqText("Kill the Mains Hum Region"), {{20, 0}, {40, 0}, {45, -60}, {65, -60}, {72, 0}, {40000, 0}}),
        curvePreset(filterEqText("Gentle Tilt (Darker)"), {{20, 3}, {1000, 0}, {20000, -6}}),
        curvePreset(filterEqText("De-Ess Dip 7 kHz"), {{20, 0}, {4500, 0}, {7000, -8}, {10000, 0}, {40000, 0}}),
    };
    d.familyId = QStringLiteral("fftFilter");
    d.makeProcessor = maker<FftFilter>();
    return d;
}

// ---- Notch filter ----

} // namespace

// Stands outside the unnamed namespaces and so has external linkage, unlike the builders.
// notchFilter takes its list from here, so a change to an id, range or default reaches all callers
// alike.
QList<ParamSpec> notchFilterParameters()
{
    QList<ParamSpec> parameters;
    for (int n = 1; n <= kNotchCount; ++n) {
        const QString group = filterEqText("Notch %1").arg(n);
        parameters.append(ParamSpec::toggle(notchParamId(n, "Enabled"), filterEqText("On"), false, group));
        // The defaults are multiples of 50 Hz: 50 for the first notch, 100 for the second, 150 for
        // the third. All notches start switched off.
        parameters.append(ParamSpec::logNumber(notchParamId(n, "Frequency"), filterEqText("Frequency"), 10.0, 40000.0,
                                                 n * 50.0, core::ParamUnit::Hertz, group));
        // The upper limit of 0 dB means a notch can cut but not boost.
        parameters.append(
            ParamSpec::number(notchParamId(n, "Gain"), filterEqText("Depth"), -96.0, 0.0, -60.0, core::ParamUnit::Decibels, group));
        parameters.append(ParamSpec::logNumber(notchParamId(n, "Q"), filterEqText("Q"), 1.0, 200.0, 30.0, core::ParamUnit::QFactor, group));
    }
    // A single harmonics count is appended after the loop, outside the notch groups, so it is not
    // set per notch.
    parameters.append(ParamSpec::notAutomatable(
        ParamSpec::integer(QStringLiteral("harmonics"), filterEqText("Harmonics per Notch"), 1, kNotchMaxHarmonics, 1)));
    return parameters;
}

namespace {

EffectDescriptor notchFilter()
{
    EffectDescriptor d = filterDescriptor(
        "notchFilter", filterEqText("Notch Filter"),
        "Up to six narrow notches, each optionally repeated at its harmonics, for tones and whistles.");
    d.parameters = notchFilterParameters();
    // The ids below are written out as literals and must equal what notchParamId returns for the
    // same notch. A value a preset leaves out, such as the depth, gets no entry.
    auto preset = [](const char *name, QList<std::pair<QString, double>> numbers) {
        return EffectPreset(filterEqText(name), numbers);
    };
    // 15750 Hz is the line rate of 525-line television at 30 frames: 525 * 30. 697, 770, 852 and
    // 941 Hz are the four row tones of telephone keypads. With Q as centre over bandwidth, Q 40 at
    // 15750 Hz is about 394 Hz wide and Q 20 at 1000 Hz is 50 Hz wide.
    d.presets = {
        EffectPreset::defaultPreset(),
        preset("50 Hz and Harmonics", {{"notch1Enabled", 1}, {"notch1Frequency", 50}, {"harmonics", 6}}),
        preset("60 Hz and Harmonics", {{"notch1Enabled", 1}, {"notch1Frequency", 60}, {"harmonics", 6}}),
        preset("1 kHz Test Tone", {{"notch1Enabled", 1}, {"notch1Frequency", 1000}, {"notch1Q", 20}}),
        preset("15.75 kHz TV Whistle", {{"notch1Enabled", 1}, {"notch1Frequency", 15750}, {"notch1Q", 40}}),
        preset("DTMF Low Group", {{"notch1Enabled", 1},
                                  {"notch1Frequency", 697},
                                  {"notch2Enabled", 1},
                                  {"notch2Frequency", 770},
                                  {"notch3Enabled", 1},
                                  {"notch3Frequency", 852},
                                  {"notch4Enabled", 1},
                                  {"notch4Frequency", 941}}),
    };
    d.makeProcessor = maker<NotchFilter>();
    return d;
}

// ---- Scientific filter ----

EffectDescriptor scientificFilter()
{
    EffectDescriptor d = filterDescriptor(
        "scientificFilter", filterEqText("Scientific Filter"),
        "Butterworth low-pass, high-pass, band-pass or band-stop from 6 to 48 dB per octave.");
    // The presets below store the type as an index into this list: 0 low-pass, 1 high-pass, 2
    // band-pass, 3 band-stop. Reordering the list would change what they select.
    d.parameters.append(ParamSpec::choice(QStringLiteral("type"), filterEqText("Type"),
                                          {filterEqText("Low-Pass"), filterEqText("High-Pass"), filterEqText("Band-Pass"), filterEqText("Band-Stop")}, 0));
    // At 6 dB per octave for each order, the range 1 to 8 covers 6 to 48 dB, and the default of 4
    // gives 24 dB.
    d.parameters.append(
        ParamSpec::notAutomatable(ParamSpec::integer(QStringLiteral("order"), filterEqText("Order (6 dB / Octave Each)"), 1, 8, 4)));
    // One parameter has two roles: the cutoff of a low-pass or high-pass, and the lower edge of a
    // band type. The band presets therefore also set highFrequency, while the single-cutoff
    // presets leave it out.
    d.parameters.append(ParamSpec::logNumber(QStringLiteral("frequency"), filterEqText("Cutoff / Low Edge"), 10.0, 40000.0,
                                             1000.0, core::ParamUnit::Hertz));
    d.parameters.append(ParamSpec::logNumber(QStringLiteral("highFrequency"), filterEqText("High Edge"), 10.0, 40000.0, 4000.0,
                                             core::ParamUnit::Hertz));
    auto preset = [](const char *name, QList<std::pair<QString, double>> numbers) {
        return EffectPreset(filterEqText(name), numbers);
    };
    d.presets = {
        EffectPreset::defaultPreset(),
        preset("High-Pass 80 Hz, 24 dB / Octave", {{"type", 1}, {"order", 4}, {"frequency", 80}}),
        preset("High-Pass 20 Hz, 12 dB / Octave", {{"type", 1}, {"order", 2}, {"frequency", 20}}),
        preset("Low-Pass 10 kHz, 48 dB / Octave", {{"type", 0}, {"order", 8}, {"frequency", 10000}}),
        preset("Voice Band 300 - 3400 Hz", {{"type", 2}, {"order", 4}, {"frequency", 300}, {"highFrequency", 3400}}),
        preset("Band-Stop 45 - 65 Hz", {{"type", 3}, {"order", 3}, {"frequency", 45}, {"highFrequency", 65}}),
    };
    d.familyId = QStringLiteral("filterResponse");
    d.makeProcessor = maker<ScientificFilter>();
    return d;
}

} // namespace

// Adds seven effects, three of them from graphicEq, which runs once per band count.
void registerFilterEq(core::EffectCatalog &catalog)
{
    addEffect(catalog, parametricEq());
    for (const int bands : {10, 20, 30})
        addEffect(catalog, graphicEq(bands));
    addEffect(catalog, fftFilter());
    addEffect(catalog, notchFilter());
    addEffect(catalog, scientificFilter());
}

} // namespace cv::dsp::fx
