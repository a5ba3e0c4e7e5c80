#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;

namespace cv::ui {

// The keys of every command of the window, one entry per command id: the action, where the
// command comes from, a readable description ("File > Open...") and the keys it was
// registered with (its defaults). It applies the user's overrides from the settings group
// "shortcuts", changes single keys under one rule, and stores only what differs from the
// defaults.
//
// The rule: every command key works in the whole window, so a key sequence belongs to at
// most one command. A command chooses at most one key (its action's first); further default
// keys its action was made with stay until a reassignment takes one away.
//
// A key is stored under the command id, in portable text ("Ctrl+Shift+E"), the empty text
// meaning no key. A stored key of a command not registered is kept at the next save only
// when the id begins with a dynamic prefix (a favorite not loaded keeps its key).
//
// Main thread only. Settings are read by bindAction and applyStoredShortcuts and written
// by save alone.
class ShortcutRegistry : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        QPointer<QAction> action; // null once the action is gone: the entry is dead
        QString id;
        QString group;
        QString description;
        QList<QKeySequence> defaults;
    };

    explicit ShortcutRegistry(QObject *parent = nullptr);

    const QList<Entry> &entries() const { return m_entries; }
    Entry *find(const QString &id);
    const Entry *find(const QString &id) const;

    // A menu command: a new entry with the action's keys as defaults. Nothing for an action
    // without object name or an id already registered; no signal, no settings read.
    void registerAction(QAction *action, const QString &group, const QString &description);
    // A command made at run time: registers it (true) or re-points its entry to this new
    // action (false), then gives it its stored key, else its default, unless another
    // command holds that key.
    bool bindAction(QAction *action, const QString &group, const QString &description);
    // Gives every registered command its stored key; an override that meets a key in use
    // leaves its command without a key rather than with its default.
    void applyStoredShortcuts();

    // The other live command, first in registration order, whose action has the sequence
    // among its keys; empty for an empty sequence, an unregistered id, or no such command.
    QString conflictingCommand(const QString &id, const QKeySequence &sequence) const;
    QKeySequence defaultShortcut(const QString &id) const;
    QKeySequence shortcut(const QString &id) const;
    // Gives the command exactly this key (none for an empty sequence). When another command
    // holds it: false without change, or with reassign the key is taken from it first.
    bool setShortcut(const QString &id, const QKeySequence &sequence, bool reassign);
    void save();

    int removeDeadActions();
    // Drops every entry; the dynamic prefixes stay.
    void clear() { m_entries.clear(); }
    void addDynamicPrefix(const QString &prefix);
    bool isDynamic(const QString &id) const;
    const QStringList &dynamicPrefixes() const { return m_dynamicPrefixes; }

signals:
    void changed();

private:
    QList<Entry> m_entries;
    QStringList m_dynamicPrefixes;
};

} // namespace cv::ui
