#pragma once

#include "core/SimdPath.h"

#include <vector>

namespace cv::test {

// The paths wider than the plain one that this processor runs: what a comparison with the
// plain kernels can check here. A test with none of them has nothing to compare and skips.
std::vector<core::SimdPath> widerSimdPaths();

// What `run` returns when every kernel takes `path`.
template <typename Run>
auto onSimdPath(core::SimdPath path, Run &&run)
{
    const core::ScopedSimdPath scope(path);
    return run();
}

// The largest absolute difference between two equally long runs of numbers.
double largestDifference(const float *a, const float *b, size_t count);

// Whether two runs of floats are the same bit for bit (NaN included).
bool sameBits(const float *a, const float *b, size_t count);

} // namespace cv::test
