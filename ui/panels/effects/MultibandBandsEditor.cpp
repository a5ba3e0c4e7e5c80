/*
 * Draws a four-band compressor's crossovers, thresholds and live gain reduction in one plot, and
 * turns drags on its lines into parameter writes. The plot holds a plain copy of the values: a
 * drag writes to the binding alone, and a line moves once refresh has read the state back into the
 * plot's arrays. Gain reduction takes its own path, from the editor's tick through updateMeters
 * into the plot. Selecting a band, by a click or by dragging its threshold, calls back into the
 * editor to rewrite the readout, which takes its frequencies from the plot and so needs the
 * crossovers filled first.
 */
#include "ui/panels/effects/MultibandBandsEditor.h"

#include "core/ParamSpec.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EditorLayouts.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/effects/ParamDisplay.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QBoxLayout>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

// Far beyond hitRadius, so handleAt passes over a handle that reports this distance.
constexpr double kNoHit = 1e9;
// Pixels to either side of a line within which the mouse takes hold of it.
constexpr double kLineReach = 6.0;
constexpr double kBandMaxReductionDb = 144.0;

// Parameter ids count bands from 1, the arrays here from 0: band 0 with "Threshold" gives
// "band1Threshold".
QString bandParam(int band, const char *field)
{
    return QStringLiteral("band%1%2").arg(band + 1).arg(QLatin1String(field));
}

QString crossoverParam(int k)
{
    return QStringLiteral("crossover%1").arg(k + 1);
}

// Keeps a band's edge on the axis when a crossover's value lies outside it.
double heldInRange(double hz)
{
    return std::clamp(hz, MultibandBandsPlot::lowestHz, MultibandBandsPlot::highestHz);
}

} // namespace

MultibandBandsPlot::MultibandBandsPlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent)
{
    setObjectName(QStringLiteral("multibandPlot"));
    setFrequencyAxis(lowestHz, highestHz, true);
    setDbAxis(-60.0, 0.0, 12.0);
}

// The outer bands have no crossover on their outer side and end at the axis limit instead. With
// crossovers at 120, 1000 and 6000 Hz, band 0 runs from 20 to 120 and band 1 from 120 to 1000.
double MultibandBandsPlot::bandLow(int band) const
{
    return band == 0 ? lowestHz : heldInRange(crossovers[size_t(band - 1)]);
}

double MultibandBandsPlot::bandHigh(int band) const
{
    return band == bandCount - 1 ? highestHz : heldInRange(crossovers[size_t(band)]);
}

// A solo anywhere mutes the bands without one: with band 2 alone soloed, bands 0, 1 and 3 are
// muted. Bypass counts first, so a band both bypassed and soloed is shown muted too.
bool MultibandBandsPlot::isMuted(int band) const
{
    const bool anySolo = std::find(soloed.cbegin(), soloed.cend(), true) != soloed.cend();
    return bypassed[size_t(band)] || (anySolo && !soloed[size_t(band)]);
}

void MultibandBandsPlot::selectBand(int band)
{
    if (band == m_selected || band < 0 || band >= bandCount)
        return;
    // Stored before the callback runs, because the editor's callback reads selectedBand() to build
    // its text.
    m_selected = band;
    update();
    if (bandSelected)
        bandSelected(band);
}

bool MultibandBandsPlot::setBandReduction(int band, double db)
{
    // The sign of the reading does not matter: 3.2 and -3.2 are both kept as -3.2, the direction
    // the bar is drawn in.
    const double v = -std::min(std::fabs(db), kBandMaxReductionDb);
    // Compared with the last value kept, not the last one received, so a slow drift of tiny steps
    // still gets through once it adds up to 0.01 dB.
    if (std::fabs(v - bandReduction[size_t(band)]) < 0.01)
        return false;
    bandReduction[size_t(band)] = v;
    update();
    return true;
}

QPointF MultibandBandsPlot::handlePosition(int index) const
{
    if (index < crossoverCount)
        return {xToPixel(crossovers[size_t(index)]), plotRect().center().y()};
    // Handles 0 to 2 are the crossovers, so handle 3 is the threshold of band 0. Its point lies
    // midway between the band's edges in pixels, not in Hz.
    const int band = index - crossoverCount;
    const double a = band == 0 ? xToPixel(lowestHz) : xToPixel(crossovers[size_t(band - 1)]);
    const double c = band == bandCount - 1 ? xToPixel(highestHz) : xToPixel(crossovers[size_t(band)]);
    return {0.5 * (a + c), yToPixel(thresholds[size_t(band)])};
}

double MultibandBandsPlot::handleDistance(int index, QPointF pos) const
{
    if (!plotRect().adjusted(-2.0, -2.0, 2.0, 2.0).contains(pos))
        return kNoHit;
    if (index < crossoverCount) {
        const double dx = std::fabs(pos.x() - xToPixel(crossovers[size_t(index)]));
        // Half the distance: where a crossover meets a threshold line, the crossover wins.
        return dx <= kLineReach ? dx / 2.0 : kNoHit;
    }
    const int band = index - crossoverCount;
    const double a = band == 0 ? xToPixel(lowestHz) : xToPixel(crossovers[size_t(band - 1)]);
    const double c = band == bandCount - 1 ? xToPixel(highestHz) : xToPixel(crossovers[size_t(band)]);
    const double dy = std::fabs(pos.y() - yToPixel(thresholds[size_t(band)]));
    // A threshold line can be taken only between its own band's edges; without this test, bands
    // with equal thresholds would answer for each other.
    return pos.x() >= a && pos.x() <= c && dy <= kLineReach ? dy : kNoHit;
}

QString MultibandBandsPlot::moveUndoText(int index) const
{
    return index < crossoverCount ? QObject::tr("Edit Crossover") : QObject::tr("Edit Band Threshold");
}

// Runs for each mouse move of a drag, inside the gesture the base opened at the press, so the
// writes here open none of their own.
void MultibandBandsPlot::moveHandle(int index, QPointF pos)
{
    EffectBinding *b = binding();
    if (!b)
        return;
    if (index >= crossoverCount) {
        const int band = index - crossoverCount;
        // Selects the band being dragged so that the readout describes the threshold that is
        // changing.
        selectBand(band);
        b->setValue(bandParam(band, "Threshold"), yFromPixel(pos.y()));
        return;
    }
    const int k = index;
    // Each crossover keeps its own distance from Nyquist, and 5 % from its neighbours.
    const double maxHz = b->sampleRate() * 0.45 * (0.7 + 0.1 * k);
    // With the first crossover at 120 Hz and the third at 6000 Hz, the second may move between 126
    // and about 5714 Hz. At a sample rate of 48000 Hz the Nyquist limits are 15120, 17280 and
    // 19440 Hz for the three crossovers.
    const double lower = k == 0 ? lowestHz : 1.05 * crossovers[size_t(k - 1)];
    const double upper = std::min(k == crossoverCount - 1 ? highestHz : crossovers[size_t(k + 1)] / 1.05, maxHz);
    // The upper limit can fall below the lower one, as at a low sample rate or with neighbours
    // close together. Raising it to the lower limit first makes the lower one win, where
    // std::clamp would have undefined behaviour.
    const double hz = std::max(std::min(xFromPixel(pos.x()), std::max(lower, upper)), lower);
    b->setValue(crossoverParam(k), hz);
}

// Reached for a left press that hits no handle, since this plot leaves addUndoText empty. Presses
// outside the plot area, such as on the axis margins, leave the selection alone.
void MultibandBandsPlot::emptyClicked(QPointF pos)
{
    if (!plotRect().contains(pos))
        return;
    // The first crossover to the right of the click ends the band that was clicked; with none to
    // the right it is the last band. At 500 Hz with crossovers at 120, 1000 and 6000 Hz, the
    // second one stops the loop and band 1 is selected.
    int band = bandCount - 1;
    for (int i = 0; i < crossoverCount; ++i) {
        if (xToPixel(heldInRange(crossovers[size_t(i)])) > pos.x()) {
            band = i;
            break;
        }
    }
    selectBand(band);
}

// While a handle is dragged only that one is highlighted: the base does not update the hovered
// index during a drag, so it may be out of date.
bool MultibandBandsPlot::isActive(int handle) const
{
    return dragIndex() == handle || (dragIndex() < 0 && hoverIndex() == handle);
}

// Paints the bands first and the crossover lines over them, so a band's tint never covers its
// edge. The handles come last, outside the clip, so that one near the border is not cut off.
void MultibandBandsPlot::drawContent(QPainter &painter)
{
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    const QFontMetricsF metrics(font());
    for (int i = 0; i < bandCount; ++i) {
        const double a = xToPixel(bandLow(i));
        const double c = xToPixel(bandHigh(i));
        const double y = yToPixel(thresholds[size_t(i)]);
        const QColor color = seriesColor(i);
        const bool muted = isMuted(i);
        painter.setPen(Qt::NoPen);
        // Muted comes before selected: a muted band stays faint even when selected, and the strip
        // along its bottom edge is what still marks it.
        painter.setBrush(withAlpha(color, muted ? 12 : i == m_selected ? 70 : 38));
        painter.drawRect(QRectF(a, plot.top(), c - a, y - plot.top()));
        if (i == m_selected)
            painter.fillRect(QRectF(a, plot.bottom() - 3.0, c - a, 3.0), color);
        if (bandReduction[size_t(i)] < -0.05) {
            // The bar leaves 3 pixels free on either side and is held between 3 and 10 pixels
            // wide: a 12 pixel band gets 6, a 40 pixel band gets 10.
            const double w = std::clamp(c - a - 6.0, 3.0, 10.0);
            const double mid = 0.5 * (a + c);
            painter.fillRect(QRectF(mid - w / 2.0, plot.top(), w, yToPixel(bandReduction[size_t(i)]) - plot.top()),
                             Theme::color(Theme::warning));
        }
        painter.setPen(QPen(muted ? withAlpha(color, 110) : color, isActive(crossoverCount + i) ? 3.0 : 2.0));
        painter.drawLine(QPointF(a + 1.0, y), QPointF(c - 1.0, y));
        const QString label = QString::number(i + 1);
        // The number is left out where the band is too narrow for it, so that it does not run into
        // the next band.
        if (c - a > metrics.horizontalAdvance(label) + 8.0) {
            painter.setPen(Theme::color(muted ? Theme::textDisabled : Theme::textBright));
            painter.drawText(QPointF(a + 5.0, plot.bottom() - 7.0), label);
        }
    }
    for (int k = 0; k < crossoverCount; ++k) {
        // The half pixel puts a one pixel wide line in the middle of a pixel column, which keeps
        // it from smearing over two.
        const double x = std::round(xToPixel(crossovers[size_t(k)])) + 0.5;
        const bool active = isActive(k);
        painter.setPen(QPen(Theme::color(active ? Theme::textBright : Theme::text), active ? 2.0 : 1.0));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.restore();
    for (int k = 0; k < crossoverCount; ++k)
        drawHandle(painter, handlePosition(k), Theme::color(Theme::text), isActive(k), QString());
}

MultibandBandsEditor::MultibandBandsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    bus::showsMeters.set(this, true);
    m_plot = new MultibandBandsPlot(binding, this);
    QBoxLayout *layout = plotColumn(this, m_plot);
    m_plot->setToolTip(tr("Drag a vertical line to move a crossover, a horizontal line to set that band's "
                          "threshold. Click a band to select it."));
    // Can be set before the readout label exists, because nothing selects a band until the
    // constructor is done.
    m_plot->bandSelected = [this](int) { updateReadout(); };
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int band = 0; band < MultibandBandsPlot::bandCount; ++band) {
        const QString number = QString::number(band + 1);
        row->addStretch();
        row->addWidget(makeFieldLabel(number, this));
        // Returns null when the effect has no such parameter; coveredParameters and refresh test
        // the stored pointers for that.
        const auto addSwitch = [&](const char *field, const QString &text, const QString &tip, const char *name) {
            const QString id = bandParam(band, field);
            if (!binding || !binding->findParameter(id))
                return static_cast<QToolButton *>(nullptr);
            QToolButton *button = makeToggleButton(QString(), text, tip.arg(number),
                                                   QString::fromLatin1(name) + number, this);
            // Listens to clicked, which setChecked does not emit, so refresh can set the buttons
            // without writing the values back. The id is captured by value because it is local to
            // addSwitch, and the binding is fetched again at each click because it may be gone by
            // then.
            connect(button, &QToolButton::clicked, this, [this, id](bool checked) {
                if (EffectBinding *b = this->binding())
                    b->setValue(id, checked ? 1.0 : 0.0);
            });
            row->addWidget(button);
            return button;
        };
        m_solo[size_t(band)] = addSwitch("Solo", tr("S"), tr("Solo band %1"), "mbSolo");
        m_bypass[size_t(band)] = addSwitch("Bypass", tr("B"), tr("Bypass band %1"), "mbBypass");
        row->addStretch();
    }
    layout->addLayout(row);
    m_readout = makeFieldLabel(QString(), this);
    m_readout->setObjectName(QStringLiteral("mbReadout"));
    m_readout->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_readout);
    connect(this, &CustomEditor::tick, this, &MultibandBandsEditor::updateMeters);
    // Comes last, since it fills the buttons and the readout made above.
    refresh();
}

// Lists just the switches that were really made. The crossovers and thresholds are not listed,
// although the plot can move them.
QStringList MultibandBandsEditor::coveredParameters() const
{
    QStringList ids;
    for (int band = 0; band < MultibandBandsPlot::bandCount; ++band) {
        if (m_solo[size_t(band)])
            ids.append(bandParam(band, "Solo"));
        if (m_bypass[size_t(band)])
            ids.append(bandParam(band, "Bypass"));
    }
    return ids;
}

void MultibandBandsEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // The effect renders a value the state lacks at its descriptor's default (the first
    // crossover at 120 Hz): the plot shows the same.
    const core::ParamValues state = b->stateWithDefaults();
    for (int k = 0; k < MultibandBandsPlot::crossoverCount; ++k)
        m_plot->crossovers[size_t(k)] = state.number(crossoverParam(k));
    for (int band = 0; band < MultibandBandsPlot::bandCount; ++band) {
        const size_t i = size_t(band);
        m_plot->thresholds[i] = state.number(bandParam(band, "Threshold"));
        // Toggles are stored as numbers; the buttons write 1.0 or 0.0, and 0.5 divides on from
        // off.
        m_plot->soloed[i] = state.number(bandParam(band, "Solo")) >= 0.5;
        m_plot->bypassed[i] = state.number(bandParam(band, "Bypass")) >= 0.5;
        if (m_solo[i])
            m_solo[i]->setChecked(m_plot->soloed[i]);
        if (m_bypass[i])
            m_bypass[i]->setChecked(m_plot->bypassed[i]);
    }
    m_plot->update();
    updateReadout();
}

// Runs on each tick. setBandReduction asks for a repaint only when the value has changed, so
// steady meters cost no drawing.
void MultibandBandsEditor::updateMeters()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    for (int band = 0; band < MultibandBandsPlot::bandCount; ++band)
        m_plot->setBandReduction(band, b->readout(QStringLiteral("gainReduction%1").arg(band + 1)));
}

void MultibandBandsEditor::updateReadout()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const int band = m_plot->selectedBand();
    const core::ParamSpec *threshold = b->findParameter(bandParam(band, "Threshold"));
    const core::ParamSpec *ratio = b->findParameter(bandParam(band, "Ratio"));
    // Without both descriptors there is nothing to format the values with, and the previous text
    // stays.
    if (!threshold || !ratio)
        return;
    const QString name = threshold->group.isEmpty() ? tr("Band %1").arg(band + 1)
                                                    : tr("Band %1 (%2)").arg(band + 1).arg(threshold->group);
    // One arg call with all five texts replaces the markers in a single pass, so a percent sign
    // within a formatted value is not taken for a marker.
    const QString text = tr("%1: %2 to %3, threshold %4, ratio %5")
                             .arg(name, frequencyText(m_plot->bandLow(band)), frequencyText(m_plot->bandHigh(band)),
                                  formatParamValue(*threshold, b->value(threshold->id)),
                                  formatParamValue(*ratio, b->value(ratio->id)));
    if (m_readout->text() != text)
        m_readout->setText(text);
}

} // namespace cv::ui::panels
