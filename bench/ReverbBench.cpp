// Reverbs side by side with references, in one run:
// - the zero-latency partitioned convolution of a 4-second stereo impulse at 48 kHz, per
//   512-frame block, against a plain FFT convolution of the same impulse (FFTW overlap-save
//   with one transform covering the whole impulse); ratio = plain / partitioned.
// - the studio reverb over a 60-second 48 kHz stereo buffer against the `sox reverb`
//   command on the same programme as a WAV file (goal: at least 2x faster). Rows report
//   ours (in memory, 4096-frame blocks as offline rendering runs them), the sox command,
//   sox copying the file without effects, the command over ours and the command less the
//   copy over ours.

#include "BenchSupport.h"

#include "core/AudioBlock.h"
#include "core/AudioBuffer.h"
#include "dsp/fx/reverb/ConvolutionKernel.h"
#include "dsp/fx/reverb/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int64_t kImpulseFrames = int64_t(kRate) * 4;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Gaussian noise that repeats for a given seed, so successive runs measure the same data. With a
// positive decaySeconds the level falls by a factor of e in that time: 1.0 over the 4-second
// impulse ends near e^-4, about 0.018. Zero keeps the level flat.
std::vector<float> noise(int64_t frames, uint32_t seed, double decaySeconds = 0.0)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 0.3f);
    std::vector<float> x(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        x[size_t(i)] = dist(gen) * (decaySeconds > 0 ? float(std::exp(-double(i) / (decaySeconds * kRate))) : 1.0f);
    return x;
}

// Plain overlap-save: every block transforms the last N input samples (N >= impulse +
// block), multiplies by the impulse's whole spectrum and keeps the last block of the result.
struct PlainFftConvolver {
    int n = 0;
    // The last n input samples, oldest first. They are kept apart from `time` because the inverse
    // transform overwrites `time` with output.
    std::vector<float> history;
    float *time = nullptr;
    fftwf_complex *spectrum = nullptr;
    std::vector<float> impulseRe;
    std::vector<float> impulseIm;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    // Borrows the working buffers once to transform the zero-padded impulse and keeps the result
    // in impulseRe and impulseIm. The history starts silent, so the first blocks are convolved as
    // if zeros came before them.
    explicit PlainFftConvolver(const std::vector<float> &impulse)
    {
        // Smallest power of two that holds the impulse and one block: 192000 + 512 = 192512 gives
        // n = 262144.
        n = 1;
        while (n < int(impulse.size()) + kBlock)
            n *= 2;
        time = fftwf_alloc_real(size_t(n));
        spectrum = fftwf_alloc_complex(size_t(n / 2 + 1));
        forward = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE);
        // The buffers are filled after planning because FFTW may overwrite its arrays while
        // planning with flags other than FFTW_ESTIMATE.
        std::fill(time, time + n, 0.0f);
        std::copy(impulse.begin(), impulse.end(), time);
        fftwf_execute(forward);
        impulseRe.resize(size_t(n / 2 + 1));
        impulseIm.resize(size_t(n / 2 + 1));
        // FFTW does not normalise, so a forward and an inverse transform together scale by n.
        // Dividing the impulse spectrum by n here saves a scaling pass in every block. A real
        // input needs just n / 2 + 1 bins.
        for (int k = 0; k <= n / 2; ++k) {
            impulseRe[size_t(k)] = spectrum[k][0] / float(n);
            impulseIm[size_t(k)] = spectrum[k][1] / float(n);
        }
        history.assign(size_t(n), 0.0f);
    }
    ~PlainFftConvolver()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(spectrum);
    }

    // Takes and returns exactly kBlock samples. The history moves left by one block and the new
    // input goes at its end, so the cost per call is two transforms of the full length n, however
    // short the block is.
    void process(const float *in, float *out)
    {
        std::copy(history.begin() + kBlock, history.end(), history.begin());
        std::copy(in, in + kBlock, history.end() - kBlock);
        std::copy(history.begin(), history.end(), time);
        fftwf_execute(forward);
        for (int k = 0; k <= n / 2; ++k) {
            const float re = spectrum[k][0] * impulseRe[size_t(k)] - spectrum[k][1] * impulseIm[size_t(k)];
            const float im = spectrum[k][0] * impulseIm[size_t(k)] + spectrum[k][1] * impulseRe[size_t(k)];
            // Both parts are computed before the bin is written, since im still needs the old real
            // part.
            spectrum[k][0] = re;
            spectrum[k][1] = im;
        }
        fftwf_execute(inverse);
        // The product is a circular convolution, whose early outputs wrap around to the end of the
        // buffer. The last block is free of that: its first index is 262144 - 512 = 261632, and
        // the impulse reaches back at most 191999 samples from there, which stays inside the
        // buffer.
        std::copy(time + n - kBlock, time + n, out);
    }
};

// Times both convolvers on the same input and impulses, one pass after the other in each
// iteration. Their state carries over between iterations. The manual time is the sum of both
// passes, so the comparison is in the counters and not in the reported time.
void BM_ConvolutionBlock(benchmark::State &state)
{
    std::vector<float> impulse[2] = {noise(kImpulseFrames, 1, 1.0), noise(kImpulseFrames, 2, 1.0)};
    const std::vector<float> input = noise(int64_t(kRate) * 2, 3);
    // Integer division drops the incomplete last block: 96000 / 512 gives 187 blocks.
    const int blocks = int(input.size()) / kBlock;

    cv::dsp::fx::PartitionedConvolver ours[2];
    for (int c = 0; c < 2; ++c) {
        auto kernel = std::make_shared<cv::dsp::fx::ConvolutionKernel>();
        kernel->build(impulse[c].data(), kImpulseFrames, 0);
        ours[c].bind(kernel, c * kernel->partitionSize / 2);
    }
    PlainFftConvolver plain0(impulse[0]);
    PlainFftConvolver plain1(impulse[1]);
    // Each convolver owns its FFTW plans and buffers and frees them in its destructor, so the
    // array points at the two objects instead of copying them.
    PlainFftConvolver *plain[2] = {&plain0, &plain1};
    std::vector<float> out(kBlock);

    double oursSeconds = 0.0;
    double plainSeconds = 0.0;
    int64_t done = 0;
    for (auto _ : state) {
        // Whole runs of blocks, so the per-period FFT work of the partitions is included.
        auto t0 = Clock::now();
        for (int b = 0; b < blocks; ++b)
            for (int c = 0; c < 2; ++c)
                ours[c].process(input.data() + size_t(b) * kBlock, out.data(), kBlock);
        const double a = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        t0 = Clock::now();
        for (int b = 0; b < blocks; ++b)
            for (int c = 0; c < 2; ++c)
                plain[c]->process(input.data() + size_t(b) * kBlock, out.data());
        const double p = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        oursSeconds += a;
        plainSeconds += p;
        // One counted block covers both channels, so the per-block counters give the cost of a
        // stereo block.
        done += blocks;
        state.SetIterationTime(a + p);
    }
    state.counters["ours_us_per_block"] = oursSeconds / double(done) * 1e6;
    state.counters["plain_us_per_block"] = plainSeconds / double(done) * 1e6;
    state.counters["ratio"] = plainSeconds / oursSeconds;
}
BENCHMARK(BM_ConvolutionBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int64_t kProgrammeFrames = int64_t(kRate) * 60;

// Built on the first call and shared afterwards, so our reverb and the WAV file for sox get the
// same samples. The channels use different seeds and are therefore uncorrelated.
const cv::core::AudioBuffer &programme()
{
    static const cv::core::AudioBuffer buffer = [] {
        cv::core::AudioBuffer b(2, kProgrammeFrames);
        const std::vector<float> left = noise(kProgrammeFrames, 11);
        const std::vector<float> right = noise(kProgrammeFrames, 12);
        std::copy(left.begin(), left.end(), b.channel(0));
        std::copy(right.begin(), right.end(), b.channel(1));
        return b;
    }();
    return buffer;
}

QString tempPath(const char *name) { return QDir::temp().filePath(QString::fromLatin1(name)); }

// Writes the programme once per process as an interleaved 32-bit float WAV and returns its path,
// or an empty string if the file cannot be opened. The QFile closes when the lambda returns,
// before sox reads the file.
QString wavFile()
{
    static const QString path = [] {
        const QString p = tempPath("wl-reverb-bench.wav");
        const auto &b = programme();
        std::vector<float> x(size_t(kProgrammeFrames) * 2);
        for (int64_t i = 0; i < kProgrammeFrames; ++i) {
            x[size_t(2 * i)] = b.channel(0)[i];
            x[size_t(2 * i + 1)] = b.channel(1)[i];
        }
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        const auto dataBytes = quint32(x.size() * sizeof(float));
        auto u32 = [&f](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [&f](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
        f.write("RIFF");
        // The RIFF size leaves out its own 8-byte chunk header, hence 36 and not 44 bytes on top
        // of the data: 23040000 data bytes give 23040036.
        u32(36 + dataBytes);
        f.write("WAVEfmt ");
        u32(16);
        u16(3); // IEEE float
        u16(2);
        u32(kRate);
        // Bytes per second: two channels of 4 bytes make 8 bytes per frame, the block alignment
        // written next.
        u32(kRate * 8);
        u16(8);
        u16(32);
        f.write("data");
        u32(dataBytes);
        f.write(reinterpret_cast<const char *>(x.data()), qint64(dataBytes));
        return p;
    }();
    return path;
}

// Returns the wall time of one sox run, including process start, reading the WAV and writing
// headerless float output. An empty effects list gives the plain copy. A crash or a nonzero exit
// code returns -1, which callers must test before adding up times.
double runSox(const QStringList &effects)
{
    const auto t0 = Clock::now();
    QProcess sox;
    sox.start(QStringLiteral("sox"), QStringList{wavFile(), QStringLiteral("-t"), QStringLiteral("raw"),
                                                 QStringLiteral("-e"), QStringLiteral("floating-point"),
                                                 QStringLiteral("-b"), QStringLiteral("32"),
                                                 tempPath("wl-reverb-bench.f32")}
                                         + effects);
    sox.waitForFinished(-1);
    const double seconds = secondsSince(t0);
    return sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0 ? seconds : -1.0;
}

void BM_StudioReverbVsSox(benchmark::State &state)
{
    // Creates the file up front. runSox calls wavFile() after starting its clock, so otherwise the
    // first timing would include writing the file.
    wavFile();
    double copy = 1e9;
    // The faster of two copies becomes the baseline, so a slow first read of the file does not
    // inflate it.
    for (int r = 0; r < 2; ++r)
        copy = std::min(copy, runSox({}));
    // Room of the same scale, 50 % reverberance and HF damping, 20 ms pre-delay.
    const QStringList soxEffects = {"reverb", "50", "50", "100", "100", "20"};
    double ours = 0.0;
    double theirs = 0.0;
    cv::core::AudioBuffer out;
    for (auto _ : state) {
        // The reverb works in place, so each iteration starts from a fresh copy, made before the
        // clock starts.
        out = programme();
        // Creating and preparing the processor is timed too, as the sox time also includes its
        // setup.
        auto t0 = Clock::now();
        // Through the catalog, whose factory fills the values left out with the defaults.
        const std::unique_ptr<cv::core::EffectProcessor> made = cv::bench::builtinEffect("studioReverb")->makeProcessor();
        cv::core::EffectProcessor &reverb = *made;
        reverb.setParams({});
        reverb.prepare({kRate, 2, 4096, true});
        float *channels[2];
        // The stride equals the block length given to prepare(). The last block is shorter: 703
        // blocks of 4096 leave 512 frames.
        for (int64_t h = 0; h < kProgrammeFrames; h += 4096) {
            channels[0] = out.channel(0) + h;
            channels[1] = out.channel(1) + h;
            reverb.process({channels, 2, std::min<int64_t>(4096, kProgrammeFrames - h)});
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
    // `theirs` sums n runs while `copy` is a single run, hence copy * n. With n = 3, theirs = 3.0
    // s, copy = 0.2 s and ours = 0.6 s, ratio is 5.0 and ratio_reverb is 4.0.
    state.counters["ratio_reverb"] = (theirs - copy * n) / ours;
}
BENCHMARK(BM_StudioReverbVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
