#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Progress.h"
#include "dsp/SpectralRegion.h"
#include "dsp/StftFrame.h"
#include "dsp/Window.h"

#include <QString>

#include <functional>

namespace cv::dsp {

struct SpectralEditOptions
{
    int fftSize = 2048; // a real-FFT size of at least 16
    int overlap = 4;    // 2, 4, 8 or 16; hop = fftSize / overlap
    int window = WindowHann;
    int passes = 1;
    int contextFrames = 0; // extra frames analysed before and after the region
};

struct SpectralFrameRange
{
    int hop = 0;
    qint64 first = 0;
    qint64 last = 0;
};

// Receives each frame and its mask (frame.bins weights 0..1) and may change the spectra.
using SpectralEditFn = std::function<void(StftFrame &frame, const float *mask)>;
// Receives consecutive, non-overlapping chunks in increasing position; false stops the run.
using SpectralSinkFn = std::function<bool(core::Frames position, const core::AudioBuffer &chunk)>;

// Frame k is centred on k * hop and covers k * hop - fftSize/2 .. k * hop + fftSize/2 - 1.
SpectralFrameRange spectralFrameRange(const SpectralRegion &region, const SpectralEditOptions &options);
// The span of the source an edit rewrites; 0/0 for an empty region or invalid options.
void spectralReadRange(const SpectralRegion &region, const SpectralEditOptions &options,
                       core::Frames totalFrames, core::Frames *start, core::Frames *length);

// Runs an STFT over the part of the source the region touches, hands every frame with
// its mask to `edit`, and resynthesises only what the edit changed: the output is the
// source plus the overlap-added difference, so whatever the edit leaves alone comes out
// bit-identical. The chunks cover exactly the read range.
bool runSpectralEdit(core::AudioSource &source, const SpectralRegion &region, const SpectralEditFn &edit,
                     const SpectralSinkFn &sink, const SpectralEditOptions &options,
                     const core::ProgressFn &progress, QString *error);
// The edit collected into *out (the read range) starting at *outStart.
bool processRegion(core::AudioSource &source, const SpectralRegion &region, const SpectralEditFn &edit,
                   core::AudioBuffer *out, core::Frames *outStart, const SpectralEditOptions &options,
                   const core::ProgressFn &progress, QString *error);
// Applies a gain (silence at -144 dB and below) to the region, interpolating the soft
// edges in decibels.
bool applySpectralGain(core::AudioSource &source, const SpectralRegion &region, double gainDb,
                       core::AudioBuffer *out, core::Frames *outStart, const SpectralEditOptions &options,
                       const core::ProgressFn &progress, QString *error);

} // namespace cv::dsp
