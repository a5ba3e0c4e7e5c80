/*
 * Measures the average spectrum of a stretch of noise and keeps it as a mean magnitude and a
 * variance per channel and FFT bin. captureNoisePrint builds such a print from overlapping
 * windowed frames, converted() maps it to another FFT size or sample rate, and toBytes() and
 * fromBytes() carry it through a little-endian block. The per-bin queries share one rule for
 * channels beyond the stored ones. Capture and conversion report failure by returning a
 * default-constructed print.
 */
#include "dsp/NoisePrint.h"

#include "dsp/BlockReader.h"
#include "dsp/RealFft.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QtNumeric>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace cv::dsp {

namespace {

// The tag takes 4 bytes, version and channel count 2 each, four 32-bit fields 16 and the frame
// count 8, which makes 32. toBytes() and the offsets in fromBytes() must agree with it.
constexpr int kNoisePrintHeaderSize = 32;
constexpr quint16 kNoisePrintVersion = 1;
constexpr int MaxChannels = 64;
constexpr int MaxRate = 1000000;
constexpr float FloorDb = -144.0f;
// This is 10^(-144/20), the amplitude whose level is FloorDb, so the two must change together.
constexpr float FloorAmplitude = 6.309573e-8f;

QString tr(const char *text)
{
    return QCoreApplication::translate("cv::dsp::NoisePrint", text);
}

// The result is false in every case, so a caller can report and leave in one statement. A null
// error drops the message.
bool fail(QString *error, const char *text)
{
    if (error)
        *error = tr(text);
    return false;
}

// The list of `lists` that `channel` reads: a channel beyond the last reads the last.
const std::vector<float> *listFor(const std::vector<std::vector<float>> &lists, int channel)
{
    // A null result stands for no data, and magnitude() and power() then count the value as 0.
    if (lists.empty() || channel < 0)
        return nullptr;
    return &lists[size_t(std::min(channel, int(lists.size()) - 1))];
}

float floatAt(const uchar *p)
{
    return std::bit_cast<float>(qFromLittleEndian<quint32>(p));
}

void putFloat(QByteArray &data, float v)
{
    uchar b[4];
    qToLittleEndian<quint32>(std::bit_cast<quint32>(v), b);
    data.append(reinterpret_cast<const char *>(b), 4);
}

template<typename T>
void putInt(QByteArray &data, T v)
{
    uchar b[sizeof(T)];
    qToLittleEndian<T>(v, b);
    data.append(reinterpret_cast<const char *>(b), sizeof(T));
}

// Linear interpolation of `old` at fractional bin p, as the conversion defines it.
float interpolate(const std::vector<float> &old, double p)
{
    // The list must not be empty, or hi would become -1. Capping lo at the second-last bin keeps
    // the pair inside the list: with 1025 bins and p = 1024, lo is 1023, hi is 1024 and u is 1,
    // which gives exactly the last bin.
    const int b1 = int(old.size());
    const int lo = std::min(std::max(b1 - 2, 0), int(p));
    const int hi = std::min(b1 - 1, lo + 1);
    const double u = p - lo;
    return float(double(old[size_t(lo)]) * (1.0 - u) + double(old[size_t(hi)]) * u);
}

} // namespace

// The table is filled on the first call, and the language makes concurrent first callers wait for
// it. Each gain is the window's mean over 4096 points, and levelDb() applies it at every FFT size.
const std::array<double, 7> &windowCoherentGains()
{
    static const std::array<double, 7> gains = [] {
        std::array<double, 7> g{};
        for (int type = 0; type < 7; ++type) {
            const std::vector<float> w = makeWindow(type, 4096, true, 8.6);
            g[size_t(type)] = meanOf(w.data(), int(w.size()));
        }
        return g;
    }();
    return gains;
}

float NoisePrint::magnitude(int channel, int bin) const
{
    const std::vector<float> *m = listFor(magnitudes, channel);
    // A non-null list proves that magnitudes is not empty, so front() is valid here. The bin must
    // lie within channel 0's length as well as within its own list.
    if (!m || bin < 0 || bin >= int(magnitudes.front().size()) || bin >= int(m->size()))
        return 0.0f;
    return (*m)[size_t(bin)];
}

float NoisePrint::power(int channel, int bin) const
{
    const float m = magnitude(channel, bin);
    float s = 0.0f;
    const std::vector<float> *v = listFor(variances, channel);
    if (v && bin >= 0 && !magnitudes.empty() && bin < int(magnitudes.front().size()) && bin < int(v->size())) {
        // Stored variances are taken as they are; a NaN one clamps to 0 like a negative one.
        const float variance = (*v)[size_t(bin)];
        s = std::sqrt(variance > 0.0f ? variance : 0.0f);
    }
    // Squared mean plus variance is the mean of the squared magnitude: a mean of 3 with a variance
    // of 4 gives 13. Without variances the result is just the squared mean.
    return m * m + s * s;
}

float NoisePrint::levelDb(int channel, int bin) const
{
    if (fftSize <= 0)
        return FloorDb;
    // The field can hold any integer, so it is clamped to the table's seven entries.
    const double g = windowCoherentGains()[size_t(std::clamp(window, 0, 6))];
    // Doubling and dividing by size times gain turns a bin magnitude into an amplitude: 512 at
    // size 2048 with a gain of 0.5 gives 1.0, or 0 dB.
    const float x = float(double(magnitude(channel, bin)) * 2.0 / (double(fftSize) * g));
    if (x <= FloorAmplitude)
        return FloorDb;
    // The factor is 20 / ln 10, so this equals 20 log10(x); 0.5 gives about -6.02. Zero has
    // already returned above, before the logarithm could yield minus infinity.
    return std::log(x) * 8.685889f;
}

NoisePrint NoisePrint::converted(int newFftSize, int newRate) const
{
    if (sampleRate <= 0 || fftSize <= 0 || magnitudes.empty() || magnitudes.front().empty() || frames <= 0
        || !RealFft::isValidSize(newFftSize) || newRate <= 0)
        return {};
    // An unchanged format returns an exact copy, free of interpolation rounding.
    if (newFftSize == fftSize && newRate == sampleRate)
        return *this;

    NoisePrint out;
    out.sampleRate = newRate;
    out.fftSize = newFftSize;
    out.window = window;
    out.frames = frames;
    const int bins = newFftSize / 2 + 1;
    const double oldBins = double(magnitudes.front().size());
    // Magnitudes scale with the square root of size times rate, so going from 2048 to 4096 at one
    // rate multiplies them by about 1.414. Variances are squared quantities and take h twice.
    const double h = std::sqrt(double(newFftSize) * newRate / (double(fftSize) * sampleRate));
    // Old bins per new bin. From 2048 to 4096 at 48000 Hz it is 0.5, so new bin 3 reads position
    // 1.5, midway between old bins 1 and 2.
    const double step = (double(newRate) / newFftSize) / (double(sampleRate) / fftSize);
    out.magnitudes.assign(magnitudes.size(), std::vector<float>(static_cast<size_t>(bins), 0.0f));
    out.variances.assign(magnitudes.size(), std::vector<float>(static_cast<size_t>(bins), 0.0f));
    for (size_t c = 0; c < magnitudes.size(); ++c) {
        const std::vector<float> &mag = magnitudes[c];
        // Every list is channel 0's length in a print that was captured or read; a
        // hand-made one that is not must still not be read past its end.
        const bool hasVariance = c < variances.size() && variances[c].size() == mag.size();
        if (mag.empty())
            continue;
        const double last = std::min(oldBins, double(mag.size())) - 1.0;
        for (int i = 0; i < bins; ++i) {
            // New bins above the old print's top frequency repeat its last bin instead of reading
            // past the end.
            const double p = std::min(last, i * step);
            out.magnitudes[c][size_t(i)] = float(double(interpolate(mag, p)) * h);
            if (hasVariance)
                out.variances[c][size_t(i)] = float(double(interpolate(variances[c], p)) * h * h);
        }
    }
    return out;
}

QByteArray NoisePrint::toBytes() const
{
    if (sampleRate <= 0 || fftSize <= 0 || magnitudes.empty() || frames <= 0)
        return {};
    const size_t bins = magnitudes.front().size();
    // A list of another length cannot be stored in the shared bin count, and a channel
    // count past 16 bits cannot be stored at all.
    if (magnitudes.size() > 0xffff || bins > size_t(std::numeric_limits<qint32>::max()))
        return {};
    for (const auto &m : magnitudes) {
        if (m.size() != bins)
            return {};
    }
    const qint64 channels = qint64(magnitudes.size());
    QByteArray data;
    // Each bin of each channel takes 8 bytes, a float magnitude and a float variance. Two channels
    // of 1025 bins need 32 + 16400 = 16432.
    data.reserve(kNoisePrintHeaderSize + 8 * qint64(bins) * channels);
    data.append("CVPN", 4);
    putInt<quint16>(data, kNoisePrintVersion);
    putInt<quint16>(data, quint16(channels));
    putInt<qint32>(data, sampleRate);
    putInt<qint32>(data, fftSize);
    putInt<qint32>(data, qint32(bins));
    putInt<qint32>(data, window);
    putInt<qint64>(data, frames);
    // All channels' magnitudes come first, then all variances; fromBytes() finds the second block
    // by that order.
    for (const auto &m : magnitudes) {
        for (float v : m)
            putFloat(data, v);
    }
    for (size_t c = 0; c < magnitudes.size(); ++c) {
        // Missing variances are written as zeros, because fromBytes() accepts only a block with
        // both halves at full length.
        const bool has = c < variances.size() && variances[c].size() == bins;
        for (size_t b = 0; b < bins; ++b)
            putFloat(data, has ? variances[c][b] : 0.0f);
    }
    return data;
}

// The print is built locally and moved to out at the end, so a failure leaves out untouched. A
// null out merely validates the data.
bool NoisePrint::fromBytes(const QByteArray &data, NoisePrint *out, QString *error)
{
    static const char *const Damaged = QT_TRANSLATE_NOOP("cv::dsp::NoisePrint", "The noise print is damaged.");
    // This must precede the tag comparison and the fixed-offset reads, which need the whole header
    // present.
    if (data.size() < kNoisePrintHeaderSize)
        return fail(error, QT_TRANSLATE_NOOP("cv::dsp::NoisePrint", "The noise print data is too short."));
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (std::memcmp(p, "CVPN", 4) != 0)
        return fail(error, QT_TRANSLATE_NOOP("cv::dsp::NoisePrint", "This is not a noise print."));
    const quint16 version = qFromLittleEndian<quint16>(p + 4);
    if (version > kNoisePrintVersion)
        return fail(error, QT_TRANSLATE_NOOP("cv::dsp::NoisePrint", "The noise print was made by a newer version."));
    // No version below the first was ever written, so such a field is corruption.
    if (version != kNoisePrintVersion)
        return fail(error, Damaged);

    const int channels = qFromLittleEndian<quint16>(p + 6);
    const qint32 rate = qFromLittleEndian<qint32>(p + 8);
    const qint32 fftSize = qFromLittleEndian<qint32>(p + 12);
    const qint32 bins = qFromLittleEndian<qint32>(p + 16);
    const qint32 window = qFromLittleEndian<qint32>(p + 20);
    const qint64 frames = qFromLittleEndian<qint64>(p + 24);
    if (channels < 1 || channels > MaxChannels || !RealFft::isValidSize(fftSize) || bins != fftSize / 2 + 1
        || rate < 1 || rate > MaxRate || window < 0 || window > 6 || frames < 1)
        return fail(error, Damaged);
    // The size decides what gets allocated, so it is computed without any chance of wrapping.
    qint64 values = 0;
    qint64 bytes = 0;
    // The size must match exactly, so both a truncated block and one with trailing bytes are
    // refused.
    if (qMulOverflow(qint64(bins), qint64(channels), &values) || qMulOverflow(values, qint64(8), &bytes)
        || qAddOverflow(bytes, qint64(kNoisePrintHeaderSize), &bytes) || bytes != qint64(data.size()))
        return fail(error, Damaged);

    NoisePrint print;
    print.sampleRate = rate;
    print.fftSize = fftSize;
    print.window = window;
    print.frames = frames;
    print.magnitudes.assign(size_t(channels), std::vector<float>(static_cast<size_t>(bins)));
    print.variances.assign(size_t(channels), std::vector<float>(static_cast<size_t>(bins)));
    const uchar *mag = p + kNoisePrintHeaderSize;
    const uchar *var = mag + 4 * values;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b < bins; ++b) {
            const qint64 at = 4 * (qint64(c) * bins + b);
            const float m = floatAt(mag + at);
            if (!std::isfinite(m) || m < 0.0f)
                return fail(error, Damaged);
            print.magnitudes[size_t(c)][size_t(b)] = m;
            print.variances[size_t(c)][size_t(b)] = floatAt(var + at);
        }
    }
    if (out)
        *out = std::move(print);
    return true;
}

NoisePrint captureNoisePrint(core::AudioSource &source, core::Frames start, core::Frames length,
                             const NoisePrintSettings &settings, const core::ProgressFn &progress)
{
    const int n = settings.fftSize;
    const int channels = source.channelCount();
    if (!RealFft::isValidSize(n) || channels < 1 || length < 1)
        return {};
    const int hop = n / 4;
    const int bins = n / 2 + 1;
    // Frames overlap by three quarters. With n = 2048 and length 4500 the hop is 512 and there are
    // 5 frames, the last ending at 4096; the remaining 404 samples are not measured. A length
    // below n still gives one frame.
    const qint64 frameCount = length < n ? 1 : (length - n) / hop + 1;

    const std::shared_ptr<const RealFft> fft = RealFft::shared(n);
    const std::vector<float> window = makeWindow(settings.window, n, true, 8.6);
    std::vector<std::vector<double>> sum(size_t(channels), std::vector<double>(static_cast<size_t>(bins), 0.0));
    std::vector<std::vector<double>> sumSq(size_t(channels), std::vector<double>(static_cast<size_t>(bins), 0.0));
    // The bins are n/2 + 1 complex values, n + 2 floats, so the transform can run in place.
    std::vector<float> buffer(static_cast<size_t>(n + 2));
    std::vector<float> mags(static_cast<size_t>(bins));

    BlockReader reader(source, 65536);
    for (qint64 f = 0; f < frameCount; ++f) {
        const qint64 offset = f * hop;
        const float *const *in = reader.read(start + offset, n);
        if (!in)
            return {};
        // This falls below n only when the whole length is shorter than one frame. The read still
        // asks for n frames, but those beyond the length are replaced by zeros.
        const int available = int(std::min<qint64>(length - offset, n));
        for (int c = 0; c < channels; ++c) {
            const float *x = in[c];
            for (int t = 0; t < available; ++t)
                buffer[size_t(t)] = window[size_t(t)] * x[t];
            // The fill also clears the two extra floats, which would otherwise keep values from
            // the previous transform.
            std::fill(buffer.begin() + available, buffer.end(), 0.0f);
            fft->forward(buffer.data(), buffer.data());
            magnitudeSpectrum(buffer.data(), mags.data(), bins);
            double *s = sum[size_t(c)].data();
            double *s2 = sumSq[size_t(c)].data();
            for (int k = 0; k < bins; ++k) {
                const double m = mags[size_t(k)];
                s[k] += m;
                s2[k] += m * m;
            }
        }
        // Progress is reported after every 64th frame, and a false reply abandons the capture with
        // an empty print.
        if (f % 64 == 63 && progress && !progress(double(f + 1) / double(frameCount)))
            return {};
    }

    NoisePrint print;
    print.sampleRate = source.sampleRate();
    print.fftSize = n;
    print.window = settings.window;
    print.frames = frameCount;
    print.magnitudes.assign(size_t(channels), std::vector<float>(static_cast<size_t>(bins)));
    print.variances.assign(size_t(channels), std::vector<float>(static_cast<size_t>(bins)));
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < bins; ++k) {
            const double mean = sum[size_t(c)][size_t(k)] / double(frameCount);
            // Mean square minus squared mean: magnitudes 2 and 4 give 10 - 9 = 1. Rounding can
            // push a nearly constant bin slightly below zero, hence the clamp. A single frame has
            // variance 0.
            const double var = std::max(sumSq[size_t(c)][size_t(k)] / double(frameCount) - mean * mean, 0.0);
            print.magnitudes[size_t(c)][size_t(k)] = float(mean);
            print.variances[size_t(c)][size_t(k)] = float(var);
        }
    }
    // The print is complete by now, so the reply to this last call is ignored.
    if (progress)
        progress(1.0);
    return print;
}

} // namespace cv::dsp
