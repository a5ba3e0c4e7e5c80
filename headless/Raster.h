#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>

namespace cv::headless {

// The pixels of a drawn picture, 0xAARRGGBB, rows top to bottom. The pictures are drawn
// and encoded without the GUI libraries: loading those would cost every command of the
// console program its start-up, while only the picture tools need pixels. A plain value,
// owned by whoever holds it; moved, never copied (one is up to 256 MB).
class Raster
{
public:
    Raster() = default;
    // A raster of width x height whose pixels are not set yet: the memory is only had,
    // and the first touch of it, most of the cost of a large picture, falls to whoever
    // paints it, in steps a cancel can come between. Null when the sizes are not
    // positive or the memory cannot be had.
    Raster(int width, int height);

    bool isNull() const { return !m_pixels; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t *scanLine(int y) { return m_pixels.get() + qsizetype(y) * m_width; }
    const uint32_t *scanLine(int y) const { return m_pixels.get() + qsizetype(y) * m_width; }
    uint32_t pixel(int x, int y) const { return scanLine(y)[x]; }

private:
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uint32_t[]> m_pixels;
};

} // namespace cv::headless
