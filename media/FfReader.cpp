#include "media/FfReader.h"
#include "media/PcmLayout.h"

#include "media/FfIndex.h"
#include "media/FfInput.h"
#include "media/FfStreamInfo.h"
#include "media/FfmpegCompat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace cv::media::detail {

namespace {

QString ffReaderText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

constexpr int kCachedSegments = 24;
// Packets read while looking for where a seek landed, seek attempts, and decoder errors
// tolerated while waiting for one frame: past these the file is read from its start.
constexpr int kLandingSearch = 1024;
constexpr int kSeekAttempts = 6;
constexpr int kErrorsPerFrame = 4096;
// A segment's frame count comes from the index, which may hold a container's unchecked
// packet durations. Its buffers are therefore sized from what the decoder returns: reserved
// up to a normal segment's size, grown only as decoded frames arrive, and never further than
// the frames decoded so far plus this margin. A claim past that is damage, not an allocation.
constexpr int64_t kSegmentReserve = int64_t(1) << 18;
constexpr int64_t kSegmentMargin = int64_t(1) << 20;

// Leaves new floats as they are: a segment's buffers grow as decoded frames arrive and each
// frame is written at once, so zeroing them first would only be undone. A gap that no
// frame fills is zeroed where it opens (placeFrame).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using SampleBuffer = std::vector<float, UninitialisedAllocator<float>>;

// A run of whole packets decoded into float samples, one buffer per channel.
struct Segment {
    int number = 0;
    int64_t startFrame = 0;
    int64_t frames = 0;
    // One buffer per channel, frame i of the segment at [i]; frames past the end of a buffer
    // were never decoded and read as silence.
    std::vector<SampleBuffer> channels;
    bool damaged = false;
};

class FfReader final : public AudioReader
{
public:
    FfReader(IndexPtr index, const QString &path)
        : m_index(std::move(index))
        , m_path(path)
        , m_sequentialOnly(m_index->sequentialOnly)
    {
    }

    bool open(QString *error)
    {
        if (!m_input.openStream(m_path, m_index->streamIndex, true, error))
            return false;
        const QFileInfo file(m_path);
        m_info.path = m_path;
        m_info.fileSize = file.size();
        m_info.modified = file.lastModified();
        describeStream(m_input, m_index->streamIndex, m_info);
        if (!sampleRateInRange(m_index->sampleRate)) {
            if (error)
                *error = sampleRateError(m_index->sampleRate, file.fileName());
            return false;
        }
        m_info.sampleRate = m_index->sampleRate;
        m_info.channels = m_index->channels;
        m_info.layout = core::fromChannelCount(m_index->channels);
        m_info.frames = m_index->totalFrames;
        m_info.framesExact = true;
        m_info.promisedFrames = m_index->promisedFrames;
        m_info.valid = true;
        m_info.error.clear();
        m_nextPacket = 0;
        m_continuePoint = 0;
        m_failed = false;
        return true;
    }

    int sampleRate() const override { return m_index->sampleRate; }
    int channelCount() const override { return m_index->channels; }
    core::Frames frameCount() const override { return m_index->totalFrames; }
    QString errorString() const override { return m_error; }
    const AudioFileInfo &info() const override { return m_info; }

    bool read(core::Frames start, core::Frames frames, float *const *out) override
    {
        const int channels = m_index->channels;
        const int64_t from = std::max<int64_t>(start, 0);
        // min(start + frames, total) without forming a sum that could overflow.
        const int64_t total = m_index->totalFrames;
        const int64_t to = frames > 0 && start > total - frames ? total : start + std::max<int64_t>(frames, 0);
        // Frames outside the file, and any a segment does not hold, read as silence: zeroed
        // where they fall rather than all first, as the copies overwrite the rest. Offsets
        // into the output, which hold no overflow once the range is known not to be empty.
        const auto silence = [&](int64_t i0, int64_t i1) {
            for (int c = 0; c < channels && i0 < i1; ++c)
                std::fill(out[c] + i0, out[c] + i1, 0.0f);
        };
        if (from >= to) {
            silence(0, std::max<core::Frames>(frames, 0));
            return true;
        }
        // A reader whose file could not be opened again has no demuxer left: nothing it
        // holds can be trusted to match the file, so every read fails with the reason.
        if (m_failed) {
            silence(0, frames);
            return false;
        }
        silence(0, from - start);
        silence(to - start, frames);
        const int segments = segmentCount();
        int lo = 0, hi = segments - 1;
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (from < segmentStart(mid))
                hi = mid - 1;
            else
                lo = mid;
        }
        bool ok = true;
        int64_t covered = from; // frames before this are written
        for (int k = lo; k < segments; ++k) {
            const Segment &seg = segmentAt(k, &ok);
            if (seg.startFrame >= to)
                break;
            const int64_t a = std::max(from, seg.startFrame);
            const int64_t b = std::min(to, seg.startFrame + seg.frames);
            if (a >= b)
                continue;
            silence(covered - start, a - start);
            for (int c = 0; c < channels; ++c) {
                const SampleBuffer &in = seg.channels[static_cast<size_t>(c)];
                const int64_t have =
                    std::max<int64_t>(std::min<int64_t>(b, seg.startFrame + static_cast<int64_t>(in.size())) - a, 0);
                std::copy_n(in.data() + (a - seg.startFrame), have, out[c] + (a - start));
                std::fill(out[c] + (a + have - start), out[c] + (b - start), 0.0f);
            }
            covered = std::max(covered, b);
        }
        silence(covered - start, to - start);
        return ok;
    }

private:
    int packetCount() const { return static_cast<int>(m_index->entries.size()); }
    int segmentCount() const
    {
        const int p = m_index->packetsPerSegment;
        return (packetCount() + p - 1) / p;
    }
    int64_t segmentStart(int k) const
    {
        const int64_t first = int64_t(k) * m_index->packetsPerSegment;
        return first < packetCount() ? m_index->entries[static_cast<size_t>(first)].startFrame : m_index->totalFrames;
    }

    const Segment &segmentAt(int k, bool *ok)
    {
        for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
            if (it->number == k) {
                m_segments.splice(m_segments.begin(), m_segments, it);
                // A damaged segment keeps failing: a second read must not pass off its
                // silent part as audio.
                if (m_segments.front().damaged)
                    *ok = false;
                return m_segments.front();
            }
        }
        Segment seg;
        seg.number = k;
        seg.startFrame = segmentStart(k);
        seg.frames = segmentStart(k + 1) - seg.startFrame;
        seg.channels.resize(static_cast<size_t>(m_index->channels));
        for (SampleBuffer &channel : seg.channels)
            channel.reserve(static_cast<size_t>(std::clamp<int64_t>(seg.frames, 0, kSegmentReserve)));
        if (seg.frames > 0) {
            bool r = decodeSegment(seg);
            if (!r && !m_sequentialOnly && !m_failed) {
                m_sequentialOnly = true;
                for (SampleBuffer &channel : seg.channels)
                    channel.clear();
                r = decodeSegment(seg);
                // The same segment failed from the start too: the damage is in the file, not
                // in seeking, so other segments keep their quick road.
                if (!r)
                    m_sequentialOnly = m_index->sequentialOnly;
            }
            // A segment that decoded short of its claim keeps only what it holds in the cache.
            for (SampleBuffer &channel : seg.channels)
                channel.shrink_to_fit();
            if (!r) {
                seg.damaged = true;
                *ok = false;
                if (m_error.isEmpty())
                    m_error = changedSinceOpened()
                                  ? changedText()
                                  : ffReaderText("%1 is damaged: part of it could not be decoded.").arg(QFileInfo(m_path).fileName());
            }
        }
        m_segments.push_front(std::move(seg));
        while (static_cast<int>(m_segments.size()) > kCachedSegments)
            m_segments.pop_back();
        return m_segments.front();
    }

    void dropPendingFrame()
    {
        if (m_framePending)
            av_frame_unref(m_input.frame);
        m_framePending = false;
    }

    void dropPendingPacket()
    {
        if (m_packetPending)
            av_packet_unref(m_input.packet);
        m_packetPending = false;
    }

    void resetDecodeState()
    {
        m_recent.clear();
        dropPendingPacket();
        dropPendingFrame();
        m_eofSent = false;
        m_runningOffset = 0;
    }

    // Reads the next packet of the stream into input.packet; false at the end of the file.
    bool readStreamPacket()
    {
        for (;;) {
            if (av_read_frame(m_input.format, m_input.packet) < 0)
                return false;
            if (m_input.packet->stream_index == m_input.streamIndex)
                return true;
            av_packet_unref(m_input.packet);
        }
    }

    // Whether the decoder can go on to packet `first` without a seek: it has delivered every
    // frame of the packets before m_continuePoint and holds no frame of a later packet. Going
    // on keeps the decoder's state exactly that of a straight decode; a short gap is cheaper to
    // decode than a seek with its pre-roll, and where seeking cannot be relied on any gap is.
    bool canContinueTo(int first) const
    {
        if (m_continuePoint < 0 || m_nextPacket < 0 || first < m_continuePoint)
            return false;
        return m_sequentialOnly || first - m_continuePoint <= m_index->packetsPerSegment;
    }

    bool decodeSegment(Segment &seg)
    {
        if (m_failed)
            return false;
        const int p = m_index->packetsPerSegment;
        const int first = p * seg.number;
        const int end = std::min(packetCount(), first + p);
        if (!canContinueTo(first) && !seekToPacket(first))
            return false;
        m_continuePoint = -1;
        m_decodedCounts.assign(static_cast<size_t>(end - first), 0);
        bool result = true;
        int64_t decodedFrames = 0; // by the segment's packets so far
        for (;;) {
            if (!m_framePending) {
                const FrameResult r = pullFrame();
                if (r == FrameResult::Mismatch)
                    return false;
                if (r == FrameResult::End)
                    break;
            }
            const int pk = std::max(m_framePacket, 0);
            if (pk >= end)
                break; // the next segment continues with this frame
            if (pk >= first && !placeFrame(seg, pk, first, decodedFrames))
                result = false;
            av_frame_unref(m_input.frame);
            m_framePending = false;
        }
        result = result && countsMatch(first, end);
        if (result) {
            m_continuePoint = end;
        } else {
            m_nextPacket = -1;
            dropPendingFrame();
        }
        return result;
    }

    enum class FrameResult { Frame, End, Mismatch };

    // Decodes until a frame is pending, feeding the decoder the stream's packets in Index
    // order. Mismatch: a packet read is not the one the Index expects (the decoder is left
    // unpositioned).
    FrameResult pullFrame()
    {
        AVFrame *frame = m_input.frame;
        int errors = 0;
        for (;;) {
            const int r = avcodec_receive_frame(m_input.decoder, frame);
            if (r == AVERROR(EAGAIN)) {
                if (m_eofSent)
                    return FrameResult::End;
                if (!m_packetPending && !readStreamPacket()) {
                    avcodec_send_packet(m_input.decoder, nullptr);
                    m_eofSent = true;
                    continue;
                }
                if (!feedPendingPacket())
                    return FrameResult::Mismatch;
                continue;
            }
            if (r == AVERROR_EOF)
                return FrameResult::End;
            if (r < 0) {
                if (++errors > kErrorsPerFrame)
                    return FrameResult::End;
                continue;
            }
            const auto [k, startsPacket] = m_recent.packetFor(frame->pts);
            if (startsPacket)
                m_runningOffset = 0;
            m_framePacket = k;
            m_frameOffset = m_runningOffset;
            m_runningOffset += frame->nb_samples;
            m_framePending = true;
            return FrameResult::Frame;
        }
    }

    // Sends the packet in input.packet, which must be the Index's packet m_nextPacket.
    bool feedPendingPacket()
    {
        m_packetPending = false;
        AVPacket *packet = m_input.packet;
        const auto &entries = m_index->entries;
        if (m_nextPacket < 0 || m_nextPacket >= packetCount()
            || (m_index->positionsUsable && entries[static_cast<size_t>(m_nextPacket)].bytePosition != packet->pos)) {
            av_packet_unref(packet);
            m_nextPacket = -1;
            dropPendingFrame();
            return false;
        }
        m_recent.push(packet->pts, m_nextPacket);
        ++m_nextPacket;
        // A packet the decoder refuses shows up as missing frames in countsMatch.
        avcodec_send_packet(m_input.decoder, packet);
        av_packet_unref(packet);
        return true;
    }

    // Copies the usable frames of the pending frame, which belongs to packet pk of the segment
    // starting at packet `first`, to their place in the segment.
    bool placeFrame(Segment &seg, int pk, int first, int64_t &decodedFrames)
    {
        const AVFrame *frame = m_input.frame;
        if (frame->ch_layout.nb_channels != m_index->channels || frame->sample_rate != m_index->sampleRate)
            return false;
        m_decodedCounts[static_cast<size_t>(pk - first)] += frame->nb_samples;
        decodedFrames += frame->nb_samples;
        const PacketEntry &e = m_index->entries[static_cast<size_t>(pk)];
        const int64_t lo = std::max<int64_t>(m_frameOffset, e.skipFrames);
        const int64_t hi = std::min<int64_t>(int64_t(m_frameOffset) + frame->nb_samples,
                                             int64_t(e.skipFrames) + e.usableFrames);
        if (lo >= hi)
            return true;
        const int64_t d = e.startFrame - e.skipFrames - seg.startFrame + lo;
        const int64_t needed = d + (hi - lo);
        if (d < 0 || needed > seg.frames || needed > decodedFrames + kSegmentMargin)
            return false;
        for (int c = 0; c < m_index->channels; ++c) {
            SampleBuffer &channel = seg.channels[static_cast<size_t>(c)];
            const auto held = static_cast<int64_t>(channel.size());
            if (held < needed) {
                channel.resize(static_cast<size_t>(needed));
                std::fill(channel.begin() + held, channel.begin() + std::max(held, d), 0.0f);
            }
            m_pointers[static_cast<size_t>(c)] = channel.data() + d;
        }
        if (copyFrameSamples(frame, m_index->channels, static_cast<int>(lo - m_frameOffset), static_cast<int>(hi - lo),
                             m_pointers.data()))
            return true;
        // Frames that could not be converted read as silence, as frames never decoded do.
        for (int c = 0; c < m_index->channels; ++c)
            std::fill_n(m_pointers[static_cast<size_t>(c)], hi - lo, 0.0f);
        return false;
    }

    // Every packet of the segment decoded to the frames the Index gives it; the file's last
    // packet may give more, as long as its usable frames are there.
    bool countsMatch(int first, int end) const
    {
        const int n = packetCount();
        for (int pk = first; pk < end; ++pk) {
            const PacketEntry &e = m_index->entries[static_cast<size_t>(pk)];
            const int64_t got = m_decodedCounts[static_cast<size_t>(pk - first)];
            if (got == e.frames)
                continue;
            if (pk == n - 1 && got >= int64_t(e.skipFrames) + e.usableFrames)
                continue;
            return false;
        }
        return true;
    }

    // The Index entry of a packet read after a seek, or -1.
    int lookUp(const AVPacket *packet) const
    {
        const auto &entries = m_index->entries;
        if (m_index->positionsUsable) {
            const auto it = std::lower_bound(entries.begin(), entries.end(), packet->pos,
                                             [](const PacketEntry &e, int64_t pos) { return e.bytePosition < pos; });
            return it != entries.end() && it->bytePosition == packet->pos ? int(it - entries.begin()) : -1;
        }
        if (packet->pts == AV_NOPTS_VALUE)
            return -1;
        const auto it = std::lower_bound(entries.begin(), entries.end(), packet->pts,
                                         [](const PacketEntry &e, int64_t pts) { return e.pts < pts; });
        return it != entries.end() && it->pts == packet->pts ? int(it - entries.begin()) : -1;
    }

    bool seekToPacket(int target)
    {
        const int a = std::max(0, target - m_index->prerollPackets);
        if (m_sequentialOnly)
            return restart();
        const auto &entries = m_index->entries;
        int b = a;
        for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
            const int64_t pts = entries[static_cast<size_t>(b)].pts;
            if (pts == AV_NOPTS_VALUE || av_seek_frame(m_input.format, m_input.streamIndex, pts, AVSEEK_FLAG_BACKWARD) < 0)
                return restart();
            if (m_index->prerollPackets > 0) {
                QString error;
                AVCodecContext *decoder = openDecoder(m_input.stream, true, QFileInfo(m_path).fileName(), &error);
                if (!decoder) {
                    m_error = error;
                    return false;
                }
                avcodec_free_context(&m_input.decoder);
                m_input.decoder = decoder;
            } else {
                avcodec_flush_buffers(m_input.decoder);
            }
            resetDecodeState();

            int d = -1;
            for (int read = 0; read < kLandingSearch && d < 0; ++read) {
                if (!readStreamPacket())
                    return restart();
                d = lookUp(m_input.packet);
                if (d < 0)
                    av_packet_unref(m_input.packet);
            }
            if (d < 0)
                return restart();
            if (d <= a) {
                while (d < a) {
                    av_packet_unref(m_input.packet);
                    if (!readStreamPacket())
                        return restart();
                    ++d;
                    if (m_index->positionsUsable && m_input.packet->pos != entries[static_cast<size_t>(d)].bytePosition) {
                        av_packet_unref(m_input.packet);
                        return restart();
                    }
                }
                m_nextPacket = a;
                m_packetPending = true;
                return true;
            }
            // Landed after the target: aim further back, more so with every attempt.
            av_packet_unref(m_input.packet);
            if (b == 0)
                return restart();
            b = std::max(0, b + static_cast<int>(3 * (a - d) / 2) - 16 * attempt - 16);
        }
        return restart();
    }

    // Whether the file on disk is no longer the one opened: another size or time, or gone.
    bool changedSinceOpened() const
    {
        const QFileInfo file(m_path);
        return !file.exists() || file.size() != m_info.fileSize || file.lastModified() != m_info.modified;
    }

    QString changedText() const
    {
        return ffReaderText("%1 changed while being read.").arg(QFileInfo(m_path).fileName());
    }

    // Opens the file again from its start. When that fails the demuxer is gone for good
    // (openStream closed it): the reader is failed and stays so.
    bool restart()
    {
        resetDecodeState();
        QString error;
        if (!m_input.openStream(m_path, m_index->streamIndex, true, &error)) {
            m_failed = true;
            m_error = changedSinceOpened() ? changedText() : error;
            m_continuePoint = -1;
            m_nextPacket = -1;
            return false;
        }
        m_nextPacket = 0;
        return true;
    }

    IndexPtr m_index;
    QString m_path;
    AudioFileInfo m_info;
    FfInput m_input;
    QString m_error;
    RecentPackets m_recent;
    int m_nextPacket = -1;
    int m_continuePoint = -1;
    bool m_sequentialOnly = false;
    bool m_failed = false; // a restart failed: the input holds no demuxer
    bool m_eofSent = false;
    bool m_packetPending = false;
    bool m_framePending = false;
    int m_framePacket = -1;
    int m_frameOffset = 0;
    int m_runningOffset = 0;
    std::vector<int64_t> m_decodedCounts;
    std::vector<float *> m_pointers = std::vector<float *>(8);
    std::list<Segment> m_segments; // most recently used first
};

} // namespace

std::unique_ptr<AudioReader> openFfReader(const QString &path, QString *error)
{
    IndexPtr index = indexFor(path, error);
    if (!index)
        return nullptr;
    auto reader = std::make_unique<FfReader>(std::move(index), path);
    if (!reader->open(error))
        return nullptr;
    return reader;
}

} // namespace cv::media::detail
