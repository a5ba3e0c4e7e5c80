#pragma once

#include "media/AudioReader.h"

#include <QString>

#include <memory>

namespace cv::media::detail {

// The reader for every file the program's own PCM reader does not take: any frame range,
// in any order, each frame where a straight decode from the start puts it, with encoder
// delay and end padding removed.
std::unique_ptr<AudioReader> openFfReader(const QString &path, QString *error = nullptr);

} // namespace cv::media::detail
