#pragma once

#include "ui/shell/MainWindow.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QDockWidget;
class QWidget;

namespace cv::ui {

class DockTitleBar;

// The docks of the window's panels: one QDockWidget per panel id, made once after the panels
// are registered and never rebuilt; workspaces only add them to the layout, take them out,
// show and hide them. The central views "editor" and "multitrack" get no dock (the view
// stack shows them) and "tools" is a strip without title bar at the top or bottom. Every
// other dock has a DockTitleBar, collapsed while the dock is a tab of a shown group, whose
// tabs then get close buttons ("dockTabClose"). The commands that show a panel in the Window
// menu (the window's "app.panel." + id and the modules' own show actions) are checked exactly
// when its dock is shown.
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

    // Whether the action is one of the commands that show a docked panel.
    bool showsDockedPanel(const QAction *action) const;
    void syncPanelActions();
    // A dock above or below the central view that shows less than its panel's controls
    // grows, as far as the central view can give, on the next turn.
    void scheduleFit(QDockWidget *dock);
    void fitToContent(QDockWidget *dock);
    // The pixels a dock's panel lacks to show its controls whole; 0 when it has them.
    static int missingHeight(QDockWidget *dock);
    void scheduleDockRefresh();
    void refreshDockDecorations();
    void updateActiveDock(QWidget *now);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QStringList showCommandIds(const QString &id);
    QDockWidget *makeDock(const MainWindow::PanelEntry &entry);
    void addTabCloseButtons(class QTabBar *bar);

    MainWindow &m_window;
    QList<MainWindow::PanelEntry> &m_panels;
    bool m_refreshPending = false;
};

} // namespace cv::ui
