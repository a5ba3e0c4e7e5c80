#pragma once

#include "core/AudioBuffer.h"
#include "core/Progress.h"
#include "core/Types.h"

#include <vector>

namespace cv::dsp::timepitch {

class StretchInput;

// The character of a stretch: which method runs and how eagerly attacks are kept.
enum StretchType : int {
    Music = 0,      // phase vocoder
    Voice = 1,      // waveform-similarity overlap-add
    Percussive = 2, // phase vocoder at half the size, more transients
};

// Working record while a map is built: frames kept 1:1 around one anchor.
struct TimeAnchor {
    core::Frames inPos = 0;
    core::Frames outPos = 0;
    core::Frames keepBefore = 0;
    core::Frames keepAfter = 0;
};

// One piece of a map. A unity segment plays its input 1:1; a stretched one maps its
// output range linearly onto its input range.
struct TimeSegment {
    double outStart = 0.0;
    double inStart = 0.0;
    double outEnd = 0.0;
    double inEnd = 0.0;
    bool unity = false;
};

// Consecutive segments in ascending output order.
struct TimeMap {
    std::vector<TimeSegment> segments;
    core::Frames inFrames = 0;
    core::Frames outFrames = 0;
};

struct MappedPosition {
    double input = 0.0;
    bool unity = true;
};

// Input frame positions of the attacks, strictly ascending. Short (under four analysis
// frames) or silent input has none.
std::vector<core::Frames> detectTransients(const core::AudioBuffer &in, int sampleRate, double threshold);
// The same over input read in two forward passes: the spectral flux of the whole range
// first (a few numbers per analysis hop), then the exact place of each attack. Progress
// runs from 0 to 1 over both passes. False when the callback cancelled or the input
// cannot be read (its text in in.error()).
bool detectTransients(StretchInput &in, int sampleRate, double threshold, std::vector<core::Frames> *onsets,
                      const core::ProgressFn &progress = {});

// Per frame the channels' mean, in single precision.
std::vector<float> mixToMono(const core::AudioBuffer &in);

// A map that plays keepBefore and keepAfter frames around each transient, and the
// buffer's start and end, unstretched, and stretches only the material between.
TimeMap buildTimeMap(core::Frames inFrames, core::Frames outFrames, const std::vector<core::Frames> &transients,
                     core::Frames keepBefore, core::Frames keepAfter);

// The input position that sounds at output position `output`.
MappedPosition mapToInput(const TimeMap &map, double output);

// Calls the callback with the fraction clamped to 0..1; true without a callback.
bool reportProgress(const core::ProgressFn &progress, double fraction);

} // namespace cv::dsp::timepitch
