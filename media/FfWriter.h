#pragma once

#include "model/Metadata.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace cv::media {

// What the FFmpeg writer is asked to produce.
struct EncoderSettings {
    QByteArray muxer;
    QByteArray encoder;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bitDepth = 0; // integer depth for a lossless codec; 0 asks for float input
    int64_t bitRate = 0;
    int32_t compressionLevel = -1;
    bool experimental = false;
    model::Metadata metadata;
    int32_t mp3Compensation = -1; // frames to skip at the start of an MP3 stream; -1 unknown
    int32_t tailPadding = 0;      // zero frames appended before the final flush
};

// Encodes planar samples with an FFmpeg encoder into an FFmpeg muxer's file: any block
// length in, the encoder's frame size out. MP3 output is cut into single frames and marked
// with its delay and padding, so a decoder returns exactly the audio written.
class FfWriter
{
public:
    FfWriter();
    ~FfWriter();
    FfWriter(const FfWriter &) = delete;
    FfWriter &operator=(const FfWriter &) = delete;

    // Writes into `descriptor`, an empty file open for writing (an AtomicWrite's side file,
    // `path`), through it alone: its name is never opened again, and the descriptor stays
    // open and its owner's. Messages name `shownName` (the file the user chose, when `path`
    // is a side file that stands in for it), else the name of `path`.
    bool open(int descriptor, const QString &path, const EncoderSettings &settings, QString *error = nullptr,
              const QString &shownName = QString());
    bool writeFloat(const float *const *channels, int64_t frames, QString *error = nullptr);
    bool writeInt(const int32_t *const *channels, int64_t frames, QString *error = nullptr);
    bool integerInput() const { return m_integerInput; }
    int bitDepth() const { return m_bitDepth; }
    // Pads, flushes, trims, writes the trailer and closes the file.
    bool finish(QString *error = nullptr);
    // Gives up on an unfinished file: frees the encoder and closes the output.
    void close();

private:
    bool encodeFrame(int frames, QString *error);
    bool drain(QString *error);
    bool passOn(AVPacket *packet, QString *error);
    bool splitMp3(AVPacket *packet, QString *error);
    bool writePacket(AVPacket *packet, QString *error);
    void appendZeros(int64_t frames);
    bool encodeWhole(QString *error);
    // Flushes and frees the output's I/O context; its write error, or 0.
    int closeOutput();
    // The output's I/O on m_descriptor, `opaque` the writer.
    static int writeBytes(void *opaque, const uint8_t *bytes, int size);
    static int64_t seekBytes(void *opaque, int64_t offset, int whence);

    AVFormatContext *m_output = nullptr;
    AVCodecContext *m_encoder = nullptr;
    AVStream *m_stream = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_received = nullptr;
    AVPacket *m_held = nullptr;
    AVPacket *m_split = nullptr;
    bool m_mp3 = false;
    bool m_mediaFoundation = false;
    bool m_holding = false;
    bool m_firstPacket = true;
    bool m_headerWritten = false;
    EncoderSettings m_settings;
    int m_sampleFormat = -1;
    bool m_integerInput = false;
    int m_bitDepth = 0;
    int m_shift = 0;
    int m_frameSize = 4096;
    std::vector<std::vector<int32_t>> m_intFifo;
    std::vector<std::vector<float>> m_floatFifo;
    int64_t m_buffered = 0;
    int64_t m_fifoOffset = 0; // frames of the FIFOs already encoded, removed in one go
    int64_t m_sent = 0;
    int64_t m_given = 0;
    int64_t m_splitFrames = 0;
    bool m_holdBack = false;
    bool m_splitting = true;
    QByteArray m_mp3Bytes;
    QString m_shownName;
    int m_descriptor = -1;
    int64_t m_position = 0; // where the muxer's next bytes go in the file
};

// Capability queries of an FFmpeg encoder by name.
bool encoderAvailable(const QByteArray &encoder);
QList<int> encoderChannelCounts(const QByteArray &encoder); // empty when FFmpeg gives no list
QList<int> encoderSampleRates(const QByteArray &encoder);   // empty = any
QList<int> encoderSampleFormats(const QByteArray &encoder); // FFmpeg sample formats; empty = any

} // namespace cv::media
