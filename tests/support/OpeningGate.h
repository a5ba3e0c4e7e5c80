#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace cv::test {

// Where a test's media resolver lets an open wait, as a file on a slow disk keeps it: while
// the gate holds, the next open stays in it, and the plan being compiled with it stays under
// way, until the test lets it go (or, when the open has a time of its own, until that has
// passed). Any thread.
class OpeningGate
{
public:
    // The next open waits.
    void hold();
    // Lets a waiting open through, and the next ones.
    void letGo();
    // Whether an open waits in the gate now.
    bool opening();
    // For the resolver's open: waits while the gate holds, for at most `slowest` when given.
    // One open passes per hold.
    void pass(std::optional<std::chrono::milliseconds> slowest = std::nullopt);

private:
    std::mutex m_mutex;
    std::condition_variable m_letGo;
    bool m_holding = false;
    bool m_opening = false;
};

} // namespace cv::test
