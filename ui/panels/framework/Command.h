#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

#include <any>
#include <functional>

class QMenu;
class QObject;

namespace cv::services {
class OpenItem;
class Session;
class SessionItem;
class WaveItem;
}

namespace cv::ui {

// What a command's state rule reads: the services Session's active item, by kind, and what
// the table's module knows besides (its view, its transport, its own settings), worked out
// once per refresh so that every rule of the module reads the same moment.
struct CommandContext {
    services::Session *session = nullptr;
    services::OpenItem *item = nullptr;          // the active item; null when none
    services::WaveItem *wave = nullptr;          // the active item when it is an audio file
    services::SessionItem *multitrack = nullptr; // the active item when it is a session
    bool idle = false;                           // there is an active item and no operation runs on it
    std::any module;                             // the module's own facts; empty for the shell's table

    static CommandContext of(services::Session *session);
    // The module's facts; only a module's own rules ask, for the type that module puts in.
    template <typename Facts>
    const Facts &facts() const
    {
        return std::any_cast<const Facts &>(module);
    }
};

// One command as data. Its id is the object name of its action and the name every other
// part uses for it: the menus place it by its menu key and submenu path, the shortcut
// registry keeps its key under the id, runCommand opens it by its dialog id, and the state
// refresh applies its rule. A row without id is a separator at its place.
struct Command {
    QString id;       // "app.open", "editor.tool.razor"
    QString text;     // translated, with its mnemonic
    QKeySequence key; // the default key; empty = none
    QString menu;     // untranslated menu key: "File", "Edit", ...; empty = in no menu
    QString submenu;  // translated submenu titles joined by "/"; empty = the menu itself
    bool late = false; // placed after the panels' entries of its menu instead of before
    std::function<void()> handler;
    // Whether the command is enabled; a command without a rule keeps the state it has.
    std::function<bool(const CommandContext &)> enabledWhen;
    // Whether the command is checked; a command with this rule is checkable, one without
    // keeps the check mark it has.
    std::function<bool(const CommandContext &)> checkedWhen;
    QString dialog; // the dialog id that runs this command too; empty = none
    bool checkable = false;
    QString icon; // a themed icon name; empty = none
    QString toolTip; // empty = the text as a label, with the key in brackets
    // Whether the key also acts while a window of its own over the main window has the keys
    // (an effect's editor, Amplitude Statistics), where every other command's key is left to
    // that window's controls: the transport's, so that an effect is heard while its window is
    // open, and the program's own that neither edit nor select nor change the view (Quit,
    // Help), as in every desktop program.
    bool actsInToolWindows = false;

    static Command separator(const QString &menu, bool late = false, const QString &submenu = {});
};

// Whether the action is a command row's that acts in windows of their own (its
// actsInToolWindows); false for any other action.
bool actsInToolWindows(const QAction *action);

// One menu placement a module offers the shell: in the menu of that key (mnemonic markers
// allowed), in the submenu of that path ("/"-separated titles; empty = the menu itself);
// a null action is a separator.
struct MenuEntry {
    QString menu;
    QString submenu;
    QAction *action = nullptr;
};

// A module's commands: the rows in the order they were added, each with the QAction it
// made (owned by the object given), and an index of every command action by id, which also
// takes actions that come from elsewhere (a panel's, one made at run time) so that all are
// found the same way. Main thread only.
class CommandTable
{
public:
    struct Row {
        Command command;
        QAction *action = nullptr; // null for a separator
    };

    explicit CommandTable(QObject *owner);

    // Makes the row's action: its text, the id as object name, the default key when there
    // is one, the window-wide shortcut context (so its key works anywhere in the window),
    // the tooltip (the text as a label, with the key in brackets, following both when they
    // change), the icon, checkable, whether it acts in tool windows, and the handler on
    // triggered. The id's index entry moves to the new action; an earlier action of that id
    // stays where it was placed.
    QAction *add(const Command &command);
    const QList<Row> &rows() const { return m_rows; }
    // The rows' actions in their order, separators left out.
    QList<QAction *> rowActions() const;

    // The action of that id, a row's or a recorded one; null when none.
    QAction *action(const QString &id) const { return m_actions.value(id).data(); }
    bool isEmpty() const { return m_actions.isEmpty(); }
    // Adds an action from elsewhere to the index; with replace false an id already known keeps its action.
    void record(const QString &id, QAction *action, bool replace);
    void forget(const QString &id) { m_actions.remove(id); }
    QStringList ids() const { return m_actions.keys(); }

    // The row whose dialog id this is; null when none.
    const Command *commandForDialog(const QString &dialogId) const;
    // Applies every row's state rules to its action; a state without a rule stays as it is.
    void refresh(const CommandContext &context) const;
    // The rows as the menu placements a module's panel offers.
    QList<MenuEntry> menuEntries() const;
    // For a context menu: a submenu of `menu`, titled as the menu bar titles the submenu the
    // command of that id sits in, holding every row placed there, in their order. A command
    // text such as "Time Selection" reads right only under its submenu's title. Null, and
    // nothing added, when the id names no row or its row sits in no submenu.
    QMenu *addSubmenuOf(QMenu *menu, const QString &id, const QString &objectName) const;

private:
    QObject *m_owner;
    QList<Row> m_rows;
    QHash<QString, QPointer<QAction>> m_actions; // an action deleted elsewhere reads as none
};

} // namespace cv::ui
