#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using cv::dsp::RealFft;

TEST(RealFft, ValidSizes)
{
    for (int n : {8, 16, 1024, 1048576})
        EXPECT_TRUE(RealFft::shared(n)) << n;
    for (int n : {2097152, 0, -8, 12, 4})
        EXPECT_FALSE(RealFft::shared(n)) << n;
}

TEST(RealFft, MatchesDirectDftAndRoundTrips)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n : {8, 16, 32, 64, 512, 4096}) {
        SCOPED_TRACE(n);
        const auto fft = RealFft::shared(n);
        std::vector<float> x(static_cast<size_t>(n));
        for (auto &v : x)
            v = dist(gen);
        std::vector<float> spec(static_cast<size_t>(n + 2));
        fft->forward(x.data(), spec.data());
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int t = 0; t < n; ++t) {
                const double a = -2.0 * std::numbers::pi * double(k) * t / n;
                re += x[size_t(t)] * std::cos(a);
                im += x[size_t(t)] * std::sin(a);
            }
            ASSERT_NEAR(spec[size_t(2 * k)], re, 1e-4 * n);
            ASSERT_NEAR(spec[size_t(2 * k + 1)], im, 1e-4 * n);
        }
        std::vector<float> back(static_cast<size_t>(n));
        fft->inverse(spec.data(), back.data());
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(back[size_t(t)], x[size_t(t)], 1e-5);

        std::vector<float> inPlace(x);
        inPlace.resize(size_t(n + 2));
        fft->forward(inPlace.data(), inPlace.data());
        fft->inverse(inPlace.data(), inPlace.data());
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(inPlace[size_t(t)], x[size_t(t)], 1e-5);
    }
}
