/*
 * Reads the process's thread count from the kernel's status text.
 */
#include "support/IdleMachine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cv::test {

int processThreadCount()
{
    FILE *file = std::fopen("/proc/self/status", "re");
    if (!file)
        return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            // Skips the 8 characters of the label; atoi passes over the whitespace, so a tab and
            // then 12 gives 12.
            threads = std::atoi(line + 8);
            break;
        }
    }
    std::fclose(file);
    return threads;
}

} // namespace cv::test
