/*
 * Draws an equalizer's response with a handle for each band and turns mouse actions on the handles
 * into parameter edits. The mouse handlers leave the plot's band data alone: they write to the
 * binding, and the numbers reach the plot through setParams, which the editor calls when it is
 * built and on refresh. setParams then recomputes the filter sections and the curve from them.
 * Selection, hover and drag are band indexes with -1 for none. A drag keeps a gesture open on the
 * binding between mouse events, so endDrag has to run however the drag ends.
 */
#include "ui/panels/effects/ParametricEqEditor.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/filter/GraphicEq.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

using dsp::fx::eqBandParamId;

QString bandId(int band, const char *field)
{
    // Bands count from 0 in this code but from 1 in the parameter ids, so band 0 asks for the id
    // of band 1.
    return eqBandParamId(band + 1, field);
}

} // namespace

ParametricEqPlot::ParametricEqPlot(EffectBinding *binding, QWidget *parent)
    : FxSpectrumPlot(parent), m_binding(binding)
{
    for (auto &section : m_sections)
        section = dsp::BiquadCoefficients();
    setObjectName(QStringLiteral("eqPlot"));
    setMouseTracking(true);
    setMinimumSize(200, 80);
    setSpectrumRange(-96.0, 0.0);
    if (binding && binding->descriptor()) {
        // Counts bands up to the first one without a frequency parameter, at most kEqBandCount.
        // With no binding or descriptor the count stays 0, so no handle is drawn or can be hit.
        while (m_bandCount <= dsp::fx::kEqBandCount - 1 && binding->findParameter(bandId(m_bandCount, "Frequency")))
            ++m_bandCount;
    }
    setFrequencyAxis(20.0, maxPlotFrequency(int(m_sampleRate)), true);
    m_range = 24.0;
    setDbAxis(-24.0, 24.0, 6.0);
    rebuildCurve();
}

void ParametricEqPlot::setParams(const core::ParamValues &values, int sampleRate)
{
    dsp::fx::readEqBands(values, m_bands.data());
    m_outputGain = values.number(QStringLiteral("outputGain"));
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    const double top = maxPlotFrequency(int(rate));
    // The rate must be stored before the sections are computed below, since their coefficients
    // depend on it. A rate of zero or less has already become 48000.
    if (rate != m_sampleRate || xMax() != top || xScale() != AxisScale::Logarithmic) {
        m_sampleRate = rate;
        setFrequencyAxis(20.0, top, true);
    }
    for (int i = 0; i < dsp::fx::kEqBandCount; ++i)
        m_sections[size_t(i)] = dsp::fx::eqBandCoefficients(m_bands[size_t(i)], m_sampleRate);
    rebuildCurve();
}

void ParametricEqPlot::setRange(double range)
{
    m_range = range;
    // The smaller step for the narrow range keeps the divisions equal: 48 / 6 and 24 / 3 both give
    // eight.
    setDbAxis(-range, range, range > 12.0 ? 6.0 : 3.0);
    rebuildCurve();
}

void ParametricEqPlot::rebuildCurve()
{
    m_curve = buildResponseCurve([this](double f) {
        // The output gain is added in dB, so it shifts the whole curve up or down without changing
        // its shape.
        return m_outputGain + dsp::fx::sectionsResponseDb(m_sections.data(), m_bandCount, m_sampleRate, f);
    });
    update();
}

void ParametricEqPlot::rebuildCurves()
{
    rebuildCurve();
}

QPointF ParametricEqPlot::handlePosition(int band) const
{
    const dsp::fx::EqBand &b = m_bands[size_t(band)];
    // Types that carry no gain sit on the 0 dB line, whatever gain the band still stores.
    return {xToPixel(b.frequency), yToPixel(carriesGain(b.type) ? b.gain : 0.0)};
}

int ParametricEqPlot::bandAt(QPointF pos) const
{
    int best = -1;
    // Starting from the grab radius with a strict comparison means a handle exactly 12 pixels away
    // is missed. With handles 10 and 7 pixels away the second wins; at equal distances the lower
    // band does. Bands that are switched off are hit too, otherwise a double click could not
    // switch them on again.
    double bestDistance = grabRadius;
    for (int b = 0; b < m_bandCount; ++b) {
        const QPointF d = pos - handlePosition(b);
        const double distance = std::hypot(d.x(), d.y());
        if (distance < bestDistance) {
            best = b;
            bestDistance = distance;
        }
    }
    return best;
}

void ParametricEqPlot::selectBand(int band)
{
    // The callback runs only on a real change. A change to -1, which clears the selection, is
    // reported as well.
    if (band == m_selected)
        return;
    m_selected = band;
    update();
    if (onBandSelected)
        onBandSelected(band);
}

void ParametricEqPlot::showBandMenu(int band, QPoint globalPos)
{
    if (!m_binding)
        return;
    const core::ParamSpec *typeSpec = m_binding->findParameter(bandId(band, "Type"));
    if (!typeSpec)
        return;
    // The state is taken before the menu opens, and the actions only note the choice in local
    // variables. The edit is made once the menu has closed, against these values.
    const int typeBefore = m_bands[size_t(band)].type;
    const bool enabledBefore = m_bands[size_t(band)].enabled;
    int chosenType = -1;
    bool toggled = false;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("eqBandMenu"));
    for (int i = 0; i < typeSpec->choices.size(); ++i) {
        QAction *action = menu.addAction(typeSpec->choices.at(i));
        action->setObjectName(QStringLiteral("eqBandType%1").arg(i));
        action->setCheckable(true);
        action->setChecked(i == typeBefore);
        QObject::connect(action, &QAction::triggered, &menu, [&chosenType, i] { chosenType = i; });
    }
    menu.addSeparator();
    QAction *on = menu.addAction(QObject::tr("Band On"));
    on->setObjectName(QStringLiteral("eqBandEnabled"));
    on->setCheckable(true);
    on->setChecked(enabledBefore);
    QObject::connect(on, &QAction::triggered, &menu, [&toggled] { toggled = true; });
    execMenu(&menu, globalPos);
    // The binding may be destroyed while the menu is open; the QPointer is null then and the
    // choice is dropped.
    if (!m_binding)
        return;
    const QString number = QString::number(band + 1);
    // Picking the type the band already has opens no gesture and changes nothing.
    if (chosenType >= 0 && chosenType != typeBefore) {
        m_binding->beginGesture(QObject::tr("Change Type of EQ Band %1").arg(number));
        m_binding->setValue(bandId(band, "Type"), chosenType);
        m_binding->endGesture();
    } else if (toggled) {
        m_binding->beginGesture(QObject::tr("Switch EQ Band %1").arg(number));
        m_binding->setValue(bandId(band, "Enabled"), enabledBefore ? 0.0 : 1.0);
        m_binding->endGesture();
    }
}

void ParametricEqPlot::endDrag()
{
    if (m_dragged < 0)
        return;
    // Cleared before the gesture ends, so a nested or repeated call returns early and the gesture
    // is closed only once.
    m_dragged = -1;
    if (m_binding)
        m_binding->endGesture();
    update();
}

void ParametricEqPlot::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        const int b = bandAt(pos);
        if (b < 0)
            return;
        selectBand(b);
        showBandMenu(b, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton || !m_binding)
        return;
    const int b = bandAt(pos);
    // A press away from the handles gives -1 here and so clears the selection.
    selectBand(b);
    if (b < 0)
        return;
    m_dragged = b;
    // Keeps the handle from jumping to the cursor: a press 3 pixels right of its centre is
    // subtracted again on each move.
    m_grab = pos - handlePosition(b);
    m_binding->beginGesture(QObject::tr("Move EQ Band %1").arg(b + 1));
    update();
}

void ParametricEqPlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_dragged >= 0 && m_binding) {
        QHash<QString, double> changes;
        // Dragged values are rounded to readable numbers: 1234.6 Hz becomes 1230, and a gain of
        // 3.27 dB becomes 3.3. Frequency and gain go out in one call, so the binding gets both
        // together.
        changes.insert(bandId(m_dragged, "Frequency"), roundToSignificant(xFromPixel(pos.x() - m_grab.x()), 3));
        if (carriesGain(m_bands[size_t(m_dragged)].type))
            changes.insert(bandId(m_dragged, "Gain"), std::round(yFromPixel(pos.y() - m_grab.y()) * 10.0) / 10.0);
        m_binding->setValues(changes);
        return;
    }
    // Reached only without a drag, so the hovered band and the cursor stay as they are while a
    // handle moves.
    const int hovered = bandAt(pos);
    if (hovered != m_hovered) {
        m_hovered = hovered;
        setCursor(hovered >= 0 ? Qt::OpenHandCursor : Qt::ArrowCursor);
        update();
    }
}

void ParametricEqPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void ParametricEqPlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this event in place of the second press, so the double click itself starts no drag.
    // The first press has already opened and closed a gesture of its own.
    if (event->button() != Qt::LeftButton || !m_binding)
        return;
    const int b = bandAt(event->position());
    if (b < 0)
        return;
    selectBand(b);
    const bool enabled = m_bands[size_t(b)].enabled;
    const QString number = QString::number(b + 1);
    m_binding->beginGesture(enabled ? QObject::tr("Switch EQ Band %1 Off").arg(number)
                                    : QObject::tr("Switch EQ Band %1 On").arg(number));
    m_binding->setValue(bandId(b, "Enabled"), enabled ? 0.0 : 1.0);
    m_binding->endGesture();
}

void ParametricEqPlot::wheelEvent(QWheelEvent *event)
{
    const int b = bandAt(event->position());
    const int dy = event->angleDelta().y();
    // An ignored wheel event goes on to the parent widget, which may scroll with it. During a drag
    // the wheel is refused too, as its gesture would open inside the one the drag holds.
    if (b < 0 || !m_binding || m_dragged >= 0 || dy == 0) {
        event->ignore();
        return;
    }
    selectBand(b);
    // Q changes by a factor, so a step feels alike at low and high values. One notch is 120 units:
    // Q 2 becomes 2.3, and half a notch takes 1 to 1.07.
    const double q = roundToSignificant(m_bands[size_t(b)].q * std::pow(1.15, dy / 120.0), 3);
    m_binding->beginGesture(QObject::tr("Change Q of EQ Band %1").arg(b + 1));
    m_binding->setValue(bandId(b, "Q"), q);
    m_binding->endGesture();
    event->accept();
}

void ParametricEqPlot::leaveEvent(QEvent *event)
{
    // Without this the last hovered handle would stay highlighted after the mouse has left.
    if (m_hovered >= 0 && m_dragged < 0) {
        m_hovered = -1;
        update();
    }
    FxSpectrumPlot::leaveEvent(event);
}

void ParametricEqPlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    drawSpectrum(painter);
    drawCurve(painter, m_curve, Theme::color(Theme::accent), 2.0, false);
    // The clip ends here so that handles at the edge of the plot are drawn whole.
    painter.restore();
    for (int b = 0; b < m_bandCount; ++b) {
        if (b != m_selected)
            drawBand(painter, b);
    }
    // Drawn last, so the selected handle lies on top where handles overlap.
    if (m_selected >= 0 && m_selected < m_bandCount)
        drawBand(painter, m_selected);
}

void ParametricEqPlot::drawBand(QPainter &painter, int band) const
{
    const QPointF p = handlePosition(band);
    const bool active = band == m_selected || band == m_hovered || band == m_dragged;
    const QString label = QString::number(band + 1);
    if (m_bands[size_t(band)].enabled) {
        drawHandle(painter, p, Theme::color(Theme::accent), active, label);
    } else {
        const QColor color = Theme::color(active ? Theme::textBright : Theme::textDim);
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Theme::color(Theme::histogramBackground));
        const double r = active ? 9.0 : 8.0;
        painter.drawEllipse(p, r, r);
        QFont small = font();
        // The floor of 6 points also covers a font sized in pixels, for which Qt reports a point
        // size of -1.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
        small.setWeight(QFont::Bold);
        painter.setFont(small);
        painter.drawText(QRectF(p.x() - 8.0, p.y() - 8.0, 16.0, 16.0), Qt::AlignCenter, label);
        // The painter is shared by all bands, so the small font must not remain set for what is
        // drawn next.
        painter.setFont(font());
    }
    if (band == m_selected) {
        painter.setPen(QPen(Theme::color(Theme::textBright), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(p, 11.5, 11.5);
    }
}

ParametricEqEditor::ParametricEqEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new ParametricEqPlot(binding, this);
    layout->addWidget(m_plot, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    m_readout = new ElidedLabel(this);
    m_readout->setObjectName(QStringLiteral("eqReadout"));
    m_readout->setDim(true);
    // The hint is the only place the plot's gestures are told: it wraps rather than lose words.
    m_readout->setWrap(true);
    row->addWidget(m_readout, 1);
    m_range = new QComboBox(this);
    m_range->setObjectName(QStringLiteral("eqRange"));
    m_range->setToolTip(tr("Vertical range of the graph"));
    m_range->addItem(tr("±24 dB"), 24);
    m_range->addItem(tr("±12 dB"), 12);
    row->addWidget(m_range);
    layout->addLayout(row);

    m_plot->onBandSelected = [this](int band) {
        updateReadout();
        emit bandSelected(band);
    };
    // Connected after the items were added, so filling the box does not call setRange. The plot's
    // initial range of 24 matches the first item.
    connect(m_range, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_plot->setRange(m_range->itemData(index).toDouble()); });
    connect(this, &CustomEditor::tick, m_plot, [this] { m_plot->refreshSpectrum(); });
    if (binding)
        m_plot->setParams(binding->stateWithDefaults(), binding->sampleRate());
    updateReadout();
}

void ParametricEqEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    m_plot->setParams(b->stateWithDefaults(), b->sampleRate());
    updateReadout();
}

void ParametricEqEditor::updateReadout()
{
    const int s = m_plot->selectedBand();
    EffectBinding *b = binding();
    if (s < 0 || !b) {
        m_readout->setText(tr("Drag a band. Wheel: Q. Double-click: on / off. Right-click: type."));
        return;
    }
    const dsp::fx::EqBand &band = m_plot->band(s);
    QString typeName;
    if (const core::ParamSpec *spec = b->findParameter(bandId(s, "Type")))
        typeName = spec->choices.value(band.type);
    // The two texts are filled in by one arg call, so a percent sign in the type name is not taken
    // for a placeholder.
    QString text = tr("Band %1: %2  %3").arg(s + 1).arg(typeName, frequencyText(band.frequency));
    // This must stay the same test as the plot's carriesGain, or the readout and the handle would
    // disagree on whether a band has a gain.
    if (band.type >= dsp::fx::EqPeak && band.type <= dsp::fx::EqHighShelf)
        text += QStringLiteral("  ") + signedDbText(band.gain, 1);
    text += QStringLiteral("  ") + tr("Q %1").arg(core::fixedText(band.q, band.q < 10.0 ? 2 : 1));
    if (!band.enabled)
        text += QStringLiteral("  ") + tr("(off)");
    m_readout->setText(text);
}

void ParametricEqEditor::hideEvent(QHideEvent *event)
{
    // A hidden widget may not get the mouse release, which would leave the drag's gesture open on
    // the binding.
    m_plot->endDrag();
    CustomEditor::hideEvent(event);
}

} // namespace cv::ui::panels
