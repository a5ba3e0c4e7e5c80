#pragma once

#include "media/SampleType.h"

#include <QString>

#include <memory>

namespace cv::media {

// What a recording is written as.
struct RecordingFormat {
    int sampleRate = 48000;           // 8000 .. 192000
    int channels = 2;                 // 1 .. 8
    SampleType sampleType = SampleF32; // 16, 24, 32-bit integer or 32-bit float
    int flushIntervalMs = 1000;       // time between checkpoints
};

struct RecordingResult {
    bool ok = false;
    QString path;
    qint64 frames = 0;
    QString error;
};

// Writes one take into a WAV file that stays a complete, playable file while it grows:
// at most once per flush interval the header is rewritten for the audio written so far
// and the file is forced to disk, so a crash loses at most about one interval. A take
// passing the 32-bit size limit becomes RF64 at the next checkpoint. All calls are
// serialised by the writer's mutex.
class RecordingWriter
{
public:
    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    bool start(const QString &path, const RecordingFormat &format, QString *error = nullptr);
    // One pointer per channel of the format.
    bool append(const float *const *channels, qint64 frames);
    RecordingResult finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::media
