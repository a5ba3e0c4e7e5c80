#pragma once

#include "core/Types.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

namespace cv::engine {
class TrackMeter;
}

namespace cv::ui::panels {

// Horizontal peak and RMS bars, one per channel, of the master, the selected track or the
// recording input, drawn on a fixed dB scale with peak hold, clip indicators and a readout
// of the highest peak. The numbers come from the engine's shared meter, read on every tick
// of the engine meter feed; a reset goes back to the meter as a request. Main thread only.
class LevelsBars : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxChannels = 8;

    explicit LevelsBars(QWidget *parent = nullptr);
    ~LevelsBars() override;

    QSize sizeHint() const override { return {360, 64}; }
    QSize minimumSizeHint() const override { return {120, 24}; }

    // Snapped to the nearest of 24, 36, 48, 60, 72, 96, 120 (a tie keeps 60, else the smaller).
    void setRange(int db);
    int range() const { return m_rangeDb; }
    void setMeterInput(bool on);
    bool meterInput() const { return m_meterInput; }
    void setShowRms(bool on);
    bool showRms() const { return m_showRms; }
    void setShowPeakHold(bool on);
    bool showPeakHold() const { return m_showPeakHold; }
    void setMeterTrack(bool on) { m_meterTrack = on; }
    bool meterTrack() const { return m_meterTrack; }
    void setSelectedTrack(core::Id track) { m_selectedTrack = track; }
    core::Id selectedTrack() const { return m_selectedTrack; }
    // The channels of what the next play meters (the active file, a session's master); 0
    // when unknown. While nothing plays, the bars show that layout, not the layout of
    // whatever played last.
    void setIdleChannels(int channels);

    void resetIndicators();
    void pollMeters();

    int shownChannels() const { return m_shownChannels; }
    QString readout(int channel) const { return m_readout[size_t(channel)]; }
    // The levels shown now, in dB.
    float shownPeakDb(int channel) const { return m_peakDb[size_t(channel)]; }
    float shownRmsDb(int channel) const { return m_rmsDb[size_t(channel)]; }
    bool clipLit(int channel) const;
    QRect barRect(int channel) const { return m_barRect[size_t(channel)]; }
    QRect clipRect(int channel) const { return m_clipRect[size_t(channel)]; }
    bool labelsShown() const { return m_showLabels; }
    const QList<int> &ticks() const { return m_ticks; }
    // The x position of a level on the bars.
    int xOf(double db) const;

    static int snapRange(int db);

signals:
    void optionsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void computeColors();
    void layoutBars();
    void paintBackground();
    QString channelLabel(int channel) const;

    int m_rangeDb = 60;
    bool m_showRms = true;
    bool m_showPeakHold = true;
    bool m_meterInput = false;
    bool m_meterTrack = false;
    core::Id m_selectedTrack = 0;
    std::shared_ptr<engine::TrackMeter> m_shownMeter;
    int m_shownChannels = 2;
    int m_idleChannels = 0;
    bool m_inputMissing = false;
    std::array<float, kMaxChannels> m_peakDb{};
    std::array<float, kMaxChannels> m_rmsDb{};
    std::array<float, kMaxChannels> m_holdDb{};
    std::array<float, kMaxChannels> m_maxDb{};
    std::array<quint32, kMaxChannels> m_clipCount{};
    std::array<bool, kMaxChannels> m_acknowledged{};
    std::array<quint32, kMaxChannels> m_acknowledgedClips{};
    std::array<int, kMaxChannels> m_readoutTenths{};
    std::array<QString, kMaxChannels> m_readout;
    std::array<QRect, kMaxChannels> m_barRect;
    std::array<QRect, kMaxChannels> m_clipRect;
    std::array<QRect, kMaxChannels> m_readoutRect;
    int m_scaleHeight = 0;
    int m_labelWidth = 0;
    bool m_showLabels = false;
    QList<int> m_ticks;
    QFont m_meterFont;
    QPixmap m_background;
    bool m_backgroundDirty = true;
    QColor m_base, m_low, m_mid, m_high, m_lowDim, m_midDim, m_highDim, m_clip, m_readoutColor;
};

} // namespace cv::ui::panels
