// Dynamics and noise reduction on a 60-second 48 kHz stereo 16-bit WAV: a 1 kHz sine at
// -20 dBFS over white noise at -40 dBFS RMS, the first two seconds noise alone.
//
// BM_CompressorLimiterAgainstFfmpeg: ours (read the file, default compressor, then the
// default limiter) against `ffmpeg -i FILE -af acompressor,alimiter -f null -`.
// BM_NoiseReductionAgainstSoxAndFfmpeg: ours (read the file, capture a print of the
// first two seconds, render "noiseReduction" with it at its defaults) against
// `sox FILE -n trim 0 2 noiseprof P` + `sox FILE -n noisered P 0.21`, and against
// `ffmpeg -i FILE -af afftdn=nr=20:tn=1 -f null -`. Ratios are theirs / ours (goal 2);
// ours runs at its default high quality (overlap 8) and, for reference, at standard.
// Untimed runs that write their output then give, for ours and theirs, the sine level
// kept (dBFS, input -20) and the residual noise (RMS dBFS of the output less the
// fitted sine over seconds 10 to 50, input -40).

#include "BenchSupport.h"
#include "core/AudioBuffer.h"
#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"
#include "dsp/fx/ProcessorOffline.h"
#include "core/EffectCatalog.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>


#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

using cv::bench::Clock;
using cv::bench::readFile;
using cv::bench::runCommand;
using cv::bench::secondsSince;
using cv::bench::tempPath;
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 60;
constexpr double kSineHz = 1000.0;

QString wavFile()
{
    static const QString path = [] {
        const QString p = tempPath("wl-dynamics-bench.wav");
        uint32_t state = 12345;
        const double noiseRms = 0.01 * 32768.0;
        const double sine = 0.1 * 32768.0;
        auto gaussian = [&state] {
            // Sum of four uniforms: near enough to Gaussian for a noise bed.
            double s = 0.0;
            for (int k = 0; k < 4; ++k) {
                state = state * 1664525u + 1013904223u;
                s += double(state) / 4294967296.0 - 0.5;
            }
            return s * std::sqrt(3.0);
        };
        const bool ok = cv::bench::writePcm16Wav(p, kFrames, kRate, [&](qint64 t, qint16 *lr) {
            const double tone = t < 2 * kRate ? 0.0 : sine * std::sin(2.0 * std::numbers::pi * kSineHz * double(t) / kRate);
            for (int c = 0; c < 2; ++c)
                lr[c] = qint16(std::lround(std::clamp(tone + noiseRms * gaussian(), -32768.0, 32767.0)));
        });
        return ok ? p : QString();
    }();
    return path;
}

const cv::core::EffectDescriptor *effect(const char *id)
{
    return cv::bench::builtinEffect(id);
}

void runRealtime(const char *id, cv::core::AudioBuffer &buffer)
{
    auto processor = effect(id)->makeProcessor();
    processor->setParams({});
    processor->prepare({kRate, buffer.channels, 4096, true});
    cv::dsp::fx::runProcessor(*processor, &buffer, 4096);
}

bool ourNoiseReduction(const QString &path, cv::core::AudioBuffer *out, bool highQuality = true)
{
    auto reader = cv::media::openSource(path, {});
    if (!reader)
        return false;
    const cv::dsp::NoisePrint print = cv::dsp::captureNoisePrint(*reader, 0, 2 * kRate, {}, {});
    cv::core::ParamValues values;
    values.data.insert(QStringLiteral("noisePrint"), print.toBytes());
    values.numbers.insert(QStringLiteral("quality"), highQuality ? 1.0 : 0.0);
    QString error;
    return effect("noiseReduction")->makeOffline()->render(*reader, 0, reader->frameCount(), values, out, {}, &error);
}

// Sine level (dBFS peak) and the residual's RMS (dBFS) over seconds 10 to 50 of channel 0.
std::pair<double, double> quality(const cv::core::AudioBuffer &buffer)
{
    if (buffer.frames < 50 * kRate)
        return {NAN, NAN};
    const float *x = buffer.channel(0);
    const qint64 from = 10 * kRate;
    const qint64 to = 50 * kRate;
    // The outputs may be delayed differently: fit sine and cosine, which absorbs the phase.
    double s = 0.0, c = 0.0;
    for (qint64 i = from; i < to; ++i) {
        const double phase = 2.0 * std::numbers::pi * kSineHz * double(i) / kRate;
        s += x[i] * std::sin(phase);
        c += x[i] * std::cos(phase);
    }
    const double n = double(to - from);
    const double a = 2.0 * s / n;
    const double b = 2.0 * c / n;
    double residual = 0.0;
    for (qint64 i = from; i < to; ++i) {
        const double phase = 2.0 * std::numbers::pi * kSineHz * double(i) / kRate;
        const double r = x[i] - a * std::sin(phase) - b * std::cos(phase);
        residual += r * r;
    }
    return {20.0 * std::log10(std::hypot(a, b)), 10.0 * std::log10(residual / n + 1e-30)};
}

void BM_CompressorLimiterAgainstFfmpeg(benchmark::State &state)
{
    const QString wav = wavFile();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        cv::core::AudioBuffer buffer;
        if (!readFile(wav, &buffer)) {
            state.SkipWithError("reading the file failed");
            return;
        }
        runRealtime("compressor", buffer);
        runRealtime("limiter", buffer);
        benchmark::DoNotOptimize(buffer.samples.data());
        ours += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", wav, "-af", "acompressor,alimiter",
                                                   "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirs += secondsSince(t0);
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["ffmpeg_s"] = theirs / n;
    state.counters["ratio"] = theirs / ours;
    std::printf("compressor+limiter, 60 s stereo: ours %.3f s, ffmpeg %.3f s, ratio %.2f\n", ours / n, theirs / n,
                theirs / ours);
}
BENCHMARK(BM_CompressorLimiterAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_NoiseReductionAgainstSoxAndFfmpeg(benchmark::State &state)
{
    const QString wav = wavFile();
    const QString profile = tempPath("wl-dynamics-bench.prof");
    double ours = 0.0, standard = 0.0, sox = 0.0, ffmpeg = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        cv::core::AudioBuffer buffer;
        if (!ourNoiseReduction(wav, &buffer)) {
            state.SkipWithError("our noise reduction failed");
            return;
        }
        benchmark::DoNotOptimize(buffer.samples.data());
        ours += secondsSince(t0);
        // "Standard" quality: overlap 4 and one smoothing pass, as in real time.
        t0 = Clock::now();
        if (!ourNoiseReduction(wav, &buffer, false)) {
            state.SkipWithError("our noise reduction failed");
            return;
        }
        benchmark::DoNotOptimize(buffer.samples.data());
        standard += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("sox"), {wav, "-n", "trim", "0", "2", "noiseprof", profile})
            || !runCommand(QStringLiteral("sox"), {wav, "-n", "noisered", profile, "0.21"})) {
            state.SkipWithError("sox failed");
            return;
        }
        sox += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", wav, "-af", "afftdn=nr=20:tn=1",
                                                   "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ffmpeg += secondsSince(t0);
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["sox_ratio"] = sox / ours;
    state.counters["ffmpeg_ratio"] = ffmpeg / ours;
    state.counters["ours_standard_s"] = standard / n;

    // What each keeps and leaves, from runs that write their output.
    cv::core::AudioBuffer mine, soxOut, ffOut, input;
    const QString soxWav = tempPath("wl-dynamics-bench-sox.wav");
    const QString ffWav = tempPath("wl-dynamics-bench-ffmpeg.wav");
    ourNoiseReduction(wav, &mine);
    readFile(wav, &input);
    runCommand(QStringLiteral("sox"), {wav, "-b", "32", "-e", "floating-point", soxWav, "noisered", profile, "0.21"});
    runCommand(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-i", wav, "-af", "afftdn=nr=20:tn=1",
                                          "-c:a", "pcm_f32le", ffWav});
    readFile(soxWav, &soxOut);
    readFile(ffWav, &ffOut);
    const auto [inSine, inNoise] = quality(input);
    const auto [ourSine, ourNoise] = quality(mine);
    const auto [soxSine, soxNoise] = quality(soxOut);
    const auto [ffSine, ffNoise] = quality(ffOut);
    std::printf("noise reduction, 60 s stereo: ours %.3f s, sox %.3f s (ratio %.2f), ffmpeg afftdn %.3f s (ratio %.2f)\n",
                ours / n, sox / n, sox / ours, ffmpeg / n, ffmpeg / ours);
    std::printf("  at standard quality: ours %.3f s (sox ratio %.2f, ffmpeg ratio %.2f)\n", standard / n, sox / standard,
                ffmpeg / standard);
    std::printf("  sine kept / residual noise (dBFS): input %.2f / %.2f, ours %.2f / %.2f, sox %.2f / %.2f, "
                "ffmpeg %.2f / %.2f\n",
                inSine, inNoise, ourSine, ourNoise, soxSine, soxNoise, ffSine, ffNoise);
    state.counters["ours_residual_db"] = ourNoise;
    state.counters["sox_residual_db"] = soxNoise;
    state.counters["ffmpeg_residual_db"] = ffNoise;
    state.counters["ours_sine_db"] = ourSine;
    state.counters["sox_sine_db"] = soxSine;
    state.counters["ffmpeg_sine_db"] = ffSine;
}
BENCHMARK(BM_NoiseReductionAgainstSoxAndFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
