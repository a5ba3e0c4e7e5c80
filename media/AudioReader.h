#pragma once

#include "core/AudioSource.h"
#include "media/AudioFileInfo.h"
#include "media/SampleType.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace cv::media {

// An audio source opened on a file that also describes the file.
class AudioReader : public core::AudioSource
{
public:
    virtual const AudioFileInfo &info() const = 0;
};

// The rate a caller wants to read at: 0 or below keeps the file's; quality is the
// resampler preset 0..3 (callers pass 2 unless they choose otherwise).
struct RateRequest {
    int sampleRate = 0;
    int quality = 2;
};

// Settings for headerless PCM.
struct RawPcmFormat {
    int sampleRate = 44100;
    int channels = 2;
    SampleType sampleType = SampleS16;
    bool bigEndian = false;
    int64_t headerBytes = 0; // bytes to skip at the start of the file
};

// Opens a file for reading: WAV, RF64, BW64, Wave64, AIFF and AIFF-C through the program's
// own reader, everything else through FFmpeg; put behind a rate converter when the request
// asks for another rate. Null on failure, with the reason in `error`.
std::unique_ptr<AudioReader> openSource(const QString &path, const RateRequest &request, QString *error = nullptr);
// Describes a file without keeping it open; failures are reported in valid and error.
AudioFileInfo probeFile(const QString &path);
// Opens headerless PCM with settings the user gives.
std::unique_ptr<AudioReader> openRawSource(const QString &path, const RawPcmFormat &format,
                                           const RateRequest &request, QString *error = nullptr);
// The notice that a file ends before the length its header promises (info.promisedFrames),
// naming where it ends and what was promised; empty for a file that holds what it promises.
QString endsEarlyNotice(const AudioFileInfo &info);
// "pcm_s16le", "pcm_alaw"... for a sample type and byte order; empty for none.
QString pcmCodecName(SampleType type, bool bigEndian);
// The long name of a codec id as probing reports it ("pcm_s16le": "PCM signed 16-bit
// little-endian"); the id itself when it names no codec.
QString codecLongName(const QString &codec);

} // namespace cv::media
