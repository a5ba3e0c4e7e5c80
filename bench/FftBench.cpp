// RealFft against FFTW's single-precision real transform (FFTW_MEASURE plans).
// Each step times a batch of ours and then a batch of FFTW's on the same data, so both
// see the same machine load; the row reports both times per transform and their ratio
// (ours / FFTW, goal <= 1.5).

#include "dsp/RealFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct FftwFloats {
    explicit FftwFloats(int count)
        : data(static_cast<float *>(fftwf_malloc(sizeof(float) * size_t(count))))
    {
        std::fill(data, data + count, 0.0f);
    }
    ~FftwFloats() { fftwf_free(data); }
    FftwFloats(const FftwFloats &) = delete;
    FftwFloats &operator=(const FftwFloats &) = delete;
    float *data;
};

std::vector<float> noise(int count)
{
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto &x : v)
        x = dist(gen);
    return v;
}

// Enough transforms per batch that the clock's resolution does not matter.
int batchFor(int n)
{
    return std::max(1, (1 << 18) / n);
}

template<typename Ours, typename Theirs>
void runSideBySide(benchmark::State &state, int n, Ours &&ours, Theirs &&theirs)
{
    const int batch = batchFor(n);
    double oursSeconds = 0.0, theirsSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            ours();
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i)
            theirs();
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        oursSeconds += a;
        theirsSeconds += b;
        state.SetIterationTime(a + b);
    }
    const double transforms = double(state.iterations()) * batch;
    state.counters["ours_ns"] = oursSeconds / transforms * 1e9;
    state.counters["fftw_ns"] = theirsSeconds / transforms * 1e9;
    state.counters["ratio"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0.0;
}

void BM_RealFftForward(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto fft = cv::dsp::RealFft::shared(n);
    const std::vector<float> signal = noise(n);

    FftwFloats in(n), out(n + 2);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data, reinterpret_cast<fftwf_complex *>(out.data), FFTW_MEASURE);
    std::memcpy(in.data, signal.data(), sizeof(float) * size_t(n));
    std::vector<float> ourOut(static_cast<size_t>(n + 2));

    runSideBySide(
        state, n,
        [&] {
            fft->forward(signal.data(), ourOut.data());
            benchmark::DoNotOptimize(ourOut.data());
        },
        [&] {
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out.data);
        });
    fftwf_destroy_plan(plan);
}

void BM_RealFftInverse(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto fft = cv::dsp::RealFft::shared(n);
    std::vector<float> spectrum(static_cast<size_t>(n + 2));
    fft->forward(noise(n).data(), spectrum.data());

    // FFTW's fastest inverse overwrites its input, and run again on what it left there
    // it soon computes on infinities. So each run starts from a fresh copy of the
    // spectrum, and ours gets the same copy before an in-place inverse.
    FftwFloats in(n + 2), out(n);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex *>(in.data), out.data, FFTW_MEASURE);
    std::vector<float> work(static_cast<size_t>(n + 2));
    const size_t bytes = sizeof(float) * size_t(n + 2);

    runSideBySide(
        state, n,
        [&] {
            std::memcpy(work.data(), spectrum.data(), bytes);
            fft->inverse(work.data(), work.data());
            benchmark::DoNotOptimize(work.data());
        },
        [&] {
            std::memcpy(in.data, spectrum.data(), bytes);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out.data);
        });
    fftwf_destroy_plan(plan);
}

} // namespace

BENCHMARK(BM_RealFftForward)->RangeMultiplier(2)->Range(256, 65536)->UseManualTime();
BENCHMARK(BM_RealFftInverse)->RangeMultiplier(2)->Range(256, 65536)->UseManualTime();
