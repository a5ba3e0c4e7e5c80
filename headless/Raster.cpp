#include "headless/Raster.h"

#include <new>

namespace cv::headless {

Raster::Raster(int width, int height, uint32_t colour)
{
    if (width < 1 || height < 1)
        return;
    try {
        m_pixels.assign(size_t(width) * size_t(height), colour);
    } catch (const std::bad_alloc &) {
        return;
    }
    m_width = width;
    m_height = height;
}

} // namespace cv::headless
