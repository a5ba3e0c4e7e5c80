#include "headless/Raster.h"

#include <new>

namespace cv::headless {

Raster::Raster(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    // Default-initialised: nothing is written, so no page of a large picture is touched here.
    m_pixels.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!m_pixels)
        return;
    m_width = width;
    m_height = height;
}

} // namespace cv::headless
