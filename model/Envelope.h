#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>

namespace cv::model {

// Shape of the segment from a key to the next; every value other than Linear and
// Hold evaluates as Spline (values read from files are kept as they are).
enum class Interp : int {
    Linear = 0,
    Hold = 1,
    Spline = 2,
};

struct Keyframe {
    core::Frames frame = 0; // session frames for lanes, frames from the clip start for clips
    double value = 0.0;
    Interp interp = Interp::Linear;

    bool operator==(const Keyframe &) const = default;
};

// One segment as a cubic: value = ((c3 t + c2) t + c1) t + y0 with t = (frame - x0) / dx.
struct SegmentCurve {
    double x0 = 0.0;
    double dx = 1.0;
    double y0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double c3 = 0.0;
};

// Segment i (0 <= i < count - 1) of a sorted key array; splines are monotone cubic
// Hermite segments that never overshoot their keys.
SegmentCurve segmentCurve(const Keyframe *keys, int count, int i);
// The value of a sorted key array at a frame, or `fallback` without keys. Allocation-free
// for the render path.
double envelopeValueAt(const Keyframe *keys, int count, core::Frames frame, double fallback);

// A curve given by keys sorted by frame with no two keys at one frame.
struct Envelope {
    QList<Keyframe> keys;

    double valueAt(core::Frames frame, double fallback) const;
    int indexOf(core::Frames frame) const;
    // False when a key at that frame already had the same value and interpolation.
    bool setKey(const Keyframe &key);
    bool removeAt(core::Frames frame);
    int clearRange(FrameRange range);
    void removeTime(FrameRange range);
    void shift(core::Frames offset);
    // The curve over a..b, rebased so that a is frame 0, with keys added at the ends
    // where the curve runs past them.
    Envelope slice(core::Frames a, core::Frames b) const;
    // Sorted, finite, one key per frame (the last given wins); untouched when already so.
    void normalize();
    // Drops keys the curve does not need within the tolerance; the count removed.
    int thin(double tolerance);

    bool operator==(const Envelope &other) const;
};

} // namespace cv::model
