#include "FilterMeasure.h"
#include "dsp/fx/filter/GraphicEq.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace cv;
using namespace cv::dsp;
using namespace cv::dsp::fx;

namespace {

core::ParamValues sliders(const std::vector<double> &db)
{
    core::ParamValues values;
    for (size_t i = 0; i < db.size(); ++i)
        values.numbers.insert(QStringLiteral("band%1").arg(i + 1), db[i]);
    return values;
}

std::vector<float> measuredImpulse(int bands, const std::vector<double> &db, int rate)
{
    GraphicEq eq(bands);
    eq.setParams(sliders(db));
    eq.prepare({rate, 1, 4096, false});
    return filtertest::impulseResponse(eq, 1 << 17);
}

} // namespace

TEST(GraphicEq, FlatSlidersPassAudioBitForBit)
{
    for (const int bands : {10, 20, 30}) {
        GraphicEq eq(bands);
        eq.prepare({48000, 1, 4096, false});
        const std::vector<float> input = test::whiteNoise(10000, -10.0, 3);
        std::vector<float> x = input;
        filtertest::runMono(eq, x, 777);
        EXPECT_EQ(x, input) << bands;
    }
}

// The measured response passes through every slider at every band centre, and matches the
// curve the editor draws from graphicEqSections everywhere else.
TEST(GraphicEq, ResponseFollowsSlidersAtBandCentres)
{
    struct Case {
        const char *name;
        int bands;
        int rate;
        std::vector<double> db;
    };
    const Case cases[] = {
        {"one octave slider raised", 10, 48000, {0, 0, 0, 0, 0, 12, 0, 0, 0, 0}},
        {"two neighbours raised", 10, 48000, {0, 0, 0, 0, 12, 12, 0, 0, 0, 0}},
        {"zigzag", 10, 44100, {6, -6, 6, -6, 6, -6, 6, -6, 6, -6}},
        {"half octaves", 20, 48000, {3, 3, 6, 9, 12, 9, 6, 3, 0, -3, -6, -9, -12, -9, -6, -3, 0, 2, 4, 6}},
        {"third octaves", 30, 48000, {-8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 8, 6, 4, 2, 0,
                                      -2, -4, -6, -8, -10, -8, -6, -4, -2, 0, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> h = measuredImpulse(c.bands, c.db, c.rate);
        const QList<double> centres = graphicBandFrequencies(c.bands);
        std::array<BiquadCoefficients, kGraphicMaxBands> sections{};
        graphicEqSections(c.bands, c.db.data(), c.rate, sections.data());
        for (int i = 0; i < c.bands; ++i) {
            if (centres.at(i) > 0.46 * c.rate)
                continue;
            EXPECT_NEAR(filtertest::dtftDb(h, centres.at(i), c.rate), c.db[size_t(i)], 0.01) << centres.at(i);
        }
        for (const double f : {40.0, 90.0, 700.0, 2500.0, 11000.0})
            EXPECT_NEAR(filtertest::dtftDb(h, f, c.rate), sectionsResponseDb(sections.data(), c.bands, c.rate, f),
                        0.01)
                << f;
    }
}

TEST(GraphicEq, WorkingGainsOfTheSolve)
{
    // The peak gain of a section is its magnitude at its own centre.
    const QList<double> centres = graphicBandFrequencies(10);
    auto working = [&](const std::vector<double> &db, int band) {
        std::array<BiquadCoefficients, kGraphicMaxBands> s{};
        graphicEqSections(10, db.data(), 48000, s.data());
        return s[size_t(band)].magnitudeDb(centres.at(band), 48000);
    };
    const std::vector<double> one = {0, 0, 0, 0, 0, 12, 0, 0, 0, 0};
    EXPECT_NEAR(working(one, 5), 16.9, 0.1);
    EXPECT_NEAR(working(one, 4), -6.5, 0.1);
    EXPECT_NEAR(working(one, 6), -6.5, 0.1);

    const std::vector<double> two = {0, 0, 0, 0, 12, 12, 0, 0, 0, 0};
    EXPECT_NEAR(working(two, 4), 10.4, 0.1);
    EXPECT_NEAR(working(two, 5), 10.4, 0.1);
    EXPECT_NEAR(working(two, 3), -5.3, 0.1);
    EXPECT_NEAR(working(two, 6), -5.3, 0.1);
    std::array<BiquadCoefficients, kGraphicMaxBands> s{};
    graphicEqSections(10, two.data(), 48000, s.data());
    EXPECT_NEAR(sectionsResponseDb(s.data(), 10, 48000, std::sqrt(500.0 * 1000.0)), 12.9, 0.1);

    // Extreme sliders: the working gains stay within +-40 dB.
    std::vector<double> extreme(10, -24.0);
    extreme[4] = 24.0;
    graphicEqSections(10, extreme.data(), 48000, s.data());
    for (int i = 0; i < 10; ++i) {
        const double g = s[size_t(i)].magnitudeDb(centres.at(i), 48000);
        EXPECT_GE(g, -40.0 - 1e-9);
        EXPECT_LE(g, 40.0 + 1e-9);
    }
}

TEST(GraphicEq, BandsAboveTheTopOfTheRateStayFlat)
{
    GraphicEqDesign design;
    designGraphicEq(design, 30, 44100);
    EXPECT_EQ(design.activeCount, 29);
    EXPECT_NEAR(design.frequency[29], 20318.7, 0.1);
    std::vector<double> db(30, 0.0);
    db[29] = 12.0;
    std::array<BiquadCoefficients, kGraphicMaxBands> s{};
    solveGraphicEq(design, db.data(), s.data());
    for (const BiquadCoefficients &k : s)
        EXPECT_EQ(k, BiquadCoefficients{});

    // The processor agrees: a slider on an inactive band leaves audio untouched.
    GraphicEq eq(30);
    eq.setParams(sliders(db));
    eq.prepare({44100, 1, 4096, false});
    const std::vector<float> input = test::whiteNoise(5000, -10.0, 5);
    std::vector<float> x = input;
    filtertest::runMono(eq, x);
    EXPECT_EQ(x, input);
}

TEST(GraphicEq, BandCentres)
{
    const QList<double> ten = graphicBandFrequencies(10), twenty = graphicBandFrequencies(20),
                        thirty = graphicBandFrequencies(30);
    EXPECT_EQ(ten.first(), 31.25);
    EXPECT_EQ(ten.last(), 16000.0);
    EXPECT_EQ(twenty.first(), 25.0);
    EXPECT_NEAR(twenty.last(), 18102.0, 0.5);
    EXPECT_NEAR(thirty.last(), 20318.7, 0.1);
    EXPECT_EQ(graphicBandLabel(ten[1]), "62.5 Hz");
    EXPECT_EQ(graphicBandLabel(ten[5]), "1 kHz");
    EXPECT_EQ(graphicBandLabel(ten[9]), "16 kHz");
    EXPECT_EQ(graphicBandLabel(twenty[1]), "35.4 Hz");
    EXPECT_EQ(graphicBandLabel(thirty[29]), "20.3 kHz");
}
