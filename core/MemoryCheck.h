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

// Whether an effect that can also render a range in pieces may instead hold `copies`
// working copies of the whole range (channels x frames floats each): only while they stay
// within a fixed budget, whatever memory the machine has free. A longer range (a few
// minutes of stereo for most effects) streams, so an hour needs no more than a minute.
inline constexpr qint64 kWholeRangeBudgetBytes = qint64(256) << 20;
bool rendersWhole(int channels, Frames frames, double copies);

// The message of audioFitsInMemory, for an allocation that failed nonetheless.
QString audioMemoryText(int channels, Frames frames, int copies);

} // namespace cv::core
