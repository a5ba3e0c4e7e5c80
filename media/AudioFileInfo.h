#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "media/BroadcastInfo.h"
#include "media/FileMarker.h"
#include "media/SampleType.h"
#include "model/Metadata.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace cv::media {

// What probing or opening a file yields. When valid is false, error says why.
struct AudioFileInfo {
    bool valid = false;
    QString error;
    QString path; // as given by the caller
    int64_t fileSize = 0;
    QDateTime modified;
    QString format;     // "wav", "rf64", "w64", "aiff", "aifc", "raw", or the demuxer's name
    QString formatName; // display name
    QString codec;      // "pcm_s16le"... for PCM
    QString sampleTypeName;
    core::Frames frames = 0;
    bool framesExact = false;
    // The file does not state its audio's length (a recording in progress, or a file cut
    // short): frames counts the whole frames up to the end of the file.
    bool lengthFromFileSize = false;
    // The file ends before the length its header states (it was cut short): the frames the
    // header promises, above frames; 0 when the file holds all it promises or promises nothing.
    core::Frames promisedFrames = 0;
    int sampleRate = 0;
    int channels = 0;
    core::ChannelLayout layout{2, false};
    uint32_t channelMask = 0;
    SampleType sampleType = SampleNone;
    int bitsPerSample = 0; // valid bits
    int64_t bitRate = 0;
    bool lossy = false;
    bool hasVideo = false;
    bool directPcm = false; // read by the program's own PCM reader: sample-exact random access
    model::Metadata metadata;
    BroadcastInfo broadcast;
    FileMarkers markers;
};

} // namespace cv::media

Q_DECLARE_METATYPE(cv::media::AudioFileInfo)
