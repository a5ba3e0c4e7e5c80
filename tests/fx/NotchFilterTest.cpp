#include "FilterMeasure.h"
#include "dsp/fx/filter/NotchFilter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

using namespace cv;
using namespace cv::dsp;
using namespace cv::dsp::fx;
using cv::filtertest::numbers;

namespace {

constexpr int kNotchRate = 48000;

double sectionsDb(const NotchFilter &notch, int index, double f, double rate)
{
    std::complex<double> product = 1.0;
    for (int h = 0; h < notch.sectionCount(index); ++h)
        product *= notch.section(index, h).response(f, rate);
    return 20.0 * std::log10(std::abs(product));
}

} // namespace

TEST(NotchFilter, DefaultsHaveNoSectionsAndPassAudio)
{
    NotchFilter notch;
    notch.prepare({kNotchRate, 1, 4096, false});
    for (int i = 0; i < kNotchCount; ++i)
        EXPECT_EQ(notch.sectionCount(i), 0);
    const std::vector<float> input = test::whiteNoise(10000, -10.0, 9);
    std::vector<float> x = input;
    filtertest::runMono(notch, x, 100);
    EXPECT_EQ(x, input);
}

// "50 Hz and Harmonics": six sections, each -60 dB at its harmonic and transparent between
// them; the measured response equals the sections' response.
TEST(NotchFilter, HumAndHarmonicsMeasured)
{
    NotchFilter notch;
    notch.setParams(numbers({{"notch1Enabled", 1}, {"notch1Frequency", 50}, {"harmonics", 6}}));
    notch.prepare({kNotchRate, 1, 4096, false});
    ASSERT_EQ(notch.sectionCount(0), 6);
    // The bandwidth is 50 / 30 Hz for every harmonic: the ringing dies within a few seconds.
    const std::vector<float> h = filtertest::impulseResponse(notch, 1 << 18);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NEAR(sectionsDb(notch, 0, 50.0 * k, kNotchRate), -60.0, 0.01) << k;
        EXPECT_NEAR(filtertest::dtftDb(h, 50.0 * k, kNotchRate), -60.0, 0.3) << k;
    }
    for (const double f : {25.0, 75.0, 140.0, 330.0, 1000.0, 10000.0}) {
        EXPECT_NEAR(filtertest::dtftDb(h, f, kNotchRate), sectionsDb(notch, 0, f, kNotchRate), 0.01) << f;
        EXPECT_NEAR(filtertest::dtftDb(h, f, kNotchRate), 0.0, 0.15) << f;
    }
    // The same bandwidth in Hz at every harmonic: -3 dB points at centre +- 50 / 30 / 2 Hz.
    for (const int k : {1, 6}) {
        const double half = 50.0 / 30.0 / 2.0;
        EXPECT_NEAR(sectionsDb(notch, 0, 50.0 * k + half, kNotchRate), -3.0, 0.2) << k;
    }
}

TEST(NotchFilter, SectionDesign)
{
    // Harmonics stop below 0.49 x rate: 5 kHz at 44.1 kHz keeps 5, 10, 15 and 20 kHz.
    std::array<BiquadCoefficients, kNotchMaxHarmonics> s{};
    ASSERT_EQ(designNotchSections(5000, 30, 0.001, 8, 44100, s.data()), 4);
    for (int h = 1; h <= 4; ++h)
        EXPECT_NEAR(std::abs(s[size_t(h - 1)].response(5000.0 * h, 44100)), 0.001, 1e-9) << h;

    // Depth 0 (-96 dB or lower): a pure notch; depth 1: nothing.
    ASSERT_EQ(designNotchSections(1000, 20, 0.0, 1, kNotchRate, s.data()), 1);
    const BiquadCoefficients p = designBiquad(BiquadBandPass, kNotchRate, 1000, 20, 0);
    EXPECT_DOUBLE_EQ(s[0].b0, 1.0 - p.b0);
    EXPECT_DOUBLE_EQ(s[0].b1, p.a1 - p.b1);
    EXPECT_DOUBLE_EQ(s[0].b2, p.a2 - p.b2);
    EXPECT_LT(s[0].magnitudeDb(1000, kNotchRate), -150.0);
    EXPECT_EQ(designNotchSections(1000, 20, 1.0, 1, kNotchRate, s.data()), 0);

    struct Case {
        const char *name;
        core::ParamValues values;
        int sections;
    };
    const Case cases[] = {
        {"depth -100 dB is total", numbers({{"notch2Enabled", 1}, {"notch2Gain", -100}}), 1},
        {"depth 0 dB costs nothing", numbers({{"notch2Enabled", 1}, {"notch2Gain", 0}}), 0},
        {"harmonics 0 reads 1", numbers({{"notch2Enabled", 1}, {"harmonics", 0}}), 1},
        {"harmonics -3 reads 1", numbers({{"notch2Enabled", 1}, {"harmonics", -3}}), 1},
        {"harmonics 8.9 reads 8", numbers({{"notch2Enabled", 1}, {"harmonics", 8.9}}), 8},
        {"harmonics 12 reads 8", numbers({{"notch2Enabled", 1}, {"harmonics", 12}}), 8},
        {"off", numbers({{"notch2Enabled", 0}, {"harmonics", 5}}), 0},
    };
    for (const Case &c : cases) {
        NotchFilter notch;
        notch.setParams(c.values);
        notch.prepare({kNotchRate, 2, 4096, false});
        EXPECT_EQ(notch.sectionCount(1), c.sections) << c.name;
    }
    NotchFilter total;
    total.setParams(numbers({{"notch2Enabled", 1}, {"notch2Gain", -100}}));
    total.prepare({kNotchRate, 2, 4096, false});
    EXPECT_LT(total.section(1, 0).magnitudeDb(100, kNotchRate), -150.0);
}

// A glide is redesigned on a 16-frame cadence whatever the block sizes: after 480 frames
// of a 20 ms (960-frame) glide from 50 to 60 Hz the notch sits at 55 Hz.
TEST(NotchFilter, FrequencyGlidesInSixteenFrameSteps)
{
    NotchFilter notch;
    notch.setParams(numbers({{"notch1Enabled", 1}, {"notch1Frequency", 50}}));
    notch.prepare({kNotchRate, 1, 4096, false});
    std::vector<float> x = test::sine(50, kNotchRate, 4000, -6);
    filtertest::runMono(notch, x, 160);
    notch.setParams(numbers({{"notch1Enabled", 1}, {"notch1Frequency", 60}}));
    std::vector<float> y(480, 0.1f);
    filtertest::runMono(notch, y, 7);
    std::array<BiquadCoefficients, kNotchMaxHarmonics> s{};
    ASSERT_EQ(designNotchSections(55.0, 30, 0.001, 1, kNotchRate, s.data()), 1);
    EXPECT_NEAR(notch.section(0, 0).a1, s[0].a1, 1e-12);
    EXPECT_NEAR(notch.section(0, 0).b1, s[0].b1, 1e-12);
    std::vector<float> z(480, 0.1f);
    filtertest::runMono(notch, z, 13);
    ASSERT_EQ(designNotchSections(60.0, 30, 0.001, 1, kNotchRate, s.data()), 1);
    EXPECT_EQ(notch.section(0, 0), s[0]);

    // Switching the notch off deepens it back to nothing over 20 ms, then it has no sections.
    notch.setParams(numbers({{"notch1Enabled", 0}, {"notch1Frequency", 60}}));
    std::vector<float> w(16, 0.1f);
    filtertest::runMono(notch, w);
    EXPECT_EQ(notch.sectionCount(0), 1);
    std::vector<float> v(960, 0.1f);
    filtertest::runMono(notch, v, 64);
    EXPECT_EQ(notch.sectionCount(0), 0);
}

// Twelve and more hours of audio keep the cadence: with 2^31 + 8 frames behind it (more than
// a signed 32-bit count holds) a glide still starts on the next 16-frame boundary.
TEST(NotchFilter, CadenceSurvivesLongRenders)
{
    NotchFilter notch;
    notch.prepare({kNotchRate, 1, 65536, false});
    std::vector<float> zeros(65536, 0.0f);
    float *channel = zeros.data();
    const int64_t total = (int64_t(1) << 31) + 8;
    for (int64_t done = 0; done < total;) {
        const int64_t n = std::min<int64_t>(65536, total - done);
        notch.process({&channel, 1, n});
        done += n;
    }
    notch.setParams(numbers({{"notch1Enabled", 1}}));
    notch.process({&channel, 1, 8});
    EXPECT_EQ(notch.sectionCount(0), 0) << "redesigned before the boundary";
    notch.process({&channel, 1, 1});
    EXPECT_EQ(notch.sectionCount(0), 1) << "not redesigned on the boundary";
}
