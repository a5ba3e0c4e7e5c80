#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"
#include "core/Types.h"
#include "dsp/SpectrumSettings.h"

#include <vector>

namespace cv::dsp {

// The power spectrum of a stretch of audio averaged over all its frames, in dB relative
// to a full-scale sine. An empty result (no levels) means nothing was measured.
struct AverageSpectrum
{
    int sampleRate = 0;
    int fftSize = 0;
    core::Frames frameCount = 0;
    std::vector<float> levels; // fftSize / 2 + 1 bins, bin k at k x sampleRate / fftSize Hz
};

// A negative channel averages all channels. Invalid settings, a channel outside the source,
// a failed read and cancellation all give the empty result.
AverageSpectrum averageSpectrum(core::AudioSource &source, int channel, core::Frames start, core::Frames length,
                                const SpectrumSettings &settings, const core::ProgressFn &progress);
// Per bin the highest level any single window of the stretch reaches in any of the
// channels (the peak hold of a spectrum); frameCount is the number of windows. Windows
// start every hop from `start` until one reaches the end, the last zero-padded; empty on
// the same conditions as averageSpectrum.
AverageSpectrum peakSpectrum(core::AudioSource &source, int channel, core::Frames start, core::Frames length,
                             const SpectrumSettings &settings, const core::ProgressFn &progress);
AverageSpectrum averageSpectrumOfBuffer(const float *samples, core::Frames frames, int sampleRate,
                                        const SpectrumSettings &settings);

} // namespace cv::dsp
