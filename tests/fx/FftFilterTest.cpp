#include "FilterMeasure.h"
#include "dsp/RealFft.h"
#include "dsp/fx/filter/FftFilter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using namespace cv::dsp;
using namespace cv::dsp::fx;
using cv::filtertest::numbers;

namespace {

constexpr int kFftFilterRate = 48000;

core::ParamValues curveValues(const QList<QPointF> &points, double size = 2)
{
    core::ParamValues values = numbers({{"fftSize", size}});
    values.curves.insert(QStringLiteral("response"), points);
    return values;
}

const QList<QPointF> kLowPass8k = {{20, 0}, {8000, 0}, {9500, -96}, {40000, -96}};

} // namespace

// A flat filter is a pure delay of 1.5 N, bit for bit, at every size.
TEST(FftFilter, FlatCurveIsAnExactDelay)
{
    const std::vector<float> input = test::whiteNoise(60000, -6.0, 11);
    for (int index = 0; index < 6; ++index) {
        for (const bool withPoints : {false, true}) {
            const int n = 512 << index;
            SCOPED_TRACE(testing::Message() << "N " << n << (withPoints ? " zero-gain points" : " no curve"));
            FftFilter filter;
            filter.setParams(withPoints ? curveValues({{100, 0}, {5000, 0}}, index) : numbers({{"fftSize", double(index)}}));
            filter.prepare({kFftFilterRate, 1, 4096, false});
            ASSERT_EQ(filter.latencyFrames(), n + n / 2);
            std::vector<float> x = input;
            filtertest::runMono(filter, x, 1000);
            const size_t delay = size_t(n + n / 2);
            for (size_t i = 0; i < delay; ++i)
                ASSERT_EQ(x[i], 0.0f) << i;
            for (size_t i = delay; i < x.size(); ++i)
                ASSERT_EQ(x[i], input[i - delay]) << i;
        }
    }
}

TEST(FftFilter, CurveGainTable)
{
    struct Case {
        QList<QPointF> points;
        double f;
        double db;
    };
    const Case cases[] = {
        {{}, 1000, 0},
        {{{1000, -6}}, 20, -6},
        {{{1000, -6}}, 20000, -6},
        {{{100, 0}, {1000, -20}}, std::sqrt(100.0 * 1000.0), -10}, // linear over log frequency
        {{{100, 0}, {1000, -20}}, 50, 0},
        {{{100, 0}, {1000, -20}}, 5000, -20},
        {{{100, 0}, {500, -3}, {500, -9}, {1000, -9}}, 500, -3}, // the first of equal x reaches it
        {{{100, 0}, {500, -3}, {500, -9}, {1000, -9}}, 501, -9},
        {{{0, 6}, {1000, 0}}, 250, 4.5}, // from 0 Hz the interpolation is linear in Hz
    };
    for (const Case &c : cases) {
        CurveTable table;
        table.assign(c.points);
        EXPECT_NEAR(fftFilterCurveGainDb(table, c.f), c.db, 1e-9) << c.f;
    }
}

// The kernel for "Low-Pass 8 kHz": linear phase, the drawn gains in the pass and stop
// bands; the processor's measured response is that kernel's response.
TEST(FftFilter, LowPassKernelAndMeasuredResponse)
{
    const std::vector<float> taps = fftFilterKernel(kLowPass8k, 2048, kFftFilterRate);
    ASSERT_EQ(taps.size(), 2048u);
    for (int k = 1; k < 1024; ++k)
        ASSERT_NEAR(taps[size_t(1024 + k)], taps[size_t(1024 - k)], 1e-6) << k;
    EXPECT_NEAR(filtertest::dtftDb(taps, 1000, kFftFilterRate), 0.0, 0.05);
    EXPECT_NEAR(filtertest::dtftDb(taps, 6000, kFftFilterRate), 0.0, 0.1);
    EXPECT_LT(filtertest::dtftDb(taps, 11000, kFftFilterRate), -70.0);
    EXPECT_LT(filtertest::dtftDb(taps, 20000, kFftFilterRate), -70.0);

    FftFilter filter;
    filter.setParams(curveValues(kLowPass8k));
    filter.prepare({kFftFilterRate, 1, 4096, false});
    std::vector<float> h = filtertest::impulseResponse(filter, 3072 + 2048);
    // The block scheme delays by N; the kernel's own centre at N/2 makes up the rest of 1.5 N.
    h.erase(h.begin(), h.begin() + 2048);
    for (size_t i = 0; i < taps.size(); ++i)
        ASSERT_NEAR(h[i], taps[i], 1e-5) << i;
    for (const double f : {100.0, 1000.0, 7000.0, 8500.0, 9000.0, 12000.0}) {
        const double drawn = filtertest::dtftDb(taps, f, kFftFilterRate);
        EXPECT_NEAR(filtertest::dtftDb(h, f, kFftFilterRate), drawn, drawn > -60 ? 0.01 : 1.0) << f;
    }

    // Sizes round up to powers of two within 64 .. 65536; a flat curve is a centred impulse.
    EXPECT_EQ(fftFilterKernel(kLowPass8k, 3000, kFftFilterRate).size(), 4096u);
    EXPECT_EQ(fftFilterKernel(kLowPass8k, 10, kFftFilterRate).size(), 64u);
    EXPECT_EQ(fftFilterKernel(kLowPass8k, 1 << 20, kFftFilterRate).size(), 65536u);
    const std::vector<float> flat = fftFilterKernel({{100, 0}}, 512, kFftFilterRate);
    for (size_t i = 0; i < flat.size(); ++i)
        ASSERT_EQ(flat[i], i == 256 ? 1.0f : 0.0f);
}

TEST(FftFilter, SinglePointIsAFlatGain)
{
    FftFilter filter;
    filter.setParams(curveValues({{1000, -6}}));
    filter.prepare({kFftFilterRate, 1, 4096, false});
    std::vector<float> x = test::sine(5000, kFftFilterRate, 20000, -3);
    filtertest::runMono(filter, x);
    EXPECT_NEAR(test::rmsDb(x.data() + 8000, 9600), -3.0 - 6.0 - 3.0103, 0.01);
}

// A new curve takes over at a block boundary with the audio running on; a new size clears
// the blocks and changes the latency.
TEST(FftFilter, CurveChangesKeepTheBlocksSizeChangesClearThem)
{
    FftFilter filter;
    filter.prepare({kFftFilterRate, 1, 4096, false});
    std::vector<float> x = test::sine(1000, kFftFilterRate, 24000, -6);
    filtertest::runMono(filter, x);
    filter.setParams(curveValues({{1000, -6}}));
    EXPECT_EQ(filter.latencyFrames(), 3072);
    std::vector<float> y = test::sine(1000, kFftFilterRate, 8192, -6);
    filtertest::runMono(filter, y);
    EXPECT_NEAR(test::rmsDb(y.data(), 960), -6.0 - 3.0103, 0.05) << "the running delay line went on";
    EXPECT_NEAR(test::rmsDb(y.data() + 6144, 960), -12.0 - 3.0103, 0.05) << "the new curve took over";

    for (const auto &[size, latency] : {std::pair{5.0, 24576}, {9.0, 24576}, {-2.0, 768}, {0.4, 768}}) {
        filter.setParams(curveValues({{1000, -6}}, size));
        EXPECT_EQ(filter.latencyFrames(), latency) << size;
    }
    filter.setParams(curveValues({{1000, -6}}, 1));
    std::vector<float> z = test::sine(1000, kFftFilterRate, 1536, -6);
    filtertest::runMono(filter, z);
    // Cleared blocks: silence for the whole new latency (the kernel's side taps are not
    // exactly zero after the FFT, hence the tolerance past the first block).
    for (size_t i = 0; i < z.size(); ++i)
        ASSERT_NEAR(z[i], 0.0f, i < 1024 ? 0.0f : 1e-6f) << i;
}

TEST(FftFilter, ChannelsAreFilteredAlike)
{
    FftFilter filter;
    filter.setParams(curveValues(kLowPass8k, 0));
    filter.prepare({kFftFilterRate, 2, 4096, false});
    const std::vector<float> input = test::whiteNoise(5000, -10, 2);
    std::vector<float> a = input, b = input;
    float *channels[] = {a.data(), b.data()};
    filter.process({channels, 2, 5000});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, input);
}
