#pragma once

#include "core/Types.h"
#include "ui/multitrack/TrackControlBinding.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;

namespace cv::model {
class Session;
struct Track;
}

namespace cv::ui::multitrack {

class Controller;
class DbField;
class EqThumb;
class FlatButton;
class HeaderColumn;
class Knob;
class LaneHeader;
class LetterButton;
class MeterBar;
class PanField;
class RackStrip;
class SendsStrip;

// The controls of one track beside the timeline: colour, name, mute, solo, arm and monitor,
// volume and pan knobs with their fields, automation mode, lanes toggle, routing, meter, EQ
// thumbnail and the first rack and send slots; the rows shown follow the header's height.
// Dragging the bottom edge sets the track's height, dragging the header reorders the tracks.
// It holds only widgets, its track's id and the state of a mouse gesture. Main thread only.
class TrackHeader : public QWidget
{
    Q_OBJECT
public:
    TrackHeader(Controller *controller, core::Id trackId, HeaderColumn *column);
    ~TrackHeader() override;

    core::Id trackId() const { return m_trackId; }
    // The track in the controller's current snapshot; null when gone.
    const model::Track *track() const;
    void refresh();
    void refreshValues();
    void layoutControls();
    // Gives the name edit the focus with its text selected.
    void startRename();
    QLineEdit *nameEdit() const { return m_nameEdit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class DragMode { None = 0, Pressed = 1, Height = 2, Reorder = 3 };

    // Closes the grouped height step on the session it was opened on, when one is open.
    void endHeightGesture(bool cancel);
    void endReorder();

    QPointer<Controller> m_controller;
    HeaderColumn *m_column;
    core::Id m_trackId;
    QLineEdit *m_nameEdit;
    LetterButton *m_muteButton;
    LetterButton *m_soloButton;
    LetterButton *m_armButton;
    LetterButton *m_monitorButton;
    Knob *m_volumeKnob;
    DbField *m_volumeField;
    Knob *m_panKnob;
    PanField *m_panField;
    FlatButton *m_automationModeButton;
    FlatButton *m_lanesToggle;
    FlatButton *m_inputButton;
    FlatButton *m_outputButton;
    MeterBar *m_meter;
    RackStrip *m_rack;
    SendsStrip *m_sends;
    EqThumb *m_eqThumb;
    std::unique_ptr<TrackControlBinding> m_binding;
    DragMode m_dragMode = DragMode::None;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_startHeight = 0;
    bool m_heightGestureOpen = false;
    QPointer<model::Session> m_heightSession;
    QColor m_color;
};

// The column of track and lane headers left of the clip area, on exactly the rows the clip
// area draws and scrolled with it. Main thread only.
class HeaderColumn : public QWidget
{
    Q_OBJECT
public:
    HeaderColumn(Controller *controller, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    TrackHeader *header(core::Id trackId) const { return m_headers.value(trackId); }
    const QList<LaneHeader *> &laneHeaders() const { return m_laneHeaders; }
    QWidget *reorderLine() const { return m_reorderLine; }

    // The index a reordered track would take if dropped at the global y; -1 without a session.
    int reorderIndex(core::Id trackId, int globalY) const;
    void showReorderLine(core::Id trackId, int globalY);
    void hideReorderLine();

public slots:
    void rebuild();
    void layoutHeaders();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The other tracks a reorder can land between, in order, with their block's top and height.
    struct Candidate {
        core::Id track;
        int top;
        int height;
    };
    QList<Candidate> reorderCandidates(core::Id trackId) const;
    void dropAllHeaders();
    void onTick();
    void onRenameRequested(core::Id trackId);

    QPointer<Controller> m_controller;
    QHash<core::Id, TrackHeader *> m_headers;
    QList<LaneHeader *> m_laneHeaders;
    QWidget *m_reorderLine;
};

} // namespace cv::ui::multitrack
