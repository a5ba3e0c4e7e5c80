#include "ui/panels/framework/Command.h"

#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QWidget>

namespace cv::ui {

CommandContext CommandContext::of(services::Session *session)
{
    CommandContext context;
    context.session = session;
    if (!session)
        return context;
    context.item = session->activeItem();
    context.wave = qobject_cast<services::WaveItem *>(context.item);
    context.multitrack = qobject_cast<services::SessionItem *>(context.item);
    context.idle = context.item && context.item->busyCount() < 1;
    return context;
}

Command Command::separator(const QString &menu, bool late, const QString &submenu)
{
    Command row;
    row.menu = menu;
    row.late = late;
    row.submenu = submenu;
    return row;
}

CommandTable::CommandTable(QWidget *owner)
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
    action->setCheckable(command.checkable);
    if (!command.icon.isEmpty())
        action->setIcon(Theme::icon(command.icon));
    if (command.handler)
        QObject::connect(action, &QAction::triggered, m_owner, [handler = command.handler] { handler(); });
    m_rows.append({command, action});
    m_actions.insert(command.id, action);
    return action;
}

void CommandTable::record(const QString &id, QAction *action, bool replace)
{
    if (id.isEmpty() || !action || (!replace && m_actions.contains(id)))
        return;
    m_actions.insert(id, action);
}

const Command *CommandTable::commandForDialog(const QString &dialogId) const
{
    if (dialogId.isEmpty())
        return nullptr;
    for (const Row &row : m_rows)
        if (row.command.dialog == dialogId)
            return &row.command;
    return nullptr;
}

void CommandTable::refresh(const CommandContext &context) const
{
    for (const Row &row : m_rows)
        if (row.action && row.command.enabledWhen)
            row.action->setEnabled(row.command.enabledWhen(context));
}

QList<MenuEntry> CommandTable::menuEntries() const
{
    QList<MenuEntry> entries;
    for (const Row &row : m_rows)
        if (!row.command.menu.isEmpty())
            entries.append({row.command.menu, row.command.submenu, row.action});
    return entries;
}

} // namespace cv::ui
