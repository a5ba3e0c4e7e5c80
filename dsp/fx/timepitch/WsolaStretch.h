#pragma once

#include "core/AudioBuffer.h"
#include "core/OfflineEffect.h"
#include "core/Progress.h"
#include "dsp/fx/timepitch/TimeMap.h"

namespace cv::dsp::timepitch {

class StretchInput;

// Grain sizes of the voice stretch at one sample rate.
struct VoiceSettings {
    int segmentFrames = 480; // f: half a grain, 10 ms
    int overlapFrames = 480;
    int searchFrames = 96; // t: search radius inside kept regions, 2 ms
    int decimation = 1;    // q: coarse search step from 88.2 kHz on
};

VoiceSettings voiceSettings(int sampleRate);

// Renders `in` to outFrames over the map by waveform-similarity overlap-add: grains of
// 2f input frames every f output frames, each taken near the mapped position at the
// offset that best continues the previous grain. `out` must already hold in.channels x
// outFrames zeros; it is written as the grains go. False when the callback cancelled.
bool wsolaStretch(const core::AudioBuffer &in, int sampleRate, core::Frames outFrames, const TimeMap &map,
                  core::AudioBuffer *out, const core::ProgressFn &progress, double from, double to);

// The same over input read through a forward-moving window, the output handed to `sink`
// in order a piece at a time: the same samples, in memory that does not grow with the
// length. False also when the input cannot be read (in.error()) or the sink stops.
bool wsolaStretch(StretchInput &in, int sampleRate, core::Frames outFrames, const TimeMap &map,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, double from, double to);

// The padded grain centre in lo..hi whose grain best continues the reference run of n
// frames from K; coarse on the decimated signal first when q > 1.
qint64 findBestMatch(qint64 K, int n, qint64 lo, qint64 hi, qint64 preferred, int f, int q, const float *mono,
                     const float *dec);

} // namespace cv::dsp::timepitch
