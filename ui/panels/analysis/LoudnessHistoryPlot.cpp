/*
 * Plots momentary and short-term loudness against time, with the newest value at the right edge.
 * append writes both values into two ring buffers that share one start and one count, each entry
 * standing for 0.1 seconds, and widens the time window as the history grows. On painting,
 * buildCurve turns the part of a ring inside the window into points, thinned to suit the plot's
 * width. The legend moves out of the way of the target's label.
 */
#include "ui/panels/analysis/LoudnessHistoryPlot.h"

#include "core/NumberText.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

LoudnessHistoryPlot::LoudnessHistoryPlot(QWidget *parent)
    : PlotWidget(parent)
    , m_momentaryHistory(size_t(kCapacity), -200.0f)
    , m_shortTermHistory(size_t(kCapacity), -200.0f)
{
    setObjectName(QStringLiteral("loudnessHistory"));
    m_momentaryPoints.reserve(kCapacity);
    m_shortTermPoints.reserve(kCapacity);
    setDbAxis(-60.0, 0.0, 10.0);
    setWindow(60.0);
    setTarget(-23.0);
    setMinimumHeight(64);
    setToolTip(tr("Momentary and short-term loudness over time (LUFS)"));
}

// Stores the same pair count times, so one call can cover several 0.1 second steps; a count of 0
// or less adds nothing.
void LoudnessHistoryPlot::append(float momentary, float shortTerm, int count)
{
    for (int i = 0; i < count; ++i) {
        const size_t at = size_t((m_historyCount + m_historyStart) % kCapacity);
        m_momentaryHistory[at] = momentary;
        m_shortTermHistory[at] = shortTerm;
        // In a full ring the slot just written was the oldest entry, so the start moves on by one
        // and the count stays at capacity.
        if (m_historyCount > kCapacity - 1)
            m_historyStart = (m_historyStart + 1) % kCapacity;
        else
            ++m_historyCount;
    }
    const double seconds = m_historyCount * 0.1;
    // The window only grows here: 600 entries fill 60 seconds, and entry 601 makes it 120, later
    // 300 and then 600.
    if (m_windowSeconds < seconds)
        setWindow(seconds <= 120.0 ? 120.0 : seconds <= 300.0 ? 300.0 : 600.0);
    update();
}

// Old values stay in the rings but are out of reach with a count of 0. The window keeps the length
// it has grown to.
void LoudnessHistoryPlot::clear()
{
    m_historyStart = 0;
    m_historyCount = 0;
}

void LoudnessHistoryPlot::setTarget(double lufs)
{
    // The caption test lets the first call through even if the value equals the initial one, as
    // the caption has yet to be built.
    if (lufs == m_targetLufs && !m_targetCaption.isEmpty())
        return;
    m_targetLufs = lufs;
    const bool whole = lufs == std::trunc(lufs);
    m_targetCaption = tr("Target %1").arg(core::fixedText(lufs, whole ? 0 : 1));
    update();
}

void LoudnessHistoryPlot::setWindow(double seconds)
{
    if (seconds == m_windowSeconds)
        return;
    m_windowSeconds = seconds;
    setXRange(AxisScale::Linear, -seconds, 0.0);
    const double step = seconds <= 60.0 ? 10.0 : seconds <= 120.0 ? 30.0 : seconds <= 300.0 ? 60.0 : 120.0;
    QList<double> ticks;
    // The small tolerance keeps the last tick at the left edge in spite of rounding in the
    // repeated subtraction.
    for (double t = 0.0; t >= -seconds - 1e-6; t -= step)
        ticks.append(t);
    const bool minutes = seconds > 60.0;
    // The formatter is handed on for later use, so it captures minutes by value. In windows over
    // 60 seconds -90 reads "-1:30"; in shorter ones -30 reads "-30s".
    setXTicks(ticks, [minutes](double v) {
        const long secs = std::lround(-v);
        if (secs == 0)
            return QStringLiteral("0");
        if (minutes)
            return QStringLiteral("-%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
        return QStringLiteral("-%1s").arg(secs);
    });
}

void LoudnessHistoryPlot::buildCurve(const std::vector<float> &ring, const QRectF &area, QPolygonF &points) const
{
    points.clear();
    const int n = std::min(m_historyCount, int(m_windowSeconds * 10.0));
    if (n == 0)
        return;
    // Takes each d-th entry to get about two points per pixel of width. With 6000 entries and a
    // width of 400, d is 6000 / 800 = 7 and m, rounded up, is 858.
    const int d = std::max(n / std::max(int(2 * area.width()), 1), 1);
    const int m = (n + d - 1) / d;
    const double low = yMin();
    const double high = yMax();
    for (int i = 0; i < m; ++i) {
        // Walks back from the newest entry; d * i stays below n, so no slot outside the stored
        // history is read.
        const int index = ((m_historyCount + m_historyStart - d * i - 1) % kCapacity + kCapacity) % kCapacity;
        const double value = ring[size_t(index)];
        const double x = area.right() - area.width() * (d * i * 0.1 / m_windowSeconds);
        // Values at or below -100, such as the initial -200, go 6 pixels under the plot, where
        // clipping hides them. Other values below the axis are clamped and run along its bottom
        // edge.
        const double y = value <= -100.0 ? area.bottom() + 6.0
                                         : area.bottom() - area.height() * std::clamp((value - low) / (high - low), 0.0, 1.0);
        points.append(QPointF(x, y));
    }
}

void LoudnessHistoryPlot::drawContent(QPainter &painter)
{
    const QRectF area = plotRect();
    clipToPlot(painter);
    drawHorizontalMarker(painter, m_targetLufs, Theme::color(Theme::success), m_targetCaption);
    // Short-term is drawn first so that the thinner momentary line stays visible on top.
    buildCurve(m_shortTermHistory, area, m_shortTermPoints);
    buildCurve(m_momentaryHistory, area, m_momentaryPoints);
    drawCurve(painter, m_shortTermPoints, seriesColor(4), 2.0, false);
    drawCurve(painter, m_momentaryPoints, seriesColor(0), 1.0, false);
    const QFontMetrics metrics(font());
    painter.setFont(font());
    const QString momentary = tr("Momentary");
    const QRectF legend = legendRect();
    const double baseline = legend.top() + metrics.ascent();
    painter.setPen(seriesColor(0));
    painter.drawText(QPointF(legend.left(), baseline), momentary);
    painter.setPen(seriesColor(4));
    // The 10 pixel gap has to match the one in legendRect, or the text would not fit the rectangle
    // tested against the target's label.
    painter.drawText(QPointF(legend.left() + metrics.horizontalAdvance(momentary) + 10, baseline), tr("Short-term"));
}

QRectF LoudnessHistoryPlot::legendRect() const
{
    const QRectF area = plotRect();
    const QFontMetrics metrics(font());
    const double width = metrics.horizontalAdvance(tr("Momentary")) + 10 + metrics.horizontalAdvance(tr("Short-term"));
    const QRectF target = horizontalMarkerLabelRect(m_targetLufs, m_targetCaption);
    // The top left, unless the target's label stands there in a narrow plot: then the bottom
    // left, or under the label where that is the room left.
    QRectF legend(area.left() + 6, area.top() + 3, width, metrics.height());
    if (legend.intersects(target)) {
        legend.moveBottom(area.bottom() - 3);
        if (legend.intersects(target))
            legend.moveTop(target.bottom() + 1);
    }
    return legend;
}

} // namespace cv::ui::panels
