#pragma once

#include "media/NativeFile.h"
#include "media/PcmLayout.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <utility>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

// The FFmpeg side of the media layer. Nothing outside media/ includes this header.
namespace cv::media::detail {

// FFmpeg's text for an error code.
QString ffErrorText(int code);
// Why a file cannot be read, for an FFmpeg error code met while opening or decoding it: what
// is wrong in our words, FFmpeg's own text at most as a detail.
QString readFailureText(const QString &fileName, int code);
// The refusal of a file whose audio codec (an AVCodecID) this build has no decoder for.
QString noDecoderText(const QString &fileName, int codecId);
// Where a file's own header starts: after an ID3v2 tag, which many formats may carry; 0
// without one.
int64_t afterId3Tag(const NativeFile &file);
// Hands a failure's text to a caller that asked for it (error may be null).
void setError(QString *error, const QString &text);
// Quietens FFmpeg's own logging once per process; every FFmpeg input and output runs it first.
void silenceFfmpegLog();

// One FFmpeg demuxer over a file read through our own positioned reads, with the chosen
// audio stream and its decoder. Used by one thread at a time.
class FfInput
{
public:
    FfInput();
    ~FfInput();
    FfInput(const FfInput &) = delete;
    FfInput &operator=(const FfInput &) = delete;

    // Opens the container and reads its stream information.
    bool openFile(const QString &path, QString *error = nullptr);
    // openFile, then the stream (-1 = the best audio stream) and its decoder. With manualSkip
    // the decoder leaves the skip-samples to the caller.
    bool openStream(const QString &path, int streamIndex, bool manualSkip, QString *error = nullptr);
    int bestAudioStream() const;
    void close();
    // readFailureText, or the system's reason when a read of the file itself failed.
    QString failureText(const QString &fileName, int code) const;

    NativeFile file;
    // Chunk sizes FFmpeg is shown clipped to the file, so it allocates for no more than is there.
    QList<ClippedSize> clippedSizes;
    int64_t position = 0;
    int readError = 0; // errno of the last failed read of the file, 0 when none failed
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    AVStream *stream = nullptr;
    int streamIndex = -1;
};

// A decoder for the stream; messages name the file.
AVCodecContext *openDecoder(const AVStream *stream, bool manualSkip, const QString &fileName, QString *error = nullptr);

// The packets most recently sent to a decoder, so that a decoded frame can be traced back
// to the packet it came from by its time stamp.
class RecentPackets
{
public:
    void push(int64_t pts, int packet);
    // The packet a frame of this pts belongs to, and whether the frame is that packet's first.
    std::pair<int, bool> packetFor(int64_t pts);
    void clear();

private:
    static constexpr size_t kCapacity = 512;
    std::deque<std::pair<int64_t, int>> m_queue;
    int m_lastPacket = -1;
    bool m_sawUnknown = false;
};

} // namespace cv::media::detail
