/*
 * Shows the engine's correlation as a marker on a two-coloured bar with a number beside it. Each
 * feed tick runs pollCorrelation(), which moves the shown value part of the way to the measured
 * one and asks for a repaint if it moved. The bar, its centre line and its scale are kept in a
 * pixmap, redrawn in the next paint after a resize or theme change, so an ordinary paint adds just
 * the marker and the text. barRect() gives both layers the same geometry.
 */
#include "ui/panels/analysis/PhaseCorrelationBar.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cv::ui::panels {

namespace {

// f is the share of a, and 0.5 rounds to the nearest step: channels of 200 and 50 at 0.4 give 80 +
// 30 = 110.
QColor mix(const QColor &a, const QColor &b, double f)
{
    return QColor(int(a.red() * f + b.red() * (1.0 - f) + 0.5), int(a.green() * f + b.green() * (1.0 - f) + 0.5),
                  int(a.blue() * f + b.blue() * (1.0 - f) + 0.5));
}

} // namespace

PhaseCorrelationBar::PhaseCorrelationBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phaseCorrelation"));
    // Promises Qt that each paint covers the whole widget; the background pixmap, filled edge to
    // edge, keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(tr("Correlation: +1 = mono compatible, 0 = wide or unrelated, below 0 = out of phase (cancels in mono)"));
    m_meterFont = Theme::smallFont();
    m_valueText = textOf(0);
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        m_backgroundDirty = true;
        update();
    });
    EngineFeed *feed = EngineFeed::instance();
    connect(feed, &EngineFeed::tick, this, &PhaseCorrelationBar::pollCorrelation);
    subscribeWhileShown(this, feed);
}

// The sign is made apart from the digits because the integer division drops it: -30 / 100 is 0. So
// -30 becomes "-", 0 and 30, read as "-0.30", and 5 is padded to "+0.05".
QString PhaseCorrelationBar::textOf(int hundredths)
{
    const QString sign = hundredths >= 1 ? QStringLiteral("+") : hundredths < 0 ? QStringLiteral("-") : QString();
    const int magnitude = std::abs(hundredths);
    return QStringLiteral("%1%2.%3").arg(sign).arg(magnitude / 100).arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

void PhaseCorrelationBar::pollCorrelation()
{
    const double c = std::clamp(double(EngineFeed::instance()->correlation()), -1.0, 1.0);
    // Covers 30 % of the remaining distance per tick: from 0 towards 1 it shows 0.3, 0.51, 0.657.
    // The last 0.0001 is skipped, so the value arrives and the repaints stop.
    double next = m_shownValue + (c - m_shownValue) * 0.3;
    if (std::abs(c - next) < 1e-4)
        next = c;
    if (next == m_shownValue)
        return;
    m_shownValue = next;
    const int hundredths = int(std::lround(next * 100.0));
    if (hundredths != m_shownHundredths) {
        m_shownHundredths = hundredths;
        m_valueText = textOf(hundredths);
    }
    update();
}

QRect PhaseCorrelationBar::barRect() const
{
    const QFontMetrics metrics(m_meterFont);
    // The width left after the widest text and 24 pixels of margins, but at least 20 so that a
    // narrow widget still has a bar.
    return {8, 4, std::max(width() - (metrics.horizontalAdvance(QStringLiteral("+0.00")) + 24), 20), 10};
}

void PhaseCorrelationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_backgroundDirty = true;
}

void PhaseCorrelationBar::paintBackground()
{
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels but drawn in logical ones through the ratio, which keeps it sharp on
    // scaled screens. The minimum of 1 avoids a null pixmap, which could not be painted on.
    m_background = QPixmap(QSize(std::max(width(), 1), std::max(height(), 1)) * ratio);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(Theme::color(Theme::panel));
    QPainter p(&m_background);
    const QRect r = barRect();
    const int cx = r.left() + r.width() / 2;
    const QColor base = Theme::color(Theme::histogramBackground);
    p.fillRect(QRect(r.left(), r.top(), cx - r.left(), r.height()), mix(Theme::color(Theme::error), base, 0.4));
    // Takes what the left half leaves, so an odd width loses no pixel: 101 splits into 50 and 51.
    p.fillRect(QRect(cx, r.top(), r.left() + r.width() - cx, r.height()), mix(Theme::color(Theme::success), base, 0.25));
    p.setPen(Theme::color(Theme::borderLight));
    p.drawLine(cx, r.top() - 2, cx, r.bottom() + 2);
    p.setFont(m_meterFont);
    const QFontMetrics metrics(m_meterFont);
    const int baseline = r.bottom() + metrics.ascent() + 3;
    p.setPen(Theme::color(Theme::textDim));
    p.drawText(r.left(), baseline, QStringLiteral("-1"));
    p.drawText(cx - metrics.horizontalAdvance(QStringLiteral("0")) / 2, baseline, QStringLiteral("0"));
    p.drawText(r.left() + r.width() - metrics.horizontalAdvance(QStringLiteral("+1")), baseline, QStringLiteral("+1"));
    m_backgroundDirty = false;
}

void PhaseCorrelationBar::paintEvent(QPaintEvent *)
{
    if (m_backgroundDirty || m_background.isNull())
        paintBackground();
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
    const QRect r = barRect();
    // Maps -1 to +1 onto the bar and centres the 3 pixel marker. For a bar of 200 starting at 8,
    // the value 0 gives 108 - 1 = 107; +1 gives 207, held at 205 to keep the marker inside.
    const int x = std::clamp(int((m_shownValue + 1.0) * 0.5 * r.width() + r.left() + 0.5) - 1, r.left(),
                             r.left() + r.width() - 3);
    p.fillRect(x, r.top() - 2, 3, r.height() + 4, Theme::color(Theme::textBright));
    p.setFont(m_meterFont);
    p.setPen(Theme::color(m_shownValue < 0.0 ? Theme::error : Theme::text));
    p.drawText(QRect(r.left() + r.width() + 2, r.top() - 4, width() - r.left() - r.width() - 8, r.height() + 8),
               Qt::AlignRight | Qt::AlignVCenter, m_valueText);
}

} // namespace cv::ui::panels
