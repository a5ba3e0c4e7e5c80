// Every vector path of the core kernels against the plain one, on the same inputs. The
// plain kernels are what a processor without AVX2 runs; a machine with AVX-512 otherwise
// never runs them, nor the AVX2 path.
#include "core/ChannelLayout.h"
#include "core/SimdPath.h"
#include "dsp/AmplitudeStatistics.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MemorySource.h"
#include "dsp/RealFft.h"
#include "dsp/TruePeakDetector.h"
#include "support/Signals.h"
#include "support/SimdPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using core::SimdPath;

namespace {

// Single-precision unit roundoff.
constexpr double kEps = 1.0 / (1 << 24);

double norm(const std::vector<float> &x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += double(v) * v;
    return std::sqrt(sum);
}

double differenceNorm(const std::vector<float> &a, const std::vector<float> &b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(sum);
}

} // namespace

TEST(SimdPath, RequestGivesAPathTheProcessorRuns)
{
    struct Case {
        const char *name;
        SimdPath supported;
        SimdPath expected;
    } cases[] = {
        {nullptr, SimdPath::Avx512, SimdPath::Avx512},
        {"plain", SimdPath::Avx512, SimdPath::Plain},
        {"avx2", SimdPath::Avx512, SimdPath::Avx2},
        {"avx512", SimdPath::Avx2, SimdPath::Avx2},
        {"avx2", SimdPath::Plain, SimdPath::Plain},
        {"AVX2", SimdPath::Avx512, SimdPath::Avx512},
        {"", SimdPath::Avx2, SimdPath::Avx2},
        {"sse", SimdPath::Avx2, SimdPath::Avx2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(unset)");
        EXPECT_EQ(core::detail::requestedSimdPath(c.name, c.supported), c.expected);
    }

    const SimdPath before = core::simdPath();
    {
        const core::ScopedSimdPath plain(SimdPath::Plain);
        EXPECT_EQ(core::simdPath(), SimdPath::Plain);
        const core::ScopedSimdPath widest(SimdPath::Avx512);
        EXPECT_EQ(core::simdPath(), core::supportedSimdPath());
    }
    EXPECT_EQ(core::simdPath(), before);
}

TEST(SimdPath, FftMatchesThePlainPathWithinRounding)
{
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    // Sizes below the vector kernels' threshold, with an odd number of radix-2 bits, and
    // past the cache blocking. An FFT's error grows with log2(n): a path may differ from
    // another by the roundoff of both, c log2(n) eps ||X|| each (the spectrum's norm is
    // sqrt(n) times the signal's); c = 2 holds radix-4 butterflies with rounded twiddles.
    for (const int n : {16, 32, 64, 128, 1024, 8192, 65536}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = test::whiteNoise(n, -10.0, uint32_t(n));
        const auto fft = dsp::RealFft::shared(n);
        const auto run = [&] {
            std::vector<float> spectrum(size_t(n) + 2), back(size_t(n) + 2);
            fft->forward(x.data(), spectrum.data());
            fft->inverse(spectrum.data(), back.data());
            back.resize(size_t(n));
            return std::make_pair(spectrum, back);
        };
        const auto plain = test::onSimdPath(SimdPath::Plain, run);
        const double bound = 2.0 * 2.0 * std::log2(n) * kEps;
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const auto vector = test::onSimdPath(path, run);
            EXPECT_LE(differenceNorm(vector.first, plain.first), bound * norm(plain.first));
            EXPECT_LE(differenceNorm(vector.second, plain.second), 2.0 * bound * norm(x));
        }
    }
}

TEST(SimdPath, LoudnessMatchesThePlainPathWithinRounding)
{
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    // The K-weighting runs in double, so fused multiply-adds move a block's energy by about
    // 1e-15 of itself: far below 1e-9 LU, which is nothing any reading shows. Odd channel
    // counts take the single-channel filter for the last channel, even ones the pairs.
    struct Case {
        int rate;
        int channels;
    } cases[] = {{48000, 2}, {44100, 1}, {96000, 3}, {8000, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back(test::whiteNoise(9 * c.rate + 123, -23.0 - 3 * ch, uint32_t(40 + ch)));
        const core::AudioBuffer buffer = test::bufferOf(channels);
        const auto run = [&] {
            dsp::LoudnessResult result;
            dsp::LoudnessMeter meter;
            meter.configure(c.rate, core::fromChannelCount(c.channels), {true, true, 0});
            std::vector<const float *> pointers(size_t(c.channels));
            for (core::Frames at = 0; at < buffer.frames; at += 1000) {
                for (int ch = 0; ch < c.channels; ++ch)
                    pointers[size_t(ch)] = buffer.channel(ch) + at;
                meter.process(pointers.data(), std::min<core::Frames>(1000, buffer.frames - at));
            }
            meter.finish(result);
            return result;
        };
        const dsp::LoudnessResult plain = test::onSimdPath(SimdPath::Plain, run);
        ASSERT_TRUE(plain.valid);
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const dsp::LoudnessResult vector = test::onSimdPath(path, run);
            EXPECT_NEAR(vector.integratedLufs, plain.integratedLufs, 1e-9);
            EXPECT_NEAR(vector.rangeLu, plain.rangeLu, 1e-9);
            EXPECT_NEAR(vector.maxMomentaryLufs, plain.maxMomentaryLufs, 1e-9);
            EXPECT_NEAR(vector.maxShortTermLufs, plain.maxShortTermLufs, 1e-9);
            EXPECT_NEAR(vector.truePeakDb, plain.truePeakDb, 1e-4);
            EXPECT_EQ(vector.samplePeakDb, plain.samplePeakDb);
            ASSERT_EQ(vector.history.size(), plain.history.size());
            for (qsizetype i = 0; i < plain.history.size(); ++i) {
                EXPECT_NEAR(vector.history[i].first, plain.history[i].first, 1e-4) << i;
                EXPECT_NEAR(vector.history[i].second, plain.history[i].second, 1e-4) << i;
            }
        }
    }
}

TEST(SimdPath, TruePeakMatchesThePlainPathWithinRounding)
{
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    // Each interpolated value is a float sum of 24 products: the paths may each be off by
    // 24 eps times the sum of |tap x sample|, which stays below 1.5 times the peak input
    // for these filters. Quiet noise with a few loud bursts makes the groups that skip the
    // filter matter too. A rate of 192 kHz has no interpolation and must match exactly.
    for (const int rate : {44100, 96000, 192000}) {
        SCOPED_TRACE(rate);
        std::vector<float> x = test::whiteNoise(rate / 2, -30.0, 7);
        const std::vector<float> burst = test::sine(rate / 4.1, rate, 300, -0.5, 0.3);
        for (const size_t at : {size_t(1000), size_t(rate / 5), x.size() - 100})
            for (size_t i = 0; i < burst.size() && at + i < x.size(); ++i)
                x[at + i] = burst[i];
        const auto run = [&] {
            dsp::TruePeakDetector detector;
            detector.configure(rate);
            for (size_t at = 0; at < x.size(); at += 777)
                detector.process(x.data() + at, int(std::min<size_t>(777, x.size() - at)));
            return std::make_pair(detector.truePeak(), detector.samplePeak());
        };
        const auto plain = test::onSimdPath(SimdPath::Plain, run);
        ASSERT_GT(plain.first, 0.9f);
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const auto vector = test::onSimdPath(path, run);
            EXPECT_EQ(vector.second, plain.second);
            if (rate >= 160000)
                EXPECT_EQ(vector.first, plain.first);
            else
                EXPECT_NEAR(vector.first, plain.first, 2 * 24 * kEps * 1.5 * plain.second);
        }
    }
}

TEST(SimdPath, StatisticsMatchThePlainPath)
{
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    // Counts, extremes, positions and bit depth are exact on every path; only the sums of
    // squares (in double, fused on the vector path) round differently, by about 1e-16 of
    // the sum, so RMS and DC agree to 1e-9 dB and 1e-12.
    const int rate = 48000;
    const int frames = 3 * rate + 17;
    std::vector<float> whole = test::whiteNoise(frames, -12.0, 11);
    for (float &v : whole)
        v = std::round(std::clamp(v, -1.0f, 1.0f) * 32767.0f) / 32768.0f; // 16-bit data
    for (int i = 5000; i < 5010; ++i)
        whole[size_t(i)] = 32767.0f / 32768.0f; // a clipped run
    std::vector<float> floating = test::whiteNoise(frames, -6.0, 12);
    floating[777] = std::numeric_limits<float>::quiet_NaN();
    floating[frames - 3] = std::numeric_limits<float>::infinity();
    const core::AudioBuffer buffer = test::bufferOf({whole, floating});
    const auto run = [&] {
        dsp::MemorySource source(buffer, rate);
        return dsp::computeStatistics(source, 0, frames, dsp::StatisticsOptions{});
    };
    const dsp::AmplitudeStatistics plain = test::onSimdPath(SimdPath::Plain, run);
    ASSERT_TRUE(plain.valid);
    ASSERT_EQ(plain.channels.size(), 2);
    EXPECT_EQ(plain.channels[0].bitsUsed, 16);
    EXPECT_TRUE(plain.channels[1].floatSamples);
    for (const SimdPath path : wider) {
        SCOPED_TRACE(core::simdPathName(path));
        const dsp::AmplitudeStatistics vector = test::onSimdPath(path, run);
        ASSERT_TRUE(vector.valid);
        EXPECT_NEAR(vector.integratedLufs, plain.integratedLufs, 1e-9);
        EXPECT_NEAR(vector.rangeLu, plain.rangeLu, 1e-9);
        for (qsizetype c = 0; c <= plain.channels.size(); ++c) {
            SCOPED_TRACE(c);
            const dsp::ChannelStatistics &a = c < plain.channels.size() ? vector.channels[c] : vector.total;
            const dsp::ChannelStatistics &b = c < plain.channels.size() ? plain.channels[c] : plain.total;
            EXPECT_EQ(a.frames, b.frames);
            EXPECT_EQ(a.peakDb, b.peakDb);
            EXPECT_EQ(a.peakPosition, b.peakPosition);
            EXPECT_EQ(a.minSample, b.minSample);
            EXPECT_EQ(a.maxSample, b.maxSample);
            EXPECT_EQ(a.minPosition, b.minPosition);
            EXPECT_EQ(a.maxPosition, b.maxPosition);
            EXPECT_EQ(a.clippedSamples, b.clippedSamples);
            EXPECT_EQ(a.bitsUsed, b.bitsUsed);
            EXPECT_EQ(a.floatSamples, b.floatSamples);
            EXPECT_EQ(a.histogram, b.histogram);
            EXPECT_NEAR(a.rmsDb, b.rmsDb, 1e-9);
            EXPECT_NEAR(a.rmsMinDb, b.rmsMinDb, 1e-9);
            EXPECT_NEAR(a.rmsMaxDb, b.rmsMaxDb, 1e-9);
            EXPECT_NEAR(a.dcOffset, b.dcOffset, 1e-12);
            EXPECT_NEAR(a.truePeakDb, b.truePeakDb, 1e-4);
        }
    }
}
