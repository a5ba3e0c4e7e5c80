#pragma once

#include <vector>

namespace cv::dsp::fx {

// A sinusoid seen in one spectrum.
struct SpectralPeak {
    double frequency = 0.0; // radians per sample
    double amplitude = 0.0; // linear
    double phase = 0.0;     // radians, at the centre of the frame
    int bin = 0;
};

// Spectra are half spectra of interleaved (re, im) floats, given nearest to the gap
// first; side 0 lies before the gap, 1 after it. The peaks of the nearest frame, in bin
// order, their frequencies measured from the phase advance to the next frame.
std::vector<SpectralPeak> findPeaks(const float *const *spectra, int binCount, int hop, int fftSize, int firstBin,
                                    int lastBin, int side, double windowSum);

// Whether most of the peaks' energy sits on a common spacing (a harmonic series).
bool isHarmonic(const std::vector<SpectralPeak> &peaks);

// Rebuilds a tonal signal across a gap of `hops` hops from matched partials on both
// sides. On success `output` holds hops x hop + fftSize samples, sample k at time
// k - fftSize/2 from the centre of the last frame before the gap. False when the
// material is not convincingly tonal on both sides.
bool predictPartials(const float *const *before, const float *const *after, int binCount, int hop, int fftSize,
                     int hops, int firstBin, int lastBin, const std::vector<float> &window, int outputLength,
                     float *output);

} // namespace cv::dsp::fx
