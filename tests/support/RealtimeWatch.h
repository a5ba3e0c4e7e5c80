#pragma once

#include <cstddef>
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
    // The largest single request among the allocations (not a violation of its own: tests
    // of hostile input read it to show that nothing large was taken).
    size_t largestAllocation = 0;
    // All the allocations' requests together, for the same tests: a measure of the work done
    // that, unlike its time, a busy machine does not change.
    size_t allocatedBytes = 0;

    bool any() const { return allocations || frees || locks || waits; }
    // "none", or the counts that are not zero, for a failure message.
    std::string describe() const;
};

// The threads a watch counts: the one that made it, or (for work spread over a pool)
// every thread's allocator calls besides that thread's locks and waits, since workers
// waiting for work is how a pool rests.
enum class WatchedThreads { This, Every };

// Counts the calling thread's allocator calls (malloc and its kin, and so every new and
// delete, Qt's containers included), mutex locks, waits and sleeps while alive. Watches of
// one thread nest; the innermost one counts. One watch of every thread at a time.
//
// The allocator itself is hooked: in a plain build the test program replaces malloc and
// friends with counting forwarders to the C library's; under AddressSanitizer it installs
// the sanitizer's allocation hooks instead. Locks and waits are hooked at the POSIX
// threads functions and the futex system call, so a lock that never has to wait on a futex
// (an uncontended QMutex) goes unseen.
class RealtimeWatch
{
public:
    explicit RealtimeWatch(WatchedThreads threads = WatchedThreads::This);
    ~RealtimeWatch();
    RealtimeWatch(const RealtimeWatch &) = delete;
    RealtimeWatch &operator=(const RealtimeWatch &) = delete;

    RealtimeViolations violations() const;

private:
    RealtimeViolations *m_outer = nullptr;
    RealtimeViolations m_counts;
    bool m_every = false;
};

// What `work` did on the watched threads.
RealtimeViolations realtimeViolationsDuring(const std::function<void()> &work,
                                            WatchedThreads threads = WatchedThreads::This);

} // namespace cv::test
