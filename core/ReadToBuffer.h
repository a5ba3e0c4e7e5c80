#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Progress.h"
#include "core/Types.h"

#include <QString>

namespace cv::core {

// Reads `length` frames of `source` from `start` into `out` (the source's channel
// count, zeroed first) in chunks of 65536 frames, reporting progress from `from` to
// `to` after each chunk. A failed read passes the source's errorString on through
// `error`; a cancel returns false with no text. The partly filled buffer stays.
bool readToBuffer(AudioSource &source, Frames start, Frames length, AudioBuffer *out,
                  const ProgressFn &progress, double from, double to, QString *error);

} // namespace cv::core
