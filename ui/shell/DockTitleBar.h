#pragma once

#include <QWidget>

class QDockWidget;
class QToolButton;

namespace cv::ui {

// The slim title bar of a docked panel: its title on the left, a close button on the right,
// an accent stripe while the keyboard focus is inside the panel, and no height at all while
// the panel is a tab of a group (the tab then shows the title and a close button). Mouse
// events pass through to the dock, which moves, floats and re-docks the panel as with the
// platform's own title bar.
//
// Main thread only; a child of its dock.
class DockTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit DockTitleBar(QDockWidget *dock);

    static constexpr int barHeight = 22;

    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }
    QToolButton *closeButton() const { return m_closeButton; }
    // Where the title is drawn: left of the close button.
    QRect textRect() const;
    // The dock reserves the height its title bar hints, so the hint is the bar's own height.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QDockWidget *m_dock;
    QToolButton *m_closeButton;
    bool m_active = false;
    bool m_collapsed = false;
};

} // namespace cv::ui
