#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace cv::ui::editor {

// The background pool of one waveform view: exact-sample windows, short-file overviews and
// spectrogram tiles are computed here. A job runs on a pool thread and hands back a
// completion, which runs on the UI thread; completions run in the order their jobs
// finished, batched into one queued drain call. The pool decides nothing about what goes
// stale: clients drop results by their own request ids and generation counters.
//
// Threads: the UI thread makes, starts, drains, finishes and destroys it and runs every
// completion. A job sees only what it captured (immutable snapshots, shared pointers, plain
// values), never a UI object; a completion checks a guarded pointer before it touches its
// owner. The destructor waits for every running job, so nothing a runnable uses is freed
// under it; completions still queued then are dropped without running.
class Workers : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    explicit Workers(QObject *parent = nullptr);
    ~Workers() override;

    // One ideal thread is left to the UI and the audio engine, and never more than six run.
    static int threadCountFor(int idealThreads);
    int threadCount() const;
    // Jobs started whose completion has not run yet.
    int pending() const;

    void start(Job job);
    // Waits for every job, also those that completions start meanwhile, and runs their
    // completions; false at once when nothing was pending.
    bool finish();

public slots:
    void drain();

private:
    struct Shared {
        QMutex mutex; // guards completions only; never held while a job or completion runs
        QList<Completion> completions;
        std::atomic<int> pending{0};
    };

    void runCompletions();

    std::shared_ptr<Shared> m_shared;
    QThreadPool m_pool;
};

} // namespace cv::ui::editor
