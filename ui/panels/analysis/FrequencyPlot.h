#pragma once

#include "dsp/BandMap.h"
#include "ui/panels/framework/PlotWidget.h"

#include <QPolygonF>
#include <QString>

#include <array>
#include <vector>

namespace cv::services {
struct SpectrumScan;
}

namespace cv::ui::panels {

// One curve of the frequency plot: dB per FFT bin and what drawing it needs.
struct SpectrumTrace {
    std::vector<float> levels;
    int sampleRate = 0;
    int fftSize = 0;
    dsp::BandMap bandMap;
    std::vector<float> bandLevels;
    QPolygonF curve;
    bool mapDirty = true;
    bool levelsDirty = true;

    bool holdsSpectrum() const { return sampleRate > 0 && fftSize > 0 && !levels.empty(); }
};

// The graph of the Frequency Analysis panel: the result of the last scan, the live spectrum
// the engine computes while it plays (which takes over as the current curve while the
// transport runs), and four held curves. Finds the strongest frequency of the current
// curve with its note, reads the level under the pointer, and writes the current curve as
// CSV. Copies what it shows out of the engine on the feed's tick and keeps no pointer into
// it. Main thread only.
class FrequencyPlot : public PlotWidget
{
    Q_OBJECT
public:
    static constexpr int kHolds = 4;

    explicit FrequencyPlot(QWidget *parent = nullptr);

    void setLogScale(bool on);
    void setRangeDb(int db);
    bool logScale() const { return m_logScale; }
    int rangeDb() const { return m_rangeDb; }
    void setScanResult(const services::SpectrumScan &scan);
    void setSuppressLive(bool on);
    bool suppressLive() const { return m_suppressLive; }
    void setExternalHover(double hz);
    void toggleHold(int n);
    void clearHolds();
    bool holdFilled(int n) const;

    bool hasSpectrum() const { return currentTrace().holdsSpectrum(); }
    bool hasScanResult() const { return m_scanTrace.holdsSpectrum(); }
    bool isLive() const { return m_live; }
    double axisMaxHz() const { return m_axisMaxHz; }
    QString peakText() const { return m_peakText; }
    QString cursorText() const { return m_cursorText; }
    QString markerLabel() const { return m_markerLabel; }
    double peakFrequency() const { return m_peakFrequency; }
    bool peakFound() const { return m_peakFound; }
    QString csvText() const;
    const SpectrumTrace &currentTrace() const { return m_live ? m_liveTrace : m_scanTrace; }

    void pollLive();

signals:
    void readoutsChanged();
    void liveChanged(bool live);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawContent(QPainter &painter) override;

private:
    SpectrumTrace &current() { return m_live ? m_liveTrace : m_scanTrace; }
    void updateAxes();
    void markAllMapsDirty();
    void buildCurve(SpectrumTrace &trace, const QRectF &area);
    void updatePeakReadout(bool forced);
    void updateCursorReadout();

    bool m_logScale = true;
    int m_rangeDb = 120;
    double m_axisMaxHz = 24000.0;
    SpectrumTrace m_scanTrace;
    SpectrumTrace m_liveTrace;
    std::array<SpectrumTrace, kHolds> m_holds;
    bool m_live = false;
    bool m_suppressLive = false;
    qint64 m_lastLiveSequence = 0;
    int m_tickCount = 0;
    bool m_peakFound = false;
    int m_peakBin = 0;
    double m_peakFrequency = 0.0;
    double m_peakLevel = 0.0;
    qint64 m_keyFrequency = -1;
    qint64 m_keyLevel = -1;
    int m_keyFound = -1;
    QString m_peakText;
    double m_hoverHz = -1.0;
    double m_externalHoverHz = -1.0;
    QString m_cursorText;
    QString m_markerLabel;
    QString m_placeholder;
};

} // namespace cv::ui::panels
