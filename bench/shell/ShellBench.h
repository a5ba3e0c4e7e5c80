#pragma once

#include <QString>

#include <functional>

namespace cv::bench {

// Turns the event loop until `done` holds; false when `timeoutMs` pass first.
bool waitFor(const std::function<bool()> &done, int timeoutMs);
// Turns the event loop for `ms` milliseconds.
void runEventsFor(int ms);
// A 48 kHz 16-bit stereo tone of `seconds` made by sox: two sines under a slow tremolo at
// half scale, so its waveform has an outline to draw at every zoom.
bool makeTone(const QString &path, int seconds);
// The resident memory of a process ("self" or its id) in MiB; -1 when it cannot be read.
double residentMiB(const QString &process);

} // namespace cv::bench
