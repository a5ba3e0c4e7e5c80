// Sample-rate conversion 48 kHz -> 44.1 kHz at each quality, our ResamplingSource side
// by side with libsoxr set to the same stop-band attenuation and pass band. Counters:
// ours_ms and soxr_ms per 10 s of stereo, ratio = ours / soxr (goal at most 1.5), the
// same against soxr forced to double precision (soxr_double_ms, ratio_double), and
// the worst stop-band attenuation each reaches over a set of tones above 22.05 kHz.

#include "core/AudioBuffer.h"
#include "dsp/MemorySource.h"
#include "media/ResamplingSource.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

using cv::core::AudioBuffer;
using cv::core::Frames;

constexpr int kFrom = 48000;
constexpr int kTo = 44100;
constexpr int kChannels = 2;
constexpr Frames kBlock = 32768; // the export writer's block size

struct Design {
    int halfLength;
    double attenuationDb;
};
constexpr Design kDesigns[] = {{24, 80.0}, {48, 100.0}, {96, 120.0}, {160, 150.0}};

// The pass band our design keeps, relative to the output's Nyquist frequency: soxr gets
// the same band and attenuation so that both do the same job.
double passbandEnd(int quality)
{
    const Design d = kDesigns[quality];
    return 1.0 - 2.0 * (d.attenuationDb - 7.95) / (14.36 * (2.0 * d.halfLength - 1.0));
}

struct Soxr {
    soxr_t handle = nullptr;
    explicit Soxr(int quality, unsigned long flags = 0)
    {
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, flags);
        // soxr takes 15..33 bits: quality 0's 80 dB (13.3 bits) gets soxr's lowest, 90 dB.
        q.precision = std::max(15.0, kDesigns[quality].attenuationDb / (20.0 * std::log10(2.0)));
        q.passband_end = passbandEnd(quality);
        q.stopband_begin = 1.0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        soxr_error_t error = nullptr;
        handle = soxr_create(kFrom, kTo, kChannels, &error, &io, &q, nullptr);
        if (error)
            std::fprintf(stderr, "soxr_create: %s\n", error);
    }
    ~Soxr() { soxr_delete(handle); }

    // Converts the whole planar input (flushing at the end) into `out`; returns frames.
    size_t run(const AudioBuffer &in, AudioBuffer &out)
    {
        if (!handle)
            return 0;
        soxr_clear(handle);
        const void *inPtr[kChannels];
        void *outPtr[kChannels];
        size_t done = 0, taken = 0, made = 0;
        for (int c = 0; c < kChannels; ++c)
            inPtr[c] = in.channel(c);
        while (true) {
            const bool flushing = taken >= size_t(in.frames);
            for (int c = 0; c < kChannels; ++c) {
                inPtr[c] = in.channel(c) + taken;
                outPtr[c] = out.channel(c) + done;
            }
            size_t used = 0;
            soxr_process(handle, flushing ? nullptr : inPtr, flushing ? 0 : size_t(in.frames) - taken, &used,
                         outPtr, size_t(out.frames) - done, &made);
            taken += used;
            done += made;
            if ((flushing && made == 0) || (used == 0 && made == 0) || done >= size_t(out.frames))
                break;
        }
        return done;
    }
};

void readAll(cv::core::AudioSource &source, AudioBuffer &out)
{
    float *ptr[kChannels];
    for (Frames at = 0; at < out.frames; at += kBlock) {
        const Frames n = std::min(kBlock, out.frames - at);
        for (int c = 0; c < kChannels; ++c)
            ptr[c] = out.channel(c) + at;
        source.read(at, n, ptr);
    }
}

AudioBuffer noise(Frames frames)
{
    AudioBuffer buffer(kChannels, frames);
    std::mt19937 gen(5);
    std::normal_distribution<float> dist(0.0f, 0.3f);
    for (float &v : buffer.samples)
        v = dist(gen);
    return buffer;
}

// Amplitude of a whole-cycle tone over one second at `rate` (no leakage).
double toneAmplitude(const float *x, int rate, int frequency)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < rate; ++i) {
        const double phase = 2.0 * std::numbers::pi * double((int64_t(frequency) * i) % rate) / rate;
        re += x[i] * std::cos(phase);
        im -= x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / rate;
}

// Worst attenuation (dB) of full-scale tones above the output Nyquist frequency, read
// from their aliases in the steady middle second of a three-second conversion.
void stopBand(int quality, double *ours, double *soxr)
{
    *ours = *soxr = 1e9;
    // Tones whose frequency shares no factor 2, 3 or 5 with the rate: a float sine of
    // such a tone has no periodic rounding error that would put spurs on the alias bins.
    for (int tone : {22051, 22111, 22307, 22709, 23101, 23509, 23899}) {
        AudioBuffer in(kChannels, 3 * kFrom);
        for (Frames i = 0; i < in.frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * double((int64_t(tone) * i) % kFrom) / kFrom;
            in.channel(0)[i] = in.channel(1)[i] = float(std::sin(phase));
        }
        AudioBuffer out(kChannels, 3 * kTo);
        cv::dsp::MemorySource inner(in, kFrom);
        cv::media::ResamplingSource source(&inner, kTo, quality);
        readAll(source, out);
        const int alias = kTo - tone;
        *ours = std::min(*ours, -20.0 * std::log10(toneAmplitude(out.channel(0) + kTo, kTo, alias) + 1e-300));
        Soxr reference(quality);
        reference.run(in, out);
        *soxr = std::min(*soxr, -20.0 * std::log10(toneAmplitude(out.channel(0) + kTo, kTo, alias) + 1e-300));
    }
}

void BM_Resample48kTo44k(benchmark::State &state)
{
    const int quality = int(state.range(0));
    const AudioBuffer in = noise(10 * kFrom);
    cv::dsp::MemorySource inner(in, kFrom);
    cv::media::ResamplingSource ours(&inner, kTo, quality);
    Soxr reference(quality);
    // soxr computes in single precision up to 20 bits (120 dB); ours always sums in
    // double, so the double-precision soxr is the like-for-like second reference.
    Soxr referenceDouble(quality, SOXR_DOUBLE_PRECISION);
    AudioBuffer out(kChannels, ours.frameCount());
    AudioBuffer soxrOut(kChannels, ours.frameCount() + 64);

    double oursSeconds = 0.0, soxrSeconds = 0.0, soxrDoubleSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        readAll(ours, out);
        const auto t1 = std::chrono::steady_clock::now();
        reference.run(in, soxrOut);
        const auto t2 = std::chrono::steady_clock::now();
        referenceDouble.run(in, soxrOut);
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.samples.data());
        benchmark::DoNotOptimize(soxrOut.samples.data());
        const double a = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += a;
        soxrSeconds += std::chrono::duration<double>(t2 - t1).count();
        soxrDoubleSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(a);
    }
    const double n = double(state.iterations());
    // Benchmark may run this function several times while it settles the iteration count.
    static double measured[4][2] = {};
    if (measured[quality][0] == 0.0)
        stopBand(quality, &measured[quality][0], &measured[quality][1]);
    const double oursDb = measured[quality][0], soxrDb = measured[quality][1];
    state.counters["ours_ms"] = 1e3 * oursSeconds / n;
    state.counters["soxr_ms"] = 1e3 * soxrSeconds / n;
    state.counters["ratio"] = oursSeconds / soxrSeconds;
    state.counters["soxr_double_ms"] = 1e3 * soxrDoubleSeconds / n;
    state.counters["ratio_double"] = oursSeconds / soxrDoubleSeconds;
    state.counters["ours_stop_dB"] = oursDb;
    state.counters["soxr_stop_dB"] = soxrDb;
}

BENCHMARK(BM_Resample48kTo44k)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
