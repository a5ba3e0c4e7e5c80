#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QDockWidget;
class QWidget;
class QWindow;

namespace cv::ui {

class MainWindow;

// The main window's own windows over it: floating panels, effect windows, Amplitude
// Statistics, dialogs that leave it usable. They stay above the main window in the order the
// user last used them, the one used last on top, also under a window manager that does not
// keep a window's transients above it. A window the program shows is one the user just asked
// for: it counts as used then, before the window manager gives it the focus (or refuses to).
//
// Main thread only; nothing happens once the window is closing.
class WindowStacking : public QObject
{
    Q_OBJECT
public:
    explicit WindowStacking(MainWindow &window);

    // Floating panels that a layout shows before the window is mapped are held back until it
    // is: a window manager that meets a panel before the window it belongs to manages it as a
    // window of its own, and openbox, for one, then stacks it under the main window at the
    // window's next raise and keeps it there.
    void holdFloatingPanels();
    // The held panels shown. Also before a layout is saved, so the arrangement of a window that
    // was never shown keeps them.
    void releaseFloatingPanels();
    // Once the window manager has mapped the window.
    void windowMapped();
    // The window's own shown windows raised over it, the least recently used first.
    void raiseOwnWindows();
protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window's own shown windows in the order raiseOwnWindows raises them: the one to end
    // on top last.
    QList<QWidget *> stackingOrder();
    void noteFocus(QWindow *focused);
    void noteUsed(QWidget *window);
    bool isOwnWindow(const QWidget *widget) const;
    QList<QWidget *> ownWindows() const;

    MainWindow &m_window;
    QList<QPointer<QDockWidget>> m_held;
    QList<QPointer<QWidget>> m_used; // least recently used first
};

} // namespace cv::ui
