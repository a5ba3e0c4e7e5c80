#pragma once

#include <chrono>
#include <functional>

namespace cv::test {

// Waits until `condition` holds, checking it every millisecond, for at most `timeout`; true
// when it held. For waiting on another thread's work where there is no signal to wait on:
// a test never sleeps a fixed time in the hope that the other thread is done by then.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace cv::test
