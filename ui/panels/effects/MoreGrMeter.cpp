/*
 * Turns gain reduction readings into a bar, a peak line and a number. The peak's hold and fall
 * count calls of setGainReduction and not time, so their speed depends on how often it is fed;
 * paintEvent only draws what was stored there.
 */
#include "ui/panels/effects/MoreGrMeter.h"

#include "core/NumberText.h"
#include "ui/kit/Theme.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

MoreGrMeter::MoreGrMeter(QWidget *parent)
    : QWidget(parent), m_label(QCoreApplication::translate("cv::ui::panels", "GR"))
{
    setObjectName(QStringLiteral("grMeter"));
    setToolTip(QCoreApplication::translate("cv::ui::panels", "Gain reduction (dB)"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    Theme::updateOnChange(this);
    m_shownTenths = 1; // anything but 0, so the first update writes the text
    setGainReduction(0.0);
}

QSize MoreGrMeter::sizeHint() const
{
    return {46, 180};
}

QSize MoreGrMeter::minimumSizeHint() const
{
    return {42, 80};
}

void MoreGrMeter::setGainReduction(double db)
{
    // Stored as zero or negative, so 6 and -6 both become -6.
    const double v = -std::min(std::fabs(db), 144.0);
    const double oldValue = m_value;
    const double oldPeak = m_peak;
    // Deeper means smaller here: with the peak at -8, a reading of -10 moves it at once, and an
    // equal reading restarts the hold. After the hold, a reading of 0 lets it rise to -7.4, and it
    // stops at the current reading.
    if (m_peak >= v) {
        m_peak = v;
        m_holdCount = holdUpdates;
    } else if (m_holdCount > 0) {
        --m_holdCount;
    } else {
        m_peak = std::min(m_peak + fallPerUpdateDb, v);
    }
    // Comparing whole tenths rebuilds the text only when the shown number changes: -3.26 becomes
    // -33 and shows -3.3.
    const int tenths = int(std::lround(v * 10.0));
    if (tenths != m_shownTenths) {
        m_shownTenths = tenths;
        m_valueText = core::fixedText(tenths / 10.0, 1);
    }
    m_value = v;
    // Changes of 0.01 dB or less cause no repaint.
    if (std::fabs(m_value - oldValue) > 0.01 || std::fabs(m_peak - oldPeak) > 0.01)
        update();
}

void MoreGrMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int fh = fontMetrics().height();
    painter.fillRect(rect(), Theme::color(Theme::panel));
    painter.setPen(Theme::color(Theme::textDim));
    painter.drawText(QRect(0, 3, w, fh), Qt::AlignCenter, m_label);

    const QRect bar(w / 2 - 6, fh + 5, 12, std::max(10, h - 2 * fh - 14));
    painter.fillRect(bar, Theme::color(Theme::histogramBackground));
    // A value of -6 fills a quarter of the bar. Beyond 24 dB the bar stays full while the number
    // goes on.
    const double f = std::clamp(m_value / -fullScaleDb, 0.0, 1.0);
    if (f > 0.0)
        painter.fillRect(QRectF(bar.left(), bar.top(), bar.width(), f * bar.height()), Theme::color(Theme::warning));
    const double p = std::clamp(m_peak / -fullScaleDb, 0.0, 1.0);
    if (p > 0.0) {
        painter.fillRect(QRectF(bar.left() - 2, bar.top() + p * bar.height() - 1.0, bar.width() + 4, 2.0),
                         Theme::color(Theme::textBright));
    }
    painter.setPen(Theme::color(Theme::graphGrid));
    for (double dB : {6.0, 12.0, 18.0}) {
        const double y = std::round(bar.top() + bar.height() * dB / fullScaleDb) + 0.5;
        painter.drawLine(QPointF(bar.right() + 1 + 2, y), QPointF(bar.right() + 1 + 5, y));
    }
    painter.setPen(QPen(Theme::color(Theme::border), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(bar).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setPen(Theme::color(isEnabled() ? Theme::text : Theme::textDisabled));
    painter.drawText(QRect(0, h - fh - 3, w, fh), Qt::AlignCenter, m_valueText);
}

} // namespace cv::ui::panels
