/*
 * Turns command descriptions into QActions and keeps them as rows in the order they were added,
 * with separators as rows that have no action. The rows feed the menus and refresh(), which
 * applies each command's conditions to a CommandContext taken from the session. A second index by
 * id also takes actions made elsewhere through record(); those get no row, so the menus and
 * refresh() pass them by.
 */
#include "ui/panels/framework/Command.h"

#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/MenuText.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace cv::ui {

namespace {

// Kept on the action, which is what the shell's key routing meets.
constexpr const char *actsInToolWindowsProperty = "cv.actsInToolWindows";

// A tooltip names the command as a label does (no mnemonic markers, no trailing ellipsis)
// and shows the key as users read it.
QString toolTipText(const QString &text, const QKeySequence &key)
{
    // "Save As..." with the key Ctrl+S becomes "Save As (Ctrl+S)"; without a key the brackets are
    // left out.
    QString tip = stripMnemonic(text);
    if (tip.endsWith(QLatin1String("...")))
        tip.chop(3);
    if (!key.isEmpty())
        tip += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
    return tip;
}

} // namespace

bool actsInToolWindows(const QAction *action)
{
    // An action without the property gives an invalid QVariant, which reads as false, as does a
    // null action.
    return action && action->property(actsInToolWindowsProperty).toBool();
}

CommandContext CommandContext::of(services::Session *session)
{
    CommandContext context;
    context.session = session;
    if (!session)
        return context;
    context.item = session->activeItem();
    // qobject_cast gives null for a null item or one of another type, so conditions can test these
    // pointers directly.
    context.wave = qobject_cast<services::WaveItem *>(context.item);
    context.multitrack = qobject_cast<services::SessionItem *>(context.item);
    // False without an active item, so a condition based on idle also rules out the case where
    // nothing is open.
    context.idle = context.item && context.item->busyCount() < 1;
    return context;
}

Command Command::separator(const QString &menu, bool late, const QString &submenu)
{
    // The id stays empty, which is how add() recognises a separator.
    Command row;
    row.menu = menu;
    row.late = late;
    row.submenu = submenu;
    return row;
}

CommandTable::CommandTable(QObject *owner)
    : m_owner(owner)
{
}

QAction *CommandTable::add(const Command &command)
{
    if (command.id.isEmpty()) {
        m_rows.append({command, nullptr});
        return nullptr;
    }
    auto *action = new QAction(command.text, m_owner);
    action->setObjectName(command.id);
    if (!command.key.isEmpty())
        action->setShortcut(command.key);
    action->setShortcutContext(Qt::WindowShortcut);
    if (command.actsInToolWindows)
        action->setProperty(actsInToolWindowsProperty, true);
    if (!command.toolTip.isEmpty()) {
        action->setToolTip(command.toolTip);
    } else {
        // A command that is off and knows why (its status tip) says so in its tooltip too.
        const auto showTextAndKey = [action] {
            QString tip = toolTipText(action->text(), action->shortcut());
            if (!action->isEnabled() && !action->statusTip().isEmpty())
                tip += QLatin1Char('\n') + action->statusTip();
            action->setToolTip(tip);
        };
        showTextAndKey();
        // The shortcut registry gives the action the key the user chose, and some commands name
        // what they act on ("Undo Cut"): the tooltip follows both. Setting the same tooltip
        // again announces nothing, so this settles after one round.
        QObject::connect(action, &QAction::changed, action, showTextAndKey);
    }
    // A command with a checkedWhen condition has to be checkable, or setChecked() in refresh()
    // would have no effect.
    action->setCheckable(command.checkable || bool(command.checkedWhen));
    if (!command.icon.isEmpty())
        action->setIcon(Theme::icon(command.icon));
    // The handler is copied into the connection, so it does not depend on the caller's Command.
    // setChecked() does not emit triggered, so refresh() cannot run a handler.
    if (command.handler)
        QObject::connect(action, &QAction::triggered, m_owner, [handler = command.handler] { handler(); });
    m_rows.append({command, action});
    m_actions.insert(command.id, action);
    return action;
}

void CommandTable::record(const QString &id, QAction *action, bool replace)
{
    // An id that is already known keeps its action unless replace is set.
    if (id.isEmpty() || !action || (!replace && m_actions.contains(id)))
        return;
    m_actions.insert(id, action);
}

const Command *CommandTable::commandForDialog(const QString &dialogId) const
{
    // Commands without a dialog have an empty name here, and an empty dialogId would match the
    // first of them.
    if (dialogId.isEmpty())
        return nullptr;
    for (const Row &row : m_rows)
        if (row.command.dialog == dialogId)
            return &row.command;
    return nullptr;
}

QList<QAction *> CommandTable::rowActions() const
{
    QList<QAction *> actions;
    for (const Row &row : m_rows)
        if (row.action)
            actions.append(row.action);
    return actions;
}

void CommandTable::refresh(const CommandContext &context) const
{
    for (const Row &row : m_rows) {
        if (!row.action)
            continue;
        // A command without a condition keeps whatever state it was given elsewhere.
        if (row.command.enabledWhen)
            row.action->setEnabled(row.command.enabledWhen(context));
        if (row.command.checkedWhen)
            row.action->setChecked(row.command.checkedWhen(context));
    }
}

QList<MenuEntry> CommandTable::menuEntries() const
{
    QList<MenuEntry> entries;
    // Separators are included with a null action; commands without a menu are left out.
    for (const Row &row : m_rows)
        if (!row.command.menu.isEmpty())
            entries.append({row.command.menu, row.command.submenu, row.action});
    return entries;
}

// Builds the submenu in which the command with this id sits, from all rows with the same menu and
// submenu path. The actions are shared rather than copied, so refresh() reaches them here too. The
// result is null if there is no menu, no such command or no submenu path.
QMenu *CommandTable::addSubmenuOf(QMenu *menu, const QString &id, const QString &objectName) const
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&id](const Row &row) { return row.command.id == id; });
    if (!menu || found == m_rows.end())
        return nullptr;
    const QString place = found->command.menu;
    const QString path = found->command.submenu;
    const QStringList titles = menuPathTitles(path);
    if (titles.isEmpty())
        return nullptr;
    QMenu *submenu = menu->addMenu(titles.last());
    submenu->setObjectName(objectName);
    for (const Row &row : m_rows) {
        if (row.command.menu != place || row.command.submenu != path)
            continue;
        if (row.action)
            submenu->addAction(row.action);
        else
            addSeparatorIfNeeded(submenu);
    }
    // A separator row may come last in the group, so separators at the end are taken off again.
    while (!submenu->actions().isEmpty() && submenu->actions().last()->isSeparator())
        submenu->removeAction(submenu->actions().last());
    return submenu;
}

} // namespace cv::ui
