#pragma once

#include "ui/editor/ViewRange.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace cv::model {
class BlockStore;
class WaveDocument;
}

namespace cv::services {
class PeakView;
}

namespace cv::ui::editor {

class Workers;

// What a column of a lane holds.
enum class ColumnState : char {
    None = 0,    // outside the document, or nothing computed
    Value = 1,   // min, max and rms are the column's
    Pending = 2, // not available yet: the peaks are still being built
};

// One entry per pixel column: the lowest and highest sample value, the root mean square over
// the channels taken, and the column's ColumnState as a byte. All four lists have one length.
struct LaneColumns {
    QList<float> min;
    QList<float> max;
    QList<float> rms;
    QByteArray state;

    int size() const { return int(state.size()); }
    ColumnState stateAt(int column) const { return ColumnState(state.at(column)); }
    // n columns of zeros in state None; n below 1 gives none.
    void reset(int n);
};

// The data the waveform view draws for one document: the columns of the overview strip and
// of each lane, and exact sample values when single samples show. At 256 frames a column or
// more the columns come from the document's peaks (the item's PeakView); closer in from an
// exact window of samples read by a worker job, shown while the document keeps the revision
// it was read from and replaced meanwhile by the 256-frame peak buckets. A short document's
// overview (under 256 frames a column) is computed from samples by a job too and kept by
// revision and width. Every piece of new data raises the generation and emits updated.
//
// UI thread only. Jobs hold the snapshot they read and the block store (which guards itself);
// their results are taken only when they answer the newest request of their kind, so a job
// started for an earlier document or an earlier request never shows.
class WaveformData : public QObject
{
    Q_OBJECT
public:
    // Samples read from one document revision: frame f of channel c at c x frames + (f - start).
    struct ExactWindow {
        quint64 revision = 0;
        qint64 start = 0;
        int channels = 0;
        qint64 frames = 0;
        std::vector<float> samples;
    };

    // Below this many frames a column the peak levels are too coarse to draw from.
    static constexpr double finestPeakBucket = 256.0;

    explicit WaveformData(Workers *workers, QObject *parent = nullptr);
    ~WaveformData() override;

    // Binds a document with its peak view and the store its audio is read through; nulls
    // unbind. Pending results of the previous binding are dropped on arrival.
    void setDocument(model::WaveDocument *document, services::PeakView *peaks, model::BlockStore *store);

    // Whole-document columns over `width` pixels, all channels combined. False without a
    // document or peak view, or for a width below 1; columns not known yet are Pending.
    bool overview(int width, LaneColumns *out);
    // The columns of the visible range for one channel, or all channels when channel < 0.
    bool columns(const ViewRange &span, int channel, LaneColumns *out);
    // `count` exact values of a channel from `start`, or null: then they are requested, and
    // updated announces them. Valid until the next completion runs or the binding changes.
    const float *samples(int channel, qint64 start, qint64 count);

    quint64 generation() const { return m_generation; }
    double peakProgress() const;
    bool peaksComplete() const;
    // Bytes held by the exact window and the cached overview.
    qint64 heldBytes() const;

signals:
    void updated();

private:
    bool ensureExact(qint64 first, qint64 last);
    void approximateColumns(const ViewRange &span, int channel, LaneColumns *out);
    bool exactColumns(const ViewRange &span, int channel, qint64 lo, qint64 need, LaneColumns *out) const;
    bool exactCovers(qint64 first, qint64 end) const;
    void startOverview(int width, double framesPerColumn);
    void announce();

    Workers *m_workers;
    QPointer<model::WaveDocument> m_document;
    QPointer<services::PeakView> m_peaks;
    model::BlockStore *m_store = nullptr;
    QList<QMetaObject::Connection> m_connections;
    quint64 m_generation = 1;

    std::shared_ptr<const ExactWindow> m_exact;
    quint64 m_requestId = 0;
    struct ExactRequest {
        bool pending = false;
        quint64 revision = 0;
        qint64 start = 0;
        qint64 end = 0;
    } m_request;

    struct Overview {
        quint64 revision = 0;
        int width = 0;
        LaneColumns columns;
    } m_overview;
    bool m_overviewPending = false;
    // Raised with every binding: an overview job answers only the binding it was started for.
    quint64 m_overviewRequestId = 0;
};

} // namespace cv::ui::editor
