/*
 * Checks that numbers turned into text lose the minus sign when the printed digits are all zero,
 * and keep it otherwise.
 */
#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv::core;

TEST(NumberText, AValueThatReadsAsZeroHasNoSign)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        char format;
        int precision;
        const char *expected;
    };
    // The rounded text decides, not the value: with one decimal -0.04 gives 0.0, while -0.06
    // rounds to -0.1 and keeps its sign.
    const Case cases[] = {
        {-0.0, 'f', 1, "0.0"},
        {-0.0004, 'f', 3, "0.000"},      // a DC offset of -0.00004 %
        {-0.0, 'g', 6, "0"},
        {-1e-20, 'e', 2, "-1.00e-20"},  // not zero: the sign stays
        {-0.0000001, 'g', 6, "-1e-07"},
        {-0.04, 'f', 1, "0.0"},
        {-0.06, 'f', 1, "-0.1"},
        {-12.5, 'f', 2, "-12.50"},
        {0.0, 'f', 2, "0.00"},
        {-inf, 'f', 1, "-inf"},
        {inf, 'g', 6, "inf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(numberText(c.value, c.format, c.precision), QLatin1String(c.expected));
        // fixedText() has to agree with numberText() in format 'f'.
        if (c.format == 'f') {
            EXPECT_EQ(fixedText(c.value, c.precision), QLatin1String(c.expected));
        }
    }
}
