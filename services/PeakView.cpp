/*
 * Answers waveform drawing queries with a minimum, maximum and RMS for each pixel column. A change
 * of audio or format takes a new snapshot, refreshes the block list and marks the lanes dirty;
 * they are rebuilt at the next use. At fine zoom a query reads the document itself. At coarser
 * zoom it walks the pieces under each column, maps them to frames of their blocks and folds stored
 * peak buckets, reading audio only where no bucket fits. Arriving peaks start a short timer that
 * ends in one changed() signal.
 */
#include "services/PeakView.h"

#include "media/PeakData.h"
#include "model/DocumentSource.h"
#include "model/PieceTable.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/PeakStore.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace cv::services {

namespace {

// Below this many frames a pixel, columns are read from the document itself.
constexpr double kFinestBucket = 256.0;
// The longest run exactLevels() may be asked for: scratch holds this many frames per channel, so a
// longer read would overrun it.
constexpr core::Frames kExactFrames = 256;
// Missing ranges are tracked in chunks of the coarsest bucket.
constexpr core::Frames kMissingGrid = 65536;
constexpr qsizetype kExactCacheLimit = 200000;
constexpr int kRepaintMs = 40;

// Rounds down only for values of 0 or more, which block offsets are: 300 on a grid of 256 gives
// 256, and ceilTo() gives 512. Multiples stay as they are.
core::Frames floorTo(core::Frames value, core::Frames grid)
{
    return value / grid * grid;
}

core::Frames ceilTo(core::Frames value, core::Frames grid)
{
    return (value + grid - 1) / grid * grid;
}

// What a query knows of one block at that moment.
struct BlockPeaks {
    std::shared_ptr<media::PeakData> peaks;
    QList<media::PeakData::Span> missing;
    core::Frames frames = 0;
    int channels = 0;
};

// Levels folded over a run of frames.
struct Levels {
    // The extremes start inverted so that the first fold replaces both. If nothing is folded,
    // frames stays 0, and columns() must test that before using them.
    float minimum = 1e30f;
    float maximum = -1e30f;
    double sum = 0.0; // of squares
    core::Frames frames = 0;
    bool complete = true;

    // Takes the sum of squares and not a mean, so runs of different lengths add up correctly and
    // the RMS is sqrt(sum / frames).
    void fold(float lo, float hi, double squares, core::Frames n)
    {
        minimum = std::min(minimum, lo);
        maximum = std::max(maximum, hi);
        sum += squares;
        frames += n;
    }
};

// The length is part of the key because a run cut short by a piece edge shares its start with a
// longer one but can have other levels.
struct ExactKey {
    core::Id block = 0;
    core::Frames start = 0;
    int frames = 0;
    int channel = 0;
    bool operator==(const ExactKey &) const = default;
};

size_t qHash(const ExactKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.block, key.start, key.frames, key.channel);
}

struct ExactLevels {
    float minimum = 0.0f;
    float maximum = 0.0f;
    float sumSquares = 0.0f;
};

} // namespace

struct PeakView::Private {
    PeakStore *store = nullptr;
    BlockStoreImpl *blocks = nullptr;
    QPointer<model::WaveDocument> document;
    QMetaObject::Connection documentConnection;
    std::shared_ptr<const model::WaveData> snapshot;
    bool dirty = true;
    std::vector<model::PieceTable> lanes;
    QList<core::Id> blockIds;
    std::unordered_map<core::Id, BlockPeaks> table;
    std::map<core::Id, std::unique_ptr<core::AudioSource>> sources; // null: the block did not open
    // Keyed by position within a block, not within the document, so entries still hit after an
    // edit that only moves pieces.
    QHash<ExactKey, ExactLevels> exact;
    std::unique_ptr<model::DocumentSource> fine;
    std::vector<float> scratch;
    int scratchChannels = 0;
    QTimer repaint;

    void rebuildLanes();
    void refreshBlockIds();
    void rebuildTable();
    void laneQuery(const model::PieceTable &lane, core::Frames a, core::Frames b, core::Frames grid, Levels &acc,
                   int &hint);
    bool blockQuery(core::Id block, const BlockPeaks &entry, int channel, core::Frames c, core::Frames e,
                    Levels &out);
    bool exactLevels(core::Id block, int channel, core::Frames start, core::Frames n, ExactLevels *out);
    core::AudioSource *sourceOf(core::Id block);
};

void PeakView::Private::rebuildLanes()
{
    dirty = false;
    lanes.clear();
    if (!snapshot)
        return;
    for (const model::PieceList &list : snapshot->lanes)
        lanes.emplace_back(list);
}

void PeakView::Private::refreshBlockIds()
{
    // The fine reader was built on the previous snapshot. Callers therefore set the new snapshot
    // before calling this, which also feeds the block list below.
    fine.reset();
    blockIds = snapshot ? model::blocksOf(snapshot->lanes) : QList<core::Id>();
    // Closes the sources of blocks the document no longer uses; erase() returns the next iterator,
    // so the loop goes on safely past a removed entry.
    for (auto it = sources.begin(); it != sources.end();)
        it = blockIds.contains(it->first) ? std::next(it) : sources.erase(it);
    for (const core::Id id : std::as_const(blockIds))
        store->peaks(id); // starts loads and builds
}

void PeakView::Private::rebuildTable()
{
    table.clear();
    for (const core::Id id : std::as_const(blockIds)) {
        BlockPeaks entry;
        entry.peaks = store->peaks(id);
        if (entry.peaks) {
            entry.missing = entry.peaks->missingRanges();
            entry.frames = entry.peaks->frames;
            entry.channels = entry.peaks->channels;
        }
        table.emplace(id, std::move(entry));
    }
}

void PeakView::Private::laneQuery(const model::PieceTable &lane, core::Frames a, core::Frames b, core::Frames grid,
                                  Levels &acc, int &hint)
{
    const std::vector<model::Piece> &pieces = lane.pieces();
    const std::vector<core::Frames> &starts = lane.starts();
    // Neighbouring columns often start in the same piece, so the piece found for the previous
    // column is tried before searching the lane again.
    const bool hintHolds = hint >= 0 && size_t(hint) < pieces.size() && starts[size_t(hint)] <= a
                           && a < starts[size_t(hint)] + pieces[size_t(hint)].length;
    const int first = hintHolds ? hint : lane.find(a);
    if (first < 0)
        return;
    hint = first;
    for (size_t i = size_t(first); i < pieces.size() && starts[i] < b; ++i) {
        const model::Piece &piece = pieces[i];
        const core::Frames pieceStart = starts[i];
        const core::Frames pieceEnd = pieceStart + piece.length;
        const core::Frames g = std::max(a, pieceStart);
        const core::Frames m = std::min(b, pieceEnd);
        if (g >= m)
            continue;
        const core::Frames d = m - g;
        if (piece.isSilent()) {
            acc.fold(0.0f, 0.0f, 0.0, d);
            continue;
        }
        const auto found = table.find(piece.block);
        if (found == table.end()) {
            acc.complete = false;
            return;
        }
        const BlockPeaks &entry = found->second;
        // A reversed piece is mapped from its far end. With offset 1000 and length 500, the first
        // 100 frames of the piece are block frames 1000 to 1100 played forward, but 1400 to 1500
        // reversed.
        core::Frames c = piece.reversed ? piece.offset + (pieceEnd - m) : piece.offset + (g - pieceStart);
        core::Frames e = piece.reversed ? piece.offset + (pieceEnd - g) : piece.offset + (m - pieceStart);
        // Widened to the grid so that columns stay put while the view scrolls.
        c = std::max(floorTo(c, grid), piece.offset);
        // Widening stops at the piece's own edges, so audio outside the piece does not leak into
        // the column, and at the last frame the peaks cover.
        e = std::min({ceilTo(e, grid), piece.offset + piece.length, entry.frames});
        if (c >= e)
            continue;
        Levels block;
        if (!blockQuery(piece.block, entry, piece.channel, c, e, block)) {
            acc.complete = false;
            return;
        }
        float lo = piece.gain * block.minimum;
        float hi = piece.gain * block.maximum;
        // A negative gain turns the extremes round: -0.2 and 0.8 at gain -0.5 become 0.1 and -0.4,
        // which must be swapped.
        if (lo > hi)
            std::swap(lo, hi);
        // The block run may be wider than the column's share, so its mean square is scaled to the
        // d frames actually shown. A mean square of 0.25 at gain 2 over 300 frames adds 4 * 0.25 *
        // 300 = 300.
        const double meanSquare = block.frames > 0 ? block.sum / double(block.frames) : 0.0;
        acc.fold(lo, hi, double(piece.gain) * double(piece.gain) * meanSquare * double(d), d);
    }
}

bool PeakView::Private::blockQuery(core::Id block, const BlockPeaks &entry, int channel, core::Frames c,
                                   core::Frames e, Levels &out)
{
    if (!entry.peaks || channel < 0 || channel >= entry.channels)
        return false;
    // Frames 70000 to 70256 are tested as 65536 to 131072, so a gap anywhere in a chunk makes the
    // whole chunk unknown.
    const core::Frames from = floorTo(c, kMissingGrid);
    const core::Frames to = ceilTo(e, kMissingGrid);
    for (const media::PeakData::Span &span : entry.missing) {
        if (span.start < to && from < span.end)
            return false;
    }
    const media::PeakData &peaks = *entry.peaks;
    for (core::Frames pos = c; pos < e;) {
        bool used = false;
        // Tries level 2 first and takes the first bucket that starts exactly at pos and ends by e.
        // The block's last bucket may be shorter, since its end is cut to the block's length.
        for (int level = 2; level >= 0 && !used; --level) {
            const core::Frames size = media::PeakData::bucketFrames[size_t(level)];
            const core::Frames end = std::min(pos + size, entry.frames);
            if (pos % size != 0 || end <= pos || end > e)
                continue;
            const qint64 bucket = pos / size;
            const float rms = peaks.rmsAt(level, channel, bucket);
            out.fold(peaks.minAt(level, channel, bucket), peaks.maxAt(level, channel, bucket),
                     double(rms) * double(rms) * double(end - pos), end - pos);
            pos = end;
            used = true;
        }
        if (used)
            continue;
        // Reads only up to the next multiple of 256, where a bucket may fit again: from 300 the
        // run ends at 512, or at e if that comes first.
        const core::Frames next = std::min((pos / kExactFrames + 1) * kExactFrames, e);
        ExactLevels levels;
        if (!exactLevels(block, channel, pos, next - pos, &levels))
            return false;
        out.fold(levels.minimum, levels.maximum, levels.sumSquares, next - pos);
        pos = next;
    }
    return true;
}

core::AudioSource *PeakView::Private::sourceOf(core::Id block)
{
    auto found = sources.find(block);
    // A failed open is stored as null too, so it is not tried again for each column while the
    // block stays in use.
    if (found == sources.end())
        found = sources.emplace(block, blocks->open(block)).first;
    return found->second.get();
}

bool PeakView::Private::exactLevels(core::Id block, int channel, core::Frames start, core::Frames n, ExactLevels *out)
{
    const ExactKey key{block, start, int(n), channel};
    const auto hit = exact.constFind(key);
    if (hit != exact.cend()) {
        *out = hit.value();
        return true;
    }
    core::AudioSource *source = sourceOf(block);
    if (!source || channel >= source->channelCount())
        return false;
    const int channels = source->channelCount();
    // Channels lie one after another in scratch, 256 floats apart, so the layout changes only with
    // the channel count.
    if (scratchChannels != channels) {
        scratchChannels = channels;
        scratch.assign(size_t(channels) * size_t(kExactFrames), 0.0f);
    }
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = scratch.data() + size_t(c) * size_t(kExactFrames);
    if (!source->read(start, n, pointers.data()))
        return false;
    // Emptied before the new levels go in, not after, because the requested entry is read back
    // from the cache below.
    if (exact.size() > kExactCacheLimit)
        exact.clear();
    // One read delivers all channels, so all are cached and a query for another lane over the same
    // run needs no second read. The run must hold at least one frame, as x[0] seeds the extremes.
    for (int c = 0; c < channels; ++c) {
        const float *x = pointers[size_t(c)];
        double lo = x[0], hi = x[0], squares = 0.0;
        for (core::Frames i = 0; i < n; ++i) {
            lo = std::min(lo, double(x[i]));
            hi = std::max(hi, double(x[i]));
            squares += double(x[i]) * double(x[i]);
        }
        exact.insert(ExactKey{block, start, int(n), c}, ExactLevels{float(lo), float(hi), float(squares)});
    }
    *out = exact.value(key);
    return true;
}

PeakView::PeakView(PeakStore *store, BlockStoreImpl *blocks, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->store = store;
    d->blocks = blocks;
    d->repaint.setSingleShot(true);
    d->repaint.setInterval(kRepaintMs);
    connect(&d->repaint, &QTimer::timeout, this, &PeakView::changed);
    connect(store, &PeakStore::peaksChanged, this, &PeakView::peaksArrived);
}

PeakView::~PeakView() = default;

void PeakView::setDocument(model::WaveDocument *document)
{
    if (d->document)
        disconnect(d->documentConnection);
    d->document = document;
    d->snapshot = document ? document->data() : nullptr;
    d->dirty = true;
    d->refreshBlockIds();
    if (document)
        d->documentConnection = connect(document, &model::WaveDocument::changed, this, &PeakView::documentChanged);
    emit changed();
}

void PeakView::documentChanged(const model::WaveChange &change)
{
    // Changes that touch neither audio nor format leave the snapshot, lanes and open sources as
    // they are.
    if (!change.audioChanged && !change.formatChanged)
        return;
    d->snapshot = d->document ? d->document->data() : nullptr;
    d->dirty = true;
    d->refreshBlockIds();
    emit changed();
}

void PeakView::peaksArrived(core::Id blockId)
{
    if (d->dirty)
        d->rebuildLanes();
    // A running timer is not restarted: that would put off the repaint for as long as peaks keep
    // arriving. Notices within 40 ms share one signal.
    if (d->blockIds.contains(blockId) && !d->repaint.isActive())
        d->repaint.start();
}

// A negative channel combines all lanes. True means only that the arrays were filled; columns
// without known levels are zero, and `valid` tells them from real silence.
bool PeakView::columns(long long start, double framesPerPixel, int count, int channel, float *mins, float *maxs,
                       float *rms, unsigned char *valid)
{
    // Written as a negated comparison so that a framesPerPixel that is not a number is refused
    // too.
    if (!d->snapshot || count <= 0 || !(framesPerPixel > 0.0) || !mins || !maxs || !rms)
        return false;
    if (d->dirty)
        d->rebuildLanes();
    if (channel >= int(d->lanes.size()))
        return false;
    const core::Frames length = d->lanes.empty() ? 0 : d->lanes.front().length();
    if (framesPerPixel < kFinestBucket) {
        if (!d->fine)
            d->fine = std::make_unique<model::DocumentSource>(d->snapshot, d->blocks);
        return media::peakColumns(*d->fine, start, framesPerPixel, count, channel, mins, maxs, rms, valid);
    }
    d->rebuildTable();
    // The grid never exceeds framesPerPixel: 1000 frames a pixel uses 256, 10000 uses 4096 and
    // 100000 uses 65536.
    const core::Frames grid = framesPerPixel < 4096.0 ? 256 : framesPerPixel < 65536.0 ? 4096 : 65536;
    std::vector<int> hints(d->lanes.size(), -1);
    for (int j = 0; j < count; ++j) {
        // Both edges come from the column index, not a running sum, so columns meet without gaps
        // or drift. At 300.5 frames a pixel from 0 they are 0 to 300, 300 to 601 and 601 to 901.
        const core::Frames a = std::max<core::Frames>(0, start + core::Frames(std::floor(j * framesPerPixel)));
        const core::Frames b = std::min(start + core::Frames(std::floor((j + 1) * framesPerPixel)), length);
        Levels acc;
        if (a < b) {
            for (size_t l = 0; l < d->lanes.size() && acc.complete; ++l) {
                if (channel < 0 || size_t(channel) == l)
                    d->laneQuery(d->lanes[l], a, b, grid, acc, hints[l]);
            }
        }
        const bool known = a < b && acc.complete && acc.frames > 0;
        mins[j] = known ? acc.minimum : 0.0f;
        maxs[j] = known ? acc.maximum : 0.0f;
        // frames counts every folded lane, so the combined RMS is averaged over the lanes and not
        // summed.
        rms[j] = known ? float(std::sqrt(acc.sum / double(acc.frames))) : 0.0f;
        if (valid)
            valid[j] = known ? 1 : 0;
    }
    return true;
}

bool PeakView::isComplete()
{
    if (!d->snapshot)
        return true;
    if (d->dirty)
        d->rebuildLanes();
    for (const core::Id id : std::as_const(d->blockIds)) {
        const std::shared_ptr<media::PeakData> peaks = d->store->peaks(id);
        // Null peaks count as incomplete, so a block whose peaks could not be made keeps this
        // false.
        if (!peaks || !peaks->isComplete())
            return false;
    }
    return true;
}

// Weighs each block by its full length, however little of it the document uses. A finished block
// of 3000000 frames and a half-done one of 1000000 give 3500000 / 4000000 = 0.875. With no frames
// to wait for it is 1.
double PeakView::progress()
{
    if (!d->snapshot)
        return 1.0;
    if (d->dirty)
        d->rebuildLanes();
    double weight = 0.0, done = 0.0;
    for (const core::Id id : std::as_const(d->blockIds)) {
        const double frames = double(d->blocks->info(id).frames);
        const std::shared_ptr<media::PeakData> peaks = d->store->peaks(id);
        weight += frames;
        done += frames * (peaks ? peaks->fractionDone() : 0.0);
    }
    return weight > 0.0 ? done / weight : 1.0;
}

} // namespace cv::services
