/*
 * Works directly on the actions: an entry stores no current key, and the action's own shortcut
 * list is the live state that conflict checks, changes and saving read. Commands should be
 * registered before applyStoredShortcuts runs, because registering records the keys the action has
 * at that moment as its defaults. Conflicts are found by conflictingCommand alone, and each method
 * that hands out a key asks it first. The settings are opened anew for each operation.
 */
#include "ui/shell/ShortcutRegistry.h"

#include "services/AppFolders.h"
#include "ui/kit/SharedNames.h"

#include <QAction>
#include <QSettings>

namespace cv::ui {

namespace {


// The application's own store: "settings.ini" under a settings-folder override, else the
// native one, the store the preferences use.
std::unique_ptr<QSettings> shortcutSettings()
{
    std::unique_ptr<QSettings> settings = services::appSettings();
    // Within this group a command id can be used directly as the key.
    settings->beginGroup(shortcutsGroup);
    return settings;
}

QKeySequence parsePortable(const QString &text)
{
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

} // namespace

ShortcutRegistry::ShortcutRegistry(QObject *parent)
    : QObject(parent)
{
}

// The pointer leads into the list, so it is valid only until an entry is added or removed.
ShortcutRegistry::Entry *ShortcutRegistry::find(const QString &id)
{
    for (Entry &entry : m_entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

const ShortcutRegistry::Entry *ShortcutRegistry::find(const QString &id) const
{
    return const_cast<ShortcutRegistry *>(this)->find(id);
}

void ShortcutRegistry::registerAction(QAction *action, const QString &group, const QString &description)
{
    if (!action || action->objectName().isEmpty() || find(action->objectName()))
        return;
    // The defaults are taken as they are, without a conflict check.
    m_entries.append({action, action->objectName(), group, description, action->shortcuts()});
}

bool ShortcutRegistry::bindAction(QAction *action, const QString &group, const QString &description)
{
    if (!action || action->objectName().isEmpty())
        return false;
    const QString id = action->objectName();
    Entry *entry = find(id);
    // Binding the same action again changes nothing, so the key it has now survives.
    if (entry && entry->action == action)
        return false;
    const bool added = !entry;
    if (entry) {
        // A re-pointed entry keeps the defaults from its first registration; the new action's own
        // keys are dropped below.
        entry->action = action;
        entry->description = description;
    } else {
        QList<QKeySequence> defaults;
        // The entry must exist before the conflict check can see past it.
        m_entries.append({action, id, group, description, {}});
        entry = &m_entries.last();
        // An own key that another command already holds does not become a default. The command
        // then has no keys and no defaults, so save sees no difference to store.
        const QKeySequence own = action->shortcut();
        if (!own.isEmpty() && conflictingCommand(id, own).isEmpty())
            defaults = action->shortcuts();
        entry->defaults = defaults;
    }
    QKeySequence effective = entry->defaults.value(0);
    const std::unique_ptr<QSettings> settings = shortcutSettings();
    // Tests for presence, not for text: a stored empty text means the user removed the key, and it
    // must win over the default.
    if (settings->contains(id))
        effective = parsePortable(settings->value(id).toString());
    // Cleared first, so a command whose key is taken ends up with none.
    action->setShortcuts(QList<QKeySequence>());
    if (!effective.isEmpty() && conflictingCommand(id, effective).isEmpty())
        action->setShortcut(effective);
    action->setShortcutContext(Qt::WindowShortcut);
    emit changed();
    return added;
}

void ShortcutRegistry::applyStoredShortcuts()
{
    const std::unique_ptr<QSettings> settings = shortcutSettings();
    const QStringList stored = settings->childKeys();
    // Every overridden command lets go of its keys first, so overrides may take keys from
    // one another's defaults (a swap of two keys).
    for (const Entry &entry : std::as_const(m_entries))
        if (entry.action && stored.contains(entry.id))
            entry.action->setShortcuts(QList<QKeySequence>());
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.action || !stored.contains(entry.id))
            continue;
        const QKeySequence sequence = parsePortable(settings->value(entry.id).toString());
        // Commands without an override keep their keys and win here. Of two overrides with the
        // same key, the command registered first gets it.
        if (!sequence.isEmpty() && !conflictingCommand(entry.id, sequence).isEmpty())
            continue;
        entry.action->setShortcuts(sequence.isEmpty() ? QList<QKeySequence>() : QList<QKeySequence>{sequence});
    }
    emit changed();
}

QString ShortcutRegistry::conflictingCommand(const QString &id, const QKeySequence &sequence) const
{
    if (sequence.isEmpty() || !find(id))
        return QString();
    // All keys of an action count, not just its first. Only equal sequences match, so Ctrl+K does
    // not conflict with the two-step Ctrl+K, Ctrl+E.
    for (const Entry &entry : m_entries)
        if (entry.id != id && entry.action && entry.action->shortcuts().contains(sequence))
            return entry.id;
    return QString();
}

QKeySequence ShortcutRegistry::defaultShortcut(const QString &id) const
{
    const Entry *entry = find(id);
    return entry ? entry->defaults.value(0) : QKeySequence();
}

QKeySequence ShortcutRegistry::shortcut(const QString &id) const
{
    const Entry *entry = find(id);
    return entry && entry->action ? entry->action->shortcut() : QKeySequence();
}

bool ShortcutRegistry::setShortcut(const QString &id, const QKeySequence &sequence, bool reassign)
{
    Entry *entry = find(id);
    if (!entry || !entry->action)
        return false;
    QString holder = conflictingCommand(id, sequence);
    if (!holder.isEmpty() && !reassign)
        return false;
    // Each round removes the sequence from one holder, so the loop ends when no other command has
    // it. The holder's entry and action exist, since conflictingCommand returns only live
    // commands.
    while (!holder.isEmpty()) {
        QAction *other = find(holder)->action;
        QList<QKeySequence> keys = other->shortcuts();
        keys.removeAll(sequence);
        // The holder keeps its other keys: with F5 and Ctrl+R, losing F5 makes Ctrl+R its first.
        other->setShortcuts(keys);
        holder = conflictingCommand(id, sequence);
    }
    entry->action->setShortcuts(sequence.isEmpty() ? QList<QKeySequence>() : QList<QKeySequence>{sequence});
    emit changed();
    return true;
}

void ShortcutRegistry::save()
{
    const std::unique_ptr<QSettings> settings = shortcutSettings();
    // These values must be read before the group is emptied.
    QList<QPair<QString, QVariant>> kept;
    for (const QString &key : settings->childKeys())
        if (isDynamic(key) && !find(key))
            kept.append({key, settings->value(key)});
    // An empty key removes everything in the current group, so overrides that are back to their
    // defaults disappear from the store.
    settings->remove(QString());
    for (const auto &[key, value] : std::as_const(kept))
        settings->setValue(key, value);
    for (const Entry &entry : std::as_const(m_entries)) {
        // The whole lists are compared, so a command that lost only a further key counts as
        // changed too.
        if (!entry.action || entry.action->shortcuts() == entry.defaults)
            continue;
        // An action without keys yields empty text, which is read back as "no key".
        settings->setValue(entry.id, entry.action->shortcut().toString(QKeySequence::PortableText));
    }
    settings->sync();
}

// Pointers obtained from find must not be used after this, as the remaining entries may move.
int ShortcutRegistry::removeDeadActions()
{
    const int removed = int(m_entries.removeIf([](const Entry &entry) { return entry.action.isNull(); }));
    if (removed > 0)
        emit changed();
    return removed;
}

void ShortcutRegistry::addDynamicPrefix(const QString &prefix)
{
    // Every id starts with the empty text, so an empty prefix would make all of them dynamic.
    if (!prefix.isEmpty() && !m_dynamicPrefixes.contains(prefix))
        m_dynamicPrefixes.append(prefix);
}

bool ShortcutRegistry::isDynamic(const QString &id) const
{
    for (const QString &prefix : m_dynamicPrefixes)
        if (id.startsWith(prefix))
            return true;
    return false;
}

} // namespace cv::ui
