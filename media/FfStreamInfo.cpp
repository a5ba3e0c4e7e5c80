/*
 * Describes audio files through FFmpeg's demuxers and turns decoded frames into float samples. A
 * probe opens the file, picks its best audio stream, fills the file information from stream,
 * container, tags and chapters, then rejects what cannot be read and settles the length from a
 * cached index or from the file's last packets. The excerpt decoder goes its own way: it seeks,
 * feeds packets to a decoder and passes the frames through the shared sample conversion. No state
 * is kept here between calls.
 */
#include "media/FfStreamInfo.h"
#include "media/PcmLayout.h"

#include "media/FfIndex.h"
#include "media/FfInput.h"
#include "media/FfmpegCompat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace cv::media::detail {

namespace {

QString ffStreamInfoText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// One conversion per format, applied to a whole run so the loop carries no format dispatch.
template<typename T, typename Convert>
void convertRun(const uint8_t *const *planes, bool planar, int channels, int offset, int count, float *const *out,
                Convert convert)
{
    // Planar data has one array per channel, packed data interleaves them all in planes[0], so
    // only the packed form needs a stride. With 2 channels, offset 10 and c = 1, the first packed
    // sample read is 10 * 2 + 1 = 21 and the next is 23. The products are formed in 64 bits so
    // that they cannot overflow int.
    for (int c = 0; c < channels; ++c) {
        float *dst = out[c];
        if (planar) {
            const T *src = reinterpret_cast<const T *>(planes[c]) + offset;
            for (int j = 0; j < count; ++j)
                dst[j] = convert(src[j]);
        } else {
            const T *src = reinterpret_cast<const T *>(planes[0]) + static_cast<int64_t>(offset) * channels + c;
            for (int j = 0; j < count; ++j)
                dst[j] = convert(src[static_cast<int64_t>(j) * channels]);
        }
    }
}

// Null becomes an empty string; any other text comes back whole, and describeStream() does the
// cutting at the first comma.
const char *firstName(const char *names)
{
    return names ? names : "";
}

// How far the stream's packets reach, in frames of the given rate, read from a seek to the
// length the header states: -1 when nothing could be read there. A file cut short reaches
// less far than its header says, which only reading its end can show.
int64_t framesReached(FfInput &input, int streamIndex, int64_t statedFrames, int sampleRate)
{
    const AVStream *stream = input.format->streams[streamIndex];
    const int64_t target = av_rescale_q(statedFrames, AVRational{1, sampleRate}, stream->time_base);
    // Seeking backward aims at or before the stated end, which leaves the last packets still to be
    // read.
    if (av_seek_frame(input.format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        return -1;
    int64_t reached = -1;
    while (av_read_frame(input.format, input.packet) >= 0) {
        const AVPacket *packet = input.packet;
        // Packets of other streams, or without a timestamp or length, say nothing about the end.
        // The end of a packet counts, not its start: with a time base of one frame, pts 96000 and
        // duration 4096 reach 100096. The maximum is kept so that the result does not depend on
        // the order of the packets.
        if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE && packet->duration > 0)
            reached = std::max(reached, av_rescale_q(packet->pts + packet->duration, stream->time_base,
                                                     AVRational{1, sampleRate}));
        av_packet_unref(input.packet);
    }
    // The demuxer now stands at the end of the file, so decoding from the same input would need a
    // seek first.
    return reached;
}

} // namespace

// The frame's own format picks the conversion. The caller must keep offset + count within
// nb_samples and channels within what the frame holds, as neither is checked here.
bool copyFrameSamples(const AVFrame *frame, int channels, int offset, int count, float *const *out)
{
    // An empty run succeeds before the format is looked at, so true for a count of 0 does not show
    // that the format can be converted.
    if (count <= 0)
        return true;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const uint8_t *const *planes = frame->extended_data;
    // Switching on the packed twin of the format lets one case serve both memory layouts;
    // convertRun() gets the difference through planar.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned bytes rest at 128: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
        convertRun<uint8_t>(planes, planar, channels, offset, count, out,
                            [](uint8_t x) { return (float(x) - 128.0f) * (1.0f / 128.0f); });
        return true;
    case AV_SAMPLE_FMT_S16:
        // -32768 maps to exactly -1 and 32767 to just under 1, so the result stays within -1 to 1.
        convertRun<int16_t>(planes, planar, channels, offset, count, out,
                            [](int16_t x) { return float(x) * (1.0f / 32768.0f); });
        return true;
    case AV_SAMPLE_FMT_S32:
        // float(x) x 2^-31 is float(x / 2^31): scaling by a power of two commutes with the
        // rounding to float, and the single-precision form runs eight samples to a vector.
        convertRun<int32_t>(planes, planar, channels, offset, count, out,
                            [](int32_t x) { return float(x) * (1.0f / 2147483648.0f); });
        return true;
    case AV_SAMPLE_FMT_FLT:
        convertRun<float>(planes, planar, channels, offset, count, out, [](float x) { return x; });
        return true;
    case AV_SAMPLE_FMT_DBL:
        convertRun<double>(planes, planar, channels, offset, count, out,
                           [](double x) { return static_cast<float>(x); });
        return true;
    // The division is done in double and the rounding to float comes last; the lowest value gives
    // exactly -1.
    case AV_SAMPLE_FMT_S64:
        convertRun<int64_t>(planes, planar, channels, offset, count, out,
                            [](int64_t x) { return static_cast<float>(double(x) / 9223372036854775808.0); });
        return true;
    default:
        return false;
    }
}

// An entry goes into other under its own key and, if the lower-cased key is a known one, into a
// named field as well. Unknown keys are thus kept, not dropped.
void readTags(const AVDictionary *tags, model::Metadata &metadata)
{
    for (const AVDictionaryEntry *e = ffDictNext(tags, nullptr); e; e = ffDictNext(tags, e)) {
        const QString key = QString::fromUtf8(e->key);
        const QString value = QString::fromUtf8(e->value);
        if (!metadata.other.contains(key))
            metadata.other.insert(key, value);
        const QString lower = key.toLower();
        QString *field = nullptr;
        if (lower == QLatin1String("title"))
            field = &metadata.title;
        else if (lower == QLatin1String("artist"))
            field = &metadata.artist;
        else if (lower == QLatin1String("album"))
            field = &metadata.album;
        else if (lower == QLatin1String("track") || lower == QLatin1String("tracknumber"))
            field = &metadata.track;
        else if (lower == QLatin1String("date") || lower == QLatin1String("year"))
            field = &metadata.year;
        else if (lower == QLatin1String("genre"))
            field = &metadata.genre;
        else if (lower == QLatin1String("comment") || lower == QLatin1String("description"))
            field = &metadata.comment;
        // Several keys share one field, so the order of the entries decides: "date" = 2001
        // followed by "year" = 1999 leaves 2001. An empty value does not block a later one.
        if (field && field->isEmpty())
            *field = value;
    }
}

// Reads only what the demuxer already knows and decodes nothing. It leaves valid and error to the
// caller, which must also check the rate and channel count, since a zero passes through here. For
// a lossy stream bitsPerSample and sampleType keep the values they came with.
void describeStream(FfInput &input, int streamIndex, AudioFileInfo &info)
{
    AVFormatContext *format = input.format;
    const AVStream *stream = format->streams[streamIndex];
    const AVCodecParameters *par = stream->codecpar;

    const QString demuxer = QString::fromUtf8(firstName(format->iformat->name));
    // FFmpeg may give a comma list such as "mov,mp4,m4a", of which only "mov" is kept.
    info.format = demuxer.section(QLatin1Char(','), 0, 0);
    info.formatName = format->iformat->long_name ? QString::fromUtf8(format->iformat->long_name) : demuxer;
    info.codec = QString::fromUtf8(avcodec_get_name(par->codec_id));
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(par->codec_id);
    info.sampleTypeName = descriptor && descriptor->long_name ? QString::fromUtf8(descriptor->long_name) : info.codec;

    info.sampleRate = par->sample_rate;
    info.channels = par->ch_layout.nb_channels;
    info.layout = core::fromChannelCount(info.channels);
    // The mask member of the union is meaningful only in native order; otherwise channelMask keeps
    // its earlier value.
    if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        info.channelMask = static_cast<uint32_t>(par->ch_layout.u.mask & 0xFFFFFFFFu);

    // A codec marked as both lossy and lossless counts as lossless here, and so does one without a
    // descriptor.
    const bool lossy = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY)
        && !(descriptor->props & AV_CODEC_PROP_LOSSLESS) && !info.codec.startsWith(QLatin1String("pcm_"));
    info.lossy = lossy;
    if (!lossy) {
        // The raw depth is preferred, then the coded depth, and if neither is stated the size of
        // the sample format decides: S16 has 2 bytes, which gives 16 bits.
        int bits = par->bits_per_raw_sample >= 1 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
        const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(par->format));
        if (bits < 1)
            bits = 8 * av_get_bytes_per_sample(packed);
        info.bitsPerSample = bits;
        // The float formats must be tested before the depth, or their 32 or 64 bits would pass for
        // 32-bit integers.
        if (packed == AV_SAMPLE_FMT_FLT)
            info.sampleType = SampleF32;
        else if (packed == AV_SAMPLE_FMT_DBL)
            info.sampleType = SampleF64;
        else if (bits <= 8)
            info.sampleType = SampleU8;
        else if (bits <= 16)
            info.sampleType = SampleS16;
        else if (bits <= 24)
            info.sampleType = SampleS24;
        else
            info.sampleType = SampleS32;
        // Companded codes read as 8 bits would make an 8-bit document of 16-bit values.
        if (par->codec_id == AV_CODEC_ID_PCM_ALAW || par->codec_id == AV_CODEC_ID_PCM_MULAW) {
            // Both codec names start with "pcm_", which made the test above call them lossless, so
            // the flag is set again here.
            info.sampleType = par->codec_id == AV_CODEC_ID_PCM_ALAW ? SampleALaw : SampleMuLaw;
            info.lossy = true;
        }
    }
    // The container's rate is only a substitute, as it covers all streams together.
    info.bitRate = par->bit_rate >= 1 ? par->bit_rate : format->bit_rate;

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *s = format->streams[i];
        // Cover art appears as a video stream with a single attached picture and must not make a
        // music file count as video.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            info.hasVideo = true;
    }

    if (info.sampleRate > 0) {
        // The stream's own duration wins over the container's, which counts microseconds. At 44100
        // Hz, 2500 ticks of 1/1000 s or 2500000 microseconds both give 110250 frames. With neither
        // known, frames is left alone.
        if (stream->duration >= 1 && stream->duration != AV_NOPTS_VALUE)
            info.frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, info.sampleRate});
        else if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
            info.frames = av_rescale(format->duration, info.sampleRate, 1000000);
    }
    // Only native FLAC with a stated length is taken as exact at this point; probeWithFfmpeg()
    // still tests that claim against the packets.
    info.framesExact = par->codec_id == AV_CODEC_ID_FLAC && info.format == QLatin1String("flac")
        && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE;

    // The container's tags are read first, so they win wherever the stream repeats a field or key.
    readTags(format->metadata, info.metadata);
    readTags(stream->metadata, info.metadata);

    // A missing rate becomes 1, which keeps the rescaling below from working with a zero
    // denominator; markers then count whole seconds.
    const int r = info.sampleRate < 2 ? 1 : info.sampleRate;
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter *chapter = format->chapters[i];
        FileMarker marker;
        marker.start = av_rescale_q(chapter->start, chapter->time_base, AVRational{1, r});
        marker.length = 0;
        if (const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0))
            marker.name = QString::fromUtf8(title->value);
        info.markers.append(marker);
    }
}

// Describes first and judges afterwards, so a rejected file may still carry the fields already
// filled in. Every early return sets valid to false and an error text; only the end of the
// function sets valid to true.
void probeWithFfmpeg(const QString &path, AudioFileInfo &info)
{
    FfInput input;
    QString error;
    if (!input.openFile(path, &error)) {
        info.valid = false;
        info.error = error;
        return;
    }
    const QString name = QFileInfo(path).fileName();
    const int s = input.bestAudioStream();
    if (s < 0) {
        info.valid = false;
        info.error = ffStreamInfoText("%1 has no audio.").arg(name);
        return;
    }
    describeStream(input, s, info);
    // A rate below 1 is caught here, ahead of the range test, so that it is reported as unreadable
    // audio and not as a rate out of range.
    if (info.channels < 1 || info.channels > 8 || info.sampleRate < 1) {
        info.valid = false;
        info.error = info.channels > 8 ? channelLimitError(info.channels, name) : ffStreamInfoText("%1 has no readable audio.").arg(name);
        return;
    }
    if (!sampleRateInRange(info.sampleRate)) {
        info.valid = false;
        info.error = sampleRateError(info.sampleRate, name);
        return;
    }
    const AVCodecID codec = input.format->streams[s]->codecpar->codec_id;
    // A demuxer can name a coding that this FFmpeg has no decoder for, so a good description alone
    // is not enough.
    if (!avcodec_find_decoder(codec)) {
        info.valid = false;
        info.error = noDecoderText(name, codec);
        return;
    }
    // An index made earlier holds the counted length, so it overrides the header's figures and
    // spares the seek to the end.
    if (const IndexPtr index = IndexCache::instance().find(indexCacheKey(path))) {
        info.frames = index->totalFrames;
        info.sampleRate = index->sampleRate;
        info.channels = index->channels;
        info.layout = core::fromChannelCount(index->channels);
        info.framesExact = true;
        info.promisedFrames = index->promisedFrames;
    } else if (info.framesExact) {
        // The header's length is exact only for a file that reaches it.
        const int64_t reached = framesReached(input, s, info.frames, info.sampleRate);
        // If the header states 441000 frames and the packets stop at 300000, frames becomes 300000
        // and promisedFrames 441000. If nothing could be read (-1), the stated length stays but is
        // no longer called exact.
        if (reached < info.frames) {
            info.framesExact = false;
            if (reached >= 0) {
                info.promisedFrames = info.frames;
                info.frames = reached;
            }
        }
    }
    info.valid = true;
    info.error.clear();
}

QString codecLongName(const QString &codec)
{
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(codec.toUtf8().constData());
    return descriptor && descriptor->long_name ? QString::fromUtf8(descriptor->long_name) : QString();
}

// The tag is looked up in the demuxer's own tables, since the same number can mean different
// codings in different containers. An unknown demuxer, or one without tag tables, gives false.
bool decodesContainerTag(const char *demuxer, uint32_t tag)
{
    const AVInputFormat *format = av_find_input_format(demuxer);
    if (!format || !format->codec_tag)
        return false;
    const AVCodecID id = av_codec_get_id(format->codec_tag, tag);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id);
}

// Returns true once the stream could be opened and its format is usable, even if no frame was
// decoded; out then has no frames. Each of out, sampleRate and error may be null.
bool decodeExcerpt(const QString &path, double startSeconds, int64_t maxFrames, core::AudioBuffer *out,
                   int *sampleRate, QString *error)
{
    FfInput input;
    if (!input.openStream(path, -1, false, error))
        return false;
    const int c = input.decoder->ch_layout.nb_channels;
    const int r = input.decoder->sample_rate;
    if (c < 1 || c > 8 || r <= 0) {
        if (error)
            *error = ffStreamInfoText("%1 has no readable audio.").arg(QFileInfo(path).fileName());
        return false;
    }
    if (startSeconds > 0) {
        // Beyond any real file, and keeps the microsecond count inside 64 bits (NaN fails the test above).
        const double start = std::min(startSeconds, 9.0e12);
        // The seek wants the stream's own time base: 12.5 s is 12500000 microseconds, or 551250
        // ticks of 1/44100 s.
        const int64_t t = av_rescale_q(static_cast<int64_t>(start * 1000000.0), AVRational{1, 1000000},
                                       input.stream->time_base);
        // Flushing drops what the decoder still holds from the old position. A failed seek is no
        // error: decoding then runs from wherever the demuxer stands.
        if (av_seek_frame(input.format, input.streamIndex, t, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(input.decoder);
    }
    std::vector<std::vector<float>> channels(static_cast<size_t>(c));
    std::vector<float *> pointers(static_cast<size_t>(c));
    int64_t got = 0;
    bool draining = false;
    // A decoder that keeps failing without ever giving a frame must not hold the preview forever.
    int errorsInARow = 0;
    while (got < maxFrames) {
        const int r2 = avcodec_receive_frame(input.decoder, input.frame);
        // The decoder wants input: packets are read until one of our stream has been sent. At the
        // end of the file the null packet starts draining, which brings out the frames still held
        // inside the decoder.
        if (r2 == AVERROR(EAGAIN)) {
            if (draining)
                break;
            // Failures are counted only between two requests for input, so scattered bad packets
            // in a long file do not add up to the limit.
            errorsInARow = 0;
            bool sent = false;
            while (!sent) {
                if (av_read_frame(input.format, input.packet) < 0) {
                    avcodec_send_packet(input.decoder, nullptr);
                    draining = true;
                    break;
                }
                if (input.packet->stream_index == input.streamIndex) {
                    avcodec_send_packet(input.decoder, input.packet);
                    sent = true;
                }
                av_packet_unref(input.packet);
            }
            continue;
        }
        if (r2 == AVERROR_EOF || (r2 < 0 && draining))
            break;
        if (r2 < 0) {
            if (++errorsInARow > 4096)
                break;
            continue;
        }
        errorsInARow = 0;
        AVFrame *f = input.frame;
        // A frame whose channel count differs from the decoder's at the start is passed over,
        // since the buffers were laid out for c channels.
        if (f->ch_layout.nb_channels == c && f->nb_samples > 0) {
            // The last frame is cut to fit: with maxFrames 3000 and frames of 1152, the pieces are
            // 1152, 1152 and 696.
            const int64_t m = std::min<int64_t>(f->nb_samples, maxFrames - got);
            for (int ch = 0; ch < c; ++ch) {
                channels[static_cast<size_t>(ch)].resize(static_cast<size_t>(got + m), 0.0f);
                pointers[static_cast<size_t>(ch)] = channels[static_cast<size_t>(ch)].data() + got;
            }
            // got moves on only after a successful conversion, so the room made for a frame that
            // cannot be converted is used again by the next one.
            if (copyFrameSamples(f, c, 0, static_cast<int>(m), pointers.data()))
                got += m;
        }
        av_frame_unref(f);
    }
    if (out) {
        out->reset(c, got);
        for (int ch = 0; ch < c; ++ch)
            std::copy_n(channels[static_cast<size_t>(ch)].data(), got, out->channel(ch));
    }
    if (sampleRate)
        *sampleRate = r;
    return true;
}

} // namespace cv::media::detail
