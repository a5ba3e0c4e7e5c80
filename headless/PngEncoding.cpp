#include "headless/PngEncoding.h"

#include "media/AtomicWrite.h"

#include <QFileInfo>

#include <png.h>

#include <csetjmp>
#include <vector>

namespace cv::headless {

namespace {

// 100 pixels per inch, what the pictures have always been marked with.
constexpr png_uint_32 kPixelsPerMetre = 3937;

void appendBytes(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void flushNothing(png_structp) {}

// Kept apart from encodePng so that no object with a destructor lives in the frame that
// libpng's error handler long-jumps back to.
bool writeRows(png_structp png, png_infop info, const Raster &raster, png_bytep row, const core::ProgressFn *progress)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int width = raster.width();
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(raster.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < raster.height(); ++y) {
        // A row of a wide picture takes the encoder about half a millisecond.
        if (*progress && !(*progress)(double(y) / raster.height()))
            return false;
        const uint32_t *from = raster.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = png_byte(from[x] >> 16);
            row[3 * x + 1] = png_byte(from[x] >> 8);
            row[3 * x + 2] = png_byte(from[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool encodePng(const Raster &raster, QByteArray *encoded, const core::ProgressFn &progress)
{
    encoded->clear();
    if (raster.isNull())
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(size_t(raster.width()) * 3);
    bool written = false;
    if (info) {
        png_set_write_fn(png, encoded, appendBytes, flushNothing);
        written = writeRows(png, info, raster, row.data(), &progress);
    }
    png_destroy_write_struct(&png, &info);
    return written;
}

bool takesPng(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
           || media::writePlaces(path).stream;
}

} // namespace cv::headless
