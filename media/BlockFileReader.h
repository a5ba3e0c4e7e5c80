#pragma once

#include "core/AudioSource.h"
#include "media/BlockFile.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <memory>

namespace cv::media {

// An audio source over a complete block file, mapped whole and read without file
// calls. Several threads may read one reader at once: the only state reading changes is
// how much has been read since the mapped pages were last given back, so that reading an
// hour-long block holds no more of it than a few dozen megabytes.
class BlockFileReader : public core::AudioSource
{
public:
    // Null on failure, with "Cannot open %1: %2" or "%1 is not a complete audio block."
    static std::unique_ptr<BlockFileReader> open(const QString &path, QString *error = nullptr);
    ~BlockFileReader() override;

    int sampleRate() const override { return m_info.sampleRate; }
    int channelCount() const override { return m_info.channels; }
    core::Frames frameCount() const override { return m_info.frames; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return QString(); }

private:
    BlockFileReader() = default;

    QFile m_file;
    const uchar *m_map = nullptr;
    qint64 m_mapSize = 0;
    BlockFileInfo m_info;
    qint64 m_chunk = 0;
    std::atomic<qint64> m_readSinceRelease{0};
};

} // namespace cv::media
