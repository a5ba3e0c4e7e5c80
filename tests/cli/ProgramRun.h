#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace cv::test {

// One run of the console program as a shell or an MCP client starts it.
struct ProgramRun {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool finished = false; // false: it crashed, hung past the limit or did not start
};

// Runs wavelark-cli with `args`, its standard input read from `input` (then closed),
// in a settings folder of its own unless `env` names one.
ProgramRun runProgram(const QStringList &args, const QByteArray &input = QByteArray(),
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 120000);

// The program file under test.
QString programPath();

} // namespace cv::test
