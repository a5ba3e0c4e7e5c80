#pragma once

#include <QString>

#include <vector>

namespace cv::test {

// A 32-bit float WAV of the given channels (equal lengths), so a test controls every
// sample, beyond full scale too.
bool writeFloatWav(const QString &path, const std::vector<std::vector<float>> &channels, int sampleRate);

} // namespace cv::test
