#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace cv::services {

class CommitGate;

// Detached: work that waits on the world outside (a file on a slow network folder) and may
// not come back for long. Each runs on a thread of its own that nothing joins: a cancel
// finishes the job at once, and what it returns later is dropped. core::detachedThreads
// counts them while they run.
enum class JobMode { Serial = 0, Parallel = 1, Detached = 2 };

// A job's states; Succeeded, Failed and Cancelled are final.
enum class JobState { Queued = 0, Running = 1, Succeeded = 2, Failed = 3, Cancelled = 4 };

// What a job gives back. A cancelled job is not ok, is marked cancelled and normally
// carries no message (callers show nothing for it).
struct JobResult {
    bool ok = false;
    bool cancelled = false;
    QString message;
    QVariant value;

    static JobResult success(const QVariant &value = QVariant(), const QString &message = QString());
    static JobResult cancelledResult();
};

// What a job function receives. It lives as long as the job's entry, so a job may keep
// a reference to it while it runs. `cancelled` is set by the queue and read by the job
// at its own pace; `progress` may be called at any rate from the job's thread.
struct JobContext {
    std::atomic<bool> cancelled{false};
    std::function<void(double fraction, const QString &text)> report;

    // Clamps the fraction to 0..1; an empty text keeps the last one shown.
    void progress(double fraction, const QString &text = QString());

    // Asked right before the job puts a result in place (a file replaced): false when the job
    // was cancelled and the result must not go. A job of a commit gate (JobQueue::setCommitGate)
    // enters it here: a cancel of the gate's work after a true answer is too late.
    bool mayCommit();

    // Calls body(i) once for every i in 0..count-1, on the job's own thread and on the
    // threads of the queue's parallel pool that are free now (none outside a queue), so a
    // job over many files keeps every core busy without waiting behind queued analyses.
    // Indices are handed out in increasing order; returns when every call has returned.
    // At most maxThreads calls run at once (0: as many as there are threads).
    void forEachInParallel(int count, int maxThreads, const std::function<void(int index)> &body);

    // The pool that lends forEachInParallel its helpers; set by the queue.
    QThreadPool *helpers = nullptr;
    // The gate of the work the job belongs to, or null; set by the queue.
    std::shared_ptr<CommitGate> commitGate;
};

// The public record of a job, as the main thread sees it.
struct JobInfo {
    int id = 0;
    QString title;
    JobState state = JobState::Queued;
    double progress = 0.0;
    QString progressText;
    JobResult result;
};

using JobFunction = std::function<JobResult(JobContext &)>;

// Runs the services' background work: a serial pool of one thread (document operations,
// saves, exports, mixdowns, batches) and a parallel pool (analyses, previews). Jobs are
// numbered from 1 and never forgotten while the queue lives.
//
// Main thread only (the thread of the application object): start, cancel, job, isBusy
// and waitForIdle are called there, and every signal is emitted there, so slots may
// touch documents and widgets. Progress from a job is coalesced: however fast it
// reports, at most one progress notice per job is on its way, carrying the newest
// values. Destroying the queue cancels everything and waits for running jobs, detached
// ones excepted; no signal is emitted for them afterwards.
class JobQueue : public QObject
{
    Q_OBJECT
public:
    explicit JobQueue(QObject *parent = nullptr);
    ~JobQueue() override;

    int start(const QString &title, JobFunction function, JobMode mode = JobMode::Serial);
    // Jobs started from now on put their results in place through this gate (null: none), so
    // that a cancel of the work they belong to is decided against its first commit.
    void setCommitGate(std::shared_ptr<CommitGate> gate);
    void cancel(int id);
    void cancelAll();
    JobInfo job(int id) const;
    bool isBusy() const;
    // Turns the calling thread's event loop until no job is queued or running; a
    // negative time-out waits without limit.
    bool waitForIdle(int timeoutMs);

signals:
    void jobAdded(int id);
    void jobStarted(int id);
    void jobProgress(int id, double fraction, const QString &text);
    void jobFinished(int id, const cv::services::JobResult &result);
    void busyChanged(bool busy);

private:
    struct Entry;
    struct Private;

    void markStarted(int id);
    void deliverProgress(const std::shared_ptr<Entry> &entry);
    void deliverResult(const std::shared_ptr<Entry> &entry, const JobResult &result);
    void finish(Entry &entry, const JobResult &result);
    void updateBusy();

    std::shared_ptr<Private> d;
};

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::JobResult)
