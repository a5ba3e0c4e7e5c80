#pragma once

#include "core/Types.h"

#include <QString>

namespace cv::core {

// Bytes the system can still hand this process without swapping (on Linux the
// kernel's MemAvailable estimate); -1 when it cannot tell.
qint64 availableMemoryBytes();

// Whether `copies` new buffers of channels x frames float samples fit in the memory
// still available. When they do not (or the size does not even fit in an address),
// the reason goes to `error`, so a long range fails with a message rather than with
// an allocation failure or the system killing the process.
bool audioFitsInMemory(int channels, Frames frames, int copies, QString *error);

// The message of audioFitsInMemory, for an allocation that failed nonetheless.
QString audioMemoryText(int channels, Frames frames, int copies);

} // namespace cv::core
