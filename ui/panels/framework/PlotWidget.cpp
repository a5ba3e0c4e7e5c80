/*
 * Holds the ranges, ticks and label texts of a plot's two axes and paints everything around the
 * content that a subclass supplies. The setters store state and ask for a repaint; no layout is
 * kept, as plotRect works out the plot area from the font, the widget size and the label texts at
 * each call. Painting, the mappings from values to pixels and their inverses all go through that
 * rectangle, so they agree while these stay the same. The free functions at the end choose round
 * tick values and turn them into texts.
 */
#include "ui/panels/framework/PlotWidget.h"

#include "core/NumberText.h"
#include "ui/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

// Bounds the tick loops, so a tiny step over a wide range ends early instead of filling a huge
// list.
constexpr int kMaxTicks = 200;
constexpr double kTopMargin = 5.0;
constexpr double kRightMargin = 8.0;
constexpr double kBareMargin = 4.0;

double clamp01(double t)
{
    return std::clamp(t, 0.0, 1.0);
}

// A nice value exactly: no label may read "-0".
double exactZero(double tick, double unit)
{
    // The tolerance scales with the step: for a unit of 0.1 a tick smaller than 1e-10 becomes 0. A
    // negative zero comes out as plain 0 too.
    return std::fabs(tick) < unit * 1e-9 ? 0.0 : tick;
}

} // namespace

PlotWidget::PlotWidget(QWidget *parent)
    : QWidget(parent)
{
    // Qt then leaves the background unerased before a paint, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    Theme::updateOnChange(this);
}

PlotWidget::~PlotWidget() = default;

QSize PlotWidget::sizeHint() const
{
    return {360, 180};
}

QSize PlotWidget::minimumSizeHint() const
{
    return {160, 90};
}

void PlotWidget::setXRange(AxisScale scale, double min, double max)
{
    m_xScale = scale;
    // The mappings divide by max - min, so an empty or reversed range is opened upwards: 5 to 5
    // becomes 5 to 6. A NaN max fails the comparison and is replaced as well.
    m_xMax = max > min ? max : min + 1.0;
    m_xMin = min;
    // The logarithmic mapping divides by the min and needs it above 0. With a min of 0, a max of
    // 20000 gives 1 and a max of 500 gives 0.5.
    if (scale == AxisScale::Logarithmic && m_xMin <= 0.0)
        m_xMin = std::min(1.0, m_xMax / 1000.0);
    update();
}

void PlotWidget::setYRange(double min, double max)
{
    m_yMin = min;
    m_yMax = max > min ? max : min + 1.0;
    update();
}

// Gives one text per tick, an empty one without a formatter, so that ticks and labels share their
// indexes; xTickLabels and yTickLabels rely on that.
QStringList PlotWidget::labelsFor(const QList<double> &ticks, const TickFormat &format)
{
    QStringList labels;
    for (double tick : ticks)
        labels.append(format ? format(tick) : QString());
    return labels;
}

void PlotWidget::setXTicks(const QList<double> &ticks, TickFormat format)
{
    m_xTicks = ticks;
    m_xLabelFormat = std::move(format);
    // The texts are made once here and reused by each paint. After this the stored formatter only
    // tells whether the axis has labels at all.
    m_xLabels = labelsFor(m_xTicks, m_xLabelFormat);
    update();
}

void PlotWidget::setYTicks(const QList<double> &ticks, TickFormat format)
{
    m_yTicks = ticks;
    m_yLabelFormat = std::move(format);
    m_yLabels = labelsFor(m_yTicks, m_yLabelFormat);
    update();
}

void PlotWidget::setDbAxis(double min, double max, double step)
{
    setYRange(min, max);
    QList<double> ticks;
    if (step > 0.0) {
        // The index of the lowest multiple at or above min: -60 with a step of 12 gives -5, so the
        // ticks run -60, -48 and on. The 1e-9 keeps a quotient that rounding left just above a
        // whole number from losing its tick.
        const double first = std::ceil(min / step - 1e-9);
        for (int i = 0; i < kMaxTicks; ++i) {
            // Multiplying the index, rather than adding the step again and again, keeps rounding
            // errors from piling up.
            const double tick = (first + i) * step;
            if (tick > max + 1e-9)
                break;
            ticks.append(std::fabs(tick) < 1e-9 ? 0.0 : tick);
        }
    }
    setYTicks(ticks, [](double v) { return core::fixedText(v, 0); });
}

void PlotWidget::setFrequencyAxis(double min, double max, bool logarithmic)
{
    // Must come first: the ticks below are chosen from m_xMin and m_xMax as setXRange corrected
    // them, not from the arguments.
    setXRange(logarithmic ? AxisScale::Logarithmic : AxisScale::Linear, min, max);
    QList<double> ticks;
    if (logarithmic) {
        // Decades start at 1, so no tick lies below that. For 20 to 20000 they run from 1 to 10000
        // and leave 20, 50, 100, 200 and so on up to 20000.
        for (double decade = 1.0; m_xMax >= decade && ticks.size() < kMaxTicks; decade *= 10.0) {
            for (double factor : {1.0, 2.0, 5.0}) {
                const double tick = factor * decade;
                if (tick >= m_xMin * 0.999 && tick <= m_xMax * 1.001)
                    ticks.append(tick);
            }
        }
    } else {
        ticks = niceTicks(m_xMin, m_xMax, 8);
    }
    setXTicks(ticks, frequencyLabel);
}

void PlotWidget::setLinearAxis(double min, double max, int tickCount, const QString &suffix)
{
    setXRange(AxisScale::Linear, min, max);
    setXTicks(niceTicks(m_xMin, m_xMax, tickCount), numberLabel(m_xMax - m_xMin, suffix));
}

void PlotWidget::setTickLabelsVisible(bool x, bool y)
{
    m_showXLabels = x;
    m_showYLabels = y;
    update();
}

void PlotWidget::setCaption(const QString &text)
{
    m_caption = text;
    update();
}

void PlotWidget::setCaptionAtRight(bool right)
{
    m_captionAtRight = right;
    update();
}

QRectF PlotWidget::plotRect() const
{
    // The left and bottom margins depend on the labels, so a change of font, ticks or label
    // visibility can move the plot area and with it every pixel position worked out earlier.
    const QFontMetricsF metrics(font());
    double left = kBareMargin;
    if (m_showYLabels && !m_yTicks.isEmpty()) {
        // "-000" holds most labels, but not "100%" or "-inf": the widest label sets the column.
        double widest = metrics.horizontalAdvance(QStringLiteral("-000"));
        if (m_yLabelFormat)
            for (const QString &label : m_yLabels)
                widest = std::max(widest, metrics.horizontalAdvance(label));
        // yTickLabels ends each text 4 pixels left of the plot, so these 8 pixels leave the widest
        // label 4 pixels from the widget's edge too.
        left = widest + 8.0;
    }
    double bottom = kBareMargin;
    if (m_showXLabels && !m_xTicks.isEmpty())
        bottom = metrics.height() + 5.0;
    // The floor of 10 keeps the inverse mappings from dividing by zero or by a negative size when
    // the widget is tiny; the plot may then reach past the widget's edge.
    return {left, kTopMargin, std::max(10.0, width() - left - kRightMargin),
            std::max(10.0, height() - bottom - kTopMargin)};
}

// Values outside the range land outside the plot, so a line drawn to such a point keeps its slope.
// On a logarithmic axis the position goes by ratio: on 20 to 20000 the value 200 lies at log(10) /
// log(1000), a third of the width.
double PlotWidget::xToPixelUnclamped(double x) const
{
    const QRectF plot = plotRect();
    double t = 0.0;
    // Zero and negative values have no logarithm, so x is held at a millionth of the min. On 20 to
    // 20000 that is two plot widths left of the plot, far off but finite.
    if (m_xScale == AxisScale::Logarithmic)
        t = std::log(std::max(x, m_xMin * 1e-6) / m_xMin) / std::log(m_xMax / m_xMin);
    else
        t = (x - m_xMin) / (m_xMax - m_xMin);
    return plot.left() + t * plot.width();
}

double PlotWidget::xToPixel(double x) const
{
    const QRectF plot = plotRect();
    return std::clamp(xToPixelUnclamped(x), plot.left(), plot.left() + plot.width());
}

double PlotWidget::yToPixel(double y) const
{
    const QRectF plot = plotRect();
    const double t = clamp01((y - m_yMin) / (m_yMax - m_yMin));
    // Pixel rows count downwards, so the share of the range is taken off from the bottom edge:
    // yMin lies at the bottom, yMax at the top.
    return plot.top() + plot.height() - t * plot.height();
}

double PlotWidget::xFromPixel(double px) const
{
    const QRectF plot = plotRect();
    const double t = clamp01((px - plot.left()) / plot.width());
    // Undoes the logarithmic mapping: the middle of a plot from 20 to 20000 gives 20 * sqrt(1000),
    // about 632.
    if (m_xScale == AxisScale::Logarithmic)
        return m_xMin * std::pow(m_xMax / m_xMin, t);
    return m_xMin + t * (m_xMax - m_xMin);
}

double PlotWidget::yFromPixel(double py) const
{
    const QRectF plot = plotRect();
    const double t = clamp01((plot.top() + plot.height() - py) / plot.height());
    return m_yMin + t * (m_yMax - m_yMin);
}

double PlotWidget::xAtIndex(int i, int n) const
{
    // A single point would make n - 1 zero in the division below.
    if (n < 2)
        return m_xMin;
    // With n = 4 on a logarithmic 20 to 20000, t takes 0, 1/3, 2/3 and 1, which gives 20, 200,
    // 2000 and 20000.
    const double t = double(i) / double(n - 1);
    if (m_xScale == AxisScale::Logarithmic)
        return m_xMin * std::pow(m_xMax / m_xMin, t);
    return m_xMin + t * (m_xMax - m_xMin);
}

QColor PlotWidget::seriesColor(int n)
{
    static const int roles[] = {Theme::accent, Theme::success, Theme::warning,
                                Theme::error,  Theme::histogramBlue, Theme::marker};
    // The remainder keeps the sign of n in C++, so 6 is added before the second one: -1 becomes 5,
    // the last role.
    return Theme::color(roles[((n % 6) + 6) % 6]);
}

// The order of the steps is the stacking order: grid, tick labels and border lie under the
// subclass's content, the caption and the veil of a disabled plot above it.
void PlotWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF plot = plotRect();
    painter.fillRect(rect(), Theme::color(Theme::panel));
    painter.fillRect(plot, Theme::color(Theme::histogramBackground));
    paintGrid(painter, plot);
    painter.setPen(Theme::color(Theme::textDim));
    const double ascent = QFontMetricsF(font()).ascent();
    // drawText places text by its baseline while a TickLabel holds the box, so the ascent is added
    // back to the box's top.
    for (const TickLabel &label : xTickLabels(plot) + yTickLabels(plot))
        painter.drawText(QPointF(label.place.left(), label.place.top() + ascent), label.text);

    painter.setPen(QPen(Theme::color(Theme::border), 1.0, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(0.5, 0.5, -0.5, -0.5));

    painter.setRenderHint(QPainter::Antialiasing, true);
    // Saving and restoring undoes the clip, pen or font that drawContent leaves behind; a clip set
    // there would otherwise cut the caption too.
    painter.save();
    drawContent(painter);
    painter.restore();

    const QFontMetricsF metrics(font());
    if (!m_caption.isEmpty()) {
        painter.setPen(Theme::color(Theme::textDim));
        const double x = m_captionAtRight ? plot.right() - 6.0 - metrics.horizontalAdvance(m_caption) : plot.left() + 6.0;
        painter.drawText(QPointF(x, plot.top() + metrics.ascent() + 3.0), m_caption);
    }
    if (!isEnabled())
        painter.fillRect(plot, withAlpha(Theme::color(Theme::panel), 140));
}

void PlotWidget::paintGrid(QPainter &painter, const QRectF &plot) const
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Theme::color(Theme::graphGrid), 1.0));
    for (double tick : m_xTicks) {
        // xToPixel clamps, so without this test a tick outside the range would draw its line on
        // the plot's edge.
        if (tick < m_xMin || tick > m_xMax)
            continue;
        // Rounding and adding a half centres the one-pixel line on a column of pixels, so it stays
        // sharp.
        const double x = std::round(xToPixel(tick)) + 0.5;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    for (double tick : m_yTicks) {
        if (tick < m_yMin || tick > m_yMax)
            continue;
        const double y = std::round(yToPixel(tick)) + 0.5;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

QList<PlotWidget::TickLabel> PlotWidget::tickLabels() const
{
    const QRectF plot = plotRect();
    return xTickLabels(plot) + yTickLabels(plot);
}

QList<PlotWidget::TickLabel> PlotWidget::xTickLabels(const QRectF &plot) const
{
    QList<TickLabel> labels;
    if (!m_showXLabels || !m_xLabelFormat)
        return labels;
    const QFontMetricsF metrics(font());
    const double baseline = plot.bottom() + metrics.ascent() + 3.0;
    bool first = true;
    double previousRight = 0.0;
    for (qsizetype i = 0; i < m_xTicks.size(); ++i) {
        const double tick = m_xTicks.at(i);
        if (tick < m_xMin || tick > m_xMax)
            continue;
        const QString &label = m_xLabels.at(i);
        const double w = metrics.horizontalAdvance(label);
        // Not into the column of the y labels, whose lowest stands level with these.
        const double least = m_showYLabels && m_yLabelFormat && !m_yTicks.isEmpty() ? plot.left() : 0.0;
        // The label is centred on its tick, then pushed in from the widget's right edge. The left
        // bound is applied last and so wins where there is no room for both.
        const double left = std::max(std::min(xToPixel(tick) - w / 2.0, width() - w), least);
        // Crowded labels are left out; the first always shows.
        if (!first && left < previousRight + 6.0)
            continue;
        labels.append({label, QRectF(left, baseline - metrics.ascent(), w, metrics.height())});
        // Only a label that is kept moves this mark. With labels 30 wide starting at 0, 20 and 40,
        // the second is dropped (20 < 36) and the third is kept.
        previousRight = left + w;
        first = false;
    }
    return labels;
}

QList<PlotWidget::TickLabel> PlotWidget::yTickLabels(const QRectF &plot) const
{
    QList<TickLabel> labels;
    if (!m_showYLabels || !m_yLabelFormat)
        return labels;
    const QFontMetricsF metrics(font());
    bool first = true;
    double previousBaseline = 0.0;
    for (qsizetype i = 0; i < m_yTicks.size(); ++i) {
        const double tick = m_yTicks.at(i);
        if (tick < m_yMin || tick > m_yMax)
            continue;
        const QString &label = m_yLabels.at(i);
        // Puts the baseline just under half an ascent below the tick's line, so the digits stand
        // about level with it.
        const double b = yToPixel(tick) + metrics.ascent() / 2.0 - 1.0;
        // Counts on ticks in ascending order, where each label stands higher than the one before.
        // In descending order the first label would push out the others.
        if (!first && b > previousBaseline - 0.9 * metrics.height())
            continue;
        const double w = metrics.horizontalAdvance(label);
        const double x = plot.left() - w - 4.0;
        // Only the drawn place is held inside the widget; the spacing test goes on with the
        // unclamped b.
        const double baseline = std::max(std::min(b, height() - 1.0), metrics.ascent());
        labels.append({label, QRectF(x, baseline - metrics.ascent(), w, metrics.height())});
        previousBaseline = b;
        first = false;
    }
    return labels;
}

void PlotWidget::clipToPlot(QPainter &painter) const
{
    // ReplaceClip drops a clip set before instead of narrowing it.
    painter.setClipRect(plotRect(), Qt::ReplaceClip);
}

void PlotWidget::drawCurve(QPainter &painter, const QPolygonF &points, const QColor &color, double width,
                           bool fill) const
{
    if (points.size() < 2)
        return;
    if (fill) {
        const double bottom = plotRect().bottom();
        // The outline climbs from the bottom under the first point, follows the curve and drops
        // under the last, so points in x order enclose the area beneath.
        QPainterPath area;
        area.moveTo(points.first().x(), bottom);
        for (const QPointF &p : points)
            area.lineTo(p);
        area.lineTo(points.last().x(), bottom);
        area.closeSubpath();
        painter.fillPath(area, withAlpha(color, 48));
    }
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points);
}

void PlotWidget::drawHandle(QPainter &painter, QPointF center, const QColor &fill, bool active,
                            const QString &label) const
{
    const double r = label.isEmpty() ? 5.0 : 8.0;
    painter.setPen(QPen(Theme::color(active ? Theme::textBright : Theme::histogramBackground), 1.5));
    painter.setBrush(fill);
    const double drawn = active ? r + 1.0 : r;
    painter.drawEllipse(center, drawn, drawn);
    if (label.isEmpty())
        return;
    QFont small = font();
    // A font sized in pixels reports a point size of -1; the floor of 6 covers that case and very
    // small fonts.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
    small.setWeight(QFont::Bold);
    painter.setFont(small);
    painter.setPen(Theme::color(Theme::accentText));
    painter.drawText(QRectF(center.x() - r, center.y() - r, 2.0 * r, 2.0 * r), Qt::AlignCenter, label);
    // The other helpers measure their texts with font(), so the painter must be back on it before
    // they draw.
    painter.setFont(font());
}

void PlotWidget::drawHorizontalMarker(QPainter &painter, double y, const QColor &color, const QString &label) const
{
    const QRectF plot = plotRect();
    // Clamped, so a marker for a value outside the range stands on the plot's edge.
    const double py = yToPixel(y);
    painter.setPen(QPen(color, 1.0, Qt::DashLine));
    painter.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
    if (label.isEmpty())
        return;
    const QRectF place = horizontalMarkerLabelRect(y, label);
    painter.drawText(QPointF(place.left(), place.top() + QFontMetricsF(font()).ascent()), label);
}

QRectF PlotWidget::horizontalMarkerLabelRect(double y, const QString &label) const
{
    const QRectF plot = plotRect();
    const double py = yToPixel(y);
    const QFontMetricsF metrics(font());
    double baseline = py - 3.0;
    // With the plot's top at 5, an ascent of 12 and the line at 15, the baseline 12 is above 17,
    // so the label moves down to 29.
    if (baseline < plot.top() + metrics.ascent())
        baseline = py + metrics.ascent() + 2.0;
    const double advance = metrics.horizontalAdvance(label);
    return QRectF(plot.right() - advance - 4.0, baseline - metrics.ascent(), advance, metrics.height());
}

void PlotWidget::drawVerticalMarker(QPainter &painter, double x, const QColor &color, const QString &label) const
{
    const QRectF plot = plotRect();
    const double px = xToPixel(x);
    painter.setPen(QPen(color, 1.0, Qt::DashLine));
    painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
    if (label.isEmpty())
        return;
    const QFontMetricsF metrics(font());
    const double advance = metrics.horizontalAdvance(label);
    double left = px + 4.0;
    // Near the right edge the label changes sides with the same gap: a line at 280 and a label 40
    // wide in a plot ending at 300 put it at 236.
    if (left + advance > plot.right())
        left = px - 4.0 - advance;
    painter.drawText(QPointF(left, plot.top() + metrics.ascent() + 2.0), label);
}

void PlotWidget::drawMessage(QPainter &painter, const QString &text) const
{
    painter.setPen(Theme::color(Theme::textDim));
    painter.drawText(plotRect(), Qt::AlignCenter | Qt::TextWordWrap, text);
}

QList<double> niceTicks(double min, double max, int count)
{
    QList<double> ticks;
    // Written as a negation so that a NaN limit gives no ticks either.
    if (!(min < max) || count <= 0)
        return ticks;
    const double raw = (max - min) / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normalized = raw / magnitude;
    // Rounds the raw step to a 1, 2, 5 or 10: 0 to 20000 with a count of 8 gives 2500, which is
    // 2.5 times 1000, so the step is 2000 and 11 ticks result. The count is a guide, not a limit.
    const double factor = normalized < 1.5 ? 1.0 : normalized < 3.5 ? 2.0 : normalized < 7.5 ? 5.0 : 10.0;
    const double step = factor * magnitude;
    const double first = std::ceil(min / step - 1e-9);
    for (int i = 0; i < kMaxTicks; ++i) {
        const double tick = (first + i) * step;
        if (tick > max + step * 1e-6)
            break;
        ticks.append(exactZero(tick, step));
    }
    return ticks;
}

TickFormat numberLabel(double span, const QString &suffix)
{
    const int decimals = span >= 20.0 ? 0 : span >= 2.0 ? 1 : 2;
    // The decimals and the suffix are captured by value, so the formatter can outlive this call.
    return [decimals, suffix](double v) { return core::fixedText(v, decimals) + suffix; };
}

QString frequencyLabel(double hz)
{
    if (hz >= 1000.0) {
        const double k = hz / 1000.0;
        // 1030 is within 0.05 of a whole number of thousands and reads "1k"; 1500 keeps one
        // decimal.
        const int decimals = std::fabs(k - std::round(k)) <= 0.05 ? 0 : 1;
        return core::fixedText(k, decimals) + QLatin1Char('k');
    }
    // From 10 up the fraction is dropped.
    const bool fraction = hz < 10.0 && std::fabs(hz - std::round(hz)) > 0.05;
    return core::fixedText(hz, fraction ? 1 : 0);
}

QColor withAlpha(const QColor &color, int alpha)
{
    QColor copy = color;
    copy.setAlpha(alpha);
    return copy;
}

} // namespace cv::ui::panels
