#include "FilterMeasure.h"
#include "dsp/fx/filter/ScientificFilter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace cv;
using namespace cv::dsp;
using namespace cv::dsp::fx;
using cv::filtertest::numbers;

namespace {

constexpr int kRate = 48000;

// The bilinear-transformed Butterworth magnitude in closed form: 1 / (1 + W^2n) with W the
// prototype frequency that the type maps f to through Omega = tan(pi f / R).
double butterworthDb(int type, int order, double fl, double fh, double f, double rate)
{
    const double omega = std::tan(std::numbers::pi * f / rate);
    const double l = std::tan(std::numbers::pi * fl / rate), u = std::tan(std::numbers::pi * fh / rate);
    double w = 0.0;
    if (type == ScientificLowPass)
        w = omega / l;
    else if (type == ScientificHighPass)
        w = l / omega;
    else if (type == ScientificBandPass)
        w = (omega * omega - l * u) / (omega * (u - l));
    else
        w = (omega * (u - l)) / (omega * omega - l * u);
    return -10.0 * std::log10(1.0 + std::pow(std::abs(w), 2.0 * order));
}

} // namespace

// Every type and order against the closed form; -3.01 dB at the cutoff and at band edges.
TEST(ScientificFilter, DesignMatchesButterworth)
{
    const double probes[] = {30, 100, 250, 300, 700, 1000, 1500, 3400, 4000, 8000, 15000};
    for (int type = 0; type < 4; ++type) {
        for (int order = 1; order <= 8; ++order) {
            SCOPED_TRACE(testing::Message() << "type " << type << " order " << order);
            const double fl = type < 2 ? 1000.0 : 300.0, fh = 3400.0;
            const BiquadCascade c = designScientificFilter(type, order, fl, fh, kRate);
            EXPECT_EQ(c.count, type < 2 ? (order + 1) / 2 : order);
            EXPECT_NEAR(c.magnitudeDb(fl, kRate), -3.0103, 1e-6);
            if (type >= 2) {
                EXPECT_NEAR(c.magnitudeDb(fh, kRate), -3.0103, 1e-6);
            }
            for (const double f : probes) {
                const double expected = butterworthDb(type, order, fl, fh, f, kRate);
                if (expected > -150.0) {
                    EXPECT_NEAR(c.magnitudeDb(f, kRate), expected, 1e-6 + 1e-6 * std::abs(expected)) << f;
                }
            }
        }
    }
}

TEST(ScientificFilter, BandSectionsAndEdges)
{
    // Band-pass: every section has unity gain at the centre atan(sqrt(m)) R / pi.
    const BiquadCascade bp = designScientificFilter(ScientificBandPass, 4, 300, 3400, kRate);
    ASSERT_EQ(bp.count, 4);
    const double m = std::tan(std::numbers::pi * 300 / kRate) * std::tan(std::numbers::pi * 3400 / kRate);
    const double centre = std::atan(std::sqrt(m)) * kRate / std::numbers::pi;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(bp.sections[size_t(i)].magnitudeDb(centre, kRate), 0.0, 1e-9) << i;

    // Band-stop 45 .. 65 Hz, order 3: zeros at the centre, 0 dB at 0 Hz.
    const BiquadCascade bs = designScientificFilter(ScientificBandStop, 3, 45, 65, kRate);
    ASSERT_EQ(bs.count, 3);
    const double m2 = std::tan(std::numbers::pi * 45 / kRate) * std::tan(std::numbers::pi * 65 / kRate);
    const double notch = std::atan(std::sqrt(m2)) * kRate / std::numbers::pi;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(bs.sections[size_t(i)].magnitudeDb(0, kRate), 0.0, 1e-9);
        EXPECT_LT(bs.sections[size_t(i)].magnitudeDb(notch, kRate), -100.0);
    }

    // A high edge below the low edge makes a 1 % band, never an inverted one.
    const BiquadCascade narrow = designScientificFilter(ScientificBandPass, 2, 1000, 500, kRate);
    EXPECT_NEAR(narrow.magnitudeDb(1000, kRate), -3.0103, 1e-6);
    EXPECT_NEAR(narrow.magnitudeDb(1010, kRate), -3.0103, 1e-6);
    EXPECT_NEAR(narrow.magnitudeDb(std::sqrt(1000.0 * 1010.0), kRate), 0.0, 0.01);

    // Edges are kept within 1 Hz .. 0.49 x rate; unknown types are band-passes.
    EXPECT_EQ(designScientificFilter(ScientificLowPass, 4, 30000, 0, kRate),
              designScientificFilter(ScientificLowPass, 4, 0.49 * kRate, 0, kRate));
    EXPECT_EQ(designScientificFilter(ScientificHighPass, 2, 0.2, 0, kRate),
              designScientificFilter(ScientificHighPass, 2, 1.0, 0, kRate));
    EXPECT_EQ(designScientificFilter(5, 4, 300, 3400, kRate), bp);
    EXPECT_EQ(designScientificFilter(ScientificLowPass, 12, 1000, 0, kRate).count, 4);
    EXPECT_EQ(designScientificFilter(ScientificLowPass, 0, 1000, 0, kRate).count, 1);
}

// The processor's measured response is the designed one the editor draws.
TEST(ScientificFilter, MeasuredResponseEqualsDesign)
{
    struct Case {
        int type, order;
        double f, fh;
    };
    const Case cases[] = {{0, 1, 1000, 0}, {0, 8, 10000, 0}, {1, 4, 80, 0}, {2, 4, 300, 3400}, {3, 3, 500, 900}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " order " << c.order);
        ScientificFilter filter;
        filter.setParams(
            numbers({{"type", double(c.type)}, {"order", double(c.order)}, {"frequency", c.f}, {"highFrequency", c.fh}}));
        filter.prepare({kRate, 1, 4096, false});
        const std::vector<float> h = filtertest::impulseResponse(filter, 1 << 16, 1000);
        const BiquadCascade design = designScientificFilter(c.type, c.order, c.f, c.fh, kRate);
        for (const double f : {40.0, 80.0, 160.0, 300.0, 700.0, 1000.0, 2000.0, 3400.0, 10000.0, 14000.0}) {
            const double drawn = design.magnitudeDb(f, kRate);
            if (drawn > -60.0) {
                EXPECT_NEAR(filtertest::dtftDb(h, f, kRate), drawn, 0.01) << f;
            }
        }
    }
}

// A cutoff change glides along log frequency over 50 ms (2400 frames), redesigned every
// 16 frames whatever the block sizes.
TEST(ScientificFilter, CutoffGlidesOnALogPath)
{
    ScientificFilter filter;
    filter.setParams(numbers({{"type", 0}, {"order", 2}, {"frequency", 100}}));
    filter.prepare({kRate, 1, 4096, false});
    std::vector<float> x = test::whiteNoise(1600, -20, 4);
    filtertest::runMono(filter, x, 100);
    filter.setParams(numbers({{"type", 0}, {"order", 2}, {"frequency", 1000}}));
    std::vector<float> y = test::whiteNoise(1200, -20, 5);
    filtertest::runMono(filter, y, 7);
    const BiquadCascade half = designScientificFilter(0, 2, std::sqrt(100.0 * 1000.0), 0, kRate);
    EXPECT_NEAR(filter.cascade().section(0).targetCoefficients().a1, half.sections[0].a1, 1e-9);
    EXPECT_NEAR(filter.cascade().section(0).targetCoefficients().a2, half.sections[0].a2, 1e-9);
    for (const float v : y)
        ASSERT_TRUE(std::isfinite(v));

    std::vector<float> z = test::whiteNoise(1216, -20, 6);
    filtertest::runMono(filter, z, 11);
    EXPECT_EQ(filter.cascade().section(0).coefficients(), designScientificFilter(0, 2, 1000, 0, kRate).sections[0]);

    // An order change replaces the cascade at once: 4 -> 5 goes from 2 to 3 sections.
    filter.setParams(numbers({{"type", 0}, {"order", 4}, {"frequency", 1000}}));
    EXPECT_EQ(filter.cascade().sectionCount(), 2);
    filter.setParams(numbers({{"type", 0}, {"order", 5}, {"frequency", 1000}}));
    EXPECT_EQ(filter.cascade().sectionCount(), 3);
    EXPECT_EQ(filter.cascade().section(2).coefficients(), designScientificFilter(0, 5, 1000, 0, kRate).sections[2]);
}

// Butterworth low- and high-pass of even order against another tool's second-order sections
// with the Butterworth Qs: the outputs agree to a few float steps.
TEST(ScientificFilter, MatchesSoxSections)
{
    struct Case {
        int type, order;
        double f;
        const char *sox;
    };
    const Case cases[] = {
        {ScientificHighPass, 4, 80, "highpass 80 0.5411961q highpass 80 1.3065630q"},
        {ScientificLowPass, 2, 5000, "lowpass 5000 0.7071068q"},
        {ScientificLowPass, 6, 12000, "lowpass 12000 0.5176381q lowpass 12000 0.7071068q lowpass 12000 1.9318517q"},
    };
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    // Quiet enough that no sample reaches full scale, where the other tool would clip.
    const std::vector<float> input = test::whiteNoise(kRate, -30.0, 22);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sox);
        std::vector<float> theirs;
        const QString failure = filtertest::throughSox(input, kRate, QString::fromLatin1(c.sox).split(' '), &theirs);
        if (!failure.isEmpty()) {
            ADD_FAILURE() << failure.toStdString();
            continue;
        }
        ScientificFilter filter;
        filter.setParams(numbers({{"type", double(c.type)}, {"order", double(c.order)}, {"frequency", c.f}}));
        filter.prepare({kRate, 1, 4096, true});
        std::vector<float> ours = input;
        filtertest::runMono(filter, ours);
        EXPECT_LT(filtertest::largestDifferenceDb(ours, theirs), -130.0);
    }
}
