#pragma once

#include "ui/shell/MainWindow.h"

#include <QObject>
#include <QString>

class QDockWidget;
class QWidget;

namespace cv::ui {

class DockTitleBar;

// The docks of the window's panels: one QDockWidget per panel id, made once after the panels
// are registered and never rebuilt; workspaces only add them to the layout, take them out,
// show and hide them. The central views "editor" and "multitrack" get no dock (the view
// stack shows them) and "tools" is a strip without title bar at the top or bottom. Every
// other dock has a DockTitleBar, collapsed while the dock is a tab of a shown group, whose
// tabs then get close buttons ("dockTabClose"). The panel commands ("app.panel." + id) are
// checked exactly when their dock is shown.
//
// Main thread only. Decoration refreshes are queued and coalesce; nothing runs once the
// window is closing.
class PanelDocks : public QObject
{
    Q_OBJECT
public:
    PanelDocks(MainWindow &window, QList<MainWindow::PanelEntry> &panels);

    static bool isCentralView(const QString &id);

    void createDocks();
    MainWindow::PanelEntry *panelEntry(const QString &id);
    QDockWidget *dock(const QString &id) const;

    bool isPanelShown(const QString &id) const;
    bool isPanelVisible(const QString &id) const;
    void setPanelVisible(const QString &id, bool visible);
    void showPanel(const QString &id);

    void syncPanelActions();
    void scheduleDockRefresh();
    void refreshDockDecorations();
    void updateActiveDock(QWidget *now);

private:
    QDockWidget *makeDock(const MainWindow::PanelEntry &entry);
    void addTabCloseButtons(class QTabBar *bar);

    MainWindow &m_window;
    QList<MainWindow::PanelEntry> &m_panels;
    bool m_refreshPending = false;
};

} // namespace cv::ui
