/*
 * Supplies per-pixel minimum, maximum and RMS columns and exact sample values for drawing,
 * choosing the source by zoom. Coarse requests go straight to the peak view; finer ones use a
 * cached window of samples or a cached overview, and on a miss a worker job is started while
 * 256-frame buckets fill in. Jobs read a snapshot and return a completion, which stores the result
 * and announces it, so that a repeated request can find it. Request numbers, document revisions
 * and the binding decide whether a result is still accepted or used.
 */
#include "ui/editor/WaveformData.h"

#include "media/PeakData.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/PeakView.h"
#include "ui/editor/SnapshotAudio.h"
#include "ui/editor/Workers.h"

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

// A frame index from a floating-point position, kept finite.
qint64 floorFrame(double position)
{
    // Converting a double outside the qint64 range is undefined, so the position is limited first;
    // 4.0e18 also leaves room to add two such results without overflow. Rounding goes down, not
    // toward zero: -0.5 becomes -1 and so counts as before the document, not as frame 0.
    return qint64(std::floor(std::clamp(position, -4.0e18, 4.0e18)));
}

} // namespace

void LaneColumns::reset(int n)
{
    const int count = std::max(n, 0);
    // fill with a size also resizes, so a reused LaneColumns loses its old contents and the four
    // lists stay equally long.
    min.fill(0.0f, count);
    max.fill(0.0f, count);
    rms.fill(0.0f, count);
    state.fill(char(ColumnState::None), count);
}

WaveformData::WaveformData(Workers *workers, QObject *parent)
    : QObject(parent)
    , m_workers(workers)
{
}

WaveformData::~WaveformData() = default;

// The old connections go first, so the previous document and peak view no longer trigger announce.
// The generation rises at the end, but updated is not emitted; a caller that needs a redraw after
// binding must ask for it.
void WaveformData::setDocument(model::WaveDocument *document, services::PeakView *peaks, model::BlockStore *store)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();

    m_document = document;
    m_peaks = peaks;
    m_store = store;

    m_exact.reset();
    // Raising the number disowns a window job still running: its completion compares numbers and
    // returns without touching the new binding. m_overviewRequestId does the same for overview
    // jobs.
    ++m_requestId;
    m_request = ExactRequest();
    m_overview = Overview();
    m_overviewPending = false;
    ++m_overviewRequestId;

    if (peaks)
        m_connections.append(connect(peaks, &services::PeakView::changed, this, &WaveformData::announce));
    if (document)
        m_connections.append(connect(document, &model::WaveDocument::changed, this, &WaveformData::announce));
    ++m_generation;
}

void WaveformData::announce()
{
    // Raised before the signal, so a slot that reads generation() already sees the new value.
    ++m_generation;
    emit updated();
}

double WaveformData::peakProgress() const
{
    // Without a peak view nothing is being built, so progress reads as full and peaksComplete as
    // true.
    return m_peaks ? m_peaks->progress() : 1.0;
}

bool WaveformData::peaksComplete() const
{
    return m_peaks ? m_peaks->isComplete() : true;
}

qint64 WaveformData::heldBytes() const
{
    // Capacity counts the memory allocated, which may exceed the elements in use.
    qint64 bytes = m_exact ? qint64(m_exact->samples.capacity() * sizeof(float)) : 0;
    const LaneColumns &o = m_overview.columns;
    bytes += qint64(o.min.capacity() + o.max.capacity() + o.rms.capacity()) * qint64(sizeof(float))
             + qint64(o.state.capacity());
    return bytes;
}

bool WaveformData::exactCovers(qint64 first, qint64 end) const
{
    // The end is exclusive. Comparing revisions makes a window stale as soon as the document's
    // revision moves on, without anyone having to clear it.
    return m_exact && m_document && m_exact->revision == m_document->revision() && m_exact->frames > 0
           && first >= m_exact->start && m_exact->start + m_exact->frames >= end;
}

// True means a job that covers the range is running or was just started, not that samples are
// ready. False means nothing can be read: no document or store, or a range that is empty once
// clamped.
bool WaveformData::ensureExact(qint64 first, qint64 last)
{
    if (!m_document || !m_store)
        return false;
    const quint64 revision = m_document->revision();
    // Repaints during a read ask for the same range again; without this test each would start
    // another job and disown the one before it.
    if (m_request.pending && m_request.revision == revision && first >= m_request.start && last <= m_request.end)
        return true;
    // Half the range is added on either side, at least 64 frames, so small scrolls stay inside the
    // window. Frames 10000 to 12000 are read as 9000 to 13000, and 100 to 150 as 36 to 214.
    const qint64 margin = std::max<qint64>(64, (last - first) / 2);
    const qint64 start = std::max<qint64>(0, first - margin);
    const qint64 end = std::min<qint64>(last + margin, m_document->length());
    if (end <= start)
        return false;

    // A new number replaces the request before it: an older job still runs to its end, but its
    // result is dropped.
    const quint64 id = ++m_requestId;
    m_request = ExactRequest{true, revision, start, end};
    const SnapshotAudio audio(m_document->data(), m_store);
    QPointer<WaveformData> self(this);
    m_workers->start([audio, start, end, id, self]() -> Workers::Completion {
        auto window = std::make_shared<ExactWindow>();
        // Taken from the snapshot that was read, not from the document at completion. After an
        // edit during the read, the window then carries the old revision and exactCovers rejects
        // it.
        window->revision = audio.snapshot()->revision;
        window->start = start;
        window->channels = int(audio.snapshot()->lanes.size());
        window->frames = end - start;
        window->samples.assign(size_t(window->channels) * size_t(window->frames), 0.0f);
        std::vector<float *> rows;
        // The channels lie one after another in a single block; each row pointer marks where one
        // begins, matching the offsets used in exactColumns and samples.
        for (int c = 0; c < window->channels; ++c)
            rows.push_back(window->samples.data() + size_t(c) * size_t(window->frames));
        // A failed read leaves zeros where it wrote nothing; the columns then show silence
        // rather than a hole, and the next edit reads again.
        if (const auto source = audio.open(); source && window->channels > 0)
            source->read(start, window->frames, rows.data());
        // The job fills the window on a worker thread, while this completion is run by
        // Workers::runCompletions. Members are touched only here, behind the QPointer, since this
        // object may be gone by then.
        return [self, id, window = std::shared_ptr<const ExactWindow>(std::move(window))] {
            if (!self || self->m_requestId != id)
                return;
            self->m_exact = window;
            self->m_request.pending = false;
            self->announce();
        };
    });
    return true;
}

// True means the columns can be drawn, though some may be Pending. False means there is no
// document or peak view, the width is below 1, or the peak view refused the request. An empty
// document gives true with each column in state None.
bool WaveformData::columns(const ViewRange &span, int channel, LaneColumns *out)
{
    out->reset(span.width);
    if (!m_document || !m_peaks || span.width < 1)
        return false;
    const qint64 length = m_document->length();
    if (length <= 0)
        return true;
    const qint64 first = floorFrame(span.startFrame);
    const double spp = span.framesPerPixel;
    const int width = span.width;

    if (spp >= finestPeakBucket) {
        if (!m_peaks->columns(first, spp, width, channel, out->min.data(), out->max.data(), out->rms.data(),
                              reinterpret_cast<unsigned char *>(out->state.data())))
            return false;
        // The peak view's bytes are read as known or not known and rewritten as ColumnState.
        // Position is tested first, so columns before frame 0 or past the end become None rather
        // than Pending.
        for (int i = 0; i < width; ++i) {
            const qint64 frame = first + floorFrame(i * spp);
            const ColumnState state = frame < 0 || frame >= length ? ColumnState::None
                                      : out->state[i] ? ColumnState::Value
                                                      : ColumnState::Pending;
            out->state[i] = char(state);
        }
        return true;
    }

    // An exclusive end with one spare frame, limited to the document. From frame 1000 at 2 frames
    // per pixel and 800 columns this is 2601; on a miss ensureExact then reads 200 to 3401.
    const qint64 need = std::min<qint64>(qint64(std::ceil(width * spp + span.startFrame)) + 1, length);
    const qint64 lo = std::max<qint64>(first, 0);
    if (exactColumns(span, channel, lo, need, out))
        return true;
    ensureExact(lo, need);
    approximateColumns(span, channel, out);
    return true;
}

bool WaveformData::exactColumns(const ViewRange &span, int channel, qint64 lo, qint64 need, LaneColumns *out) const
{
    if (!exactCovers(lo, need))
        return false;
    const ExactWindow &w = *m_exact;
    const qint64 length = m_document->length();
    // The window and the document may differ in channel count, so the smaller is used to keep the
    // row offsets inside the samples.
    const int channelCount = std::min(w.channels, m_document->channelCount());
    if (channelCount < 1)
        return false;
    // A negative channel takes all rows; one past the last is held to the last.
    const int from = channel < 0 ? 0 : std::min(channel, channelCount - 1);
    const int to = channel < 0 ? channelCount : from + 1;
    const double spp = span.framesPerPixel;
    for (int i = 0; i < span.width; ++i) {
        // Both bounds are computed from the span's start, not summed up, so neighbouring columns
        // share a bound and rounding does not drift. At 2.5 frames per pixel from 0 the columns
        // are 0 to 2, 2 to 5 and 5 to 7.
        const qint64 a = floorFrame(i * spp + span.startFrame);
        const qint64 b = floorFrame((i + 1) * spp + span.startFrame);
        const qint64 begin = std::max<qint64>(a, 0);
        // Below one frame per pixel both bounds can fall on the same frame; a + 1 still gives the
        // column one sample. At 0.25, columns 0 to 3 all show frame 0.
        const qint64 end = std::min(b > a ? b : a + 1, length);
        if (begin >= end)
            continue;
        float lowest = 1e30f, highest = -1e30f;
        double squares = 0.0;
        for (int c = from; c < to; ++c) {
            const float *row = w.samples.data() + size_t(c) * size_t(w.frames) + size_t(begin - w.start);
            for (qint64 k = 0; k < end - begin; ++k) {
                const float v = row[k];
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
                squares += double(v) * double(v);
            }
        }
        out->min[i] = lowest;
        out->max[i] = highest;
        // The mean runs over frames and channels together: 3 frames of 2 channels divide by 6.
        out->rms[i] = float(std::sqrt(squares / double((end - begin) * (to - from))));
        out->state[i] = char(ColumnState::Value);
    }
    return true;
}

// Stands in until samples arrive: each pixel column copies the 256-frame bucket it falls in, so
// several neighbours show the same values. The buckets are counted from the first visible frame.
void WaveformData::approximateColumns(const ViewRange &span, int channel, LaneColumns *out)
{
    const qint64 first = floorFrame(span.startFrame);
    const double spp = span.framesPerPixel;
    const int buckets = int(std::ceil(span.width * spp / finestPeakBucket));
    // Two buckets beyond the rounded-up count leave room at the right edge. With 800 columns at 2
    // frames each, 6.25 becomes 7 and n is 9; the index below is held to 8, the last one.
    const int n = buckets + 2;
    const size_t count = static_cast<size_t>(n);
    std::vector<float> lows(count), highs(count), levels(count);
    std::vector<unsigned char> known(count, 0);
    const bool ok = m_peaks->columns(first, finestPeakBucket, n, channel, lows.data(), highs.data(), levels.data(),
                                     known.data());
    const qint64 length = m_document->length();
    for (int i = 0; i < span.width; ++i) {
        const double f = i * spp;
        const qint64 frame = first + floorFrame(f);
        if (frame < 0 || frame >= length)
            continue;
        const size_t k = size_t(std::min<qint64>(floorFrame(f / finestPeakBucket), buckets + 1));
        if (ok && known[k]) {
            out->min[i] = lows[k];
            out->max[i] = highs[k];
            out->rms[i] = levels[k];
            out->state[i] = char(ColumnState::Value);
        } else {
            out->state[i] = char(ColumnState::Pending);
        }
    }
}

bool WaveformData::overview(int width, LaneColumns *out)
{
    out->reset(width);
    if (!m_document || !m_peaks || width <= 0)
        return false;
    const qint64 length = m_document->length();
    if (length <= 0)
        return true;
    // Dividing as double keeps the fraction, so the columns together span the whole document.
    const double spp = double(length) / width;

    if (spp >= finestPeakBucket) {
        if (!m_peaks->columns(0, spp, width, -1, out->min.data(), out->max.data(), out->rms.data(),
                              reinterpret_cast<unsigned char *>(out->state.data())))
            return false;
        // The columns lie within the document, so None is not needed here and an unset byte means
        // Pending.
        for (char &state : out->state)
            state = char(state ? ColumnState::Value : ColumnState::Pending);
        return true;
    }

    if (m_overview.revision == m_document->revision() && m_overview.width == width
        && m_overview.columns.size() == width) {
        *out = m_overview.columns;
        return true;
    }
    // One overview job runs at a time. If the width or revision changes meanwhile, the finished
    // result misses the cache test above, and the next call starts a job for the new values.
    if (!m_overviewPending && m_store)
        startOverview(width, spp);
    approximateColumns(ViewRange{0.0, spp, width, length}, -1, out);
    return true;
}

void WaveformData::startOverview(int width, double framesPerColumn)
{
    m_overviewPending = true;
    // The number is read, not raised: m_overviewPending already prevents a second job within a
    // binding, and setDocument raises it for a new one.
    const quint64 id = m_overviewRequestId;
    const SnapshotAudio audio(m_document->data(), m_store);
    QPointer<WaveformData> self(this);
    m_workers->start([audio, width, framesPerColumn, id, self]() -> Workers::Completion {
        LaneColumns columns;
        columns.reset(width);
        if (const auto source = audio.open())
            media::peakColumns(*source, 0, framesPerColumn, width, -1, columns.min.data(), columns.max.data(),
                               columns.rms.data(), reinterpret_cast<uchar *>(columns.state.data()));
        const quint64 revision = audio.snapshot()->revision;
        return [self, id, revision, width, columns = std::move(columns)] {
            // Only the binding that started the job: revisions count per document, so
            // another document bound meanwhile may well stand at the same revision.
            if (!self || self->m_overviewRequestId != id)
                return;
            self->m_overviewPending = false;
            self->m_overview = Overview{revision, width, columns};
            self->announce();
        };
    });
}

const float *WaveformData::samples(int channel, qint64 start, qint64 count)
{
    // The whole range must lie inside the document; a request reaching past the end gets null and
    // starts no read, so callers must trim it first.
    if (!m_document || channel < 0 || channel >= m_document->channelCount() || count <= 0 || start < 0
        || start + count > m_document->length())
        return nullptr;
    // The pointer leads into the shared window, which holds each channel's frames contiguously, so
    // count values can be read in sequence from it.
    if (exactCovers(start, start + count) && channel < m_exact->channels)
        return m_exact->samples.data() + size_t(channel) * size_t(m_exact->frames) + size_t(start - m_exact->start);
    ensureExact(start, start + count);
    return nullptr;
}

} // namespace cv::ui::editor
