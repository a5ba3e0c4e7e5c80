// Session mixdown: 16 stereo tracks of 10 minutes at 48 kHz, each with a four-band
// parametric EQ and a compressor, mixed to a 32-bit float WAV, against the same graph in
// ffmpeg (`-filter_complex`: per input `equalizer` x4 and `acompressor`, then `amix`) writing
// the same format. Every track plays the same 16-bit file, as the 16 ffmpeg inputs do.
//
// Counters: ours_pool_s (the offline worker pool, as the console renders), ours_single_s
// (one thread), ffmpeg_s, ratio = ffmpeg / ours with the pool (goal: 3), the multiples of
// real time of both of ours, and the peak resident memory of a 1-minute and of the
// 10-minute render (it must not grow with the session's length).

#include "BenchSupport.h"
#include "SessionBench.h"
#include "engine/MediaResolver.h"
#include "engine/OfflineRender.h"
#include "media/Ditherer.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"
#include "model/SessionData.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace cv;

constexpr int kRate = bench::kSessionRate;
constexpr qint64 kFrames = bench::kSessionFileFrames;

// The render written as a 32-bit float WAV.
struct FloatWavSink {
    media::PcmFileWriter writer;
    media::Ditherer ditherer{2};
    std::vector<int32_t> scratch;
    std::vector<uint8_t> bytes;

    bool write(const core::AudioBlock &block)
    {
        bytes.resize(size_t(block.frames) * size_t(block.channelCount) * 4);
        media::encodeSamples(block.channels, media::SampleF32, false, block.channelCount, block.frames, ditherer,
                             scratch, bytes.data());
        return writer.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
};

double renderOurs(const QString &file, qint64 frames, int threads, const QString &out)
{
    engine::OfflineRenderRequest request;
    request.session = bench::sixteenTrackSession(file, frames);
    request.threads = threads;
    request.tail = false;
    FloatWavSink sink;
    media::PcmWriteOptions options;
    options.sampleType = media::SampleF32;
    options.sampleRate = kRate;
    options.channels = 2;
    const auto t0 = bench::Clock::now();
    if (!sink.writer.open(out, options))
        return -1.0;
    const engine::OfflineRenderResult result =
        engine::renderSession(request, [&](const core::AudioBlock &b) { return sink.write(b); });
    const bool finished = sink.writer.finish();
    const double seconds = bench::secondsSince(t0);
    return result.ok && finished && result.frames == frames ? seconds : -1.0;
}

double renderFfmpeg(const QString &file, const QString &out)
{
    return bench::timeCommand(QStringLiteral("ffmpeg"), bench::ffmpegSessionArguments(file, 0.0, out));
}

// The highest resident set of this process since the last reset, in MB; the reset makes
// each render's figure its own.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double peakMemoryMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1.0;
}

void BM_SessionMixdownAgainstFfmpeg(benchmark::State &state)
{
    bench::builtinEffect("parametricEq");
    const QString file = bench::sessionSourceFile();
    const QString ours = bench::tempPath(QStringLiteral("wl-session-bench-ours.wav"));
    const QString theirs = bench::tempPath(QStringLiteral("wl-session-bench-ffmpeg.wav"));
    if (file.isEmpty()) {
        state.SkipWithError("the source file could not be written");
        return;
    }
    double pool = 0, single = 0, ffmpeg = 0, peakShort = 0, peakLong = 0;
    for (auto _ : state) {
        resetPeakMemory();
        renderOurs(file, kFrames / 10, 0, ours);
        peakShort = peakMemoryMb();
        resetPeakMemory();
        pool = renderOurs(file, kFrames, 0, ours);
        peakLong = peakMemoryMb();
        single = renderOurs(file, kFrames, 1, ours);
        ffmpeg = renderFfmpeg(file, theirs);
    }
    if (pool <= 0 || single <= 0 || ffmpeg <= 0) {
        state.SkipWithError("a render failed");
        return;
    }
    state.counters["threads"] = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    state.counters["ours_pool_s"] = pool;
    state.counters["ours_single_s"] = single;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["ratio"] = ffmpeg / pool;
    state.counters["ratio_single"] = ffmpeg / single;
    state.counters["realtime_pool_x"] = 600.0 / pool;
    state.counters["realtime_single_x"] = 600.0 / single;
    state.counters["peak_mb_1min"] = peakShort;
    state.counters["peak_mb_10min"] = peakLong;
    QFile::remove(ours);
    QFile::remove(theirs);
}
BENCHMARK(BM_SessionMixdownAgainstFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
