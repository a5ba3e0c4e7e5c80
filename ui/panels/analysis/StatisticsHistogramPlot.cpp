/*
 * Turns the bin counts of each channel into curves between 0 and 1 and paints them with a legend
 * of channel names. setStatistics does the scaling once and fills m_series and m_names in step, so
 * one index serves a curve, its name and its color. drawContent maps the stored values to pixels
 * at each paint and needs no access to the statistics.
 */
#include "ui/panels/analysis/StatisticsHistogramPlot.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"
#include "dsp/AmplitudeStatistics.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

// Up to two curves the fill still lets each be told apart; from three on it muddies them.
constexpr int maxFilledSeries = 2;
constexpr double curveWidth = 1.5;
constexpr double legendInset = 6.0;
constexpr double legendGap = 10.0;
constexpr double legendLeftMargin = 40.0;

} // namespace

StatisticsHistogramPlot::StatisticsHistogramPlot(QWidget *parent)
    : PlotWidget(parent)
{
    setXRange(AxisScale::Linear, -1.0, 1.0);
    setXTicks({-1.0, -0.5, 0.0, 0.5, 1.0}, [](double v) { return core::numberText(v, 'g', 2); });
    setYRange(0.0, 1.0);
    setYTicks({0.25, 0.5, 0.75}, {});
    setTickLabelsVisible(true, false);
}

void StatisticsHistogramPlot::setStatistics(const dsp::AmplitudeStatistics &statistics)
{
    m_series.clear();
    m_names.clear();
    if (statistics.valid) {
        qint64 maxCount = 0;
        for (const dsp::ChannelStatistics &channel : statistics.channels)
            for (qint64 count : channel.histogram)
                maxCount = std::max(maxCount, count);
        // Adding 1 keeps an empty bin at 0 instead of minus infinity. With a largest count of 999
        // the scale is 3, so a count of 99 becomes 2 / 3 = 0.667. If no bin holds anything the
        // scale is 0 and the division below is skipped.
        const double scale = std::log10(double(maxCount) + 1.0);
        const core::ChannelLayout layout = core::fromChannelCount(int(statistics.channels.size()));
        for (qsizetype i = 0; i < statistics.channels.size(); ++i) {
            QList<double> values;
            values.reserve(statistics.channels.at(i).histogram.size());
            for (qint64 count : statistics.channels.at(i).histogram)
                values.append(scale > 0.0 ? std::log10(double(count) + 1.0) / scale : 0.0);
            m_series.append(values);
            m_names.append(core::channelName(layout, int(i)));
        }
    }
    setCaption(m_series.isEmpty() ? QString() : tr("Sample values (logarithmic count)"));
    update();
}

void StatisticsHistogramPlot::drawContent(QPainter &painter)
{
    if (m_series.isEmpty()) {
        drawMessage(painter, tr("Scan to see the histogram."));
        return;
    }
    painter.save();
    clipToPlot(painter);
    const bool fill = m_series.size() <= maxFilledSeries;
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        const QList<double> &values = m_series.at(i);
        const qsizetype n = values.size();
        if (n < 2)
            continue;
        // Each value sits at the center of its bin: with 256 bins the first is at 0.5 * 2 / 256 -
        // 1 = -0.996 and the last at +0.996.
        m_points.resize(n);
        for (qsizetype j = 0; j < n; ++j)
            m_points[j] = QPointF(xToPixel((double(j) + 0.5) * 2.0 / double(n) - 1.0), yToPixel(values.at(j)));
        drawCurve(painter, m_points, seriesColor(int(i)), curveWidth, fill);
    }
    // Lifts the clipping before the legend is drawn.
    painter.restore();
    drawLegend(painter);
}

void StatisticsHistogramPlot::drawLegend(QPainter &painter) const
{
    const QRectF plot = plotRect();
    const QFontMetricsF metrics(font());
    const double baseline = plot.top() + metrics.ascent() + 3.0;
    double x = plot.right() - legendInset;
    // Placed from the right edge with the last channel first, so the names read in channel order.
    // When space runs out the loop stops, and it is the first channels that go unnamed.
    for (qsizetype i = m_names.size() - 1; i >= 0; --i) {
        const double width = metrics.horizontalAdvance(m_names.at(i));
        painter.setPen(seriesColor(int(i)));
        painter.drawText(QPointF(x - width, baseline), m_names.at(i));
        x -= width + legendGap;
        if (x < plot.left() + legendLeftMargin)
            break;
    }
}

} // namespace cv::ui::panels
