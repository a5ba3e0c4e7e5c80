#pragma once

#include "model/SessionChange.h"
#include "ui/panels/framework/ViewCommands.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QScrollBar;
class QSpinBox;

namespace cv::ui::multitrack {

class ClipArea;
class Controller;
class HeaderColumn;
class Ruler;

// The timeline page of the multitrack panel: the top bar (tempo and metre, metronome, loop and
// recording buttons, the session format, the playhead time and zoom buttons), the ruler, the
// track header column with its width handle, the clip area and two scroll bars, kept in step
// with the controller. It holds no view or session state of its own. The editor's commands
// reach it through its view commands while a session is active. Main thread only.
class TrackView : public QWidget, public ViewCommands
{
    Q_OBJECT
public:
    explicit TrackView(Controller *controller, QWidget *parent = nullptr);

    Controller *controller() const { return m_controller.data(); }
    Ruler *ruler() const { return m_ruler; }
    HeaderColumn *headerColumn() const { return m_headerColumn; }
    ClipArea *clipArea() const { return m_clipArea; }

    void zoomIn() override;
    void zoomOut() override;
    void zoomFull() override;
    void zoomToSelection() override;
    void locate(qint64 frames) override;
    void deleteSelection() override;
    void selectAll() override;
    void deselectAll() override;
    void copy() override;
    void cut() override;
    void paste() override;
    bool recordSession(bool start) override;
    void addMarker() override;

public slots:
    void record();
    void stopRecording();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTopBar();
    void updateScrollBars();
    void refreshTopBar();
    void applyTempoFields();
    void onModelChanged(const cv::model::SessionChange &change);
    void onTick();
    void onHorizontalScroll(int value);
    void onVerticalScroll(int value);
    // The pixel column zooming keeps in place: the playhead's when it is in view, else the middle.
    double zoomAnchor() const;

    QPointer<Controller> m_controller;
    Ruler *m_ruler = nullptr;
    HeaderColumn *m_headerColumn = nullptr;
    ClipArea *m_clipArea = nullptr;
    QWidget *m_corner = nullptr;
    QScrollBar *m_hScroll = nullptr;
    QScrollBar *m_vScroll = nullptr;
    QDoubleSpinBox *m_tempoField = nullptr;
    QSpinBox *m_beatsPerBarField = nullptr;
    QComboBox *m_beatUnitField = nullptr;
    QLabel *m_playheadLabel = nullptr;
    QLabel *m_sessionInfoLabel = nullptr;
    bool m_updating = false;
};

// The 4-pixel handle between the header column and the clip area that sets the column's width;
// the width is saved when the drag ends.
class WidthHandle : public QWidget
{
public:
    WidthHandle(Controller *controller, QWidget *parent = nullptr);

    bool isDragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<Controller> m_controller;
    bool m_dragging = false;
    double m_pressX = 0.0;
    int m_startWidth = 0;
};

} // namespace cv::ui::multitrack
