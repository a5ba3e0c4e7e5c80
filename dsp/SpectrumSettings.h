#pragma once

#include "dsp/Window.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

// FFT size, window and overlap of a spectrum measurement, shared by the live analyser,
// the averaged spectrum and the analysis service's spectrum job.
struct SpectrumSettings
{
    int fftSize = 4096;
    int window = WindowBlackmanHarris;
    double overlap = 0.5;
    double kaiserBeta = 8.6;

    // Frames between consecutive analysis frames. The overlap is capped at 0.95 so
    // that a frame always brings some new audio, and the hop never reaches 0.
    int hopSize() const
    {
        // Written so that a NaN overlap counts as none rather than reaching the conversion.
        const double o = overlap > 0.0 ? std::min(overlap, 0.95) : 0.0;
        return std::max(1, int(std::round((1.0 - o) * fftSize)));
    }
};

} // namespace cv::dsp
