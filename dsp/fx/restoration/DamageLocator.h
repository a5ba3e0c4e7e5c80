#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"

namespace cv::dsp::fx {

// Where the disturbance inside a range lies, in source frames.
struct DamageSpan {
    // Wholly inside the range and shorter than 85 % of it.
    bool found = false;
    core::Frames start = 0;
    core::Frames end = 0; // exclusive
    // The disturbance runs into the range's start or end (within 6 ms).
    bool touchesStart = false;
    bool touchesEnd = false;
};

// Finds the short loud disturbance in s0 .. s1 within lo .. hi Hz, against a robust
// baseline of the band energy just before and after the range. Never fails: anything
// it cannot decide gives a span that is not found.
DamageSpan locateDamage(core::AudioSource &source, core::Frames s0, core::Frames s1, double lo, double hi);

} // namespace cv::dsp::fx
