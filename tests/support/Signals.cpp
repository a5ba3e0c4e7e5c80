/*
 * Makes test signals and measures their level: decibel figures become linear factors through
 * dbToGain, and the generated vectors can be gathered, one per channel, into an AudioBuffer.
 */
#include "support/Signals.h"

#include <cmath>
#include <numbers>
#include <random>

namespace cv::test {

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

std::vector<float> sine(double frequency, int sampleRate, int64_t frames, double peakDb, double phase)
{
    std::vector<float> out(size_t(std::max<int64_t>(frames, 0)));
    const double amp = dbToGain(peakDb);
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    // Each phase is computed from the index, so no rounding error adds up over a long signal.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(amp * std::sin(step * double(i) + phase));
    return out;
}

std::vector<float> whiteNoise(int64_t frames, double rms, uint32_t seed)
{
    std::mt19937 gen(seed);
    // With a mean of zero the standard deviation is the RMS; single samples may still pass full
    // scale.
    std::normal_distribution<double> dist(0.0, dbToGain(rms));
    std::vector<float> out(size_t(std::max<int64_t>(frames, 0)));
    for (auto &v : out)
        v = float(dist(gen));
    return out;
}

core::AudioBuffer bufferOf(const std::vector<std::vector<float>> &channels)
{
    // The first channel sets the length: a longer one is cut to it, and none may be shorter.
    const int64_t frames = channels.empty() ? 0 : int64_t(channels.front().size());
    core::AudioBuffer buffer(int(channels.size()), frames);
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].begin() + frames, buffer.channel(int(c)));
    return buffer;
}

core::AudioBuffer bufferOf(int channels, int64_t frames, const std::function<float(int, int64_t)> &sample)
{
    core::AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int64_t f = 0; f < frames; ++f)
            buffer.channel(c)[f] = sample(c, f);
    return buffer;
}

double rmsDb(const float *samples, int64_t count)
{
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    // The tiny term keeps log10 finite for all-zero samples; a full-scale sine over whole periods
    // gives about -3.01.
    return count > 0 ? 10.0 * std::log10(sum / double(count) + 1e-300) : -300.0;
}

} // namespace cv::test
