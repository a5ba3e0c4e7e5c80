#pragma once

#include <QObject>

class QDockWidget;

namespace cv::ui {

class MainWindow;
class Workspaces;

// Where the keys go when what the user works on changes. A document or a session made
// active, the central view switched and a workspace made current give them to the main view
// in front (the waveform, the clip area; the start page when nothing is open); a panel that
// goes out of sight (closed, put behind another tab, taken out by a workspace) gives them up
// to it. A field so keeps the keys only while the user works in it: Space and Shift+R play
// and record afterwards, instead of typing into a field the user has left or cannot see.
// With another window active (a dialog, a floating panel) the main view gets the keys when
// the window is active again.
//
// Main thread only; does nothing once the window is closing.
class MainViewFocus : public QObject
{
    Q_OBJECT
public:
    MainViewFocus(MainWindow &window, Workspaces &workspaces);

    void giveToMainView();

private:
    void dockOutOfSight(QDockWidget *dock);

    MainWindow &m_window;
};

} // namespace cv::ui
