/*
 * Stores impulse responses as a flat little-endian block of bytes and synthesises three built-in
 * ones. The reader and the writer share the header size and the range limits, so each refuses
 * shapes the other would. The generator shapes seeded integer noise into a decaying tail, adds
 * discrete reflections, fades the end and then scales all channels together. Nothing is kept
 * between calls, so the functions can be used in any order.
 */
#include "dsp/ImpulseResponse.h"

#include <QtEndian>
#include <QtNumeric>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace cv::dsp {

namespace {

constexpr int HeaderSize = 24;
constexpr quint32 Version = 1;

// T60 values are seconds for a band to fall by 60 dB, crossovers are in Hz and gains are linear.
// The constants below fill the fields by position, so a field inserted in the middle shifts every
// value after it.
struct SpaceParams
{
    double lowT60, midT60, highT60;
    double lowCrossover, highCrossover;
    double lowGain, midGain, highGain;
    double preDelayMs;
    double onsetMs;
    int reflections;
    double reflectionStartMs, reflectionSpanMs, reflectionGain;
    quint32 seed;
};

constexpr SpaceParams Room{0.55, 0.45, 0.28, 300, 3500, 1.5, 1.0, 0.55, 1.5, 3, 8, 2, 32, 2.4, 1378889777u};
constexpr SpaceParams Hall{2.9, 2.4, 1.3, 250, 3000, 1.7, 1.0, 0.45, 8, 28, 12, 11, 85, 3.0, 1212231985u};
constexpr SpaceParams Plate{1.9, 1.7, 1.2, 200, 5000, 1.2, 1.0, 0.8, 0, 0.8, 0, 0, 0, 0, 1347172145u};

// Xorshift maps 0 to 0, so a zero state would give silence instead of noise.
quint32 nonZeroSeed(quint32 s)
{
    return s == 0 ? 2654435769u : s;
}

quint32 xorshift(quint32 &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

bool readImpulseResponse(const QByteArray &data, core::AudioBuffer *out, int *sampleRate)
{
    // Must come before the header reads: the last one takes 8 bytes at offset 16 and so ends at
    // byte 24.
    if (data.size() < HeaderSize)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (std::memcmp(p, "CVIR", 4) != 0 || qFromLittleEndian<quint32>(p + 4) != Version)
        return false;
    const qint32 rate = qFromLittleEndian<qint32>(p + 8);
    const qint32 channels = qFromLittleEndian<qint32>(p + 12);
    const qint64 frames = qFromLittleEndian<qint64>(p + 16);
    if (rate < kImpulseMinRate || rate > kImpulseMaxRate || channels < 1 || channels > kImpulseMaxChannels || frames < 1
        || frames > kImpulseMaxFrames)
        return false;
    // The ranges above bound the product well inside 64 bits; the checked form keeps it
    // that way if they ever widen, since the size decides what gets allocated.
    qint64 samples = 0;
    qint64 bytes = 0;
    // The size must match exactly, so trailing bytes fail as well as missing ones: 2 channels of
    // 1000 frames need 8000 + 24 = 8024 bytes.
    if (qMulOverflow(qint64(channels), frames, &samples) || qMulOverflow(samples, qint64(4), &bytes)
        || qAddOverflow(bytes, qint64(HeaderSize), &bytes) || bytes != qint64(data.size()))
        return false;
    if (out) {
        core::AudioBuffer buffer(channels, frames);
        const uchar *src = p + HeaderSize;
        for (qint64 i = 0; i < samples; ++i)
            buffer.samples[size_t(i)] = finiteOrZero(std::bit_cast<float>(qFromLittleEndian<quint32>(src + 4 * i)));
        *out = std::move(buffer);
    }
    if (sampleRate)
        *sampleRate = rate;
    return true;
}

QByteArray writeImpulseResponse(const core::AudioBuffer &impulse, int sampleRate)
{
    if (impulse.channels < 1 || impulse.channels > kImpulseMaxChannels || impulse.frames < 1
        || impulse.frames > kImpulseMaxFrames || sampleRate < kImpulseMinRate || sampleRate > kImpulseMaxRate)
        return {};
    const qint64 samples = qint64(impulse.channels) * impulse.frames;
    // The copy loop below trusts this count; a shorter sample vector would be read past its end.
    if (qint64(impulse.samples.size()) != samples)
        return {};
    // Left uninitialised because the five header fields and the samples together overwrite every
    // byte.
    QByteArray data(HeaderSize + 4 * samples, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(data.data());
    std::memcpy(p, "CVIR", 4);
    qToLittleEndian<quint32>(Version, p + 4);
    qToLittleEndian<qint32>(sampleRate, p + 8);
    qToLittleEndian<qint32>(impulse.channels, p + 12);
    qToLittleEndian<qint64>(impulse.frames, p + 16);
    uchar *dst = p + HeaderSize;
    for (qint64 i = 0; i < samples; ++i)
        qToLittleEndian<quint32>(std::bit_cast<quint32>(impulse.samples[size_t(i)]), dst + 4 * i);
    return data;
}

core::AudioBuffer builtinImpulse(BuiltinImpulse kind, int sampleRate, int channels)
{
    const SpaceParams &sp = kind == BuiltinRoom ? Room : kind == BuiltinHall ? Hall : Plate;
    const double rate = std::clamp(sampleRate, kImpulseMinRate, kImpulseMaxRate);
    channels = std::clamp(channels, 1, kImpulseMaxChannels);

    // Runs to 1.4 times the slowest decay, where that band is 84 dB down. Room at 48000 Hz gives
    // about 36960 frames.
    const auto length = qint64(std::ceil(std::max({sp.lowT60, sp.midT60, sp.highT60}) * 1.4 * rate));
    core::AudioBuffer out(channels, length);

    const auto preDelay = qint64(std::llround(sp.preDelayMs * 0.001 * rate));
    // Per-sample factors: after T60 * rate steps the product is 10^-3, which is -60 dB.
    const double dLow = std::pow(10.0, -3.0 / (sp.lowT60 * rate));
    const double dMid = std::pow(10.0, -3.0 / (sp.midT60 * rate));
    const double dHigh = std::pow(10.0, -3.0 / (sp.highT60 * rate));
    const double dOn = std::exp(-1.0 / std::max(sp.onsetMs * 0.001 * rate, 1.0));
    // A higher rate puts more noise samples in the tail but no more reflections, so the noise
    // shrinks to keep their balance: 192000 Hz gives 0.5.
    const double noiseScale = std::sqrt(48000.0 / rate);
    // The cap keeps the corner below Nyquist at low rates: at 1000 Hz, a 3500 Hz crossover becomes
    // 450 Hz.
    const double cL = std::exp(-2.0 * std::numbers::pi * std::min(0.45 * rate, sp.lowCrossover) / rate);
    const double cH = std::exp(-2.0 * std::numbers::pi * std::min(0.45 * rate, sp.highCrossover) / rate);
    const float unit = 1.0f / 2147483648.0f;
    const float unit24 = 1.0f / 16777216.0f;

    double energy = 0.0;
    for (int c = 0; c < channels; ++c) {
        float *x = out.channel(c);

        // Noise tail: white noise split into three bands, each with its own decay.
        quint32 s = nonZeroSeed(sp.seed + 7919u * quint32(c));
        double lo1 = 0, lo2 = 0, hi1 = 0, hi2 = 0;
        double gLow = sp.lowGain, gMid = sp.midGain, gHigh = sp.highGain;
        double onset = 1.0;
        for (qint64 t = preDelay; t < length; ++t) {
            const float q1 = float(qint32(xorshift(s))) * unit;
            const float q2 = float(qint32(xorshift(s))) * unit;
            const double n = (double(q1) + double(q2)) * noiseScale;
            lo1 = (lo1 - n) * cL + n;
            lo2 = (lo2 - lo1) * cL + lo1;
            hi1 = (hi1 - n) * cH + n;
            hi2 = (hi2 - hi1) * cH + hi1;
            // The three bands add up to n again, so equal gains would leave the noise uncoloured.
            // The onset factor starts at 0 and rises towards 1. This assigns rather than adds, so
            // the tail has to be written before the reflections.
            x[t] = float(((hi2 - lo2) * gMid + lo2 * gLow + (n - hi2) * gHigh) * (1.0 - onset) * 0.02);
            gLow *= dLow;
            gMid *= dMid;
            gHigh *= dHigh;
            onset *= dOn;
        }

        // Early reflections, denser towards the start of their window.
        s = nonZeroSeed(sp.seed * 31u + 17u + 104729u * quint32(c));
        for (int j = 0; j < sp.reflections; ++j) {
            // Dropping 8 bits leaves 24, which a float holds exactly, so r1 stays below 1. The
            // order of the three draws per reflection is part of the result.
            const float r1 = float(xorshift(s) >> 8) * unit24;
            // Each reflection keeps to its own slot, so they stay in time order: with 12 of them,
            // b runs from 0.0125 to below 0.9875.
            const double b = (double(r1) * 0.7 + (j + 0.15)) / sp.reflections;
            const double ms = std::pow(b, 1.35) * sp.reflectionSpanMs + sp.reflectionStartMs;
            const float a = float(xorshift(s) >> 8) * unit24;
            const double sign = (xorshift(s) & 1u) ? -1.0 : 1.0;
            const double pos = ms * 0.001 * rate;
            const auto i = qint64(pos);
            // The tap is split between two samples to keep its fractional time: position 100.25
            // puts 0.75 of v at 100 and 0.25 at 101.
            const double f = pos - double(i);
            if (i + 1 < length) {
                const double v = sign * ((1.0 - 0.65 * b) * sp.reflectionGain * (0.25 * a + 0.75)) * 0.05;
                x[i] += float((1.0 - f) * v);
                x[i + 1] += float(f * v);
            }
        }

        // Fade to exactly 0 at the end so a cut-off tail never clicks.
        const qint64 fade = std::max<qint64>(1, length / 20);
        for (qint64 j = 0; j < fade; ++j)
            x[length - 1 - j] *= float(0.5 - 0.5 * std::cos(std::numbers::pi * double(j) / double(fade)));

        for (qint64 t = 0; t < length; ++t)
            energy += double(x[t]) * double(x[t]);
    }

    const double perChannel = energy / channels;
    if (perChannel > 0.0) {
        // One scale serves all channels, which preserves their relative levels: energies 3 and 5
        // average 4, so the scale is 0.5 and they become 0.75 and 1.25.
        const float scale = float(1.0 / std::sqrt(perChannel));
        for (float &v : out.samples)
            v *= scale;
    }
    return out;
}

} // namespace cv::dsp
