#pragma once

#include <QObject>

class QAction;
class QKeyEvent;
class QWidget;

namespace cv::ui {

class MainWindow;
class ShortcutRegistry;

// Where the keys of the window's commands act. A command's key works anywhere in the main
// window, its floating panels included: they are part of its workspace. Qt lends those keys
// to every tool window over it as well; but in a window of its own (an effect's editor,
// Amplitude Statistics, any tool window that is no panel) the user types to that window's
// controls, so there a command's key goes to the focused control as a key press and runs no
// command, unless the command acts in tool windows (the transport's start and stop keys, so
// that an effect is heard while its window is open; Quit, Help and the program's other
// commands that touch no file, selection or view). A key of such a command that is off is
// answered there with the reason, as the main window answers it.
//
// Main thread only.
class ToolWindowKeys : public QObject
{
    Q_OBJECT
public:
    ToolWindowKeys(MainWindow &window, const ShortcutRegistry &registry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether keys typed in that top-level window stay there: one of the main window's tool
    // windows that is not one of its floating panels. Dialogs never had the window's keys.
    bool isWindowOfItsOwn(const QWidget *window) const;
    // Whether the key is one of a command that keeps to the main window.
    bool staysWithTheMainWindow(const QKeyEvent &key) const;
    bool isCommand(const QAction *action) const;

    MainWindow &m_window;
    const ShortcutRegistry &m_registry;
};

} // namespace cv::ui
