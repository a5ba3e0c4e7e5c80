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

// Sliders all at one gain: every bell adds its share and the measured response stays that
// gain between the outer centres, but for the ripple a row of bells leaves between their
// centres: within 5 % of the gain (measured: 3 % at 12 dB, 4.5 % at 24 dB).
TEST(GraphicEq, EqualSlidersGiveTheirGainBetweenTheOuterCentres)
{
    for (const int bands : {10, 20, 30}) {
        const QList<double> centres = graphicBandFrequencies(bands);
        for (const double gain : {-24.0, -12.0, 6.0, 12.0, 24.0}) {
            SCOPED_TRACE(testing::Message() << bands << " bands at " << gain << " dB");
            const std::vector<float> h = measuredImpulse(bands, std::vector<double>(size_t(bands), gain), 48000);
            for (double f = centres.first(); f <= std::min(centres.last(), 0.46 * 48000); f *= 1.04)
                EXPECT_NEAR(filtertest::dtftDb(h, f, 48000), gain, 0.05 * std::fabs(gain)) << f << " Hz";
        }
    }
}

// Two neighbours raised together make one plateau: no dip between their centres and no
// bump of a decibel or more above them. Extreme opposite sliders stay bounded: the solve
// limits each bell to +-40 dB, so no frequency is boosted or cut by more than that.
TEST(GraphicEq, NeighboursJoinAndExtremesStayBounded)
{
    std::vector<double> two(10, 0.0);
    two[4] = two[5] = 12.0;
    const std::vector<float> plateau = measuredImpulse(10, two, 48000);
    for (double f = 500.0; f <= 1000.0; f *= 1.01) {
        EXPECT_GE(filtertest::dtftDb(plateau, f, 48000), 12.0 - 0.01) << f << " Hz";
        EXPECT_LT(filtertest::dtftDb(plateau, f, 48000), 13.0) << f << " Hz";
    }

    std::vector<double> extreme(10, -24.0);
    extreme[4] = 24.0;
    const std::vector<float> h = measuredImpulse(10, extreme, 48000);
    double highest = -1e9;
    double highestAt = 0.0;
    for (double f = 20.0; f <= 20000.0; f *= 1.01) {
        const double db = filtertest::dtftDb(h, f, 48000);
        EXPECT_GE(db, -40.0) << f << " Hz";
        EXPECT_LE(db, 40.0) << f << " Hz";
        if (db > highest) {
            highest = db;
            highestAt = f;
        }
    }
    // The raised band is still the loudest part of the spectrum.
    EXPECT_NEAR(std::log2(highestAt / 500.0), 0.0, 0.25);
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
