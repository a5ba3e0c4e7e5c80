/*
 * Checks windowed-sinc rate conversion against signals whose value is known at any fractional
 * position. Whole-buffer resampling is compared with an ideal sine, then serves as the reference
 * for the streaming resampler, which is fed random block sizes and must give the same samples. The
 * oversampler is checked for constant input, for interpolation between samples and for an
 * up-and-down round trip. Comparisons with an ideal sine skip the start, where filters reach
 * before the first sample.
 */
#include "dsp/Oversampler.h"
#include "dsp/SincKernel.h"
#include "dsp/StreamResampler.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace cv;

namespace {

// Unit amplitude and zero phase at position 0. The position is in samples at the given rate and
// may be fractional, which is how filter delays are expressed below.
double ideal(double frequency, int rate, double position)
{
    return std::sin(2.0 * std::numbers::pi * frequency * position / rate);
}

} // namespace

TEST(SincKernel, QualitiesAndLengths)
{
    // Comparing addresses shows that out-of-range qualities clamp to 0 and 3, and that equal
    // qualities share one kernel object.
    EXPECT_EQ(&dsp::sincKernel(-1), &dsp::sincKernel(0));
    EXPECT_EQ(&dsp::sincKernel(7), &dsp::sincKernel(3));
    const dsp::SincKernel &k = dsp::sincKernel(1);
    EXPECT_EQ(k.zeroCrossings, 24);
    EXPECT_EQ(k.resolution, 512);
    // The 12288 steps need 12290 entries, so index 12288 and the one after it both exist.
    EXPECT_EQ(k.table.size(), size_t(24 * 512 + 2));
    EXPECT_NEAR(k.cutoff, 1.0 - (80.0 - 7.95) / (24 * 28.72), 1e-12);
    EXPECT_EQ(k.at(24.0 * 512), 0.0f);

    // 10 frames at ratio 1000 give 1000, as ratio 100 would, and 3 x 0.5 = 1.5 becomes 2.
    EXPECT_EQ(dsp::resampledLength(0, 2.0), 0);
    EXPECT_EQ(dsp::resampledLength(10, 1000.0), 1000);
    EXPECT_EQ(dsp::resampledLength(44100, 48000.0 / 44100.0), 48000);
    EXPECT_EQ(dsp::resampledLength(3, 0.5), 2);
}

TEST(SincKernel, ResampleBuffer)
{
    const std::vector<float> tone = test::sine(1000, 44100, 44100);
    const core::AudioBuffer in = test::bufferOf({tone, tone});
    const core::AudioBuffer same = dsp::resampleBuffer(in, 44100, 44100, 2);
    EXPECT_EQ(same.samples, in.samples);

    const core::AudioBuffer up = dsp::resampleBuffer(in, 44100, 48000, 2);
    ASSERT_EQ(up.frames, 48000);
    ASSERT_EQ(up.channels, 2);
    double worst = 0.0;
    // The margins leave out the ends, where the kernel reaches past the available input.
    for (int i = 2000; i < 46000; ++i)
        worst = std::max(worst, std::abs(up.channel(1)[i] - ideal(1000, 48000, i)));
    EXPECT_LT(worst, 1e-3);

    // A tone above the new Nyquist frequency is filtered out, not folded back.
    const std::vector<float> high = test::sine(12000, 48000, 48000);
    // 48000 / 3 = 16000 Hz, where an unfiltered 12 kHz tone would fold to 4 kHz.
    const std::vector<float> down = dsp::resampleSignal(high.data(), int64_t(high.size()), 1.0 / 3.0, 1);
    ASSERT_EQ(down.size(), 16000u);
    EXPECT_LT(test::rmsDb(down.data() + 2000, 12000), -60.0);
}

TEST(StreamResampler, MatchesWholeSignalResampling)
{
    const std::vector<float> x = test::whiteNoise(20000, -10.0, 9);
    for (double ratio : {1.0, 48000.0 / 44100.0, 0.5}) {
        SCOPED_TRACE(ratio);
        dsp::StreamResampler stream;
        stream.setup(ratio, 1, 256);
        std::vector<float> out;
        std::mt19937 gen(1);
        std::vector<float> block(static_cast<size_t>(stream.maxOutput(256)));
        for (size_t done = 0; done < x.size();) {
            // Blocks of 1 to 256 frames, cut to what is left. The fixed seed repeats the same
            // split for each ratio.
            const int n = std::min(int(gen() % 256) + 1, int(x.size() - done));
            const int got = stream.process(x.data() + done, n, block.data(), int(block.size()));
            out.insert(out.end(), block.begin(), block.begin() + got);
            done += size_t(n);
        }
        // An output needs halfWidth inputs beyond its position before it is produced.
        const auto expectedCount = int64_t(std::floor((double(x.size()) - 1 - stream.halfWidth()) * ratio)) + 1;
        // At ratio 1 the formula gives 20000 - halfWidth. Nothing flushes the stream, so its
        // output ends before the whole-signal result.
        EXPECT_NEAR(double(out.size()), double(expectedCount), 1.0);
        const std::vector<float> whole = dsp::resampleSignal(x.data(), int64_t(x.size()), ratio, 1);
        // The same index means the same position in both results, so the stream must be a prefix
        // of the whole.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], whole[i], 1e-5) << i;
    }
    // At ratio 1 output o is input o: no shift in content below the band edge.
    dsp::StreamResampler unity;
    unity.setup(1.0, 1, 512);
    const std::vector<float> tone = test::sine(1000, 48000, 4096);
    std::vector<float> out(static_cast<size_t>(unity.maxOutput(4096)));
    const int got = unity.process(tone.data(), 4096, out.data(), int(out.size()));
    EXPECT_EQ(got, 4096 - unity.halfWidth());
    for (int i = 100; i < got; ++i)
        ASSERT_NEAR(out[size_t(i)], tone[size_t(i)], 1e-3) << i;
}

TEST(StreamResampler, EdgesAndStarvedOutput)
{
    dsp::StreamResampler none;
    float out[8];
    const float in[4] = {1, 2, 3, 4};
    EXPECT_EQ(none.process(in, 4, out, 8), 0); // not set up

    dsp::StreamResampler s;
    s.setup(2.0, 0, 16);
    EXPECT_EQ(s.process(in, -1, out, 8), 0);
    // Latency counts output frames: halfWidth input frames times the ratio, rounded up.
    EXPECT_EQ(s.latency(), int(std::ceil(s.halfWidth() * 2.0)));
    EXPECT_EQ(s.maxOutput(10), 22);
    // Without output room the history keeps only what fits; it never overflows.
    const std::vector<float> x = test::whiteNoise(5000, -10.0, 2);
    for (size_t i = 0; i + 16 <= x.size(); i += 16)
        EXPECT_EQ(s.process(x.data() + i, 16, nullptr, 0), 0);
    std::vector<float> room(static_cast<size_t>(s.maxOutput(16)));
    // Null input with a positive count is accepted, and output resumes after the starved calls.
    EXPECT_GT(s.process(nullptr, 16, room.data(), int(room.size())), 0);
}

TEST(Oversampler, PrepareClampsAndPassesDc)
{
    dsp::Oversampler o;
    o.prepare(0, 5, 90);
    EXPECT_EQ(o.factor(), 1);
    EXPECT_EQ(o.tapsPerPhase(), 6);
    const float in[3] = {0.1f, -0.2f, 0.3f};
    float out[3];
    o.upsample(in, 3, out);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(in, in + 3));
    o.prepare(20, 8, 90);
    EXPECT_EQ(o.factor(), 16);

    o.prepare(4, 16, 90);
    const std::vector<float> ones(64, 1.0f);
    std::vector<float> up(64 * 4);
    o.upsample(ones.data(), 64, up.data());
    // The first 16 inputs (64 outputs) still see history from before the signal. Later each phase
    // sees only ones, so its taps must sum to 1.
    for (size_t i = 16 * 4; i < up.size(); ++i)
        ASSERT_NEAR(up[i], 1.0f, 1e-5) << i;
}

TEST(Oversampler, InterpolatesAndRoundTripsASine)
{
    const int factor = 4, taps = 16, rate = 48000;
    const double f = 2000.0;
    const std::vector<float> x = test::sine(f, rate, 4000);
    dsp::Oversampler o;
    o.prepare(factor, taps, 90);
    std::vector<float> up(x.size() * factor);
    o.upsample(x.data(), int(x.size()), up.data());
    // Output k of input n lies at n - taps/2 + k/factor.
    for (size_t i = 200; i < up.size(); ++i) {
        // For i = 203 this is 50 - 8 + 3/4 = 42.75.
        const double position = double(i / factor) - taps / 2 + double(i % factor) / factor;
        ASSERT_NEAR(up[i], ideal(f, rate, position), 2e-3) << i;
    }
    std::vector<float> back(x.size());
    // The count is in base-rate frames: 4000 outputs from 16000 oversampled inputs. Each direction
    // delays by taps / 2 = 8, hence the 16 below.
    o.downsample(up.data(), int(x.size()), back.data());
    for (size_t i = 200; i < back.size(); ++i)
        ASSERT_NEAR(back[i], ideal(f, rate, double(i) - taps), 2e-3) << i;
}
