/*
 * Checks the gain curve of a fade and the repair of its settings. A table drives each curve shape
 * with a bend amount, the equal-power option and a position, and compares the gain with a
 * closed-form value. A second test feeds bad settings to normalize and checks both the repaired
 * fields and whether a change is reported.
 */
#include "model/Fade.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::Fade;
using model::FadeCurve;

TEST(Fade, Gain)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        FadeCurve curve;
        double amount;
        bool equalPower;
        double x;
        double expected;
    };
    // Equal power takes the square root of the curve, so 0.25 becomes 0.5. The logarithmic
    // exponent is 8 times the amount, which gives the e^4 at amount 0.5 and 1 / (e^4 + 1) at the
    // clamped amount 1. Opposite amounts mirror each other at the midpoint: 0.1192 and 0.8808 add
    // up to 1. The cosine amount runs from the plain line at -1 through the raised cosine at 0.
    const Case cases[] = {
        {"linear", FadeCurve::Linear, 0.0, false, 0.25, 0.25},
        {"linear, equal power", FadeCurve::Linear, 0.0, true, 0.25, 0.5},
        {"before the fade", FadeCurve::Linear, 0.0, false, -0.1, 0.0},
        {"at 0", FadeCurve::Cosine, 0.0, true, 0.0, 0.0},
        {"NaN position", FadeCurve::Linear, 0.0, false, nan, 0.0},
        {"past the fade", FadeCurve::Logarithmic, 1.0, false, 1.5, 1.0},
        {"unknown curve is linear", FadeCurve(9), 1.0, false, 0.3, 0.3},
        {"logarithmic, amount 0 is linear", FadeCurve::Logarithmic, 0.0, false, 0.3, 0.3},
        // (e^(4 x 0.5) - 1) / (e^4 - 1) = 1 / (e^2 + 1).
        {"logarithmic, amount 0.5 starts slowly", FadeCurve::Logarithmic, 0.5, false, 0.5, 0.11920292202211756},
        {"logarithmic, amount -0.5 rises early", FadeCurve::Logarithmic, -0.5, false, 0.5, 0.8807970779778824},
        {"logarithmic, amount clamped to 1", FadeCurve::Logarithmic, 7.0, false, 0.5, 1.0 / (std::exp(4.0) + 1.0)},
        {"cosine, amount 0, midpoint", FadeCurve::Cosine, 0.0, false, 0.5, 0.5},
        // 0.5 - 0.5 cos(pi / 4)
        {"cosine, amount 0, quarter", FadeCurve::Cosine, 0.0, false, 0.25, 0.1464466094067262},
        {"cosine, amount -1 is the line", FadeCurve::Cosine, -1.0, false, 0.25, 0.25},
        // The raised cosine applied twice: 0.5 - 0.5 cos(pi x 0.1464466)
        {"cosine, amount 1", FadeCurve::Cosine, 1.0, false, 0.25, 0.051990532036596704},
        {"cosine, equal power", FadeCurve::Cosine, 0.0, true, 0.5, std::sqrt(0.5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fade f;
        f.length = 100;
        f.curve = c.curve;
        f.amount = c.amount;
        f.equalPower = c.equalPower;
        // The position is a fraction of the fade, not a frame: 1.5 is already past the end
        // although the length is 100.
        EXPECT_NEAR(f.gain(c.x), c.expected, 1e-12);
    }
}

TEST(Fade, Normalize)
{
    Fade f;
    // A default fade is already normal, so nothing changes and the result is false.
    EXPECT_FALSE(f.normalize());
    f.length = -5;
    f.amount = std::numeric_limits<double>::quiet_NaN();
    // Both fields are repaired in one call: a negative length and a NaN amount each become 0.
    EXPECT_TRUE(f.normalize());
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(f.amount, 0.0);
    f.amount = 3.0;
    EXPECT_TRUE(f.normalize());
    EXPECT_EQ(f.amount, 1.0);
}
