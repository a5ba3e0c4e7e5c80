#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPainter;

namespace cv::ui::panels {

enum class AxisScale { Linear = 0, Logarithmic = 1 };

using TickFormat = std::function<QString(double)>;

// The base of every two-dimensional plot: an x axis (linear or logarithmic) and a linear y
// axis, their ticks with label formatters, the plot area inside fixed margins, the
// background, grid, labels, border, caption and the veil of a disabled plot, the mapping
// between values and pixels and a small kit of drawing operations. A subclass draws its
// content in `drawContent`, which the base calls with antialiasing on; it never paints
// anything else. Repaints on a theme change. Main thread only.
class PlotWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PlotWidget(QWidget *parent = nullptr);
    ~PlotWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A max not above min becomes min + 1; on a logarithmic axis a min of 0 or below becomes
    // the smaller of 1 and max / 1000. Ticks stay as they are.
    void setXRange(AxisScale scale, double min, double max);
    void setYRange(double min, double max);
    // Labels are the formatter's texts, none without a formatter (the grid lines stay).
    void setXTicks(const QList<double> &ticks, TickFormat format);
    void setYTicks(const QList<double> &ticks, TickFormat format);
    // A y axis in dB with ticks at the multiples of step ("-12", "0"); none for a step of 0.
    void setDbAxis(double min, double max, double step);
    // An x axis in hertz: 1-2-5 ticks per decade when logarithmic, else nice linear ticks.
    void setFrequencyAxis(double min, double max, bool logarithmic);
    // A linear x axis with nice ticks and number labels ending in `suffix` (" s" for time).
    void setLinearAxis(double min, double max, int tickCount, const QString &suffix);
    void setTickLabelsVisible(bool x, bool y);
    void setCaption(const QString &text);
    // The caption stands at the plot's top left, or at its top right where the content
    // stays clear of that corner instead (a falling curve starts at the top left).
    void setCaptionAtRight(bool right);

    AxisScale xScale() const { return m_xScale; }
    double xMin() const { return m_xMin; }
    double xMax() const { return m_xMax; }
    double yMin() const { return m_yMin; }
    double yMax() const { return m_yMax; }
    const QList<double> &xTicks() const { return m_xTicks; }
    const QList<double> &yTicks() const { return m_yTicks; }
    const QStringList &xLabels() const { return m_xLabels; }
    const QStringList &yLabels() const { return m_yLabels; }
    QString caption() const { return m_caption; }

    // The plot area, from the current font and size; at least 10 x 10.
    QRectF plotRect() const;
    // A tick label as drawn: its text and the box the text takes in the widget.
    struct TickLabel {
        QString text;
        QRectF place;
    };
    // The x labels, then the y labels, that a paint draws at the current font and size.
    QList<TickLabel> tickLabels() const;
    // Where drawHorizontalMarker puts the label: right-aligned just above the line, or just
    // under it where the line runs too close to the top.
    QRectF horizontalMarkerLabelRect(double y, const QString &label) const;
    // Clamped to the plot area.
    double xToPixel(double x) const;
    double yToPixel(double y) const;
    // Clamped to the ranges.
    double xFromPixel(double px) const;
    double yFromPixel(double py) const;
    double xToPixelUnclamped(double x) const;
    // Point i of n spread over the x range (geometrically on a logarithmic axis): 0 is xMin,
    // n - 1 is xMax; every point is xMin for n below 2.
    double xAtIndex(int i, int n) const;

    // Data series n: accent, success, warning, error, histogramBlue, marker, repeating.
    static QColor seriesColor(int n);

protected:
    void paintEvent(QPaintEvent *event) override;
    virtual void drawContent(QPainter &painter) = 0;

    // Drawing kit for drawContent; each leaves the painter's pen and brush changed.
    void clipToPlot(QPainter &painter) const;
    // Nothing below two points; with fill, the area under the line down to the plot's bottom
    // at alpha 48 first.
    void drawCurve(QPainter &painter, const QPolygonF &points, const QColor &color, double width, bool fill) const;
    void drawHandle(QPainter &painter, QPointF center, const QColor &fill, bool active, const QString &label) const;
    void drawHorizontalMarker(QPainter &painter, double y, const QColor &color, const QString &label) const;
    void drawVerticalMarker(QPainter &painter, double x, const QColor &color, const QString &label) const;
    // A note in place of missing data, centred and wrapped.
    void drawMessage(QPainter &painter, const QString &text) const;

private:
    void paintGrid(QPainter &painter, const QRectF &plot) const;
    QList<TickLabel> xTickLabels(const QRectF &plot) const;
    QList<TickLabel> yTickLabels(const QRectF &plot) const;
    static QStringList labelsFor(const QList<double> &ticks, const TickFormat &format);

    AxisScale m_xScale = AxisScale::Linear;
    double m_xMin = 0.0;
    double m_xMax = 1.0;
    double m_yMin = 0.0;
    double m_yMax = 1.0;
    QList<double> m_xTicks;
    QList<double> m_yTicks;
    TickFormat m_xLabelFormat;
    TickFormat m_yLabelFormat;
    QStringList m_xLabels;
    QStringList m_yLabels;
    bool m_showXLabels = true;
    bool m_showYLabels = true;
    QString m_caption;
    bool m_captionAtRight = false;
};

// Ticks at multiples of 1, 2 or 5 times a power of ten, about `count` of them, from the
// first at or above min up to max (at most 200); an exact 0 where one falls. Empty unless
// min < max and count > 0.
QList<double> niceTicks(double min, double max, int count);
// Fixed notation with 0 decimals for a span of 20 or more, 1 from 2, else 2; then the suffix.
TickFormat numberLabel(double span, const QString &suffix);
// "20", "2.5", "1k", "1.5k", "20k".
QString frequencyLabel(double hz);
QColor withAlpha(const QColor &color, int alpha);

} // namespace cv::ui::panels
