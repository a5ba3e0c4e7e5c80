#pragma once

#include "core/Types.h"

#include <QPointer>
#include <QWidget>

namespace cv::ui::multitrack {

class Controller;

// The header of one shown automation lane, on the lane's row below its track's header: what
// the lane drives, its value at the playhead, its keyframe count and whether it is enabled.
// Any left click or context request opens the controller's lane menu; it edits nothing
// itself. Main thread only.
class LaneHeader : public QWidget
{
    Q_OBJECT
public:
    LaneHeader(Controller *controller, core::Id trackId, core::Id laneId, QWidget *parent = nullptr);

    core::Id trackId() const { return m_trackId; }
    core::Id laneId() const { return m_laneId; }
    // The lane's value at the playhead in its own terms; empty when the lane is gone.
    QString valueText() const;
    // Repaints when the value at the playhead no longer reads as the one painted last: the
    // playhead moves on every tick, the value seldom does.
    void refreshValue();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void openMenu(const QPoint &globalPos);

    QPointer<Controller> m_controller;
    core::Id m_trackId;
    core::Id m_laneId;
    QString m_shownValue;
};

} // namespace cv::ui::multitrack
