#pragma once

#include "ui/panels/framework/PlotWidget.h"

#include <QPointer>

namespace cv::ui::panels {

class EffectBinding;

// Whether the event comes within the double-click interval of the press at `pressStamp`, by
// the events' own times, which Qt decides a double click by, however late the events are
// handled here. The handle plots use it to keep the point a double click's first press
// added and to end the drag its second press opened.
bool inDoubleClickOf(quint64 pressStamp, const QMouseEvent *event);

// A plot whose content has handles to drag (envelope points, curve knees, delay taps, band
// edges). The base hit-tests (the nearest enabled handle within 9 pixels, the lower index on
// a tie), tracks the hovered handle, and wraps each drag in one gesture on the binding: a
// left press on a handle opens it with moveUndoText, the left release (or hiding) closes it.
// A left press on empty space adds a handle when addUndoText is not empty (the new handle
// follows the mouse at once), else reports emptyClicked; a right press or a double click
// on a handle removes it, except the handle the double click's own first press added, so
// a double click on empty space leaves one new handle. The subclass says where its handles are and writes the
// parameters through the binding. Once the binding is gone presses are ignored.
// Main thread only.
class MoreHandlePlot : public PlotWidget
{
    Q_OBJECT
public:
    static constexpr double hitRadius = 9.0;

    MoreHandlePlot(EffectBinding *binding, QWidget *parent);

    // The enabled handle nearest to pos within 9 pixels; -1 for none.
    int handleAt(QPointF pos) const;
    int dragIndex() const { return m_dragIndex; }
    int hoverIndex() const { return m_hoverIndex; }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    virtual int handleCount() const = 0;
    virtual QPointF handlePosition(int index) const = 0; // widget pixels
    virtual bool handleEnabled(int index) const;
    virtual double handleDistance(int index, QPointF pos) const;
    virtual QString moveUndoText(int index) const = 0;
    virtual void moveHandle(int index, QPointF pos) = 0;
    // Removing writes its own undo step: the base opens no gesture for it.
    virtual void removeHandle(int index);
    // The new handle's index, -1 when refused.
    virtual int addHandleAt(QPointF pos);
    // Empty: adding is off.
    virtual QString addUndoText() const;
    virtual void emptyClicked(QPointF pos);
    virtual void dragFinished();

    EffectBinding *binding() const { return m_binding.data(); }

private:
    void finishDrag();

    QPointer<EffectBinding> m_binding;
    int m_dragIndex = -1;
    int m_hoverIndex = -1;
    quint64 m_dragStamp = 0; // the event time of the press that opened the drag on a handle
    int m_justAdded = -1;
    quint64 m_addedStamp = 0; // the event time of the press that added m_justAdded
};

} // namespace cv::ui::panels
