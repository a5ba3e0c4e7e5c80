#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>

using cv::dsp::RealFft;

namespace {

std::vector<float> uniformNoise(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto &v : x)
        v = dist(gen);
    return x;
}

std::complex<double> bin(const std::vector<float> &spec, int k)
{
    return {spec[size_t(2 * k)], spec[size_t(2 * k + 1)]};
}

} // namespace

TEST(RealFft, ValidSizes)
{
    for (int n : {8, 16, 1024, 1048576})
        EXPECT_TRUE(RealFft::shared(n)) << n;
    for (int n : {2097152, 1048577, 0, -8, 12, 4})
        EXPECT_FALSE(RealFft::shared(n)) << n;

    // Made directly with a bad size, a plan must not touch the caller's buffer.
    for (int n : {12, 4, 0}) {
        const RealFft bad(n);
        EXPECT_EQ(bad.size(), 0);
        std::vector<float> buffer(16, 3.0f);
        bad.forward(buffer.data(), buffer.data());
        bad.inverse(buffer.data(), buffer.data());
        EXPECT_EQ(buffer, std::vector<float>(16, 3.0f)) << n;
    }
}

// Sizes cover both an odd and an even number of radix-2 levels, the smallest plans
// and the sizes where the stages start running cache block by cache block.
TEST(RealFft, MatchesDirectDftAndRoundTrips)
{
    for (int n : {8, 16, 32, 64, 128, 512, 2048, 8192, 16384}) {
        SCOPED_TRACE(n);
        const auto fft = RealFft::shared(n);
        const std::vector<float> x = uniformNoise(n, unsigned(n));
        std::vector<float> spec(static_cast<size_t>(n + 2));
        fft->forward(x.data(), spec.data());

        // Direct DFT in double precision, its twiddles from an exact table of n angles.
        std::vector<std::complex<double>> roots(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t)
            roots[size_t(t)] = std::polar(1.0, -2.0 * std::numbers::pi * t / n);
        // The error of a float FFT grows like sqrt(n) log2(n) ulps of the input level.
        const double tolerance = 5e-8 * std::sqrt(double(n)) * std::log2(double(n));
        const int step = n > 2048 ? 61 : 1; // every bin of the small sizes, a sample of the large
        for (int k = 0; k <= n / 2; k += (k == 0 ? 1 : step)) {
            std::complex<double> sum = 0;
            for (int t = 0; t < n; ++t)
                sum += double(x[size_t(t)]) * roots[size_t((int64_t(k) * t) % n)];
            ASSERT_LT(std::abs(bin(spec, k) - sum), tolerance) << "bin " << k;
        }
        EXPECT_EQ(spec[1], 0.0f);
        EXPECT_EQ(spec[size_t(n + 1)], 0.0f);

        std::vector<float> back(static_cast<size_t>(n));
        fft->inverse(spec.data(), back.data());
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(back[size_t(t)], x[size_t(t)], 2e-6) << "sample " << t;

        std::vector<float> inPlace(x);
        inPlace.resize(size_t(n + 2));
        fft->forward(inPlace.data(), inPlace.data());
        for (int i = 0; i < n + 2; ++i)
            ASSERT_EQ(inPlace[size_t(i)], spec[size_t(i)]) << "float " << i;
        fft->inverse(inPlace.data(), inPlace.data());
        for (int t = 0; t < n; ++t)
            ASSERT_EQ(inPlace[size_t(t)], back[size_t(t)]) << "sample " << t;
    }
}

// A shifted impulse has the exact spectrum e^(-2 pi i k t0 / n): checks every twiddle of
// the large plans in linear time.
TEST(RealFft, ShiftedImpulse)
{
    for (int n : {8, 65536, 131072, 1048576}) {
        SCOPED_TRACE(n);
        const int t0 = (12345 % n) | 1;
        std::vector<float> x(static_cast<size_t>(n + 2), 0.0f);
        x[size_t(t0)] = 1.0f;
        const auto fft = RealFft::shared(n);
        fft->forward(x.data(), x.data());
        double worst = 0.0;
        for (int k = 0; k <= n / 2; ++k) {
            const auto expected = std::polar(1.0, -2.0 * std::numbers::pi * double((int64_t(k) * t0) % n) / n);
            worst = std::max(worst, std::abs(bin(x, k) - expected));
        }
        EXPECT_LT(worst, 3e-6);
        fft->inverse(x.data(), x.data());
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(x[size_t(t)], t == t0 ? 1.0f : 0.0f, 1e-6) << "sample " << t;
    }
}

TEST(RealFft, UnitImpulseOfEightGivesFlatSpectrum)
{
    std::vector<float> x = {1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<float> spec(10, -1.0f);
    RealFft::shared(8)->forward(x.data(), spec.data());
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(spec[size_t(2 * k)], 1.0f) << k;
        EXPECT_FLOAT_EQ(spec[size_t(2 * k + 1)], 0.0f) << k;
    }
}

TEST(RealFft, ConstantAndCosine)
{
    for (int n : {16, 1024, 32768}) {
        SCOPED_TRACE(n);
        const auto fft = RealFft::shared(n);
        std::vector<float> spec(static_cast<size_t>(n + 2));

        const float c = 0.25f;
        const std::vector<float> constant(static_cast<size_t>(n), c);
        fft->forward(constant.data(), spec.data());
        EXPECT_NEAR(spec[0], n * c, 1e-6 * n);
        EXPECT_EQ(spec[1], 0.0f);
        for (int k = 1; k <= n / 2; ++k)
            ASSERT_LT(std::abs(bin(spec, k)), 1e-6 * n) << "bin " << k;

        // A cosine on bin k puts A n / 2 there and nothing elsewhere.
        const double amplitude = 0.7;
        for (int k : {1, 3, n / 4 + 1, n / 2 - 1}) {
            SCOPED_TRACE(k);
            std::vector<float> x(static_cast<size_t>(n));
            for (int t = 0; t < n; ++t)
                x[size_t(t)] = float(amplitude * std::cos(2.0 * std::numbers::pi * double((int64_t(k) * t) % n) / n));
            fft->forward(x.data(), spec.data());
            EXPECT_NEAR(std::abs(bin(spec, k)), amplitude * n / 2, 1e-5 * n);
            for (int j = 0; j <= n / 2; ++j) {
                if (j != k) {
                    ASSERT_LT(std::abs(bin(spec, j)), 1e-5 * n) << "bin " << j;
                }
            }
        }
    }
}

TEST(RealFft, PowerAndMagnitude)
{
    const float bins[] = {3, 4, 0, -2, 0.5f, 0};
    float power[3], magnitude[3];
    cv::dsp::powerSpectrum(bins, power, 3);
    cv::dsp::magnitudeSpectrum(bins, magnitude, 3);
    const float expectedPower[] = {25, 4, 0.25f};
    const float expectedMagnitude[] = {5, 2, 0.5f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(power[k], expectedPower[k]);
        EXPECT_FLOAT_EQ(magnitude[k], expectedMagnitude[k]);
    }
}

TEST(RealFft, ThreadsShareOnePlanAndTransformConcurrently)
{
    const int n = 262144; // a size no other test asks for, so both threads race to build it
    std::shared_ptr<const RealFft> plans[2];
    std::thread first([&] { plans[0] = RealFft::shared(n); });
    std::thread second([&] { plans[1] = RealFft::shared(n); });
    first.join();
    second.join();
    ASSERT_TRUE(plans[0]);
    EXPECT_EQ(plans[0].get(), plans[1].get());

    // Several threads transforming with the one plan get what one thread gets.
    const std::vector<float> x = uniformNoise(4096, 5);
    const auto fft = RealFft::shared(4096);
    std::vector<float> expected(4098);
    fft->forward(x.data(), expected.data());
    std::vector<std::vector<float>> results(4, std::vector<float>(4098));
    std::vector<std::thread> threads;
    for (auto &result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                fft->forward(x.data(), result.data());
        });
    }
    for (auto &t : threads)
        t.join();
    for (const auto &result : results)
        EXPECT_EQ(result, expected);
}
