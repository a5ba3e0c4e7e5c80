/*
 * Draws the combined response of a row of hum notches over the live spectrum and lets the user
 * pick 50 Hz, 60 Hz or a dragged base frequency. The values flow one way: a drag or a button
 * writes to the binding, the change comes back through the editor's refresh, and setParams then
 * designs the notches anew and rebuilds the curve. Mouse handlers therefore leave the plot's own
 * base untouched. The tick refreshes the spectrum and the detected frequency, and each drag must
 * end in endDrag so that its gesture is closed.
 */
#include "ui/panels/effects/DeHummerEditor.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/restoration/DeHummer.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EditorLayouts.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kBase = QStringLiteral("base");
const QString kFrequency = QStringLiteral("frequency");

// The highest frequency the comb is drawn to: hum lives low.
double axisTop(double rate)
{
    return std::min(FxSpectrumPlot::maxPlotFrequency(int(rate)), 10000.0);
}

} // namespace

DeHummerPlot::DeHummerPlot(EffectBinding *binding, QWidget *parent)
    : FxSpectrumPlot(parent), m_binding(binding)
{
    setObjectName(QStringLiteral("dehumPlot"));
    setMouseTracking(true);
    setMinimumSize(200, 80);
    setFrequencyAxis(20.0, axisTop(m_sampleRate), true);
    setDbAxis(-120.0, 12.0, 24.0);
}

// Rebuilds everything drawn from the state: first the rate and axis, then the base, then the
// sections, and last the curve, which reads all of them.
void DeHummerPlot::setParams(const core::ParamValues &state, int sampleRate)
{
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    if (rate != m_sampleRate || axisTop(rate) != xMax()) {
        m_sampleRate = rate;
        setFrequencyAxis(20.0, axisTop(rate), true);
    }
    const long base = std::lround(state.number(kBase));
    // Choice 0 is 50 Hz and 1 is 60 Hz; any other choice takes the free frequency, which is what a
    // drag sets.
    const double frequency = base == 0 ? 50.0 : base == 1 ? 60.0 : state.number(kFrequency);
    m_base = std::max(frequency, 1.0);
    const long harmonics = std::lround(state.number(QStringLiteral("harmonics")));
    // The upper limit is the size of m_sections; without it the loop below could write past the
    // array.
    const int wanted = int(std::clamp<long>(harmonics, 1, maxNotches));
    const double q = std::max(state.number(QStringLiteral("q")), 0.5);
    const double depth = state.number(QStringLiteral("depth"));
    const double slope = state.number(QStringLiteral("slope"));
    m_notchCount = 0;
    // Harmonics stop below 0.45 of the sample rate. At 48000 Hz the limit is 21600 Hz, so a base
    // of 2000 Hz gets at most 10 notches: 20000 passes and 22000 does not. The loop ends at the
    // first failure, so section k - 1 always belongs to harmonic k.
    for (int k = 1; k <= wanted && k * m_base < 0.45 * rate; ++k)
        m_sections[size_t(m_notchCount++)] = dsp::fx::humNotchSection(k, m_base, q, depth, slope, rate);
    rebuildCurve();
}

void DeHummerPlot::rebuildCurve()
{
    // The curve is kept between paints, so it must be rebuilt whenever the sections, their count
    // or the rate change.
    m_curve = buildResponseCurve(
        [this](double f) { return flooredResponseDb(m_sections.data(), m_notchCount, m_sampleRate, f); });
    update();
}

void DeHummerPlot::rebuildCurves()
{
    rebuildCurve();
}

bool DeHummerPlot::hitsBase(QPointF pos) const
{
    // The marker can be grabbed over the full height of the plot, not just at its handle. The
    // rectangle is widened by the grab radius so that a base at the very edge can still be caught
    // from outside.
    return m_notchCount > 0 && plotRect().adjusted(-grabRadius, -2.0, grabRadius, 2.0).contains(pos)
           && std::fabs(pos.x() - xToPixel(m_base)) < grabRadius;
}

void DeHummerPlot::endDrag()
{
    // Both the mouse release and the hiding of the editor come here. The flag makes a second call
    // harmless and ends the gesture once per drag.
    if (!m_dragging)
        return;
    m_dragging = false;
    if (m_binding)
        m_binding->endGesture();
    update();
}

void DeHummerPlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_binding || m_dragging || !hitsBase(event->position()))
        return;
    m_dragging = true;
    // Remembers how far from the marker the press landed. A press 4 pixels to its right gives 4,
    // which each move subtracts, so the marker does not jump to the pointer.
    m_grab = event->position().x() - xToPixel(m_base);
    m_binding->beginGesture(QObject::tr("Move Hum Frequency"));
    update();
}

void DeHummerPlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_dragging) {
        if (!m_binding)
            return;
        // Rounds to tenths of a hertz, so 57.34 becomes 57.3. The clamp comes after it, so
        // rounding cannot push the value out of the parameter's range.
        double f = std::round(xFromPixel(pos.x() - m_grab) * 10.0) / 10.0;
        if (const core::ParamSpec *spec = m_binding->findParameter(kFrequency))
            f = std::clamp(f, spec->minimum, spec->maximum);
        // Both values go in one write: without base 2, setParams would go on using 50 or 60 Hz and
        // ignore the new frequency.
        m_binding->setValues({{kBase, 2.0}, {kFrequency, f}});
        return;
    }
    const bool hovered = hitsBase(pos);
    if (hovered != m_hovered) {
        m_hovered = hovered;
        setCursor(hovered ? Qt::SizeHorCursor : Qt::ArrowCursor);
        update();
    }
}

void DeHummerPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void DeHummerPlot::leaveEvent(QEvent *event)
{
    // During a drag the pointer may leave the widget, and the marker stays highlighted until the
    // drag is over.
    if (m_hovered && !m_dragging) {
        m_hovered = false;
        update();
    }
    FxSpectrumPlot::leaveEvent(event);
}

void DeHummerPlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    drawSpectrum(painter);
    // Starts at 2 because the base gets its own labelled marker, drawn after the curve so that it
    // lies on top.
    for (int k = 2; k <= m_notchCount; ++k)
        drawVerticalMarker(painter, k * m_base, Theme::color(Theme::textDim), QString());
    drawCurve(painter, m_curve, seriesColor(0), 1.5, false);
    if (m_notchCount > 0) {
        const bool active = m_hovered || m_dragging;
        drawVerticalMarker(painter, m_base, active ? Theme::color(Theme::textBright) : seriesColor(2),
                           frequencyText(m_base));
        drawHandle(painter, QPointF(xToPixel(m_base), plotRect().bottom() - 10.0), seriesColor(2), active, QString());
    }
    painter.restore();
}

DeHummerEditor::DeHummerEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    m_plot = new DeHummerPlot(binding, this);
    QBoxLayout *layout = plotColumn(this, m_plot);
    QBoxLayout *row = controlRow(4);
    m_fifty = makePushButton(tr("50 Hz"), QStringLiteral("dehum50"), this);
    m_fifty->setCheckable(true);
    m_fifty->setToolTip(tr("Mains hum at 50 Hz (Europe, Asia, Africa, Australia)"));
    m_sixty = makePushButton(tr("60 Hz"), QStringLiteral("dehum60"), this);
    m_sixty->setCheckable(true);
    m_sixty->setToolTip(tr("Mains hum at 60 Hz (the Americas, parts of Asia)"));
    m_readout = new ElidedLabel(this);
    m_readout->setObjectName(QStringLiteral("dehumReadout"));
    m_readout->setDim(true);
    row->addWidget(m_fifty);
    row->addWidget(m_sixty);
    row->addSpacing(4);
    row->addWidget(m_readout, 1);
    layout->addLayout(row);
    connect(m_fifty, &QPushButton::clicked, this, [this] { setBase(0); });
    connect(m_sixty, &QPushButton::clicked, this, [this] { setBase(1); });
    connect(this, &CustomEditor::tick, this, &DeHummerEditor::onTick);
    refresh();
    // Without a binding refresh returns early, so this call still gives the readout its first
    // text.
    updateReadout();
}

void DeHummerEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    m_plot->setParams(b->stateWithDefaults(), b->sampleRate());
    // With a custom base neither comparison holds, and both buttons end up unchecked.
    const int base = int(b->value(kBase));
    m_fifty->setChecked(base == 0);
    m_sixty->setChecked(base == 1);
    updateReadout();
}

void DeHummerEditor::setBase(int base)
{
    if (EffectBinding *b = binding()) {
        beginGesture(tr("Set Hum Frequency"));
        b->setValue(kBase, base);
        endGesture();
    }
    // A click on the checked button unchecks it though nothing was written: put it back.
    refresh();
}

void DeHummerEditor::updateReadout()
{
    const QString separator = QStringLiteral("  \u00b7  ");
    QString text = tr("Base %1").arg(frequencyText(m_plot->baseFrequency())) + separator
                   + countText(m_plot->notchCount(), tr("%1 notch"), tr("%1 notches"));
    if (!m_detectedText.isEmpty())
        text += separator + m_detectedText;
    m_readout->setText(text);
}

void DeHummerEditor::onTick()
{
    m_plot->refreshSpectrum();
    EffectBinding *b = binding();
    // The readout is asked for only if the effect's descriptor lists it.
    if (!b || !b->descriptor() || !b->descriptor()->readouts.contains(kFrequency))
        return;
    const double v = b->readout(kFrequency);
    // Ticks come many times a second, so the text is rebuilt only when the value changes. The
    // initial 0 matches the empty text, and a later 0 clears the text again.
    if (v == m_detected)
        return;
    m_detected = v;
    m_detectedText = v > 0.0 ? tr("Detected hum: %1 Hz").arg(core::fixedText(v, 2)) : QString();
    updateReadout();
}

void DeHummerEditor::hideEvent(QHideEvent *event)
{
    // A hidden widget may not get the mouse release, which would leave the gesture open.
    m_plot->endDrag();
    CustomEditor::hideEvent(event);
}

} // namespace cv::ui::panels
