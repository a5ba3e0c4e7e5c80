#include "ui/shell/MainViewFocus.h"

#include "services/Session.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Workspaces.h"

#include <QApplication>
#include <QDockWidget>
#include <QStackedWidget>

namespace cv::ui {

MainViewFocus::MainViewFocus(MainWindow &window, Workspaces &workspaces) : QObject(&window), m_window(window)
{
    // Made after the window's own handlers: the view of the new item is in front by then.
    connect(window.session(), &services::Session::activeItemChanged, this, &MainViewFocus::giveToMainView);
    if (auto *views = window.findChild<QStackedWidget *>(QStringLiteral("shell.views")))
        connect(views, &QStackedWidget::currentChanged, this, &MainViewFocus::giveToMainView);
    connect(&workspaces, &Workspaces::changed, this, &MainViewFocus::giveToMainView);
    for (const MainWindow::PanelEntry &entry : window.panels())
        if (QDockWidget *dock = entry.dock)
            connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
                if (!visible)
                    dockOutOfSight(dock);
            });
}

void MainViewFocus::giveToMainView()
{
    if (m_window.isClosing())
        return;
    auto *views = m_window.findChild<QStackedWidget *>(QStringLiteral("shell.views"));
    QWidget *view = views ? views->currentWidget() : nullptr;
    // A view names the widget that takes its keys as its focus proxy (the multitrack view its
    // clip area); a page without one takes them itself, and what it does not use goes on to
    // the window's commands.
    if (view)
        view->setFocus(Qt::OtherFocusReason);
}

void MainViewFocus::dockOutOfSight(QDockWidget *dock)
{
    if (m_window.isClosing())
        return;
    // Qt keeps a panel behind another tab visible, only moved out of sight, and leaves it the
    // keys: Space would open its list unseen at the screen's corner.
    if (!dock->isHidden() && m_window.isPanelVisible(dock->objectName()))
        return;
    // The window's keys, also while a dialog or a floating panel is the active window.
    QWidget *focus = dock->window()->focusWidget();
    if (focus && dock->isAncestorOf(focus))
        giveToMainView();
}

} // namespace cv::ui
