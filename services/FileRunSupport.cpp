/*
 * Coordinates one job's work on several files at once. InputOrder keeps turns in input order
 * through a mutex and a condition variable, while FilesProgress folds per-file fractions into one
 * total for the job's context. Both keep their shared state under their own lock.
 */
#include "services/FileRunSupport.h"

#include "services/JobQueue.h"

#include <algorithm>

namespace cv::services {

InputOrder::InputOrder(int count) : m_ended(std::max(count, 0), false)
{
}

void InputOrder::waitForTurn(int index)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_next >= index; });
}

void InputOrder::endTurn(int index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_ended.size())
        return;
    m_ended[index] = true;
    // Turns may end out of order: if 1 ends before 0, m_next stays 0, then jumps to 2 once 0 ends.
    while (m_next < m_ended.size() && m_ended[m_next])
        ++m_next;
    m_changed.notify_all();
}

void InputOrder::Turn::end()
{
    // An explicit end() followed by the destructor ends the turn once.
    if (std::exchange(m_ended, true))
        return;
    m_order.endTurn(m_index);
}

FilesProgress::FilesProgress(JobContext *context, int files) : m_context(context), m_done(std::max(files, 0), 0.0)
{
}

void FilesProgress::set(int index, double fraction, const QString &text)
{
    double total = 0.0;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= m_done.size())
            return;
        fraction = std::clamp(fraction, 0.0, 1.0);
        // Adds just the change: one of four files going from 0 to 0.5 raises the total by 0.125.
        m_total += fraction - m_done[index];
        m_done[index] = fraction;
        total = m_total / double(m_done.size());
    }
    // Reported after the lock is released, so other files' updates need not wait for the context.
    if (m_context)
        m_context->progress(total, text);
}

void FilesProgress::start(int index, const QString &name)
{
    set(index, 0.0, name);
}

core::ProgressFn FilesProgress::step(int index, double lo, double hi)
{
    return [this, index, lo, hi](double x) {
        set(index, lo + (hi - lo) * std::clamp(x, 0.0, 1.0), QString());
        return !cancelled();
    };
}

void FilesProgress::finish(int index)
{
    set(index, 1.0, QString());
}

bool FilesProgress::cancelled() const
{
    return m_context && m_context->cancelled.load();
}

} // namespace cv::services
