#pragma once

#include "core/Types.h"

#include <QList>
#include <QObject>

#include <array>

namespace cv::services {

// The picture of a recording while it runs: a chunk per poll of the input meter, holding
// the meter's peak of each input channel at that moment (not a scan of the samples), so
// the views can draw the take before its file is read. It stays filled, inactive, after
// the recording until the next one starts. Main thread only.
class LiveRecordingPeaks : public QObject
{
    Q_OBJECT
public:
    struct Chunk {
        core::Frames end = 0; // frames since the recording start
        std::array<float, 8> peak{}; // linear 0..1 per input channel; 0 beyond the count
    };

    explicit LiveRecordingPeaks(QObject *parent = nullptr);

    // Empties the picture for a recording that begins at `start` on the timeline, with
    // `channels` clamped to 0..8, and makes it active.
    void reset(core::Frames start, int channels);
    void append(const Chunk &chunk);
    void setActive(bool active);

    const QList<Chunk> &chunks() const { return m_chunks; }
    core::Frames recordingStart() const { return m_start; }
    core::Frames recordedFrames() const { return m_recorded; }
    int channels() const { return m_channels; }
    bool isActive() const { return m_active; }

    // The peaks of `columns` columns of framesPerColumn timeline frames each from
    // startFrame, as mins and maxs (symmetric), and which columns the recording covers
    // (`covered` may be null). A negative channel takes the loudest of all. False for no
    // columns, a width of 0 or less, null outputs or a channel beyond the count.
    bool columnPeaks(core::Frames startFrame, double framesPerColumn, int columns, int channel, float *mins,
                     float *maxs, uchar *covered) const;

signals:
    void changed();

private:
    float peakOver(core::Frames lo, core::Frames hi, int channel) const;

    QList<Chunk> m_chunks;
    core::Frames m_start = 0;
    core::Frames m_recorded = 0;
    int m_channels = 0;
    bool m_active = false;
};

} // namespace cv::services
