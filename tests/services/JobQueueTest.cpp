/*
 * Runs small jobs through a JobQueue and checks their order, records, signals, cancelling,
 * progress and shared work. Job functions run on worker threads, while the records and signals
 * seen by the tests move on as the main thread turns its event loop, through waitForIdle or
 * processEvents. Gates hold a job at a known point, so most checks depend on explicit handshakes
 * between the two sides and not on timing. Objects captured by reference have to stay alive until
 * the queue is idle or destroyed.
 */
#include "services/JobQueue.h"

#include "support/IdleMachine.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace cv::services;
using namespace std::chrono_literals;

namespace {

// A gate a job waits at until the test opens it.
struct Gate {
    std::promise<void> promise;
    // Has to follow the promise, since its initializer reads it. A shared future lets wait be
    // const and be called repeatedly or from several threads.
    std::shared_future<void> future = promise.get_future().share();
    // Works once per gate: a second call would throw std::future_error.
    void open() { promise.set_value(); }
    void wait() const { future.wait(); }
};

// Every signal of a queue in order, as text.
struct QueueLog {
    // The lambdas capture this and have no context object that would disconnect them, so the queue
    // must not emit once the log is gone. They run directly on whichever thread emits.
    explicit QueueLog(JobQueue &queue)
    {
        QObject::connect(&queue, &JobQueue::jobAdded, [this](int id) { add(QStringLiteral("added %1").arg(id)); });
        QObject::connect(&queue, &JobQueue::jobStarted, [this](int id) { add(QStringLiteral("started %1").arg(id)); });
        QObject::connect(&queue, &JobQueue::jobFinished, [this](int id, const JobResult &r) {
            // The flags print as 1 or 0, so a plain success of job 1 reads: finished 1 ok=1
            // cancelled=0 "".
            add(QStringLiteral("finished %1 ok=%2 cancelled=%3 \"%4\"").arg(id).arg(r.ok).arg(r.cancelled).arg(r.message));
        });
        QObject::connect(&queue, &JobQueue::busyChanged, [this](bool busy) { add(QStringLiteral("busy %1").arg(busy)); });
    }
    void add(const QString &line)
    {
        // Keeps the list intact should a signal ever be emitted from a worker thread.
        std::lock_guard lock(mutex);
        lines << line;
    }
    std::mutex mutex;
    QStringList lines;
};

// Turns the event loop until the job runs; false after five seconds.
bool runUntilRunning(const JobQueue &queue, int id)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Sleeping here would not help: the record reaches Running through events handled on this
    // thread.
    while (queue.job(id).state != JobState::Running) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

// Ids go up by one and are not reused after the queue has been idle.
TEST(JobQueue, IdsCountFromOneAndRecordsStay)
{
    JobQueue queue;
    // An unknown id, negative ones included, gives an empty record with id 0 instead of an error.
    EXPECT_EQ(queue.job(1).id, 0);
    EXPECT_EQ(queue.job(-5).title, QString());
    // The 41 travels in the result and is read back from the finished record below.
    const int first = queue.start(QStringLiteral("one"), [](JobContext &) { return JobResult::success(41); });
    const int second = queue.start(QStringLiteral("two"), [](JobContext &) { return JobResult::success(); });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    ASSERT_TRUE(queue.waitForIdle(5000));
    const int third = queue.start(QStringLiteral("three"), [](JobContext &) { return JobResult::success(); });
    EXPECT_EQ(third, 3);
    ASSERT_TRUE(queue.waitForIdle(5000));

    const JobInfo info = queue.job(first);
    EXPECT_EQ(info.id, 1);
    EXPECT_EQ(info.title, QStringLiteral("one"));
    EXPECT_EQ(info.state, JobState::Succeeded);
    // Success means done, whether or not the job said so.
    EXPECT_EQ(info.progress, 1.0);
    EXPECT_EQ(info.result.value.toInt(), 41);
    // Id 4 is the next one to be given, so it has no record yet.
    EXPECT_EQ(queue.job(4).id, 0);
}

TEST(JobQueue, SignalsComeInOrderAndBusyFollowsTheJobs)
{
    JobQueue queue;
    // Connected before the first start, because the added and busy signals can come from within
    // that call.
    QueueLog log(queue);
    EXPECT_FALSE(queue.isBusy());
    queue.start(QStringLiteral("a"), [](JobContext &) { return JobResult::success(); });
    EXPECT_TRUE(queue.isBusy());
    // The worker may already have picked the job up. The record must still say Queued, since this
    // thread has not turned its event loop since the start.
    EXPECT_EQ(queue.job(1).state, JobState::Queued);
    ASSERT_TRUE(queue.waitForIdle(5000));
    // Busy turns on after the job is added and off after it has finished, so a listener that sees
    // "busy 0" has already had the last result.
    EXPECT_EQ(log.lines, QStringList({"added 1", "busy 1", "started 1", "finished 1 ok=1 cancelled=0 \"\"", "busy 0"}));
}

// Covers the default mode, in which a job begins after the one before it has returned.
TEST(JobQueue, SerialJobsRunInStartOrderOneAtATime)
{
    JobQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    for (int i = 0; i < 6; ++i) {
        queue.start(QStringLiteral("s"), [&, i](JobContext &) {
            // fetch_add returns the count before adding, so anything above 0 means another job was
            // still inside.
            if (running.fetch_add(1) > 0)
                ++overlap;
            // Widens the window in which a wrongly parallel job would be noticed.
            std::this_thread::sleep_for(2ms);
            {
                // Protects the vector if jobs do overlap, so that such a failure shows in the
                // counter and not as a data race.
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            return JobResult::success();
        });
    }
    ASSERT_TRUE(queue.waitForIdle(10000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(overlap.load(), 0);
}

TEST(JobQueue, ParallelJobsOverlap)
{
    JobQueue queue;
    // Each job waits until the other one has arrived: only two threads at once finish.
    std::atomic<int> arrived{0};
    auto job = [&](JobContext &) {
        ++arrived;
        // Keeps a serial run from hanging: the first job would give up after five seconds and fail
        // as "alone". The ten seconds of waitForIdle leave room for that.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return arrived.load() >= 2 ? JobResult::success() : JobResult{false, false, QStringLiteral("alone"), {}};
    };
    const int a = queue.start(QStringLiteral("p"), job, JobMode::Parallel);
    const int b = queue.start(QStringLiteral("p"), job, JobMode::Parallel);
    ASSERT_TRUE(queue.waitForIdle(10000));
    EXPECT_EQ(queue.job(a).state, JobState::Succeeded);
    EXPECT_EQ(queue.job(b).state, JobState::Succeeded);
}

// Cancelling has two paths. A queued job is finished on the spot, while a running one merely gets
// its flag set and has to return by itself.
TEST(JobQueue, CancelBeforeStartFinishesAtOnceWithoutRunning)
{
    JobQueue queue;
    QueueLog log(queue);
    // One gate holds the first job, the other tells the test that its function has been entered.
    Gate gate, entered;
    std::atomic<bool> firstSawCancel{false};
    std::atomic<bool> secondRan{false};
    const int first = queue.start(QStringLiteral("blocker"), [&](JobContext &context) {
        entered.open();
        gate.wait();
        firstSawCancel = context.cancelled.load();
        // Neither ok nor cancelled is set, so it is the queue that has to turn this failure into a
        // cancel.
        return JobResult{false, false, QStringLiteral("stopped early"), {}};
    });
    const int second = queue.start(QStringLiteral("queued"), [&](JobContext &) {
        secondRan = true;
        return JobResult::success();
    });
    // Proves that the function runs. The record still has to catch up, which is why the event loop
    // is turned next.
    entered.wait();
    EXPECT_TRUE(runUntilRunning(queue, first));

    // Created after the start, and read straight after the cancel with no event loop in between:
    // the signal must come from within cancel itself.
    QSignalSpy finished(&queue, &JobQueue::jobFinished);
    queue.cancel(second);
    EXPECT_EQ(finished.size(), 1);
    if (!finished.isEmpty()) {
        EXPECT_EQ(finished[0][0].toInt(), second);
        const auto result = finished[0][1].value<JobResult>();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.message.isEmpty());
    }
    EXPECT_EQ(queue.job(second).state, JobState::Cancelled);
    // The blocker still holds the queue, so finishing the second job does not end the busy state.
    EXPECT_TRUE(queue.isBusy());

    // A running job ends when it notices; its failure then counts as a cancel, message kept.
    queue.cancel(first);
    // Opened after the cancel, so the job is certain to find the flag set when it reads it.
    gate.open();
    ASSERT_TRUE(queue.waitForIdle(5000));
    EXPECT_TRUE(firstSawCancel.load());
    EXPECT_FALSE(secondRan.load());
    EXPECT_EQ(queue.job(first).state, JobState::Cancelled);
    EXPECT_EQ(queue.job(first).result.message, QStringLiteral("stopped early"));
    // A job cancelled in the queue goes from added to finished without a started signal.
    EXPECT_FALSE(log.lines.contains(QStringLiteral("started 2")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("busy 0"));

    // Cancelling a finished or unknown job does nothing.
    const int before = int(finished.size());
    queue.cancel(first);
    queue.cancel(99);
    EXPECT_EQ(finished.size(), before);
}

// Runs each way a job can end badly through one queue, followed by a late cancel that must not
// spoil a success.
TEST(JobQueue, FailuresBecomeTheJobsResult)
{
    JobQueue queue;
    Gate gate, entered;
    // The bytes C3 A9 in the first row are the UTF-8 form of é, so the exception's text has to be
    // read as UTF-8. An exception that is not a std::exception has no text to show and gets a
    // fixed message.
    const struct {
        const char *name;
        JobFunction function;
        bool cancel;
        JobState state;
        QString message;
    } cases[] = {
        {"std exception", [](JobContext &) -> JobResult { throw std::runtime_error("disk on fire \xc3\xa9"); }, false,
         JobState::Failed, QString::fromUtf8("disk on fire é")},
        {"other exception", [](JobContext &) -> JobResult { throw 42; }, false, JobState::Failed,
         QStringLiteral("The job failed unexpectedly.")},
        {"no function", JobFunction(), false, JobState::Failed, QStringLiteral("No job function.")},
        {"plain failure", [](JobContext &) { return JobResult{false, false, QStringLiteral("bad"), {}}; }, false,
         JobState::Failed, QStringLiteral("bad")},
        {"success after cancel",
         [&](JobContext &) {
             // A gate opens once, so just one row may use this pair.
             entered.open();
             gate.wait();
             return JobResult::success();
         },
         true, JobState::Succeeded, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = queue.start(QString::fromLatin1(c.name), c.function);
        if (c.cancel) {
            // Wait until the function runs, so the cancel reaches it rather than the queue.
            entered.wait();
            queue.cancel(id);
            gate.open();
        }
        ASSERT_TRUE(queue.waitForIdle(5000));
        EXPECT_EQ(queue.job(id).state, c.state);
        EXPECT_EQ(queue.job(id).result.message, c.message);
        // Holds for the last row too: a job that completes despite a cancel counts as succeeded,
        // and its result is not marked as cancelled.
        EXPECT_FALSE(queue.job(id).result.cancelled);
    }
    // The worker thread carries on after all of that.
    const int after = queue.start(QStringLiteral("after"), [](JobContext &) { return JobResult::success(); });
    ASSERT_TRUE(queue.waitForIdle(5000));
    EXPECT_EQ(queue.job(after).state, JobState::Succeeded);
}

// Reports may come far faster than the main thread can handle them, so pending ones are merged and
// the newest values are delivered.
TEST(JobQueue, ProgressIsClampedAndCoalesced)
{
    JobQueue queue;
    QSignalSpy progress(&queue, &JobQueue::jobProgress);
    Gate reported, resume;
    // The last of the 1000 reports carries 1000 / 2000 = 0.5. A text is given when i ends in 3,
    // last at 993, and the empty texts after it must not erase "step 993".
    const int id = queue.start(QStringLiteral("busy"), [&](JobContext &context) {
        // The main thread is not turning its loop while these arrive.
        for (int i = 1; i <= 1000; ++i)
            context.progress(i / 2000.0, i % 10 == 3 ? QStringLiteral("step %1").arg(i) : QString());
        reported.open();
        resume.wait();
        // Out of range on purpose, to be cut to 1.0. Its empty text keeps the earlier one.
        context.progress(1.7);
        return JobResult::success();
    });
    // Blocks this thread without handling events, so all 1000 reports are pending before the first
    // delivery.
    reported.wait();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(progress.size(), 1);
    if (!progress.isEmpty()) {
        EXPECT_EQ(progress[0][0].toInt(), id);
        EXPECT_DOUBLE_EQ(progress[0][1].toDouble(), 0.5);
        EXPECT_EQ(progress[0][2].toString(), QStringLiteral("step 993"));
        EXPECT_EQ(queue.job(id).progress, 0.5);
    }

    // A report after that delivery leads to a new one: clamped, with the text kept.
    resume.open();
    ASSERT_TRUE(queue.waitForIdle(5000));
    // Exactly two: finishing successfully adds no progress signal of its own.
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress[1][1].toDouble(), 1.0);
    EXPECT_EQ(progress[1][2].toString(), QStringLiteral("step 993"));

    JobContext context;
    // Lies outside the range of a fraction, so a 0.0 afterwards can only come from the report.
    double seen = 99.0;
    context.progress(0.5); // no report function: nothing happens
    context.report = [&](double fraction, const QString &) { seen = fraction; };
    context.progress(-3.0);
    EXPECT_EQ(seen, 0.0);
}

// Covers a timeout of zero, a short one and a negative one.
TEST(JobQueue, WaitForIdleHonoursItsTimeout)
{
    JobQueue queue;
    // An idle queue answers true even when no waiting is allowed.
    EXPECT_TRUE(queue.waitForIdle(0));
    Gate gate;
    queue.start(QStringLiteral("held"), [&](JobContext &) {
        gate.wait();
        return JobResult::success();
    });
    // Zero just looks and returns, with the job still held at its gate.
    EXPECT_FALSE(queue.waitForIdle(0));
    EXPECT_FALSE(queue.waitForIdle(30));
    // The gate needs a thread of its own to open it, because this one is about to block in
    // waitForIdle.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    // A negative timeout sets no limit; taken as already elapsed, it would return false while the
    // job is still held.
    EXPECT_TRUE(queue.waitForIdle(-1));
    // Destroying a std::thread that is still joinable ends the program.
    opener.join();
}

// The destructor cancels what runs, waits for it and drops what is queued.
TEST(JobQueue, DestructionWaitsForRunningJobsAndEmitsNothing)
{
    // These live outside the block because the jobs write to them while the queue is being
    // destroyed.
    std::atomic<bool> runningReturned{false};
    std::atomic<bool> queuedRan{false};
    std::atomic<int> finishedSignals{0};
    std::promise<void> runningStarted;
    {
        JobQueue queue;
        QObject::connect(&queue, &JobQueue::jobFinished, [&] { ++finishedSignals; });
        queue.start(QStringLiteral("running"), [&](JobContext &context) {
            runningStarted.set_value();
            // No cancel is called in this test, so the queue's destructor has to set the flag or
            // this loop would never end.
            while (!context.cancelled.load())
                std::this_thread::sleep_for(1ms);
            // Delays the return after the flag is seen, so a destructor that did not wait would be
            // caught with runningReturned still false.
            std::this_thread::sleep_for(20ms);
            runningReturned = true;
            return JobResult::cancelledResult();
        });
        queue.start(QStringLiteral("queued"), [&](JobContext &) {
            queuedRan = true;
            return JobResult::success();
        });
        // Without this the queue could be destroyed before the job began, and the test would not
        // cover a running job.
        runningStarted.get_future().wait();
    }
    EXPECT_TRUE(runningReturned.load());
    EXPECT_FALSE(queuedRan.load());
    // Gives any event still posted by the dead queue a chance to arrive before the signals are
    // counted.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(finishedSignals.load(), 0);
}

// Covers the sharing of one job's work: with helper threads, without a queue, and with a call that
// throws.
TEST(JobQueue, ForEachInParallelCallsEveryIndexOnceOnSeveralThreads)
{
    const cv::test::IdleMachine idle;
    JobQueue queue;
    constexpr int kCount = 64;
    // One counter per index, so an index called twice and one left out both show, even where the
    // total would be right.
    std::vector<std::atomic<int>> calls(kCount);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    const int id = queue.start(QStringLiteral("Fan out"), [&](JobContext &context) {
        context.forEachInParallel(kCount, 3, [&](int index) {
            // Counts the calls in progress on all threads together, the job's own included, and
            // the limit of 3 applies to that number.
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            ++calls[size_t(index)];
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // Keeps a thread occupied long enough for others to take indexes; otherwise one thread
            // could finish all 64 by itself.
            std::this_thread::sleep_for(2ms);
            --running;
        });
        return JobResult::success();
    });
    ASSERT_TRUE(queue.waitForIdle(60000));
    EXPECT_TRUE(queue.job(id).result.ok);
    for (const auto &count : calls)
        EXPECT_EQ(count.load(), 1);
    // With a single processor there may be no second thread to share with, so the check is left
    // out there.
    if (QThread::idealThreadCount() > 1) {
        EXPECT_GT(threads.size(), 1u);
    }
    EXPECT_LE(mostAtOnce.load(), 3);

    // Outside a queue there are no helpers: everything runs on the calling thread, in order.
    JobContext alone;
    std::vector<int> order;
    // The vector needs no lock because the calls come one after another on this thread.
    alone.forEachInParallel(5, 0, [&](int index) { order.push_back(index); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // A throwing call stops the handing out and reaches the job, which fails with its text.
    const int failing = queue.start(QStringLiteral("Throws"), [](JobContext &context) {
        context.forEachInParallel(kCount, 0, [](int index) {
            if (index == 3)
                throw std::runtime_error("index 3 failed");
        });
        return JobResult::success();
    });
    // The job returns normally in its own code, so the failure can only have come through
    // forEachInParallel.
    ASSERT_TRUE(queue.waitForIdle(60000));
    EXPECT_EQ(queue.job(failing).result.message, "index 3 failed");
}

// Jobs of a parallel batch hold the program's thread budget while they run, so the work
// they share out finds no threads to borrow and stays on each job's own thread.
TEST(JobQueue, JobsHoldTheThreadBudgetSoTheirSharedWorkBorrowsNoThreads)
{
    const cv::test::IdleMachine idle;
    cv::core::ThreadBudget &budget = cv::core::ThreadBudget::shared();
    // All but one thread are held by a batch already running.
    const cv::core::ThreadBudget::Grant batch = budget.take(budget.capacity() - 1);
    JobQueue queue;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Cannot be a real count, so it would reveal a job that never ran.
    int takenInside = -1;
    const int id = queue.start(QStringLiteral("One file of the batch"), [&](JobContext &context) {
        takenInside = budget.taken();
        context.forEachInParallel(32, 0, [&](int) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        return JobResult::success();
    }, JobMode::Parallel);
    ASSERT_TRUE(queue.waitForIdle(60000));
    EXPECT_TRUE(queue.job(id).result.ok);
    EXPECT_EQ(takenInside, budget.capacity()) << "the job's thread took the last one";
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(budget.taken(), budget.capacity() - 1) << "the job gave its thread back";
}
