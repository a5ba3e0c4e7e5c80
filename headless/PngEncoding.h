#pragma once

#include "core/Progress.h"
#include "headless/Raster.h"

#include <QByteArray>
#include <QString>

namespace cv::headless {

// The raster as an 8-bit RGB PNG (its alpha dropped), marked 100 pixels per inch.
// False when it is null or the encoder fails, and when `progress` (may be empty), told
// the fraction of rows done after every row, answers false: a large picture takes
// seconds to encode. After false `encoded` holds no picture, only what was encoded so
// far, for the caller to free where no one waits for it.
bool encodePng(const Raster &raster, QByteArray *encoded, const core::ProgressFn &progress = {});

// Whether a picture may be written to `path`: a name ending in .png (in any case), or a
// name that leads into a stream (standard output by any name, a pipe), where no file
// takes the name and the suffix says nothing.
bool takesPng(const QString &path);

} // namespace cv::headless
