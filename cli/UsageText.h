#pragma once

#include "cli/CommandFrame.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cv::headless {

// The help of the console program: its commands, exit codes and the line that registers
// it with an MCP client, naming this installation's wavelark-cli. Needs the application
// object (the program's own folder is looked up).
QString usageText();

// The program file the registration line names: the console program beside or above
// `appDir` where one of its build folders puts it, else `runningProgram`.
QString consoleProgramPath(const QString &appDir, const QString &runningProgram);

// The answer to a call of the program that asks for help or the version ("help", "--help"
// or "-h", alone or with `spec` or `effects`; "--version" or "version", whatever follows),
// or that gives no arguments at all (the usage, as a wrong call): written to `io`, with the
// exit code returned. Nothing for any other call.
std::optional<int> answerHelp(const QStringList &args, const Output &io);

} // namespace cv::headless
