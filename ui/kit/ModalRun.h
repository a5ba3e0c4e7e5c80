#pragma once

// A menu or dialog run with exec() spins an event loop of its own while the code that opened
// it is still on the stack. Whatever that loop delivers (a file handed over by a second start,
// a finished job that activates its result, an item closed from a panel) may rebuild a view,
// and a widget deleted then, or by deleteLater() (which that inner loop also runs), pulls the
// widget, its menu and its handler out from under the running exec(). Views therefore retire
// the widgets a rebuild drops: hidden at once, deleted only once no menu or dialog runs.
//
// Main thread only.

#include <QWidget>

namespace cv::ui {

// Marks the span of one exec() of a menu or dialog (or of a test hook standing in for it).
// When the last one ends, the widgets retired meanwhile go.
class ModalRun
{
public:
    ModalRun();
    ~ModalRun();
    ModalRun(const ModalRun &) = delete;
    ModalRun &operator=(const ModalRun &) = delete;

    // True while a ModalRun is open or a popup or modal window is shown.
    static bool active();
};

// Hides WIDGET and deletes it once no menu or dialog runs: later, never during this call.
// The caller has already dropped every pointer it keeps to it.
void retireWidget(QWidget *widget);

} // namespace cv::ui
