#pragma once

#include "core/AudioBuffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace cv::test {

// Fixtures made in the test: level figures are peak amplitudes in dBFS unless named RMS.
std::vector<float> sine(double frequency, int sampleRate, int64_t frames, double peakDb = 0.0, double phaseRadians = 0.0);
std::vector<float> whiteNoise(int64_t frames, double rmsDb, uint32_t seed);
core::AudioBuffer bufferOf(const std::vector<std::vector<float>> &channels);
// CHANNELS x FRAMES samples, sample(channel, frame) each.
core::AudioBuffer bufferOf(int channels, int64_t frames, const std::function<float(int, int64_t)> &sample);
double rmsDb(const float *samples, int64_t count);
double dbToGain(double db);

} // namespace cv::test
