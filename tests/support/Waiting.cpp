/*
 * Polls a condition on the calling thread until it holds or a deadline on the monotonic clock
 * passes.
 */
#include "support/Waiting.h"

#include <thread>

namespace cv::test {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        // One last check, since the condition may have come true after the one above.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace cv::test
