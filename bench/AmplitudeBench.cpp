// The amplitude effects' cost per 512-frame block at 48 kHz stereo, as a multiple of real
// time (counter "x_realtime": seconds of audio processed per second), one row per effect;
// the offline-only effects (normalize, reverse) render 10 s ranges and report the same
// figure. Then the look-ahead limiter side by side with `ffmpeg -af alimiter` on a
// 10-minute 16-bit stereo file: both read and decode the file and limit it (ffmpeg as a
// whole command, timed from outside), ratio = ffmpeg / ours (goal: 2 or more). The row
// also shows what ffmpeg takes for the same file with a pass-through filter, so its
// start-up and decoding share is visible.

#include "BenchSupport.h"
#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace cv;
using cv::bench::Clock;
using cv::bench::secondsSince;
// Measures how fast the amplitude effects and the look-ahead limiter run, by feeding them a shared
// ten-second noise buffer and timing the processing calls with a clock of its own. Streaming
// effects and the limiter get that buffer in 512-frame blocks that wrap round, while offline
// effects render it whole; these rows end in the same report helper, which turns accumulated audio
// and busy seconds into counters. The comparison with ffmpeg works on a ten-minute WAV in the
// temporary folder instead and supplies its iteration times by hand. Helpers signal failure with a
// negative time or an empty path, which the comparison turns into a skipped row.
constexpr int kRate = 48000;
constexpr core::Frames kBlock = 512;

// Ten seconds of programme-like stereo material around -18 dBFS RMS with louder bursts,
// so dynamics and levelling have work to do.
const core::AudioBuffer &material()
{
    // Built once, on the first call, and shared by the rows that follow, so its cost falls outside
    // their timed spans. Callers must copy from it and not process it in place.
    static const core::AudioBuffer buffer = [] {
        const core::Frames frames = core::Frames(kRate) * 10;
        core::AudioBuffer b(2, frames);
        uint32_t state = 4242;
        float low[2] = {0, 0};
        for (core::Frames i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            // The slow sine moves the level between 0.03 and 0.27; the first 4800 frames of each
            // second (100 ms) are tripled, reaching at most 0.81.
            const auto level = float(0.15 * (1.0 + 0.8 * std::sin(t * 1.3)) * (i % 48000 < 4800 ? 3.0 : 1.0));
            for (int c = 0; c < 2; ++c) {
                // One unsigned generator, wrapping at 32 bits, feeds both channels in turn, so
                // left and right differ while each run still sees the same samples.
                state = state * 1664525u + 1013904223u;
                const float white = float(int32_t(state)) * (1.0f / 2147483648.0f);
                // A one-pole low-pass with unity gain at DC (0.05 / (1 - 0.95) = 1) adds weight in
                // the bass to the white noise.
                low[c] = 0.95f * low[c] + 0.05f * white;
                b.channel(c)[i] = level * (0.4f * white + 2.0f * low[c]);
            }
        }
        return b;
    }();
    return buffer;
}

// The lookup result is dereferenced unchecked, so the id must be one that the built-in
// registration provides.
const core::EffectDescriptor &effect(const char *id)
{
    dsp::fx::registerBuiltinEffects();
    return *core::EffectCatalog::instance().find(QString::fromLatin1(id));
}

// Settings under which each effect does its full work (no unity shortcut, fades that
// have not finished).
core::ParamValues workingValues(const QString &id)
{
    // Ids without a branch get empty values. Presets are picked by their position, so reordering
    // an effect's presets changes the load that is measured here.
    core::ParamValues v;
    if (id == "amplify")
        v.numbers.insert("gain", -3.0);
    else if (id == "fadeIn" || id == "fadeOut")
        v.numbers = {{"duration", 600000.0}, {"curve", 3.0}};
    else if (id == "gainEnvelope")
        v = effect("gainEnvelope").presets.value(2).values; // "Duck the Middle -12 dB"
    else if (id == "channelMixer")
        v = effect("channelMixer").presets.value(5).values; // "Mid / Side Encode"
    else if (id == "normalize")
        v.numbers = {{"mode", 1.0}, {"loudness", -10.0}, {"truePeak", -1.0}};
    // Done after the preset has been assigned, because that assignment replaces the whole set of
    // values and would drop a length inserted earlier.
    if (id == "gainEnvelope")
        v.numbers.insert("length", 600000.0);
    return v;
}

void report(benchmark::State &state, double audioSeconds, double seconds)
{
    // For example, 10 s of audio in 0.01 s of work gives 1000 times real time. That audio is
    // 480000 / 512 = 937.5 blocks, so the second figure is about 10.7 microseconds per block.
    // Offline rows use the same conversion although they do not work in blocks.
    state.counters["x_realtime"] = seconds > 0.0 ? audioSeconds / seconds : 0.0;
    state.counters["us_per_block"] = seconds > 0.0 ? seconds / (audioSeconds * kRate / kBlock) * 1e6 : 0.0;
}

// One processor lives through all iterations, so its state carries on from block to block as in a
// running stream. Only the process call adds to the busy time; the library's own time column also
// includes copying the input.
void BM_RealtimeBlock(benchmark::State &state, const char *id)
{
    const core::AudioBuffer &input = material();
    const core::EffectDescriptor &d = effect(id);
    std::unique_ptr<core::EffectProcessor> p = d.makeProcessor();
    p->setParams(workingValues(d.id));
    p->prepare({kRate, 2, kBlock, false});
    core::AudioBuffer work(2, kBlock);
    float *channels[2] = {work.channel(0), work.channel(1)};
    core::Frames at = 0;
    double busy = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        // Only whole blocks are used: 480000 frames hold 937 of them, and the remaining 256 frames
        // are passed over before starting again at zero.
        if (at + kBlock > input.frames)
            at = 0;
        // The effect works in place, so each iteration needs fresh input; otherwise a gain of -3
        // dB would be applied again and again until the block faded to nothing.
        for (int c = 0; c < 2; ++c)
            std::memcpy(work.channel(c), input.channel(c) + at, sizeof(float) * size_t(kBlock));
        const auto t0 = Clock::now();
        p->process(core::AudioBlock{channels, 2, kBlock});
        busy += secondsSince(t0);
        // Makes the compiler treat the processed samples as used, so that it cannot drop the work
        // as having no effect.
        benchmark::DoNotOptimize(work.samples.data());
        at += kBlock;
        audio += double(kBlock) / kRate;
    }
    report(state, audio, busy);
}

// Renders the complete ten seconds once per iteration. The output buffer starts empty each time
// and the renderer is created inside the timed span, so the figure includes that set-up as well as
// the processing.
void BM_OfflineRange(benchmark::State &state, const char *id)
{
    const core::AudioBuffer &input = material();
    const core::EffectDescriptor &d = effect(id);
    dsp::MemorySource source(input, kRate);
    const core::ParamValues values = workingValues(d.id);
    double busy = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        core::AudioBuffer out;
        const auto t0 = Clock::now();
        const bool ok = d.makeOffline()->render(source, 0, input.frames, values, &out, {}, nullptr);
        busy += secondsSince(t0);
        if (!ok)
            state.SkipWithError("render failed");
        audio += double(input.frames) / kRate;
    }
    report(state, audio, busy);
}

// Times the limiter class directly, without the effect wrapper. Its settings match the file
// comparison below: 240 frames are 5 ms at 48 kHz, the release is 50 and the ceiling is 0.5, about
// -6 dBFS.
void BM_LimiterBlock(benchmark::State &state, bool truePeak)
{
    const core::AudioBuffer &input = material();
    dsp::fx::LookaheadLimiter limiter;
    // The size given here is one more than the look-ahead configured next, the same relation as in
    // the file comparison; change the two numbers together.
    limiter.prepare(kRate, 241, truePeak);
    limiter.configure(240, 50.0, truePeak, true);
    limiter.reset();
    core::AudioBuffer work(2, kBlock);
    float *channels[2] = {work.channel(0), work.channel(1)};
    core::Frames at = 0;
    double busy = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        if (at + kBlock > input.frames)
            at = 0;
        for (int c = 0; c < 2; ++c)
            std::memcpy(work.channel(c), input.channel(c) + at, sizeof(float) * size_t(kBlock));
        const auto t0 = Clock::now();
        limiter.processBlock(channels, 2, kBlock, 0.5f);
        busy += secondsSince(t0);
        benchmark::DoNotOptimize(work.samples.data());
        at += kBlock;
        audio += double(kBlock) / kRate;
    }
    report(state, audio, busy);
}

// ---------------------------------------------------------------------------------
// Limiter against ffmpeg's alimiter on a 10-minute file.

QString tenMinuteFile()
{
    // The outcome is kept for the whole process, including a failure: if sox cannot make the file,
    // both comparison rows are skipped without another try.
    static const QString path = [] {
        const QString sox = QStandardPaths::findExecutable("sox");
        const QString file = QDir::temp().filePath("wl-amplitude-bench-10min.wav");
        // Checked before sox is required, so a file left by an earlier run is enough on a machine
        // without sox. It is reused as it is; after changing the synth arguments, delete it or
        // give it a new name.
        if (QFile::exists(file))
            return file;
        if (sox.isEmpty())
            return QString();
        QProcess p;
        p.start(sox, {"-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "600", "pinknoise", "vol", "0.9"});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return QString();
        return file;
    }();
    return path;
}

// Reads the whole file through the media layer and limits it: the work ffmpeg does.
// Only reading the file, for the share of decoding in our figure.
double ourReadSeconds(const QString &path)
{
    // The clock starts before the file is opened, as in the limiter's measurement, so that the two
    // times can be compared.
    const auto t0 = Clock::now();
    const std::unique_ptr<media::AudioReader> reader = media::openSource(path, {});
    if (!reader)
        return -1.0;
    // Keep this equal to the chunk in the limiter's measurement, or the reading share would
    // describe a different pattern of access.
    const core::Frames chunk = 65536;
    core::AudioBuffer buffer(reader->channelCount(), chunk);
    std::vector<float *> pointers(static_cast<size_t>(buffer.channels));
    for (int c = 0; c < buffer.channels; ++c)
        pointers[size_t(c)] = buffer.channel(c);
    // The last chunk is cut to what remains: 28,800,000 frames take 440 reads, the last one of
    // 29,696 frames.
    for (core::Frames at = 0; at < reader->frameCount(); at += chunk)
        if (!reader->read(at, std::min(chunk, reader->frameCount() - at), pointers.data()))
            return -1.0;
    benchmark::DoNotOptimize(buffer.samples.data());
    return secondsSince(t0);
}

// Opens, decodes and limits the file chunk by chunk, with all three inside the returned time. A
// failure returns -1 and leaves the gain output untouched.
double ourLimiterSeconds(const QString &path, float ceiling, bool truePeak, float *gain)
{
    const auto t0 = Clock::now();
    const std::unique_ptr<media::AudioReader> reader = media::openSource(path, {});
    if (!reader)
        return -1.0;
    // The limiter gets at most two channels, while the buffer and pointers below cover all the
    // file's channels, because the reader fills every one.
    const int channels = std::min(reader->channelCount(), 2);
    dsp::fx::LookaheadLimiter limiter;
    const int lookAhead = kRate * 5 / 1000; // alimiter's default attack: 5 ms
    limiter.prepare(reader->sampleRate(), lookAhead + 1, truePeak);
    limiter.configure(lookAhead, 50.0, truePeak, true);
    limiter.reset();
    const core::Frames chunk = 65536;
    core::AudioBuffer buffer(reader->channelCount(), chunk);
    std::vector<float *> pointers(static_cast<size_t>(buffer.channels));
    for (int c = 0; c < buffer.channels; ++c)
        pointers[size_t(c)] = buffer.channel(c);
    // Starts at unity, so a file that never needs limiting is reported as 0 dB.
    float smallestGain = 1.0f;
    for (core::Frames at = 0; at < reader->frameCount(); at += chunk) {
        const core::Frames n = std::min(chunk, reader->frameCount() - at);
        if (!reader->read(at, n, pointers.data()))
            return -1.0;
        smallestGain = std::min(smallestGain, limiter.processBlock(pointers.data(), channels, n, ceiling));
        benchmark::DoNotOptimize(buffer.samples.data());
    }
    *gain = smallestGain;
    return secondsSince(t0);
}

// Returns -1 when ffmpeg is not installed, exits with an error or runs longer than ten minutes.
// The null output format discards the samples, so no encoding to a file is counted.
double ffmpegSeconds(const QString &path, const QString &filter)
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        return -1.0;
    QProcess p;
    // Started after the search for the executable but before the process starts, so ffmpeg's
    // start-up is part of its time.
    const auto t0 = Clock::now();
    p.start(ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-af", filter, "-f", "null", "-"});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1.0;
    return secondsSince(t0);
}

// The true-peak switch changes only our side; both rows compare with the same alimiter settings.
void BM_LimiterVsFfmpegAlimiter(benchmark::State &state, bool truePeak)
{
    const QString path = tenMinuteFile();
    if (path.isEmpty()) {
        state.SkipWithError("sox could not make the 10-minute file");
        return;
    }
    double ours = 0.0;
    double theirs = 0.0;
    double passThrough = 0.0;
    double reading = 0.0;
    float gain = 1.0f;
    for (auto _ : state) {
        const double a = ourLimiterSeconds(path, 0.5f, truePeak, &gain);
        // Matches our settings: the limit is our ceiling of 0.5, the 5 ms attack our 240 frames
        // and the release our 50. Switching level off stops alimiter from raising its output
        // afterwards.
        const double b = ffmpegSeconds(path, "alimiter=limit=0.5:attack=5:release=50:level=0");
        const double c = ffmpegSeconds(path, "anull");
        reading += ourReadSeconds(path);
        if (a < 0 || b < 0 || c < 0) {
            state.SkipWithError("ffmpeg or the file reader failed");
            return;
        }
        ours += a;
        theirs += b;
        passThrough += c;
        // The separate reading pass is left out, so the time column is the sum of our limiter and
        // the two ffmpeg commands.
        state.SetIterationTime(a + b + c);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["alimiter_ms"] = theirs / n * 1e3;
    state.counters["ffmpeg_anull_ms"] = passThrough / n * 1e3;
    state.counters["ours_read_ms"] = reading / n * 1e3;
    state.counters["ratio"] = ours > 0.0 ? theirs / ours : 0.0;
    // Each iteration covers 600 s of audio: two iterations taking 1.2 s together give 1200 / 1.2 =
    // 1000.
    state.counters["ours_x_realtime"] = ours > 0.0 ? 600.0 * n / ours : 0.0;
    // The lower bound keeps the logarithm finite, at -200 dB, if the gain reached zero. A gain of
    // 0.5 shows as about -6.02 dB.
    state.counters["our_min_gain_db"] = 20.0 * std::log10(std::max(gain, 1e-10f));
    std::printf("limiter (%s) vs ffmpeg alimiter, 10 min stereo: ours %.0f ms, ffmpeg %.0f ms (anull %.0f ms), "
                "ratio %.2f\n",
                truePeak ? "true peak" : "sample peak", ours / n * 1e3, theirs / n * 1e3, passThrough / n * 1e3,
                ours > 0.0 ? theirs / ours : 0.0);
}

} // namespace

// The middle argument only names the row; the last one is passed to the function and must be a
// catalog id.
BENCHMARK_CAPTURE(BM_RealtimeBlock, amplify, "amplify");
BENCHMARK_CAPTURE(BM_OfflineRange, normalize, "normalize")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealtimeBlock, fadeIn, "fadeIn");
BENCHMARK_CAPTURE(BM_RealtimeBlock, fadeOut, "fadeOut");
BENCHMARK_CAPTURE(BM_RealtimeBlock, gainEnvelope, "gainEnvelope");
BENCHMARK_CAPTURE(BM_RealtimeBlock, channelMixer, "channelMixer");
BENCHMARK_CAPTURE(BM_RealtimeBlock, dcOffset, "dcOffset");
BENCHMARK_CAPTURE(BM_RealtimeBlock, invert, "invert");
BENCHMARK_CAPTURE(BM_OfflineRange, reverse, "reverse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealtimeBlock, silence, "silence");
BENCHMARK_CAPTURE(BM_RealtimeBlock, speechLeveler, "speechLeveler");
BENCHMARK_CAPTURE(BM_LimiterBlock, samplePeak, false);
BENCHMARK_CAPTURE(BM_LimiterBlock, truePeak, true);
// Manual time makes the library use the seconds set in the loop. The count is fixed at two because
// each iteration processes the ten-minute file several times.
BENCHMARK_CAPTURE(BM_LimiterVsFfmpegAlimiter, samplePeak, false)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LimiterVsFfmpegAlimiter, truePeak, true)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
