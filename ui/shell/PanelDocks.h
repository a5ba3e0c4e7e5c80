#pragma once

#include "ui/shell/MainWindow.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QDockWidget;
class QWidget;

namespace cv::ui {

class DockTitleBar;

// The docks of the window's panels: one QDockWidget per panel id, made once after the panels
// are registered and never rebuilt (a panel that builds its widget on first need gets it
// into its dock when the dock first comes into view or is asked to show); workspaces only add them to the layout, take them out,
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

    // Puts the panel's widget into its dock (in a scroll area of ours unless it scrolls by
    // itself) when the dock has none yet: a panel that builds its widget on first need gets
    // it when its dock is first shown or comes to the front.
    void ensureDockContent(QDockWidget *dock);

    bool isPanelShown(const QString &id) const;
    bool isPanelVisible(const QString &id) const;
    void setPanelVisible(const QString &id, bool visible);
    void showPanel(const QString &id);

    // The docked panel the action is one of the commands to show, empty for any other action.
    QString panelShownBy(const QAction *action) const;
    void syncPanelActions();
    // A dock above or below the central view whose panel is in front and shows less than
    // its controls grows, as far as the central view can give, on the next turn. The height
    // it took is lent: the dock gives it back once the panel no longer needs it (its
    // controls shrank, it went behind another tab or closed), unless the user has set the
    // dock's height since, which then stays.
    void scheduleFit(QDockWidget *dock);
    void fitToContent(QDockWidget *dock);
    void keepOnlyWhatHelps(QDockWidget *dock);
    void refitBeside(QDockWidget *changed, bool wishersToo);
    void scheduleGiveBack(QDockWidget *dock);
    // A panel docked again is made as wide as its controls need, where its area has the room.
    void fitWidthToContent(QDockWidget *dock);
    // A panel floated is made as large as its controls need.
    void fitFloatingToContent(QDockWidget *dock);
    void giveBack(QDockWidget *dock);
    // A new arrangement (a workspace applied or restored) owes nothing: the heights it gives
    // are its own.
    void forgetLentHeights();
    // The window's dock state as it stands without the heights lent to panels, so a stored
    // arrangement never keeps room for controls that are gone when it comes back.
    QByteArray saveStateWithoutLentHeights(int version);
    // The width a workspace or the user gave the left or right column of docks: a window
    // made narrower squeezes the column, and made wider again gives it that width back, where
    // Qt would leave it narrow and widen the central view alone. Remembering both columns
    // takes their widths as they stand.
    void rememberColumnWidth(Qt::DockWidgetArea area, int width);
    void rememberColumnWidths();
    void restoreColumnWidths();
    // The view in the middle changed: one that asks less width than the one before (the
    // multitrack view's bar took it from the columns) gives the columns their widths back.
    void centralViewChanged();
    // A new arrangement brings its own widths: those of the one before are not come back to
    // (the panels it hides would otherwise bring back its columns' widths).
    void forgetColumnWidths() { m_columnWidths.clear(); }
    // The pixels a dock's panel lacks to show its controls whole; 0 when it has them.
    static int missingHeight(QDockWidget *dock);
    void scheduleDockRefresh();
    void refreshDockDecorations();
    void updateActiveDock(QWidget *now);

signals:
    // The window grew wider and the side columns have their widths back: the strip of small
    // panels under the view may be given its widths again.
    void widened();
    // The user dragged the separator beside a side column: its width is the user's.
    void columnWidthSetByUser();
    // The user dragged a separator between docks above or below one another: their heights
    // are the user's.
    void heightSetByUser();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QStringList showCommandIds(const QString &id);
    // Not hidden, and the current tab when it is one of a tab group.
    bool isInFront(const QDockWidget *dock) const;
    // The dock of the tab group holding `dock` that is in front, or null.
    QDockWidget *frontOfGroup(QDockWidget *dock) const;
    // The window's tab bar that holds `dock` as a tab (and its index there), or null.
    class QTabBar *tabBarOf(const QDockWidget *dock, int *index = nullptr) const;
    // The height of the group a dock in front stands for, as resizeDocks takes it.
    int groupHeight(const QDockWidget *front) const;
    // Runs a step on the dock on the next turn of the event loop, unless the window is
    // closing or the dock is gone by then.
    void onNextTurn(QDockWidget *dock, void (PanelDocks::*step)(QDockWidget *));
    // A drag of the separators sets the heights it changes as the user's own.
    void watchSeparatorDrag(QEvent *event);
    // The first dock of a side column that stands in the layout, or null.
    QDockWidget *columnDock(Qt::DockWidgetArea area) const;
    QDockWidget *makeDock(const MainWindow::PanelEntry &entry);
    void fillDockInFront(QDockWidget *dock);
    void setDockContent(QDockWidget *dock, QWidget *content);
    void addTabCloseButtons(class QTabBar *bar);
    // How far the titles of a dock tab bar may be cut before it scrolls.
    void keepTitlesApart(class QTabBar *bar);

    MainWindow &m_window;
    QList<MainWindow::PanelEntry> &m_panels;
    bool m_refreshPending = false;
    // Per dock that grew for its panel: its group's height before, and at the press that
    // began a drag of the separators.
    QHash<QDockWidget *, int> m_heightBeforeFit;
    QHash<QDockWidget *, int> m_heightsAtPress;
    // Per dock that grew: the tabs of its group then, and the height of their tab bar. Closed,
    // the dock is out of its group, whose tab in front has the height to give back.
    struct GroupAtFit {
        QList<QPointer<QDockWidget>> partners;
        int tabBarHeight = 0;
    };
    QHash<QDockWidget *, GroupAtFit> m_groupAtFit;
    QHash<int, int> m_columnWidths; // by Qt::DockWidgetArea
    bool m_pressOnColumnSeparator = false;
    bool m_pressOnHeightSeparator = false;
};

} // namespace cv::ui
