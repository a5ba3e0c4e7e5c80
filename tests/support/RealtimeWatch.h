#pragma once

#include <functional>
#include <string>

namespace cv::test {

// What a thread did that an audio thread must not: take memory from the allocator or give
// it back (either may wait on the allocator's lock), lock a mutex, wait on a condition, a
// semaphore or a futex, or sleep.
struct RealtimeViolations {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    long waits = 0;

    bool any() const { return allocations || frees || locks || waits; }
    // "none", or the counts that are not zero, for a failure message.
    std::string describe() const;
};

// Counts the calling thread's allocator calls (malloc and its kin, and so every new and
// delete, Qt's containers included), mutex locks, waits and sleeps while alive. Other
// threads are not counted. Watches nest; the innermost one counts.
//
// The allocator itself is hooked: in a plain build the test program replaces malloc and
// friends with counting forwarders to the C library's; under AddressSanitizer it installs
// the sanitizer's allocation hooks instead. Locks and waits are hooked at the POSIX
// threads functions and the futex system call, so a lock that never has to wait on a futex
// (an uncontended QMutex) goes unseen.
class RealtimeWatch
{
public:
    RealtimeWatch();
    ~RealtimeWatch();
    RealtimeWatch(const RealtimeWatch &) = delete;
    RealtimeWatch &operator=(const RealtimeWatch &) = delete;

    RealtimeViolations violations() const;

private:
    RealtimeViolations *m_outer = nullptr;
    RealtimeViolations m_counts;
};

// What `work` did on this thread.
RealtimeViolations realtimeViolationsDuring(const std::function<void()> &work);

} // namespace cv::test
