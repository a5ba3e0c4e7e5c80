/*
 * Lets FFmpeg read an audio file through callbacks, picks the audio stream, opens its decoder and
 * words failures for the user. openStream runs openFile first, which prepares the file, the
 * clipped sizes, the AVIOContext and the demuxer in that order, because FFmpeg calls ioRead and
 * ioSeek as soon as it opens the container. The callbacks share position, clippedSizes and
 * readError with the FfInput they get as opaque, so that object has to outlive the AVIOContext.
 * RecentPackets stands apart: it is told of packets as they are sent and asked about frames as
 * they come out.
 */
#include "media/FfInput.h"

#include "media/FfmpegCompat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace cv::media::detail {

namespace {

QString ffInputText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

constexpr int kIoBufferSize = 65536;

// Overwrites the bytes of [from, from + n) that hold a clipped size field.
void applyClippedSizes(const QList<ClippedSize> &fields, int64_t from, uint8_t *buffer, int64_t n)
{
    // Only the overlap of field and block is patched, since a read may start or end inside a
    // field. With a 4-byte field at offset 4 and a block of 10 bytes from offset 6, lo is 6 and hi
    // is 8, so buffer[0] and buffer[1] get the field's bytes 2 and 3.
    for (const ClippedSize &field : fields) {
        const int64_t lo = std::max(from, field.offset);
        const int64_t hi = std::min(from + n, field.offset + int64_t(field.bytes.size()));
        for (int64_t at = lo; at < hi; ++at)
            buffer[at - from] = uint8_t(field.bytes[qsizetype(at - field.offset)]);
    }
}

int ioRead(void *opaque, uint8_t *buffer, int size)
{
    auto *input = static_cast<FfInput *>(opaque);
    // Only a damaged file sends the demuxer before its start.
    if (input->position < 0)
        return AVERROR_INVALIDDATA;
    const int64_t n = input->file.readAt(input->position, buffer, size);
    // FFmpeg gets a plain EIO whatever the cause; the real errno is kept in readError, from which
    // failureText later words the message.
    if (n < 0) {
        input->readError = errno != 0 ? errno : EIO;
        return AVERROR(EIO);
    }
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    if (n == 0)
        return AVERROR_EOF;
    // Patching has to come before position moves on, as position is still the file offset of
    // buffer[0]. A short read is fine: only the n bytes received are patched and counted.
    applyClippedSizes(input->clippedSizes, input->position, buffer, n);
    input->position += n;
    return static_cast<int>(n);
}

int64_t ioSeek(void *opaque, int64_t offset, int whence)
{
    auto *input = static_cast<FfInput *>(opaque);
    // A size query, not a seek: position stays where it is.
    if (whence & AVSEEK_SIZE)
        return input->file.size();
    // AVSEEK_FORCE is only a hint that may be combined with whence, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        input->position = offset;
        break;
    case SEEK_CUR:
        input->position += offset;
        break;
    case SEEK_END:
        input->position = input->file.size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The result is not checked against the file's bounds here: ioRead refuses a negative
    // position.
    return input->position;
}

// The containers whose files start with a signature of their own, and the demuxers that read
// them. FFmpeg's probe takes a file whose container header is damaged for whatever its body
// happens to resemble (a float WAV's samples score as raw AMR): a demuxer outside the family
// of the signature at the file's start, or of the file's extension when the guess is no
// better than a content sniff, reads the damaged container as another format's noise.
struct ContainerFamily {
    // Compared as signatureSize raw bytes, at most the 8 that the buffer in contradictsContainer
    // holds.
    const char *signature;
    int signatureSize;
    // Counted from the end of an ID3v2 tag if there is one, otherwise from the file's start. It is
    // 4 for "ftyp", which follows the 4-byte size of its box.
    int signatureOffset;
    const char *extensions; // space-separated, each with a leading and trailing space
    const char *demuxers;   // space-separated first names of FFmpeg's demuxers
};

constexpr ContainerFamily kContainerFamilies[] = {
    {"RIFF", 4, 0, " wav wave bwf ", " wav act avi xwma qcp webp_pipe "},
    {"RIFX", 4, 0, " ", " wav "},
    {"RF64", 4, 0, " rf64 ", " wav "},
    {"BW64", 4, 0, " bw64 ", " wav "},
    {"riff", 4, 0, " w64 ", " w64 "},
    {"FORM", 4, 0, " aif aiff aifc ", " aiff iff "},
    {"FRM8", 4, 0, " dff ", " iff "},
    {"fLaC", 4, 0, " flac ", " flac "},
    {"OggS", 4, 0, " ogg oga opus spx ", " ogg "},
    {"caff", 4, 0, " caf ", " caf "},
    {"ftyp", 4, 4, " m4a m4b mp4 mov 3gp 3g2 ", " mov "},
    {"wvpk", 4, 0, " wv ", " wv "},
    {"MAC ", 4, 0, " ape ", " ape "},
    {"\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8, 0, " wma asf ", " asf asf_o "},
    {".snd", 4, 0, " au snd ", " au "},
    {"\x1A\x45\xDF\xA3", 4, 0, " mka mkv webm ", " matroska "},
    {"DSD ", 4, 0, " dsf ", " dsf "},
    {"TTA1", 4, 0, " tta ", " tta "},
};

bool listHas(const char *list, const QByteArray &word)
{
    // The spaces around the word make it match whole entries only: "wav" is found in " wav wave
    // bwf ", but "wa" is not. An empty word, such as the suffix of a file without an extension,
    // matches nothing.
    return !word.isEmpty() && QByteArray(list).contains(' ' + word + ' ');
}

// True when the demuxer FFmpeg chose contradicts the container the file's start or name says
// it is, so that what it would read is not the file's audio.
bool contradictsContainer(const NativeFile &file, const AVFormatContext *format)
{
    // A demuxer's name may be a comma-separated list, as in "mov,mp4,m4a"; the table holds just
    // the first, here "mov".
    const QByteArray demuxer = QByteArray(format->iformat->name).split(',').first();
    const int64_t start = afterId3Tag(file);
    // The first signature that matches decides alone, whatever the extension or the probe score
    // says. A file too short to hold a signature does not match it.
    for (const ContainerFamily &family : kContainerFamilies) {
        char bytes[8] = {};
        if (file.readAt(start + family.signatureOffset, bytes, family.signatureSize) == family.signatureSize
            && std::memcmp(bytes, family.signature, size_t(family.signatureSize)) == 0)
            return !listHas(family.demuxers, demuxer);
    }
    // No signature: a sniffed guess below what a matching extension alone would score.
    if (format->probe_score >= AVPROBE_SCORE_EXTENSION)
        return false;
    // Reached only without a known signature and with a weak probe score. An extension the table
    // does not list leaves FFmpeg's choice standing.
    const QByteArray extension = QFileInfo(file.path()).suffix().toLower().toLatin1();
    for (const ContainerFamily &family : kContainerFamilies)
        if (listHas(family.extensions, extension))
            return !listHas(family.demuxers, demuxer);
    return false;
}

} // namespace

int64_t afterId3Tag(const NativeFile &file)
{
    uint8_t head[10] = {};
    if (file.readAt(0, head, 10) != 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3')
        return 0;
    // Each size byte of an ID3v2 tag carries 7 bits and a clear top bit; with a top bit set this
    // is no valid tag, and the file is taken to start at 0.
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
        return 0;
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257. The size leaves out the 10-byte header, so the
    // result is 267, or 277 when flag 0x10 announces a 10-byte footer.
    const int64_t size = (int64_t(head[6]) << 21) | (int64_t(head[7]) << 14) | (int64_t(head[8]) << 7) | head[9];
    return 10 + size + ((head[5] & 0x10) ? 10 : 0);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString readFailureText(const QString &fileName, int code)
{
    const QString detail = ffErrorText(code);
    if (code == AVERROR(ENOMEM))
        return ffInputText("Cannot read %1: there is not enough memory.").arg(fileName);
    // File name and detail go into one arg call, which fills both places in a single pass: a "%2"
    // inside a file name is not taken for a placeholder.
    if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS))
        return ffInputText("Cannot read %1: it uses a variant of its format that this program cannot read (%2).")
            .arg(fileName, detail);
    // Demuxers also answer a file that ends too soon with an input/output error: a failing disk
    // is told apart by the read that failed (FfInput::failureText).
    return ffInputText("Cannot read %1: it is damaged or not in an audio format this program knows (%2).").arg(fileName, detail);
}

QString FfInput::failureText(const QString &fileName, int code) const
{
    // A failed read wins over the code, because the demuxer's code may only be a consequence of
    // it.
    if (readError != 0)
        return ffInputText("Cannot read %1: the system could not read it (%2).").arg(fileName, systemErrorText(readError));
    return readFailureText(fileName, code);
}

QString noDecoderText(const QString &fileName, int codecId)
{
    const auto id = static_cast<AVCodecID>(codecId);
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(id);
    if (id == AV_CODEC_ID_NONE || !descriptor)
        return ffInputText("Cannot read %1: its audio is coded in a way this program does not know.").arg(fileName);
    const QString codec = QString::fromUtf8(descriptor->long_name ? descriptor->long_name : descriptor->name);
    return ffInputText("Cannot read %1: this program cannot decode its %2 audio.").arg(fileName, codec);
}

QString ffErrorText(int code)
{
    char buffer[64] = {};
    // The return value can be ignored: av_strerror writes a generic text even for a code it does
    // not know.
    av_strerror(code, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    return QString::fromUtf8(buffer);
}

void silenceFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

FfInput::FfInput()
    : packet(av_packet_alloc())
    , frame(av_frame_alloc())
{
}

// The free functions accept null and reset the pointers. The decoder, packet and frame are freed
// here because close() leaves them alone.
FfInput::~FfInput()
{
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    close();
}

// May be called repeatedly and on a half-opened input. readError is kept, so failureText can still
// give the system's reason afterwards; openFile resets it.
void FfInput::close()
{
    // The demuxer goes before the AVIOContext it reads through, and that before the file. FFmpeg
    // does not free a custom AVIOContext with the demuxer, so that is done here.
    if (format)
        avformat_close_input(&format);
    if (io) {
        // Freed through io, not through the pointer allocated in openFile, as FFmpeg may have
        // replaced the buffer since.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    file.close();
    clippedSizes.clear();
    stream = nullptr;
    streamIndex = -1;
    position = 0;
}

bool FfInput::openFile(const QString &path, QString *error)
{
    silenceFfmpegLog();
    close();
    if (const QString problem = inputPathError(path); !problem.isEmpty()) {
        setError(error, problem);
        return false;
    }
    const QFileInfo info(path);
    if (!file.open(path, error))
        return false;
    // The system's own files (/proc/self/mem) have a size of 0 too: a file is empty only when
    // there is nothing to read, and one whose first read fails says why.
    if (info.size() == 0) {
        char first = 0;
        // Cleared before the read and copied right after it, so that neither an older error nor a
        // later call's errno ends up in the message.
        errno = 0;
        const int64_t got = file.readAt(0, &first, 1);
        const int code = errno;
        if (got <= 0) {
            setError(error, got < 0 ? ffInputText("Cannot read %1: %2").arg(info.fileName(), systemErrorText(code != 0 ? code : EIO))
                                    : ffInputText("The file is empty: %1").arg(info.fileName()));
            close();
            return false;
        }
    }
    // Has to be ready before avformat_open_input, whose first reads already go through ioRead.
    clippedSizes = oversizedChunkSizes(file);
    position = 0;
    readError = 0;
    // The buffer must come from av_malloc, since FFmpeg may free or reallocate it.
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    if (buffer)
        io = avio_alloc_context(buffer, kIoBufferSize, 0, this, ioRead, nullptr, ioSeek);
    // Covers both allocations. Without a context the buffer still belongs to this function, and
    // av_free accepts null.
    if (!io) {
        av_free(buffer);
        setError(error, readFailureText(info.fileName(), AVERROR(ENOMEM)));
        close();
        return false;
    }
    format = avformat_alloc_context();
    if (!format) {
        setError(error, readFailureText(info.fileName(), AVERROR(ENOMEM)));
        close();
        return false;
    }
    // With pb set, FFmpeg does not open the path itself; the name still serves its guess by
    // extension.
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    int r = avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr);
    if (r < 0) {
        // FFmpeg frees the context on failure.
        format = nullptr;
        setError(error, failureText(info.fileName(), r));
        close();
        return false;
    }
    // Checked before the stream information is read, which would parse and perhaps decode packets
    // of the wrong format.
    if (contradictsContainer(file, format)) {
        setError(error, readFailureText(info.fileName(), AVERROR_INVALIDDATA));
        close();
        return false;
    }
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) {
        setError(error, failureText(info.fileName(), r));
        close();
        return false;
    }
    return true;
}

int FfInput::bestAudioStream() const
{
    if (!format)
        return -1;
    // No decoder is asked for, so a stream that cannot be decoded may still be chosen; openDecoder
    // then names its codec in the error.
    const int s = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return s < 0 ? -1 : s;
}

bool FfInput::openStream(const QString &path, int wanted, bool manualSkip, QString *error)
{
    // close() does not free the decoder, so the one of an earlier stream goes here.
    avcodec_free_context(&decoder);
    if (!openFile(path, error))
        return false;
    const int s = wanted >= 0 ? wanted : bestAudioStream();
    // A wanted index can come from an earlier scan of the file, so it is checked against the
    // streams found now.
    if (s < 0 || s >= static_cast<int>(format->nb_streams)
        || format->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        setError(error, ffInputText("%1 has no audio.").arg(QFileInfo(path).fileName()));
        return false;
    }
    streamIndex = s;
    stream = format->streams[s];
    // Lets the demuxer drop packets of the other streams instead of returning them.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == s ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    decoder = openDecoder(stream, manualSkip, QFileInfo(path).fileName(), error);
    return decoder != nullptr;
}

// Returns a context the caller owns and frees with avcodec_free_context, or null with the error
// set. FfReader also calls it after a seek with pre-roll, to start from a fresh decoder.
AVCodecContext *openDecoder(const AVStream *stream, bool manualSkip, const QString &fileName, QString *error)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        setError(error, noDecoderText(fileName, stream->codecpar->codec_id));
        return nullptr;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        setError(error, readFailureText(fileName, AVERROR(ENOMEM)));
        return nullptr;
    }
    int r = avcodec_parameters_to_context(context, stream->codecpar);
    if (r < 0) {
        setError(error, readFailureText(fileName, r));
        avcodec_free_context(&context);
        return nullptr;
    }
    // The codec parameters do not hold the unit of the packets' time stamps, so it is handed over
    // separately.
    context->pkt_timebase = stream->time_base;
    // One thread rules out frame threading, which would hold frames back while further packets are
    // sent.
    context->thread_count = 1;
    // The decoder then returns the samples to be skipped as well. FfReader relies on this: it
    // compares full frame counts with the index and cuts the skipped part itself.
    if (manualSkip)
        context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    r = avcodec_open2(context, codec, nullptr);
    if (r < 0) {
        setError(error, r == AVERROR(ENOMEM) ? readFailureText(fileName, r)
                                             : ffInputText("Cannot read %1: the settings of its %2 audio are damaged or not "
                                                  "supported (%3).")
                                                   .arg(fileName, QString::fromUtf8(codec->long_name ? codec->long_name
                                                                                                     : codec->name),
                                                        ffErrorText(r)));
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

void RecentPackets::push(int64_t pts, int packet)
{
    // Dropping the oldest entry bounds the queue when a decoder takes many packets without
    // returning frames.
    if (m_queue.size() >= kCapacity)
        m_queue.pop_front();
    m_queue.emplace_back(pts, packet);
}

// Picks the newest packet whose pts is not after the frame's. With packets 0, 1 and 2 at 0, 1024
// and 2048, a frame at 1024 gives packet 1 as its first, and one at 1536 gives packet 1 again, not
// as its first. The answer never goes back to an earlier packet until clear(); a frame without a
// usable pts counts to the last packet named, or to -1 before any was.
std::pair<int, bool> RecentPackets::packetFor(int64_t pts)
{
    int k = -1;
    if (pts != AV_NOPTS_VALUE) {
        for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
            // AV_NOPTS_VALUE is the smallest int64_t, so without this test such an entry would
            // match any frame.
            if (it->first == AV_NOPTS_VALUE)
                continue;
            if (it->first <= pts) {
                k = it->second;
                break;
            }
        }
    }
    // When frames answered with -1 came first, FfReader has already placed them in packet 0.
    // Reporting a start now would reset its running offset, and the next frame would land on top
    // of them.
    if (k > m_lastPacket) {
        // Frames seen before any packet could be named were packet 0's own first frames.
        const bool starts = !(m_lastPacket < 0 && k == 0 && m_sawUnknown);
        m_lastPacket = k;
        return {k, starts};
    }
    if (m_lastPacket < 0)
        m_sawUnknown = true;
    return {m_lastPacket, false};
}

// Needed whenever decoding resumes elsewhere: after a seek backwards, the old m_lastPacket would
// claim the frames of all earlier packets.
void RecentPackets::clear()
{
    m_queue.clear();
    m_lastPacket = -1;
    m_sawUnknown = false;
}

} // namespace cv::media::detail
