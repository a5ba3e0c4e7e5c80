#include "ui/panels/effects/MoreHandlePlot.h"

#include "ui/panels/effects/EffectBinding.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace cv::ui::panels {

MoreHandlePlot::MoreHandlePlot(EffectBinding *binding, QWidget *parent)
    : PlotWidget(parent), m_binding(binding)
{
    setMouseTracking(true);
}

int MoreHandlePlot::handleAt(QPointF pos) const
{
    int best = -1;
    double bestDistance = hitRadius;
    for (int i = 0; i < handleCount(); ++i) {
        if (!handleEnabled(i))
            continue;
        const double d = handleDistance(i, pos);
        // Strictly nearer only: on a tie the lower index stays.
        if (d <= bestDistance && (best < 0 || d < bestDistance)) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool MoreHandlePlot::handleEnabled(int) const
{
    return true;
}

double MoreHandlePlot::handleDistance(int index, QPointF pos) const
{
    const QPointF d = pos - handlePosition(index);
    return std::hypot(d.x(), d.y());
}

void MoreHandlePlot::removeHandle(int)
{
}

int MoreHandlePlot::addHandleAt(QPointF)
{
    return -1;
}

QString MoreHandlePlot::addUndoText() const
{
    return {};
}

void MoreHandlePlot::emptyClicked(QPointF)
{
}

void MoreHandlePlot::dragFinished()
{
}

bool MoreHandlePlot::event(QEvent *event)
{
    // A disabled widget gets no mouse events from QWidget, but the handle under the mouse
    // still shows while the plot waits to be enabled again.
    if (event->type() == QEvent::MouseMove && !isEnabled()) {
        mouseMoveEvent(static_cast<QMouseEvent *>(event));
        return true;
    }
    return PlotWidget::event(event);
}

void MoreHandlePlot::mousePressEvent(QMouseEvent *event)
{
    if (!m_binding || !isEnabled())
        return;
    const QPointF pos = event->position();
    const int i = handleAt(pos);
    if (event->button() == Qt::RightButton) {
        if (i >= 0 && m_dragIndex < 0)
            removeHandle(i);
        return;
    }
    if (event->button() != Qt::LeftButton || m_dragIndex >= 0)
        return;
    // A second press before the double click lands on the handle the first press added:
    // it stays the just-added one, so the double click keeps it.
    if (!(i >= 0 && i == m_justAdded && inDoubleClickOf(m_addedStamp, event)))
        m_justAdded = -1;
    if (i >= 0) {
        m_binding->beginGesture(moveUndoText(i));
        m_dragIndex = i;
        m_dragStamp = event->timestamp();
        update();
        return;
    }
    const QString text = addUndoText();
    if (!text.isEmpty()) {
        m_binding->beginGesture(text);
        const int added = addHandleAt(pos);
        if (added >= 0) {
            m_dragIndex = added;
            m_justAdded = added;
            m_addedStamp = event->timestamp();
            update();
            return;
        }
        if (m_binding)
            m_binding->endGesture();
    }
    emptyClicked(pos);
}

void MoreHandlePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_dragIndex < 0) {
        const int hovered = handleAt(pos);
        if (hovered != m_hoverIndex) {
            m_hoverIndex = hovered;
            update();
        }
        return;
    }
    if (m_binding)
        moveHandle(m_dragIndex, pos);
}

void MoreHandlePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        finishDrag();
}

void MoreHandlePlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_binding || !isEnabled() || event->button() != Qt::LeftButton)
        return;
    const int i = handleAt(event->position());
    if (m_dragIndex >= 0) {
        // Only the drag the double click's own second press opened on this handle ends here
        // (nothing moved yet); a double click elsewhere during a drag does nothing.
        if (i != m_dragIndex || !inDoubleClickOf(m_dragStamp, event))
            return;
        finishDrag();
    }
    if (i >= 0 && !(i == m_justAdded && inDoubleClickOf(m_addedStamp, event)))
        removeHandle(i);
    m_justAdded = -1;
}

bool inDoubleClickOf(quint64 pressStamp, const QMouseEvent *event)
{
    return event->timestamp() >= pressStamp
           && event->timestamp() - pressStamp <= quint64(QApplication::doubleClickInterval());
}

void MoreHandlePlot::leaveEvent(QEvent *event)
{
    if (m_hoverIndex >= 0 && m_dragIndex < 0) {
        m_hoverIndex = -1;
        update();
    }
    PlotWidget::leaveEvent(event);
}

void MoreHandlePlot::hideEvent(QHideEvent *event)
{
    finishDrag();
    PlotWidget::hideEvent(event);
}

void MoreHandlePlot::finishDrag()
{
    if (m_dragIndex < 0)
        return;
    m_dragIndex = -1;
    if (m_binding)
        m_binding->endGesture();
    dragFinished();
    update();
}

} // namespace cv::ui::panels
