#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>

namespace cv::ui {

// The histogram of a picture: red, green and blue as additive areas with a luminance line
// over them, drawn from smoothed bins into a cache at device resolution. The tonal range is
// split into five zones that can be hovered, selected and dragged (the owner turns drags into
// adjustments), and two clipping indicators toggle the shadow and highlight overlays. A line
// of information and an R/G/B readout sit below the plot. Main thread only.
class HistogramWidget : public QWidget
{
    Q_OBJECT
public:
    enum Zone { NoZone = -1, Blacks = 0, Shadows, Exposure, Highlights, Whites, ZoneCount };
    Q_ENUM(Zone)

    // Red, green, blue, luminance and a fifth channel the plot does not draw.
    using Bins = std::array<uint32_t, 256>;
    static constexpr int channelCount = 5;

    explicit HistogramWidget(QWidget *parent = nullptr);

    void setBins(const std::array<Bins, channelCount> &bins, uint64_t sampleCount);
    uint64_t sampleCount() const { return m_sampleCount; }
    void setClipChannels(int shadowMask, int highlightMask);
    void setOverlays(bool shadows, bool highlights);
    bool shadowOverlay() const { return m_shadowOverlay; }
    bool highlightOverlay() const { return m_highlightOverlay; }
    void setZonesEnabled(bool on);
    bool zonesEnabled() const { return m_zonesEnabled; }
    void setShowReadout(bool on);
    void setReadout(bool valid, double red, double green, double blue);
    void setInfoText(const QString &text);
    QString infoText() const { return m_infoText; }
    int selectedZone() const { return m_selectedZone; }
    int hoverZone() const { return m_hoverZone; }

    // Three passes of a [1/4, 1/2, 1/4] kernel after the end bins take their neighbours'
    // counts, which hold the clipped pixels and would dwarf the rest of the curve.
    static std::array<double, 256> smoothBins(const Bins &bins);

    QRect plotRect() const;
    QRect shadowClipBox() const;
    QRect highlightClipBox() const;
    QRect zoneRect(int zone) const;
    int zoneAt(const QPointF &point) const;
    // The rendered plot, at device resolution; null until first painted.
    QImage cache() const { return m_cache; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clippingOverlayToggled(bool shadows, bool highlights);
    void zoneDragStarted(cv::ui::HistogramWidget::Zone zone);
    void zoneDragged(cv::ui::HistogramWidget::Zone zone, double deltaFraction);
    void zoneDragFinished(cv::ui::HistogramWidget::Zone zone);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderCache();
    void paintZoneHighlight(QPainter &painter);
    void paintClipIndicator(QPainter &painter, const QRect &box, int mask, bool overlay, bool shadow);
    void paintTextRows(QPainter &painter);
    void keyStep(double delta);
    int rowsHeightCorrection() const;

    std::array<Bins, channelCount> m_bins{};
    uint64_t m_sampleCount = 0;
    QImage m_cache;
    bool m_cacheDirty = true;
    int m_shadowClipChannels = 0;
    int m_highlightClipChannels = 0;
    bool m_shadowOverlay = false;
    bool m_highlightOverlay = false;
    bool m_zonesEnabled = false;
    bool m_showReadout = true;
    bool m_readoutValid = false;
    double m_readoutRed = 0;
    double m_readoutGreen = 0;
    double m_readoutBlue = 0;
    QString m_infoText;
    int m_hoverZone = NoZone;
    int m_dragZone = NoZone;
    int m_selectedZone = Exposure;
    bool m_dragging = false;
    QPointF m_pressPos;
};

} // namespace cv::ui
