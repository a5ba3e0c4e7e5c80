#pragma once

#include <QJsonObject>
#include <QString>

namespace cv::headless {

struct ToolParam;
struct ToolSpec;

// Which of a tool's keys the action a call chooses reads, as the catalogue's rows state it
// (a row's `readBy`, a tool's `groupsReadBy`). A tool of several actions accepts the union
// of their keys (its schema); a key that the chosen action does not read is ignored
// whatever its value: the check before a call leaves it alone and the handler never gets
// it. Any thread.

// The key that chooses the action: "action", "op" for edit, "to" for bounce; empty for a
// tool without actions.
QString actionKey(const QString &tool);
// The action a call chooses, as the tool's list spells it: the action key's text, or the
// tool's default when the key is absent or not text (metadata: "set" when the call holds a
// tag, else "get"). Empty for a tool without actions, an edit without "op", and a word the
// tool does not have (its handler or check names the actions).
QString chosenAction(const QString &tool, const QJsonObject &args);
QString chosenAction(const ToolSpec &tool, const QJsonObject &args);
// Whether the call's chosen action reads `key` (and the other key it depends on holds a word
// that makes it read: an automation's "send" for a "send_level" target); true when no
// action is chosen.
bool actionReads(const QString &tool, const QJsonObject &args, const QString &key);
// The same with the tool's row and the action the call chooses (chosenAction) at hand, for a
// caller that asks of every key of a call.
bool actionReads(const ToolSpec &tool, const QString &action, const QJsonObject &args, const QString &key);
// The same for the key of `row`, a row the caller has found among the tool's keys.
bool actionReads(const ToolSpec &tool, const QString &action, const QJsonObject &args, const ToolParam &row);
// The arguments without the keys the chosen action does not read.
QJsonObject argumentsRead(const ToolSpec &tool, const QJsonObject &args);

} // namespace cv::headless
