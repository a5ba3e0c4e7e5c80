#pragma once

// Private to the media library: the program's own reader of PCM containers and raw PCM.

#include "media/AudioReader.h"
#include "media/NativeFile.h"
#include "media/PcmLayout.h"

#include <vector>

namespace cv::media {

class PcmReader final : public AudioReader
{
public:
    // Usable only after open or openRaw succeeded; the file stays open for its lifetime.
    // `seen`, when given, gets the layout read, also when it is no PCM this reader reads, and
    // `opened` whether the file itself opened.
    bool open(const QString &path, QString *error, PcmLayout *seen = nullptr, bool *opened = nullptr);
    bool openRaw(const QString &path, const RawPcmFormat &format, QString *error);

    int sampleRate() const override { return m_sampleRate; }
    int channelCount() const override { return m_channels; }
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return m_error; }
    const AudioFileInfo &info() const override { return m_info; }

private:
    NativeFile m_file;
    SampleType m_sampleType = SampleNone;
    bool m_bigEndian = false;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_validBits = 0;
    uint32_t m_channelMask = 0;
    int64_t m_dataOffset = 0;
    int64_t m_dataSize = 0;
    int64_t m_frames = 0;
    AudioFileInfo m_info;
    QString m_error;
    std::vector<uint8_t> m_bytes;
};

// Sets path, fileSize and modified from the file system.
void statFile(const QString &path, AudioFileInfo &info);
// Fills the record from a readable layout (format names by container, codec, rate,
// channels, sample type, bit rate, tags, bext and markers); valid becomes true.
void fillFileInfo(const QString &path, const PcmLayout &layout, AudioFileInfo &info);

} // namespace cv::media
