#include "services/JobQueue.h"

#include "core/DetachedThreads.h"

#include "core/ThreadBudget.h"
#include "services/CommitGate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace cv::services {

namespace {

// The most often a job's progress reaches the main thread.
constexpr std::chrono::milliseconds kProgressInterval{20};

QString queueText(const char *text)
{
    return QCoreApplication::translate("cv::services::JobQueue", text);
}

bool isFinished(JobState state)
{
    return state == JobState::Succeeded || state == JobState::Failed || state == JobState::Cancelled;
}

// Runs a functor on the main thread, after what was posted before it.
template <typename F>
void postToMainThread(F &&function)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(function), Qt::QueuedConnection);
}

} // namespace

JobResult JobResult::success(const QVariant &value, const QString &message)
{
    return JobResult{true, false, message, value};
}

JobResult JobResult::cancelledResult()
{
    return JobResult{false, true, QString(), QVariant()};
}

void JobContext::progress(double fraction, const QString &text)
{
    if (!report)
        return;
    report(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0), text);
}

bool JobContext::mayCommit()
{
    if (cancelled.load())
        return false;
    return !commitGate || commitGate->enter();
}

void JobContext::forEachInParallel(int count, int maxThreads, const std::function<void(int index)> &body)
{
    std::atomic<int> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto drain = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                body(i);
            } catch (...) {
                // Hand out nothing more; the caller's thread rethrows once all have returned.
                next.store(count);
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::condition_variable allReturned;
    int running = 0;
    const int wanted = std::min(count, maxThreads > 0 ? maxThreads : count) - 1;
    // The helpers are lent by the program's thread budget too (core::ThreadBudget), so a
    // job inside a parallel batch borrows none. Declared before the helpers start: the
    // threads go back once all have returned.
    const core::ThreadBudget::Grant lent = core::ThreadBudget::shared().take(helpers ? wanted : 0);
    for (int h = 0; h < lent.threads(); ++h) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        const bool started = helpers->tryStart([&] {
            drain();
            // Notified under the lock: once `running` reads 0 the caller may return and
            // take the condition with it.
            std::lock_guard lock(mutex);
            --running;
            allReturned.notify_all();
        });
        if (!started) {
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    drain();
    std::unique_lock lock(mutex);
    allReturned.wait(lock, [&] { return running == 0; });
    if (failure)
        std::rethrow_exception(failure);
}

// One job, shared by the queue's list and the job's runnable. `info` and `function` are
// touched on the main thread only (the worker reads `function` only after it took the
// job, when the main thread no longer releases it); the worker touches the context, the
// fields under `mutex` and `skip`.
struct JobQueue::Entry {
    JobInfo info;
    JobFunction function;
    JobContext context;
    JobMode mode = JobMode::Serial;

    std::mutex mutex;
    double pendingFraction = 0.0;
    QString pendingText;
    bool progressPending = false;
    // When the last notice was sent, or is due when it waits for its turn.
    std::chrono::steady_clock::time_point progressSent;
    bool started = false;
    std::atomic<bool> skip{false};
};

struct JobQueue::Private {
    QList<std::shared_ptr<Entry>> entries; // entries[id - 1]
    int nextId = 1;
    QThreadPool serialPool;
    QThreadPool parallelPool;
    bool busy = false;
    std::shared_ptr<CommitGate> commitGate;
    // Entries not yet finished; kept so that busy checks do not walk every job ever run.
    int active = 0;

    std::shared_ptr<Entry> find(int id) const
    {
        if (id < 1 || id > entries.size())
            return nullptr;
        return entries[id - 1];
    }
};

namespace {

JobResult runJobFunction(JobContext &context, const JobFunction &function)
{
    if (context.cancelled.load())
        return JobResult::cancelledResult();
    if (!function)
        return JobResult{false, false, queueText("No job function."), QVariant()};
    try {
        return function(context);
    } catch (const std::exception &error) {
        return JobResult{false, false, QString::fromUtf8(error.what()), QVariant()};
    } catch (...) {
        return JobResult{false, false, queueText("The job failed unexpectedly."), QVariant()};
    }
}

} // namespace

JobQueue::JobQueue(QObject *parent)
    : QObject(parent), d(std::make_shared<Private>())
{
    qRegisterMetaType<JobResult>();
    d->serialPool.setMaxThreadCount(1);
    const int ideal = QThread::idealThreadCount();
    d->parallelPool.setMaxThreadCount(ideal < 3 ? 2 : ideal);
}

JobQueue::~JobQueue()
{
    // Queued jobs never run and running ones see their flag; whatever they post after
    // this finds no queue and is dropped.
    for (const auto &entry : std::as_const(d->entries)) {
        entry->context.cancelled.store(true);
        entry->skip.store(true);
    }
    d->serialPool.waitForDone();
    d->parallelPool.waitForDone();
}

int JobQueue::start(const QString &title, JobFunction function, JobMode mode)
{
    auto entry = std::make_shared<Entry>();
    const int id = d->nextId++;
    entry->info.id = id;
    entry->info.title = title;
    entry->function = std::move(function);
    entry->mode = mode;
    entry->context.helpers = &d->parallelPool;
    entry->context.commitGate = d->commitGate;
    d->entries.append(entry);
    ++d->active;

    const QPointer<JobQueue> guard(this);
    // The report function lives inside the entry, so it holds the entry weakly.
    entry->context.report = [guard, weak = std::weak_ptr<Entry>(entry)](double fraction, const QString &text) {
        const auto shared = weak.lock();
        if (!shared)
            return;
        std::chrono::steady_clock::duration wait{};
        {
            std::lock_guard lock(shared->mutex);
            shared->pendingFraction = fraction;
            if (!text.isEmpty())
                shared->pendingText = text;
            if (std::exchange(shared->progressPending, true))
                return; // the delivery on its way will carry these values
            // A job that reports after every block would otherwise wake the main thread as
            // often as it can take the notice: one notice per interval at most, the newest
            // values in it. The job's end delivers a notice still waiting.
            const auto now = std::chrono::steady_clock::now();
            wait = std::max(shared->progressSent + kProgressInterval - now, std::chrono::steady_clock::duration::zero());
            shared->progressSent = now + wait;
        }
        postToMainThread([guard, weak, wait] {
            const auto deliver = [guard, weak] {
                const auto target = weak.lock();
                if (guard && target)
                    guard->deliverProgress(target);
            };
            if (wait <= std::chrono::steady_clock::duration::zero() || !guard)
                deliver();
            else
                QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), guard.data(), deliver);
        });
    };

    emit jobAdded(id);
    if (!d->busy) {
        d->busy = true;
        emit busyChanged(true);
    }

    auto worker = [guard, entry, id](const JobFunction &function) {
        {
            std::lock_guard lock(entry->mutex);
            if (entry->skip.load())
                return; // cancelled before it started; its finish was announced then
            entry->started = true;
        }
        postToMainThread([guard, id] {
            if (guard)
                guard->markStarted(id);
        });
        JobResult result;
        {
            // The job's own thread counts against the program's budget while it works.
            const core::ThreadBudget::Grant own = core::ThreadBudget::shared().take(1);
            result = runJobFunction(entry->context, function);
        }
        if (!result.ok && entry->context.cancelled.load())
            result.cancelled = true;
        postToMainThread([guard, entry, result] {
            if (guard)
                guard->deliverResult(entry, result);
        });
    };
    if (mode == JobMode::Detached) {
        // The thread holds the entry, a guarded queue and its own copy of the function: a
        // cancel finishes the entry, which lets its function go, while the thread still runs it.
        core::detachedThreads::started();
        std::thread([worker = std::move(worker), function = entry->function] {
            worker(function);
            core::detachedThreads::ended();
        }).detach();
        return id;
    }
    QThreadPool &pool = mode == JobMode::Serial ? d->serialPool : d->parallelPool;
    pool.start([worker = std::move(worker), entry] { worker(entry->function); }, 0);
    return id;
}

void JobQueue::setCommitGate(std::shared_ptr<CommitGate> gate)
{
    d->commitGate = std::move(gate);
}

void JobQueue::markStarted(int id)
{
    const auto entry = d->find(id);
    if (!entry || isFinished(entry->info.state))
        return;
    entry->info.state = JobState::Running;
    emit jobStarted(id);
}

void JobQueue::deliverProgress(const std::shared_ptr<Entry> &entry)
{
    double fraction = 0.0;
    QString text;
    {
        std::lock_guard lock(entry->mutex);
        entry->progressPending = false;
        fraction = entry->pendingFraction;
        text = entry->pendingText;
    }
    if (isFinished(entry->info.state))
        return;
    entry->info.progress = fraction;
    entry->info.progressText = text;
    emit jobProgress(entry->info.id, fraction, text);
}

void JobQueue::deliverResult(const std::shared_ptr<Entry> &entry, const JobResult &result)
{
    if (isFinished(entry->info.state))
        return;
    bool pending = false;
    {
        std::lock_guard lock(entry->mutex);
        pending = entry->progressPending;
    }
    // The last progress comes before the end, as it was reported.
    if (pending)
        deliverProgress(entry);
    finish(*entry, result);
}

void JobQueue::finish(Entry &entry, const JobResult &result)
{
    entry.info.result = result;
    --d->active;
    if (result.ok) {
        entry.info.state = JobState::Succeeded;
        entry.info.progress = 1.0;
    } else {
        entry.info.state = result.cancelled ? JobState::Cancelled : JobState::Failed;
    }
    // Releases what the job captured (snapshots, temporary blocks) as soon as it is done.
    entry.function = nullptr;
    emit jobFinished(entry.info.id, result);
    updateBusy();
}

void JobQueue::updateBusy()
{
    const bool busy = isBusy();
    if (busy == d->busy)
        return;
    d->busy = busy;
    emit busyChanged(busy);
}

void JobQueue::cancel(int id)
{
    const auto entry = d->find(id);
    if (!entry || isFinished(entry->info.state))
        return;
    entry->context.cancelled.store(true);
    bool skipped = false;
    {
        std::lock_guard lock(entry->mutex);
        if (!entry->started) {
            entry->skip.store(true);
            skipped = true;
        }
    }
    if (skipped || entry->mode == JobMode::Detached)
        finish(*entry, JobResult::cancelledResult());
}

void JobQueue::cancelAll()
{
    const auto entries = d->entries;
    for (const auto &entry : entries)
        cancel(entry->info.id);
}

JobInfo JobQueue::job(int id) const
{
    const auto entry = d->find(id);
    return entry ? entry->info : JobInfo();
}

bool JobQueue::isBusy() const
{
    return d->active > 0;
}

bool JobQueue::waitForIdle(int timeoutMs)
{
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (timeoutMs >= 0)
        deadline.setRemainingTime(timeoutMs, Qt::CoarseTimer);
    for (;;) {
        if (!isBusy())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace cv::services
