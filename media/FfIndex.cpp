#include "media/FfIndex.h"

#include "media/ByteIo.h"
#include "media/FfInput.h"
#include "media/FfmpegCompat.h"
#include "media/PcmLayout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace cv::media::detail {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Packets the quick pass decodes, and how many of them must agree with their durations.
constexpr int kQuickDecoded = 96;
constexpr int kQuickCompared = 72;
constexpr int64_t kFrameLimit = 16777216;
// Pre-roll packets stay well inside what RecentPackets holds.
constexpr int kMaxPrerollPackets = 256;

// Whole frames in a packet duration, or -1. Computed in 128 bits: a hostile duration or
// time base must make the duration unknown, not wrap around into a plausible count.
int64_t durationFrames(int64_t duration, int sampleRate, AVRational timeBase)
{
    if (duration < 1 || sampleRate < 1 || timeBase.num < 1 || timeBase.den < 1)
        return -1;
    const __int128 x = static_cast<__int128>(duration) * sampleRate * timeBase.num;
    if (x % timeBase.den != 0)
        return -1;
    const __int128 q = x / timeBase.den;
    return q < kFrameLimit ? static_cast<int64_t>(q) : -1;
}

int prerollFor(const AVStream *stream, int64_t totalFrames, size_t packets)
{
    const AVCodecID id = stream->codecpar->codec_id;
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return 12;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        return 8;
    case AV_CODEC_ID_VORBIS:
        return 4;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAVOICE:
    case AV_CODEC_ID_WMAPRO:
        return 16;
    case AV_CODEC_ID_OPUS: {
        // The stated pre-roll (80 ms) is what Opus needs to sound right again. Its decoder's
        // output converges on a straight decode by about a factor of 15 per 80 ms after that
        // (measured over frame sizes 2.5 to 60 ms, SILK, hybrid and CELT): six times the
        // pre-roll brings a seam within 1e-6 of a straight decode.
        const double p = 6.0 * (stream->codecpar->seek_preroll > 0 ? stream->codecpar->seek_preroll : 3840);
        const double a = std::max(double(totalFrames) / double(packets), 1.0);
        return std::clamp(static_cast<int>(std::ceil(p / a)) + 1, 8, kMaxPrerollPackets);
    }
    default:
        break;
    }
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY))
        return 0;
    if (QByteArray(avcodec_get_name(id)).startsWith("pcm_"))
        return 0;
    return 12;
}

// Packets kept from the end of the stream, so that a quick pass can still learn what the last
// one decodes to. A fresh decoder may give the first packets it gets fewer frames (Vorbis gives
// its first none); by the last of these it decodes as in a straight run.
constexpr size_t kTailPackets = 8;

// The frames the last of `tail` (the stream's final packets, in order) decodes to, or -1.
// Containers state the length of the last packet after the end trimming, while its end-trim
// side data counts from what the decoder gives; the decoded count is what the trim applies to.
int64_t lastPacketFrames(const AVStream *stream, const std::deque<AVPacket *> &tail)
{
    AVCodecContext *decoder = openDecoder(stream, true, QString());
    AVFrame *frame = av_frame_alloc();
    if (!decoder || !frame) {
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        return -1;
    }
    RecentPackets recent;
    const int last = static_cast<int>(tail.size()) - 1;
    int64_t frames = 0;
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            if (recent.packetFor(frame->pts).first == last)
                frames += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    for (int i = 0; i <= last; ++i) {
        recent.push(tail[static_cast<size_t>(i)]->pts, i);
        avcodec_send_packet(decoder, tail[static_cast<size_t>(i)]);
        take();
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    return frames > 0 ? frames : -1;
}

struct Scratch {
    std::vector<int64_t> durationFrames;
    std::vector<int64_t> decoded;
    std::vector<int64_t> skipStart;
    std::vector<int64_t> skipEnd;
    // What the decoder itself would drop at the start of the stream (Opus's pre-skip from its
    // header, where the container gives the packets no skip of their own, as Matroska does).
    int64_t decoderSkip = 0;
};

// The frames a decoder with manual skipping says it would have dropped at a frame's start.
int64_t frameSkipStart(const AVFrame *frame)
{
    const AVFrameSideData *side = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
    return side && side->size >= 4 ? std::min<int64_t>(bytes::le32(side->data), kFrameLimit) : 0;
}

// Whether the container's packet durations are the frames its packets decode to, so that the
// last one may trim the decoder's last frame. Containers that store durations rounded (to
// milliseconds, as Matroska does) disagree with the decoder on other packets; the first packet
// is left out, as decoders that need two packets for their first frame give it none.
bool durationsExact(const Scratch &s, bool decodedPass)
{
    if (!decodedPass)
        return true; // the quick pass is only taken when they agree
    for (size_t i = 1; i + 1 < s.decoded.size(); ++i)
        if (s.durationFrames[i] != s.decoded[i])
            return false;
    return true;
}

// Places every packet's frames on the output timeline; returns the total.
int64_t layOutPackets(Index &index, const Scratch &s, bool decodedPass, int64_t lastDecoded)
{
    const size_t n = index.entries.size();
    const bool trimByDuration = durationsExact(s, decodedPass);
    int64_t pending = 0;
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        const int64_t f = decodedPass ? s.decoded[i] : last && lastDecoded > 0 ? lastDecoded : s.durationFrames[i];
        int64_t m = f;
        // The container's stated length trims the decoder's last frame.
        if (last && trimByDuration && s.durationFrames[i] >= 0 && s.durationFrames[i] < m && s.skipEnd[i] == 0)
            m = s.durationFrames[i];
        pending += s.skipStart[i];
        const int64_t skip = std::min(pending, m);
        const int64_t usable = m - skip - std::min(s.skipEnd[i], m - skip);
        PacketEntry &e = index.entries[i];
        e.frames = static_cast<int32_t>(std::min<int64_t>(f, INT32_MAX));
        e.skipFrames = static_cast<int32_t>(skip);
        e.usableFrames = static_cast<int32_t>(usable);
        e.startFrame = sum;
        sum += usable;
        pending -= skip;
    }
    return sum;
}

// The stream's length as its header states it (FLAC's STREAMINFO, an MP3's Xing or Info
// frame count, an MP4's track duration), in the decoder's frames; -1 when the header states
// none and the length is only estimated.
int64_t statedStreamFrames(const AVFormatContext *format, const AVStream *stream, int sampleRate)
{
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || stream->duration < 1
        || stream->duration == AV_NOPTS_VALUE || stream->time_base.num < 1 || stream->time_base.den < 1)
        return -1;
    return av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate});
}

// The frames an MP3's LAME tag says its encoder added at the start and the end (the gapless
// delay and padding), which its Xing or Info frame count includes; -1 without such a tag. The
// tag sits in the first frame, after the frame header and its side information.
int64_t mp3GaplessFrames(const NativeFile &file)
{
    const int64_t start = afterId3Tag(file);
    QByteArray head(4096, Qt::Uninitialized);
    const int64_t got = file.readAt(start, head.data(), head.size());
    if (got < 0)
        return -1;
    head.truncate(qsizetype(got));
    const auto *p = bytes::data(head);
    qsizetype sync = 0;
    while (sync + 1 < head.size() && !(p[sync] == 0xFF && (p[sync + 1] & 0xE0) == 0xE0))
        ++sync;
    for (const qsizetype sideInfo : {32, 17, 9}) {
        qsizetype at = sync + 4 + sideInfo;
        const QByteArray tag = head.mid(at, 4);
        if (tag != "Xing" && tag != "Info")
            continue;
        if (at + 8 > head.size())
            return -1;
        const uint32_t flags = bytes::be32(p + at + 4);
        at += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        if (at + 24 > head.size())
            return -1;
        const QByteArray encoder = head.mid(at, 4);
        if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc")
            return -1;
        const uint32_t pads = bytes::be24(p + at + 21);
        return int64_t(pads >> 12) + int64_t(pads & 0xFFF);
    }
    return -1;
}

// What the header promises in output frames when the packets end short of it. The shortfall
// is counted as the decoder gives frames (the start's skip and the end's trim included), and
// the last packet may be short of its stated length: only a shortfall past the longest packet
// is the file ending early. A stated length runs from time 0, so it holds the skipped frames
// at or after 0 (an MP3's encoder delay) but not those before (an MP4's priming).
int64_t promisedFrames(const FfInput &input, const Index &index)
{
    const int64_t stated = statedStreamFrames(input.format, input.stream, index.sampleRate);
    const AVRational frameBase{1, index.sampleRate};
    int64_t decoded = 0, skippedFromZero = 0, longest = 0;
    for (const PacketEntry &e : index.entries) {
        decoded += e.frames;
        longest = std::max<int64_t>(longest, e.frames);
        if (e.skipFrames > 0) {
            const int64_t at = e.pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(e.pts, input.stream->time_base, frameBase);
            skippedFromZero += std::clamp<int64_t>(at + e.skipFrames, 0, e.skipFrames);
        }
    }
    if (stated < 0 || stated - decoded <= longest)
        return 0;
    // An MP3's count holds the encoder's padding at the end too, which its LAME tag states.
    const int64_t gapless =
        input.stream->codecpar->codec_id == AV_CODEC_ID_MP3 ? mp3GaplessFrames(input.file) : int64_t(-1);
    return std::max(gapless >= 0 ? stated - gapless : stated - skippedFromZero, index.totalFrames + 1);
}

} // namespace

IndexPtr buildIndex(const QString &path, bool fullDecode, bool *needsFullDecode, QString *error)
{
    if (needsFullDecode)
        *needsFullDecode = false;
    FfInput input;
    if (!input.openStream(path, -1, true, error))
        return nullptr;
    const QString name = QFileInfo(path).fileName();
    auto index = std::make_shared<Index>();
    index->streamIndex = input.streamIndex;
    index->sampleRate = input.decoder->sample_rate;
    index->channels = input.decoder->ch_layout.nb_channels;
    const AVRational timeBase = input.stream->time_base;

    Scratch s;
    bool ptsIncreasing = true;
    bool formatChanged = false;
    bool anyDecoded = false;
    RecentPackets recent;
    std::deque<AVPacket *> tail;
    const auto freeTail = qScopeGuard([&] {
        for (AVPacket *p : tail)
            av_packet_free(&p);
    });

    auto takeFrames = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(input.decoder, input.frame);
            if (r < 0)
                return;
            AVFrame *f = input.frame;
            if (f->sample_rate != index->sampleRate || f->ch_layout.nb_channels != index->channels) {
                if (anyDecoded) {
                    formatChanged = true;
                } else {
                    index->sampleRate = f->sample_rate;
                    index->channels = f->ch_layout.nb_channels;
                }
            }
            const int k = std::max(recent.packetFor(f->pts).first, 0);
            if (k < static_cast<int>(s.decoded.size()) && f->nb_samples > 0) {
                if (!anyDecoded)
                    s.decoderSkip = frameSkipStart(f);
                s.decoded[static_cast<size_t>(k)] += f->nb_samples;
                anyDecoded = true;
            }
            av_frame_unref(f);
        }
    };

    AVPacket *packet = input.packet;
    while (av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index != input.streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        const int i = static_cast<int>(index->entries.size());
        PacketEntry entry;
        entry.bytePosition = packet->pos;
        entry.pts = packet->pts;
        if (packet->pts == AV_NOPTS_VALUE
            || (i > 0 && index->entries.back().pts != AV_NOPTS_VALUE && index->entries.back().pts >= packet->pts))
            ptsIncreasing = false;
        index->entries.push_back(entry);
        s.durationFrames.push_back(durationFrames(packet->duration, index->sampleRate, timeBase));
        s.decoded.push_back(0);
        int64_t skipStart = 0, skipEnd = 0;
        size_t sideSize = 0;
        const uint8_t *side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        if (side && sideSize >= 10) {
            skipStart = std::min<int64_t>(bytes::le32(side), kFrameLimit);
            skipEnd = std::min<int64_t>(bytes::le32(side + 4), kFrameLimit);
        }
        s.skipStart.push_back(skipStart);
        s.skipEnd.push_back(skipEnd);
        if (fullDecode || i < kQuickDecoded) {
            recent.push(packet->pts, i);
            avcodec_send_packet(input.decoder, packet);
            takeFrames();
        }
        if (!fullDecode) {
            if (tail.size() == kTailPackets) {
                av_packet_free(&tail.front());
                tail.pop_front();
            }
            tail.push_back(av_packet_clone(packet));
            if (!tail.back())
                tail.pop_back();
        }
        av_packet_unref(packet);
    }
    const size_t n = index->entries.size();
    if (n == 0) {
        setError(error, tr("%1 has no audio data.").arg(name));
        return nullptr;
    }
    const bool decodedPass = fullDecode || n <= static_cast<size_t>(kQuickDecoded);
    if (decodedPass) {
        avcodec_send_packet(input.decoder, nullptr);
        takeFrames();
    }

    if (formatChanged || index->sampleRate <= 0 || index->channels < 1) {
        setError(error, tr("%1 changes its sample rate or channel count part-way, which is not supported.").arg(name));
        return nullptr;
    }
    if (index->channels > 8) {
        setError(error, channelLimitError(index->channels, name));
        return nullptr;
    }
    int64_t lastDecoded = -1; // quick pass: what the last packet really decodes to
    if (!decodedPass) {
        bool trusted = ptsIncreasing;
        for (size_t i = 0; trusted && i < n; ++i) {
            if (s.durationFrames[i] < 0)
                trusted = false;
            else if (i < static_cast<size_t>(kQuickCompared) && s.durationFrames[i] != s.decoded[i])
                trusted = false;
        }
        if (!trusted) {
            if (needsFullDecode)
                *needsFullDecode = true;
            return nullptr;
        }
        if (tail.size() == std::min(n, kTailPackets))
            lastDecoded = lastPacketFrames(input.stream, tail);
    }

    if (qEnvironmentVariableIsSet("CVAU_MEDIA_DEBUG")) {
        std::fprintf(stderr, "index %s: %zu packets, decodedPass %d, rate %d\n", QFile::encodeName(name).constData(), n,
                     decodedPass ? 1 : 0, index->sampleRate);
        for (size_t i = 0; i < n; ++i) {
            if (i >= 2 && i + 2 < n && s.skipStart[i] == 0 && s.skipEnd[i] == 0 && s.durationFrames[i] == s.decoded[i])
                continue;
            std::fprintf(stderr, "  #%zu pos %lld pts %lld dur %d decoded %d skip %d/%d\n", i,
                         static_cast<long long>(index->entries[i].bytePosition),
                         static_cast<long long>(index->entries[i].pts), static_cast<int>(s.durationFrames[i]),
                         static_cast<int>(s.decoded[i]), static_cast<int>(s.skipStart[i]),
                         static_cast<int>(s.skipEnd[i]));
        }
    }

    // A decoder's own skip counts only where no packet states one: a packet's skip already
    // includes it.
    if (std::all_of(s.skipStart.begin(), s.skipStart.end(), [](int64_t v) { return v == 0; }))
        s.skipStart[0] = s.decoderSkip;
    const int64_t sum = layOutPackets(*index, s, decodedPass, lastDecoded);
    index->totalFrames = sum;
    if (sum <= 0) {
        setError(error, tr("%1 has no audio data.").arg(name));
        return nullptr;
    }
    index->promisedFrames = promisedFrames(input, *index);

    bool positions = true;
    for (size_t i = 0; positions && i < n; ++i) {
        const int64_t p = index->entries[i].bytePosition;
        if (p < 0 || (i > 0 && p <= index->entries[i - 1].bytePosition))
            positions = false;
    }
    index->positionsUsable = positions;
    index->sequentialOnly = !positions && !ptsIncreasing;

    index->prerollPackets = prerollFor(input.stream, sum, n);
    const double average = std::max(double(sum) / double(n), 1.0);
    const double c = index->prerollPackets > 0 ? 65536.0 : 16384.0;
    const int bySize = static_cast<int>(std::min(std::trunc(c / average + 0.999), 16384.0));
    index->packetsPerSegment = std::max(std::max(4 * index->prerollPackets, 1), bySize);
    return index;
}

QString indexCacheKey(const QString &path)
{
    const QFileInfo info(path);
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
}

IndexCache &IndexCache::instance()
{
    static IndexCache cache;
    return cache;
}

IndexPtr IndexCache::find(const QString &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_indexes.constFind(key);
    if (it == m_indexes.constEnd())
        return nullptr;
    m_order.removeOne(key);
    m_order.append(key);
    return it.value();
}

void IndexCache::store(const QString &key, IndexPtr index)
{
    std::lock_guard lock(m_mutex);
    if (!m_indexes.contains(key))
        m_order.append(key);
    m_indexes.insert(key, std::move(index));
    while (m_order.size() > kCapacity)
        m_indexes.remove(m_order.takeFirst());
}

IndexPtr indexFor(const QString &path, QString *error)
{
    const QString key = indexCacheKey(path);
    if (IndexPtr hit = IndexCache::instance().find(key))
        return hit;
    bool needsFull = false;
    IndexPtr index = buildIndex(path, false, &needsFull, error);
    if (!index && needsFull)
        index = buildIndex(path, true, &needsFull, error);
    if (index)
        IndexCache::instance().store(key, index);
    return index;
}

} // namespace cv::media::detail
