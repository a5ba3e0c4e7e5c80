#pragma once

#include <QByteArray>
#include <QJsonValue>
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
// in a settings folder of its own unless `env` names one. `inChild`, when given, runs in
// the new process before the program starts (to lower a limit of the system).
ProgramRun runProgram(const QStringList &args, const QByteArray &input = QByteArray(),
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 120000, const std::function<void()> &inChild = {});

// The program file under test.
QString programPath();
// The library that, preloaded into the program with its rules in WAVELARK_TEST_FILE_HOOKS,
// sends a signal, a kill or a pause at a chosen file-system call (tests/cli/hooks).
QString fileCallHooksPath();

// Any JSON value as compact text ("<undefined>" for an undefined one), for comparing
// whole answers with readable failure output.
std::string compactJson(const QJsonValue &value);
// One JSON value written as text ("12", "\"a\"", "[1,2]").
QJsonValue parseJsonValue(const char *json);

} // namespace cv::test
