#pragma once

#include "core/Types.h"
#include "model/Marker.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace cv::model {
class Session;
}

namespace cv::ui::multitrack {

class Controller;

// The 34-pixel time strip above the clip area, on the same x axis: ticks and labels in the
// current time format (or bars and beats), the time selection, the loop, the session markers
// and the playhead. A press moves the playhead, a drag scrubs while stopped, Shift-drag
// selects time, a marker flag drags its marker (one undo step, Escape puts it back), the
// wheel zooms about the pointer. It reads the controller's snapshot on every paint and
// event and keeps no data of its own but the playhead it shows.
class Ruler : public QWidget
{
    Q_OBJECT
public:
    enum class DragMode : int { None = 0, Locate = 1, MoveMarker = 2, SelectRange = 3 };

    explicit Ruler(Controller *controller, QWidget *parent = nullptr);
    ~Ruler() override;

    QSize sizeHint() const override;
    // Where each marker's flag and name stand, in the order of the list: the flag with its
    // name is what a press picks up.
    struct MarkerFlag {
        QRectF rect;
        double nameLeft = 0.0;
    };
    QList<MarkerFlag> markerFlags(const model::MarkerList &markers) const;
    DragMode dragMode() const { return m_dragMode; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void onTick();
    int playheadColumn(core::Frames frame) const;
    core::Frames frameUnder(double x) const;
    double xOf(double frame) const;
    void paintTimeTicks(QPainter &painter, core::Frames start, core::Frames end, int rate);
    void paintBarTicks(QPainter &painter, core::Frames start, core::Frames end, int rate);
    // Ends (commit) or cancels the marker gesture, only on the session that opened it.
    void closeGesture(bool commit);

    QPointer<Controller> m_controller;
    DragMode m_dragMode = DragMode::None;
    core::Id m_markerId = 0;
    core::Frames m_pressFrame = 0;
    core::Frames m_grabOffset = 0;
    bool m_gestureOpen = false;
    QPointer<model::Session> m_gestureSession;
    bool m_scrubbing = false;
    // The playhead the strip shows, taken by the tick that marks its place for painting: a
    // paint draws it there, so the next tick erases what was drawn.
    core::Frames m_shownPlayhead = 0;
};

} // namespace cv::ui::multitrack
