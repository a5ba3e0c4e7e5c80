#pragma once

#include "core/Types.h"
#include "model/Envelope.h"
#include "model/Marker.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace cv::model {

// Frame positions and lengths of a session stay within +-2^53: exact in a double and
// far enough from the 64-bit limits that a start plus a length never overflows.
constexpr core::Frames kMaxFramePosition = core::Frames(1) << 53;

inline core::Frames boundFrames(core::Frames value, core::Frames minimum)
{
    return std::clamp(value, minimum, kMaxFramePosition);
}

// A number made finite (`fallback` when it is not) and clamped to minimum .. maximum.
inline double normalizedNumber(double value, double fallback, double minimum, double maximum)
{
    return std::clamp(std::isfinite(value) ? value : fallback, minimum, maximum);
}

// normalizedNumber in place; true when the value changed (a NaN always does).
inline bool normalizeNumber(double &value, double fallback, double minimum, double maximum)
{
    const double result = normalizedNumber(value, fallback, minimum, maximum);
    if (result == value)
        return false;
    value = result;
    return true;
}

// "#" and six lower-case hexadecimal digits, or empty for the default colour.
QString normalizeColor(const QString &color);
// A negative start or length becomes 0; true when something changed.
bool normalizeMarker(Marker &marker);
// Clip volume (decibels) or pan envelope: finite values in range, then Envelope::normalize.
void normalizeClipEnvelope(Envelope &envelope, bool decibels);

} // namespace cv::model
