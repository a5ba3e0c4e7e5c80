/*
 * Turns a position in a fade into a gain from 0 to 1 along the chosen curve, and repairs fade
 * settings that are out of range.
 */
#include "model/Fade.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::model {

double Fade::gain(double x) const
{
    if (!(x > 0.0))
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    const double a = std::isnan(amount) ? 0.0 : std::clamp(amount, -1.0, 1.0);
    double y = x;
    if (curve == FadeCurve::Logarithmic) {
        const double k = 8.0 * a;
        // Near k = 0 the quotient tends to x but would compute as 0/0, so y keeps its linear
        // value.
        if (std::abs(k) > 0.000001)
            y = std::expm1(k * x) / std::expm1(k);
    } else if (curve == FadeCurve::Cosine) {
        const double d = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
        // An amount of -1 gives y = x, 0 the raised cosine and 1 the cosine applied twice.
        if (a <= 0.0)
            y = d - (x - d) * a;
        else
            y = (0.5 - 0.5 * std::cos(std::numbers::pi * d) - d) * a + d;
    }
    y = std::clamp(y, 0.0, 1.0);
    return equalPower ? std::sqrt(y) : y;
}

bool Fade::normalize()
{
    const Fade before = *this;
    if (length < 1)
        length = 0;
    if (!std::isfinite(amount))
        amount = 0.0;
    amount = std::clamp(amount, -1.0, 1.0);
    return before.length != length || before.amount != amount;
}

} // namespace cv::model
