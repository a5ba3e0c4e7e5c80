#pragma once

#include <QString>

namespace cv::headless {

// The help of the console program: its commands, exit codes and the line that registers
// it with an MCP client, naming this installation's wavelark-cli. Needs the application
// object (the program's own folder is looked up).
QString usageText();

// The program file the registration line names: the console program beside or above
// `appDir` where one of its build folders puts it, else `runningProgram`.
QString consoleProgramPath(const QString &appDir, const QString &runningProgram);

} // namespace cv::headless
