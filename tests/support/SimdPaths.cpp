/*
 * Lists the SIMD paths to compare with the plain one and measures how far two results lie apart.
 */
#include "support/SimdPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::test {

std::vector<core::SimdPath> widerSimdPaths()
{
    std::vector<core::SimdPath> paths = core::supportedSimdPaths();
    paths.erase(std::remove(paths.begin(), paths.end(), core::SimdPath::Plain), paths.end());
    return paths;
}

double largestDifference(const float *a, const float *b, size_t count)
{
    double largest = 0.0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    return largest;
}

bool sameBits(const float *a, const float *b, size_t count)
{
    // Comparing bytes tells 0.0 from -0.0.
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

} // namespace cv::test
