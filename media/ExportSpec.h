#pragma once

#include "media/BroadcastInfo.h"
#include "media/FileMarker.h"
#include "media/SampleType.h"
#include "model/Metadata.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace cv::media {

// Everything one write of an audio file needs to know about the output.
struct ExportSpec {
    QString format = QStringLiteral("wav"); // id of a format-table row, compared exactly
    QString codec;                          // id of a codec of that row; empty = the row's first
    int32_t sampleRate = 0;                 // below 1 keeps the source's
    int32_t channels = 0;                   // below 1 keeps the source's; ignored with a mixMatrix
    QList<QList<float>> mixMatrix;          // one row of input gains per output channel
    SampleType sampleFormat = SampleS16;
    int32_t dither = 0; // 0 none, 1 triangular, 2 noise shaped
    uint32_t ditherSeed = 0x43564155u; // "CVAU", first letter most significant
    int32_t bitRate = 0;               // lossy codecs; below 1 = automatic
    int32_t compressionLevel = -1;     // -1 leaves the encoder's default
    int32_t resampleQuality = 2;
    model::Metadata metadata;
    FileMarkers markers; // in source frames from the first exported frame
    BroadcastInfo broadcast;
    QString chunkSource;
    QList<QPair<QByteArray, QByteArray>> extraChunks;
    bool anyFfmpegFormat = false; // an unknown format and codec name an FFmpeg muxer and encoder
};

enum class FormatKind { Wav = 0, Rf64 = 1, Wave64 = 2, Aiff = 3, Encoded = 4 };

struct CodecDef {
    QString id;
    QString label;
    QByteArray encoder; // FFmpeg encoder name; empty for "pcm"
    bool lossy = false;
    QList<SampleType> sampleTypes;
    QList<int32_t> bitRates;
    int32_t defaultBitRate = 0; // for one pair of channels
};

struct FormatDef {
    QString id;
    QString label;
    QStringList extensions; // the first is the one a new file gets
    FormatKind kind = FormatKind::Encoded;
    QByteArray muxer;
    QList<CodecDef> codecs;
    bool supportsMetadata = false;
    bool supportsMarkers = false;
    bool supportsBroadcastInfo = false;
};

// One codec of a writable format as this computer offers it.
struct ExportCodec {
    QString id;
    QString label;
    QString encoder;
    bool lossy = false;
    QList<int32_t> sampleTypes;
    QList<int32_t> sampleRates;   // empty = any rate of 8000 to 192000 Hz
    QList<int32_t> channelCounts;
    QList<int32_t> bitRates;
    int32_t defaultBitRate = 0;
    bool exactLength = true; // a decoder yields exactly the written frames
    int32_t encoderDelay = 0;
};

struct ExportFormat {
    QString id;
    QString label;
    QStringList extensions;
    QList<ExportCodec> codecs;
    bool supportsMetadata = false;
    bool supportsMarkers = false;
    bool supportsBroadcastInfo = false;
};

// The formats the system can write, in display order; built once, never changed.
const QList<FormatDef> &formatTable();

// The bit rate a codec with a fixed set of rates (MP3, AC-3) writes at a sample rate when
// `bitRate` is asked for: the nearest rate of its set, the lower one of two as near, as its
// encoder takes it; `bitRate` itself for any other codec.
int32_t writtenBitRate(const QString &codec, int sampleRate, int32_t bitRate);

} // namespace cv::media
