#pragma once

#include "core/Types.h"
#include "model/EffectRack.h"
#include "model/Track.h"

#include <optional>

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace cv::model {
struct RackRef;
}

namespace cv::ui::multitrack {

class Controller;

// Both strips list one entry per 18-pixel row, with an extra last row that invites a new
// entry while the list holds fewer than 16. They keep no copy of the model: every paint and
// event reads the controller's current snapshot, and every change is a session command.
inline constexpr int kStripRowHeight = 18;

// The first rows of one effect rack (a track's or a clip's): a power dot and the name per
// effect, reordering by drag, inserting from the effects menu, the editor on double-click.
class RackStrip : public QWidget
{
    Q_OBJECT
public:
    explicit RackStrip(Controller *controller, QWidget *parent = nullptr);

    void setRows(int n);
    int rows() const { return m_rows; }
    void setTarget(const model::RackRef &target);
    core::Id targetTrack() const { return m_track; }
    core::Id targetClip() const { return m_clip; }
    // A copy of the rack shown; none without a session, track or clip.
    std::optional<model::EffectRack> rack() const;
    // Rows drawn: the entries and the extra row, at most `rows`.
    int shownRows() const;
    // The row under the point; -1 outside the rows shown.
    int rowAt(const QPoint &point) const;
    QRect rowRect(int row) const;
    void showMenu(int index, const QPoint &globalPos);
    void insertAt(int index);
    void toggleBypass(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, kStripRowHeight}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    model::RackRef ref() const;
    int effectCount() const;
    QRect dotHitRect(int row) const;

    QPointer<Controller> m_controller;
    core::Id m_track = 0;
    core::Id m_clip = 0;
    int m_rows = 4;
    int m_pressRow = -1;
    int m_dropRow = -1;
    int m_hoverRow = -1;
    bool m_dragging = false;
    bool m_pressedOnPower = false;
    QPoint m_pressPos;
};

// The first rows of a track's sends: destination, level (dragged like a fader: 200 pixels
// cover the volume taper) and a pre/post badge; a click opens the send's menu.
class SendsStrip : public QWidget
{
    Q_OBJECT
public:
    explicit SendsStrip(Controller *controller, QWidget *parent = nullptr);

    void setRows(int n);
    int rows() const { return m_rows; }
    void setTrack(core::Id track);
    core::Id track() const { return m_trackId; }
    int shownRows() const;
    QRect levelBox(int row) const;
    QRect badgeRect(int row) const;
    void showMenu(int row, const QPoint &globalPos);
    bool isDragging() const { return m_dragging; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, kStripRowHeight}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The track's sends in the current snapshot; empty without one.
    QList<model::Send> sends() const;
    model::AutomationTarget levelTarget(core::Id send) const;

    QPointer<Controller> m_controller;
    core::Id m_trackId = 0;
    int m_rows = 3;
    int m_dragRow = -1;
    core::Id m_dragSend = 0;
    bool m_dragging = false;
    double m_dragPos = 0.0;
    double m_lastX = 0.0;
    QPoint m_pressPos;
};

// updateGeometry and a repaint: owners call it after a model change, since the rows a strip
// shows depend on the model.
void refreshGeometry(QWidget *widget);

} // namespace cv::ui::multitrack
