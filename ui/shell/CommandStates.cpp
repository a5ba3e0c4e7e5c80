/*
 * Brings actions and menus up to date with the window's session, its tracked item and the actions
 * that exist at the moment. The refresh routines work from scratch on each call and keep no copy
 * of what they showed, so they have to be called again after a change. The one thing stored is the
 * list of dynamic groups: addDynamicCommandGroup extends it, and syncDynamicCommands matches
 * action names against it to bind them in the shortcut registry and record them in the command
 * table. refusalForKey reads the results, the enabled flag and the status tip, and changes
 * nothing.
 */
#include "ui/shell/CommandStates.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/Command.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/Panel.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ShellMenus.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSet>

namespace cv::ui {

// The window is the parent as well as the reference held, so this object is destroyed with it.
CommandStates::CommandStates(MainWindow &window)
    : QObject(&window), m_window(window)
{
}

void CommandStates::refreshCommandStates()
{
    // An empty table means the commands have not been built yet, so there is nothing to refresh.
    if (m_window.isClosing() || m_window.commands().isEmpty())
        return;
    m_window.commands().refresh(CommandContext::of(m_window.session()));
}

// Sets both actions from the tracked item, a wave document or a session. With no item, or one of
// another kind, the defaults below stand: both actions are off and carry their bare names.
void CommandStates::refreshUndoRedo()
{
    QAction *undo = m_window.findAction(QStringLiteral("app.undo"));
    QAction *redo = m_window.findAction(QStringLiteral("app.redo"));
    // Either action can be missing, for example before the rows are added; then neither is
    // touched.
    if (m_window.isClosing() || !undo || !redo)
        return;
    services::OpenItem *item = m_window.trackedItem();
    bool canUndo = false;
    bool canRedo = false;
    QString undoText;
    QString redoText;
    if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
        canUndo = wave->document()->canUndo();
        canRedo = wave->document()->canRedo();
        undoText = wave->document()->undoText();
        redoText = wave->document()->redoText();
    } else if (auto *session = qobject_cast<services::SessionItem *>(item)) {
        canUndo = session->session()->canUndo();
        canRedo = session->session()->canRedo();
        undoText = session->session()->undoText();
        redoText = session->session()->redoText();
    }
    // A running task blocks undo but not its name: the text still shows the step while the action
    // is off.
    const bool idle = item && item->busyCount() < 1;
    undo->setEnabled(canUndo && idle);
    undo->setText(canUndo ? MainWindow::tr("&Undo %1").arg(undoText) : MainWindow::tr("&Undo"));
    redo->setEnabled(canRedo && idle);
    redo->setText(canRedo ? MainWindow::tr("&Redo %1").arg(redoText) : MainWindow::tr("&Redo"));
}

QString CommandStates::refusalForKey(const QKeySequence &key, bool inToolWindow) const
{
    if (m_window.isClosing() || key.isEmpty())
        return {};
    // The first entry that passes decides. A disabled command without a status tip is skipped
    // rather than ending the search, so another command with the same key can still give its
    // reason.
    for (const ShortcutRegistry::Entry &entry : m_window.shortcutRegistry()->entries()) {
        const QAction *action = entry.action;
        if (action && !action->isEnabled() && !action->statusTip().isEmpty() && action->shortcuts().contains(key)
            && (!inToolWindow || actsInToolWindows(action)))
            return action->statusTip();
    }
    return {};
}

// Empties the menu and fills it again from the session's list, in that list's order.
void CommandStates::refreshRecentMenu()
{
    QMenu *menu = m_window.menus() ? m_window.menus()->recentMenu() : nullptr;
    if (m_window.isClosing() || !menu)
        return;
    for (QAction *action : menu->actions()) {
        menu->removeAction(action);
        // Deleted later, not at once: Clear Recent Files calls this routine from its own triggered
        // signal, and that action must survive until the signal has been delivered.
        action->deleteLater();
    }
    const QStringList paths = m_window.session()->recentFiles();
    for (int n = 0; n < paths.size(); ++n) {
        const QString path = paths.at(n);
        QAction *action = menu->addAction(escapeMnemonic(QDir::toNativeSeparators(path)));
        // The number is the place in the list, not the file: after a refresh "app.recent.0" can
        // stand for another path.
        action->setObjectName(QStringLiteral("app.recent.%1").arg(n));
        // The path is kept as stored, because the visible text has native separators and escaped
        // ampersands and cannot serve to open the file.
        action->setData(path);
        connect(action, &QAction::triggered, &m_window, [this, path] { m_window.openFiles({path}); });
    }
    if (paths.isEmpty()) {
        menu->addAction(MainWindow::tr("No recent files"))->setEnabled(false);
        // Returns before the separator and the clear command, which have no use with an empty
        // list.
        return;
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(MainWindow::tr("&Clear Recent Files"));
    clear->setObjectName(QStringLiteral("app.clearRecent"));
    connect(clear, &QAction::triggered, this, [this] {
        m_window.session()->clearRecentFiles();
        refreshRecentMenu();
    });
}

// The prefix and the group must both be in place before the sync, which asks the registry whether
// an id is dynamic and goes through m_groups. An empty prefix is refused because every name starts
// with it, so it would claim any named action.
void CommandStates::addDynamicCommandGroup(const QString &prefix, const QString &group, const QString &descriptionPrefix)
{
    if (prefix.isEmpty())
        return;
    m_window.shortcutRegistry()->addDynamicPrefix(prefix);
    m_groups.append({prefix, group, descriptionPrefix});
    syncDynamicCommands();
}

// Works in three steps: gather candidate actions, drop commands whose action is gone, then bind
// those whose name fits a group. It can be repeated whenever such actions come or go.
void CommandStates::syncDynamicCommands()
{
    if (m_window.isClosing() || m_groups.isEmpty())
        return;
    QList<QAction *> candidates;
    // The sources overlap, since a child of the window can also be one of its actions. The set
    // keeps an action from being bound twice, and the list beside it keeps the order found.
    QSet<QAction *> seen;
    const auto collect = [&](const QList<QAction *> &actions) {
        for (QAction *action : actions)
            if (action && !seen.contains(action)) {
                seen.insert(action);
                candidates.append(action);
            }
    };
    collect(m_window.findChildren<QAction *>());
    collect(m_window.actions());
    if (QObject *owner = m_window.panelOwner())
        collect(owner->findChildren<QAction *>());
    for (const MainWindow::PanelEntry &entry : m_window.panels())
        if (QObject *object = entry.panel->object())
            collect(object->findChildren<QAction *>());
    if (ShellMenus *menus = m_window.menus()) {
        QList<QMenu *> pending;
        for (const ShellMenus::ModuleAction &placed : menus->moduleActions())
            if (QMenu *sub = placed.action->menu())
                pending.append(sub);
        // Goes through nested submenus with a queue instead of recursion, as the actions in them
        // need not be children of the objects searched above.
        while (!pending.isEmpty()) {
            QMenu *menu = pending.takeFirst();
            collect(menu->actions());
            for (QAction *action : menu->actions())
                if (QMenu *sub = action->menu())
                    pending.append(sub);
        }
    }

    ShortcutRegistry *registry = m_window.shortcutRegistry();
    // Must come before the loop below, which takes an id missing from the registry as the sign
    // that its command is gone.
    registry->removeDeadActions();
    CommandTable &commands = m_window.commands();
    for (const QString &id : commands.ids())
        if (registry->isDynamic(id) && !registry->find(id))
            commands.forget(id);
    for (QAction *action : std::as_const(candidates)) {
        const QString name = action->objectName();
        for (const DynamicCommandGroup &group : std::as_const(m_groups)) {
            // A name equal to the prefix has no part of its own and is no command. With the prefix
            // "fav." the name "fav.1" passes and "fav." does not.
            if (!name.startsWith(group.prefix) || name.size() <= group.prefix.size())
                continue;
            // An action's shortcut works through a widget it was added to; adding it to the window
            // makes the key work without its menu or panel.
            if (!m_window.actions().contains(action))
                m_window.addAction(action);
            registry->bindAction(action, group.group, group.descriptionPrefix + stripMnemonic(action->text()));
            commands.record(name, action, true);
            // The first group that fits takes the action, so where two prefixes overlap the order
            // of registration decides.
            break;
        }
    }
}

} // namespace cv::ui
