#include "dsp/fx/restoration/WindowRepair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace cv::dsp::fx;

TEST(WindowRepair, ArInterpolationRebuildsAGapInATone)
{
    // Two tones: the model (order 32) predicts them almost perfectly.
    const int n = 1200;
    std::vector<double> clean(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        clean[size_t(i)] = 0.5 * std::sin(0.0573 * i) + 0.2 * std::sin(0.31 * i + 1.0);
    ArInterpolator model;
    model.resize(n);
    struct Case {
        int gap;
        double tolerance;
    };
    for (const auto [gap, tolerance] : {Case{1, 1e-4}, Case{40, 1e-3}, Case{200, 0.02}}) {
        SCOPED_TRACE(gap);
        std::vector<double> x = clean;
        std::vector<int> positions;
        for (int i = 600; i < 600 + gap; ++i) {
            positions.push_back(i);
            x[size_t(i)] = 0.0;
        }
        ASSERT_TRUE(model.fit(clean.data()));
        ASSERT_TRUE(model.interpolate(x.data(), positions.data(), int(positions.size())));
        for (const int p : positions)
            EXPECT_NEAR(x[size_t(p)], clean[size_t(p)], tolerance) << p;
    }
}

TEST(WindowRepair, FailuresLeaveTheWindowAlone)
{
    const int n = 256;
    ArInterpolator model;
    model.resize(n);
    std::vector<double> silence(static_cast<size_t>(n), 0.0);
    EXPECT_FALSE(model.fit(silence.data()));
    EXPECT_EQ(model.coefficients()[0], 1.0);
    EXPECT_EQ(model.coefficients()[1], 0.0);

    std::vector<double> x(static_cast<size_t>(n), 0.25);
    std::vector<int> all(static_cast<size_t>(n + 1));
    for (int i = 0; i <= n; ++i)
        all[size_t(i)] = i;
    EXPECT_FALSE(model.interpolate(x.data(), all.data(), 0));
    EXPECT_FALSE(model.interpolate(x.data(), all.data(), n + 1));
    EXPECT_EQ(x, std::vector<double>(static_cast<size_t>(n), 0.25));
}

TEST(WindowRepair, HermiteFill)
{
    // A single sample between x[s-1] = 1 and x[s+1] = 3 with slopes 1 per sample on
    // both sides lies on the straight line: 2. Slopes scale by L + 1 = 2 in t.
    std::vector<double> x = {0.0, 1.0, 99.0, 3.0, 4.0};
    hermiteFill(x.data(), 2, 3);
    EXPECT_DOUBLE_EQ(x[2], 2.0);
    // A cubic of degree <= 3 through the neighbours is rebuilt exactly for a longer run.
    std::vector<double> y = {0.0, 1.0, 7.0, 7.0, 7.0, 5.0, 6.0};
    hermiteFill(y.data(), 2, 5);
    EXPECT_DOUBLE_EQ(y[2], 2.0);
    EXPECT_DOUBLE_EQ(y[3], 3.0);
    EXPECT_DOUBLE_EQ(y[4], 4.0);
    std::vector<double> z = {1.0, 2.0, 3.0};
    hermiteFill(z.data(), 2, 2);
    EXPECT_EQ(z[2], 3.0);
}
