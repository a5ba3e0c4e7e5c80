#include "ui/editor/Workers.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <utility>

namespace cv::ui::editor {

Workers::Workers(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_pool.setMaxThreadCount(threadCountFor(QThread::idealThreadCount()));
}

Workers::~Workers()
{
    m_pool.waitForDone(-1);
}

int Workers::threadCountFor(int idealThreads)
{
    return std::clamp(idealThreads - 1, 2, 6);
}

int Workers::threadCount() const
{
    return m_pool.maxThreadCount();
}

int Workers::pending() const
{
    return m_shared->pending.load();
}

void Workers::start(Job job)
{
    ++m_shared->pending;
    m_pool.start(
        [job = std::move(job), shared = m_shared, self = this] {
            Completion done;
            // A job that throws still hands back an (empty) completion: without one the
            // pending count would never reach zero and finish() would wait forever.
            try {
                done = job();
            } catch (...) {
                done = {};
            }
            {
                QMutexLocker lock(&shared->mutex);
                shared->completions.append(std::move(done));
            }
            // The destructor's wait keeps `self` alive until this call is queued; a call
            // still queued when it is gone is discarded with the object.
            QMetaObject::invokeMethod(self, &Workers::drain, Qt::QueuedConnection);
        },
        0);
}

void Workers::drain()
{
    runCompletions();
}

bool Workers::finish()
{
    if (m_shared->pending.load() < 1)
        return false;
    do {
        m_pool.waitForDone(-1);
        runCompletions();
    } while (m_shared->pending.load() > 0);
    return true;
}

void Workers::runCompletions()
{
    QList<Completion> ready;
    {
        QMutexLocker lock(&m_shared->mutex);
        ready.swap(m_shared->completions);
    }
    for (Completion &done : ready) {
        --m_shared->pending;
        if (done)
            done();
    }
}

} // namespace cv::ui::editor
