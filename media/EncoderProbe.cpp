#include "media/EncoderProbe.h"

#include "media/AudioReader.h"
#include "media/ExportWriter.h"
#include "media/FfWriter.h"
#include "media/NativeFile.h"
#include "media/OwnFolders.h"
#include "media/ProcessLiveness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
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

// What has been measured of one codec, kept for the life of the process. The base fields
// are written once, when the first verification has run to the end; the tables fill as
// rates, channel counts and bit rates are asked about.
struct CodecFindings {
    bool settled = false;
    bool usable = false; // encoder present, base rate and count found, first verification passed
    QList<int> encoderRates;
    QList<int> encoderCounts;
    int baseRate = 0;
    int baseChannels = 0;
    VerifyResult first;
    QHash<int, bool> rates; // a standard rate got through its test encode (and, for MP3, the delay check)
    QHash<int, bool> counts;
    QHash<int, bool> bitRates;
};

struct ProbeState {
    std::mutex startMutex;
    std::mutex cacheMutex;
    std::mutex delayMutex;
    // Held while one finding is measured, so that the start-up probe and an export asking
    // about its own format never measure the same thing twice; never held across findings.
    std::mutex findingsMutex;
    QList<ExportFormat> cached;
    std::atomic<bool> filled{false};
    std::atomic<int> callers{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    bool started = false;
    QHash<int, int> mp3Delays;
    std::atomic<uint32_t> counter{0};
    std::map<QString, CodecFindings> findings; // "format/codec"
    std::once_flag exitRoutine;
    std::once_flag sweep;
    // The program that probes in a process of its own, tried once; empty: this one probes.
    std::mutex helperMutex; // guards the four below; never held while measuring
    QString helper;
    QStringList helperArguments;
    int helperDeadlineMs = 0;
    bool helperTried = false;
    // Tries that could not be made because the temporary folder took no probe file: what they
    // would have measured is not known, so nothing of them is remembered.
    std::atomic<uint32_t> untried{0};
    std::mutex untriedMutex;
    QString untriedReason; // the last such failure, naming the folder
};

ProbeState &state()
{
    static ProbeState s;
    return s;
}

constexpr std::array<int, 13> kStandardRates{8000, 11025, 12000, 16000, 22050, 24000, 32000,
                                             44100, 48000, 88200, 96000, 176400, 192000};

bool debug()
{
    return qEnvironmentVariableIsSet("CVAU_MEDIA_DEBUG");
}

bool keepFiles()
{
    return qEnvironmentVariableIsSet("CVAU_MEDIA_KEEP");
}

const QString kFolderPrefix = QStringLiteral("cvau-probe-");

// As much as the largest probe file: a folder that cannot take this took no part of one.
constexpr size_t kSpaceTrialBytes = 256 * 1024;

// Where the probe's folders go: the system's temporary folder. A TMPDIR naming no folder
// leaves Qt's temporary path empty, which would put them in the root of the file system; the
// name as given then fails in its own words.
QString probeRoot()
{
    if (const QString temp = QDir::tempPath(); !temp.isEmpty())
        return temp;
    const QString named = qEnvironmentVariable("TMPDIR");
    return named.isEmpty() ? QStringLiteral("/tmp") : named;
}

// The process id a "cvau-probe-<pid>-XXXXXX" folder name records, or -1.
qint64 pidOfProbeFolder(const QString &name)
{
    const qsizetype dash = name.indexOf(QLatin1Char('-'), kFolderPrefix.size());
    if (!name.startsWith(kFolderPrefix) || dash < 0)
        return -1;
    bool ok = false;
    const qint64 pid = QStringView(name).mid(kFolderPrefix.size(), dash - kFolderPrefix.size()).toLongLong(&ok);
    return ok ? pid : -1;
}

// Probe folders whose process was killed before it could remove them. Only this user's
// real folders are touched: a link planted under that name is left alone.
void sweepStaleFolders()
{
    if (keepFiles())
        return;
    const QFileInfoList entries = QDir(probeRoot())
                                      .entryInfoList({kFolderPrefix + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const qint64 pid = pidOfProbeFolder(entry.fileName());
        if (pid <= 0 || pid == currentProcessId() || entry.isSymLink() || entry.ownerId() != ::geteuid()
            || processIsAlive(pid))
            continue;
        removeFolderTree(entry.absoluteFilePath());
    }
}

// A try that the temporary folder kept from being made, with the system's reason.
void noteUntried(const QString &reason)
{
    {
        std::lock_guard lock(state().untriedMutex);
        state().untriedReason = reason;
    }
    ++state().untried;
}

QString untriedReason()
{
    std::lock_guard lock(state().untriedMutex);
    return state().untriedReason;
}

// One probe file in a private folder of its own, which goes with the file unless the
// file is to be kept. A folder of its own means nothing is left in the shared temporary
// root between findings, and a folder named after this process can be recognised and
// removed by a later run when this one was killed.
class ProbeFile
{
public:
    explicit ProbeFile(const QString &extension)
    {
        std::call_once(state().sweep, sweepStaleFolders);
        QByteArray pattern = QFile::encodeName(probeRoot() + QLatin1Char('/') + kFolderPrefix
                                               + QString::number(currentProcessId()) + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(pattern.data())) {
            const int failure = errno;
            noteUntried(QCoreApplication::translate("cv::media", "Cannot create a temporary folder in %1: %2.")
                            .arg(QDir::toNativeSeparators(probeRoot()), systemErrorText(failure)));
            return;
        }
        m_folder = QFile::decodeName(pattern);
        const uint32_t n = state().counter.fetch_add(1);
        m_path = m_folder
            + QStringLiteral("/cvau-probe-%1-%2.%3").arg(currentProcessId()).arg(n).arg(extension);
    }
    ~ProbeFile()
    {
        if (!m_folder.isEmpty() && !m_keep)
            removeFolderTree(m_folder);
    }
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;

    // Empty when no folder could be made.
    const QString &path() const { return m_path; }
    void keep() { m_keep = true; }
    // After a write that failed: true, noting the try as not made, when the folder takes no
    // file at all (a full disk, a quota), which says nothing of the encoder.
    bool folderRefusesFiles() const
    {
        const QString trial = m_folder + QStringLiteral("/space");
        const int fd = ::open(QFile::encodeName(trial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int failure = fd < 0 ? errno : 0;
        if (fd >= 0) {
            const std::vector<char> block(kSpaceTrialBytes, 0);
            // A short write says nothing: the next one gives the system's reason.
            for (size_t done = 0; done < block.size() && failure == 0;) {
                const ssize_t written = ::write(fd, block.data() + done, block.size() - done);
                if (written < 0 && errno != EINTR)
                    failure = errno;
                else if (written == 0)
                    failure = ENOSPC;
                else if (written > 0)
                    done += size_t(written);
            }
            ::close(fd);
            ::unlink(QFile::encodeName(trial).constData());
        }
        if (failure == 0)
            return false;
        noteUntried(QCoreApplication::translate("cv::media", "Cannot write in the temporary folder %1: %2.")
                        .arg(QDir::toNativeSeparators(probeRoot()), systemErrorText(failure)));
        return true;
    }

private:
    QString m_folder;
    QString m_path;
    bool m_keep = false;
};

// Counts a caller in for the time it may measure, so that the stop routine waits for it;
// the first one registers that routine for the process's end, so that a run cut short by
// exit still removes its files.
class ProbeUse
{
public:
    ProbeUse()
    {
        ++state().callers;
        // The process's end destroys statics and runs exit routines in the reverse order of
        // their making: the format table the probe reads is made before the stop routine is
        // registered, so it is still there while that routine waits for the probe.
        formatTable();
        std::call_once(state().exitRoutine, [] { std::atexit(stopEncoderProbe); });
    }
    ~ProbeUse() { --state().callers; }
    ProbeUse(const ProbeUse &) = delete;
    ProbeUse &operator=(const ProbeUse &) = delete;
};

void setMp3Delay(int sampleRate, int frames)
{
    std::lock_guard lock(state().delayMutex);
    state().mp3Delays.insert(sampleRate, frames);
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
    const ProbeFile file(format.extensions.first());
    if (file.path().isEmpty())
        return false;
    const WriteResult written = writeAudioFileNow(source, 0, 8192, specFor(format, codec, sampleRate, channels, bitRate),
                                                  file.path(), {}, &state().stop, false);
    if (!written.ok) {
        if (!written.cancelled)
            file.folderRefusesFiles();
        return false;
    }
    const AudioFileInfo info = probeFile(file.path());
    return info.valid && info.sampleRate == sampleRate && info.channels == channels;
}

// Where the decoded copy of the four markers lines up best with the written ones.
int markerLag(const std::vector<float> &decoded, int64_t n)
{
    const auto e = int64_t(decoded.size());
    auto at = [&](int64_t j) { return j >= 0 && j < e ? double(decoded[static_cast<size_t>(j)]) : 0.0; };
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
    return lag;
}

// The normalised correlation of the chirp's middle with its decoded copy LAG frames later.
double chirpCorrelation(const std::vector<float> &decoded, const std::vector<float> &source, int lag)
{
    const auto n = int64_t(source.size());
    const auto e = int64_t(decoded.size());
    double se = 0.0, ss = 0.0, ee = 0.0;
    const int64_t to = (7 * n / 10) * 3 / 4;
    for (int64_t j = 7 * n / 40; j < to; ++j) {
        const int64_t k = j + lag;
        if (k < 0 || k >= e)
            continue;
        const double s = source[static_cast<size_t>(j)];
        const double x = decoded[static_cast<size_t>(k)];
        se += s * x;
        ss += s * s;
        ee += x * x;
    }
    return ss > 0.0 && ee > 0.0 ? se / std::sqrt(ss * ee) : 0.0;
}

// Channel 0 of the whole file at PATH, or nothing when it does not open at RATE and CHANNELS.
std::vector<float> decodeFirstChannel(const QString &path, int sampleRate, int channels)
{
    std::unique_ptr<AudioReader> reader = openSource(path, RateRequest{0, 2});
    if (!reader || reader->sampleRate() != sampleRate || reader->channelCount() != channels || reader->frameCount() <= 0)
        return {};
    const int64_t e = reader->frameCount();
    std::vector<std::vector<float>> decoded(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(e)));
    std::vector<float *> pointers;
    for (auto &v : decoded)
        pointers.push_back(v.data());
    reader->read(0, e, pointers.data());
    return std::move(decoded[0]);
}

VerifyResult verifyEncode(const FormatDef &format, const CodecDef &codec, int sampleRate, int channels,
                          int64_t extraFrames)
{
    if (state().stop)
        return {};
    const int64_t n = extraFrames + sampleRate / 2;
    ProbeSource source(sampleRate, channels, n);
    ProbeFile file(format.extensions.first());
    if (file.path().isEmpty())
        return {};
    if (keepFiles())
        file.keep();
    const WriteResult written = writeAudioFileNow(source, 0, n, specFor(format, codec, sampleRate, channels, 0),
                                                  file.path(), {}, &state().stop, false);
    if (!written.ok && !written.cancelled && !state().stop)
        file.folderRefusesFiles();
    if (!written.ok || state().stop)
        return {};
    const std::vector<float> dec = decodeFirstChannel(file.path(), sampleRate, channels);
    if (dec.empty())
        return {};
    const auto e = int64_t(dec.size());
    std::vector<float> src(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j)
        src[static_cast<size_t>(j)] = source.value(j);

    VerifyResult result;
    if (codec.lossy) {
        result.lag = markerLag(dec, n);
        const double correlation = chirpCorrelation(dec, src, result.lag);
        result.ok = correlation > 0.9 && n + result.lag <= e && e <= n + 16384;
        if (debug())
            std::fprintf(stderr, "verify %s %d Hz %d ch: lag %d, decoded %lld of %lld, correlation %.3f\n",
                         codec.encoder.constData(), sampleRate, channels, result.lag, static_cast<long long>(e),
                         static_cast<long long>(n), correlation);
    } else {
        double worst = 0.0;
        for (int64_t j = 0; j < std::min(n, e); ++j)
            worst = std::max(worst, std::abs(double(dec[static_cast<size_t>(j)]) - src[static_cast<size_t>(j)]));
        result.lag = 0;
        result.ok = e == n && worst <= 1.01 / 32768.0;
    }
    result.extra = e - n;
    return result;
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

// Whether the codec works at all: its encoder is there, it takes a base rate and channel
// count, and a first verification passes there.
bool measureBase(const FormatDef &format, const CodecDef &codec, CodecFindings &f)
{
    if (!encoderAvailable(codec.encoder))
        return false;
    f.encoderRates = encoderSampleRates(codec.encoder);
    f.encoderCounts = encoderChannelCounts(codec.encoder);
    if (f.encoderRates.isEmpty()) {
        f.baseRate = 48000;
    } else {
        for (int r : {48000, 44100, 32000, 22050, 16000, 8000})
            if (f.encoderRates.contains(r)) {
                f.baseRate = r;
                break;
            }
        if (f.baseRate == 0)
            return false;
    }
    f.baseChannels = f.encoderCounts.isEmpty() || f.encoderCounts.contains(2) ? 2 : 1;
    if (!f.encoderCounts.isEmpty() && !f.encoderCounts.contains(f.baseChannels))
        return false;
    f.first = verifyEncode(format, codec, f.baseRate, f.baseChannels, 0);
    return f.first.ok;
}

// Answers from TABLE, or measures and remembers; a measurement cut short by the stop flag,
// or one whose test file the temporary folder did not take, counts as a failure and is not
// remembered.
template <typename Measure>
bool remembered(QHash<int, bool> &table, int key, Measure measure)
{
    const auto known = table.constFind(key);
    if (known != table.cend())
        return *known;
    const uint32_t untried = state().untried;
    const bool works = measure();
    if (state().stop || state().untried != untried)
        return false;
    table.insert(key, works);
    return works;
}

// One codec's findings as the format table describes it; every question about it goes
// through here, each answer measured at most once per process.
class CodecProbe
{
public:
    CodecProbe(const FormatDef &format, const CodecDef &codec)
        : m_format(format)
        , m_codec(codec)
        , m_untried(state().untried)
    {
    }

    // Why a try of this probe could not be made, or empty when every one was.
    QString untried() const { return state().untried != m_untried ? untriedReason() : QString(); }

    // The base findings (see measureBase); the copy stays valid without the lock.
    CodecFindings base()
    {
        std::lock_guard lock(state().findingsMutex);
        CodecFindings &f = findings();
        if (!f.settled) {
            const uint32_t untried = state().untried;
            CodecFindings fresh;
            fresh.usable = measureBase(m_format, m_codec, fresh);
            if (state().stop || state().untried != untried)
                return {};
            fresh.settled = true;
            f = fresh;
        }
        return f;
    }

    bool rateGetsThrough(int rate)
    {
        std::lock_guard lock(state().findingsMutex);
        CodecFindings &f = findings();
        if (!f.usable || (!f.encoderRates.isEmpty() && !f.encoderRates.contains(rate)))
            return false;
        return remembered(f.rates, rate, [&] {
            return (rate == f.baseRate || testEncode(m_format, m_codec, rate, f.baseChannels, 0))
                && (!isMp3Encoder(m_codec) || measureMp3Delay(m_format, m_codec, rate, f.baseChannels));
        });
    }

    bool countGetsThrough(int channels)
    {
        std::lock_guard lock(state().findingsMutex);
        CodecFindings &f = findings();
        if (!f.usable || (!f.encoderCounts.isEmpty() && !f.encoderCounts.contains(channels)))
            return false;
        if (channels == f.baseChannels)
            return true;
        return remembered(f.counts, channels,
                          [&] { return testEncode(m_format, m_codec, f.baseRate, channels, 0); });
    }

    bool bitRateGetsThrough(int bitRate)
    {
        std::lock_guard lock(state().findingsMutex);
        CodecFindings &f = findings();
        if (!f.usable)
            return false;
        return remembered(f.bitRates, bitRate,
                          [&] { return testEncode(m_format, m_codec, f.baseRate, f.baseChannels, bitRate); });
    }

    bool anyBitRateGetsThrough()
    {
        for (int32_t b : m_codec.bitRates)
            if (bitRateGetsThrough(b))
                return true;
        return false;
    }

    // The base rate first: it is the one most likely measured already.
    bool anyRateGetsThrough(int baseRate)
    {
        if (rateGetsThrough(baseRate))
            return true;
        for (int r : kStandardRates)
            if (r != baseRate && rateGetsThrough(r))
                return true;
        return false;
    }

private:
    CodecFindings &findings() { return state().findings[m_format.id + QLatin1Char('/') + m_codec.id]; }

    const FormatDef &m_format;
    const CodecDef &m_codec;
    uint32_t m_untried;
};

// A format's entry as the table describes it, without its codecs.
ExportFormat formatEntry(const FormatDef &row)
{
    ExportFormat format;
    format.id = row.id;
    format.label = row.label;
    format.extensions = row.extensions;
    format.supportsMetadata = row.supportsMetadata;
    format.supportsMarkers = row.supportsMarkers;
    format.supportsBroadcastInfo = row.supportsBroadcastInfo;
    return format;
}

// A codec's entry as the table describes it, before the probe says what gets through.
ExportCodec codecEntry(const CodecDef &codec)
{
    ExportCodec entry;
    entry.id = codec.id;
    entry.label = codec.label;
    entry.encoder = QString::fromLatin1(codec.encoder);
    entry.lossy = codec.lossy;
    for (SampleType t : codec.sampleTypes)
        entry.sampleTypes.append(t);
    return entry;
}

// The table's default bit rate when it got through, else the middle one that did.
void pickDefaultBitRate(ExportCodec *entry, int32_t preferred)
{
    if (entry->bitRates.contains(preferred))
        entry->defaultBitRate = preferred;
    else if (!entry->bitRates.isEmpty())
        entry->defaultBitRate = entry->bitRates[entry->bitRates.size() / 2];
}

bool probeCodec(const FormatDef &format, const CodecDef &codec, ExportCodec *out)
{
    CodecProbe probe(format, codec);
    const CodecFindings base = probe.base();
    if (!base.usable)
        return false;

    ExportCodec result = codecEntry(codec);

    bool allRates = true;
    QList<int32_t> passedRates;
    for (int r : kStandardRates) {
        if (probe.rateGetsThrough(r))
            passedRates.append(r);
        else
            allRates = false;
    }
    for (int c = 1; c <= 8; ++c)
        if (probe.countGetsThrough(c))
            result.channelCounts.append(c);
    for (int32_t b : codec.bitRates)
        if (probe.bitRateGetsThrough(b))
            result.bitRates.append(b);

    if (passedRates.isEmpty() || result.channelCounts.isEmpty() || (codec.lossy && result.bitRates.isEmpty()))
        return false;
    if (!base.encoderRates.isEmpty() || !allRates)
        result.sampleRates = passedRates;
    pickDefaultBitRate(&result, codec.defaultBitRate);
    result.exactLength = !codec.lossy || (base.first.lag == 0 && base.first.extra == 0);
    result.encoderDelay = codec.lossy ? base.first.lag : 0;
    if (isMp3Encoder(codec)) {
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
    for (const FormatDef &row : formatTable()) {
        if (state().stop)
            break;
        ExportFormat format = formatEntry(row);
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
    return list;
}

// Whether an encoder without a rate list takes RATE, which no test encode tries: only when
// it took every standard rate, as the full list then offers any rate.
bool offersAnyRate(CodecProbe &probe, const CodecFindings &base)
{
    if (!base.encoderRates.isEmpty())
        return false;
    for (int r : kStandardRates)
        if (!probe.rateGetsThrough(r))
            return false;
    return true;
}

// ---- the probe in a helper process
//
// Probing loads FFmpeg with the hundred libraries it brings and leaves its encoders'
// allocations in the probing thread's malloc arena: some 40 MB that a program which never
// exports would keep for its whole life. A helper process measures the same findings with
// the same code and hands them over as text; this process then builds the list from them
// without calling FFmpeg.

QJsonArray jsonInts(const QList<int> &values)
{
    QJsonArray out;
    for (int v : values)
        out.append(v);
    return out;
}

QJsonObject jsonTable(const QHash<int, bool> &table)
{
    QJsonObject out;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        out.insert(QString::number(it.key()), it.value());
    return out;
}

// Every settled finding and MP3 compensation measured so far, as JSON.
QByteArray findingsText()
{
    QJsonObject codecs;
    {
        std::lock_guard lock(state().findingsMutex);
        for (const auto &[key, f] : state().findings) {
            if (!f.settled)
                continue;
            codecs.insert(key, QJsonObject{{QStringLiteral("usable"), f.usable},
                                           {QStringLiteral("encoderRates"), jsonInts(f.encoderRates)},
                                           {QStringLiteral("encoderCounts"), jsonInts(f.encoderCounts)},
                                           {QStringLiteral("baseRate"), f.baseRate},
                                           {QStringLiteral("baseChannels"), f.baseChannels},
                                           {QStringLiteral("firstOk"), f.first.ok},
                                           {QStringLiteral("firstLag"), f.first.lag},
                                           {QStringLiteral("firstExtra"), double(f.first.extra)},
                                           {QStringLiteral("rates"), jsonTable(f.rates)},
                                           {QStringLiteral("counts"), jsonTable(f.counts)},
                                           {QStringLiteral("bitRates"), jsonTable(f.bitRates)}});
        }
    }
    QJsonObject delays;
    {
        std::lock_guard lock(state().delayMutex);
        for (auto it = state().mp3Delays.cbegin(); it != state().mp3Delays.cend(); ++it)
            delays.insert(QString::number(it.key()), it.value());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("codecs"), codecs}, {QStringLiteral("mp3Delays"), delays}})
        .toJson(QJsonDocument::Compact);
}

// A whole number that fits an int, or nothing.
std::optional<int> jsonInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return std::nullopt;
    return int(d);
}

bool readInts(const QJsonValue &value, QList<int> *out)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &v : value.toArray()) {
        const std::optional<int> n = jsonInt(v);
        if (!n)
            return false;
        out->append(*n);
    }
    return true;
}

bool readTable(const QJsonValue &value, QHash<int, bool> *out)
{
    if (!value.isObject())
        return false;
    const QJsonObject table = value.toObject();
    for (auto it = table.begin(); it != table.end(); ++it) {
        bool ok = false;
        const int key = it.key().toInt(&ok);
        if (!ok || !it.value().isBool())
            return false;
        out->insert(key, it.value().toBool());
    }
    return true;
}

bool readFinding(const QJsonObject &o, CodecFindings *f)
{
    const std::optional<int> baseRate = jsonInt(o.value(QStringLiteral("baseRate")));
    const std::optional<int> baseChannels = jsonInt(o.value(QStringLiteral("baseChannels")));
    const std::optional<int> lag = jsonInt(o.value(QStringLiteral("firstLag")));
    const QJsonValue extra = o.value(QStringLiteral("firstExtra"));
    if (!baseRate || !baseChannels || !lag || !extra.isDouble() || extra.toDouble() != std::floor(extra.toDouble())
        || std::abs(extra.toDouble()) > 1e15 || !o.value(QStringLiteral("usable")).isBool()
        || !o.value(QStringLiteral("firstOk")).isBool())
        return false;
    f->settled = true;
    f->usable = o.value(QStringLiteral("usable")).toBool();
    f->baseRate = *baseRate;
    f->baseChannels = *baseChannels;
    f->first = VerifyResult{o.value(QStringLiteral("firstOk")).toBool(), *lag, int64_t(extra.toDouble())};
    return readInts(o.value(QStringLiteral("encoderRates")), &f->encoderRates)
        && readInts(o.value(QStringLiteral("encoderCounts")), &f->encoderCounts)
        && readTable(o.value(QStringLiteral("rates")), &f->rates)
        && readTable(o.value(QStringLiteral("counts")), &f->counts)
        && readTable(o.value(QStringLiteral("bitRates")), &f->bitRates);
}

// Takes over a helper's findings when they settle every encoded codec of the table and
// read back whole; what this process measured itself meanwhile stays. False, taking
// nothing, otherwise.
bool adoptFindings(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject codecs = document.object().value(QStringLiteral("codecs")).toObject();
    const QJsonObject delays = document.object().value(QStringLiteral("mp3Delays")).toObject();
    std::map<QString, CodecFindings> read;
    for (const FormatDef &row : formatTable()) {
        if (row.kind != FormatKind::Encoded)
            continue;
        for (const CodecDef &codec : row.codecs) {
            const QString key = row.id + QLatin1Char('/') + codec.id;
            CodecFindings f;
            if (!codecs.value(key).isObject() || !readFinding(codecs.value(key).toObject(), &f))
                return false;
            read[key] = f;
        }
    }
    if (int(read.size()) != codecs.size())
        return false;
    QHash<int, int> readDelays;
    for (auto it = delays.begin(); it != delays.end(); ++it) {
        bool ok = false;
        const int rate = it.key().toInt(&ok);
        const std::optional<int> frames = jsonInt(it.value());
        if (!ok || !frames)
            return false;
        readDelays.insert(rate, *frames);
    }
    {
        std::lock_guard lock(state().findingsMutex);
        for (auto &[key, f] : read) {
            CodecFindings &mine = state().findings[key];
            if (!mine.settled)
                mine = std::move(f);
        }
    }
    std::lock_guard lock(state().delayMutex);
    for (auto it = readDelays.cbegin(); it != readDelays.cend(); ++it)
        if (!state().mp3Delays.contains(it.key()))
            state().mp3Delays.insert(it.key(), it.value());
    return true;
}

// Runs the helper to its end and takes over what it measured; false when it could not
// start, failed, was stopped or said nothing usable, so that this process measures.
bool probeInHelper(const QString &program, const QStringList &arguments, int deadlineMs)
{
    ProbeState &s = state();
    QProcess helper;
    helper.setProgram(program);
    helper.setArguments(arguments + QStringList{QString::number(currentProcessId())});
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
    if (!helper.waitForStarted(30000))
        return false;
    // A helper past its deadline is stuck in a codec while a caller waits for the list: it is
    // given up, and this process measures.
    QElapsedTimer running;
    running.start();
    while (helper.state() != QProcess::NotRunning) {
        if (s.stop || running.hasExpired(deadlineMs)) {
            // Killed, it cannot remove its files; they carry its id, which no longer runs.
            helper.kill();
            helper.waitForFinished(-1);
            sweepStaleFolders();
            return false;
        }
        helper.waitForFinished(50);
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        return false;
    const bool adopted = adoptFindings(helper.readAllStandardOutput());
    if (!adopted && debug())
        std::fprintf(stderr, "the probe helper's findings were not usable; probing here\n");
    return adopted;
}

} // namespace

QList<ExportFormat> exportFormats()
{
    ProbeState &s = state();
    ProbeUse use;
    QList<ExportFormat> result;
    std::lock_guard lock(s.cacheMutex);
    if (!s.filled && !s.stop) {
        QString helper;
        QStringList arguments;
        int deadlineMs = 0;
        {
            std::lock_guard guard(s.helperMutex);
            if (!s.helperTried)
                std::swap(helper, s.helper);
            arguments = s.helperArguments;
            deadlineMs = s.helperDeadlineMs;
            s.helperTried = true;
        }
        if (!helper.isEmpty())
            probeInHelper(helper, arguments, deadlineMs);
    }
    if (!s.filled && !s.stop) {
        const uint32_t untried = s.untried;
        QList<ExportFormat> probed;
        std::thread probe([&probed] { probed = runEncoderProbe(); });
        probe.join();
        // A list missing what could not be tried is this answer's alone: the next asks again.
        if (!s.stop && s.untried != untried)
            return probed;
        if (!s.stop) {
            s.cached = probed;
            s.filled = true;
        }
    }
    if (s.filled)
        result = s.cached;
    return result;
}

EncoderSupport encoderSupport(const QString &format, const QString &codec, int sampleRate, int channels,
                              QString *untried)
{
    const FormatDef *row = nullptr;
    const CodecDef *def = nullptr;
    for (const FormatDef &f : formatTable())
        for (const CodecDef &c : f.codecs)
            if (f.id == format && c.id == codec && f.kind == FormatKind::Encoded) {
                row = &f;
                def = &c;
            }
    if (!row)
        return EncoderSupport::Unavailable;
    ProbeUse use;
    CodecProbe probe(*row, *def);
    const auto answer = [&](EncoderSupport support) {
        if (support == EncoderSupport::Works)
            return support;
        const QString reason = probe.untried();
        if (reason.isEmpty())
            return support;
        if (untried)
            *untried = reason;
        return EncoderSupport::Untried;
    };
    const CodecFindings base = probe.base();
    // The list offers a codec only with a rate, a channel count (the base one) and, for a
    // lossy one, a bit rate that got through.
    if (!base.usable || (def->lossy && !probe.anyBitRateGetsThrough()))
        return answer(EncoderSupport::Unavailable);
    const bool standard = std::find(kStandardRates.begin(), kStandardRates.end(), sampleRate) != kStandardRates.end();
    const bool rateWorks = standard ? probe.rateGetsThrough(sampleRate) : offersAnyRate(probe, base);
    if (!rateWorks)
        return answer(probe.anyRateGetsThrough(base.baseRate) ? EncoderSupport::RateRefused
                                                              : EncoderSupport::Unavailable);
    return answer(probe.countGetsThrough(channels) ? EncoderSupport::Works : EncoderSupport::ChannelsRefused);
}

QList<ExportFormat> exportFormatsDeclared()
{
    // Never waits for a probe under way, which holds the cache's lock while it measures;
    // the list is written before `filled` is set and never again.
    ProbeState &s = state();
    if (s.filled)
        return s.cached;
    QList<ExportFormat> list;
    for (const FormatDef &row : formatTable()) {
        ExportFormat format = formatEntry(row);
        for (const CodecDef &codec : row.codecs) {
            ExportCodec entry = codecEntry(codec);
            if (row.kind == FormatKind::Encoded) {
                if (!encoderAvailable(codec.encoder))
                    continue;
                for (int c : encoderChannelCounts(codec.encoder))
                    if (c >= 1 && c <= 8)
                        entry.channelCounts.append(c);
                for (int r : encoderSampleRates(codec.encoder))
                    entry.sampleRates.append(r);
                entry.bitRates = codec.bitRates;
                pickDefaultBitRate(&entry, codec.defaultBitRate);
            }
            if (entry.channelCounts.isEmpty())
                entry.channelCounts = {1, 2, 3, 4, 5, 6, 7, 8};
            format.codecs.append(entry);
        }
        if (!format.codecs.isEmpty())
            list.append(format);
    }
    return list;
}

uint32_t encoderProbeFilesWritten()
{
    return state().counter;
}

ExportFormat exportFormatAlone(const QString &format, QString *untried)
{
    ExportFormat entry;
    for (const FormatDef &row : formatTable()) {
        if (row.id != format)
            continue;
        entry = formatEntry(row);
        for (const CodecDef &codec : row.codecs) {
            ExportCodec offered = codecEntry(codec);
            if (row.kind == FormatKind::Encoded) {
                ProbeUse use;
                CodecProbe probe(row, codec);
                const auto leftOut = [&] {
                    if (const QString reason = probe.untried(); !reason.isEmpty() && untried)
                        *untried = reason;
                };
                const CodecFindings base = probe.base();
                // Listed only with a rate that got through; the base channel count always does.
                if (!base.usable || !probe.anyRateGetsThrough(base.baseRate)) {
                    leftOut();
                    continue;
                }
                for (int32_t b : codec.bitRates)
                    if (probe.bitRateGetsThrough(b))
                        offered.bitRates.append(b);
                if (codec.lossy && offered.bitRates.isEmpty()) {
                    leftOut();
                    continue;
                }
                pickDefaultBitRate(&offered, codec.defaultBitRate);
            }
            entry.codecs.append(offered);
        }
    }
    return entry;
}

QString formatForExtension(const QString &extension)
{
    const QString e = extension.toLower();
    for (const FormatDef &row : formatTable())
        if (row.extensions.first() == e || (row.kind != FormatKind::Rf64 && row.extensions.contains(e)))
            return row.id;
    return {};
}

void startEncoderProbe(const QString &helper, const QStringList &helperArguments, int helperDeadlineMs)
{
    ProbeState &s = state();
    std::lock_guard lock(s.startMutex);
    if (s.filled || s.thread.joinable() || s.stop)
        return;
    {
        std::lock_guard guard(s.helperMutex);
        if (!s.helperTried) {
            s.helper = helper;
            s.helperArguments = helperArguments;
            s.helperDeadlineMs = helperDeadlineMs;
        }
    }
    if (!s.started) {
        s.started = true;
        formatTable();
        if (QCoreApplication::instance())
            qAddPostRoutine(stopEncoderProbe);
        std::call_once(s.exitRoutine, [] { std::atexit(stopEncoderProbe); });
    }
    s.thread = std::thread([] { exportFormats(); });
}

void removeStaleProbeFolders()
{
    sweepStaleFolders();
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

int serveEncoderProbe(qint64 parent)
{
    if (!processIsAlive(parent))
        return 2;
    std::atomic<bool> done{false};
    std::thread probe([&done] {
        exportFormats();
        done = true;
    });
    while (!done) {
        if (!processIsAlive(parent)) {
            stopEncoderProbe();
            probe.join();
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    probe.join();
    if (!state().filled)
        return 4;
    const QByteArray text = findingsText();
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) || std::fflush(stdout) != 0)
        return 5;
    return 0;
}

int mp3Delay(int sampleRate)
{
    std::lock_guard lock(state().delayMutex);
    return state().mp3Delays.value(sampleRate, -1);
}

} // namespace cv::media
