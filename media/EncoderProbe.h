#pragma once

#include "media/ExportSpec.h"

#include <QList>
#include <QString>

namespace cv::media {

// The writable formats as this computer's FFmpeg build offers them: every encoded codec is
// test-encoded and decoded again once per process; what fails is left out. Empty while the
// system shuts down.
QList<ExportFormat> exportFormats();
// The export format id for a file extension, or empty.
QString formatForExtension(const QString &extension);
// Starts the probe on a thread of its own, so the list is usually ready when first asked for.
void startEncoderProbe();
// Stops and joins a running probe; may run more than once.
void stopEncoderProbe();
// The measured MP3 compensation at a rate in frames, or -1 when none is known.
int mp3Delay(int sampleRate);

} // namespace cv::media
