#pragma once

#include "core/Types.h"

#include <QtGlobal>

namespace cv::dsp {

// One analysed frame as an edit callback or a streaming owner sees it. The spectra are
// per-channel arrays of `bins` interleaved (re, im) floats that the receiver may change.
struct StftFrame
{
    float *const *spectra = nullptr;
    int channels = 0;
    int bins = 0;
    int fftSize = 0;
    // Counts from 0 for the first frame of a run or stream.
    qint64 index = 0;
    // Sample position of the frame's first sample; negative before the audio starts.
    core::Frames position = 0;
    // Sample rate / fftSize in Hz; 0 when no rate was given.
    double binWidth = 0.0;
    // Pass number of a multi-pass edit; always 0 in a stream.
    int pass = 0;
};

} // namespace cv::dsp
