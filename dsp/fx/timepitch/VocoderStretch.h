#pragma once

#include "core/AudioBuffer.h"
#include "core/OfflineEffect.h"
#include "core/Progress.h"
#include "dsp/fx/timepitch/TimeMap.h"

namespace cv::dsp::timepitch {

class StretchInput;

// Renders `in` to outFrames over the map with a phase vocoder of FFT size fftSize
// (a power of two, 128 or more) and a synthesis hop of a quarter of it. Phases are
// locked to spectral peaks and one rotation per peak region serves every channel, so
// the channels keep their phase relations. Frames in unity regions are copies of the
// input. `out` must already hold in.channels x outFrames zeros; it is written at the
// end. Progress runs from `from` to `to`; false when the callback cancelled.
bool vocoderStretch(const core::AudioBuffer &in, core::Frames outFrames, const TimeMap &map, int fftSize,
                    core::AudioBuffer *out, const core::ProgressFn &progress, double from, double to);

// The same over input read through a forward-moving window, the output handed to `sink`
// in order a piece at a time as its overlap-add completes: the same samples as above,
// in memory that does not grow with the length. False also when the input cannot be read
// (its text in in.error()) or the sink stops.
bool vocoderStretch(StretchInput &in, core::Frames outFrames, const TimeMap &map, int fftSize,
                    const core::OfflineSink &sink, const core::ProgressFn &progress, double from, double to);

} // namespace cv::dsp::timepitch
