#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>

namespace cv::headless {

class McpServer;

// A run script's variables by name: first the "--set" values, then what steps "save".
using Variables = QMap<QString, QJsonValue>;

// How a run ended: 0 every step done, 2 a malformed step, 4 a failed step; the message
// ("Step %1%2 failed: %3") is empty for 0.
struct RunOutcome {
    int code = 0;
    QString message;
};

// Checks every step first (its keys, "save" as variable names with text paths, a known
// tool with arguments its schema and its handler's reading take, the calls of a batch,
// the effects, parameters and presets the steps name): a malformed step ends the run with
// 2, a call its tool would refuse or a variable that nothing sets before its step with 4,
// each with the step's report before any step has run; what a step makes for a later one
// is checked when that one runs. Then runs the steps in order through the server's tool call, exactly
// as an MCP client's "tools/call", handing one compact JSON report line per step to
// `emitReport`; stops at the first failure. The session's open items and undo history
// carry from step to step.
RunOutcome runScript(McpServer &server, const QJsonArray &steps, Variables variables,
                     const std::function<void(const QByteArray &)> &emitReport);

// "NAME=VALUE" of a "--set" option: the name must match the variable pattern; the value
// is a number, true / false, or else the text (possibly empty). False when malformed.
bool parseAssignment(const QString &text, QString &name, QJsonValue &value);

// Replaces every "${NAME}" in the strings of `value` (in place). A string that is one
// whole reference takes the variable's JSON value and type; a reference inside a longer
// text takes its text form. False, with the message, for a variable that is not set.
bool substituteVariables(QJsonValue &value, const Variables &variables, QString &error);

// The value at a dotted path ("items.0.name": member, array index, member); the root
// for an empty path; undefined where the path leads nowhere.
QJsonValue valueAtPath(const QJsonValue &root, const QString &path);

} // namespace cv::headless
