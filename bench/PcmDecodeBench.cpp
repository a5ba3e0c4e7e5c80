// Decoding a 10-minute 48 kHz stereo WAV to float: the program's own PCM reader side by
// side with `ffmpeg -i x.wav -f f32le -`. Goal: at least 3x faster than ffmpeg.

#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

using namespace cv::media;

namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = int64_t(kRate) * 600;

QTemporaryDir &benchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/wl-pcm-bench-XXXXXX");
    return dir;
}

// Made once per type with the program's writer: stereo noise at -12 dBFS.
QString benchFile(SampleType type)
{
    static std::map<SampleType, QString> made;
    // A file that could not be opened is not remembered, so a later call tries again.
    if (made.count(type))
        return made[type];
    const QString path = benchDir().filePath(QStringLiteral("x%1.wav").arg(type));
    PcmWriteOptions options;
    options.sampleType = type;
    options.sampleRate = kRate;
    options.channels = 2;
    PcmFileWriter writer;
    if (!writer.open(path, options))
        return QString();
    const int64_t block = 65536;
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    // The fixed seed gives the same noise for each type, so the sample types are compared on the
    // same signal.
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    Ditherer ditherer(2);
    std::vector<int32_t> scratch;
    // Room for one full interleaved block: 65536 frames x 2 channels x 24 bits / 8 = 393216 bytes
    // for S24.
    std::vector<uint8_t> bytes(static_cast<size_t>(block * 2 * bitsPerSample(type) / 8));
    const float *ptrs[] = {l.data(), r.data()};
    for (int64_t at = 0; at < kFrames; at += block) {
        // 28,800,000 frames make 439 full blocks and a last one of 29,696, so the length must be
        // cut here.
        const int64_t n = std::min(block, kFrames - at);
        for (int64_t i = 0; i < n; ++i) {
            l[size_t(i)] = noise(gen);
            r[size_t(i)] = noise(gen);
        }
        encodeSamples(ptrs, type, false, 2, n, ditherer, scratch, bytes.data());
        writer.write(reinterpret_cast<const char *>(bytes.data()), n * 2 * (bitsPerSample(type) / 8));
    }
    writer.finish();
    made[type] = path;
    return path;
}

double ourDecodeSeconds(const QString &path, double *checksum)
{
    // The clock starts before the file is opened, as ffmpeg's time also includes starting up and
    // opening the file.
    const auto start = std::chrono::steady_clock::now();
    auto reader = openSource(path, RateRequest{});
    if (!reader)
        return -1.0;
    const int64_t block = 65536;
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    float *ptrs[] = {l.data(), r.data()};
    double sum = 0.0;
    for (int64_t at = 0; at < int64_t(reader->frameCount()); at += block) {
        const int64_t n = std::min<int64_t>(block, reader->frameCount() - at);
        reader->read(at, n, ptrs);
        // Using the first left and last right sample of each block gives the decode a result that
        // the caller can keep alive, at next to no cost.
        sum += l[0] + r[size_t(n - 1)];
    }
    *checksum = sum;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ffmpegDecodeSeconds(const QString &path)
{
    const QByteArray command = "ffmpeg -v error -nostdin -i '" + QFile::encodeName(path) + "' -f f32le -";
    const auto start = std::chrono::steady_clock::now();
    FILE *pipe = popen(command.constData(), "r");
    if (!pipe)
        return -1.0;
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    // The output has to be drained to the end, or ffmpeg would block on a full pipe; the bytes are
    // only counted.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        total += n;
    const int status = pclose(pipe);
    // A full decode is 28,800,000 frames x 2 channels x 4 bytes = 230,400,000 bytes; a short
    // output counts as a failure even when ffmpeg exits with 0.
    if (status != 0 || total != size_t(kFrames) * 2 * sizeof(float))
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PcmDecode(benchmark::State &state)
{
    const SampleType type = SampleType(state.range(0));
    const QString path = benchFile(type);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    double checksum = 0.0;
    ourDecodeSeconds(path, &checksum); // page cache warm for both sides
    double ours = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const double seconds = ourDecodeSeconds(path, &checksum);
        benchmark::DoNotOptimize(checksum);
        state.SetIterationTime(seconds);
        ours += seconds;
        ++runs;
    }
    ours /= std::max(runs, 1);
    double ffmpeg = 1e300;
    // The better of two runs stands for ffmpeg, against the mean of ours, which leans the ratio in
    // ffmpeg's favour. A single failed run gives -1, which is then the minimum and so fails the
    // whole comparison.
    for (int i = 0; i < 2; ++i)
        ffmpeg = std::min(ffmpeg, ffmpegDecodeSeconds(path));
    if (ffmpeg < 0) {
        state.SkipWithError("ffmpeg failed");
        return;
    }
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["x_faster"] = ffmpeg / ours;
    state.SetLabel(sampleTypeName(type).toStdString());
    std::printf("PcmDecode %-12s ours %.3f s, ffmpeg %.3f s, ratio %.1fx faster (goal 3x)\n",
                sampleTypeName(type).toUtf8().constData(), ours, ffmpeg, ffmpeg / ours);
}

// Manual time makes the library report the seconds handed to SetIterationTime, which leaves the
// loop's own work out of the figure.
BENCHMARK(BM_PcmDecode)->Arg(SampleS16)->Arg(SampleS24)->Arg(SampleF32)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
