#pragma once

#include "core/AudioBuffer.h"
#include "core/Types.h"

#include <QFile>
#include <QString>

#include <vector>

namespace cv::media {

// Writes one audio-block file: a header marked incomplete, then planar chunks of 16384
// frames (the last one zero-padded), then at finish the frame count and the complete
// flag. A writer dropped before finish deletes its file, so no half-written block is
// ever left behind as if it were whole.
class BlockFileWriter
{
public:
    BlockFileWriter() = default;
    ~BlockFileWriter();
    BlockFileWriter(const BlockFileWriter &) = delete;
    BlockFileWriter &operator=(const BlockFileWriter &) = delete;

    bool open(const QString &path, int channels, int sampleRate, QString *error = nullptr);
    // One pointer per channel of the writer.
    bool append(const float *const *channels, core::Frames frames);
    // False when the buffer's channel count differs from the writer's.
    bool append(const core::AudioBuffer &buffer);
    bool finish(QString *error = nullptr);
    // Closes the file when open and deletes it.
    void discard();
    // Closes the file when open and leaves it where it is, unfinished (a reader refuses it),
    // for the caller to delete where that costs it no wait.
    void abandon();

    bool isOpen() const { return m_file.isOpen(); }
    // The system's reason for the last failed open or write.
    QString errorString() const { return m_file.errorString(); }
    core::Frames framesWritten() const { return m_framesWritten; }

private:
    bool writeChunk();

    QFile m_file;
    int m_channels = 0;
    int m_sampleRate = 0;
    core::Frames m_framesWritten = 0;
    core::Frames m_held = 0;
    std::vector<float> m_chunk;
    bool m_failed = false;
};

} // namespace cv::media
