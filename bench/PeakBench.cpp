// Peak building of a one-hour 48 kHz stereo 16-bit WAV against a plain decode of the same
// file through the same reader (the floor any peak builder must pay). ratio = peak building
// time / decoding time (goal: 2 or less). bytesPerFrameChannel = size of the saved peak
// file / (frames x channels) (stated: about 0.05).

#include "media/AudioReader.h"
#include "media/PeakCache.h"
#include "media/PeakData.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace cv::media;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr qint64 kFrames = 3600LL * kRate;

struct HourFile {
    QTemporaryDir dir;
    QString path;
};

// Two tones with a slow level change, written in pieces so the file never sits in memory whole.
const HourFile &hourFile()
{
    static HourFile *file = [] {
        auto *f = new HourFile;
        f->path = f->dir.filePath(QStringLiteral("hour.wav"));
        QFile out(f->path);
        // On failure the path names no file, so both timings find no reader, the peaks stay null
        // and the benchmark reports the error.
        if (!out.open(QIODevice::WriteOnly))
            return f;
        // 3600 s x 48000 x 2 channels x 2 bytes = 691,200,000 bytes, which fits the 32-bit size
        // fields of a WAV header.
        const quint32 dataBytes = quint32(kFrames * kChannels * 2);
        QByteArray header("RIFF", 4);
        const auto le32 = [&](quint32 v) { header.append(reinterpret_cast<const char *>(&v), 4); };
        const auto le16 = [&](quint16 v) { header.append(reinterpret_cast<const char *>(&v), 2); };
        // The RIFF size counts what follows its own field: 36 of the header's 44 bytes, plus the
        // samples.
        le32(36 + dataBytes);
        header.append("WAVEfmt ", 8);
        le32(16);
        le16(1);
        le16(kChannels);
        le32(kRate);
        le32(kRate * kChannels * 2);
        le16(kChannels * 2);
        le16(16);
        header.append("data", 4);
        le32(dataBytes);
        out.write(header);
        std::vector<qint16> piece(size_t(kRate) * kChannels);
        // The hour is a whole number of one-second pieces, so no shorter last piece is needed.
        for (qint64 at = 0; at < kFrames; at += kRate) {
            // The level stays between 0.2 and 0.9, so the loudest sample is about 29490 and cannot
            // overflow 16 bits.
            const double level = 0.2 + 0.7 * std::abs(std::sin(double(at) / kRate / 60.0));
            for (qint64 i = 0; i < kRate; ++i) {
                const double t = double(at + i) / kRate;
                piece[size_t(i * 2)] = qint16(32767 * level * std::sin(2 * std::numbers::pi * 440 * t));
                piece[size_t(i * 2 + 1)] = qint16(32767 * level * 0.5 * std::sin(2 * std::numbers::pi * 997 * t));
            }
            out.write(reinterpret_cast<const char *>(piece.data()), qint64(piece.size() * 2));
        }
        return f;
    }();
    return *file;
}

double decodeSeconds(const QString &path)
{
    const auto begin = std::chrono::steady_clock::now();
    auto reader = openSource(path, RateRequest{});
    constexpr qint64 kBlock = 65536;
    std::vector<float> buffer(size_t(kBlock) * kChannels);
    // One allocation split into two planes: left in the first 65536 floats, right in the next
    // 65536.
    float *ptrs[] = {buffer.data(), buffer.data() + kBlock};
    // Each block overwrites the one before, so this measures reading and conversion without
    // keeping the audio. Without a reader the loop does not run, and the time is merely that of
    // the failed open.
    for (qint64 at = 0; reader && at < reader->frameCount(); at += kBlock)
        reader->read(at, std::min(kBlock, reader->frameCount() - at), ptrs);
    benchmark::DoNotOptimize(buffer.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Timed from before the open, like decodeSeconds(), so that both sides of the ratio pay for
// opening the file. The caller's pointer is left as it was when there is no reader.
double peakSeconds(const QString &path, std::shared_ptr<PeakData> *out)
{
    const auto begin = std::chrono::steady_clock::now();
    auto reader = openSource(path, RateRequest{});
    if (reader)
        *out = buildPeaks(*reader);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_PeakBuildingVsDecoding(benchmark::State &state)
{
    const HourFile &file = hourFile();
    double decode = 0.0, peaks = 0.0;
    std::shared_ptr<PeakData> data;
    decodeSeconds(file.path); // brings the file into the page cache for both sides
    for (auto _ : state) {
        // Both are measured in turn within an iteration, so a slow spell of the machine tends to
        // weigh on both; only the peak building is reported as the iteration's time.
        const double d = decodeSeconds(file.path);
        const double p = peakSeconds(file.path, &data);
        decode += d;
        peaks += p;
        state.SetIterationTime(p);
    }
    if (!data) {
        state.SkipWithError("the hour file could not be read");
        return;
    }
    const QString peakFile = file.dir.filePath(QStringLiteral("hour.cvpk"));
    // Saved after the timed loop, for its size only; the writing is in neither time.
    writePeakFile(*data, peakFile, 0, 0);
    // With 172,800,000 frames x 2 channels, 0.05 would mean a file of about 17.3 MB, or 16.5 MiB.
    const double bytesPerFrameChannel = double(QFileInfo(peakFile).size()) / double(kFrames * kChannels);
    const double n = double(state.iterations());
    state.counters["decodeSeconds"] = decode / n;
    state.counters["peakSeconds"] = peaks / n;
    state.counters["ratio"] = peaks / decode;
    state.counters["bytesPerFrameChannel"] = bytesPerFrameChannel;
    std::printf("peaks of a 1-hour 48 kHz stereo WAV: build %.3f s, decode %.3f s, ratio %.2f (goal <= 2); "
                "peak file %.2f MiB, %.4f byte per frame and channel (stated ~0.05)\n",
                peaks / n, decode / n, peaks / decode, double(QFileInfo(peakFile).size()) / (1 << 20),
                bytesPerFrameChannel);
}

} // namespace

BENCHMARK(BM_PeakBuildingVsDecoding)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
