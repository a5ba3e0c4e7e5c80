#pragma once

#include "core/Progress.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace cv::services {

struct JobContext;

// Lets files that are worked on side by side take their turns in input order where order
// matters (choosing output names): file i waits until every earlier file has ended its
// turn, whether it took it or gave up on the file before. Any thread.
class InputOrder
{
public:
    explicit InputOrder(int count);

    void waitForTurn(int index);
    void endTurn(int index);

    // One file's turn: ended on every way out of the scope that holds it.
    class Turn
    {
    public:
        Turn(InputOrder &order, int index) : m_order(order), m_index(index) {}
        ~Turn() { end(); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        void wait() { m_order.waitForTurn(m_index); }
        void end();

    private:
        InputOrder &m_order;
        int m_index;
        bool m_ended = false;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<bool> m_ended;
    int m_next = 0; // the first file whose turn has not ended
};

// The progress of a job over many files, each file an equal share, reported through the
// job's context as the sum of what every file has done. Any thread.
class FilesProgress
{
public:
    FilesProgress(JobContext *context, int files);

    // The file begins: its share restarts at 0 and its name becomes the progress text.
    void start(int index, const QString &name);
    // A step that covers lo..hi of the file's share: reports its fraction x as lo + (hi - lo) x
    // and answers false once the job is cancelled.
    core::ProgressFn step(int index, double lo, double hi);
    void finish(int index);
    bool cancelled() const;

private:
    void set(int index, double fraction, const QString &text);

    JobContext *m_context;
    std::mutex m_mutex;
    QList<double> m_done;
    double m_total = 0.0;
};

} // namespace cv::services
