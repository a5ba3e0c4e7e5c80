#pragma once

#include "core/ThreadBudget.h"

namespace cv::test {

// While alive, the program's thread budget ignores what other programs run, so a test of
// work shared over threads gets its threads on a machine that other builds keep busy.
struct IdleMachine {
    IdleMachine() { core::ThreadBudget::shared().setLoadProbe({}); }
    ~IdleMachine() { core::ThreadBudget::shared().setLoadProbe(&core::ThreadBudget::systemLoad); }
    IdleMachine(const IdleMachine &) = delete;
    IdleMachine &operator=(const IdleMachine &) = delete;
};

// Threads of this process now (Linux: the "Threads:" line of /proc/self/status); -1 if unknown.
int processThreadCount();

} // namespace cv::test
