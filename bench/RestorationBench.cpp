// Restoration on 60-second 48 kHz stereo 16-bit WAV files, ours against the common tools.
//
// "damaged": a 220 Hz tone with three harmonics at about -12 dBFS, mains hum at 50 Hz and
// its first three harmonics at -40 dBFS, and a single-sample click of random sign every
// 50 to 150 ms. "clipped": the same tone raised to a peak of 1.25 and hard-clipped at full scale.
//
// BM_DeClickAgainstFfmpeg: read the file and run "deClicker" at its defaults, against
// `ffmpeg -i FILE -af adeclick -f null -`.
// BM_DeClipAgainstFfmpeg: read the file and render "deClip" offline at its defaults,
// against `ffmpeg -i FILE -af adeclip -f null -`.
// BM_DeHumAgainstSox: read the file and run "deHummer" at 50 Hz with 4 harmonics
// (constant 3.3 Hz bandwidth), against `sox FILE -n` with a bandreject chain at
// 50/100/150/200 Hz of the same bandwidths.
// Ratios are theirs / ours (goal 2).

#include "BenchSupport.h"
#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/ProcessorOffline.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>


#include <algorithm>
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
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 60;

// Writes 60 s of stereo 16-bit audio from a per-frame generator.
template<typename Generator>
QString writeWav(const char *name, Generator sample)
{
    const QString p = cv::bench::tempPath(name);
    const bool ok = cv::bench::writePcm16Wav(p, kFrames, kRate, [&sample](qint64 t, qint16 *lr) {
        const double v = sample(t);
        lr[0] = lr[1] = qint16(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
    });
    return ok ? p : QString();
}

double tone(qint64 t)
{
    double v = 0.0;
    for (int k = 1; k <= 4; ++k)
        v += 0.25 / k * std::sin(2.0 * std::numbers::pi * 220.0 * k * double(t) / kRate + k);
    return v * 0.5;
}

QString damagedFile()
{
    static const QString path = [] {
        uint32_t state = 777;
        qint64 nextClick = 2400;
        return writeWav("wl-restoration-damaged.wav", [&](qint64 t) {
            double v = tone(t);
            for (int k = 1; k <= 4; ++k)
                v += 0.01 * std::sin(2.0 * std::numbers::pi * 50.0 * k * double(t) / kRate);
            if (t == nextClick) {
                state = state * 1664525u + 1013904223u;
                v += (state & 1u) ? 0.4 : -0.4;
                nextClick += 2400 + qint64(state % 4800u);
            }
            return v;
        });
    }();
    return path;
}

QString clippedFile()
{
    static const QString path = [] {
        double peak = 0.0;
        for (qint64 t = 0; t < kRate; ++t)
            peak = std::max(peak, std::fabs(tone(t)));
        const double gain = 1.25 / peak;
        return writeWav("wl-restoration-clipped.wav", [gain](qint64 t) { return std::clamp(tone(t) * gain, -1.0, 1.0); });
    }();
    return path;
}

const cv::core::EffectDescriptor *effect(const char *id)
{
    return cv::bench::builtinEffect(id);
}

cv::core::ParamValues numbers(std::initializer_list<std::pair<const char *, double>> pairs)
{
    cv::core::ParamValues values;
    for (const auto &[id, value] : pairs)
        values.numbers.insert(QString::fromLatin1(id), value);
    return values;
}

bool ourRealtime(const QString &path, const char *id, const cv::core::ParamValues &values, double *clicks = nullptr)
{
    cv::core::AudioBuffer buffer;
    if (!readFile(path, &buffer))
        return false;
    auto processor = effect(id)->makeProcessor();
    processor->setParams(values);
    processor->prepare({kRate, buffer.channels, 4096, true});
    cv::dsp::fx::runProcessor(*processor, &buffer, 4096);
    benchmark::DoNotOptimize(buffer.samples.data());
    if (clicks)
        *clicks = processor->readout(QStringLiteral("clicks"));
    return true;
}

bool ourDeClip(const QString &path, float *peak)
{
    auto reader = cv::media::openSource(path, {});
    if (!reader)
        return false;
    cv::core::AudioBuffer out;
    QString error;
    const bool ok = effect("deClip")->makeOffline()->render(*reader, 0, reader->frameCount(), {}, &out, {}, &error);
    benchmark::DoNotOptimize(out.samples.data());
    *peak = out.peak(-1);
    return ok;
}

void report(benchmark::State &state, const char *what, const char *tool, double ours, double theirs)
{
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["theirs_s"] = theirs / n;
    state.counters["ratio"] = theirs / ours;
    std::printf("%s, 60 s stereo: ours %.3f s, %s %.3f s, ratio %.2f\n", what, ours / n, tool, theirs / n,
                theirs / ours);
}

void BM_DeClickAgainstFfmpeg(benchmark::State &state)
{
    const QString wav = damagedFile();
    double ours = 0.0, theirs = 0.0, clicks = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!ourRealtime(wav, "deClicker", {}, &clicks)) {
            state.SkipWithError("reading the file failed");
            return;
        }
        ours += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-nostdin", "-i", wav, "-af", "adeclick", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirs += secondsSince(t0);
    }
    state.counters["clicks"] = clicks;
    report(state, "de-click", "ffmpeg adeclick", ours, theirs);
}
BENCHMARK(BM_DeClickAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DeClipAgainstFfmpeg(benchmark::State &state)
{
    const QString wav = clippedFile();
    double ours = 0.0, theirs = 0.0;
    float peak = 0.0f;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!ourDeClip(wav, &peak)) {
            state.SkipWithError("de-clip failed");
            return;
        }
        ours += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-nostdin", "-i", wav, "-af", "adeclip", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirs += secondsSince(t0);
    }
    // The rebuilt peaks reach about 1.25 and are brought under -0.1 dBFS.
    state.counters["peak"] = peak;
    report(state, "de-clip", "ffmpeg adeclip", ours, theirs);
}
BENCHMARK(BM_DeClipAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DeHumAgainstSox(benchmark::State &state)
{
    const QString wav = damagedFile();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!ourRealtime(wav, "deHummer", numbers({{"harmonics", 4.0}}))) {
            state.SkipWithError("reading the file failed");
            return;
        }
        ours += secondsSince(t0);
        t0 = Clock::now();
        if (!runCommand(QStringLiteral("sox"), {wav, "-n", "bandreject", "50", "15q", "bandreject", "100", "30q",
                                                "bandreject", "150", "45q", "bandreject", "200", "60q"})) {
            state.SkipWithError("sox failed");
            return;
        }
        theirs += secondsSince(t0);
    }
    report(state, "de-hum", "sox bandreject x4", ours, theirs);
}
BENCHMARK(BM_DeHumAgainstSox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
