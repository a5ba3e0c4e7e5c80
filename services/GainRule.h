#pragma once

#include <cmath>

namespace cv::services {

// The factor of a gain in dB as edits and racks apply it: 0 at -144 dB and below (so a
// "minus infinity" gain silences instead of leaving a trace), else 10^(dB/20). A gain that
// is not a number gives a factor that is not a number, for the caller to refuse.
inline double gainFactorOfDb(double db)
{
    return db <= -144.0 ? 0.0 : std::pow(10.0, db / 20.0);
}

} // namespace cv::services
