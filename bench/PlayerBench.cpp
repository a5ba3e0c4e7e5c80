// The real-time engine against its deadlines.
//
// PlayerCallback/64 and /512: the player's output callback on the 16-track session (a
// four-band EQ and a compressor on every track) at device blocks of 64 and 512 frames, as
// shares of each block's real-time budget on one core: on average (goal: under 25 % at 512)
// and for the worst block (goal: under 50 %). The worst block by the wall clock also holds
// the times the thread was preempted, so the worst by the thread's processor time and the
// 99.9th percentile are given too. Beside it, ffmpeg running the same graph over
// the same 20 s, as its processing time per second of audio. The fake device delivers the
// blocks on the benchmark's thread; before each block the benchmark waits, untimed, until
// the streams hold its audio, so the figures are the callback's own work.
//
// RecorderEightInputs/1 and /8: eight mono inputs at 96 kHz recorded into eight 32-bit
// float files for 60 s, delivered at real time and at eight times real time: the frames
// dropped (goal: none) and the time taken, beside sox writing a file of the same size.

#include "BenchSupport.h"
#include "SessionBench.h"
#include "engine/Graph.h"
#include "engine/LiveAnalysis.h"
#include "engine/MediaResolver.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "engine/live/Recorder.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using namespace cv;
using Clock = std::chrono::steady_clock;

constexpr double kMeasuredSeconds = 20.0;

double ffmpegSharePercent(const QString &file)
{
    static const double share = [&] {
        const QString out = bench::tempPath(QStringLiteral("wl-player-bench-ffmpeg.wav"));
        const double seconds =
            bench::timeCommand(QStringLiteral("ffmpeg"), bench::ffmpegSessionArguments(file, kMeasuredSeconds, out));
        QFile::remove(out);
        return seconds > 0 ? 100.0 * seconds / kMeasuredSeconds : -1.0;
    }();
    return share;
}

// The processor time of this thread: what a block costs when the thread is never preempted.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void waitForStreams(engine::Player &player, int block)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!player.graph().streamsReady(player.position(), block, 0, 0) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void BM_PlayerCallback(benchmark::State &state)
{
    bench::ensureApplication(); // the player's timer needs an application object
    bench::builtinEffect("parametricEq");
    const QString file = bench::sessionSourceFile();
    if (file.isEmpty()) {
        state.SkipWithError("the source file could not be written");
        return;
    }
    const int block = int(state.range(0));
    engine::FakeAudioDevice device;
    engine::Player player(&device);
    player.setMediaResolver(std::make_shared<engine::FileMediaResolver>());
    engine::DeviceConfig config;
    config.blockFrames = block;
    player.openOutput(config);
    player.setSession(bench::sixteenTrackSession(file, qint64(bench::kSessionRate) * 60));
    player.waitForPlans();
    device.process(block);
    player.play();

    Clock::time_point started;
    double startedCpu = 0.0;
    double total = 0.0, worst = 0.0, worstCpu = 0.0;
    qint64 blocks = 0;
    std::vector<double> durations;
    durations.reserve(size_t(kMeasuredSeconds * bench::kSessionRate / block) + 1);
    bool measuring = false;
    device.setBeforeBlock([&] {
        started = Clock::now();
        startedCpu = threadCpuSeconds();
    });
    device.setAfterBlock([&] {
        if (!measuring)
            return;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        worstCpu = std::max(worstCpu, threadCpuSeconds() - startedCpu);
        total += seconds;
        worst = std::max(worst, seconds);
        durations.push_back(seconds);
        ++blocks;
    });
    for (auto _ : state) {
        const qint64 warmUp = bench::kSessionRate / 2 / block;
        const qint64 count = qint64(kMeasuredSeconds * bench::kSessionRate) / block;
        for (qint64 b = 0; b < warmUp + count; ++b) {
            measuring = b >= warmUp;
            waitForStreams(player, block);
            device.process(block);
        }
    }
    const double budget = double(block) / bench::kSessionRate;
    std::sort(durations.begin(), durations.end());
    const double p999 = durations.empty() ? 0.0 : durations[size_t(double(durations.size() - 1) * 0.999)];
    float peak = 0.0f;
    for (int c = 0; c < device.capturedChannels(); ++c)
        for (core::Frames f = 0; f < device.capturedFrames(); ++f)
            peak = std::max(peak, std::fabs(device.captured(c)[f]));
    state.counters["block"] = block;
    state.counters["avg_pct"] = 100.0 * total / double(std::max<qint64>(blocks, 1)) / budget;
    state.counters["p999_pct"] = 100.0 * p999 / budget;
    state.counters["worst_pct"] = 100.0 * worst / budget;
    state.counters["worst_cpu_pct"] = 100.0 * worstCpu / budget;
    state.counters["out_peak_db"] = 20.0 * std::log10(std::max(peak, 1e-9f));
    state.counters["load_avg_pct"] = 100.0 * player.analysis().loadAverage.load();
    state.counters["dropouts"] = player.analysis().dropouts.load();
    state.counters["ffmpeg_pct"] = ffmpegSharePercent(file);
}
BENCHMARK(BM_PlayerCallback)->Arg(64)->Arg(512)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

double soxWritePercentTime(const QString &folder)
{
    const QString out = QDir(folder).filePath(QStringLiteral("sox-reference.wav"));
    const double seconds = bench::timeCommand(
        QStringLiteral("sox"), {"-n", "-r", "96000", "-c", "8", "-e", "floating-point", "-b", "32", out, "synth", "60",
                                "whitenoise", "vol", "0.5"});
    QFile::remove(out);
    return seconds;
}

void BM_RecorderEightInputs(benchmark::State &state)
{
    bench::ensureApplication(); // the player's timer needs an application object
    constexpr int kRate = 96000;
    constexpr int kInputs = 8;
    constexpr int kBlock = 512;
    constexpr qint64 kFrames = qint64(kRate) * 60;
    const double speed = double(state.range(0));
    const QString folder = bench::tempPath(QStringLiteral("wl-recorder-bench"));
    QDir(folder).removeRecursively();

    engine::FakeAudioDevice device;
    engine::Player player(&device);
    model::SessionSettings settings;
    settings.sampleRate = kRate;
    player.setSession(std::make_shared<model::SessionData>(model::newSessionData(settings, 0)));
    engine::DeviceConfig config;
    config.channels = kInputs;
    config.blockFrames = kBlock;
    player.openInput(config);
    device.setInputGenerator([](core::Frames frame, int c) {
        return float((frame * 31 + c * 977) % 2001 - 1000) * 0.0005f;
    });
    engine::Recorder recorder(&player);
    engine::RecordingSpec spec;
    spec.folder = folder;
    spec.followTransport = false;
    for (int c = 0; c < kInputs; ++c)
        spec.inputs.append(engine::RecordingInput{core::Id(c + 1), c, 1});

    QList<engine::RecordedTake> takes;
    double seconds = 0.0;
    for (auto _ : state) {
        QString error;
        if (!recorder.start(spec, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        const Clock::time_point t0 = Clock::now();
        for (qint64 done = 0; done < kFrames; done += kBlock) {
            std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(done / (kRate * speed))));
            device.process(kBlock);
        }
        takes = recorder.stop();
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    qint64 written = 0;
    qint64 bytes = 0;
    for (const engine::RecordedTake &take : takes) {
        written += take.frames;
        bytes += QFile(take.path).size();
    }
    const qint64 delivered = ((kFrames + kBlock - 1) / kBlock) * kBlock;
    state.counters["speed_x"] = speed;
    state.counters["takes"] = takes.size();
    state.counters["dropped_frames"] = double(recorder.overruns() + (delivered * kInputs - written));
    state.counters["written_mb"] = double(bytes) / 1e6;
    state.counters["seconds"] = seconds;
    state.counters["sox_same_size_s"] = soxWritePercentTime(folder);
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_RecorderEightInputs)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
