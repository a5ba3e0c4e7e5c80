/*
 * Plots a filter's magnitude response and lets its frequency markers be dragged, with a readout
 * line below. State flows one way: the editor's refresh hands the binding's values to setParams,
 * which designs the sections, rebuilds the markers and then samples the curve. Mouse handlers
 * never change a marker themselves; they write to the binding inside a gesture and rely on the
 * next setParams to show the result. Because that discards the marker list, a drag is remembered
 * by parameter id and its index is looked up again. Hover changes reach the readout through the
 * onReadout callback.
 */
#include "ui/panels/effects/FilterResponseEditor.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/filter/NotchFilter.h"
#include "dsp/fx/filter/ScientificFilter.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EditorLayouts.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace cv::ui::panels {

// Callers pick ids by position (0 switch, 1 frequency, 2 gain, 3 Q), so the order of the field
// list must not change.
QStringList notchParamIds(int n)
{
    QStringList ids;
    for (const char *field : {"Enabled", "Frequency", "Gain", "Q"})
        ids.append(dsp::fx::notchParamId(n + 1, field));
    return ids;
}

FilterResponsePlot::FilterResponsePlot(EffectBinding *binding, QWidget *parent)
    : FxSpectrumPlot(parent), m_binding(binding)
{
    setObjectName(QStringLiteral("filterPlot"));
    setMouseTracking(true);
    setMinimumSize(200, 80);
    // Notches are counted by probing for frequency parameters until one is missing, so they have
    // to be numbered without gaps. A count of 0, also the result of a null binding, selects the
    // scientific filter everywhere else in this class.
    if (binding) {
        while (binding->findParameter(notchParamIds(m_notchCount).at(1)))
            ++m_notchCount;
    }
    m_sections.reserve(64);
    setFrequencyAxis(20.0, 20000.0, true);
    setDbAxis(-72.0, 12.0, 12.0);
}

QString FilterResponsePlot::markerDescription(const QString &id, double frequency) const
{
    const core::ParamSpec *spec = m_binding ? m_binding->findParameter(id) : nullptr;
    return QStringLiteral("%1: %2").arg(spec ? spec->label : id, frequencyText(frequency));
}

void FilterResponsePlot::setParams(const core::ParamValues &values, int sampleRate)
{
    const double rate = sampleRate >= 1 ? sampleRate : 48000.0;
    const double top = maxPlotFrequency(int(rate));
    // The axis is set again only when the rate or its top frequency changes. At 32000 Hz the top
    // is 0.49 * 32000 = 15680 Hz; at 48000 Hz it is capped at 20000, which the constructor has
    // already set.
    if (rate != m_sampleRate || top != xMax()) {
        m_sampleRate = rate;
        setFrequencyAxis(20.0, top, true);
    }
    // Everything derived from the previous values is dropped first, since the branches below only
    // append.
    m_markers.clear();
    m_sections.clear();
    m_cascade = dsp::BiquadCascade();
    // Takes the drag limits from the parameter's own range, with fixed limits when the binding is
    // gone or does not know the id.
    const auto range = [this](const QString &id, double *lowest, double *highest) {
        const core::ParamSpec *spec = m_binding ? m_binding->findParameter(id) : nullptr;
        *lowest = spec ? spec->minimum : 10.0;
        *highest = spec ? spec->maximum : 40000.0;
    };

    if (m_notchCount == 0) {
        const int type = std::clamp(int(values.number(QStringLiteral("type"))), 0, 3);
        const int order = int(values.number(QStringLiteral("order")));
        const double f = values.number(QStringLiteral("frequency"));
        const double h = values.number(QStringLiteral("highFrequency"));
        m_cascade = dsp::fx::designScientificFilter(type, order, f, h, rate);
        const bool band = type == dsp::fx::ScientificBandPass || type == dsp::fx::ScientificBandStop;
        Marker low;
        low.id = QStringLiteral("frequency");
        low.description = markerDescription(low.id, f);
        low.frequency = f;
        // In the band types the upper edge limits this marker: with highFrequency at 1010 Hz it
        // can be dragged up to 1000 Hz.
        range(low.id, &low.lowest, &low.highest);
        // The edges stay 1 % apart, as the design keeps them.
        if (band)
            low.highest = std::min(low.highest, h / 1.01);
        m_markers.append(low);
        if (band) {
            Marker high;
            high.id = QStringLiteral("highFrequency");
            high.description = markerDescription(high.id, h);
            // The marker is placed where the edge takes effect, which may differ from the stored
            // value: with frequency 1000 and highFrequency 500 it stands at 1010 Hz, and its lower
            // drag limit is at least 1010 as well.
            high.frequency = std::max(1.01 * f, h);
            range(high.id, &high.lowest, &high.highest);
            high.lowest = std::max(1.01 * f, high.lowest);
            m_markers.append(high);
        }
    } else {
        // Capped because the section array below has room for kNotchMaxHarmonics entries; 0 and 1
        // both mean the notch frequency alone.
        int harmonics = std::min(int(values.number(QStringLiteral("harmonics"))), dsp::fx::kNotchMaxHarmonics);
        if (harmonics < 2)
            harmonics = 1;
        for (int j = 0; j < m_notchCount; ++j) {
            const QStringList ids = notchParamIds(j);
            // A notch that is off adds neither sections nor a marker, so marker indexes and notch
            // indexes can differ. Marker::notch keeps the notch's own index for the double click.
            if (values.number(ids[0]) < 0.5)
                continue;
            const double f = values.number(ids[1]);
            const double g = values.number(ids[2]);
            const double q = values.number(ids[3]);
            // Converts the gain to a linear factor: -20 dB gives 0.1, and -96 dB or less gives
            // exactly 0, a full notch.
            const double depth = g <= -96.0 ? 0.0 : std::pow(10.0, g / 20.0);
            std::array<dsp::BiquadCoefficients, dsp::fx::kNotchMaxHarmonics> sections{};
            // The design may fill fewer sections than the array holds, so only the first `made`
            // are appended.
            const int made = dsp::fx::designNotchSections(f, q, depth, harmonics, rate, sections.data());
            m_sections.insert(m_sections.end(), sections.begin(), sections.begin() + made);
            Marker m;
            m.id = ids[1];
            m.description = QObject::tr("Notch %1: %2  %3  Q %4")
                                .arg(j + 1)
                                .arg(frequencyText(f), signedDbText(g, 1), core::fixedText(q, 1));
            m.handleLabel = QString::number(j + 1);
            m.frequency = f;
            range(m.id, &m.lowest, &m.highest);
            m.notch = j;
            m_markers.append(m);
        }
    }
    // The list may have become shorter, which would leave the hover index pointing past its end.
    if (m_hovered >= m_markers.size())
        m_hovered = -1;
    rebuildCurve();
}

void FilterResponsePlot::rebuildCurve()
{
    // The notch filter's level is the sum of its floored sections, which is a flat 0 dB when no
    // notch is on; the scientific filter's level comes from the cascade as a whole and is floored
    // once.
    m_curve = buildResponseCurve([this](double f) {
        return m_notchCount > 0 ? flooredResponseDb(m_sections.data(), int(m_sections.size()), m_sampleRate, f)
                                : flooredDb(m_cascade.magnitudeDb(f, m_sampleRate));
    });
    update();
}

// The number of curve points follows the plot width, so the base class calls this after a resize
// to sample the response again.
void FilterResponsePlot::rebuildCurves()
{
    rebuildCurve();
}

// Only the horizontal distance counts, so a marker can be grabbed at any height of its line. The
// nearest one closer than grabRadius wins, and the lower index wins a tie. The area is widened
// sideways so that a marker on the plot's edge can also be caught from just outside it.
int FilterResponsePlot::markerAt(QPointF pos) const
{
    if (!plotRect().adjusted(-grabRadius, -2.0, grabRadius, 2.0).contains(pos))
        return -1;
    int best = -1;
    double bestDistance = grabRadius;
    for (int i = 0; i < m_markers.size(); ++i) {
        const double d = std::fabs(pos.x() - xToPixel(m_markers[i].frequency));
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void FilterResponsePlot::readoutChanged() const
{
    if (onReadout)
        onReadout();
}

// Does nothing without a drag, so each endGesture matches the beginGesture of a press, and both
// the mouse release and the editor's hideEvent may call it.
void FilterResponsePlot::endDrag()
{
    if (m_dragged < 0)
        return;
    m_dragged = -1;
    m_dragId.clear();
    if (m_binding)
        m_binding->endGesture();
    update();
}

void FilterResponsePlot::mousePressEvent(QMouseEvent *event)
{
    // A press during a drag is ignored, since it would open a second gesture that endDrag would
    // not close.
    if (event->button() != Qt::LeftButton || !m_binding || m_dragged >= 0)
        return;
    const int m = markerAt(event->position());
    if (m < 0)
        return;
    m_dragged = m;
    m_dragId = m_markers[m].id;
    // Remembers how far from the marker the press landed. A press 4 pixels to its right keeps that
    // distance during the drag, so the marker does not jump to the mouse.
    m_grab = event->position().x() - xToPixel(m_markers[m].frequency);
    m_binding->beginGesture(QObject::tr("Move Filter Frequency"));
    update();
}

void FilterResponsePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_dragged >= 0) {
        if (!m_binding)
            return;
        // Every write rebuilds the markers: the dragged one is found again by its parameter.
        const auto it = std::find_if(m_markers.cbegin(), m_markers.cend(),
                                     [this](const Marker &m) { return m.id == m_dragId; });
        // The dragged marker can vanish, for example when its notch is switched off meanwhile.
        // Moves are then ignored, but the gesture stays open until endDrag.
        if (it == m_markers.cend())
            return;
        m_dragged = int(it - m_markers.cbegin());
        // The position is rounded to three significant digits (1234.6 becomes 1230) before the
        // limits apply, so a limit is met exactly. The inner std::max is needed because std::clamp
        // is undefined when the upper bound lies below the lower one, which the 1 % rule between
        // band edges can cause.
        const double v = std::clamp(roundToSignificant(xFromPixel(pos.x() - m_grab), 3), it->lowest,
                                    std::max(it->lowest, it->highest));
        m_binding->setValue(m_dragId, v);
        // Hovering is not tracked during a drag; activeMarker reports the dragged marker instead.
        return;
    }
    const int hovered = markerAt(pos);
    if (hovered != m_hovered) {
        m_hovered = hovered;
        setCursor(hovered >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
        update();
        readoutChanged();
    }
}

void FilterResponsePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void FilterResponsePlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends the second press of a double click here instead of to mousePressEvent, so it starts
    // no drag. The scientific filter has nothing to switch on or off.
    if (event->button() != Qt::LeftButton || !m_binding || m_notchCount == 0)
        return;
    const QPointF pos = event->position();
    const int m = markerAt(pos);
    if (m >= 0) {
        m_binding->beginGesture(QObject::tr("Switch Notch Off"));
        m_binding->setValue(notchParamIds(m_markers[m].notch).at(0), 0.0);
        m_binding->endGesture();
        return;
    }
    if (!plotRect().contains(pos))
        return;
    // Takes the first notch that is off; when all are on, the double click has no effect.
    for (int j = 0; j < m_notchCount; ++j) {
        const QStringList ids = notchParamIds(j);
        if (m_binding->value(ids[0]) >= 0.5)
            continue;
        m_binding->beginGesture(QObject::tr("Add Notch"));
        // Switch and frequency are written together, while gain and Q keep the values the notch
        // last had.
        m_binding->setValues({{ids[0], 1.0}, {ids[1], roundToSignificant(xFromPixel(pos.x()), 3)}});
        m_binding->endGesture();
        return;
    }
}

void FilterResponsePlot::leaveEvent(QEvent *event)
{
    // Leaving the widget in mid-drag changes nothing, because the dragged marker stays the active
    // one.
    if (m_hovered >= 0 && m_dragged < 0) {
        m_hovered = -1;
        update();
        readoutChanged();
    }
    FxSpectrumPlot::leaveEvent(event);
}

void FilterResponsePlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    drawCurve(painter, m_curve, Theme::color(Theme::accent), 2.0, false);
    const int active = activeMarker();
    const double handleY = plotRect().bottom() - 10.0;
    for (int i = 0; i < m_markers.size(); ++i) {
        const Marker &m = m_markers[i];
        const QColor color = Theme::color(i == active ? Theme::textBright : Theme::warning);
        // Scientific markers have no handle label, so their frequency is written at the line; a
        // notch shows its number in the handle instead.
        drawVerticalMarker(painter, m.frequency, color, m.handleLabel.isEmpty() ? frequencyLabel(m.frequency) : QString());
        drawHandle(painter, QPointF(xToPixel(m.frequency), handleY), Theme::color(Theme::warning), i == active,
                   m.handleLabel);
    }
    // Lifts the clip to the plot area before the message is drawn.
    painter.restore();
    if (m_notchCount > 0 && m_markers.isEmpty())
        drawMessage(painter, QObject::tr("No notch is switched on.\nDouble-click to add one."));
}

FilterResponseEditor::FilterResponseEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    m_plot = new FilterResponsePlot(binding, this);
    QBoxLayout *layout = plotColumn(this, m_plot);
    m_readout = new ElidedLabel(this);
    m_readout->setObjectName(QStringLiteral("filterReadout"));
    m_readout->setDim(true);
    m_readout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(m_readout);
    m_plot->onReadout = [this] { updateReadout(); };
    // Must follow the creation of the plot and the readout, since refresh uses both. Without a
    // binding refresh returns early, so the separate updateReadout call supplies the first text.
    refresh();
    updateReadout();
}

void FilterResponseEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    m_plot->setParams(b->stateWithDefaults(), b->sampleRate());
    updateReadout();
}

void FilterResponseEditor::updateReadout()
{
    const int a = m_plot->activeMarker();
    // The bounds check matters because a drag's index is corrected only on the next mouse move and
    // may be out of date after the markers were rebuilt.
    if (a >= 0 && a < m_plot->markers().size())
        m_readout->setText(m_plot->markers()[a].description);
    else if (m_plot->notchCount() == 0)
        m_readout->setText(tr("Drag a marker to move the cutoff."));
    else
        m_readout->setText(tr("Drag a marker to move its notch. Double-click adds a notch or removes one."));
}

void FilterResponseEditor::hideEvent(QHideEvent *event)
{
    // A hidden widget may never receive the mouse release, which would leave the gesture open.
    m_plot->endDrag();
    CustomEditor::hideEvent(event);
}

} // namespace cv::ui::panels
