/*
 * Builds an equalizer from eight bands and holds the block helpers that the graphic equalizer
 * shares. readEqBands turns parameter values into EqBand records, eqBandCoefficients turns a
 * record into one biquad section, and the processor sets the sections as filter targets before
 * processBands runs them and applyGainRamp scales the result. eqResponseDb goes through the same
 * eqBandCoefficients, so a curve and the settled filters use equal sections. The identity section
 * marks a band that does nothing, and processBands skips filters resting on it.
 */
#include "dsp/fx/filter/ParametricEq.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace cv::dsp::fx {

namespace {

struct BandDefault {
    bool on;
    int type;
    double frequency;
};

// With these the equalizer is flat: the bands that are on are peaks and shelves at 0 dB.
constexpr std::array<BandDefault, kEqBandCount> kDefaults{{
    {false, EqHighPass, 30.0},
    {true, EqLowShelf, 100.0},
    {true, EqPeak, 250.0},
    {true, EqPeak, 600.0},
    {true, EqPeak, 1500.0},
    {true, EqPeak, 4000.0},
    {true, EqHighShelf, 8000.0},
    {false, EqLowPass, 18000.0},
}};

// 0.7071 is about 1 / sqrt(2), the Q at which a second-order low-pass or high-pass is maximally
// flat.
double defaultQ(int type)
{
    return type == EqPeak ? 1.0 : 0.7071;
}

// Compares exactly: a section that is merely close to flat does not count as identity and still
// runs.
bool isIdentity(const BiquadCoefficients &k)
{
    return k == BiquadCoefficients{};
}

// The order must match the name list in bandIds, since the enumerators index the ids built from
// it.
enum BandField { FieldEnabled, FieldType, FieldFrequency, FieldGain, FieldQ, FieldCount };

// The ids of every band, made once: reading parameters then builds no strings.
const std::array<std::array<QString, FieldCount>, kEqBandCount> &bandIds()
{
    static const auto ids = [] {
        std::array<std::array<QString, FieldCount>, kEqBandCount> out;
        for (int n = 1; n <= kEqBandCount; ++n) {
            const char *fields[FieldCount] = {"Enabled", "Type", "Frequency", "Gain", "Q"};
            for (int f = 0; f < FieldCount; ++f)
                out[size_t(n - 1)][size_t(f)] = eqBandParamId(n, fields[f]);
        }
        return out;
    }();
    return ids;
}

} // namespace

QString eqBandParamId(int band, const char *field)
{
    return QStringLiteral("band%1").arg(band) + QLatin1String(field);
}

EqBand eqDefaultBand(int band)
{
    // A band outside 1 to 8 is pulled to the nearest, so 0 reads as band 1 and 9 as band 8.
    const BandDefault &d = kDefaults[size_t(std::clamp(band, 1, kEqBandCount) - 1)];
    return {d.on, d.type, d.frequency, 0.0, defaultQ(d.type)};
}

void readEqBands(const core::ParamValues &values, EqBand *bands)
{
    for (int n = 1; n <= kEqBandCount; ++n) {
        // Read outside a processor too (the editors' curves, a preset naming some bands), so
        // a band left out keeps the defaults the descriptor is built from.
        const EqBand d = eqDefaultBand(n);
        const auto &ids = bandIds()[size_t(n - 1)];
        EqBand &b = bands[n - 1];
        b.enabled = values.number(ids[FieldEnabled], d.enabled ? 1.0 : 0.0) >= 0.5;
        // Halves round away from zero; a value beyond int makes the band flat like any unknown type.
        const double type = std::round(values.number(ids[FieldType], d.type));
        // NaN fails the comparison too and becomes -1, which ends in the default case of
        // eqBandCoefficients.
        b.type = std::abs(type) < 1e6 ? int(type) : -1;
        b.frequency = values.number(ids[FieldFrequency], d.frequency);
        b.gain = values.number(ids[FieldGain], d.gain);
        b.q = values.number(ids[FieldQ], d.q);
    }
}

BiquadCoefficients eqBandCoefficients(const EqBand &band, double sampleRate)
{
    // From Nyquist up a band becomes the identity, except a high-pass, which has to go on cutting
    // what lies below it: at a rate of 48000, one set to 24000 Hz is designed at 23520 Hz.
    if (!band.enabled || (band.frequency >= sampleRate / 2.0 && band.type != EqHighPass))
        return {};
    const double f = std::min(band.frequency, 0.49 * sampleRate);
    switch (band.type) {
    case EqPeak:
        // A gain of exactly zero yields the exact identity, which lets processBands skip the band
        // once it is at rest.
        return band.gain == 0.0 ? BiquadCoefficients{} : designBiquad(BiquadPeak, sampleRate, f, band.q, band.gain);
    case EqLowShelf:
        return band.gain == 0.0 ? BiquadCoefficients{}
                                : designBiquad(BiquadLowShelf, sampleRate, f, band.q, band.gain);
    case EqHighShelf:
        return band.gain == 0.0 ? BiquadCoefficients{}
                                : designBiquad(BiquadHighShelf, sampleRate, f, band.q, band.gain);
    case EqLowPass:
        return designBiquad(BiquadLowPass, sampleRate, f, band.q, 0.0);
    case EqHighPass:
        return designBiquad(BiquadHighPass, sampleRate, f, band.q, 0.0);
    case EqNotch:
        return designBiquad(BiquadNotch, sampleRate, f, band.q, 0.0);
    case EqBandPass:
        return designBiquad(BiquadBandPass, sampleRate, f, band.q, 0.0);
    default:
        return {};
    }
}

double eqResponseDb(const EqBand *bands, int count, double startDb, double sampleRate, double frequency)
{
    double db = startDb;
    for (int i = 0; i < count; ++i)
        db += eqBandCoefficients(bands[i], sampleRate).magnitudeDb(frequency, sampleRate);
    return db;
}

void processBands(BiquadFilter *filters, int count, float *const *channels, int channelCount, core::Frames frames)
{
    // Leaves room for the 30 bands of GraphicEq as well as the eight here; active filters past the
    // 32nd would not run.
    constexpr int kMaxFilters = 32;
    BiquadFilter *active[kMaxFilters];
    int n = 0;
    // A ramping filter stays in even if it sits on the identity at this moment, because its glide
    // still has to advance.
    for (int i = 0; i < count && n < kMaxFilters; ++i)
        if (filters[i].ramping() || !isIdentity(filters[i].coefficients()))
            active[n++] = &filters[i];
    if (n == 0)
        return;
    // processSeries is given an int count, so longer blocks go in parts, with the channel pointers
    // moved on by the frames already done.
    constexpr core::Frames kChunk = INT_MAX / 2;
    float *moved[BiquadFilter::kMaxChannels];
    const int channelsUsed = std::clamp(channelCount, 0, BiquadFilter::kMaxChannels);
    for (core::Frames done = 0; done < frames; done += kChunk) {
        for (int c = 0; c < channelsUsed; ++c)
            moved[c] = channels[c] + done;
        BiquadFilter::processSeries(active, n, moved, channelsUsed, int(std::min(kChunk, frames - done)));
    }
}

void applyGainRamp(LinearRamp &ramp, float *const *channels, int channelCount, core::Frames frames)
{
    if (ramp.steady() && ramp.current == 1.0)
        return;
    for (core::Frames i = 0; i < frames; ++i) {
        // Taken once per frame, outside the channel loop, so the channels share one gain and the
        // ramp's speed does not depend on their number.
        const auto g = float(ramp.next());
        for (int c = 0; c < channelCount; ++c)
            channels[c][i] *= g;
    }
}

ParametricEq::ParametricEq()
{
    bandIds(); // made here rather than on the first parameter change
}

void ParametricEq::allocate()
{
    // At 48000 Hz the coefficient glide and the gain glide both take 960 frames.
    const int ramp = std::max(0, int(m_spec.sampleRate * 0.02));
    for (BiquadFilter &f : m_filters)
        f.setRampLength(ramp);
    m_output.length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
}

void ParametricEq::readParams(const core::ParamValues &values)
{
    readEqBands(values, m_bands.data());
    m_outputGainDb = values.number(QStringLiteral("outputGain"));
}

void ParametricEq::updateCoefficients()
{
    // Switching a band off makes the identity its target, so it glides out instead of stopping at
    // once.
    for (int i = 0; i < kEqBandCount; ++i)
        m_filters[size_t(i)].setTarget(eqBandCoefficients(m_bands[size_t(i)], m_spec.sampleRate));
    // 0 dB gives exactly 1, the value at which applyGainRamp leaves the signal alone; 6 dB gives
    // about 1.995.
    m_output.setTarget(std::pow(10.0, m_outputGainDb / 20.0));
}

void ParametricEq::snapSmoothers()
{
    for (BiquadFilter &f : m_filters)
        f.setCoefficients(f.targetCoefficients());
    m_output.snap();
}

void ParametricEq::clearState()
{
    for (BiquadFilter &f : m_filters)
        f.reset();
}

void ParametricEq::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    // A flat band at rest costs nothing, so the default settings pass audio bit for bit.
    processBands(m_filters.data(), kEqBandCount, block.channels, n, block.frames);
    applyGainRamp(m_output, block.channels, n, block.frames);
}

} // namespace cv::dsp::fx
