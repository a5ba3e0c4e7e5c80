#include "media/EncoderProbe.h"

#include "media/AudioReader.h"
#include "media/ExportWriter.h"
#include "media/FfWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

#include <unistd.h>

namespace cv::media {

namespace {

// The synthetic test signal: a Hann-windowed chirp followed by four clicks whose positions
// reveal the decoder's lag.
class ProbeSource final : public core::AudioSource
{
public:
    ProbeSource(int sampleRate, int channels, int64_t frames)
        : m_rate(sampleRate)
        , m_channels(channels)
        , m_frames(frames)
    {
    }

    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return m_channels; }
    core::Frames frameCount() const override { return m_frames; }
    QString errorString() const override { return {}; }

    bool read(core::Frames start, core::Frames frames, float *const *out) override
    {
        for (int64_t j = 0; j < frames; ++j) {
            const float v = value(start + j);
            for (int c = 0; c < m_channels; ++c)
                out[c][j] = c % 2 == 0 ? v : 0.8f * v;
        }
        return true;
    }

    float value(int64_t i) const
    {
        const int64_t n = m_frames;
        const int64_t l = n * 7 / 10;
        if (i >= 0 && i < l) {
            const double r = m_rate;
            const double top = std::min(0.35 * r, 6000.0);
            const double k = (top - 200.0) / (double(l) / r) * 0.5;
            const double t = double(i) / r;
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(l));
            return static_cast<float>(std::sin(2.0 * std::numbers::pi * (k * t * t + 200.0 * t)) * 0.5 * window);
        }
        for (int64_t m : markers(n))
            if (i == m)
                return 0.8f;
        return 0.0f;
    }

    static std::array<int64_t, 4> markers(int64_t n)
    {
        return {n * 74 / 100, n * 80 / 100 + 7, n * 85 / 100 + 3, n * 93 / 100 + 11};
    }

private:
    int m_rate;
    int m_channels;
    int64_t m_frames;
};

struct VerifyResult {
    bool ok = false;
    int lag = 0;
    int64_t extra = 0;
};

struct ProbeState {
    std::mutex startMutex;
    std::mutex cacheMutex;
    std::mutex delayMutex;
    QList<ExportFormat> cached;
    std::atomic<bool> filled{false};
    std::atomic<int> callers{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    bool started = false;
    QHash<int, int> mp3Delays;
    std::atomic<uint32_t> counter{0};
    QString folder; // private folder of one probe run
};

ProbeState &state()
{
    static ProbeState s;
    return s;
}

bool debug()
{
    return qEnvironmentVariableIsSet("CVAU_MEDIA_DEBUG");
}

bool keepFiles()
{
    return qEnvironmentVariableIsSet("CVAU_MEDIA_KEEP");
}

void setMp3Delay(int sampleRate, int frames)
{
    std::lock_guard lock(state().delayMutex);
    state().mp3Delays.insert(sampleRate, frames);
}

QString probeFilePath(const QString &extension)
{
    const uint32_t n = state().counter.fetch_add(1);
    return state().folder + QStringLiteral("/cvau-probe-%1-%2.%3").arg(qint64(::getpid())).arg(n).arg(extension);
}

ExportSpec specFor(const FormatDef &format, const CodecDef &codec, int sampleRate, int channels, int bitRate)
{
    ExportSpec spec;
    spec.format = format.id;
    spec.codec = codec.id;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    if (!codec.lossy)
        spec.sampleFormat = codec.sampleTypes.isEmpty() ? SampleS16 : codec.sampleTypes.first();
    spec.bitRate = bitRate;
    return spec;
}

bool testEncode(const FormatDef &format, const CodecDef &codec, int sampleRate, int channels, int bitRate)
{
    if (state().stop)
        return false;
    ProbeSource source(sampleRate, channels, 8192);
    const QString file = probeFilePath(format.extensions.first());
    const WriteResult written = writeAudioFileNow(source, 0, 8192, specFor(format, codec, sampleRate, channels, bitRate),
                                                  file, {}, &state().stop, false);
    bool ok = false;
    if (written.ok) {
        const AudioFileInfo info = probeFile(file);
        ok = info.valid && info.sampleRate == sampleRate && info.channels == channels;
    }
    QFile::remove(file);
    return ok;
}

VerifyResult verifyEncode(const FormatDef &format, const CodecDef &codec, int sampleRate, int channels,
                          int64_t extraFrames)
{
    if (state().stop)
        return {};
    const int64_t n = extraFrames + sampleRate / 2;
    ProbeSource source(sampleRate, channels, n);
    const QString file = probeFilePath(format.extensions.first());
    const WriteResult written = writeAudioFileNow(source, 0, n, specFor(format, codec, sampleRate, channels, 0), file,
                                                  {}, &state().stop, false);
    VerifyResult result;
    auto done = [&] {
        if (!keepFiles())
            QFile::remove(file);
        return result;
    };
    if (!written.ok || state().stop)
        return done();
    std::unique_ptr<AudioReader> reader = openSource(file, RateRequest{0, 2});
    if (!reader || reader->sampleRate() != sampleRate || reader->channelCount() != channels || reader->frameCount() <= 0)
        return done();
    const int64_t e = reader->frameCount();
    std::vector<std::vector<float>> decoded(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(e)));
    std::vector<float *> pointers;
    for (auto &v : decoded)
        pointers.push_back(v.data());
    reader->read(0, e, pointers.data());
    reader.reset();
    const std::vector<float> &dec = decoded[0];
    std::vector<float> src(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j)
        src[static_cast<size_t>(j)] = source.value(j);

    if (codec.lossy) {
        auto at = [&](int64_t j) { return j >= 0 && j < e ? double(dec[static_cast<size_t>(j)]) : 0.0; };
        double best = -1.0;
        int lag = 0;
        for (int d = -64; d <= 4608; ++d) {
            double sum = 0.0;
            for (int64_t m : ProbeSource::markers(n))
                sum += at(m + d);
            if (sum > best) {
                best = sum;
                lag = d;
            }
        }
        double se = 0.0, ss = 0.0, ee = 0.0;
        const int64_t to = (7 * n / 10) * 3 / 4;
        for (int64_t j = 7 * n / 40; j < to; ++j) {
            const int64_t k = j + lag;
            if (k < 0 || k >= e)
                continue;
            const double s = src[static_cast<size_t>(j)];
            const double x = dec[static_cast<size_t>(k)];
            se += s * x;
            ss += s * s;
            ee += x * x;
        }
        const double correlation = ss > 0.0 && ee > 0.0 ? se / std::sqrt(ss * ee) : 0.0;
        result.lag = lag;
        result.ok = correlation > 0.9 && n + lag <= e && e <= n + 16384;
        if (debug())
            std::fprintf(stderr, "verify %s %d Hz %d ch: lag %d, decoded %lld of %lld, correlation %.3f\n",
                         codec.encoder.constData(), sampleRate, channels, lag, static_cast<long long>(e),
                         static_cast<long long>(n), correlation);
    } else {
        double worst = 0.0;
        for (int64_t j = 0; j < std::min(n, e); ++j)
            worst = std::max(worst, std::abs(double(dec[static_cast<size_t>(j)]) - src[static_cast<size_t>(j)]));
        result.lag = 0;
        result.ok = e == n && worst <= 1.01 / 32768.0;
    }
    result.extra = e - n;
    return done();
}

bool isMp3Encoder(const CodecDef &codec)
{
    return codec.encoder.startsWith("mp3") || codec.encoder == "libmp3lame";
}

// Measures the MP3 encoder's delay at a rate and keeps a compensation only when it makes the
// decoded file sample-exact. False when even the uncompensated file fails.
bool measureMp3Delay(const FormatDef &format, const CodecDef &codec, int rate, int channels)
{
    setMp3Delay(rate, -1);
    const VerifyResult first = verifyEncode(format, codec, rate, channels, 0);
    if (!first.ok)
        return false;
    if (first.lag >= 0) {
        setMp3Delay(rate, first.lag + 529);
        const VerifyResult second = verifyEncode(format, codec, rate, channels, 0);
        const VerifyResult third = verifyEncode(format, codec, rate, channels, 397);
        if (debug())
            std::fprintf(stderr, "mp3 %d Hz: lag %d extra %lld -> second lag %d extra %lld ok %d\n", rate, first.lag,
                         static_cast<long long>(first.extra), second.lag, static_cast<long long>(second.extra),
                         second.ok ? 1 : 0);
        const bool exact = second.ok && second.lag == 0 && second.extra == 0 && third.ok && third.lag == 0
            && third.extra == 0;
        if (!exact)
            setMp3Delay(rate, -1);
    }
    return true;
}

bool probeCodec(const FormatDef &format, const CodecDef &codec, ExportCodec *out)
{
    if (!encoderAvailable(codec.encoder))
        return false;
    const QList<int> rates = encoderSampleRates(codec.encoder);
    const QList<int> counts = encoderChannelCounts(codec.encoder);
    int baseRate = 0;
    if (rates.isEmpty()) {
        baseRate = 48000;
    } else {
        for (int r : {48000, 44100, 32000, 22050, 16000, 8000})
            if (rates.contains(r)) {
                baseRate = r;
                break;
            }
        if (baseRate == 0)
            return false;
    }
    const int baseChannels = counts.isEmpty() || counts.contains(2) ? 2 : 1;
    if (!counts.isEmpty() && !counts.contains(baseChannels))
        return false;

    const VerifyResult first = verifyEncode(format, codec, baseRate, baseChannels, 0);
    if (!first.ok)
        return false;

    ExportCodec result;
    result.id = codec.id;
    result.label = codec.label;
    result.encoder = QString::fromLatin1(codec.encoder);
    result.lossy = codec.lossy;
    for (SampleType t : codec.sampleTypes)
        result.sampleTypes.append(t);

    const bool mp3 = isMp3Encoder(codec);
    bool allRates = true;
    QList<int32_t> passedRates;
    for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        if (!rates.isEmpty() && !rates.contains(r)) {
            allRates = false;
            continue;
        }
        if (r != baseRate && !testEncode(format, codec, r, baseChannels, 0)) {
            allRates = false;
            continue;
        }
        if (mp3 && !measureMp3Delay(format, codec, r, baseChannels)) {
            allRates = false;
            continue;
        }
        passedRates.append(r);
    }
    for (int c = 1; c <= 8; ++c) {
        if (!counts.isEmpty() && !counts.contains(c))
            continue;
        if (c == baseChannels || testEncode(format, codec, baseRate, c, 0))
            result.channelCounts.append(c);
    }
    for (int32_t b : codec.bitRates)
        if (testEncode(format, codec, baseRate, baseChannels, b))
            result.bitRates.append(b);

    if (passedRates.isEmpty() || result.channelCounts.isEmpty() || (codec.lossy && result.bitRates.isEmpty()))
        return false;
    if (!rates.isEmpty() || !allRates)
        result.sampleRates = passedRates;
    if (result.bitRates.contains(codec.defaultBitRate))
        result.defaultBitRate = codec.defaultBitRate;
    else if (!result.bitRates.isEmpty())
        result.defaultBitRate = result.bitRates[result.bitRates.size() / 2];
    result.exactLength = !codec.lossy || (first.lag == 0 && first.extra == 0);
    result.encoderDelay = codec.lossy ? first.lag : 0;
    if (mp3) {
        bool allCompensated = true;
        for (int r : passedRates)
            if (mp3Delay(r) < 0)
                allCompensated = false;
        result.exactLength = allCompensated;
        result.encoderDelay = allCompensated ? 0 : 672;
    }
    *out = result;
    return true;
}

QList<ExportFormat> runEncoderProbe()
{
    QList<ExportFormat> list;
    // Probe files go into a folder of this run's own, never straight into the shared temp root.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/cvau-probe-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return list;
    state().folder = QFile::decodeName(pattern);
    for (const FormatDef &row : formatTable()) {
        if (state().stop)
            break;
        ExportFormat format;
        format.id = row.id;
        format.label = row.label;
        format.extensions = row.extensions;
        format.supportsMetadata = row.supportsMetadata;
        format.supportsMarkers = row.supportsMarkers;
        format.supportsBroadcastInfo = row.supportsBroadcastInfo;
        for (const CodecDef &codec : row.codecs) {
            ExportCodec entry;
            if (row.kind == FormatKind::Encoded) {
                if (!probeCodec(row, codec, &entry))
                    continue;
            } else {
                entry.id = codec.id;
                entry.label = codec.label;
                for (SampleType t : codec.sampleTypes)
                    entry.sampleTypes.append(t);
                entry.channelCounts = {1, 2, 3, 4, 5, 6, 7, 8};
            }
            format.codecs.append(entry);
        }
        if (!format.codecs.isEmpty())
            list.append(format);
    }
    if (!keepFiles())
        QDir(state().folder).removeRecursively();
    return list;
}

} // namespace

QList<ExportFormat> exportFormats()
{
    ProbeState &s = state();
    ++s.callers;
    QList<ExportFormat> result;
    {
        std::lock_guard lock(s.cacheMutex);
        if (!s.filled) {
            if (!s.stop) {
                QList<ExportFormat> probed;
                std::thread probe([&probed] { probed = runEncoderProbe(); });
                probe.join();
                if (!s.stop) {
                    s.cached = probed;
                    s.filled = true;
                }
            }
        }
        if (s.filled)
            result = s.cached;
    }
    --s.callers;
    return result;
}

QString formatForExtension(const QString &extension)
{
    const QString e = extension.toLower();
    for (const FormatDef &row : formatTable())
        if (row.extensions.first() == e || (row.kind != FormatKind::Rf64 && row.extensions.contains(e)))
            return row.id;
    return {};
}

void startEncoderProbe()
{
    ProbeState &s = state();
    std::lock_guard lock(s.startMutex);
    if (s.filled || s.thread.joinable() || s.stop)
        return;
    if (!s.started) {
        s.started = true;
        formatTable();
        if (QCoreApplication::instance())
            qAddPostRoutine(stopEncoderProbe);
        std::atexit(stopEncoderProbe);
    }
    s.thread = std::thread([] { exportFormats(); });
}

void stopEncoderProbe()
{
    ProbeState &s = state();
    std::lock_guard lock(s.startMutex);
    s.stop = true;
    if (s.thread.joinable())
        s.thread.join();
    while (s.callers > 0) {
        s.cacheMutex.lock();
        s.cacheMutex.unlock();
        std::this_thread::yield();
    }
    s.stop = false;
}

int mp3Delay(int sampleRate)
{
    std::lock_guard lock(state().delayMutex);
    return state().mp3Delays.value(sampleRate, -1);
}

} // namespace cv::media
