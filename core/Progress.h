#pragma once

#include <functional>

namespace cv::core {

// Receives the completed fraction (0..1) of a long operation; answering false cancels it.
// May be empty. A cancelled operation returns false without an error text.
using ProgressFn = std::function<bool(double)>;

// For a part of an operation that reports its own 0..1: `progress` told the fractions from
// `from` to `to` of the whole, and its answers passed back (true when it is empty).
inline ProgressFn partOfProgress(const ProgressFn &progress, double from, double to)
{
    return [progress, from, to](double fraction) { return !progress || progress(from + (to - from) * fraction); };
}

} // namespace cv::core
