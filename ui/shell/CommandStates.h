#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

namespace cv::ui {

class MainWindow;

// Keeps the command rows in step with the program: enables and disables them by their state
// rules, names the undo and redo steps, lists the recent files, and gives commands that
// appear at run time (a favorite's run command) a key like any menu command. Every routine
// does nothing once the window is closing.
class CommandStates : public QObject
{
    Q_OBJECT
public:
    // A family of run-time commands: the object-name prefix of its actions, the registry
    // group they are listed under, and what goes before an action's text to describe it.
    struct DynamicCommandGroup {
        QString prefix;
        QString group;
        QString descriptionPrefix;
    };

    explicit CommandStates(MainWindow &window);

    void refreshCommandStates();
    // "&Undo Gain" while there is a step to undo, enabled only when the item is idle.
    void refreshUndoRedo();
    void refreshRecentMenu();
    // Why the command whose key this is cannot run now: the status tip of a command that is
    // off and knows why; empty when no such command has the key. In a tool window only the
    // commands that act there are asked: every other key belongs to the window's controls.
    QString refusalForKey(const QKeySequence &key, bool inToolWindow = false) const;
    void addDynamicCommandGroup(const QString &prefix, const QString &group, const QString &descriptionPrefix);
    void syncDynamicCommands();
    const QList<DynamicCommandGroup> &dynamicCommandGroups() const { return m_groups; }

private:
    MainWindow &m_window;
    QList<DynamicCommandGroup> m_groups;
};

} // namespace cv::ui
