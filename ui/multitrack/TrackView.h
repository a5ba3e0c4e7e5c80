#pragma once

#include <QPointer>
#include <QWidget>

namespace cv::ui::multitrack {

class Controller;

// The timeline page of the multitrack panel. It holds no state of its own: it shows the
// controller's rows with the clips of the bound session as blocks at the controller's zoom
// and scroll, with the playhead, and tells the controller its size. The ruler, the track
// headers and the clip area's tools take their places here as they come. Its slots are the
// view commands the editor's commands reach by name.
class TrackView : public QWidget
{
    Q_OBJECT
public:
    explicit TrackView(Controller *controller, QWidget *parent = nullptr);

    Controller *controller() const { return m_controller.data(); }

public slots:
    // Moves the playhead there and scrolls it into view.
    void locate(qlonglong frames);
    // Starts (true) or stops recording; true when it started, or when it ran and stopped.
    bool recordSession(bool start);
    void zoomIn();
    void zoomOut();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The pixel column zooming keeps in place: the playhead's when it is in view, else the middle.
    double zoomAnchor() const;

    QPointer<Controller> m_controller;
};

} // namespace cv::ui::multitrack
