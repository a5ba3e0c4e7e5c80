#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace cv::test {

// One run of the console program as a shell or an MCP client starts it.
struct ProgramRun {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool finished = false; // false: it crashed, hung past the limit or did not start
};

// Runs wavelark-cli with `args`, its standard input read from `input` (then closed),
// in a settings folder of its own unless `env` names one, with the signals that end it at
// their defaults. `inChild`, when given, runs in the new process before the program starts
// (to lower a limit of the system).
ProgramRun runProgram(const QStringList &args, const QByteArray &input = QByteArray(),
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 120000, const std::function<void()> &inChild = {});

// In a new process before the program starts: SIGTERM, SIGINT and SIGHUP at their defaults, as a
// shell's foreground job has them, whatever the tests were started with (a script's background
// job ignores SIGINT, nohup SIGHUP), which the program would keep.
void endSignalsAtDefault();

// The program file under test.
QString programPath();
// The library that, preloaded into the program with its rules in WAVELARK_TEST_FILE_HOOKS,
// sends a signal, a kill or a pause at a chosen file-system call (tests/cli/hooks).
QString fileCallHooksPath();

// The environment of a user who gave the program no settings folder: `home` is the home, no
// XDG folder is named, and temporary files go to `temp` when it is given.
QProcessEnvironment userEnvironment(const QString &home, const QString &temp = QString());
// Everything under `folder`, relative to it, sorted and joined by ", ".
std::string treeOf(const QString &folder);
// Saves a 48 kHz session at `path` through a run script of the program: one track per file
// of `media`, each file a clip from 0 s. False, with the program's output in `error`, when
// it could not.
bool saveSessionOf(const QString &path, const QStringList &media, std::string *error);

// All of a file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

// What an MCP client sends to call `calls` in order: "initialize" (id 1), then one
// "tools/call" per pair of a tool's name and its arguments, with the ids 2, 3 ...
QByteArray mcpInput(const QList<QPair<QString, QJsonObject>> &calls);

// Any JSON value as compact text ("<undefined>" for an undefined one), for comparing
// whole answers with readable failure output.
std::string compactJson(const QJsonValue &value);
// One JSON value written as text ("12", "\"a\"", "[1,2]").
QJsonValue parseJsonValue(const char *json);

} // namespace cv::test
