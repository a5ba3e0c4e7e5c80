/*
 * Lets the user draw band gains with the mouse and shows them with the response they add up to. A
 * stroke does not touch the bank's own gains: dragTo writes to the binding, and the editor's
 * refresh copies the values back into the bank and rebuilds the curve. One gesture stays open from
 * the mouse press until endDrag, which the release or hiding the editor calls. The bank reports
 * the band in use through onBand, which feeds the readout.
 */
#include "ui/panels/effects/GraphicEqEditor.h"

#include "core/EffectDescriptor.h"
#include "core/ParamSpec.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EditorLayouts.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

double tenthOfDb(double db)
{
    return std::round(db * 10.0) / 10.0;
}

} // namespace

GraphicEqBank::GraphicEqBank(EffectBinding *binding, QWidget *parent)
    : FxSpectrumPlot(parent), m_binding(binding)
{
    setObjectName(QStringLiteral("geqBank"));
    setMouseTracking(true);
    setMinimumSize(200, 80);
    double low = -24.0;
    double high = 24.0;
    if (binding && binding->descriptor()) {
        static const QRegularExpression bandId(QStringLiteral("^band\\d+$"));
        for (const core::ParamSpec &spec : binding->descriptor()->parameters) {
            // The filter sections live in an array of this fixed size, so further bands must not
            // be taken in.
            if (m_ids.size() >= dsp::fx::kGraphicMaxBands)
                break;
            if (spec.kind != core::ParamKind::Continuous || !bandId.match(spec.id).hasMatch())
                continue;
            // The first band alone sets the dB axis for the whole bank; the defaults of -24 and 24
            // stand when there are no bands.
            if (m_ids.isEmpty()) {
                low = spec.minimum;
                high = spec.maximum;
            }
            m_ids.append(spec.id);
        }
    }
    const int count = int(m_ids.size());
    // At least one frequency is asked for, and mid then trims the list back to empty when there
    // are no bands.
    m_centres = dsp::fx::graphicBandFrequencies(std::max(count, 1)).mid(0, count);
    if (count >= 2)
        m_ratio = m_centres[1] / m_centres[0];
    // Half a band's spacing beyond the outer centres, so their bars stand clear of the border.
    const double half = std::sqrt(m_ratio);
    // With a ratio of 2, half is about 1.414, so a lowest centre of 100 Hz starts the axis near
    // 70.7 Hz.
    if (count > 0)
        setXRange(AxisScale::Logarithmic, m_centres.first() / half, m_centres.last() * half);
    else
        setXRange(AxisScale::Logarithmic, 31.25 / std::sqrt(2.0), 16000.0 * std::sqrt(2.0));
    setXTicks(m_centres, [](double hz) { return frequencyLabel(hz); });
    setDbAxis(low, high, 6.0);
    // The gains need their full length before rebuildCurve, which passes them on as a raw array of
    // count values.
    m_gains.fill(0.0, count);
    rebuildCurve();
}

int GraphicEqBank::bandAt(double x) const
{
    if (m_centres.isEmpty())
        return -1;
    const double steps = std::log(xFromPixel(x) / m_centres.first()) / std::log(m_ratio);
    return std::clamp(int(std::lround(steps)), 0, int(m_centres.size()) - 1);
}

void GraphicEqBank::showBand(int band) const
{
    if (onBand)
        onBand(band);
}

void GraphicEqBank::dragTo(QPointF pos)
{
    if (!m_binding)
        return;
    const int band = bandAt(pos.x());
    if (band < 0)
        return;
    const double gain = tenthOfDb(yFromPixel(pos.y()));
    QHash<QString, double> changes;
    changes.insert(m_ids[band], gain);
    // A fast stroke skips bands between two moves: they get the straight line between the two.
    if (m_lastBand >= 0 && std::abs(band - m_lastBand) > 1) {
        const int step = band > m_lastBand ? 1 : -1;
        for (int d = m_lastBand + step; d != band; d += step) {
            const double t = double(d - m_lastBand) / (band - m_lastBand);
            // A move from band 2 at 0 dB to band 5 at 6 dB gives bands 3 and 4 the gains 2 and 4.
            // Both differences change sign on a leftward stroke, so t still runs from 0 to 1.
            changes.insert(m_ids[d], tenthOfDb((gain - m_lastGain) * t + m_lastGain));
        }
    }
    m_lastBand = band;
    m_lastGain = gain;
    // The whole stretch goes out in one call, after the last band and gain are stored, so a
    // refresh set off by the write finds the new band active.
    m_binding->setValues(changes);
    showBand(band);
    update();
}

// May be called at any time: without a drag it does nothing, so the gesture is closed just once
// even if a release follows a hide.
void GraphicEqBank::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    if (m_binding)
        m_binding->endGesture();
    update();
}

void GraphicEqBank::rebuildCurve()
{
    const int count = int(m_ids.size());
    if (count > 0)
        dsp::fx::graphicEqSections(count, m_gains.constData(), m_sampleRate, m_sections.data());
    // Above 0.499 x rate the response holds the value it reached there.
    const double top = 0.499 * m_sampleRate;
    // At a rate of 44100 Hz the limit is 22005.9 Hz, which keeps the evaluated frequency below
    // half the rate even where the axis runs past it.
    m_curve = buildResponseCurve([this, count, top](double f) {
        return dsp::fx::sectionsResponseDb(m_sections.data(), count, m_sampleRate, std::min(f, top));
    });
    update();
}

void GraphicEqBank::rebuildCurves()
{
    rebuildCurve();
}

void GraphicEqBank::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_binding || m_ids.isEmpty() || m_dragging)
        return;
    m_dragging = true;
    // Forgets the previous stroke, or dragTo would draw a line from where that one ended.
    m_lastBand = -1;
    m_binding->beginGesture(QObject::tr("Adjust Graphic Equalizer"));
    dragTo(event->position());
}

void GraphicEqBank::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_dragging) {
        dragTo(pos);
        return;
    }
    // Two pixels of slack around the plot keep the outer edge responsive. The readout is told only
    // when the hovered band changes.
    const int hovered = plotRect().adjusted(-2, -2, 2, 2).contains(pos) ? bandAt(pos.x()) : -1;
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
        showBand(activeBand());
    }
}

void GraphicEqBank::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

// Qt delivers the second press of a double click here and not to mousePressEvent, so no drag is
// open and the release after it ends nothing.
void GraphicEqBank::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_binding || m_ids.isEmpty())
        return;
    const int band = bandAt(event->position().x());
    m_binding->beginGesture(QObject::tr("Reset Graphic Equalizer Band"));
    m_binding->setValue(m_ids[band], 0.0);
    m_binding->endGesture();
}

void GraphicEqBank::leaveEvent(QEvent *event)
{
    // A drag may leave the widget and go on, so its band stays shown until the stroke ends.
    if (m_hovered >= 0 && !m_dragging) {
        m_hovered = -1;
        update();
        showBand(-1);
    }
    FxSpectrumPlot::leaveEvent(event);
}

void GraphicEqBank::drawContent(QPainter &painter)
{
    const int count = int(m_ids.size());
    if (count == 0)
        return;
    painter.save();
    clipToPlot(painter);
    const QRectF plot = plotRect();
    const double spacing = count >= 2 ? xToPixel(m_centres[1]) - xToPixel(m_centres[0]) : plot.width();
    // Bars take 60 percent of the band spacing within 3 to 14 pixels: a spacing of 20 gives 12, 40
    // gives 14 and 4 gives 3.
    const double w = std::max(std::min(std::floor(0.6 * spacing), 14.0), 3.0);
    // Bars grow from the 0 dB line, upwards for a boost and downwards for a cut; the min and fabs
    // below keep the rectangle's height positive either way.
    const double base = yToPixel(0.0);
    const int active = activeBand();
    const QColor accent = Theme::color(Theme::accent);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const double x = xToPixel(m_centres[i]);
        const double y = yToPixel(m_gains[i]);
        painter.setBrush(withAlpha(accent, 120));
        painter.drawRect(QRectF(x - w / 2.0, std::min(y, base), w, std::fabs(base - y)));
        painter.setBrush(i == active ? Theme::color(Theme::textBright) : accent);
        painter.drawRoundedRect(QRectF(x - w / 2.0 - 1.0, y - 2.5, w + 2.0, 5.0), 1.5, 1.5);
    }
    drawCurve(painter, m_curve, Theme::color(Theme::textBright), 1.25, false);
    painter.restore();
}

GraphicEqEditor::GraphicEqEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    m_bank = new GraphicEqBank(binding, this);
    QBoxLayout *layout = plotColumn(this, m_bank);
    QBoxLayout *row = controlRow(8);
    m_readout = new ElidedLabel(this);
    m_readout->setObjectName(QStringLiteral("geqReadout"));
    m_readout->setDim(true);
    // The hint is longer than a narrow window is wide: it takes a second line there.
    m_readout->setWrap(true);
    row->addWidget(m_readout, 1);
    m_flat = makePushButton(tr("Flat"), QStringLiteral("geqFlat"), this);
    m_flat->setToolTip(tr("Set every band to 0 dB"));
    row->addWidget(m_flat);
    layout->addLayout(row);
    showBand(-1);
    m_bank->onBand = [this](int band) { showBand(band); };
    connect(m_flat, &QPushButton::clicked, this, &GraphicEqEditor::flatten);
    refresh();
}

QStringList GraphicEqEditor::coveredParameters() const
{
    return m_bank->bandIds();
}

void GraphicEqEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    m_bank->setSampleRate(b->sampleRate() > 0 ? b->sampleRate() : 48000.0);
    const core::ParamValues state = b->stateWithDefaults();
    for (int i = 0; i < m_bank->bandIds().size(); ++i)
        m_bank->setGain(i, state.number(m_bank->bandIds()[i]));
    // Comes after the rate and all gains are set, since the setters do not rebuild the curve
    // themselves.
    m_bank->rebuildCurve();
    if (m_bank->activeBand() >= 0)
        showBand(m_bank->activeBand());
}

void GraphicEqEditor::flatten()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // All bands change in one write inside one gesture; parameters outside the bank keep their
    // values.
    QHash<QString, double> changes;
    for (const QString &id : m_bank->bandIds())
        changes.insert(id, 0.0);
    beginGesture(tr("Flatten Graphic Equalizer"));
    b->setValues(changes);
    endGesture();
}

void GraphicEqEditor::showBand(int band)
{
    if (band < 0) {
        m_readout->setText(tr("Drag across the sliders to draw a curve. Double-click resets a band."));
        return;
    }
    m_readout->setText(QStringLiteral("%1: %2").arg(frequencyText(m_bank->centres().value(band)),
                                                    signedDbText(m_bank->gains().value(band), 1)));
}

void GraphicEqEditor::hideEvent(QHideEvent *event)
{
    // A hidden widget may not get the mouse release, which would leave the gesture open.
    m_bank->endDrag();
    CustomEditor::hideEvent(event);
}

} // namespace cv::ui::panels
