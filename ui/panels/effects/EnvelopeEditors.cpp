/*
 * Draws and edits the "curve" parameter of a fade and the "envelope" parameter of a gain envelope.
 * Values live in the EffectBinding: refresh() copies them into the widgets and plots, and user
 * edits go back through setValue() or setPoints(). The envelope plot never alters its own points
 * during an edit; it writes a changed copy to the binding, and its picture follows when
 * setPoints() is called on it. Both editors accept a null binding, which leaves their refresh()
 * with nothing to do.
 */
#include "ui/panels/effects/EnvelopeEditors.h"

#include "core/EffectDescriptor.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/amplitude/AmplitudeEffects.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kCurve = QStringLiteral("curve");
const QString kEnvelope = QStringLiteral("envelope");
// Gains at and below this are stored as silence: the bottom line of the plot means "off".
constexpr double kSilenceEdgeDb = -59.75;
// Bottom of the envelope's dB axis. The silence edge lies 0.25 dB above it, so a point dropped
// almost on the bottom line still counts as silence.
constexpr double kEnvelopeFloorDb = -60.0;

void setPercentAxis(PlotWidget *plot)
{
    const QList<double> ticks{0.0, 0.25, 0.5, 0.75, 1.0};
    const auto percent = [](double v) { return core::fixedText(v * 100.0, 0) + QLatin1Char('%'); };
    plot->setXRange(AxisScale::Linear, 0.0, 1.0);
    plot->setXTicks(ticks, percent);
}

} // namespace

FadeCurvePlot::FadeCurvePlot(QWidget *parent)
    : PlotWidget(parent)
{
    setObjectName(QStringLiteral("fadePlot"));
    setPercentAxis(this);
    setYRange(0.0, 1.0);
    setYTicks({0.0, 0.25, 0.5, 0.75, 1.0},
              [](double v) { return core::fixedText(v * 100.0, 0) + QLatin1Char('%'); });
}

void FadeCurvePlot::setCurve(int curve, bool fadeOut)
{
    m_curve = curve;
    m_fadeOut = fadeOut;
    update();
}

void FadeCurvePlot::drawContent(QPainter &painter)
{
    clipToPlot(painter);
    m_line.resize(101);
    for (int i = 0; i <= 100; ++i) {
        const double x = i / 100.0;
        // A fade-out is the same curve read backwards: at x = 0.25 it takes the curve's value at
        // 0.75.
        const double gain = dsp::fx::fadeCurve(m_curve, m_fadeOut ? 1.0 - x : x);
        m_line[i] = QPointF(xToPixel(x), yToPixel(gain));
    }
    drawCurve(painter, m_line, Theme::color(Theme::accent), 2.0, true);
}

FadeCurveEditor::FadeCurveEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    const core::EffectDescriptor *descriptor = binding ? binding->descriptor() : nullptr;
    m_fadeOut = descriptor && descriptor->id == QLatin1String("fadeOut");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_curve = new SegmentedControl(this);
    m_curve->setObjectName(QStringLiteral("fadeCurve"));
    // Segments follow the order of the parameter's choices, so a segment's index is also the value
    // stored for "curve".
    if (const core::ParamSpec *spec = binding ? binding->findParameter(kCurve) : nullptr) {
        for (const QString &text : spec->choices)
            m_curve->addSegment(text);
    }
    row->addWidget(m_curve);
    row->addStretch(1);
    layout->addLayout(row);
    m_plot = new FadeCurvePlot(this);
    m_plot->setCaption(m_fadeOut ? tr("Gain over the fade-out") : tr("Gain over the fade-in"));
    // Every fade-out curve starts at full gain in the top left corner.
    m_plot->setCaptionAtRight(m_fadeOut);
    layout->addWidget(m_plot, 1);

    // Connected after the segments are added, so filling the control cannot write to the binding.
    // The binding is fetched again on each change, and may be null then.
    connect(m_curve, &SegmentedControl::currentChanged, this, [this](int index) {
        if (EffectBinding *b = this->binding())
            b->setValue(kCurve, index);
    });
    // Must come after the control and the plot exist, because refresh() uses both without checking
    // them.
    refresh();
}

QStringList FadeCurveEditor::coveredParameters() const
{
    return {kCurve};
}

void FadeCurveEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // The parameter is a double, so it is rounded and held to the four shapes 0 to 3: 1.6 gives 2,
    // and 7 gives 3.
    const int curve = int(std::clamp<long>(std::lround(b->value(kCurve)), 0, 3));
    m_curve->setCurrentIndex(curve);
    m_plot->setCurve(curve, m_fadeOut);
}

GainEnvelopePlot::GainEnvelopePlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent)
{
    setObjectName(QStringLiteral("envelopePlot"));
    setPercentAxis(this);
    setYRange(kEnvelopeFloorDb, 12.0);
    // The lowest tick reads "-inf" because a point placed there is stored as silence, not as -60
    // dB.
    setYTicks({-60.0, -48.0, -36.0, -24.0, -12.0, 0.0, 12.0}, [](double v) {
        return v <= kEnvelopeFloorDb ? QStringLiteral("-inf") : core::fixedText(v, 0);
    });
}

void GainEnvelopePlot::setPoints(const QList<QPointF> &points)
{
    m_points = points;
    // Stable, so points that share an x keep their order and a vertical step in the envelope is
    // not turned around.
    std::stable_sort(m_points.begin(), m_points.end(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
    m_line.resize(m_points.size() + 2);
    update();
}

// The index must be valid, as it is not checked here. Silence at -96 dB is raised to -60, which
// keeps its handle on the bottom line instead of below the plot.
QPointF GainEnvelopePlot::handlePosition(int index) const
{
    const QPointF p = m_points.at(index);
    return {xToPixel(p.x()), yToPixel(std::max(p.y(), kEnvelopeFloorDb))};
}

void GainEnvelopePlot::drawContent(QPainter &painter)
{
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    drawHorizontalMarker(painter, 0.0, withAlpha(Theme::color(Theme::textDim), 150), QString());
    const int n = pointCount();
    m_line.resize(n + 2);
    const double firstY = n > 0 ? handlePosition(0).y() : yToPixel(0.0);
    const double lastY = n > 0 ? handlePosition(n - 1).y() : yToPixel(0.0);
    // The first gain is held back to the left edge and the last one on to the right edge. Without
    // points, both ends lie at 0 dB and the line is flat.
    m_line[0] = QPointF(plot.left(), firstY);
    for (int i = 0; i < n; ++i)
        m_line[i + 1] = handlePosition(i);
    m_line[n + 1] = QPointF(plot.right(), lastY);
    drawCurve(painter, m_line, Theme::color(Theme::accent), 2.0, true);
    painter.restore();
    // The handles are drawn after restore() has lifted the clipping, so one at the very edge is
    // not cut off. A dragged handle takes precedence over a hovered one as the active handle.
    const int active = dragIndex() >= 0 ? dragIndex() : hoverIndex();
    for (int i = 0; i < n; ++i)
        drawHandle(painter, handlePosition(i), Theme::color(Theme::accent), i == active, QString());
}

QString GainEnvelopePlot::moveUndoText(int) const
{
    return QObject::tr("Move Envelope Point");
}

QString GainEnvelopePlot::addUndoText() const
{
    // The text is empty once 256 points exist; addHandleAt() does not count the points itself.
    return pointCount() < maxPoints ? QObject::tr("Add Envelope Point") : QString();
}

double GainEnvelopePlot::storedGain(double py) const
{
    const double y = yFromPixel(py);
    // For example, -59.8 dB is stored as -96, while -59.7 dB stays as it is.
    return y <= kSilenceEdgeDb ? silenceDb : y;
}

void GainEnvelopePlot::write(const QList<QPointF> &points)
{
    if (EffectBinding *b = binding())
        b->setPoints(kEnvelope, points);
}

int GainEnvelopePlot::addHandleAt(QPointF pos)
{
    // One extra pixel on each side lets a click on the plot's border add a point.
    if (!plotRect().adjusted(-1, -1, 1, 1).contains(pos))
        return -1;
    const QPointF point(xFromPixel(pos.x()), storedGain(pos.y()));
    // The new point goes behind those with the same or a smaller x: adding 0.5 to 0.2, 0.5, 0.9
    // gives index 2. The list stays sorted, so the stable sort in setPoints() leaves the returned
    // index valid.
    const int index =
        int(std::count_if(m_points.cbegin(), m_points.cend(), [&](QPointF p) { return p.x() <= point.x(); }));
    QList<QPointF> points = m_points;
    points.insert(index, point);
    write(points);
    return index;
}

void GainEnvelopePlot::moveHandle(int index, QPointF pos)
{
    if (index < 0 || index >= pointCount())
        return;
    const double next = index + 1 < pointCount() ? m_points.at(index + 1).x() : 1.0;
    const double previous = index > 0 ? m_points.at(index - 1).x() : 0.0;
    // A point cannot pass its neighbours, so its index stays the same throughout a drag. Between
    // 0.3 and 0.6, a drag to 0.8 stops at 0.6; sharing an x is allowed and makes a step.
    const double x = std::max(std::min(xFromPixel(pos.x()), next), previous);
    QList<QPointF> points = m_points;
    points[index] = QPointF(x, storedGain(pos.y()));
    write(points);
}

void GainEnvelopePlot::removeHandle(int index)
{
    if (index < 0 || index >= pointCount())
        return;
    QList<QPointF> points = m_points;
    points.removeAt(index);
    write(points);
}

GainEnvelopeEditor::GainEnvelopeEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new GainEnvelopePlot(binding, this);
    m_plot->setToolTip(tr("Gain (dB) over the range, start to end. Click to add a point, drag to move it, "
                          "double-click or right-click to delete it."));
    layout->addWidget(m_plot, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_info = makeFieldLabel(QString(), this);
    m_info->setObjectName(QStringLiteral("envelopeInfo"));
    row->addWidget(m_info, 1);
    m_reset = makePushButton(tr("Reset"), QStringLiteral("envelopeReset"), this);
    m_reset->setToolTip(tr("Removes every point: the gain stays at 0 dB."));
    row->addWidget(m_reset);
    layout->addLayout(row);
    connect(m_reset, &QPushButton::clicked, this, &GainEnvelopeEditor::resetCurve);
    refresh();
}

QStringList GainEnvelopeEditor::coveredParameters() const
{
    return {kEnvelope};
}

void GainEnvelopeEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // The plot is filled first, since the count for the label and the Reset button is read from
    // it.
    m_plot->setPoints(b->points(kEnvelope));
    const int n = m_plot->pointCount();
    const QString text = n == 0 ? tr("No points: the gain stays at 0 dB. Click on the graph to add one.")
                                : countText(n, tr("%1 point"), tr("%1 points"));
    if (m_info->text() != text)
        m_info->setText(text);
    m_reset->setEnabled(n > 0);
}

void GainEnvelopeEditor::resetCurve()
{
    // An empty list means a constant 0 dB, the same state as deleting each point by hand.
    if (EffectBinding *b = binding())
        b->setPoints(kEnvelope, {});
}

} // namespace cv::ui::panels
