#pragma once

#include <QObject>

namespace cv::ui {

// Keeps a wheel turn over a page that scrolls for the page. A spin box or combo box inside a
// scroll area takes the wheel only while it has the keyboard focus; otherwise the turn goes
// to the nearest scroll area around it, which scrolls, and the value stays. The wheel no
// longer gives such boxes the focus either, or the first notch would hand them the rest.
// One filter on the application serves every panel and dialog, whenever its boxes were
// made. Main thread only.
class ScrollWheelGuard : public QObject
{
    Q_OBJECT
public:
    // Installs the one guard on the application; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace cv::ui
