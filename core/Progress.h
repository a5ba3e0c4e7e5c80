#pragma once

#include <functional>

namespace cv::core {

// Receives the completed fraction (0..1) of a long operation; answering false cancels it.
// May be empty. A cancelled operation returns false without an error text.
using ProgressFn = std::function<bool(double)>;

} // namespace cv::core
