#pragma once

#include <cstddef>

namespace cv::core {

// The largest |x| of the samples, 0 for none. NaN samples are passed over, as a running
// std::max(peak, |x|) passes them; infinity counts.
float largestMagnitude(const float *x, std::size_t count) noexcept;

// Sets every NaN and infinite sample to 0, the level at which measurements count them. Only
// the exponent bits are looked at until one is found, so finite audio costs a quick scan.
void silenceNonFinite(float *x, std::size_t count) noexcept;

} // namespace cv::core
