#pragma once

// Reading a tone's frequency and level off a spectrum: the strongest bin of a
// Hann-windowed transform within a band, refined by a parabola through the log
// magnitudes of it and its neighbours.

#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cv::tonetest {

struct Tone {
    double frequency = 0.0;
    double peak = 0.0; // amplitude of the sinusoid
};

// The strongest tone between lowHz and highHz in the `size` samples from x
// (size a power of two).
inline Tone strongestTone(const float *x, int size, int sampleRate, double lowHz, double highHz)
{
    const auto fft = dsp::RealFft::shared(size);
    const std::vector<float> w = dsp::makeWindow(dsp::WindowHann, size, true);
    std::vector<float> spectrum(size_t(size) + 2);
    for (int i = 0; i < size; ++i)
        spectrum[size_t(i)] = x[i] * w[size_t(i)];
    fft->forward(spectrum.data(), spectrum.data());
    const int bins = size / 2 + 1;
    std::vector<double> magnitude(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        magnitude[size_t(k)] = std::hypot(double(spectrum[size_t(2 * k)]), double(spectrum[size_t(2 * k + 1)]));
    const double binHz = double(sampleRate) / size;
    const int lo = std::max(1, int(lowHz / binHz));
    const int hi = std::min(bins - 2, int(highHz / binHz) + 1);
    int best = lo;
    for (int k = lo; k <= hi; ++k)
        if (magnitude[size_t(k)] > magnitude[size_t(best)])
            best = k;
    const double a = std::log(magnitude[size_t(best - 1)] + 1e-30);
    const double b = std::log(magnitude[size_t(best)] + 1e-30);
    const double c = std::log(magnitude[size_t(best + 1)] + 1e-30);
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    Tone tone;
    tone.frequency = (best + offset) * binHz;
    // A Hann window halves a sinusoid's bin magnitude: peak = 4 |X| / N at the centre;
    // the parabola's height corrects for falling between bins.
    tone.peak = 4.0 * std::exp(b - 0.25 * (a - c) * offset) / size;
    return tone;
}

} // namespace cv::tonetest
