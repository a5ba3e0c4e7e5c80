#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace cv::model {

class WaveDocument;
struct WaveChange;

enum class SpectralMode : qint32 {
    None = 0,
    // The range times the band low .. high.
    Band = 1,
    // The polygon of the points; range and band are its bounding box.
    FreeForm = 2,
};

struct SpectralPoint {
    core::Frames frame = 0;
    double frequency = 0.0;
};

struct WaveSelectionState {
    FrameRange range;
    quint32 channelMask = 0xffffffffu;
    SpectralMode spectralMode = SpectralMode::None;
    double lowFrequency = 0.0;
    double highFrequency = 0.0;
    QList<SpectralPoint> points;
};

// The selection of one open audio file: time range, channels and an optional
// spectral region, kept valid for its document at all times. Main thread only;
// background work gets a copy of the state.
class WaveSelection : public QObject
{
    Q_OBJECT
public:
    explicit WaveSelection(QObject *parent = nullptr);

    WaveDocument *document() const { return m_document; }
    const WaveSelectionState &state() const { return m_state; }

    void setDocument(WaveDocument *document);
    void setState(const WaveSelectionState &state);
    void setRange(FrameRange range);
    void selectAll();
    void clearSpectral();
    void setChannelMask(quint32 mask);
    void setChannelSelected(int channel, bool on);
    void setSpectralBand(FrameRange range, double low, double high);
    void setFreeForm(const QList<SpectralPoint> &points);
    // The range, or the whole document when nothing is selected.
    FrameRange effectiveRange() const;

    // The state made valid for the attached document (or, without one, in itself).
    WaveSelectionState normalized(const WaveSelectionState &state) const;

signals:
    void changed();

private:
    void documentChanged(const WaveChange &change);

    WaveDocument *m_document = nullptr;
    WaveSelectionState m_state;
    int m_lastChannelCount = -1;
};

} // namespace cv::model
