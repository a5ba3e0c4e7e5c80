/*
 * Checks the partitioned convolver against a plain time-domain convolution. Kernels are built from
 * float taps and bound to a convolver together with an offset, and noise is then pushed through in
 * one or many calls. The offset and the run length must not change the output. Results are
 * compared bit for bit where no rounding is expected, and otherwise within a small tolerance.
 */
#include "dsp/fx/reverb/ConvolutionKernel.h"
#include "dsp/fx/reverb/PartitionedConvolver.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace cv;
using dsp::fx::ConvolutionKernel;
using dsp::fx::PartitionedConvolver;

namespace {

// Reference result, summed in double so its rounding stays far below the tolerance used later. The
// output is as long as x, so the tail is cut, and `k <= n` treats everything before the first
// sample as silence. For x = {1, 2} and h = {3, 4} it gives 3, then 3*2 + 4*1 = 10.
std::vector<double> directConvolution(const std::vector<float> &x, const std::vector<float> &h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += double(h[k]) * x[n - k];
    return y;
}

std::shared_ptr<const ConvolutionKernel> kernelOf(const std::vector<float> &h, int requested = 0)
{
    auto kernel = std::make_shared<ConvolutionKernel>();
    kernel->build(h.data(), int64_t(h.size()), requested);
    return kernel;
}

} // namespace

TEST(PartitionedConvolution, PartitionSizes)
{
    struct Case {
        int64_t length;
        int requested;
        int size;
        int partitions;
    };
    // The partition count is the length divided by the size, rounded up: 5000 / 256 = 19.5 gives
    // 20, and 1048577 is one tap more than 256 * 4096, so it needs 257. An empty kernel still has
    // one partition. A requested 5 becomes 8 and a requested 100000 becomes 65536.
    const Case cases[] = {
        {0, 0, 64, 1},         {1000, 0, 64, 16},       {5000, 0, 256, 20},    {960000, 0, 2048, 469},
        {1048577, 0, 4096, 257}, {10, 5, 8, 2},         {10, 100000, 65536, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<float> h(static_cast<size_t>(c.length), 0.5f);
        const auto kernel = kernelOf(h, c.requested);
        EXPECT_EQ(kernel->partitionSize, c.size);
        EXPECT_EQ(kernel->partitionCount, c.partitions);
        EXPECT_EQ(bool(kernel->fft), c.partitions >= 2);
    }
}

TEST(PartitionedConvolution, UnitImpulseReproducesTheInputExactly)
{
    const std::vector<float> x = test::whiteNoise(5000, -6.0, 3);
    PartitionedConvolver convolver;
    // A single tap fits in one partition, for which no FFT is expected, so the comparison below
    // can ask for exact equality even at an odd offset.
    convolver.bind(kernelOf({1.0f}), 17);
    std::vector<float> y(x.size());
    convolver.process(x.data(), y.data(), int64_t(x.size()));
    EXPECT_EQ(y, x);
}

TEST(PartitionedConvolution, MatchesDirectConvolutionWhateverThePhaseAndRuns)
{
    const std::vector<float> x = test::whiteNoise(6000, -10.0, 7);
    for (const int64_t length : {40, 1000, 5000}) {
        const std::vector<float> h = test::whiteNoise(length, -20.0, uint32_t(length));
        const std::vector<double> expected = directConvolution(x, h);
        const auto kernel = kernelOf(h);
        for (const int offset : {0, 13, -5}) {
            for (const int run : {1, 37, 512}) {
                SCOPED_TRACE(testing::Message() << "L " << length << " offset " << offset << " run " << run);
                PartitionedConvolver convolver;
                convolver.bind(kernel, offset);
                std::vector<float> y(x.size());
                for (size_t at = 0; at < x.size(); at += size_t(run)) {
                    // The last run is cut to what is left: with runs of 37, 162 of them cover 5994
                    // samples and the final one has 6.
                    const int64_t n = std::min<int64_t>(run, int64_t(x.size() - at));
                    convolver.process(x.data() + at, y.data() + at, n);
                }
                double worst = 0.0;
                for (size_t i = 0; i < y.size(); ++i)
                    worst = std::max(worst, std::fabs(y[i] - expected[i]));
                EXPECT_LT(worst, 1e-4);
            }
        }
    }
}

TEST(PartitionedConvolution, ResetClearsTheSignalButKeepsTheKernel)
{
    const std::vector<float> x = test::whiteNoise(3000, -10.0, 9);
    const std::vector<float> h = test::whiteNoise(700, -20.0, 10);
    PartitionedConvolver convolver;
    convolver.bind(kernelOf(h), 3);
    std::vector<float> first(x.size());
    std::vector<float> second(x.size());
    convolver.process(x.data(), first.data(), int64_t(x.size()));
    // The kernel is not bound again. Any history left over from the first pass would add its tail
    // to the start of the second and break the equality.
    convolver.reset();
    convolver.process(x.data(), second.data(), int64_t(x.size()));
    EXPECT_EQ(first, second);
}
