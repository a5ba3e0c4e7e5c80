#pragma once

#include "core/AudioBuffer.h"
#include "core/OfflineEffect.h"
#include "core/Progress.h"
#include "dsp/fx/timepitch/TimeMap.h"

namespace cv::dsp::timepitch {

class StretchInput;

// Changes the length of a whole buffer to targetFrames without changing its pitch,
// keeping attacks and both ends unstretched. `out` receives in.channels x
// max(0, targetFrames) frames. False when the progress callback cancelled; `out` is
// then to be discarded.
bool stretch(const core::AudioBuffer &in, int sampleRate, core::Frames targetFrames, StretchType type,
             core::AudioBuffer *out, const core::ProgressFn &progress);

// The same change of length over input read through a forward-moving window, the result
// handed to `sink` in order a piece at a time: the very samples of the whole-buffer call,
// in memory that grows with the length only by a few numbers per analysis hop. The input
// is read three times (the attacks' flux, their places, the stretch). False when the
// progress callback cancels, the sink stops or the input cannot be read (in.error()).
bool stretchStreaming(StretchInput &in, int sampleRate, core::Frames targetFrames, StretchType type,
                      const core::OfflineSink &sink, const core::ProgressFn &progress);

// The input handed to `sink` unchanged, in order, a piece at a time: what a stretch to the
// same length and a shift by 0 semitones give, in memory that does not grow with the length.
// False when cancelled, the sink stops or the input cannot be read.
bool copyStreaming(StretchInput &in, const core::OfflineSink &sink, const core::ProgressFn &progress);

// Changes the pitch by `semitones` without changing the length: stretches by the pitch
// factor and resamples back. `out` receives in.channels x in.frames frames; 0
// semitones copies. False when cancelled.
bool pitchShift(const core::AudioBuffer &in, int sampleRate, double semitones, StretchType type,
                core::AudioBuffer *out, const core::ProgressFn &progress);

// The same shift over input read through a forward-moving window, the result handed to
// `sink` in order: the very samples of the whole-buffer call, in memory that does not grow
// with the length. False when cancelled, the sink stops or the input cannot be read.
bool pitchShiftStreaming(StretchInput &in, int sampleRate, double semitones, StretchType type,
                         const core::OfflineSink &sink, const core::ProgressFn &progress);

// The phase-vocoder size of the Music character at a rate: 80 ms as a power of two
// within 256..32768 (Percussive uses half of it).
int musicFftSize(int sampleRate);

} // namespace cv::dsp::timepitch
