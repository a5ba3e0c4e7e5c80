// Loudness and amplitude statistics over a 10-minute 48 kHz stereo buffer, side by side with
// libebur128 on the same samples and with `sox FILE -n stats` run as a whole command.
// Each step times ours and then the reference, so both see the same machine load.
// Rows report both times, ratio = reference / ours (goals: 2 with true peak, 4 without,
// 2 for the statistics), the differences of the figures, and how far ours is from the
// time one pass over the samples takes (memory floor).

#include "BenchSupport.h"
#include "core/AudioBuffer.h"
#include "dsp/AmplitudeStatistics.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MemorySource.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 600;

// Programme-like material: noise with a slowly moving level (so gating and range matter);
// deterministic and fast to make.
const cv::core::AudioBuffer &programme()
{
    static const cv::core::AudioBuffer buffer = cv::bench::makeProgramme(kFrames, kRate, 0.3);
    return buffer;
}

const std::vector<float> &interleaved()
{
    static const std::vector<float> v = [] {
        const auto &b = programme();
        std::vector<float> out(size_t(kFrames) * 2);
        for (qint64 i = 0; i < kFrames; ++i) {
            out[size_t(2 * i)] = b.channel(0)[i];
            out[size_t(2 * i + 1)] = b.channel(1)[i];
        }
        return out;
    }();
    return v;
}

using Float8 = float __attribute__((vector_size(32)));
using Double4 = double __attribute__((vector_size(32)));

// Reads, converts to double and sums every sample: the least any measurement can cost.
[[gnu::target("avx2")]] double sumAll(const float *x, qint64 n)
{
    Double4 acc[4] = {};
    const qint64 whole = n - n % 16;
    for (qint64 i = 0; i < whole; i += 16) {
        Float8 a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 8, sizeof b);
        acc[0] += __builtin_convertvector(__builtin_shufflevector(a, a, 0, 1, 2, 3), Double4);
        acc[1] += __builtin_convertvector(__builtin_shufflevector(a, a, 4, 5, 6, 7), Double4);
        acc[2] += __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1, 2, 3), Double4);
        acc[3] += __builtin_convertvector(__builtin_shufflevector(b, b, 4, 5, 6, 7), Double4);
    }
    const Double4 t = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    double sum = (t[0] + t[1]) + (t[2] + t[3]);
    for (qint64 i = whole; i < n; ++i)
        sum += x[i];
    return sum;
}

// The best of a few plain passes over the whole buffer (the memory floor).
double memoryFloorSeconds()
{
    static const double floor = [] {
        const auto &b = programme();
        double best = 1e9;
        for (int r = 0; r < 5; ++r) {
            const auto t0 = Clock::now();
            double sums[2] = {sumAll(b.channel(0), kFrames), sumAll(b.channel(1), kFrames)};
            benchmark::DoNotOptimize(sums);
            best = std::min(best, secondsSince(t0));
        }
        return best;
    }();
    return floor;
}

struct Ebur128Figures {
    double integrated = 0, range = 0, truePeakDb = -200;
};

Ebur128Figures runEbur128(bool truePeak)
{
    int mode = EBUR128_MODE_I | EBUR128_MODE_LRA;
    if (truePeak)
        mode |= EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;
    ebur128_state *st = ebur128_init(2, kRate, mode);
    const auto &x = interleaved();
    for (qint64 done = 0; done < kFrames; done += 32768)
        ebur128_add_frames_float(st, x.data() + 2 * done, size_t(std::min<qint64>(32768, kFrames - done)));
    Ebur128Figures f;
    ebur128_loudness_global(st, &f.integrated);
    ebur128_loudness_range(st, &f.range);
    if (truePeak) {
        double peak = 0, p = 0;
        for (unsigned c = 0; c < 2; ++c) {
            ebur128_true_peak(st, c, &p);
            peak = std::max(peak, p);
        }
        f.truePeakDb = 20 * std::log10(peak);
    }
    ebur128_destroy(&st);
    return f;
}

// libebur128 takes one short-term value per second for its range; Tech 3342 asks for at
// least ten. This is the range over libebur128's short-term loudness read every 100 ms,
// gated and cut at the 10th and 95th percentiles as Tech 3342 describes: the fair figure to
// compare ours with.
double ebur128RangeAt10Hz()
{
    static const double range = [] {
        ebur128_state *st = ebur128_init(2, kRate, EBUR128_MODE_S);
        const auto &x = interleaved();
        std::vector<double> blocks;
        const qint64 hop = kRate / 10;
        for (qint64 done = 0; done + hop <= kFrames; done += hop) {
            ebur128_add_frames_float(st, x.data() + 2 * done, size_t(hop));
            double st3 = 0;
            if (done + hop >= 3 * kRate && ebur128_loudness_shortterm(st, &st3) == EBUR128_SUCCESS && st3 >= -70.0)
                blocks.push_back(st3);
        }
        ebur128_destroy(&st);
        double energy = 0;
        for (double l : blocks)
            energy += std::pow(10.0, (l + 0.691) / 10.0);
        const double gate = -0.691 + 10 * std::log10(energy / double(blocks.size())) - 20.0;
        std::vector<double> gated;
        for (double l : blocks)
            if (l >= gate)
                gated.push_back(l);
        std::sort(gated.begin(), gated.end());
        const auto at = [&gated](double q) { return gated[size_t(std::llround(double(gated.size() - 1) * q))]; };
        return at(0.95) - at(0.10);
    }();
    return range;
}

void report(benchmark::State &state, double ours, double theirs, const char *theirName)
{
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters[std::string(theirName) + "_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0.0;
    state.counters["x_floor"] = ours / n / memoryFloorSeconds();
    state.counters["floor_ms"] = memoryFloorSeconds() * 1e3;
}

void loudnessSideBySide(benchmark::State &state, bool truePeak)
{
    const auto &buffer = programme();
    interleaved();
    memoryFloorSeconds();
    double ours = 0, theirs = 0;
    cv::dsp::LoudnessResult r;
    Ebur128Figures f;
    for (auto _ : state) {
        auto t0 = Clock::now();
        r = cv::dsp::measureBufferLoudness(buffer, kRate, {truePeak, false, 0});
        const double a = secondsSince(t0);
        t0 = Clock::now();
        f = runEbur128(truePeak);
        const double b = secondsSince(t0);
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    report(state, ours, theirs, "ebur128");
    state.counters["dI_LU"] = r.integratedLufs - f.integrated;
    state.counters["LRA_LU"] = r.rangeLu;
    state.counters["dLRA_LU"] = r.rangeLu - f.range;
    state.counters["dLRA10Hz_LU"] = r.rangeLu - ebur128RangeAt10Hz();
    if (truePeak)
        state.counters["dTP_dB"] = r.truePeakDb - f.truePeakDb;
}

void BM_LoudnessWithTruePeak(benchmark::State &state)
{
    loudnessSideBySide(state, true);
}

void BM_LoudnessWithoutTruePeak(benchmark::State &state)
{
    loudnessSideBySide(state, false);
}

// Writes the buffer as a 32-bit float WAV for sox; returns its path.
QString wavFile()
{
    static const QString path = [] {
        const QString p = cv::bench::tempPath("wl-loudness-bench.wav");
        return cv::bench::writeFloatWav(p, programme(), kRate) ? p : QString();
    }();
    return path;
}

void BM_AmplitudeStatistics(benchmark::State &state)
{
    const bool full = state.range(0) != 0;
    const QString wav = wavFile();
    memoryFloorSeconds();
    cv::dsp::StatisticsOptions options;
    options.loudness = full;
    options.truePeak = full;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Like the sox command, ours opens and reads the file.
        const auto t0 = Clock::now();
        QString error;
        const auto reader = cv::media::openSource(wav, {}, &error);
        if (!reader) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        const cv::dsp::AmplitudeStatistics s = cv::dsp::computeStatistics(*reader, 0, reader->frameCount(), options);
        benchmark::DoNotOptimize(s.total.rmsDb);
        const double a = secondsSince(t0);
        const double b = cv::bench::timeCommand(QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("stats")});
        if (b < 0) {
            state.SkipWithError("sox stats failed");
            return;
        }
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    report(state, ours, theirs, "sox");
}

} // namespace

BENCHMARK(BM_LoudnessWithTruePeak)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoudnessWithoutTruePeak)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Both read the WAV file. 0: the sample statistics alone (what sox computes); 1: the defaults,
// which add loudness and true peak.
BENCHMARK(BM_AmplitudeStatistics)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
