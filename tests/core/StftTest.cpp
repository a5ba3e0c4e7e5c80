/*
 * Checks the short-time Fourier code on two levels: a kernel that windows, transforms and
 * normalises single frames, and a stream that runs such frames over input arriving in blocks. The
 * kernel tests cover which settings are refused and when overlapping frames add back up to the
 * input. The stream tests all follow one cycle: push up to a hop boundary, analyse and synthesise
 * once the hop is full, then pull as many samples as were pushed. With unedited spectra that cycle
 * must return the input delayed by the latency, whatever the block size.
 */
#include "dsp/StftKernel.h"
#include "dsp/StftStream.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace cv::dsp;

namespace {

StftSettings settingsOf(int fftSize, int hop, int analysis = WindowHann, int synthesis = WindowHann)
{
    return StftSettings{fftSize, hop, analysis, synthesis, 8.6};
}

// Runs a stream over a whole signal in blocks of blockSize, leaving the spectra as they are.
std::vector<std::vector<float>> streamThrough(StftStream &stream, const std::vector<std::vector<float>> &input,
                                              int blockSize)
{
    // The input needs at least one channel, and the others must be no shorter than the first,
    // whose length sets the total.
    const int channels = int(input.size());
    const int total = int(input[0].size());
    std::vector<std::vector<float>> in = input;
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(total)));
    std::vector<const float *> inPtr(static_cast<size_t>(channels));
    std::vector<float *> outPtr(static_cast<size_t>(channels));
    for (int start = 0; start < total; start += blockSize) {
        const int count = std::min(blockSize, total - start);
        for (int c = 0; c < channels; ++c) {
            inPtr[size_t(c)] = in[size_t(c)].data() + start;
            outPtr[size_t(c)] = out[size_t(c)].data() + start;
        }
        int done = 0;
        while (done < count) {
            // No push may cross a hop boundary, so blocks are split there. With hop 512 and blocks
            // of 480, the first block goes in whole and the second as 32 samples, a frame, then
            // 448.
            const int e = std::min(stream.hop() - stream.inputFill(), count - done);
            stream.pushInput(inPtr.data(), done, e);
            // The frame has to run as soon as the hop is full: it empties the fill count, and with
            // a full count the next e would be 0 and the loop would never advance.
            if (stream.inputFill() == stream.hop()) {
                stream.analyseFrame();
                stream.synthesiseFrame();
            }
            // Pulling comes after the frame because the sample that completes a hop already needs
            // that frame's output. At FFT size 2048, input 2047 completes the frame over 0 to
            // 2047, and output 2047 is input 0.
            stream.pullOutput(outPtr.data(), done, e);
            done += e;
        }
    }
    return out;
}

} // namespace

TEST(StftKernel, RejectsUnusableSettings)
{
    struct Case {
        int fftSize, hop;
    };
    // 1000 and 12 are not powers of two, while 4 and 2097152 are but must be refused for their
    // size. A hop of 0 would never advance, and 1025 is one past the largest hop for 1024.
    const Case cases[] = {{1000, 250}, {4, 1}, {12, 3}, {1024, 0}, {1024, 1025}, {2097152, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fftSize << "/" << c.hop);
        const StftKernel kernel(settingsOf(c.fftSize, c.hop));
        EXPECT_FALSE(kernel.valid());
        EXPECT_FALSE(kernel.canReconstruct());
        EXPECT_FALSE(kernel.fft());
        EXPECT_TRUE(kernel.analysisWindow().empty());
        EXPECT_TRUE(kernel.outputWindow().empty());
        StftStream stream;
        EXPECT_FALSE(stream.prepare(settingsOf(c.fftSize, c.hop), 2, 48000));
        EXPECT_FALSE(stream.isPrepared());
    }
}

TEST(StftKernel, OverlapNormalisation)
{
    // Hann at hop N: the overlap sum is the squared window, 0 at the frame start.
    const StftKernel hannNoOverlap(settingsOf(1024, 1024));
    // Being valid and being able to reconstruct are separate: this kernel is accepted, but its
    // output window is all zeros instead of a division by a zero sum.
    EXPECT_TRUE(hannNoOverlap.valid());
    EXPECT_FALSE(hannNoOverlap.canReconstruct());
    EXPECT_EQ(hannNoOverlap.minimumRatio(), 0.0);
    ASSERT_EQ(hannNoOverlap.outputWindow().size(), 1024u);
    EXPECT_TRUE(std::all_of(hannNoOverlap.outputWindow().begin(), hannNoOverlap.outputWindow().end(),
                            [](float v) { return v == 0.0f; }));

    // Squared periodic Hann summed at hop N/4 is the constant 3/2.
    const StftKernel hann(settingsOf(2048, 512));
    // At the frame start the four overlapping Hann values are 0, 0.5, 1 and 0.5, whose squares add
    // up to 0 + 0.25 + 1 + 0.25 = 1.5.
    EXPECT_TRUE(hann.canReconstruct());
    EXPECT_NEAR(hann.ripple(), 0.0, 1e-6);
    EXPECT_NEAR(hann.minimumRatio(), 1.0, 1e-6);
    for (int i : {1, 300, 1024, 2047})
        EXPECT_NEAR(hann.outputWindow()[size_t(i)], hann.synthesisWindow()[size_t(i)] / 1.5, 1e-6);

    // Each sample lies in exactly one frame with weight 1, so normalising changes nothing and
    // exact comparison is possible.
    const StftKernel rect(settingsOf(256, 256, WindowRectangular, WindowRectangular));
    EXPECT_TRUE(rect.canReconstruct());
    EXPECT_EQ(rect.ripple(), 0.0);
    EXPECT_EQ(rect.outputWindow(), rect.synthesisWindow());

    // Blackman-Harris squared without overlap: the sum stays above 0 (about 1.4e-8 of its
    // mean at the frame start) yet far below the 0.1 % needed; at hop 3N/4 it is about 0.27 %.
    const StftKernel sparse(settingsOf(1024, 1024, WindowBlackmanHarris, WindowBlackmanHarris));
    EXPECT_TRUE(sparse.valid());
    EXPECT_GT(sparse.minimumRatio(), 0.0);
    EXPECT_LT(sparse.minimumRatio(), 1e-6);
    EXPECT_FALSE(sparse.canReconstruct());
    const StftKernel justEnough(settingsOf(1024, 768, WindowBlackmanHarris, WindowBlackmanHarris));
    // Two frames cover the first 256 samples of each hop and one covers the other 512. The sum is
    // lowest midway through the shared part, at 0.27 % of its mean, still above the limit.
    EXPECT_NEAR(justEnough.minimumRatio(), 0.002747, 1e-5);
    EXPECT_TRUE(justEnough.canReconstruct());
}

TEST(StftKernel, AnalysisAndSynthesisReconstructUnderFullOverlap)
{
    const int n = 512, hop = 128, total = 8192;
    const std::vector<float> x = cv::test::whiteNoise(total, -12.0, 3);
    // Unequal pairs show that the normalisation follows the product of both windows, not the
    // square of one.
    for (auto [a, s] : {std::pair{WindowHann, WindowHann}, std::pair{WindowKaiser, WindowRectangular},
                        std::pair{WindowBlackman, WindowHamming}}) {
        SCOPED_TRACE(testing::Message() << a << "/" << s);
        const StftKernel kernel(settingsOf(n, hop, a, s));
        ASSERT_TRUE(kernel.canReconstruct());
        std::vector<float> out(static_cast<size_t>(total), 0.0f);
        // A real frame of 512 samples has 257 complex bins, stored as 514 floats.
        std::vector<float> spectrum(static_cast<size_t>(n + 2)), frame(static_cast<size_t>(n));
        for (int pos = 0; pos + n <= total; pos += hop) {
            kernel.analyze(x.data() + pos, spectrum.data());
            kernel.synthesize(spectrum.data(), frame.data());
            for (int i = 0; i < n; ++i)
                out[size_t(pos + i)] += frame[size_t(i)];
        }
        // Samples covered by every frame that can reach them.
        for (int i = n; i < total - n; ++i)
            ASSERT_NEAR(out[size_t(i)], x[size_t(i)], 1e-5) << i;
    }
}

TEST(StftStream, ReproducesInputDelayedByLatency)
{
    const std::vector<std::vector<float>> input = {cv::test::sine(997.0, 48000, 20000, -6.0),
                                                   cv::test::whiteNoise(20000, -20.0, 11)};
    StftStream stream;
    ASSERT_TRUE(stream.prepare(settingsOf(2048, 512), 2, 48000));
    EXPECT_EQ(stream.latency(), 2047);
    EXPECT_DOUBLE_EQ(stream.frame().binWidth, 48000.0 / 2048);
    // The first frame ends with the first full hop, so it starts 1536 samples before the input,
    // over zeros.
    EXPECT_EQ(stream.frame().position, 512 - 2048);

    const auto out = streamThrough(stream, input, 480);
    for (int c = 0; c < 2; ++c) {
        // These outputs stand for time before the input. The frames reaching there cancel out only
        // up to rounding, hence a tolerance.
        for (int i = 0; i < 2047; ++i)
            ASSERT_NEAR(out[size_t(c)][size_t(i)], 0.0f, 1e-6) << c << ":" << i;
        for (int i = 2047; i < 20000; ++i)
            ASSERT_NEAR(out[size_t(c)][size_t(i)], input[size_t(c)][size_t(i - 2047)], 2e-6) << c << ":" << i;
    }
    // 20000 samples fill 39 hops and leave 32 waiting. After synthesis the frame already describes
    // the next one: index 39, position -1536 + 19968 = 18432.
    EXPECT_EQ(stream.frame().index, 20000 / 512);
    EXPECT_EQ(stream.frame().position, 512 - 2048 + (20000 / 512) * 512);
}

TEST(StftStream, BlockSizeDoesNotChangeOutputAndResetRestarts)
{
    const std::vector<std::vector<float>> input = {cv::test::whiteNoise(30000, -10.0, 5)};
    StftStream stream;
    ASSERT_TRUE(stream.prepare(settingsOf(1024, 256, WindowHann, WindowHann), 1, 44100));
    const auto big = streamThrough(stream, input, 10000);
    // The run ends mid-hop, with 48 of 256 samples waiting. Unless reset drops them along with the
    // overlap, the next run's frames would fall elsewhere.
    stream.reset();
    const auto single = streamThrough(stream, input, 1);
    stream.reset();
    const auto odd = streamThrough(stream, input, 333);
    // Exact equality holds because frames fall on the same hop boundaries for every block size, so
    // the arithmetic is identical.
    EXPECT_EQ(big, single);
    EXPECT_EQ(big, odd);
}

TEST(StftStream, EditedSpectraReachTheOutput)
{
    // Zeroing every bin from the first frame on silences the output entirely.
    StftStream stream;
    ASSERT_TRUE(stream.prepare(settingsOf(256, 64), 1, 8000));
    std::vector<float> in = cv::test::sine(1000.0, 8000, 4096, 0.0);
    // Starting from 1 makes any sample the stream fails to write show up.
    std::vector<float> out(in.size(), 1.0f);
    const float *ip = in.data();
    float *op = out.data();
    for (int done = 0; done < int(in.size());) {
        const int e = std::min(stream.hop() - stream.inputFill(), int(in.size()) - done);
        stream.pushInput(&ip, done, e);
        if (stream.inputFill() == stream.hop()) {
            stream.analyseFrame();
            StftFrame &f = stream.frame();
            // Edits belong between analysis and synthesis. Each bin takes two floats, so clearing
            // needs twice the bin count.
            std::fill_n(f.spectra[0], 2 * f.bins, 0.0f);
            stream.synthesiseFrame();
        }
        stream.pullOutput(&op, done, e);
        done += e;
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(StftStream, PullingAnEmptyRingZeroFills)
{
    StftStream stream;
    // A sample rate of 0 is accepted and gives a bin width of 0.
    ASSERT_TRUE(stream.prepare(settingsOf(64, 16), 1, 0));
    EXPECT_EQ(stream.frame().binWidth, 0.0);
    std::vector<float> out(40, 7.0f);
    float *op = out.data();
    // Nothing has been pushed, and 40 samples is more than two hops of 16, yet the whole request
    // must be overwritten with zeros.
    stream.pullOutput(&op, 0, 40);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}
