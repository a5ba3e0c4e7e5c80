/*
 * Checks the window functions and their helpers against values worked out by hand or from known
 * formulas. The window table runs windowValues and makeWindow on the same input, so the double and
 * float versions are held to each other as well as to the expected numbers. besselI0 is tested on
 * its own and also supplies the expected ends of the Kaiser window. Unknown types, empty and
 * negative sizes are part of the contract being tested.
 */
#include "dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace cv::dsp;

TEST(Window, Values)
{
    const double i0Of86 = besselI0(8.6);
    struct Case {
        WindowType type;
        int size;
        // A periodic window spreads one cycle over size steps, a symmetric one over size - 1. For
        // Hann of size 4 the angles are 0, 90, 180, 270 degrees, giving 0, 0.5, 1, 0.5, or 0, 120,
        // 240, 360, giving 0, 0.75, 0.75, 0.
        bool periodic;
        double beta;
        // Its length is checked too. Unknown types give zeros, except at size 1, where the single
        // value is 1 for every type tried; sizes of zero or less give an empty vector.
        std::vector<double> expected;
    };
    // Hand-evaluated cosine sums; a symmetric window of odd size has its ends at x = 0
    // and 2 pi and its centre at x = pi, where the sum of the terms with alternating signs holds.
    const Case cases[] = {
        {WindowHann, 4, true, 0, {0.0, 0.5, 1.0, 0.5}},
        {WindowHann, 4, false, 0, {0.0, 0.75, 0.75, 0.0}},
        {WindowHamming, 4, true, 0, {0.08, 0.54, 1.0, 0.54}},
        {WindowRectangular, 3, true, 0, {1.0, 1.0, 1.0}},
        {WindowBlackman, 3, false, 0, {0.0, 1.0, 0.0}},
        {WindowBlackmanHarris, 3, false, 0, {0.00006, 1.0, 0.00006}},
        {WindowFlatTop, 3, false, 0, {-0.000421051, 1.000000003, -0.000421051}},
        {WindowKaiser, 3, false, 8.6, {1.0 / i0Of86, 1.0, 1.0 / i0Of86}},
        {WindowKaiser, 4, true, 0.0, {1.0, 1.0, 1.0, 1.0}},
        {9, 8, true, 8.6, std::vector<double>(8, 0.0)},
        {-1, 2, true, 8.6, {0.0, 0.0}},
        {WindowHann, 1, true, 8.6, {1.0}},
        {WindowKaiser, 1, false, 8.6, {1.0}},
        {9, 1, true, 8.6, {1.0}},
        {WindowHann, 0, true, 8.6, {}},
        {WindowHann, -5, true, 8.6, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", size " << c.size << (c.periodic ? " periodic" : " symmetric"));
        const std::vector<double> values = windowValues(c.type, c.size, c.periodic, c.beta);
        const std::vector<float> floats = makeWindow(c.type, c.size, c.periodic, c.beta);
        // Both lengths must match before the loop indexes the three vectors together.
        ASSERT_EQ(values.size(), c.expected.size());
        ASSERT_EQ(floats.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], c.expected[i], 1e-12) << i;
            // Exact equality: the float window has to be the double one rounded, not a separate
            // calculation in single precision.
            EXPECT_EQ(floats[i], float(values[i])) << i;
        }
    }
}

TEST(Window, Names)
{
    // The position in this list is the type number, so the order matters.
    const char *names[] = {"Rectangular", "Hann", "Hamming", "Blackman", "Blackman-Harris", "Kaiser", "Flat Top"};
    for (int type = 0; type < 7; ++type)
        EXPECT_EQ(windowName(type), QString::fromLatin1(names[type]));
    EXPECT_TRUE(windowName(7).isEmpty());
    EXPECT_TRUE(windowName(-1).isEmpty());
}

TEST(Window, BesselI0)
{
    // Reference values of the modified Bessel function I0.
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {1.0, 1.2660658777520082},
        {5.0, 27.239871823604442},
        {-5.0, 27.239871823604442},
        {20.0, 4.355828255955353e7},
    };
    // The tolerance is relative, since the values grow fast: at x = 20 it allows about 4.4e-7.
    for (const Case &c : cases)
        EXPECT_NEAR(besselI0(c.x), c.expected, 1e-14 * c.expected) << c.x;
}

TEST(Window, KaiserBeta)
{
    struct Case {
        double attenuationDb;
        double expected;
    };
    // Covers the three branches of Kaiser's formula. 60 dB uses 0.1102 x (60 - 8.7), exactly 50
    // still belongs to the middle branch with 50 - 21 = 29, and from 21 down beta is zero.
    const Case cases[] = {
        {60.0, 0.1102 * 51.3},
        {120.0, 0.1102 * 111.3},
        {50.0, 0.5842 * std::pow(29.0, 0.4) + 0.07886 * 29.0},
        {30.0, 0.5842 * std::pow(9.0, 0.4) + 0.07886 * 9.0},
        {21.0, 0.0},
        {10.0, 0.0},
        {-3.0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(kaiserBetaFor(c.attenuationDb), c.expected, 1e-12) << c.attenuationDb;
}

TEST(Window, Mean)
{
    // A periodic Hann window has a coherent gain of exactly one half at every even size.
    for (int n : {2, 4, 6, 64, 4096}) {
        const std::vector<float> w = makeWindow(WindowHann, n, true);
        EXPECT_NEAR(meanOf(w.data(), n), 0.5, 1e-7) << n;
    }
    const float values[] = {1.0f, 2.0f, 6.0f};
    EXPECT_DOUBLE_EQ(meanOf(values, 3), 3.0);
    // Counts of zero or less must give 0 without dividing or reading the data.
    EXPECT_EQ(meanOf(values, 0), 0.0);
    EXPECT_EQ(meanOf(values, -1), 0.0);
}
