#pragma once

#include "core/AudioBuffer.h"
#include "media/AudioFileInfo.h"
#include "model/Metadata.h"

#include <QString>

#include <cstdint>

struct AVDictionary;
struct AVFrame;

namespace cv::media::detail {

class FfInput;

// Converts frame samples offset .. offset + count - 1 of channels 0 .. channels - 1 to float
// into out[c][0 .. count - 1]. False for a sample format we do not convert.
bool copyFrameSamples(const AVFrame *frame, int channels, int offset, int count, float *const *out);

// Fills info from a stream of an open input and from the container's and stream's tags.
void describeStream(FfInput &input, int streamIndex, AudioFileInfo &info);
// Adds FFmpeg tags to the metadata; a field or key already set keeps its value.
void readTags(const AVDictionary *tags, model::Metadata &metadata);
// Describes a file FFmpeg reads, without indexing it.
void probeWithFfmpeg(const QString &path, AudioFileInfo &info);
// True when FFmpeg decodes the coding that a container of its demuxer of that name marks with
// this tag (a WAVE format tag, an AIFF-C compression type as its four bytes read little-endian).
bool decodesContainerTag(const char *demuxer, uint32_t tag);

// FFmpeg's long name of the codec with this name; empty when there is none.
QString codecLongName(const QString &codec);

// Decodes up to maxFrames frames from about startSeconds on, without an index: for short
// previews, where exact positions do not matter.
bool decodeExcerpt(const QString &path, double startSeconds, int64_t maxFrames, core::AudioBuffer *out,
                   int *sampleRate, QString *error = nullptr);

} // namespace cv::media::detail
