#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace cv::headless {

// Which of a tool's keys each of its actions reads. A tool of several actions accepts the
// union of their keys (its schema), but a key that the chosen action does not read would
// do nothing at all: a call holding one is refused, so an agent never takes a key it
// misplaced for a success. The table is fixed; any thread.

// One action with every key it reads, the keys naming the item and the action included.
struct ActionArguments {
    QString action;
    QStringList keys;
};

// The key that chooses the action: "action", "op" for edit, "to" for bounce; empty for a
// tool without actions.
QString actionKey(const QString &tool);
// The tool's actions with their keys, in the order of its actions; empty for a tool
// without actions.
const QList<ActionArguments> &actionArguments(const QString &tool);
// The action a call chooses: the action key's text, or the tool's default when the key is
// absent or not text (metadata: "set" when the call holds a tag, else "get").
QString chosenAction(const QString &tool, const QJsonObject &args);
// "\"start\" is not an argument of clips add, which takes: session, action, ..." for the
// first key of `args` (the object's own order) that the chosen action does not read;
// empty when every key is read, and for an action the tool does not have (its handler
// names the actions).
QString checkActionKeys(const QString &tool, const QJsonObject &args);

} // namespace cv::headless
