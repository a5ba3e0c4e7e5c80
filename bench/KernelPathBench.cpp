// Each kernel with a choice of instruction sets, on every path this processor runs, side by
// side with the plain path in one run: a row per kernel and path reports nanoseconds per
// frame of both and the speed-up (plain time / path time). The plain row shows the cost a
// processor without AVX2 pays.

#include "BenchSupport.h"

#include "core/AudioBlock.h"
#include "core/ChannelLayout.h"
#include "core/SimdPath.h"
#include "dsp/AmplitudeStatistics.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MemorySource.h"
#include "dsp/RealFft.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/fx/reverb/ConvolutionKernel.h"
#include "dsp/fx/reverb/PartitionedConvolver.h"
#include "media/PeakData.h"
#include "media/SincResampler.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cv;

constexpr int kRate = 48000;

// One run of a kernel over `frames` frames; made once per path so state is not shared.
struct KernelCase {
    const char *name;
    // A factory rather than a ready run, so that runOnPath can do the setup while the wanted path
    // is in force.
    std::function<std::function<void()>()> make;
    // Divisor for the per-frame figures. It has to match what one run processes, so change both
    // together.
    double frames;
};

// Four seconds, 192,000 frames, built on first use. The runs read it in place, except effectRun,
// which works on a copy.
const core::AudioBuffer &programme()
{
    static const core::AudioBuffer buffer = bench::makeProgramme(4 * kRate, kRate, 0.3);
    return buffer;
}

std::function<void()> fftRun()
{
    auto fft = dsp::RealFft::shared(4096);
    // A real transform of 4096 samples has 2049 complex bins, hence 4098 floats. Both directions
    // work in place, so each run starts from what the last one left.
    auto data = std::make_shared<std::vector<float>>(4096 + 2);
    std::copy_n(programme().channel(0), 4096, data->begin());
    return [fft, data] {
        fft->forward(data->data(), data->data());
        fft->inverse(data->data(), data->data());
        benchmark::DoNotOptimize(data->data());
    };
}

std::function<void()> loudnessRun()
{
    // Configured once and shared with the returned closure, so the meter carries its state from
    // one run to the next, and configuring is not timed.
    auto meter = std::make_shared<dsp::LoudnessMeter>();
    meter->configure(kRate, core::fromChannelCount(2), {true, false, 0});
    return [meter] {
        const float *channels[2] = {programme().channel(0), programme().channel(1)};
        meter->process(channels, programme().frames);
    };
}

std::function<void()> truePeakRun()
{
    auto detector = std::make_shared<dsp::TruePeakDetector>();
    detector->configure(kRate);
    return [detector] {
        detector->process(programme().channel(0), int(programme().frames));
        benchmark::DoNotOptimize(detector->truePeak());
    };
}

std::function<void()> statisticsRun()
{
    // There is no setup to keep, so source and options are made anew inside each timed run.
    // Loudness and true peak are switched off here because they have rows of their own.
    return [] {
        dsp::MemorySource source(programme(), kRate);
        dsp::StatisticsOptions options;
        options.loudness = false;
        options.truePeak = false;
        benchmark::DoNotOptimize(dsp::computeStatistics(source, 0, programme().frames, options));
    };
}

std::function<void()> resamplerRun()
{
    auto resampler = std::make_shared<media::SincResampler>(44100, kRate, 2);
    auto out = std::make_shared<std::vector<float>>(size_t(programme().frames / 2));
    return [resampler, out] {
        // The input pointer is advanced by the same index that is passed as `first`; the two must
        // stay in step. The output holds 96,000 samples, which is why the table gives this case
        // half the frames.
        const qint64 first = resampler->firstInput(1000);
        resampler->process(programme().channel(0) + first, first, 1000, qint64(out->size()), out->data());
    };
}

std::function<void()> convolverRun()
{
    auto kernel = std::make_shared<dsp::fx::ConvolutionKernel>();
    // The second channel serves as the impulse response and the first as the signal.
    kernel->build(programme().channel(1), kRate, 0);
    auto convolver = std::make_shared<dsp::fx::PartitionedConvolver>();
    convolver->bind(kernel, 0);
    auto out = std::make_shared<std::vector<float>>(size_t(programme().frames));
    return [convolver, out] {
        // 192,000 frames are exactly 375 blocks of 512, so no short last block arises. A programme
        // length that is not a multiple of 512 would run past both buffers.
        for (core::Frames at = 0; at < programme().frames; at += 512)
            convolver->process(programme().channel(0) + at, out->data() + at, 512);
    };
}

// A real-time effect of the catalog over the programme in 512-frame blocks.
std::function<void()> effectRun(const char *id, const core::ParamValues &values)
{
    std::shared_ptr<core::EffectProcessor> processor = bench::builtinEffect(id)->makeProcessor();
    processor->setParams(values);
    // The block size announced here is the largest the loop below passes, so the two values must
    // change together.
    processor->prepare({kRate, 2, 512, false});
    // Processing is in place, so a private copy keeps the shared programme intact for the other
    // kernels.
    auto buffer = std::make_shared<core::AudioBuffer>(programme());
    return [processor, buffer] {
        float *channels[2];
        for (core::Frames at = 0; at < buffer->frames; at += 512) {
            channels[0] = buffer->channel(0) + at;
            channels[1] = buffer->channel(1) + at;
            processor->process(core::AudioBlock{channels, 2, std::min<core::Frames>(512, buffer->frames - at)});
        }
    };
}

std::function<void()> peaksRun()
{
    return [] {
        dsp::MemorySource source(programme(), kRate);
        benchmark::DoNotOptimize(media::buildPeaks(source));
    };
}

core::ParamValues mixAll()
{
    core::ParamValues values;
    values.numbers.insert(QStringLiteral("mix"), 100.0);
    return values;
}

// Listing the cases is cheap: the entries hold only factories, and no processor or audio is made
// until a benchmark runs. The two lambdas without parameters bind an effect's id and values to the
// common effectRun.
std::vector<KernelCase> kernelCases()
{
    const double frames = double(4 * kRate);
    return {
        {"fft4096", fftRun, 4096},
        {"loudness", loudnessRun, frames},
        {"truePeak", truePeakRun, frames},
        {"statistics", statisticsRun, frames},
        {"resampler", resamplerRun, frames / 2},
        {"convolver1s", convolverRun, frames},
        {"studioReverb", [] { return effectRun("studioReverb", mixAll()); }, frames},
        {"denoiser", [] { return effectRun("adaptiveNoiseReduction", {}); }, frames},
        {"deClicker", [] { return effectRun("deClicker", {}); }, frames},
        {"peaks", peaksRun, frames},
    };
}

void runOnPath(benchmark::State &state, const KernelCase &kernel, core::SimdPath path)
{
    // Each side gets its own instance, built under the path it will later run on, so a choice made
    // during setup agrees with the one made while running. The braces end one guard before the
    // next path is set.
    std::function<void()> plainRun, pathRun;
    {
        const core::ScopedSimdPath plain(core::SimdPath::Plain);
        plainRun = kernel.make();
    }
    {
        const core::ScopedSimdPath chosen(path);
        pathRun = kernel.make();
    }
    double plainSeconds = 0.0, pathSeconds = 0.0;
    for (auto _ : state) {
        // Both timed spans include setting the path, so that small cost falls on each side alike.
        auto t0 = bench::Clock::now();
        {
            const core::ScopedSimdPath plain(core::SimdPath::Plain);
            plainRun();
        }
        const double a = bench::secondsSince(t0);
        t0 = bench::Clock::now();
        {
            const core::ScopedSimdPath chosen(path);
            pathRun();
        }
        const double b = bench::secondsSince(t0);
        plainSeconds += a;
        pathSeconds += b;
        // Only the chosen path's time is reported, and it decides how many iterations the library
        // runs. At a speed-up of 10, a row therefore takes about eleven times its reported time.
        state.SetIterationTime(b);
    }
    // For example, 10 iterations over 192,000 frames give 1,920,000; a total of 1.92 ms is then 1
    // ns per frame.
    const double frames = kernel.frames * double(state.iterations());
    state.counters["plain_ns_per_frame"] = plainSeconds / frames * 1e9;
    state.counters["path_ns_per_frame"] = pathSeconds / frames * 1e9;
    state.counters["speedup"] = pathSeconds > 0 ? plainSeconds / pathSeconds : 0.0;
}

// The value is never read; its initializer runs before main and registers the rows, since their
// number depends on the processor.
[[maybe_unused]] const bool registered = [] {
    // With two supported paths the ten kernels give twenty rows. The benchmark lambda captures
    // kernel and path by value because the list is gone by the time it runs.
    for (const KernelCase &kernel : kernelCases())
        for (const core::SimdPath path : core::supportedSimdPaths())
            benchmark::RegisterBenchmark(
                (std::string("BM_KernelPath/") + kernel.name + "/" + core::simdPathName(path)).c_str(),
                [kernel, path](benchmark::State &state) { runOnPath(state, kernel, path); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
