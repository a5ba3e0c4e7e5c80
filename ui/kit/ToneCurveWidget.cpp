/*
 * Edits one tone curve per channel as control points in the unit square, drawn over a histogram.
 * An untouched curve is stored as an empty list and shown as the diagonal: edits call
 * ensureDefault() to get real points and normalizeCurve() to return to the empty form. Mouse and
 * keyboard changes end in emitCurveChanged(), which opens an editing session with the first
 * change, and finishEditing() closes it. A drag, a run of arrow keys or a single insertion or
 * removal is thus one session. Painting and new points both take their values from evaluate().
 */
#include "ui/kit/ToneCurveWidget.h"

#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// The least distance in x that editing keeps between neighbouring points; setCurve() does not
// enforce it. The next two distances are in widget pixels.
constexpr double minimumGap = 0.01;
constexpr double hitDistance = 8.0;
constexpr double offPlotDistance = 30.0;
// How long after the last arrow key step the editing session closes.
constexpr int editMs = 450;

// Stored coordinates have four decimals, so 1/3 becomes 0.3333.
double round4(double x)
{
    return std::round(x * 10000.0) / 10000.0;
}

const QList<QPointF> &identityPoints()
{
    static const QList<QPointF> points = {QPointF(0, 0), QPointF(1, 1)};
    return points;
}

// Only the bare pair of corners counts. A third point on the diagonal has no effect on the values
// but is kept, since the user placed it.
bool isIdentityPair(const QList<QPointF> &points)
{
    return points.size() == 2 && points.at(0) == QPointF(0, 0) && points.at(1) == QPointF(1, 1);
}

} // namespace

ToneCurveWidget::ToneCurveWidget(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive without a pressed button too, for the cross cursor over the plot.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(tr("Curves"));
    m_channelSelector = new SegmentedControl(this);
    m_channelSelector->setAccessibleName(tr("Curve channel"));
    rebuildSegments();
    // Connected after the first fill, so that filling the selector does not reach selectChannel().
    connect(m_channelSelector, &SegmentedControl::currentChanged, this, &ToneCurveWidget::selectChannel);
    m_editTimer.setSingleShot(true);
    m_editTimer.setInterval(editMs);
    connect(&m_editTimer, &QTimer::timeout, this, &ToneCurveWidget::finishEditing);
    Theme::updateOnChange(this);
    layoutSelector();
}

// Interpolates with cubic Hermite pieces through the points, in whatever order they come. Fewer
// than two usable points give x back.
double ToneCurveWidget::evaluate(const QList<QPointF> &points, double x)
{
    if (points.size() < 2)
        return x;
    // Points on the diagonal mean no change, even beyond the outer ones: with (0.2, 0.2) and (0.8,
    // 0.8), x = 0.1 gives 0.1 and not the held value 0.2.
    if (std::all_of(points.begin(), points.end(), [](const QPointF &p) { return p.x() == p.y(); }))
        return x;
    QList<QPointF> sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    std::vector<double> xs;
    std::vector<double> ys;
    for (const QPointF &p : sorted) {
        // Of points with practically the same x the first is kept, as the slopes below divide by
        // the distance.
        if (!xs.empty() && std::abs(p.x() - xs.back()) <= 1e-6)
            continue;
        xs.push_back(p.x());
        ys.push_back(p.y());
    }
    const size_t n = xs.size();
    if (n < 2)
        return x;
    std::vector<double> d(n - 1);
    std::vector<double> h(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) {
        h[k] = xs[k + 1] - xs[k];
        d[k] = (ys[k + 1] - ys[k]) / h[k];
    }
    // Tangents by the weighted harmonic mean keep each piece monotone between its points.
    std::vector<double> m(n);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) {
        // At a peak, a valley or beside a flat piece the tangent is level, so the curve does not
        // overshoot the point. For (0, 0), (0.5, 1), (1, 0) the slopes are 2 and -2 and the middle
        // tangent is 0.
        if (d[k - 1] * d[k] <= 0) {
            m[k] = 0;
        } else {
            // For (0, 0), (0.5, 0.25), (1, 1) the slopes are 0.5 and 1.5 and both weights 1.5, so
            // the tangent is 3 / (3 + 1) = 0.75. It leans to the flatter side; the plain mean
            // would be 1.
            const double w1 = 2 * h[k] + h[k - 1];
            const double w2 = h[k] + 2 * h[k - 1];
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }
    }
    // Outside the points the curve holds the value of the nearest end.
    if (x <= xs[0])
        return ys[0];
    if (x >= xs[n - 1])
        return ys[n - 1];
    size_t lo = 0;
    size_t hi = n - 1;
    // Keeps xs[lo] <= x < xs[hi], which the two returns above establish, until the two are
    // neighbours.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (xs[mid] <= x)
            lo = mid;
        else
            hi = mid;
    }
    const size_t k = lo;
    const double t = (x - xs[k]) / h[k];
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Hermite form, with the tangents scaled by the width of the piece. In the example with
    // tangent 0.75, x = 0.25 gives t = 0.5 and 0.03125 + 0.125 - 0.046875, about 0.109.
    return (2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h[k] * m[k] + (-2 * t3 + 3 * t2) * ys[k + 1]
           + (t3 - t2) * h[k] * m[k + 1];
}

// Takes points in any order and emits nothing. Values that are not finite are dropped and the rest
// clamped to 0..1, so 1.2 becomes 1; fewer than two remaining points, or the identity pair, reset
// the channel to the empty form.
void ToneCurveWidget::setCurve(Channel channel, const QList<QPointF> &points)
{
    QList<QPointF> clean;
    for (const QPointF &p : points)
        if (std::isfinite(p.x()) && std::isfinite(p.y()))
            clean << QPointF(round4(std::clamp(p.x(), 0.0, 1.0)), round4(std::clamp(p.y(), 0.0, 1.0)));
    std::stable_sort(clean.begin(), clean.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    if (clean.size() < 2 || isIdentityPair(clean))
        clean.clear();
    m_curves[int(channel)] = clean;
    // The index referred to the old list of the shown channel; a change to another channel leaves
    // the selection alone.
    if (channel == m_channel)
        m_selectedPoint = -1;
    update();
}

void ToneCurveWidget::setHistograms(const std::array<Bins, 5> &histograms)
{
    m_histograms = histograms;
    update();
}

void ToneCurveWidget::setShowHistogram(bool on)
{
    m_showHistogram = on;
    update();
}

void ToneCurveWidget::setShowChannelSelector(bool on)
{
    m_showChannelSelector = on;
    layoutSelector();
    // The selector's height is part of topMargin(), so the size hints change with it.
    updateGeometry();
    update();
}

void ToneCurveWidget::setAlphaEnabled(bool on)
{
    if (on == m_alphaEnabled)
        return;
    m_alphaEnabled = on;
    // The channel falls back to RGB before the segments are rebuilt, because rebuildSegments()
    // selects the segment of m_channel and the alpha one is about to go. The alpha points stay
    // stored.
    if (!on && m_channel == Channel::Alpha) {
        finishEditing();
        m_channel = Channel::Rgb;
        m_selectedPoint = -1;
    }
    rebuildSegments();
    layoutSelector();
    update();
}

void ToneCurveWidget::setChannel(Channel channel)
{
    if (channel == Channel::Alpha && !m_alphaEnabled)
        return;
    // Closes the session while m_channel still names the curve it belongs to.
    finishEditing();
    m_channel = channel;
    m_selectedPoint = -1;
    m_channelSelector->setCurrentIndex(int(channel));
    update();
}

// The order of the segments must match the values of Channel, since an index is cast to a channel
// and back. Alpha comes last, so leaving it out does not shift the others.
void ToneCurveWidget::rebuildSegments()
{
    const char *context = "cv::ui::ToneCurveWidget";
    m_channelSelector->clear();
    m_channelSelector->addSegment(tr("RGB"), QString(),
                                  QCoreApplication::translate(context, "Edit the curve of all color channels"));
    m_channelSelector->addSegment(tr("R"), QString(), QCoreApplication::translate(context, "Red channel curve"));
    m_channelSelector->addSegment(tr("G"), QString(), QCoreApplication::translate(context, "Green channel curve"));
    m_channelSelector->addSegment(tr("B"), QString(), QCoreApplication::translate(context, "Blue channel curve"));
    if (m_alphaEnabled)
        m_channelSelector->addSegment(tr("A"), QString(), QCoreApplication::translate(context, "Alpha channel curve"));
    m_channelSelector->setCurrentIndex(int(m_channel));
}

void ToneCurveWidget::layoutSelector()
{
    m_channelSelector->setVisible(m_showChannelSelector);
    if (!m_showChannelSelector)
        return;
    const QSize hint = m_channelSelector->sizeHint();
    // At least 180 pixels wide where the widget allows: a hint of 150 gives 180 in a widget of
    // 264, and 128 in one of 140.
    m_channelSelector->setGeometry(6, 6, std::max(std::min(width() - 12, std::max(hint.width(), 180)), 40), hint.height());
}

void ToneCurveWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSelector();
}

void ToneCurveWidget::selectChannel(int index)
{
    finishEditing();
    m_channel = Channel(index);
    m_selectedPoint = -1;
    update();
    emit channelChanged(m_channel);
}

int ToneCurveWidget::topMargin() const
{
    // The selector starts at 6, which leaves 4 pixels between it and the plot.
    return m_showChannelSelector ? m_channelSelector->sizeHint().height() + 10 : 6;
}

int ToneCurveWidget::heightForWidth(int width) const
{
    // A square plot of width - 12 plus the 20 pixels below it makes width + 8; 36 is the smallest
    // plot, 16, plus the same 20. This must agree with plotRect().
    return topMargin() + (width - 12 > 16 ? width + 8 : 36);
}

QSize ToneCurveWidget::sizeHint() const
{
    return QSize(264, heightForWidth(264));
}

QSize ToneCurveWidget::minimumSizeHint() const
{
    return QSize(140, heightForWidth(140));
}

// The largest square that fits, centred across, with room below for the In/Out line. The side is
// never under 16, so toCurve() does not divide by zero.
QRect ToneCurveWidget::plotRect() const
{
    const int top = topMargin();
    const int side = std::max(std::min(width() - 12, height() - top - 20), 16);
    return QRect((width() - 12 - side) / 2 + 6, top, side, side);
}

// Curve y grows upwards and widget y downwards. In a plot at (6, 6) with side 252, (0.5, 0.25)
// lands at (132, 195).
QPointF ToneCurveWidget::toWidget(double x, double y) const
{
    const QRectF plot(plotRect());
    return QPointF(plot.left() + x * plot.width(), plot.top() + (1 - y) * plot.height());
}

// The inverse of toWidget(), except that positions outside the plot are pulled to its edge.
QPointF ToneCurveWidget::toCurve(const QPointF &position) const
{
    const QRectF plot(plotRect());
    return QPointF(std::clamp((position.x() - plot.left()) / plot.width(), 0.0, 1.0),
                   std::clamp(1 - (position.y() - plot.top()) / plot.height(), 0.0, 1.0));
}

QList<QPointF> ToneCurveWidget::shownPoints() const
{
    const QList<QPointF> &points = m_curves[int(m_channel)];
    return points.size() >= 2 ? points : identityPoints();
}

// Gives the nearest shown point within reach, or -1. At equal distance the later point wins.
int ToneCurveWidget::pointAt(const QPointF &position) const
{
    const QList<QPointF> points = shownPoints();
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < points.size(); ++i) {
        const QPointF at = toWidget(points.at(i).x(), points.at(i).y());
        const double distance = std::hypot(at.x() - position.x(), at.y() - position.y());
        if (distance <= hitDistance && (best < 0 || distance <= bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Gives an untouched curve real points to edit. A caller that then changes nothing must call
// normalizeCurve(), or the identity pair would stay stored in place of the empty list.
void ToneCurveWidget::ensureDefault()
{
    if (current().size() <= 1)
        current() = identityPoints();
}

void ToneCurveWidget::normalizeCurve()
{
    if (isIdentityPair(current()))
        current().clear();
}

void ToneCurveWidget::emitCurveChanged()
{
    // Only the first change of a session announces it, and does so before the change itself is
    // reported.
    if (!m_editing) {
        m_editing = true;
        emit editingStarted();
    }
    update();
    emit curveChanged(m_channel, current());
}

void ToneCurveWidget::finishEditing()
{
    m_editTimer.stop();
    if (!m_editing)
        return;
    // Cleared before the signal, so a slot that comes back here does not announce the end twice.
    m_editing = false;
    emit editingFinished();
}

void ToneCurveWidget::movePoint(int index, double x, double y)
{
    ensureDefault();
    QList<QPointF> &points = current();
    if (index < 0 || index >= points.size()) {
        normalizeCurve();
        return;
    }
    const QPointF old = points.at(index);
    // A point cannot pass its neighbours; the first and last may move inwards too, bounded by 0
    // and 1 on their outer side.
    const double lo = index > 0 ? points.at(index - 1).x() + minimumGap : 0.0;
    const double hi = index < points.size() - 1 ? points.at(index + 1).x() - minimumGap : 1.0;
    // Neighbours under two gaps apart leave no valid range, and std::clamp requires lo <= hi, so x
    // then stays. With neighbours at 0.40 and 0.41, lo is 0.41 and hi 0.40.
    const double newX = round4(lo <= hi ? std::clamp(x, lo, hi) : old.x());
    const double newY = round4(std::clamp(y, 0.0, 1.0));
    if (QPointF(newX, newY) == old) {
        normalizeCurve();
        return;
    }
    points[index] = QPointF(newX, newY);
    // A point moved back onto the identity empties the list, and listeners then receive the empty
    // list.
    normalizeCurve();
    emitCurveChanged();
}

void ToneCurveWidget::removePoint(int index)
{
    QList<QPointF> &points = current();
    // The first and last points cannot be removed, so a stored curve keeps at least two.
    if (points.size() <= 2 || index <= 0 || index >= points.size() - 1)
        return;
    points.removeAt(index);
    m_selectedPoint = -1;
    normalizeCurve();
    emitCurveChanged();
}

// Selects the point under the position and starts dragging it; a press elsewhere in the plot first
// adds a point. The session that an added point opens stays open until the button is released.
void ToneCurveWidget::pressAt(const QPointF &position)
{
    finishEditing();
    m_pointRemoved = false;
    int p = pointAt(position);
    if (p < 0 && QRectF(plotRect()).adjusted(-1, -1, 1, 1).contains(position)) {
        ensureDefault();
        QList<QPointF> &points = current();
        const double x = round4(toCurve(position).x());
        // The first point not left of x gives the index that keeps the list sorted.
        p = int(std::find_if(points.begin(), points.end(), [x](const QPointF &q) { return q.x() >= x; }) - points.begin());
        const bool nearEarlier = p > 0 && x - points.at(p - 1).x() < minimumGap;
        const bool nearLater = p < points.size() && points.at(p).x() - x < minimumGap;
        if (nearEarlier || nearLater) {
            // Too close to a neighbour for a new point, so that neighbour is taken instead. Its
            // index stays valid if the list is emptied here, because shownPoints() then gives the
            // same two corners.
            normalizeCurve();
            if (nearEarlier)
                --p;
        } else {
            // The new point lies on the curve at the pressed x, not at the pressed height. On an
            // untouched curve, a press at x = 0.5 inserts (0.5, 0.5) at index 1.
            const double y = round4(std::clamp(evaluate(points, x), 0.0, 1.0));
            points.insert(p, QPointF(x, y));
            m_selectedPoint = p;
            emitCurveChanged();
        }
    }
    if (p < 0) {
        m_selectedPoint = -1;
    } else {
        m_selectedPoint = p;
        m_dragging = true;
        const QPointF point = shownPoints().at(p);
        // Added to each later position, so the point follows the mouse without first jumping to
        // it.
        m_grabOffset = toWidget(point.x(), point.y()) - position;
    }
    update();
}

void ToneCurveWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressAt(event->position());
    event->accept();
}

void ToneCurveWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    const QPointF pos = event->position();
    const QRectF plot(plotRect());
    if (!m_dragging) {
        setCursor(plot.contains(pos) ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    const bool off = pos.x() < plot.left() - offPlotDistance || pos.x() > plot.right() + offPlotDistance
                     || pos.y() < plot.top() - offPlotDistance || pos.y() > plot.bottom() + offPlotDistance;
    // The point was dragged out earlier in this drag. Back near the plot it is inserted again by
    // its old x, and the code below then moves it to the mouse.
    if (m_pointRemoved) {
        if (off)
            return;
        ensureDefault();
        QList<QPointF> &points = current();
        const double x = m_removedPoint.x();
        const int at = int(std::find_if(points.begin(), points.end(), [x](const QPointF &q) { return q.x() >= x; })
                           - points.begin());
        points.insert(at, m_removedPoint);
        m_selectedPoint = at;
        m_pointRemoved = false;
        emitCurveChanged();
    } else if (off) {
        // Dragging an inner point far enough out removes it for now and remembers it. End points
        // fall through and follow the mouse along the edge.
        QList<QPointF> &points = current();
        if (points.size() > 2 && m_selectedPoint > 0 && m_selectedPoint < points.size() - 1) {
            m_removedPoint = points.takeAt(m_selectedPoint);
            m_pointRemoved = true;
            normalizeCurve();
            emitCurveChanged();
            return;
        }
    }
    const QPointF target = toCurve(pos + m_grabOffset);
    movePoint(m_selectedPoint, target.x(), target.y());
}

void ToneCurveWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    // Released while outside, so the removal is final and the index no longer means that point.
    if (m_pointRemoved)
        m_selectedPoint = -1;
    m_dragging = false;
    m_pointRemoved = false;
    finishEditing();
    update();
}

void ToneCurveWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const int p = pointAt(event->position());
    if (p < 0) {
        pressAt(event->position());
    } else {
        // Ends the drag state, so the release that follows a double click does nothing. The calls
        // around removePoint() make the removal a session of its own.
        m_dragging = false;
        finishEditing();
        removePoint(p);
        finishEditing();
    }
    event->accept();
}

// Adds a point on the curve in the middle of the widest gap, as a session of its own. The first of
// equally wide gaps is taken; on an untouched curve this gives (0.5, 0.5) at index 1.
void ToneCurveWidget::insertInWidestGap()
{
    finishEditing();
    ensureDefault();
    QList<QPointF> &points = current();
    int widest = 0;
    for (int k = 1; k + 1 < points.size(); ++k)
        if (points.at(k + 1).x() - points.at(k).x() > points.at(widest + 1).x() - points.at(widest).x())
            widest = k;
    const double gap = points.at(widest + 1).x() - points.at(widest).x();
    // The midpoint would be closer than minimumGap to both neighbours.
    if (gap < 2 * minimumGap) {
        normalizeCurve();
        return;
    }
    const double x = round4((points.at(widest).x() + points.at(widest + 1).x()) / 2);
    const double y = round4(std::clamp(evaluate(points, x), 0.0, 1.0));
    points.insert(widest + 1, QPointF(x, y));
    m_selectedPoint = widest + 1;
    emitCurveChanged();
    finishEditing();
}

void ToneCurveWidget::keyPressEvent(QKeyEvent *event)
{
    // One step is one level on the 0..255 scale of the In/Out line, or ten with Shift.
    const double step = (event->modifiers() & Qt::ShiftModifier ? 10.0 : 1.0) / 255.0;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int shown = int(shownPoints().size());
    const bool selected = m_selectedPoint >= 0 && m_selectedPoint < shown;
    const int key = event->key();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (ctrl && (key == Qt::Key_Left || key == Qt::Key_Right)) {
            finishEditing();
            // With no selection the index is -1, and either key then selects the first point.
            m_selectedPoint = std::clamp(m_selectedPoint + (key == Qt::Key_Left ? -1 : 1), 0, shown - 1);
            update();
            return;
        }
        if (!selected) {
            // The first arrow key only selects, preferring an inner point, and moves nothing.
            m_selectedPoint = shown > 2 ? 1 : 0;
            update();
            return;
        }
        const QPointF point = shownPoints().at(m_selectedPoint);
        const double dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0.0;
        const double dy = key == Qt::Key_Up ? step : key == Qt::Key_Down ? -step : 0.0;
        movePoint(m_selectedPoint, point.x() + dx, point.y() + dy);
        // Each step restarts the timer, so a run of key presses stays one session. A step that
        // changed nothing opens none.
        if (m_editing)
            m_editTimer.start();
        return;
    }
    case Qt::Key_Insert:
        insertInWidestGap();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (selected) {
            finishEditing();
            removePoint(m_selectedPoint);
            finishEditing();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ToneCurveWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Closes a keyboard edit at once instead of waiting for the timer; the repaint changes the
    // frame's colour.
    finishEditing();
    update();
}

QPolygonF ToneCurveWidget::curvePolygon(const QList<QPointF> &points) const
{
    // One step per device pixel: a plot 252 wide at a ratio of 2 gives 504 steps and 505 points.
    const int n = std::max(int(std::lround(plotRect().width() * devicePixelRatioF())), 2);
    QPolygonF polygon;
    polygon.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        const double x = double(i) / n;
        polygon << toWidget(x, std::clamp(evaluate(points, x), 0.0, 1.0));
    }
    return polygon;
}

QColor ToneCurveWidget::channelColor(int channel) const
{
    static const Theme::Role roles[5] = {Theme::text, Theme::histogramRed, Theme::histogramGreen, Theme::histogramBlue,
                                         Theme::textDim};
    return Theme::color(roles[std::clamp(channel, 0, 4)]);
}

void ToneCurveWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect plot = plotRect();
    const double side = plot.width();
    painter.fillRect(plot, Theme::color(Theme::input));

    if (m_showHistogram) {
        // From the channel order RGB, R, G, B, A to the order of the histograms passed to
        // setHistograms().
        static const int histogramOf[5] = {3, 0, 1, 2, 4};
        const Bins &bins = m_histograms[histogramOf[int(m_channel)]];
        // The end bins 0 and 255 do not count, as a spike of pure black or white would flatten the
        // rest. The minimum of 1 avoids dividing by zero for empty bins.
        const double peak = std::max<double>(1.0, *std::max_element(bins.begin() + 1, bins.begin() + 255));
        QPainterPath area(QPointF(plot.left(), plot.top() + side));
        // The highest inner bin reaches 90 % of the plot's height, and a higher end bin is cut off
        // there.
        for (int j = 0; j < 256; ++j)
            area.lineTo(plot.left() + side * j / 255.0, plot.top() + side - side * std::min(bins[j] / peak, 1.0) * 0.9);
        area.lineTo(plot.left() + side, plot.top() + side);
        area.closeSubpath();
        QColor fill = Theme::color(Theme::textDim);
        fill.setAlpha(60);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(area, fill);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor grid = Theme::color(Theme::borderLight);
    grid.setAlpha(120);
    painter.setPen(QPen(grid, 1));
    for (int i = 1; i <= 3; ++i) {
        const int offset = int(std::lround(i * side / 4.0));
        painter.drawLine(plot.left(), plot.top() + offset, plot.left() + plot.width(), plot.top() + offset);
        painter.drawLine(plot.left() + offset, plot.top(), plot.left() + offset, plot.top() + plot.height());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::color(Theme::textDisabled), 1, Qt::DashLine));
    painter.drawLine(QPointF(plot.left(), plot.top() + side), QPointF(plot.left() + side, plot.top()));

    painter.save();
    // One pixel of slack keeps a line that runs along the plot's edge from being cut.
    painter.setClipRect(plot.adjusted(-1, -1, 1, 1));
    painter.setBrush(Qt::NoBrush);
    for (int c = 0; c < 5; ++c) {
        // Untouched channels are left out, as they would only cover the diagonal.
        if (c == int(m_channel) || m_curves[c].isEmpty())
            continue;
        QColor faint = channelColor(c);
        faint.setAlpha(90);
        painter.setPen(QPen(faint, 1));
        painter.drawPolyline(curvePolygon(m_curves[c]));
    }
    const QList<QPointF> shown = shownPoints();
    const QColor ink = channelColor(int(m_channel));
    painter.setPen(QPen(ink, 1.5));
    painter.drawPolyline(curvePolygon(shown));
    painter.restore();

    for (int i = 0; i < shown.size(); ++i) {
        // While a point is dragged out, the index is still kept for its return but may now name
        // another point, so nothing is marked.
        const bool isSelected = i == m_selectedPoint && !m_pointRemoved;
        painter.setPen(QPen(isSelected ? Theme::color(Theme::accent) : ink, 1.5));
        painter.setBrush(Theme::color(isSelected ? Theme::accent : Theme::input));
        painter.drawEllipse(toWidget(shown.at(i).x(), shown.at(i).y()), 3.5, 3.5);
    }
    if (m_selectedPoint >= 0 && m_selectedPoint < shown.size() && !m_pointRemoved) {
        const QPointF p = shown.at(m_selectedPoint);
        painter.setFont(Theme::smallFont());
        painter.setPen(Theme::color(Theme::textDim));
        // Shows the coordinates as 0..255 levels, so 0.5 reads as 128.
        painter.drawText(QRect(plot.left(), plot.bottom() + 1, plot.width(), 14), Qt::AlignCenter,
                         tr("In %1   Out %2").arg(std::lround(p.x() * 255)).arg(std::lround(p.y() * 255)));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Theme::color(hasFocus() ? Theme::accent : Theme::borderLight));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline extends past its rectangle on the right and bottom, so the rectangle is
    // made one smaller to stay on the plot.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
}

} // namespace cv::ui
