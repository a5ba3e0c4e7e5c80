#pragma once

// Runs one test case again in a process of its own with the file-call hooks preloaded
// (tests/cli/hooks/FileCallHooks.c): a rule placed at a medium's open() holds that open as
// a slow disk does, in whatever thread of the program makes it.

#include <QString>

namespace cv::test {

// The folder the parent gave the case when this process is that run of it; empty in the
// parent.
QString fileHooksFolder();

// The hooks library beside the test programs; empty when it was not built.
QString fileHooksLibrary();

// Runs the current test case in a child process of this program, with the hooks preloaded
// under `rules` and `folder` handed to it, its output passed through; the child's exit code,
// or -1 when it crashed or did not end within `timeoutMs` (it is killed then).
int runCaseUnderFileHooks(const QString &rules, const QString &folder, int timeoutMs);

} // namespace cv::test
