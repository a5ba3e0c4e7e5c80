#pragma once

#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

namespace cv::ui {

class SegmentedControl;

// Edits tone curves: one for all colour channels and one each for red, green, blue and alpha,
// each given by control points in the unit square (ascending x, at least 0.01 apart, 4
// decimals) and drawn as a monotone piecewise-cubic curve. An empty list is the identity.
// Points are added by clicking, dragged, nudged with the arrow keys, inserted into the widest
// gap with Insert and removed by double click, Delete or dragging them off the plot; the end
// points stay. Changes are bracketed by editingStarted and editingFinished. Main thread only.
class ToneCurveWidget : public QWidget
{
    Q_OBJECT
public:
    enum class Channel { Rgb = 0, Red = 1, Green = 2, Blue = 3, Alpha = 4 };
    Q_ENUM(Channel)
    using Bins = std::array<uint32_t, 256>;

    explicit ToneCurveWidget(QWidget *parent = nullptr);

    // Monotone cubic Hermite interpolation; fewer than two distinct points, or points all on
    // the diagonal, give the identity.
    static double evaluate(const QList<QPointF> &points, double x);

    QList<QPointF> curve(Channel channel) const { return m_curves[int(channel)]; }
    void setCurve(Channel channel, const QList<QPointF> &points);
    // Red, green, blue, luminance, alpha.
    void setHistograms(const std::array<Bins, 5> &histograms);
    void setShowHistogram(bool on);
    void setShowChannelSelector(bool on);
    void setAlphaEnabled(bool on);
    Channel channel() const { return m_channel; }
    void setChannel(Channel channel);
    int selectedPoint() const { return m_selectedPoint; }
    SegmentedControl *channelSelector() const { return m_channelSelector; }

    QRect plotRect() const;
    QPointF toWidget(double x, double y) const;
    QPointF toCurve(const QPointF &position) const;
    int pointAt(const QPointF &position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

signals:
    void curveChanged(cv::ui::ToneCurveWidget::Channel channel, const QList<QPointF> &points);
    void editingStarted();
    void editingFinished();
    void channelChanged(cv::ui::ToneCurveWidget::Channel channel);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QPointF> &current() { return m_curves[int(m_channel)]; }
    QList<QPointF> shownPoints() const;
    int topMargin() const;
    void rebuildSegments();
    void layoutSelector();
    void selectChannel(int index);
    void ensureDefault();
    void normalizeCurve();
    void emitCurveChanged();
    void finishEditing();
    void movePoint(int index, double x, double y);
    void removePoint(int index);
    void pressAt(const QPointF &position);
    void insertInWidestGap();
    QPolygonF curvePolygon(const QList<QPointF> &points) const;
    QColor channelColor(int channel) const;

    std::array<QList<QPointF>, 5> m_curves;
    std::array<Bins, 5> m_histograms{};
    bool m_showHistogram = false;
    Channel m_channel = Channel::Rgb;
    SegmentedControl *m_channelSelector = nullptr;
    bool m_showChannelSelector = true;
    bool m_alphaEnabled = true;
    bool m_dragging = false;
    int m_selectedPoint = -1;
    bool m_pointRemoved = false;
    QPointF m_removedPoint;
    QPointF m_grabOffset;
    bool m_editing = false;
    QTimer m_editTimer;
};

} // namespace cv::ui
