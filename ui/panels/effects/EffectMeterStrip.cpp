/*
 * Shows an effect's live readouts as painted rows. The constructor turns each readout name of the
 * descriptor into a meter with its label, range and unit, and that list stays fixed afterwards.
 * While the strip is visible a timer runs the poll, which pulls values from the binding into the
 * meters and asks for a repaint; painting works from the stored meters alone and never calls the
 * binding.
 */
#include "ui/panels/effects/EffectMeterStrip.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace cv::ui::panels {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("cv::ui::panels", text);
}

const QString gainReductionName = QStringLiteral("gainReduction");

EffectMeterStrip::Meter makeMeter(const QString &name, const QString &label, double minimum, double maximum,
                                  const QString &unit, int decimals)
{
    EffectMeterStrip::Meter m;
    m.name = name;
    m.label = label;
    m.minimum = minimum;
    m.maximum = maximum;
    m.unit = unit;
    m.decimals = decimals;
    // Matches the initial value of 0, because poll() leaves the text alone until a value differs
    // from the stored one.
    m.valueText = core::fixedText(0.0, decimals) + unit;
    return m;
}

// Maps a readout name to its row. Names without a case of their own still get one: the name with
// its first letter in upper case, no unit, no decimals and, with equal bounds, no bar.
EffectMeterStrip::Meter meterFor(const QString &name)
{
    const QString dB = QStringLiteral(" dB");
    // Must come before the prefix test, which would also match the bare name and leave the band
    // empty.
    if (name == gainReductionName)
        return makeMeter(name, translated("Gain Reduction"), -24.0, 0.0, dB, 1);
    if (name.startsWith(gainReductionName)) {
        // What follows the prefix is the band: "gainReduction2" becomes "Band 2 Reduction".
        const QString band = name.mid(gainReductionName.size());
        return makeMeter(name, translated("Band %1 Reduction").arg(band), -24.0, 0.0, dB, 1);
    }
    if (name == QLatin1String("reduction"))
        return makeMeter(name, translated("Reduction"), -24.0, 0.0, dB, 1);
    if (name == QLatin1String("gain"))
        return makeMeter(name, translated("Gain"), -24.0, 24.0, dB, 1);
    if (name == QLatin1String("frequency"))
        return makeMeter(name, translated("Detected Hum"), 0.0, 0.0, QStringLiteral(" Hz"), 1);
    if (name == QLatin1String("clicks"))
        return makeMeter(name, translated("Clicks Repaired"), 0.0, 0.0, QString(), 0);
    if (name == QLatin1String("repaired"))
        return makeMeter(name, translated("Samples Repaired"), 0.0, 0.0, QString(), 0);
    const QString label = name.isEmpty() ? name : name.at(0).toUpper() + name.mid(1);
    return makeMeter(name, label, 0.0, 0.0, QString(), 0);
}

// The smallest change the text can show: 0.1 for one decimal, 1 for none.
double shownStep(int decimals)
{
    return std::pow(10.0, -decimals);
}

} // namespace

EffectMeterStrip::EffectMeterStrip(EffectBinding *binding, QWidget *parent)
    : QWidget(parent), m_binding(binding), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("effectMeters"));
    m_timer->setInterval(pollIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &EffectMeterStrip::poll);
    if (const core::EffectDescriptor *descriptor = binding ? binding->descriptor() : nullptr) {
        for (const QString &name : descriptor->readouts)
            m_meters.append(meterFor(name));
    }
    // An explicit hide keeps the strip hidden when its parent is shown, so an effect without
    // readouts takes no room.
    if (m_meters.isEmpty())
        hide();
    Theme::updateOnChange(this);
}

bool EffectMeterStrip::isPolling() const
{
    return m_timer->isActive();
}

void EffectMeterStrip::poll()
{
    // Once the binding is gone the rows keep their last values.
    if (!m_binding)
        return;
    bool changed = false;
    for (Meter &meter : m_meters) {
        const double v = m_binding->readout(meter.name);
        if (v == meter.value)
            continue;
        const double step = shownStep(meter.decimals);
        // Compares both values in units of the last shown digit. With one decimal, -3.04 to -2.98
        // rounds to -30 both times and keeps the text, while -3.04 to -3.12 goes from -30 to -31
        // and formats it again. The bar follows the exact value in either case.
        if (std::round(v / step) != std::round(meter.value / step))
            meter.valueText = core::fixedText(v, meter.decimals) + meter.unit;
        meter.value = v;
        changed = true;
    }
    if (changed)
        update();
}

int EffectMeterStrip::rowHeight() const
{
    return fontMetrics().height() + 6;
}

QSize EffectMeterStrip::sizeHint() const
{
    // The extra 4 pixels are the 2 above the first row, where painting starts, and 2 below the
    // last.
    return {320, rowHeight() * int(m_meters.size()) + 4};
}

QSize EffectMeterStrip::minimumSizeHint() const
{
    return {160, rowHeight() * int(m_meters.size()) + 4};
}

void EffectMeterStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_meters.isEmpty())
        m_timer->start();
}

void EffectMeterStrip::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void EffectMeterStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int rowH = rowHeight();
    int labelWidth = 0;
    for (const Meter &meter : std::as_const(m_meters))
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(meter.label));
    // A fixed sample text sets the width of the number column, so the bars do not shift as digits
    // come and go.
    const int valueWidth = metrics.horizontalAdvance(QStringLiteral("-00000.0 dB"));
    int y = 2;
    for (const Meter &meter : std::as_const(m_meters)) {
        painter.setPen(Theme::color(Theme::textDim));
        painter.drawText(QRect(8, y, labelWidth + 16, rowH), Qt::AlignLeft | Qt::AlignVCenter, meter.label);
        painter.setPen(Theme::color(Theme::text));
        painter.drawText(QRect(width() - valueWidth - 12, y, valueWidth + 4, rowH), Qt::AlignRight | Qt::AlignVCenter,
                         meter.valueText);
        if (meter.maximum > meter.minimum) {
            // Ends the groove 8 pixels before the number column; the minimum of 10 keeps a bar in
            // a very narrow strip.
            const int grooveWidth = std::max(width() - valueWidth - labelWidth - 44, 10);
            const QRect groove(labelWidth + 24, y + rowH / 2 - 3, grooveWidth, 6);
            painter.fillRect(groove, Theme::color(Theme::sliderGroove));
            const double f = std::clamp((meter.value - meter.minimum) / (meter.maximum - meter.minimum), 0.0, 1.0);
            if (meter.minimum < 0.0 && meter.maximum <= 0.0) {
                // A reduction grows from the right: nothing at 0 dB, the whole groove at the bottom.
                const int w = int(std::lround(grooveWidth * (1.0 - f)));
                // At -6 dB in a range of -24 to 0, f is 0.75, so a 200 pixel groove fills its last
                // 50. QRect::right() is the last pixel inside the rectangle, hence the + 1.
                painter.fillRect(QRect(groove.right() + 1 - w, groove.top(), w, groove.height()),
                                 Theme::color(Theme::warning));
            } else {
                // A range on both sides of zero fills from the zero point to the value. For -24 to
                // 24 on 200 pixels zero lies at 100; +6 dB lies at 125 and fills 25 pixels to the
                // right, -6 dB lies at 75 and fills 25 to the left.
                const int zero = groove.left()
                                 + int(std::lround(grooveWidth * (0.0 - meter.minimum) / (meter.maximum - meter.minimum)));
                const int at = groove.left() + int(std::lround(grooveWidth * f));
                painter.fillRect(QRect(std::min(zero, at), groove.top(), std::abs(at - zero), groove.height()),
                                 Theme::color(Theme::accent));
            }
        }
        y += rowH;
    }
}

} // namespace cv::ui::panels
