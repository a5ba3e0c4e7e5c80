/*
 * Shows a filter curve made of frequency and gain points, lets the mouse edit it, and draws over
 * it the response that the filter kernel really has. An edit does not change the plot's own list:
 * it sends a new list to the binding, and the stored points return through the editor's refresh
 * and the plot's setParams, which sorts and redraws them. The response takes longer to work out,
 * so setParams only schedules it and computeResponse runs from the event loop. Every edit lies
 * inside a binding gesture, which must be closed however a drag ends.
 */
#include "ui/panels/effects/FftFilterEditor.h"

#include "core/EffectDescriptor.h"
#include "core/ParamSpec.h"
#include "dsp/RealFft.h"
#include "dsp/fx/filter/FftFilter.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/effects/MoreHandlePlot.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kFftSize = QStringLiteral("fftSize");
// How far short of a neighbour's frequency a dragged point stops, so the order never changes.
constexpr double kNeighbourGap = 1.0005;
// A point dragged this far beyond the plot area is out of the list until it comes back.
constexpr double kRemoveMargin = 40.0;

// Lists that share one buffer are equal without a look at their items. The values are compared
// exactly, so even the smallest change counts as a new design.
bool samePoints(const QList<QPointF> &a, const QList<QPointF> &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].x() != b[i].x() || a[i].y() != b[i].y())
            return false;
    }
    return true;
}

} // namespace

FftFilterPlot::FftFilterPlot(EffectBinding *binding, const QString &pointsParameter, QWidget *parent)
    : FxSpectrumPlot(parent), m_binding(binding), m_parameter(pointsParameter)
{
    setObjectName(QStringLiteral("fftPlot"));
    // Without tracking, move events arrive only while a button is down, and no point could be
    // highlighted on hover.
    setMouseTracking(true);
    setMinimumSize(200, 80);
    setFrequencyAxis(20.0, maxPlotFrequency(int(m_axisRate)), true);
    setDbAxis(-24.0, 24.0, 6.0);
    setSpectrumRange(-96.0, 0.0);
}

// Keeps the points twice: m_designPoints as stored, for the kernel, and m_points sorted by
// frequency and cut to maxPoints, for drawing and editing. The mouse code relies on that order for
// its neighbour limits. A sample rate below 1 is taken as 48000.
void FftFilterPlot::setParams(const core::ParamValues &state, int sampleRate, int fftSize)
{
    const double rate = sampleRate < 1 ? 48000.0 : sampleRate;
    if (rate != m_axisRate || xMax() != maxPlotFrequency(int(rate))) {
        m_axisRate = rate;
        setFrequencyAxis(20.0, maxPlotFrequency(int(rate)), true);
    }
    const QList<QPointF> stored = state.curves.value(m_parameter);
    if (!samePoints(stored, m_designPoints) || fftSize != m_designSize || rate != m_designRate) {
        m_designPoints = stored;
        m_designSize = fftSize;
        m_designRate = rate;
        m_dirty = true;
        // Several changes before control returns to the event loop lead to one computation, using
        // the latest values.
        if (!m_scheduled) {
            m_scheduled = true;
            QTimer::singleShot(0, this, [this] { computeResponse(); });
        }
    }
    m_points = stored;
    // Stable, so points at the same frequency keep their stored order and do not swap handles
    // between refreshes.
    std::stable_sort(m_points.begin(), m_points.end(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
    if (m_points.size() > maxPoints)
        m_points.resize(maxPoints);
    if (m_hoveredIndex >= m_points.size())
        m_hoveredIndex = -1;
    rebuildCurve();
}

// Transforms the kernel and turns each bin's magnitude into dB. A kernel length the FFT cannot
// handle empties the table, and with it the response curve.
void FftFilterPlot::computeResponse()
{
    m_scheduled = false;
    if (!m_dirty)
        return;
    m_dirty = false;
    const std::vector<float> kernel = dsp::fx::fftFilterKernel(m_designPoints, m_designSize, m_designRate);
    const int n = int(kernel.size());
    const std::shared_ptr<const dsp::RealFft> plan = dsp::RealFft::isValidSize(n) ? dsp::RealFft::shared(n) : nullptr;
    if (!plan) {
        m_table.clear();
    } else {
        // The transform works in place: n real samples become n/2 + 1 complex bins, which need n +
        // 2 floats. For n = 2048 that is 2050 floats and 1025 bins.
        m_work.assign(size_t(n) + 2, 0.0f);
        std::copy(kernel.begin(), kernel.end(), m_work.begin());
        plan->forward(m_work.data(), m_work.data());
        m_table.resize(size_t(n / 2 + 1));
        for (int i = 0; i <= n / 2; ++i) {
            const double magnitude = std::hypot(double(m_work[size_t(2 * i)]), double(m_work[size_t(2 * i + 1)]));
            // The floor keeps log10 away from zero.
            m_table[size_t(i)] = magnitude <= 1e-10 ? -200.0f : float(20.0 * std::log10(magnitude));
        }
        // The width comes from the kernel's own length; 2048 samples at 48000 Hz give 23.4375 Hz
        // per bin.
        m_binHz = m_designRate / n;
    }
    rebuildResponse();
}

// Lets a curve leave the plot so that its slope at the edge stays right, but bounds how far. On a
// -24 to 24 axis a gain of 0 is at mid-height, while -200 would be 3.67 heights below the bottom
// and is held at 2.
double FftFilterPlot::curveY(double gain) const
{
    const QRectF plot = plotRect();
    return plot.bottom() - plot.height() * std::clamp((gain - yMin()) / (yMax() - yMin()), -2.0, 3.0);
}

void FftFilterPlot::rebuildResponse()
{
    m_response.clear();
    if (!m_table.empty() && m_binHz > 0.0) {
        const QRectF plot = plotRect();
        const int m = curvePointCount();
        const double last = double(m_table.size() - 1);
        m_response.resize(m);
        for (int i = 0; i < m; ++i) {
            // Interpolates between two bins: with 23.4375 Hz per bin, 1000 Hz is position 42.67,
            // so bins 42 and 43 are mixed with t = 0.67. At the last bin `high` equals `low`,
            // which avoids reading past the table.
            const double position = std::clamp(xAtIndex(i, m) / m_binHz, 0.0, last);
            const size_t low = size_t(std::floor(position));
            const size_t high = std::min(low + 1, m_table.size() - 1);
            const double t = position - double(low);
            const double level = m_table[low] + (m_table[high] - m_table[low]) * t;
            m_response[i] = QPointF(plot.left() + plot.width() * i / (m - 1), curveY(level));
        }
    }
    update();
}

// Draws straight lines through the points and holds the first and last gain out to just past the
// plot's edges, so no line end shows. No points means a flat line at 0 dB.
void FftFilterPlot::rebuildCurve()
{
    const QRectF plot = plotRect();
    m_curve.clear();
    if (m_points.isEmpty()) {
        m_curve << QPointF(plot.left(), curveY(0.0)) << QPointF(plot.right(), curveY(0.0));
    } else {
        m_curve.reserve(m_points.size() + 2);
        m_curve << QPointF(std::min(plot.left(), xToPixelUnclamped(m_points.first().x())) - 1.0,
                           curveY(m_points.first().y()));
        for (const QPointF &p : m_points)
            m_curve << QPointF(xToPixelUnclamped(p.x()), curveY(p.y()));
        m_curve << QPointF(std::max(xToPixelUnclamped(m_points.last().x()), plot.right()) + 1.0,
                           curveY(m_points.last().y()));
    }
    update();
}

// Both curves are stored in pixels, so a change of size or axis makes both out of date.
void FftFilterPlot::rebuildCurves()
{
    rebuildCurve();
    rebuildResponse();
}

// The range is a positive number: 48 puts the bottom of the graph at -48 dB, with grid lines every
// 12 dB.
void FftFilterPlot::setRange(double range)
{
    m_range = range;
    setDbAxis(-range, 24.0, range > 24.0 ? 12.0 : 6.0);
    rebuildCurve();
    rebuildResponse();
}

QPointF FftFilterPlot::handlePosition(int index) const
{
    const QPointF p = m_points.at(index);
    return {xToPixel(p.x()), yToPixel(p.y())};
}

// Returns the nearest handle closer than grabRadius, or -1; at equal distance the lower index
// wins.
int FftFilterPlot::pointAt(QPointF pos) const
{
    int best = -1;
    double bestDistance = grabRadius;
    for (int i = 0; i < m_points.size(); ++i) {
        const QPointF d = pos - handlePosition(i);
        const double distance = std::hypot(d.x(), d.y());
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void FftFilterPlot::readoutChanged()
{
    if (onReadoutChanged)
        onReadoutChanged();
}

// Builds the list afresh from m_dragBase, which lacks the dragged point, on each move. That is how
// a point pulled far outside disappears and comes back when the mouse returns. m_grab keeps the
// handle at the offset where it was seized.
void FftFilterPlot::dragTo(QPointF mouse)
{
    const QPointF p = mouse - m_grab;
    QList<QPointF> points = m_dragBase;
    const QRectF reach = plotRect().adjusted(-kRemoveMargin, -kRemoveMargin, kRemoveMargin, kRemoveMargin);
    if (reach.contains(p)) {
        double lo = xMin();
        double hi = xMax();
        if (m_insertIndex > 0)
            lo = std::max(lo, m_dragBase.at(m_insertIndex - 1).x() * kNeighbourGap);
        if (m_insertIndex < m_dragBase.size())
            hi = std::min(hi, m_dragBase.at(m_insertIndex).x() / kNeighbourGap);
        // Between neighbours at 1000 and 2000 Hz the limits are 1000.5 and about 1999. If the
        // neighbours are too close together, hi falls below lo and lo is used for both.
        hi = std::max(hi, lo);
        // Rounded to three digits first and limited afterwards; the other way round, rounding
        // could carry the point past a neighbour.
        const double f = std::max(std::min(roundToSignificant(xFromPixel(p.x()), 3), hi), lo);
        const double g = std::round(yFromPixel(p.y()) * 10.0) / 10.0;
        points.insert(m_insertIndex, QPointF(f, g));
        m_draggedIndex = m_insertIndex;
    } else {
        m_draggedIndex = -1;
    }
    if (m_binding)
        m_binding->setPoints(m_parameter, points);
    update();
    readoutChanged();
}

// Removes the point in a gesture of its own, so a drag has to be ended before this is called.
void FftFilterPlot::deletePoint(int index)
{
    if (!m_binding || index < 0 || index >= m_points.size())
        return;
    QList<QPointF> points = m_points;
    points.removeAt(index);
    m_binding->beginGesture(QObject::tr("Delete FFT Filter Point"));
    m_binding->setPoints(m_parameter, points);
    m_binding->endGesture();
}

void FftFilterPlot::mousePressEvent(QMouseEvent *event)
{
    if (!m_binding)
        return;
    const QPointF pos = event->position();
    const int hit = pointAt(pos);
    if (event->button() == Qt::RightButton) {
        if (hit >= 0 && !m_dragging)
            deletePoint(hit);
        return;
    }
    if (event->button() != Qt::LeftButton || m_dragging)
        return;
    // Where a second press comes before the double click, it lands on the point the first
    // press added: that point stays the just-added one, so the double click keeps it.
    const bool secondPressOnAdded = hit >= 0 && hit == m_justAdded && inDoubleClickOf(m_addedStamp, event);
    if (!secondPressOnAdded)
        m_justAdded = -1;
    if (hit < 0) {
        if (!plotRect().contains(pos) || m_points.size() >= maxPoints)
            return;
        const double f = xFromPixel(pos.x());
        // Counting the points with a lower frequency gives the place that keeps the list sorted.
        m_insertIndex = int(std::count_if(m_points.cbegin(), m_points.cend(), [f](QPointF p) { return p.x() < f; }));
        m_dragBase = m_points;
        m_grab = QPointF();
        m_dragging = true;
        m_justAdded = m_insertIndex;
        m_addedStamp = event->timestamp();
        // Opened before dragTo, which already stores the new point on the press, so the addition
        // belongs to the gesture.
        m_binding->beginGesture(QObject::tr("Add FFT Filter Point"));
        dragTo(pos);
        return;
    }
    m_dragBase = m_points;
    m_dragBase.removeAt(hit);
    // The point was taken out at this index, so inserting there restores its place. Nothing is
    // stored until the mouse moves; a plain click leaves the curve as it was.
    m_insertIndex = hit;
    m_grab = pos - handlePosition(hit);
    m_dragging = true;
    m_draggedIndex = hit;
    m_dragStamp = event->timestamp();
    m_binding->beginGesture(QObject::tr("Move FFT Filter Point"));
    update();
}

void FftFilterPlot::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        dragTo(event->position());
        return;
    }
    const int hovered = pointAt(event->position());
    if (hovered == m_hoveredIndex)
        return;
    m_hoveredIndex = hovered;
    setCursor(hovered >= 0 ? Qt::OpenHandCursor : Qt::CrossCursor);
    update();
    readoutChanged();
}

// Reached from release, hiding and double click. The check on m_dragging makes sure each
// beginGesture gets just one endGesture.
void FftFilterPlot::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_draggedIndex = -1;
    if (m_binding)
        m_binding->endGesture();
    update();
}

void FftFilterPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void FftFilterPlot::hideEvent(QHideEvent *event)
{
    // A plot hidden during a drag may not receive the release, which would leave the gesture open.
    endDrag();
    FxSpectrumPlot::hideEvent(event);
}

void FftFilterPlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_binding)
        return;
    // The double click's first press may just have added the point under the mouse: that
    // one stays, so a double click on empty space leaves exactly one new point. A point
    // added by an earlier click is deleted like any other.
    const int hit = pointAt(event->position());
    if (m_dragging) {
        // Only the drag the double click's own second press opened on this point ends here
        // (nothing moved yet): a drag still open would put the deleted point back.
        if (hit != m_draggedIndex || !inDoubleClickOf(m_dragStamp, event))
            return;
        endDrag();
    }
    if (hit >= 0 && !(hit == m_justAdded && inDoubleClickOf(m_addedStamp, event)))
        deletePoint(hit);
    m_justAdded = -1;
}

// During a drag the mouse may leave the plot, so the state is kept until the button is released.
void FftFilterPlot::leaveEvent(QEvent *event)
{
    if (!m_dragging) {
        m_hoveredIndex = -1;
        update();
        readoutChanged();
    }
    FxSpectrumPlot::leaveEvent(event);
}

void FftFilterPlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    drawSpectrum(painter);
    if (m_response.size() >= 2)
        drawCurve(painter, m_response, seriesColor(2), 1.0, false);
    drawCurve(painter, m_curve, seriesColor(0), 2.0, false);
    // Clipping ends before the handles are drawn, so a handle on the plot's edge is not cut in
    // half.
    painter.restore();
    const int active = m_dragging ? m_draggedIndex : m_hoveredIndex;
    for (int i = 0; i < m_points.size(); ++i)
        drawHandle(painter, handlePosition(i), seriesColor(0), i == active, QString());
}

FftFilterEditor::FftFilterEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    // The first curve parameter is the one edited. It must be known before the plot is built, as
    // the plot keeps the name.
    if (const core::EffectDescriptor *descriptor = binding ? binding->descriptor() : nullptr) {
        for (const core::ParamSpec &spec : descriptor->parameters) {
            if (spec.kind == core::ParamKind::Curve) {
                m_parameter = spec.id;
                break;
            }
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new FftFilterPlot(binding, m_parameter, this);
    layout->addWidget(m_plot, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    m_readout = new ElidedLabel(this);
    m_readout->setObjectName(QStringLiteral("fftReadout"));
    m_readout->setDim(true);
    // The hint is longer than a narrow window is wide: it takes a second line there.
    m_readout->setWrap(true);
    row->addWidget(m_readout, 1);
    m_range = new QComboBox(this);
    m_range->setObjectName(QStringLiteral("fftRange"));
    m_range->setToolTip(tr("How far down the graph reaches"));
    m_range->addItem(tr("-24 dB"), 24);
    m_range->addItem(tr("-48 dB"), 48);
    m_range->addItem(tr("-96 dB"), 96);
    row->addWidget(m_range);
    m_reset = makePushButton(tr("Reset"), QStringLiteral("fftReset"), this);
    m_reset->setToolTip(tr("Remove every point (a flat response)"));
    row->addWidget(m_reset);
    layout->addLayout(row);

    const QString hint = tr("Click to add a point. Drag to move it. Double-click or right-click deletes it.");
    m_readout->setText(hint);
    m_plot->onReadoutChanged = [this, hint] {
        const int index = m_plot->isDragging() ? m_plot->draggedIndex() : m_plot->hoveredIndex();
        if (index < 0 || index >= m_plot->points().size()) {
            m_readout->setText(hint);
            return;
        }
        const QPointF p = m_plot->points().at(index);
        m_readout->setText(tr("%1  %2").arg(frequencyText(p.x()), signedDbText(p.y(), 1)));
    };
    // Connected after the items are added, so filling the box does not call setRange.
    // currentIndexChanged, unlike activated, also reports the index that refresh sets.
    connect(m_range, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_plot->setRange(m_range->itemData(index).toDouble()); });
    connect(m_reset, &QPushButton::clicked, this, &FftFilterEditor::resetCurve);
    connect(this, &CustomEditor::tick, m_plot, [this] { m_plot->refreshSpectrum(); });
    refresh();
}

QStringList FftFilterEditor::coveredParameters() const
{
    return m_parameter.isEmpty() ? QStringList() : QStringList{m_parameter};
}

void FftFilterEditor::resetCurve()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    beginGesture(tr("Reset FFT Filter Curve"));
    b->setPoints(m_parameter, {});
    endGesture();
}

// Carries the binding's state into the controls. The graph's range is widened before setParams
// hands over the points.
void FftFilterEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    int size = 0;
    // The parameter holds an index into the choices, and the chosen text is read as the size. An
    // index outside the list or a text that is no number gives 0, replaced below by 2048.
    if (const core::ParamSpec *spec = b->findParameter(kFftSize)) {
        const int index = int(b->value(kFftSize));
        size = spec->choices.value(index).toInt();
    }
    if (size < 1)
        size = 2048;
    const QList<QPointF> stored = b->points(m_parameter);
    double lowest = 0.0;
    for (const QPointF &p : stored)
        lowest = std::min(lowest, p.y());
    // The graph only ever reaches further down by itself, and never in the middle of a drag.
    if (b->gestureDepth() == 0 && lowest < -m_plot->range() - 1e-9 && m_range->count() > 0) {
        // Takes the first range that reaches the lowest point: -30 dB skips 24 and picks 48. Below
        // -96 the last item stays selected.
        int index = m_range->count() - 1;
        for (int i = 0; i < m_range->count(); ++i) {
            if (-m_range->itemData(i).toDouble() - 1e-9 <= lowest) {
                index = i;
                break;
            }
        }
        m_range->setCurrentIndex(index);
    }
    m_plot->setParams(b->state(), b->sampleRate(), size);
    // A point under a resting mouse can change without any mouse event, so the readout is renewed
    // here too.
    if (m_plot->onReadoutChanged)
        m_plot->onReadoutChanged();
}

} // namespace cv::ui::panels
