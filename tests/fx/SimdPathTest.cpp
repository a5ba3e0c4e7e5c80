// Every vector path of the effects' kernels against the plain one, on the same inputs.
#include "EffectHarness.h"
#include "dsp/fx/reverb/ConvolutionKernel.h"
#include "dsp/fx/reverb/PartitionedConvolver.h"
#include "support/Signals.h"
#include "support/SimdPaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using core::SimdPath;

namespace {

constexpr double kEps = 1.0 / (1 << 24);

core::AudioBuffer noiseWithClicks(int channels, core::Frames frames)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> x = test::whiteNoise(frames, -20.0, uint32_t(60 + c));
        const std::vector<float> tone = test::sine(440.0 * (c + 1), 48000, frames, -12.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += tone[i] + (i % 4801 == 100 ? 0.8f : 0.0f);
        data.push_back(x);
    }
    return test::bufferOf(data);
}

// The effect's output for the input on the current path: half of it with one setting, the
// rest after a change of `changed` (a glide or a rebuild while audio runs).
core::AudioBuffer effectOutput(const char *id, const core::ParamValues &values, const core::ParamValues &changed,
                               const core::AudioBuffer &input, int rate)
{
    auto processor = test::preparedEffect(id, values, rate, input.channels, 1024);
    core::AudioBuffer buffer = input;
    test::processInBlocks(*processor, buffer, 700, 0, buffer.frames / 2);
    processor->setParams(changed);
    test::processInBlocks(*processor, buffer, 700, buffer.frames / 2);
    return buffer;
}

} // namespace

TEST(SimdPath, RestorationEffectsMatchThePlainPath)
{
    // The click detector's prediction errors and the clip repair's autocorrelation are the
    // plain loops compiled for AVX2 as well: the same operations in the same order, so the
    // same bits. The noise reduction's gain rule is too, but its spectra come from the FFT,
    // whose paths differ by rounding (2 log2(n) eps of the signal each way, n = 2048 here):
    // 64 eps of the largest output bounds that.
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    struct Case {
        const char *id;
        core::ParamValues values;
        core::ParamValues changed;
        bool sameBits;
    } cases[] = {
        {"deClicker", {}, test::numbers({{"threshold", 10}}), true},
        {"deClip", test::numbers({{"clipLevel", -6}}), test::numbers({{"clipLevel", -3}}), true},
        {"adaptiveNoiseReduction", test::numbers({{"reduction", 20}}), test::numbers({{"reduction", 30}}), false},
        {"hissReduction", {}, test::numbers({{"reduction", 30}}), false},
    };
    const core::AudioBuffer input = noiseWithClicks(2, 48000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const auto run = [&] { return effectOutput(c.id, c.values, c.changed, input, 48000); };
        const core::AudioBuffer plain = test::onSimdPath(SimdPath::Plain, run);
        ASSERT_NE(plain.samples, input.samples);
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const core::AudioBuffer vector = test::onSimdPath(path, run);
            const double difference =
                test::largestDifference(vector.samples.data(), plain.samples.data(), plain.samples.size());
            if (c.sameBits)
                EXPECT_TRUE(test::sameBits(vector.samples.data(), plain.samples.data(), plain.samples.size()))
                    << difference;
            else
                EXPECT_LE(difference, 64 * kEps * plain.peak());
        }
    }
}

TEST(SimdPath, StudioReverbMatchesThePlainPathWithinRounding)
{
    // The network's sums are float; the vector paths group them differently and fuse the
    // multiply-adds. Its feedback loses energy on every round trip, so a rounding
    // difference does not build up: 64 eps of the largest output bounds it (measured: under
    // ten, on each path).
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    struct Case {
        int rate;
        int channels;
        double roomSize;
    } cases[] = {{48000, 2, 50}, {48000, 1, 100}, {8000, 6, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, room " << c.roomSize);
        const core::AudioBuffer input = noiseWithClicks(c.channels, 30000);
        const auto run = [&] {
            return effectOutput("studioReverb", test::numbers({{"mix", 100}, {"roomSize", c.roomSize}, {"lfe", 1}}),
                                test::numbers({{"mix", 100}, {"roomSize", 85}, {"decay", 3}, {"dampingHf", 20}}),
                                input, c.rate);
        };
        const core::AudioBuffer plain = test::onSimdPath(SimdPath::Plain, run);
        const double peak = plain.peak();
        ASSERT_GT(peak, 0.01);
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const core::AudioBuffer vector = test::onSimdPath(path, run);
            EXPECT_LE(test::largestDifference(vector.samples.data(), plain.samples.data(), plain.samples.size()),
                      64 * kEps * peak);
        }
    }
}

TEST(SimdPath, PartitionedConvolutionMatchesThePlainPathWithinRounding)
{
    // Each output is a float sum over the head partition (the dot product) plus the tail
    // from the spectra (the multiply-accumulate), both rounded on each path: they may
    // differ by the roundoff of both, a few eps times the sum of |h| |x| over the kernel,
    // which for noise is about sqrt(L) times the output's RMS.
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    const std::vector<float> x = test::whiteNoise(20000, -10.0, 7);
    for (const int length : {40, 1000, 12000}) {
        SCOPED_TRACE(length);
        const std::vector<float> h = test::whiteNoise(length, -20.0, uint32_t(length));
        auto kernel = std::make_shared<dsp::fx::ConvolutionKernel>();
        kernel->build(h.data(), int64_t(h.size()), 0);
        const auto run = [&] {
            dsp::fx::PartitionedConvolver convolver;
            convolver.bind(kernel, 13);
            std::vector<float> y(x.size());
            for (size_t at = 0; at < x.size(); at += 333)
                convolver.process(x.data() + at, y.data() + at, std::min<int64_t>(333, int64_t(x.size() - at)));
            return y;
        };
        const std::vector<float> plain = test::onSimdPath(SimdPath::Plain, run);
        double hSum = 0.0;
        for (const float v : h)
            hSum += std::fabs(v);
        double xPeak = 0.0;
        for (const float v : x)
            xPeak = std::max(xPeak, double(std::fabs(v)));
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const std::vector<float> vector = test::onSimdPath(path, run);
            EXPECT_LE(test::largestDifference(vector.data(), plain.data(), plain.size()), 8 * kEps * hSum * xPeak);
        }
    }
}
