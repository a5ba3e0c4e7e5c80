// The watch that proves the audio thread's paths: each kind of call it must see, and
// nothing for work that only computes.
#include "support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using cv::test::RealtimeViolations;
using cv::test::realtimeViolationsDuring;

namespace {
// The 64-byte alignment exceeds what plain operator new guarantees on the usual platforms, so `new
// Wide` goes through the aligned overloads, a separate route into the allocator that the watch has
// to see too.
struct alignas(64) Wide {
    float lanes[16];
};
} // namespace

TEST(RealtimeWatch, SeesEveryKindOfCallThatMayBlock)
{
    std::mutex mutex;
    std::condition_variable condition;
    // Lives outside the lambda that appends to it, so the storage is released only when the test
    // ends: the case expects one allocation and no free.
    QList<int> list;
    struct Case {
        const char *name;
        std::function<void()> work;
        RealtimeViolations expected;
    } cases[] = {
        {"arithmetic", [] { volatile double x = 1.0; x = x * 3.0 + 1.0; }, {}},
        {"new and delete",
         [] {
             // The volatile pointer keeps the compiler from dropping the new/delete pair as having
             // no effect, which would leave nothing to count.
             int *volatile p = new int(1);
             delete p;
         },
         {1, 1, 0, 0}},
        {"malloc and free",
         [] {
             void *volatile p = std::malloc(100);
             std::free(p);
         },
         {1, 1, 0, 0}},
        {"aligned new",
         [] {
             Wide *volatile p = new Wide;
             delete p;
         },
         {1, 1, 0, 0}},
        {"a Qt list growing", [&list] { list.append(1); }, {1, 0, 0, 0}},
        {"a std::mutex", [&mutex] { const std::lock_guard lock(mutex); }, {0, 0, 1, 0}},
        {"a timed wait",
         [&] {
             std::unique_lock lock(mutex);
             // Nothing notifies the condition, so the wait normally ends by timeout. It retakes
             // the mutex before returning, yet the case expects one lock: the one made by
             // unique_lock.
             condition.wait_for(lock, std::chrono::microseconds(10));
         },
         {0, 0, 1, 1}},
        {"a sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(10)); }, {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RealtimeViolations seen = realtimeViolationsDuring(c.work);
        EXPECT_EQ(seen.allocations, c.expected.allocations);
        EXPECT_EQ(seen.frees, c.expected.frees);
        EXPECT_EQ(seen.locks, c.expected.locks);
        // Waits have only a lower bound, as their number may vary. That bound passes trivially
        // when 0 is expected, so the next check also demands that none are seen there.
        EXPECT_GE(seen.waits, c.expected.waits);
        EXPECT_EQ(seen.waits > 0, c.expected.waits > 0);
    }
}

TEST(RealtimeWatch, SeesAContendedQtMutexAndOnlyItsOwnThread)
{
    // A QMutex takes no library call until it has to wait; then it waits on a futex.
    QMutex mutex;
    // Locked before the thread starts, so the watched lock below finds the mutex taken and has to
    // wait; the 50 ms sleep gives it time to get there.
    mutex.lock();
    std::thread other([&mutex] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        delete new int(1); // another thread's work is not counted
        mutex.unlock();
    });
    const RealtimeViolations seen = realtimeViolationsDuring([&mutex] {
        mutex.lock();
        mutex.unlock();
    });
    other.join();
    EXPECT_EQ(seen.allocations, 0);
    EXPECT_GE(seen.waits, 1);
}
