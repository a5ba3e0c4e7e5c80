#pragma once

#include "core/Types.h"

namespace cv::model {

// Every value other than Logarithmic and Cosine evaluates as Linear.
enum class FadeCurve : int {
    Linear = 0,
    Logarithmic = 1,
    Cosine = 2,
};

// The fade at one end of a clip.
struct Fade {
    core::Frames length = 0; // 0 = no fade
    FadeCurve curve = FadeCurve::Linear;
    double amount = 0.0; // shape of the curve, -1 .. 1
    bool equalPower = false; // the gain is the square root of the curve

    // The gain at position x (0 .. 1) through the fade: 0 at the silent end, 1 at the full end.
    double gain(double x) const;
    // Length below 1 becomes 0, amount finite in -1 .. 1; true when something changed.
    bool normalize();

    bool operator==(const Fade &) const = default;
};

} // namespace cv::model
