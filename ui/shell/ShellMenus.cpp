/*
 * Fills the window's menu bar from two sources: the window's own command table and the entries its
 * panels offer. build() goes through the menus in bar order, placing early window commands, then
 * panel entries, then late window commands, and registers every placed action with the shortcut
 * registry. Panel commands left without a menu are registered afterwards. The open items in the
 * Window menu and the list of workspaces change at run time, so two refresh methods replace just
 * those entries, which they recognise by object name prefix or as separators.
 */
#include "ui/shell/ShellMenus.h"

#include "services/OpenItem.h"
#include "services/Session.h"
#include "ui/kit/SharedNames.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/Panel.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PanelDocks.h"
#include "ui/shell/ShortcutRegistry.h"
#include "ui/shell/Workspaces.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace cv::ui {

namespace {

const QString windowKey = QStringLiteral("Window");
// The group under which the window's own commands are registered for shortcuts; panel actions are
// registered under their module's name instead.
const QString appGroup = QStringLiteral("wl_ui");

// Takes each matching action out of the menu at once, so a refill never shows old and new entries
// together, and leaves the deletion to the event loop. actions() returns a copy of the list, so
// removing during the loop is fine.
void deleteActionsLater(QMenu *menu, const std::function<bool(const QAction *)> &which)
{
    // Later, not now: the action may be the sender of the signal being handled.
    for (QAction *action : menu->actions()) {
        if (!which(action))
            continue;
        menu->removeAction(action);
        action->deleteLater();
    }
}

} // namespace

ShellMenus::ShellMenus(MainWindow &window)
    : QObject(&window), m_window(window)
{
}

// The fixed menus in the order they stand in the bar. build() inserts further menus that panels
// ask for just before Window.
QStringList ShellMenus::menuKeys()
{
    return {QStringLiteral("File"), editMenu, multitrackMenu, clipMenu, effectsMenu, QStringLiteral("Favorites"),
            viewMenu,               windowKey, QStringLiteral("Help")};
}

// A key without an entry here, such as a menu introduced by a panel, is its own title and so has
// no mnemonic.
QString ShellMenus::menuTitle(const QString &key)
{
    static const QHash<QString, QString> titles{
        {QStringLiteral("File"), QStringLiteral("&File")},   {editMenu, QStringLiteral("&Edit")},
        {multitrackMenu, QStringLiteral("&Multitrack")},   {clipMenu, QStringLiteral("&Clip")},
        {effectsMenu, QStringLiteral("Effec&ts")},         {QStringLiteral("Favorites"), QStringLiteral("Fav&orites")},
        {viewMenu, QStringLiteral("&View")},               {windowKey, QStringLiteral("&Window")},
        {QStringLiteral("Help"), QStringLiteral("&Help")}};
    return titles.value(key, key);
}

// Gives the path a user would follow, without mnemonics: key "Window", submenu "Work&space" and
// text "&Save" give "Window > Workspace > Save". Without a submenu the middle part and its
// separator drop out.
QString ShellMenus::shortcutDescription(const QString &key, const QString &submenu, const QAction *action)
{
    const QString separator = QStringLiteral(" > ");
    QStringList titles = menuPathTitles(submenu);
    for (QString &title : titles)
        title = stripMnemonic(title);
    const QString path = titles.join(separator);
    const QString text = stripMnemonic(action->text());
    return path.isEmpty() ? key + separator + text : key + separator + path + separator + text;
}

// Reads the registered panels once, so they must be registered before this runs. The registry is
// emptied first, because every action placed below is registered anew.
void ShellMenus::build()
{
    ShortcutRegistry *registry = m_window.shortcutRegistry();
    registry->clear();
    m_moduleActions.clear();

    // A panel's entry with its menu name freed of the mnemonic, for comparison with the keys, and
    // the module it came from, which decides its rank and its shortcut group.
    struct Offered {
        MenuEntry entry;
        QString key;
        QString module;
    };
    QStringList keys = menuKeys();
    QList<Offered> offered;
    for (const MainWindow::PanelEntry &panel : m_window.panels()) {
        for (const MenuEntry &entry : panel.panel->menuEntries()) {
            const QString key = stripMnemonic(entry.menu);
            offered.append({entry, key, panel.module});
            // New menus line up in the order they are met: with A and then B, the bar reads View,
            // A, B, Window. An entry with an empty key matches no menu and is not placed.
            if (!key.isEmpty() && !keys.contains(key))
                keys.insert(keys.indexOf(windowKey), key);
        }
    }
    // The panels module's effects come first in the Effects menu, the editors' after them.
    std::stable_sort(offered.begin(), offered.end(), [](const Offered &a, const Offered &b) {
        const auto rank = [](const Offered &o) {
            return o.key == effectsMenu && o.module != QLatin1String("wl_ui_panels") ? 1 : 0;
        };
        return rank(a) < rank(b);
    });

    QMenuBar *bar = m_window.menuBar();
    // Shared by all menus, so an action offered more than once is placed only at its first
    // position in bar order.
    QSet<QAction *> placed;
    for (const QString &key : std::as_const(keys)) {
        auto *menu = new QMenu(menuTitle(key), bar);
        menu->setObjectName(QStringLiteral("menu.") + key);
        if (key == windowKey) {
            // Fetched before any entry is added, so the workspace submenu comes ahead of the
            // Window menu's other entries.
            m_workspaceMenu = submenuForPath(menu, MainWindow::tr("Work&space"));
            m_windowMenu = menu;
        }
        addAppEntries(menu, key, false);
        bool first = true;
        for (const Offered &o : std::as_const(offered)) {
            if (o.key != key)
                continue;
            // Divides the panels' entries from the window's early commands, once per menu and only
            // if a panel has an entry here.
            if (first)
                addSeparatorIfNeeded(menu);
            first = false;
            QMenu *target = submenuForPath(menu, o.entry.submenu);
            QAction *action = o.entry.action;
            // An entry without an action stands for a separator in its own submenu.
            if (!action) {
                addSeparatorIfNeeded(target);
                continue;
            }
            if (placed.contains(action))
                continue;
            placed.insert(action);
            m_moduleActions.append({action, o.module});
            m_window.commands().record(action->objectName(), action, false);
            m_window.addAction(action);
            target->addAction(action);
            // Only Window menu entries become checkable show and hide commands; the same kind of
            // action in another menu keeps its own handler.
            if (key == windowKey && m_window.docks())
                if (const QString panel = m_window.docks()->panelShownBy(action); !panel.isEmpty())
                    markShownPanel(action, panel);
            registry->registerAction(action, o.module, shortcutDescription(key, o.entry.submenu, action));
        }
        addSeparatorIfNeeded(menu);
        addAppEntries(menu, key, true);
        // The separator added before the late commands is left hanging when there are none, so
        // trailing separators are trimmed.
        while (!menu->actions().isEmpty() && menu->actions().last()->isSeparator())
            menu->removeAction(menu->actions().last());
        const QList<QAction *> actions = menu->actions();
        if (std::any_of(actions.begin(), actions.end(), [](const QAction *a) { return !a->isSeparator(); })) {
            bar->addMenu(menu);
        } else {
            if (menu == m_windowMenu)
                m_windowMenu = nullptr;
            // A menu with nothing to choose never reaches the bar. m_windowMenu is cleared first
            // because the code below and refreshWindowItems() test it.
            delete menu;
        }
    }
    // Needs the complete set of placed actions, so it runs after the last menu; earlier it would
    // register commands that a later menu still places.
    addPanelCommands(placed);
    if (m_windowMenu)
        connect(m_windowMenu, &QMenu::aboutToShow, this, &ShellMenus::refreshWindowItems);
    // Comes after markShownPanel() has made the entries checkable, as an action that is not
    // checkable cannot hold a check mark.
    if (m_window.docks())
        m_window.docks()->syncPanelActions();
    refreshWorkspaceMenu();
    refreshWindowItems();
}

void ShellMenus::addPanelCommands(const QSet<QAction *> &placed)
{
    // A panel's command that sits in no menu (the Markers panel's, in its flyout) is still a
    // command of the window: listed under the panel's title, with a key that works anywhere.
    for (const MainWindow::PanelEntry &panel : m_window.panels()) {
        const CommandTable *table = panel.panel->commands();
        if (!table)
            continue;
        for (QAction *action : table->rowActions()) {
            if (placed.contains(action))
                continue;
            m_window.commands().record(action->objectName(), action, false);
            m_window.addAction(action);
            m_window.shortcutRegistry()->registerAction(action, panel.module,
                                                        shortcutDescription(panel.panel->title(), QString(), action));
        }
    }
}

// An action that is already checkable is left alone with its handlers.
void ShellMenus::markShownPanel(QAction *action, const QString &panel)
{
    if (action->isCheckable())
        return;
    action->setCheckable(true);
    // The module's own command only shows its panel; as an entry of the Window menu it hides a
    // panel that is open and in front, as the window's own panel commands do, and shows and
    // raises any other. Its handler is connected with the action's owner as context.
    disconnect(action, &QAction::triggered, action->parent(), nullptr);
    connect(action, &QAction::triggered, this, [this, panel] {
        // Hides only when the panel is both shown and visible. A panel open behind another tab is
        // shown but not visible, so the condition gives true and it is brought up instead of
        // closed.
        m_window.setPanelVisible(panel, !(m_window.isPanelShown(panel) && m_window.isPanelVisible(panel)));
    });
}

// Called twice per menu: with late false before the panels' entries and with late true after them.
// Rows keep the order of the command table, and a row without an action is a separator.
void ShellMenus::addAppEntries(QMenu *menu, const QString &key, bool late)
{
    for (const CommandTable::Row &row : m_window.commands().rows()) {
        const Command &command = row.command;
        if (command.menu != key || command.late != late)
            continue;
        QMenu *target = submenuForPath(menu, command.submenu);
        if (!row.action) {
            addSeparatorIfNeeded(target);
            continue;
        }
        target->addAction(row.action);
        // Belonging to the window as well as the menu lets the action's shortcut work while the
        // menu is closed.
        m_window.addAction(row.action);
        m_window.shortcutRegistry()->registerAction(row.action, appGroup,
                                                    shortcutDescription(key, command.submenu, row.action));
        // The recent files submenu has no row of its own; it is added right behind Open, filled
        // now and refreshed each time it is about to show.
        if (command.id == QLatin1String("app.open")) {
            m_recentMenu = menu->addMenu(MainWindow::tr("Open &Recent"));
            m_recentMenu->setObjectName(QStringLiteral("menu.File.Open Recent"));
            connect(m_recentMenu, &QMenu::aboutToShow, &m_window, &MainWindow::refreshRecentMenu);
            m_window.refreshRecentMenu();
        }
    }
}

// Runs from build() and whenever the Window menu is about to open, so titles, modified marks and
// the check mark are current when seen. The old entries go first, including their separator, whose
// name has the same prefix.
void ShellMenus::refreshWindowItems()
{
    if (m_window.isClosing() || !m_windowMenu)
        return;
    deleteActionsLater(m_windowMenu, [](const QAction *a) { return a->objectName().startsWith(QLatin1String("app.item.")); });
    const int tabs = m_window.itemTabCount();
    if (tabs == 0)
        return;
    m_windowMenu->addSeparator()->setObjectName(QStringLiteral("app.item.separator"));
    services::Session *session = m_window.session();
    for (int i = 0; i < tabs; ++i) {
        // A weak pointer, because the entry can outlive the item: choosing it after the item is
        // gone does nothing.
        QPointer<services::OpenItem> item = m_window.itemAtTab(i);
        if (!item)
            continue;
        const QString text = item->displayName() + (item->isModified() ? QStringLiteral(" *") : QString());
        // QMenu reads "&" as a mnemonic mark, so the item's name is escaped before it becomes a
        // menu text.
        QAction *action = m_windowMenu->addAction(escapeMnemonic(text));
        action->setObjectName(QStringLiteral("app.item.%1").arg(i));
        action->setCheckable(true);
        action->setChecked(item == session->activeItem());
        connect(action, &QAction::triggered, this, [session, item] {
            if (item)
                session->setActiveItem(item);
        });
    }
}

// Rebuilds the list in the order built-in workspaces, separator, other workspaces, separator,
// fixed commands. All separators are dropped first, since those inserted here carry no name to
// find them by.
void ShellMenus::refreshWorkspaceMenu()
{
    if (m_window.isClosing() || !m_workspaceMenu)
        return;
    deleteActionsLater(m_workspaceMenu, [](const QAction *a) {
        return a->isSeparator() || a->objectName().startsWith(QLatin1String("app.workspace."));
    });
    const QList<QAction *> fixed = m_workspaceMenu->actions();
    // The first command that survived the clearing; everything is inserted ahead of it. If there
    // is none this is null, and Qt then appends.
    QAction *before = fixed.value(0);
    Workspaces *workspaces = m_window.workspaces();
    const int builtIn = int(Workspaces::builtInWorkspaces().size());
    const QStringList names = workspaces->allWorkspaces();
    for (int i = 0; i < names.size(); ++i) {
        // Relies on allWorkspaces() listing the built-in ones first. With 3 built-in and 5 names
        // the separator goes before index 3; with just the 3 it is never reached.
        if (i == builtIn)
            m_workspaceMenu->insertSeparator(before);
        const QString name = names.at(i);
        auto *action = new QAction(escapeMnemonic(name), m_workspaceMenu);
        action->setObjectName(QStringLiteral("app.workspace.") + name);
        action->setCheckable(true);
        action->setChecked(name == workspaces->current());
        // Queued, so the menu has closed before the layout changes.
        connect(action, &QAction::triggered, this, [workspaces, name] {
            QTimer::singleShot(0, workspaces, [workspaces, name] { workspaces->switchWorkspace(name); });
        });
        m_workspaceMenu->insertAction(before, action);
    }
    m_workspaceMenu->insertSeparator(before);
    if (QAction *reset = m_window.findAction(QStringLiteral("app.resetWorkspace")))
        reset->setText(MainWindow::tr("&Reset %1").arg(escapeMnemonic(workspaces->current())));
    if (QAction *remove = m_window.findAction(QStringLiteral("app.deleteWorkspace")))
        remove->setEnabled(names.size() > builtIn);
}

} // namespace cv::ui
