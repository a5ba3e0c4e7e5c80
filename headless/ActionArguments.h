#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace cv::headless {

// Which of a tool's keys each of its actions reads. A tool of several actions accepts the
// union of their keys (its schema); a key that the chosen action does not read is ignored,
// as its handler ignores it, so the checks before a call leave its value alone too. The
// table is fixed; any thread.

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
// Whether the call's chosen action reads `key`; true for a tool without actions and for an
// action the tool does not have (its handler names the actions).
bool actionReads(const QString &tool, const QJsonObject &args, const QString &key);

} // namespace cv::headless
