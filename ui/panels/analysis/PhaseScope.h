#pragma once

#include "dsp/CorrelationMeter.h"

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>

namespace cv::ui::panels {

// The goniometer of the Phase Meter: the stereo points of the newest block the engine
// played, as a Lissajous figure (mono is a vertical line) or in mid/side orientation. Shows
// "Mono signal" when the master has one channel. Main thread only.
class PhaseScope : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPoints = 256;

    explicit PhaseScope(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {240, 240}; }
    QSize minimumSizeHint() const override { return {80, 80}; }

    void setMidSide(bool on);
    bool midSide() const { return m_midSide; }
    int pointCount() const { return m_pointCount; }
    bool monoMaster() const { return m_monoMaster; }
    QPointF pixelPoint(int i) const { return m_pixelPoints[size_t(i)]; }
    QRectF scopeRect() const;

    void pollPhase();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildPoints();
    void paintBackground();

    bool m_midSide = false;
    int m_pointCount = 0;
    bool m_monoMaster = false;
    std::array<dsp::ScopePoint, kPoints> m_blockPoints{};
    std::array<QPointF, kPoints> m_pixelPoints{};
    QPixmap m_background;
    bool m_backgroundDirty = true;
    QColor m_dotColor;
};

} // namespace cv::ui::panels
