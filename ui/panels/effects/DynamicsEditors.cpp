/*
 * Provides two editors for level-controlling effects: a draggable input/output curve for
 * compressors and gates, and a scrolling gain reduction history with a draggable ceiling for
 * limiters. In both, refresh copies parameter values into the plot, while each tick reads the
 * reported gain reduction and feeds the meter and the plot. The curve plot turns that reduction
 * back into an input level by searching its own static curve, so it needs refresh to have set the
 * curve first. Drags write to the binding, and the plots follow through refresh.
 */
#include "ui/panels/effects/DynamicsEditors.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/dynamics/DynamicsMath.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EditorLayouts.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/effects/MoreGrMeter.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kGainReduction = QStringLiteral("gainReduction");
constexpr double kMaxReductionDb = 144.0;

QString wholeNumber(double v)
{
    return core::fixedText(v, 0);
}

// Two dots count as one when both are hidden.
bool sameLevel(double a, double b)
{
    // NaN marks a hidden dot and never equals itself, so a plain comparison would repaint on every
    // tick while the dot is hidden.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

QList<double> makeTicks(double from, double to, double step)
{
    QList<double> ticks;
    // Written as a negation so that NaN is refused too; a step of zero would never reach the end
    // of the loop.
    if (!(step > 0.0))
        return ticks;
    // Multiplying by the index keeps rounding errors from adding up, and the small tolerance saves
    // the last tick: -10 to 0 in steps of 2 gives six ticks, both ends included.
    for (int i = 0; from + i * step <= to + 1e-9; ++i)
        ticks.append(from + i * step);
    return ticks;
}

// ---- Dynamics curve ----

DynamicsCurvePlot::DynamicsCurvePlot(EffectBinding *binding, bool isGate, QWidget *parent)
    : MoreHandlePlot(binding, parent), m_isGate(isGate)
{
    setObjectName(QStringLiteral("dynamicsPlot"));
    setXRange(AxisScale::Linear, lowestDb, 0.0);
    setXTicks(makeTicks(lowestDb, 0.0, 12.0), wholeNumber);
    // The gate's output axis ends at 0 dB; the compressor's has 12 dB more, since makeup can lift
    // the output above the input.
    setDbAxis(lowestDb, isGate ? 0.0 : 12.0, 12.0);
    setCaption(QObject::tr("Output over input (dB)"));
}

void DynamicsCurvePlot::setCurveParameters(double threshold, double ratio, double knee, double makeup, double range)
{
    m_threshold = threshold;
    m_ratio = ratio;
    m_knee = knee;
    m_makeup = makeup;
    m_range = range;
    update();
}

void DynamicsCurvePlot::setInputLevel(double db)
{
    if (sameLevel(db, m_inputLevel))
        return;
    m_inputLevel = db;
    update();
}

double DynamicsCurvePlot::curveAt(double inputDb) const
{
    return m_isGate ? dsp::fx::expanderCurve(inputDb, m_threshold, m_ratio, m_range)
                    : dsp::fx::compressorCurve(inputDb, m_threshold, m_ratio, m_knee, m_makeup);
}

double DynamicsCurvePlot::gainReductionAt(double inputDb) const
{
    // Makeup is taken out of the difference so that only the reduction counts. With input -10,
    // makeup 6 and output -14, the result is 10 dB.
    return m_isGate ? inputDb - curveAt(inputDb) : inputDb + m_makeup - curveAt(inputDb);
}

double DynamicsCurvePlot::ratioHandleInput() const
{
    // A fixed 3 dB below the threshold; moveHandle divides by the same 3, so the two must change
    // together.
    if (m_isGate)
        return m_threshold - 3.0;
    // Halfway from the threshold to 0 dB or 12 dB above the threshold, whichever is higher, but
    // not beyond 0. Thresholds of -40, -16 and -6 give -20, -4 and 0.
    return std::min(std::max(m_threshold / 2.0, m_threshold + 12.0), 0.0);
}

QPointF DynamicsCurvePlot::handlePosition(int index) const
{
    const double x = index == 0 ? m_threshold : ratioHandleInput();
    // Takes its height from the curve itself, so a handle stays on the line whatever the knee,
    // makeup or range.
    return {xToPixel(x), yToPixel(curveAt(x))};
}

bool DynamicsCurvePlot::handleEnabled(int index) const
{
    if (index == 0)
        return true;
    // Too near the edge of the graph R would say nothing about the slope.
    return m_isGate ? m_threshold - 3.0 >= lowestDb : ratioHandleInput() >= m_threshold + 1.0;
}

QString DynamicsCurvePlot::moveUndoText(int index) const
{
    return index == 0 ? QObject::tr("Edit Threshold") : QObject::tr("Edit Ratio");
}

void DynamicsCurvePlot::moveHandle(int index, QPointF pos)
{
    EffectBinding *b = binding();
    if (!b)
        return;
    if (index == 0) {
        b->setValue(QStringLiteral("threshold"), xFromPixel(pos.x()));
        return;
    }
    const core::ParamSpec *spec = b->findParameter(QStringLiteral("ratio"));
    const double maxRatio = spec ? spec->maximum : 30.0;
    const double x = ratioHandleInput();
    const double y = yFromPixel(pos.y());
    double ratio = 0.0;
    if (m_isGate) {
        // Solves the slope below the threshold for the ratio. With the threshold at -30 the handle
        // is at input -33; dragged to output -36 it gives 3 / 3 + 1 = 2, that is 6 dB down at the
        // output for 3 dB at the input.
        ratio = (x - y) / 3.0 + 1.0;
    } else {
        // The knee is left out: the handle sets the slope above it.
        const double d = y - m_makeup - m_threshold;
        // The ratio is input rise over output rise above the threshold. With threshold -20 and no
        // makeup the handle is at input -8; dragged to output -16 it gives 12 / 4 = 3. The test
        // comes first because d may be zero or negative when the handle is pulled to the threshold
        // or below: those cases take the maximum instead of dividing.
        ratio = x - m_threshold >= d * maxRatio ? maxRatio : (x - m_threshold) / d;
    }
    // Dragging above the unity slope would give a ratio under 1, which ends at 1 here.
    b->setValue(QStringLiteral("ratio"), std::clamp(ratio, 1.0, maxRatio));
}

void DynamicsCurvePlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    QColor unity = Theme::color(Theme::textDim);
    unity.setAlpha(110);
    painter.setPen(QPen(unity, 1.0));
    painter.drawLine(QPointF(xToPixel(lowestDb), yToPixel(lowestDb)), QPointF(xToPixel(0.0), yToPixel(0.0)));
    drawVerticalMarker(painter, m_threshold, withAlpha(seriesColor(0), 120), QString());
    // 145 points, half a dB apart: cheap enough to make on every paint, whatever the size.
    m_curve.resize(145);
    for (int i = 0; i < 145; ++i) {
        const double x = lowestDb + 0.5 * i;
        m_curve[i] = QPointF(xToPixel(x), yToPixel(curveAt(x)));
    }
    drawCurve(painter, m_curve, seriesColor(0), 2.0, true);
    // Only the input level is stored; the height comes from the curve, so the dot moves along when
    // the parameters change.
    if (!std::isnan(m_inputLevel)) {
        painter.setPen(QPen(Theme::color(Theme::histogramBackground), 1.0));
        painter.setBrush(Theme::color(Theme::textBright));
        painter.drawEllipse(QPointF(xToPixel(m_inputLevel), yToPixel(curveAt(m_inputLevel))), 3.5, 3.5);
    }
    painter.restore();
    // While one handle is dragged, hovering over the other does not highlight it.
    const auto active = [this](int i) { return dragIndex() == i || (dragIndex() < 0 && hoverIndex() == i); };
    if (handleEnabled(1))
        drawHandle(painter, handlePosition(1), seriesColor(2), active(1), QObject::tr("R"));
    // Drawn last so that the threshold handle stays visible where the two overlap.
    drawHandle(painter, handlePosition(0), seriesColor(0), active(0), QObject::tr("T"));
}

DynamicsCurveEditor::DynamicsCurveEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    bus::showsMeters.set(this, true);
    // Must be known before the plot is built and before refresh, since both depend on it. Without
    // a binding or descriptor the editor takes the compressor form.
    m_isGate = binding && binding->descriptor() && binding->descriptor()->id == QLatin1String("gate");
    m_plot = new DynamicsCurvePlot(binding, m_isGate, this);
    m_meter = new MoreGrMeter(this);
    plotBesideMeter(this, m_plot, m_meter);
    m_plot->setToolTip(m_isGate ? tr("Drag T to set the threshold, R to set the ratio below it.")
                                : tr("Drag T to set the threshold, R to set the ratio above it."));
    connect(this, &CustomEditor::tick, this, &DynamicsCurveEditor::updateMeters);
    refresh();
}

QStringList DynamicsCurveEditor::coveredParameters() const
{
    const EffectBinding *b = binding();
    // Claims the parameter only for effects that have it.
    if (b && b->findParameter(QStringLiteral("externalSideChain")))
        return {QStringLiteral("externalSideChain")};
    return {};
}

void DynamicsCurveEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const core::ParamValues state = b->stateWithDefaults();
    const double threshold = state.number(QStringLiteral("threshold"));
    const double ratio = state.number(QStringLiteral("ratio"));
    if (m_isGate) {
        // The gate's curve uses neither knee nor makeup, so zeros are passed; in the same way the
        // compressor's call below passes 0 for the range.
        m_plot->setCurveParameters(threshold, ratio, 0.0, 0.0, state.number(QStringLiteral("range")));
        return;
    }
    const double knee = state.number(QStringLiteral("knee"));
    double makeup = state.number(QStringLiteral("makeup"));
    // Automatic makeup comes on top of the manual value, and the sum is what curveAt and
    // gainReductionAt see.
    if (state.number(QStringLiteral("autoMakeup")) >= 0.5)
        makeup += dsp::fx::compressorAutoMakeup(threshold, ratio, knee);
    m_plot->setCurveParameters(threshold, ratio, knee, makeup, 0.0);
}

void DynamicsCurveEditor::updateMeters()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const double gr = std::fabs(b->readout(kGainReduction));
    m_meter->setGainReduction(gr);
    // With next to no reduction, the flat part of the curve fits a whole stretch of input levels,
    // so no single one can be shown and the dot is hidden.
    if (gr < 0.1) {
        m_plot->setInputLevel(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // The input level at which the static curve takes off what the effect reports: the
    // reduction rises with the level on a compressor and falls with it on a gate.
    const double edge = m_isGate ? DynamicsCurvePlot::lowestDb : 0.0;
    // The edge is where the curve reduces most. A reading at or above that has no matching level
    // inside the range, so the dot rests at the edge and the search is skipped.
    if (gr >= m_plot->gainReductionAt(edge)) {
        m_plot->setInputLevel(edge);
        return;
    }
    double low = DynamicsCurvePlot::lowestDb;
    double high = 0.0;
    // A fixed number of halvings always ends, and 40 of them narrow the range far below a pixel.
    for (int i = 0; i < 40; ++i) {
        const double m = 0.5 * (low + high);
        // If the reading is at least the reduction at the middle, the level lies above it on a
        // compressor and below it on a gate; the comparison with m_isGate picks the bound to move.
        const bool atLeast = gr >= m_plot->gainReductionAt(m);
        (atLeast != m_isGate ? low : high) = m;
    }
    m_plot->setInputLevel(0.5 * (low + high));
}

// ---- Limiter history ----

LimiterHistoryPlot::LimiterHistoryPlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent)
{
    setObjectName(QStringLiteral("limiterPlot"));
    setXRange(AxisScale::Linear, -10.0, 0.0);
    setXTicks(makeTicks(-10.0, 0.0, 2.0), [](double s) { return QObject::tr("%1 s").arg(wholeNumber(s)); });
    setDbAxis(-24.0, 0.0, 6.0);
    setCaption(QObject::tr("Gain reduction (dB)"));
}

bool LimiterHistoryPlot::setCeiling(double db)
{
    // Refresh also comes for changes of other parameters, so an equal value neither rebuilds the
    // label nor repaints.
    if (db == m_ceiling)
        return false;
    m_ceiling = db;
    m_ceilingLabel = QObject::tr("Ceiling %1").arg(dbText(db, 1));
    update();
    return true;
}

void LimiterHistoryPlot::push(double gainReductionDb)
{
    // Stored as a negative number because the axis runs from -24 up to 0; a reading of 3 or -3 is
    // kept as -3. The limit also bounds very large readings.
    m_history[size_t(m_writeIndex)] = float(-std::min(std::fabs(gainReductionDb), kMaxReductionDb));
    // The index points at the slot to be written next. Once the count reaches historySize, that
    // slot holds the oldest entry, which the next push overwrites.
    m_writeIndex = (m_writeIndex + 1) % historySize;
    m_historyCount = std::min(m_historyCount + 1, historySize);
    update();
}

double LimiterHistoryPlot::historyValue(int i) const
{
    // Adding historySize keeps the left side of the remainder from going negative after the index
    // has wrapped. With a full buffer the result is m_writeIndex itself; before the first wrap it
    // is 0.
    const int oldest = (m_writeIndex - m_historyCount + historySize) % historySize;
    return m_history[size_t((oldest + i) % historySize)];
}

QPointF LimiterHistoryPlot::historyPoint(int i) const
{
    // The newest entry is at 0 seconds and the others are placed by the number of pushes since.
    // Time is thus counted in ticks, and a spell when the editor was hidden leaves no gap.
    const double seconds = -(m_historyCount - 1 - i) / ticksPerSecond;
    return {xToPixel(seconds), yToPixel(historyValue(i))};
}

QPointF LimiterHistoryPlot::handlePosition(int) const
{
    return {plotRect().right() - 16.0, yToPixel(m_ceiling)};
}

double LimiterHistoryPlot::handleDistance(int, QPointF pos) const
{
    const QRectF plot = plotRect();
    // Inside the plot only the vertical distance counts, so the ceiling line can be grabbed along
    // its whole width; outside it the huge value keeps the handle out of reach.
    if (pos.x() < plot.left() || pos.x() > plot.right())
        return 1e9;
    return std::fabs(pos.y() - yToPixel(m_ceiling));
}

QString LimiterHistoryPlot::moveUndoText(int) const
{
    return QObject::tr("Edit Ceiling");
}

void LimiterHistoryPlot::moveHandle(int, QPointF pos)
{
    if (EffectBinding *b = binding())
        b->setValue(QStringLiteral("ceiling"), yFromPixel(pos.y()));
}

void LimiterHistoryPlot::drawContent(QPainter &painter)
{
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    if (m_historyCount > 1) {
        const int n = m_historyCount;
        const double zero = yToPixel(0.0);
        // The two extra points lie on the zero line and close the filled area. The outline further
        // down starts one point later and draws n points, which leaves them out.
        m_fill.resize(n + 2);
        m_fill[0] = QPointF(historyPoint(0).x(), zero);
        for (int i = 0; i < n; ++i)
            m_fill[i + 1] = historyPoint(i);
        m_fill[n + 1] = QPointF(plot.right(), zero);
        const QColor warning = Theme::color(Theme::warning);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(warning, 70));
        painter.drawPolygon(m_fill.constData(), n + 2);
        painter.setPen(QPen(warning, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(m_fill.constData() + 1, n);
    }
    drawHorizontalMarker(painter, m_ceiling, seriesColor(0), QString());
    const QFontMetricsF metrics(font());
    const double line = yToPixel(m_ceiling);
    double baseline = line + 3.0 + metrics.ascent();
    // The label goes below the line, or above it when the ceiling is too near the bottom for the
    // text to fit.
    if (baseline > plot.bottom())
        baseline = line - 4.0;
    painter.setPen(seriesColor(0));
    painter.setFont(font());
    // Ends 24 pixels from the right edge, which leaves room for the handle centred 16 pixels from
    // it.
    painter.drawText(QPointF(plot.right() - 24.0 - metrics.horizontalAdvance(m_ceilingLabel), baseline),
                     m_ceilingLabel);
    painter.restore();
    const bool active = dragIndex() == 0 || (dragIndex() < 0 && hoverIndex() == 0);
    drawHandle(painter, handlePosition(0), seriesColor(0), active, QString());
}

LimiterHistoryEditor::LimiterHistoryEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    bus::showsMeters.set(this, true);
    m_plot = new LimiterHistoryPlot(binding, this);
    m_meter = new MoreGrMeter(this);
    plotBesideMeter(this, m_plot, m_meter);
    m_plot->setToolTip(tr("Gain reduction of the last 10 seconds. Drag the line to set the ceiling."));
    connect(this, &CustomEditor::tick, this, &LimiterHistoryEditor::updateMeters);
    refresh();
}

void LimiterHistoryEditor::refresh()
{
    if (EffectBinding *b = binding())
        m_plot->setCeiling(b->value(QStringLiteral("ceiling")));
}

void LimiterHistoryEditor::updateMeters()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const double gr = std::fabs(b->readout(kGainReduction));
    m_meter->setGainReduction(gr);
    // Pushed on every tick, zeros included, because historyPoint takes each entry as one tick of
    // time.
    m_plot->push(gr);
}

} // namespace cv::ui::panels
