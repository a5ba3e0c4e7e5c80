#pragma once

#include "media/ChannelMixSource.h"
#include "model/FrameRange.h"
#include "model/WaveSelection.h"
#include "services/DocOp.h"
#include "services/EffectRequest.h"

namespace cv::services {

// A change of the sample format, rate or channel count; the field names are the keys of a
// favorite's "convert" step.
struct ConvertSpec {
    int sampleRate = 0;          // 0 or less keeps the document's
    int channels = 0;            // less than 1 keeps the document's
    media::ChannelMatrix mixMatrix; // a row of input gains per output channel; empty: the default mix
    int bitDepth = 0;            // less than 1 keeps the bit depth and the float flag
    bool floatSamples = false;   // only together with 32 bits
    int quality = 2;             // resampling quality 0..3
};

// The silence detector's settings and the silence kept at each inner edge of a cut.
struct SilenceTrimOptions {
    double thresholdDb = -60.0;
    double minSilenceMs = 100.0;
    double minAudioMs = 50.0;
    double keepMs = 0.0;
};

// The document operations of wave-file edits that are not made directly on the main
// thread. Each factory captures copies of its arguments and returns at once; the work
// happens when the operation runs. Direct operations render nothing and call the
// document's own edit when applied; rendered ones write new audio into a temporary block.
// Channel masks are intersected with the document's channels.
namespace ops {

// Factor 0 at -144 dB and below, else 10^(dB/20); a gain that is no number is refused.
DocOp gain(model::FrameRange range, double gainDb, unsigned channelMask);
DocOp invert(model::FrameRange range, unsigned channelMask);
DocOp reverse(model::FrameRange range, unsigned channelMask);
DocOp silence(model::FrameRange range, unsigned channelMask);
// Removes the silent stretches of the range (the whole document when it is empty) as one
// step; with trimOnly only those touching an end of the range.
DocOp deleteSilence(model::FrameRange range, const SilenceTrimOptions &options, bool trimOnly);
// A direct step when only the sample format changes, else a render of the whole document.
DocOp convertSampleType(const ConvertSpec &spec);
// Heals up to two seconds of selection from half a second of context on each side.
DocOp autoHeal(const model::WaveSelectionState &selection);
// "Delete Spectral Selection" at -144 dB and below, else "Spectral Gain".
DocOp spectralGain(const model::WaveSelectionState &selection, double gainDb, double timeFeather,
                   double frequencyFeather);
DocOp effect(const EffectRequest &request, const model::WaveSelectionState &selection);
DocOp effectAt(const EffectRequest &request, model::FrameRange range, unsigned channelMask);
DocOp fade(bool fadeOut, model::FrameRange range, int curve, unsigned channelMask);

} // namespace ops

} // namespace cv::services
