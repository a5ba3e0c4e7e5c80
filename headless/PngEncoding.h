#pragma once

#include "headless/Raster.h"

#include <QByteArray>

namespace cv::headless {

// The raster as an 8-bit RGB PNG (its alpha dropped), marked 100 pixels per inch.
// False when it is null or the encoder fails.
bool encodePng(const Raster &raster, QByteArray *encoded);

} // namespace cv::headless
