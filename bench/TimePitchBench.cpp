// Offline time stretch to 80 % of the duration and pitch shift by +3 semitones over a
// 60-second 48 kHz stereo file, side by side with the sox commands that do the same
// (`sox in out tempo 1.25`, `sox in out pitch 300`). Each row is one signal: a 1 kHz
// sine at -6 dBFS, or two tones (440 Hz and 1250 Hz at -12 dBFS each). Counters: ours_s
// (in memory), sox_s (the whole command less a plain copy through sox), ratio =
// sox_s / ours_s, and for ours and sox the frequency error in cents and the level error
// in dB of each tone, read off the middle of the result.

#include "BenchSupport.h"
#include "core/AudioBuffer.h"
#include "dsp/fx/timepitch/Stretch.h"
#include "tests/fx/ToneMeasure.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;
using cv::bench::tempPath;
using cv::core::AudioBuffer;
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 60;
constexpr double kSemitones = 3.0;
constexpr double kDuration = 0.8;

struct Tone {
    double frequency;
    double levelDb;
};

const std::vector<Tone> &tones(int signal)
{
    static const std::vector<Tone> sine{{1000.0, -6.0}};
    static const std::vector<Tone> twoTone{{440.0, -12.0}, {1250.0, -12.0}};
    return signal == 0 ? sine : twoTone;
}

AudioBuffer makeSignal(int signal)
{
    AudioBuffer b(2, kFrames);
    for (qint64 i = 0; i < kFrames; ++i) {
        double v = 0.0;
        for (const Tone &t : tones(signal))
            v += std::pow(10.0, t.levelDb / 20.0) * std::sin(2.0 * std::numbers::pi * t.frequency * double(i) / kRate);
        b.channel(0)[i] = b.channel(1)[i] = float(v);
    }
    return b;
}

// Runs `sox in.wav -t raw -e floating-point -b 32 out effects`; seconds, or -1.
double runSox(const QString &in, const QString &out, const QStringList &effects)
{
    return cv::bench::timeCommand(QStringLiteral("sox"),
                                  QStringList{in, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                              QStringLiteral("floating-point"), QStringLiteral("-b"),
                                              QStringLiteral("32"), out}
                                      + effects);
}

// The left channel of sox's raw interleaved output.
std::vector<float> readLeft(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const auto *x = reinterpret_cast<const float *>(bytes.constData());
    const qint64 frames = bytes.size() / qint64(2 * sizeof(float));
    std::vector<float> left(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        left[size_t(i)] = x[2 * i];
    return left;
}

// Worst frequency error (cents) and level error (dB) over the expected tones, read in
// a 32768-frame window at the middle of the result.
struct Accuracy {
    double cents = 0.0;
    double db = 0.0;
};

Accuracy measure(const float *x, qint64 frames, int signal, double factor)
{
    constexpr int kWindow = 32768;
    Accuracy worst;
    if (frames < kWindow)
        return {1e9, 1e9};
    const float *middle = x + frames / 2 - kWindow / 2;
    for (const Tone &t : tones(signal)) {
        const double expected = t.frequency * factor;
        const cv::tonetest::Tone found = cv::tonetest::strongestTone(middle, kWindow, kRate, expected / 1.2, expected * 1.2);
        const double cents = 1200.0 * std::log2(found.frequency / expected);
        const double db = 20.0 * std::log10(std::max(found.peak, 1e-12)) - t.levelDb;
        if (std::fabs(cents) > std::fabs(worst.cents))
            worst.cents = cents;
        if (std::fabs(db) > std::fabs(worst.db))
            worst.db = db;
    }
    return worst;
}

void run(benchmark::State &state, bool pitch)
{
    const int signal = int(state.range(0));
    const AudioBuffer in = makeSignal(signal);
    const QString wav = tempPath(QStringLiteral("wl-timepitch-bench-%1.wav").arg(signal));
    const QString raw = tempPath(QStringLiteral("wl-timepitch-bench.f32"));
    if (!cv::bench::writeFloatWav(wav, in, kRate)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const double factor = pitch ? std::pow(2.0, kSemitones / 12.0) : 1.0;
    AudioBuffer out;
    double ours = 1e9;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = pitch ? cv::dsp::timepitch::pitchShift(in, kRate, kSemitones, cv::dsp::timepitch::Music, &out, {})
                              : cv::dsp::timepitch::stretch(in, kRate, std::llround(kFrames * kDuration),
                                                            cv::dsp::timepitch::Music, &out, {});
        ours = std::min(ours, secondsSince(t0));
        benchmark::DoNotOptimize(ok);
    }
    const QStringList effect = pitch ? QStringList{QStringLiteral("pitch"), QStringLiteral("300")}
                                     : QStringList{QStringLiteral("tempo"), QStringLiteral("1.25")};
    double copy = 1e9, command = 1e9;
    for (int r = 0; r < 2; ++r) {
        copy = std::min(copy, runSox(wav, raw, {}));
        command = std::min(command, runSox(wav, raw, effect));
    }
    const std::vector<float> theirs = readLeft(raw);
    QFile::remove(wav);
    QFile::remove(raw);
    if (copy < 0 || command < 0) {
        state.SkipWithError("sox failed");
        return;
    }
    const double sox = std::max(command - copy, 1e-6);
    const Accuracy a = measure(out.channel(0), out.frames, signal, factor);
    const Accuracy b = measure(theirs.data(), qint64(theirs.size()), signal, factor);
    state.counters["ours_s"] = ours;
    state.counters["sox_s"] = sox;
    state.counters["sox_cmd_s"] = command;
    state.counters["ratio"] = sox / ours;
    state.counters["ours_cents"] = a.cents;
    state.counters["sox_cents"] = b.cents;
    state.counters["ours_dB"] = a.db;
    state.counters["sox_dB"] = b.db;
    state.counters["ours_frames"] = double(out.frames);
    state.counters["sox_frames"] = double(theirs.size());
    state.SetLabel(signal == 0 ? "sine 1 kHz" : "440 Hz + 1250 Hz");
}

void BM_TimeStretch80(benchmark::State &state)
{
    run(state, false);
}

void BM_PitchShiftUp3(benchmark::State &state)
{
    run(state, true);
}

} // namespace

BENCHMARK(BM_TimeStretch80)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PitchShiftUp3)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
