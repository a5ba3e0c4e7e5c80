#include "model/DocumentSource.h"

#include "model/PieceTable.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstring>

namespace cv::model {

namespace {

// Frames per block read: every read is one contiguous request into a scratch
// buffer that never grows after construction.
constexpr core::Frames kChunk = 4096;
// Reads from this length on are passes over the audio (analysis, export) that do not ask for
// the same frames twice: where they can, they skip the scratch buffer and its copy, this many
// frames per request to the block's reader (a quarter as many system calls as a chunk at a
// time, and the raw bytes still in the processor's cache when they are decoded).
constexpr core::Frames kStraightFrom = 4 * kChunk;
constexpr core::Frames kStraightChunk = 4 * kChunk;
constexpr size_t kStraightChannels = 32;

QString sourceText(const char *text)
{
    return QCoreApplication::translate("cv::model::DocumentSource", text);
}

struct ChannelTable {
    PieceTable table;
    size_t cursor = 0;
};

struct OpenBlock {
    core::Id id = 0;
    std::unique_ptr<core::AudioSource> reader;
    int channels = 0;
};

} // namespace

struct DocumentSource::Private {
    int sampleRate = 0;
    core::Frames frameCount = 0;
    std::vector<ChannelTable> channels;
    std::vector<OpenBlock> blocks;
    BlockLease lease;
    std::vector<float> scratch;
    std::vector<float *> scratchChannels;
    core::Id lastBlock = 0;
    core::Frames lastFrame = 0;
    core::Frames lastCount = 0;
    QString error;

    void build(int rate, const QList<PieceList> &lanes, BlockStore *store);
    OpenBlock *findBlock(core::Id id);
    void keepError(const QString &message)
    {
        if (error.isEmpty())
            error = message;
    }
};

void DocumentSource::Private::build(int rate, const QList<PieceList> &lanes, BlockStore *store)
{
    sampleRate = rate;
    for (qsizetype i = 0; i < lanes.size(); ++i) {
        channels.push_back(ChannelTable{PieceTable(lanes[i]), 0});
        frameCount = i == 0 ? lanes[i].length() : std::min(frameCount, lanes[i].length());
    }
    const QList<core::Id> ids = blocksOf(lanes);
    // The uses come first, so no block can be dropped between here and the reads.
    lease = BlockLease(store, ids);
    int widest = 1;
    for (const core::Id id : ids) {
        OpenBlock entry;
        entry.id = id;
        QString reason;
        if (store)
            entry.reader = store->open(id, &reason);
        if (entry.reader) {
            entry.channels = entry.reader->channelCount();
            widest = std::max(widest, entry.channels);
        } else {
            // The store names the file and the reason; a block number means nothing to a user.
            keepError(reason.isEmpty() ? sourceText("Part of the audio could not be opened.") : reason);
        }
        blocks.push_back(std::move(entry));
    }
    scratch.assign(static_cast<size_t>(widest) * static_cast<size_t>(kChunk), 0.0f);
    for (int c = 0; c < widest; ++c)
        scratchChannels.push_back(scratch.data() + static_cast<size_t>(c) * static_cast<size_t>(kChunk));
}

OpenBlock *DocumentSource::Private::findBlock(core::Id id)
{
    const auto it = std::lower_bound(blocks.begin(), blocks.end(), id,
                                     [](const OpenBlock &b, core::Id value) { return b.id < value; });
    return it != blocks.end() && it->id == id ? &*it : nullptr;
}

DocumentSource::DocumentSource(const AudioFragment &fragment, BlockStore *store)
    : d(std::make_unique<Private>())
{
    d->build(fragment.sampleRate, fragment.channels, store);
}

DocumentSource::DocumentSource(const std::shared_ptr<const WaveData> &snapshot, BlockStore *store)
    : d(std::make_unique<Private>())
{
    if (snapshot)
        d->build(snapshot->sampleRate, snapshot->lanes, store);
}

DocumentSource::~DocumentSource()
{
    // Readers close before the lease gives the blocks back.
    d->blocks.clear();
}

int DocumentSource::sampleRate() const
{
    return d->sampleRate;
}

int DocumentSource::channelCount() const
{
    return int(d->channels.size());
}

core::Frames DocumentSource::frameCount() const
{
    return d->frameCount;
}

QString DocumentSource::errorString() const
{
    return d->error;
}

bool DocumentSource::read(core::Frames start, core::Frames frames, float *const *out)
{
    if (frames <= 0)
        return true;
    const size_t channelCount = d->channels.size();
    const core::Frames first = std::clamp<core::Frames>(start, 0, d->frameCount);
    core::Frames end = 0;
    if (__builtin_add_overflow(start, frames, &end))
        end = d->frameCount;
    end = std::clamp<core::Frames>(end, first, d->frameCount);
    // Only what lies outside the document is cleared here; every frame inside is written
    // below, by a read, a silent piece or the zeros of a failed read.
    const core::Frames before = std::clamp<core::Frames>(first - start, 0, frames);
    const core::Frames written = before + (end - first);
    for (size_t c = 0; c < channelCount; ++c) {
        std::fill_n(out[c], before, 0.0f);
        std::fill_n(out[c] + written, frames - written, 0.0f);
    }
    if (first >= end)
        return true;

    bool ok = true;
    for (ChannelTable &channel : d->channels) {
        const std::vector<core::Frames> &starts = channel.table.starts();
        const auto it = std::upper_bound(starts.begin(), starts.end(), first);
        channel.cursor = size_t(std::max<std::ptrdiff_t>(0, (it - starts.begin()) - 1));
    }

    core::Frames p = first;
    while (p < end) {
        // Where every channel is the same stretch of one block, in the block's own channel
        // order and unscaled (an unedited file), a long read goes straight into the caller's
        // buffers, kStraightChunk frames at a time; any other stretch goes through the scratch
        // buffer, a chunk at a time.
        const Piece &lead = d->channels[0].table.pieces()[d->channels[0].cursor];
        const core::Frames leadDelta = p - d->channels[0].table.starts()[d->channels[0].cursor];
        bool direct = frames >= kStraightFrom && lead.block != 0 && !lead.reversed && lead.gain == 1.0f;
        core::Frames n = std::min(end - p, direct ? kStraightChunk : kChunk);
        for (size_t c = 0; c < channelCount; ++c) {
            const ChannelTable &channel = d->channels[c];
            const size_t k = channel.cursor;
            const Piece &piece = channel.table.pieces()[k];
            const core::Frames pieceStart = channel.table.starts()[k];
            n = std::min(n, pieceStart + piece.length - p);
            direct = direct && piece.block == lead.block && piece.channel == int(c) && !piece.reversed
                && piece.gain == 1.0f && piece.offset + (p - pieceStart) == lead.offset + leadDelta;
        }
        OpenBlock *straight = direct && channelCount <= kStraightChannels ? d->findBlock(lead.block) : nullptr;
        if (straight && straight->reader && straight->channels == int(channelCount)) {
            std::array<float *, kStraightChannels> targets;
            for (size_t c = 0; c < channelCount; ++c)
                targets[c] = out[c] + (p - start);
            // The scratch no longer holds what the last chunked read left there.
            d->lastBlock = 0;
            if (!straight->reader->read(lead.offset + leadDelta, n, targets.data())) {
                ok = false;
                d->keepError(straight->reader->errorString());
                for (size_t c = 0; c < channelCount; ++c)
                    std::fill_n(targets[c], n, 0.0f);
            }
            for (ChannelTable &channel : d->channels)
                if (p + n >= channel.table.starts()[channel.cursor] + channel.table.pieces()[channel.cursor].length)
                    ++channel.cursor;
            p += n;
            continue;
        }
        n = std::min(n, kChunk);
        for (size_t c = 0; c < channelCount; ++c) {
            ChannelTable &channel = d->channels[c];
            const Piece &piece = channel.table.pieces()[channel.cursor];
            const core::Frames pieceStart = channel.table.starts()[channel.cursor];
            float *dst = out[c] + (p - start);
            bool haveFrames = false;
            if (piece.block != 0) {
                OpenBlock *block = d->findBlock(piece.block);
                if (!block || !block->reader || piece.channel < 0 || piece.channel >= block->channels) {
                    ok = false;
                    d->keepError(sourceText("Part of the audio is not available."));
                } else {
                    const core::Frames delta = p - pieceStart;
                    const core::Frames blockFrame
                        = piece.reversed ? piece.offset + piece.length - delta - n : piece.offset + delta;
                    haveFrames = true;
                    if (piece.block != d->lastBlock || blockFrame != d->lastFrame || n != d->lastCount) {
                        d->lastBlock = piece.block;
                        d->lastFrame = blockFrame;
                        d->lastCount = n;
                        if (!block->reader->read(blockFrame, n, d->scratchChannels.data())) {
                            ok = false;
                            haveFrames = false;
                            d->lastBlock = 0;
                            d->keepError(block->reader->errorString());
                        }
                    }
                    if (haveFrames) {
                        const float *src = d->scratchChannels[size_t(piece.channel)];
                        const float gain = piece.gain;
                        if (piece.reversed) {
                            for (core::Frames k = 0; k < n; ++k)
                                dst[k] = gain * src[n - 1 - k];
                        } else if (gain == 1.0f) {
                            std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
                        } else {
                            for (core::Frames k = 0; k < n; ++k)
                                dst[k] = gain * src[k];
                        }
                    }
                }
            }
            // A silent piece, or frames that could not be read.
            if (!haveFrames)
                std::fill_n(dst, n, 0.0f);
            if (p + n >= pieceStart + piece.length)
                ++channel.cursor;
        }
        p += n;
    }
    return ok;
}

} // namespace cv::model
