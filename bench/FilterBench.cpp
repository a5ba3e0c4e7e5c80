// The parametric equalizer (four peak bands) and the scientific filter over a 10-minute
// 48 kHz stereo buffer, side by side with the same filters in sox, run as a whole command
// (`sox x.wav y equalizer ...`, `highpass`, `lowpass`). Goal: at least 2x faster.
// Rows report ours (in memory, 4096-frame blocks as offline rendering runs them), the sox
// command, sox copying the file without effects, and two ratios: the command over ours, and
// the command less the copy (what sox spends filtering) over ours. diff_dB is the largest
// difference between our output and sox's, relative to full scale.

#include "BenchSupport.h"
#include "core/AudioBlock.h"
#include "core/AudioBuffer.h"
#include "dsp/fx/filter/ParametricEq.h"
#include "dsp/fx/filter/ScientificFilter.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;
using cv::bench::tempPath;
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 600;
constexpr qint64 kBlock = 4096;

const cv::core::AudioBuffer &programme()
{
    static const cv::core::AudioBuffer buffer = cv::bench::makeProgramme(kFrames, kRate, 0.2);
    return buffer;
}

// The programme as a 32-bit float WAV for sox.
QString wavFile()
{
    static const QString path = [] {
        const QString p = tempPath("wl-filter-bench.wav");
        return cv::bench::writeFloatWav(p, programme(), kRate) ? p : QString();
    }();
    return path;
}

// Runs sox from the WAV to raw interleaved floats with the given effects; seconds, or -1.
double runSox(const QStringList &effects)
{
    return cv::bench::timeCommand(QStringLiteral("sox"),
                                  QStringList{wavFile(), QStringLiteral("-t"), QStringLiteral("raw"),
                                              QStringLiteral("-e"), QStringLiteral("floating-point"),
                                              QStringLiteral("-b"), QStringLiteral("32"),
                                              tempPath("wl-filter-bench.f32")}
                                      + effects);
}

double soxCopySeconds()
{
    static const double seconds = [] {
        double best = 1e9;
        for (int r = 0; r < 2; ++r)
            best = std::min(best, runSox({}));
        return best;
    }();
    return seconds;
}

// Largest difference between our output and the last sox output, in dB of full scale.
double differenceDb(const cv::core::AudioBuffer &ours)
{
    QFile f(tempPath("wl-filter-bench.f32"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray bytes = f.readAll();
    if (bytes.size() != qsizetype(kFrames * 2 * qint64(sizeof(float))))
        return 0.0;
    const auto *theirs = reinterpret_cast<const float *>(bytes.constData());
    double worst = 0.0;
    for (qint64 i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, double(std::abs(ours.channel(c)[i] - theirs[2 * i + c])));
    return 20.0 * std::log10(std::max(worst, 1e-12));
}

void sideBySide(benchmark::State &state, const std::function<std::unique_ptr<cv::core::EffectProcessor>()> &make,
                const cv::core::ParamValues &values, const QStringList &soxEffects)
{
    wavFile();
    const double copy = soxCopySeconds();
    double ours = 0, theirs = 0;
    cv::core::AudioBuffer out;
    for (auto _ : state) {
        out = programme();
        auto t0 = Clock::now();
        const std::unique_ptr<cv::core::EffectProcessor> p = make();
        p->setParams(values);
        p->prepare({kRate, 2, kBlock, true});
        float *channels[2];
        for (qint64 h = 0; h < kFrames; h += kBlock) {
            channels[0] = out.channel(0) + h;
            channels[1] = out.channel(1) + h;
            p->process({channels, 2, std::min(kBlock, kFrames - h)});
        }
        const double a = secondsSince(t0);
        const double b = runSox(soxEffects);
        if (b < 0) {
            state.SkipWithError("sox failed");
            return;
        }
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["sox_ms"] = theirs / n * 1e3;
    state.counters["soxcopy_ms"] = copy * 1e3;
    state.counters["ratio"] = theirs / ours;
    state.counters["ratio_filter"] = (theirs - copy * n) / ours;
    state.counters["diff_dB"] = differenceDb(out);
}

cv::core::ParamValues numbers(std::initializer_list<std::pair<const char *, double>> pairs)
{
    cv::core::ParamValues values;
    for (const auto &[id, value] : pairs)
        values.numbers.insert(QString::fromLatin1(id), value);
    return values;
}

QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

void BM_ParametricEq4Bands(benchmark::State &state)
{
    // The shelves stay flat and are skipped.
    sideBySide(state, cv::dsp::fx::maker<cv::dsp::fx::ParametricEq>(), cv::bench::fourPeakEq(),
               cv::bench::fourPeakEqSoxEffects());
}

void BM_ScientificHighPass4(benchmark::State &state)
{
    // Order 4: two sections with Q 1 / (2 sin((2k + 1) pi / 8)).
    sideBySide(state, cv::dsp::fx::maker<cv::dsp::fx::ScientificFilter>(),
               numbers({{"type", 1}, {"order", 4}, {"frequency", 80}}),
               words("highpass 80 0.5411961q highpass 80 1.3065630q"));
}

void BM_ScientificLowPass8(benchmark::State &state)
{
    sideBySide(state, cv::dsp::fx::maker<cv::dsp::fx::ScientificFilter>(),
               numbers({{"type", 0}, {"order", 8}, {"frequency", 10000}}),
               words("lowpass 10000 0.5097956q lowpass 10000 0.6013449q lowpass 10000 0.8999762q "
                     "lowpass 10000 2.5629154q"));
}

} // namespace

BENCHMARK(BM_ParametricEq4Bands)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScientificHighPass4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScientificLowPass8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
