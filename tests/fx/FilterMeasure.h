#pragma once

// Measuring filters from the outside: an impulse goes through the processor and the
// response is read off its Fourier transform at the frequencies of interest.

#include "core/AudioBlock.h"
#include "core/EffectProcessor.h"
#include "core/ParamValues.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

namespace cv::filtertest {

inline core::ParamValues numbers(std::initializer_list<std::pair<const char *, double>> pairs)
{
    core::ParamValues values;
    for (const auto &[id, value] : pairs)
        values.numbers.insert(QString::fromLatin1(id), value);
    return values;
}

// Runs one channel through the processor in place, in blocks of `block` frames.
inline void runMono(core::EffectProcessor &p, std::vector<float> &x, int64_t block = 4096)
{
    for (int64_t h = 0; h < int64_t(x.size()); h += block) {
        float *ch = x.data() + h;
        p.process(core::AudioBlock{&ch, 1, std::min<int64_t>(block, int64_t(x.size()) - h)});
    }
}

// The first `frames` samples of the processor's response to a unit impulse.
inline std::vector<float> impulseResponse(core::EffectProcessor &p, int64_t frames, int64_t block = 4096)
{
    std::vector<float> x(size_t(frames), 0.0f);
    x[0] = 1.0f;
    runMono(p, x, block);
    return x;
}

// The discrete-time Fourier transform of h at one frequency, summed in double.
inline std::complex<double> dtft(const std::vector<float> &h, double frequency, double sampleRate)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * frequency / sampleRate);
    std::complex<double> w = 1.0, sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) {
        sum += double(h[n]) * w;
        w *= step;
        if ((n & 1023) == 1023)
            w /= std::abs(w); // keeps the rotating phasor on the unit circle
    }
    return sum;
}

inline double dtftDb(const std::vector<float> &h, double frequency, double sampleRate)
{
    return 20.0 * std::log10(std::max(std::abs(dtft(h, frequency, sampleRate)), 1e-12));
}

} // namespace cv::filtertest
