/*
 * Encodes float or integer samples with an FFmpeg encoder and muxes the packets into a descriptor
 * that the caller has opened. Samples collect in one FIFO per channel, leave it in encoder-sized
 * frames, and come back as packets that go straight to the muxer or, for MP3, are first cut into
 * single MPEG frames. The order of calls is open(), any number of writes of the kind the chosen
 * sample format takes, then finish(), which pads, flushes and writes the trailer. Closing without
 * finish() leaves the trailer unwritten.
 */
#include "media/FfWriter.h"

#include "media/AtomicWrite.h"
#include "media/FfInput.h"
#include "media/FfmpegCompat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace cv::media {

using detail::ffErrorText;
using detail::setError;

namespace {

QString ffWriterText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// The type test keeps a video or subtitle encoder of the given name from being accepted; null
// means no usable audio encoder.
const AVCodec *findEncoder(const QByteArray &name)
{
    detail::silenceFfmpegLog();
    const AVCodec *codec = avcodec_find_encoder_by_name(name.constData());
    return codec && codec->type == AVMEDIA_TYPE_AUDIO ? codec : nullptr;
}

// Speaker masks in the order we prefer them when an encoder offers several layouts of a count.
int layoutRank(const AVChannelLayout *layout, int position, const AVChannelLayout &fallback)
{
    static const uint64_t preferred[] = {0x4, 0x3, 0x7, 0x33, 0x107, 0x37, 0x607, 0x3F, 0x60F, 0x637, 0x13F, 0x70F, 0x63F};
    // The lowest rank wins: 0 to 12 for the listed masks, 400 for FFmpeg's default layout, and
    // from 500 on by the encoder's own order. For six channels 0x3F ranks 7 and 0x60F ranks 8, so
    // 0x3F is taken when both are offered.
    if (layout->order == AV_CHANNEL_ORDER_NATIVE) {
        for (size_t i = 0; i < std::size(preferred); ++i)
            if (layout->u.mask == preferred[i])
                return static_cast<int>(i);
    }
    if (av_channel_layout_compare(layout, &fallback) == 0)
        return 400;
    return 500 + position;
}

// length is the whole frame in bytes, header included, and samples is counted per channel. A
// length of 0 marks an invalid header.
struct Mp3Header {
    int length = 0;
    int samples = 0;
};

// The frame at the front of an MPEG audio Layer III stream, or length 0 when the bytes do
// not start with a valid header.
Mp3Header parseMp3Header(const uint8_t *b)
{
    static const int mpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int sampleRates[] = {44100, 48000, 32000};
    Mp3Header h;
    // A frame starts with eleven set bits: all of the first byte and the top three of the second.
    // Three bytes are read in all, and splitMp3() makes sure that at least four are there.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return h;
    const int version = (b[1] >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = (b[1] >> 1) & 3;   // 1 = Layer III
    const int rateIndex = b[2] >> 4;
    const int srIndex = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;
    // Rate indexes 0 and 15 give no bit rate from which a length could be worked out, so such
    // frames are refused along with the reserved version and sample rate.
    if (version == 1 || layer != 1 || rateIndex < 1 || rateIndex > 14 || srIndex == 3)
        return h;
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? mpeg1Rates[rateIndex] : mpeg2Rates[rateIndex];
    int sr = sampleRates[srIndex];
    // The table holds the MPEG-1 rates; MPEG-2 runs at half of them and MPEG-2.5 at a quarter, so
    // 44100 becomes 22050 or 11025.
    if (version == 2)
        sr /= 2;
    else if (version == 0)
        sr /= 4;
    // The bytes FF FB 90 mean MPEG-1 Layer III, 128 kbit/s, 44100 Hz and no padding: 144000 * 128
    // / 44100 is 417 in whole numbers. With the padding bit set it is 418.
    const int length = (mpeg1 ? 144000 : 72000) * kbps / sr + padding;
    if (length < 4)
        return h;
    h.length = length;
    h.samples = mpeg1 ? 1152 : 576;
    return h;
}

// Writes byte by byte, so the result is little-endian on any machine and p needs no alignment.
void writeLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Returns the packet's skip record, made if it is not there yet. It has 10 bytes: samples to drop
// at the start, samples to drop at the end, both 32-bit little-endian, and two reason bytes. An
// existing record is returned as it is, so a packet that is both first and last keeps its start
// value when the end value is added. Null means out of memory.
uint8_t *skipSamplesData(AVPacket *packet)
{
    size_t size = 0;
    uint8_t *data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (data && size >= 10)
        return data;
    data = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
    // Zeros mean nothing to skip, so a caller needs to fill in only the field it cares about.
    if (data)
        std::memset(data, 0, 10);
    return data;
}

} // namespace

bool encoderAvailable(const QByteArray &encoder)
{
    return findEncoder(encoder) != nullptr;
}

// Several layouts can share a channel count, so each count is listed once. The list is empty both
// for a missing encoder and for one that names no layouts; encoderAvailable() tells these apart.
QList<int> encoderChannelCounts(const QByteArray &encoder)
{
    QList<int> counts;
    if (const AVCodec *codec = findEncoder(encoder)) {
        for (const AVChannelLayout *layout : detail::ffSupportedLayouts(codec))
            if (!counts.contains(layout->nb_channels))
                counts.append(layout->nb_channels);
    }
    return counts;
}

// Repeated rates are dropped and the encoder's own order is kept; as with the channel counts, an
// empty list has two possible meanings.
QList<int> encoderSampleRates(const QByteArray &encoder)
{
    QList<int> rates;
    if (const AVCodec *codec = findEncoder(encoder)) {
        for (int r : detail::ffSupportedSampleRates(codec))
            if (!rates.contains(r))
                rates.append(r);
    }
    return rates;
}

// The values are those of AVSampleFormat, handed out as plain ints in the encoder's order.
QList<int> encoderSampleFormats(const QByteArray &encoder)
{
    QList<int> formats;
    if (const AVCodec *codec = findEncoder(encoder)) {
        for (AVSampleFormat f : detail::ffSupportedSampleFormats(codec))
            formats.append(static_cast<int>(f));
    }
    return formats;
}

// These objects are allocated once and reused for every file: m_received takes packets from the
// encoder, m_split carries a cut MP3 frame, and m_held keeps the newest packet back until another
// follows.
FfWriter::FfWriter()
    : m_frame(av_frame_alloc())
    , m_received(av_packet_alloc())
    , m_held(av_packet_alloc())
    , m_split(av_packet_alloc())
{
}

FfWriter::~FfWriter()
{
    // Must come before the packets are freed, because close() still releases what m_held refers
    // to.
    close();
    av_frame_free(&m_frame);
    av_packet_free(&m_received);
    av_packet_free(&m_held);
    av_packet_free(&m_split);
}

// FFmpeg's output callback: writes all of the bytes or returns a negative error. The position is
// kept in m_position and passed to pwrite, so the descriptor's own file offset is neither used nor
// moved.
int FfWriter::writeBytes(void *opaque, const uint8_t *bytes, int size)
{
    auto *writer = static_cast<FfWriter *>(opaque);
    for (int done = 0; done < size;) {
        const ssize_t n = ::pwrite(writer->m_descriptor, bytes + done, size_t(size - done), writer->m_position);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is turned into an I/O error, as trying again could loop without end.
        // A partial write just goes round again with the rest.
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        done += int(n);
        writer->m_position += n;
    }
    return size;
}

// Only moves m_position; the file itself is not touched. Muxers use it to go back and fill in
// sizes or headers once the data is written.
int64_t FfWriter::seekBytes(void *opaque, int64_t offset, int whence)
{
    auto *writer = static_cast<FfWriter *>(opaque);
    struct stat st {};
    // The file's size is needed to answer a size query and to seek from the end. A size query
    // returns without moving the position.
    if ((whence & AVSEEK_SIZE) || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (::fstat(writer->m_descriptor, &st) != 0)
            return AVERROR(errno);
        if (whence & AVSEEK_SIZE)
            return st.st_size;
    }
    int64_t position;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = writer->m_position + offset;
        break;
    case SEEK_END:
        position = st.st_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (position < 0)
        return AVERROR(EINVAL);
    writer->m_position = position;
    return position;
}

// Flushes the buffer and frees the I/O context, returning the error it gathered, or 0 when there
// is no context. The descriptor is forgotten but not closed, as it belongs to the caller.
int FfWriter::closeOutput()
{
    // Taking pb out of the format context first makes a second call harmless and keeps the context
    // from pointing at freed memory.
    AVIOContext *io = std::exchange(m_output->pb, nullptr);
    if (!io)
        return 0;
    avio_flush(io);
    const int error = io->error;
    // The buffer is freed through io, since FFmpeg may have replaced the one that open()
    // allocated.
    av_freep(&io->buffer);
    avio_context_free(&io);
    m_descriptor = -1;
    return error;
}

// Puts the writer back into its unopened state and can be called at any time, also twice. The
// output goes before the format context because m_output->pb is our own object and has to be
// released by us.
void FfWriter::close()
{
    avcodec_free_context(&m_encoder);
    if (m_output) {
        closeOutput();
        avformat_free_context(m_output);
        m_output = nullptr;
    }
    m_stream = nullptr;
    m_headerWritten = false;
    // m_held is null if its allocation failed in the constructor.
    if (m_held)
        av_packet_unref(m_held);
    m_holding = false;
}

// Sets up encoder, muxer and output in the order FFmpeg needs: encoder fields, opening the
// encoder, the stream's parameters, then the header. Any failure goes through fail(), which undoes
// everything so far. The descriptor stays the caller's and must remain open until finish() or
// close() is done.
bool FfWriter::open(int descriptor, const QString &path, const EncoderSettings &settings, QString *error,
                    const QString &shownName)
{
    detail::silenceFfmpegLog();
    close();
    m_shownName = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    m_settings = settings;
    const QString encoderName = QString::fromLatin1(settings.encoder);
    auto fail = [&](const QString &text) {
        setError(error, text);
        close();
        return false;
    };

    const AVCodec *codec = findEncoder(settings.encoder);
    if (!codec)
        return fail(ffWriterText("The %1 encoder is not available.").arg(encoderName));
    const QByteArray target = path.toUtf8();
    avformat_alloc_output_context2(&m_output, nullptr, settings.muxer.constData(), target.constData());
    // Only muxers that write the one file named: no segmenters, playlists, image sequences,
    // tees or null outputs, which would write elsewhere or nowhere.
    if (!m_output || (m_output->oformat->flags & AVFMT_NOFILE))
        return fail(ffWriterText("The %1 file format is not available.").arg(QString::fromLatin1(settings.muxer)));

    m_encoder = avcodec_alloc_context3(codec);
    if (!m_encoder)
        return fail(QStringLiteral("Out of memory"));
    m_encoder->sample_rate = settings.sampleRate;
    // With a time base of one sample, the timestamps of frames are simply sample counts.
    m_encoder->time_base = AVRational{1, settings.sampleRate};

    AVChannelLayout fallback;
    av_channel_layout_default(&fallback, settings.channels);
    const auto layouts = detail::ffSupportedLayouts(codec);
    AVChannelLayout chosen = fallback;
    if (!layouts.empty()) {
        int best = -1;
        int bestRank = 0;
        for (size_t i = 0; i < layouts.size(); ++i) {
            // Only layouts with exactly the requested count compete, as nothing here mixes
            // channels up or down.
            if (layouts[i]->nb_channels != settings.channels)
                continue;
            const int rank = layoutRank(layouts[i], static_cast<int>(i), fallback);
            if (best < 0 || rank < bestRank) {
                best = static_cast<int>(i);
                bestRank = rank;
            }
        }
        if (best < 0) {
            av_channel_layout_uninit(&fallback);
            return fail(ffWriterText("%1 does not support %2 channels.").arg(encoderName).arg(settings.channels));
        }
        chosen = *layouts[static_cast<size_t>(best)];
    } else if (settings.channels == 3) {
        // Left, right and centre rather than FFmpeg's 2.1.
        av_channel_layout_from_mask(&chosen, 0x7);
    }
    // chosen only borrows its contents from fallback or from the encoder's list, so the copy must
    // be made before fallback is released.
    const int copied = av_channel_layout_copy(&m_encoder->ch_layout, &chosen);
    av_channel_layout_uninit(&fallback);
    if (copied < 0)
        return fail(QStringLiteral("Out of memory"));

    std::vector<AVSampleFormat> preference;
    // For 16 bits a 32-bit format will do as well, filled by shifting. Above 16 bits an encoder
    // that takes only 16-bit samples is refused instead of cutting them. Any other depth, 0
    // included, prefers float and falls back to integers.
    if (settings.bitDepth == 16)
        preference = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    else if (settings.bitDepth > 16)
        preference = {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    else
        preference = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_DBL,
                      AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16};
    const auto offered = detail::ffSupportedSampleFormats(codec);
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    for (AVSampleFormat f : preference) {
        // An encoder that lists no formats is given the first preference; avcodec_open2() then has
        // the last word.
        if (offered.empty() || std::find(offered.begin(), offered.end(), f) != offered.end()) {
            format = f;
            break;
        }
    }
    if (format == AV_SAMPLE_FMT_NONE)
        return fail(ffWriterText("%1 does not support this bit depth.").arg(encoderName));
    m_sampleFormat = format;
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    if (packed == AV_SAMPLE_FMT_S16) {
        m_integerInput = true;
        m_bitDepth = 16;
        m_shift = 0;
    } else if (packed == AV_SAMPLE_FMT_S32) {
        m_integerInput = true;
        // For 24 bits in a 32-bit format m_shift is 8, so the samples end up in the top bits,
        // where FFmpeg expects them. Without a usable depth it is 32 bits and no shift.
        m_bitDepth = settings.bitDepth >= 1 && settings.bitDepth <= 32 ? settings.bitDepth : 32;
        m_shift = 32 - m_bitDepth;
    } else {
        m_integerInput = false;
        m_bitDepth = 0;
        m_shift = 0;
    }
    m_encoder->sample_fmt = format;
    // Only a depth that was asked for is passed on, so that an encoder can tell 24-bit samples
    // from full 32-bit ones.
    if (m_integerInput && settings.bitDepth > 0)
        m_encoder->bits_per_raw_sample = m_bitDepth;
    if (settings.bitRate > 0)
        m_encoder->bit_rate = settings.bitRate;
    if (settings.compressionLevel >= 0)
        m_encoder->compression_level = settings.compressionLevel;
    if (settings.experimental)
        m_encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Such containers keep the codec's setup data in their own header, so the encoder has to be
    // told before it is opened.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    int r = avcodec_open2(m_encoder, codec, nullptr);
    if (r < 0)
        return fail(ffWriterText("Cannot start the %1 encoder: %2").arg(encoderName, ffErrorText(r)));
    m_stream = avformat_new_stream(m_output, nullptr);
    if (!m_stream)
        return fail(QStringLiteral("Out of memory"));
    // Comes after opening, since the encoder may fill in its setup data and frame size only then.
    r = avcodec_parameters_from_context(m_stream->codecpar, m_encoder);
    if (r < 0)
        return fail(ffErrorText(r));
    m_stream->time_base = m_encoder->time_base;

    const model::Metadata &m = settings.metadata;
    const std::pair<const char *, const QString *> tags[] = {
        {"title", &m.title}, {"artist", &m.artist}, {"album", &m.album},   {"track", &m.track},
        {"date", &m.year},   {"genre", &m.genre},   {"comment", &m.comment},
    };
    // Empty fields are left out so that the file does not get blank tags.
    for (const auto &[key, value] : tags)
        if (!value->isEmpty())
            av_dict_set(&m_output->metadata, key, value->toUtf8().constData(), 0);

    const QString &name = m_shownName;
    // Through the descriptor, never by the name: an open by the name, which FFmpeg's own
    // file output makes with create, would make the side file anew after the end of the
    // process had taken it away. FFmpeg's file output uses a buffer of this size.
    constexpr int kBufferBytes = 32768;
    detail::delayFilling();
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferBytes));
    m_descriptor = descriptor;
    m_position = 0;
    if (buffer)
        m_output->pb = avio_alloc_context(
            buffer, kBufferBytes, 1, this, nullptr,
            [](void *opaque, detail::FfOutputBytes *bytes, int size) { return writeBytes(opaque, bytes, size); },
            seekBytes);
    // On success the buffer belongs to the I/O context and is freed in closeOutput(); only when
    // there is no context is it freed here. av_free() accepts the null of a failed allocation.
    if (!m_output->pb) {
        av_free(buffer);
        return fail(QStringLiteral("Out of memory"));
    }
    m_mp3 = codec->id == AV_CODEC_ID_MP3;
    AVDictionary *options = nullptr;
    if (m_mp3)
        av_dict_set(&options, "id3v2_version", "3", 0);
    r = avformat_write_header(m_output, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it must be freed whether or
    // not the header was written.
    av_dict_free(&options);
    if (r < 0)
        return fail(ffWriterText("Cannot write %1: %2").arg(name, ffErrorText(r)));

    m_headerWritten = true;
    m_mediaFoundation = settings.encoder.endsWith("_mf");
    // An encoder with no fixed size reports 0. MP3 then gets the length of its own frames, 576
    // samples below 32000 Hz and 1152 from there on; others get blocks of 4096.
    if (m_encoder->frame_size > 0)
        m_frameSize = m_encoder->frame_size;
    else if (m_mp3)
        m_frameSize = settings.sampleRate < 32000 ? 576 : 1152;
    else
        m_frameSize = 4096;
    // Keeping one packet back is what lets finish() still attach the end padding to the last one.
    m_holdBack = m_mp3 && settings.mp3Compensation > 528;
    const size_t channels = static_cast<size_t>(m_encoder->ch_layout.nb_channels);
    m_intFifo.assign(channels, {});
    m_floatFifo.assign(channels, {});
    // m_buffered counts samples waiting in the FIFOs, m_sent those given to the encoder, m_given
    // those the caller supplied, and m_splitFrames the samples in the MP3 frames cut so far. All
    // are per channel.
    m_buffered = m_sent = m_given = m_splitFrames = 0;
    m_holding = false;
    m_firstPacket = true;
    m_splitting = true;
    m_mp3Bytes.clear();
    return true;
}

// Takes one array per channel, each with at least frames samples, and copies them. Returns false
// without an error text when the writer is not open or the encoder was set up for integers.
bool FfWriter::writeFloat(const float *const *channels, int64_t frames, QString *error)
{
    if (!m_encoder || m_integerInput)
        return false;
    if (frames <= 0)
        return true;
    for (size_t c = 0; c < m_floatFifo.size(); ++c)
        m_floatFifo[c].insert(m_floatFifo[c].end(), channels[c], channels[c] + frames);
    m_buffered += frames;
    m_given += frames;
    return encodeWhole(error);
}

// The integer twin of writeFloat(). Samples are plain numbers of m_bitDepth bits, not shifted up:
// at 24 bits full scale is 8388607, and encodeFrame() does the shifting.
bool FfWriter::writeInt(const int32_t *const *channels, int64_t frames, QString *error)
{
    if (!m_encoder || !m_integerInput)
        return false;
    if (frames <= 0)
        return true;
    for (size_t c = 0; c < m_intFifo.size(); ++c)
        m_intFifo[c].insert(m_intFifo[c].end(), channels[c], channels[c] + frames);
    m_buffered += frames;
    m_given += frames;
    return encodeWhole(error);
}

// Leaves fewer than m_frameSize samples in the FIFOs. With 10000 buffered and frames of 4096, it
// encodes from offsets 0 and 4096, then erases 8192 and keeps 1808.
bool FfWriter::encodeWhole(QString *error)
{
    // Frames are taken from an offset and the FIFOs compacted once per call, so long blocks
    // do not move their remaining samples once per encoder frame.
    int64_t taken = 0;
    while (m_buffered >= m_frameSize) {
        m_fifoOffset = taken;
        if (!encodeFrame(m_frameSize, error))
            return false;
        taken += m_frameSize;
    }
    m_fifoOffset = 0;
    if (taken > 0) {
        // Only one of the two sets is in use, so the empty test keeps erase() from running past
        // the end of the other.
        for (auto &f : m_intFifo)
            if (!f.empty())
                f.erase(f.begin(), f.begin() + taken);
        for (auto &f : m_floatFifo)
            if (!f.empty())
                f.erase(f.begin(), f.begin() + taken);
    }
    return true;
}

// Lengthens what is encoded without touching m_given, so finish() can later count these zeros as
// padding and not as the caller's audio.
void FfWriter::appendZeros(int64_t frames)
{
    if (frames <= 0)
        return;
    if (m_integerInput) {
        for (auto &f : m_intFifo)
            f.insert(f.end(), static_cast<size_t>(frames), 0);
    } else {
        for (auto &f : m_floatFifo)
            f.insert(f.end(), static_cast<size_t>(frames), 0.0f);
    }
    m_buffered += frames;
}

// Encodes k samples from m_fifoOffset on and passes on the packets that result. It lowers
// m_buffered but leaves the FIFOs as they are; erasing or clearing them is up to the caller.
bool FfWriter::encodeFrame(int k, QString *error)
{
    const QString encoderName = QString::fromLatin1(m_settings.encoder);
    av_frame_unref(m_frame);
    m_frame->format = m_sampleFormat;
    m_frame->sample_rate = m_encoder->sample_rate;
    m_frame->nb_samples = k;
    av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout);
    // A new buffer is taken for every frame, because the encoder may keep a reference to the data
    // of earlier ones.
    int r = av_frame_get_buffer(m_frame, 0);
    if (r < 0) {
        setError(error, ffErrorText(r));
        return false;
    }
    const auto format = static_cast<AVSampleFormat>(m_sampleFormat);
    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const int channels = m_encoder->ch_layout.nb_channels;
    const size_t at = static_cast<size_t>(m_fifoOffset);
    for (int c = 0; c < channels; ++c) {
        // In packed formats the samples of one channel lie channels apart and start at c; in
        // planar ones each plane is filled without gaps.
        const int stride = planar ? 1 : channels;
        uint8_t *plane = planar ? m_frame->extended_data[c] : m_frame->extended_data[0];
        const int first = planar ? 0 : c;
        if (packed == AV_SAMPLE_FMT_S16) {
            auto *dst = reinterpret_cast<int16_t *>(plane) + first;
            const int32_t *src = m_intFifo[static_cast<size_t>(c)].data() + at;
            for (int j = 0; j < k; ++j)
                dst[j * stride] = static_cast<int16_t>(src[j]);
        } else if (packed == AV_SAMPLE_FMT_S32) {
            auto *dst = reinterpret_cast<int32_t *>(plane) + first;
            const int32_t *src = m_intFifo[static_cast<size_t>(c)].data() + at;
            // The shift is done unsigned so that negative samples keep their bit pattern: -1
            // shifted by 8 becomes 0xFFFFFF00, which is -256.
            for (int j = 0; j < k; ++j)
                dst[j * stride] = static_cast<int32_t>(static_cast<uint32_t>(src[j]) << m_shift);
        } else if (packed == AV_SAMPLE_FMT_FLT) {
            auto *dst = reinterpret_cast<float *>(plane) + first;
            const float *src = m_floatFifo[static_cast<size_t>(c)].data() + at;
            for (int j = 0; j < k; ++j)
                dst[j * stride] = src[j];
        } else {
            auto *dst = reinterpret_cast<double *>(plane) + first;
            const float *src = m_floatFifo[static_cast<size_t>(c)].data() + at;
            for (int j = 0; j < k; ++j)
                dst[j * stride] = src[j];
        }
    }
    m_buffered -= k;
    // The timestamp is the number of samples sent before this frame, so a shorter last frame
    // leaves no gap.
    m_frame->pts = m_sent;
    m_sent += k;
    r = avcodec_send_frame(m_encoder, m_frame);
    av_frame_unref(m_frame);
    if (r < 0) {
        setError(error, ffWriterText("The %1 encoder failed: %2").arg(encoderName, ffErrorText(r)));
        return false;
    }
    return drain(error);
}

// Takes packets until the encoder wants more input or has ended; both count as success. One frame
// may yield no packet or several, so this runs after every send.
bool FfWriter::drain(QString *error)
{
    for (;;) {
        const int r = avcodec_receive_packet(m_encoder, m_received);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            setError(error,
                     ffWriterText("The %1 encoder failed: %2").arg(QString::fromLatin1(m_settings.encoder), ffErrorText(r)));
            return false;
        }
        bool ok;
        if (m_mp3 && m_splitting) {
            ok = splitMp3(m_received, error);
            av_packet_unref(m_received);
        } else {
            // avformat_write_header() may have replaced the stream's time base, so the encoder's
            // timestamps have to be converted to it.
            av_packet_rescale_ts(m_received, m_encoder->time_base, m_stream->time_base);
            m_received->stream_index = m_stream->index;
            ok = passOn(m_received, error);
        }
        if (!ok)
            return false;
    }
}

// Collects the encoder's bytes and sends them on as one packet per MPEG frame, so that frames are
// counted exactly and the last one can be told apart. A frame may lie across two of the encoder's
// packets; its beginning waits in m_mp3Bytes.
bool FfWriter::splitMp3(AVPacket *packet, QString *error)
{
    m_mp3Bytes.append(reinterpret_cast<const char *>(packet->data), packet->size);
    const AVRational rate{1, m_encoder->sample_rate};
    qsizetype offset = 0;
    bool ok = true;
    while (ok && m_mp3Bytes.size() - offset >= 4) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(m_mp3Bytes.constData()) + offset;
        const Mp3Header h = parseMp3Header(bytes);
        if (h.length == 0) {
            // Not a stream of plain frames after all: pass the rest on as it is.
            m_splitting = false;
            if (av_new_packet(m_split, static_cast<int>(m_mp3Bytes.size() - offset)) < 0) {
                setError(error, QStringLiteral("Out of memory"));
                return false;
            }
            std::memcpy(m_split->data, bytes, static_cast<size_t>(m_mp3Bytes.size() - offset));
            // Timestamps come from the samples counted so far, not from the encoder's packets,
            // whose borders need not be frame borders.
            m_split->pts = m_split->dts = av_rescale_q(m_splitFrames, rate, m_stream->time_base);
            m_split->stream_index = m_stream->index;
            offset = m_mp3Bytes.size();
            ok = passOn(m_split, error);
            break;
        }
        if (m_mp3Bytes.size() - offset < h.length)
            break; // the rest of this frame comes with the next packet
        if (av_new_packet(m_split, h.length) < 0) {
            setError(error, QStringLiteral("Out of memory"));
            return false;
        }
        std::memcpy(m_split->data, bytes, static_cast<size_t>(h.length));
        m_split->pts = m_split->dts = av_rescale_q(m_splitFrames, rate, m_stream->time_base);
        m_split->duration = av_rescale_q(h.samples, rate, m_stream->time_base);
        m_split->flags |= AV_PKT_FLAG_KEY;
        m_split->stream_index = m_stream->index;
        m_splitFrames += h.samples;
        offset += h.length;
        ok = passOn(m_split, error);
    }
    // Only whole frames have been consumed, so what stays is the beginning of the next one.
    m_mp3Bytes.remove(0, offset);
    av_packet_unref(m_split);
    return ok;
}

// Takes over the packet's contents on success. When holding back, the packet written is the one
// before it, so m_held contains the newest packet whenever finish() looks.
bool FfWriter::passOn(AVPacket *packet, QString *error)
{
    if (!m_holdBack)
        return writePacket(packet, error);
    if (m_firstPacket) {
        m_firstPacket = false;
        // The start value tells the muxer how many samples a player should drop at the front, and
        // so belongs on the very first packet.
        if (uint8_t *side = skipSamplesData(packet))
            writeLe32(side, static_cast<uint32_t>(m_settings.mp3Compensation));
    }
    if (m_holding) {
        m_holding = false;
        if (!writePacket(m_held, error))
            return false;
    }
    // Moving leaves packet blank, so the caller can fill it again without releasing the held data.
    av_packet_move_ref(m_held, packet);
    m_holding = true;
    return true;
}

bool FfWriter::writePacket(AVPacket *packet, QString *error)
{
    const int r = av_interleaved_write_frame(m_output, packet);
    // The muxer has normally taken over the reference already, and releasing a blank packet does
    // no harm.
    av_packet_unref(packet);
    if (r < 0) {
        setError(error, ffWriterText("Cannot write %1: %2").arg(m_shownName, ffErrorText(r)));
        return false;
    }
    return true;
}

// Can succeed once per open(), and either way the writer ends up closed. The steps depend on their
// order: zeros go in before the encoder is flushed, the held packet goes out after the last drain,
// and the trailer comes last.
bool FfWriter::finish(QString *error)
{
    if (!m_encoder || !m_output || !m_headerWritten)
        return false;
    auto fail = [this](QString *) {
        close();
        return false;
    };
    if (m_mp3 && m_mediaFoundation) {
        const int64_t rest = m_buffered % m_frameSize;
        // Fills the last frame up: with 500 samples buffered and frames of 1152, 652 zeros are
        // added. A FIFO that is already empty gets none.
        appendZeros(rest == 0 ? 0 : m_frameSize - rest);
        if (m_encoder->sample_rate < 32000)
            appendZeros(2880);
        if (!encodeWhole(error))
            return fail(error);
    }
    if (m_settings.tailPadding > 0) {
        appendZeros(m_settings.tailPadding);
        if (!encodeWhole(error))
            return fail(error);
    }
    // encodeWhole() has left less than one frame, so the count fits an int and this last frame may
    // be shorter than the others.
    if (m_buffered > 0) {
        m_fifoOffset = 0;
        if (!encodeFrame(static_cast<int>(m_buffered), error))
            return fail(error);
        for (auto &f : m_intFifo)
            f.clear();
        for (auto &f : m_floatFifo)
            f.clear();
    }
    // The null frame tells the encoder that no more input comes, and the following drain()
    // collects what it still held. An end-of-file answer means it was already flushed.
    const int r = avcodec_send_frame(m_encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF) {
        setError(error, ffErrorText(r));
        return fail(error);
    }
    if (!drain(error))
        return fail(error);
    if (m_holding) {
        // What the frames hold beyond the delay and the caller's audio is padding: 40 frames of
        // 1152 are 46080 samples, less a delay of 1105 and 44100 given, which leaves 875.
        const int64_t padding = m_splitFrames - m_settings.mp3Compensation - m_given;
        if (qEnvironmentVariableIsSet("CVAU_MEDIA_DEBUG"))
            std::fprintf(stderr, "mp3 finish: packetSamples %lld delay %d input %lld frame_size %d padding %lld initial_padding %d\n",
                         static_cast<long long>(m_splitFrames), m_settings.mp3Compensation,
                         static_cast<long long>(m_given), m_encoder->frame_size, static_cast<long long>(padding),
                         m_encoder->initial_padding);
        // A padding of 0 or less, or above 3566, is not recorded. Nor is one worked out after the
        // splitting stopped, because m_splitFrames then no longer covers the whole stream.
        if (padding > 0 && padding + 529 <= 4095 && m_splitting) {
            if (uint8_t *side = skipSamplesData(m_held))
                writeLe32(side + 4, static_cast<uint32_t>(padding));
        }
        m_holding = false;
        if (!writePacket(m_held, error))
            return fail(error);
    }
    int t = av_write_trailer(m_output);
    if (t < 0) {
        setError(error, ffWriterText("Cannot write %1: %2").arg(m_shownName, ffErrorText(t)));
        return fail(error);
    }
    // Cleared so that a second finish() is refused.
    m_headerWritten = false;
    // Much of the trailer may still be in the buffer, so a full disk may show up only at this
    // flush; its result therefore decides like that of any other write. All is released before the
    // check, which is why a failure here can return directly.
    t = closeOutput();
    avcodec_free_context(&m_encoder);
    avformat_free_context(m_output);
    m_output = nullptr;
    m_stream = nullptr;
    if (t < 0) {
        setError(error, ffWriterText("Cannot write %1: %2").arg(m_shownName, ffErrorText(t)));
        return false;
    }
    return true;
}

} // namespace cv::media
