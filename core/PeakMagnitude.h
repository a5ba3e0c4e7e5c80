#pragma once

#include <cstddef>

namespace cv::core {

// The largest |x| of the samples, 0 for none. NaN samples are passed over, as a running
// std::max(peak, |x|) passes them; infinity counts.
float largestMagnitude(const float *x, std::size_t count) noexcept;

} // namespace cv::core
