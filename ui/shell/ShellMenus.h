#pragma once

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QAction;

namespace cv::ui {

class MainWindow;

// The window's menu bar, built once from the application's command rows and the menu entries
// every panel offers. Inside each menu the shell's early rows come first, then the panels'
// entries, then the shell's late rows; every command placed is registered with the shortcut
// registry under a readable description. It also keeps the Window menu's list of open items
// and its Workspace submenu up to date.
class ShellMenus : public QObject
{
    Q_OBJECT
public:
    struct ModuleAction {
        QAction *action = nullptr;
        QString module;
    };

    explicit ShellMenus(MainWindow &window);

    // The menu keys in menu-bar order; modules may add keys, which go before "Window".
    static QStringList menuKeys();
    // A key's title ("&File"); a key not in the table is its own title.
    static QString menuTitle(const QString &key);
    // "File > Export > Multitrack Mixdown > Entire Session...": the key, the submenu path and
    // the action's text, without mnemonic markers.
    static QString shortcutDescription(const QString &key, const QString &submenu, const QAction *action);

    void build();
    void refreshWindowItems();
    void refreshWorkspaceMenu();

    QMenu *windowMenu() const { return m_windowMenu; }
    QMenu *workspaceMenu() const { return m_workspaceMenu; }
    QMenu *recentMenu() const { return m_recentMenu; }
    const QList<ModuleAction> &moduleActions() const { return m_moduleActions; }

private:
    // A module's entry that shows a docked panel carries the check mark of the window's own and
    // toggles its panel as they do.
    void markShownPanel(QAction *action, const QString &panel);
    void addAppEntries(QMenu *menu, const QString &key, bool late);
    void addPanelCommands(const QSet<QAction *> &placed);

    MainWindow &m_window;
    QPointer<QMenu> m_windowMenu;
    QPointer<QMenu> m_workspaceMenu;
    QPointer<QMenu> m_recentMenu;
    QList<ModuleAction> m_moduleActions;
};

} // namespace cv::ui
