/*
 * Two flags under one mutex exclude each other: the first of cancel and enter to get the lock
 * makes the other return false from then on.
 */
#include "services/CommitGate.h"

namespace cv::services {

bool CommitGate::cancel()
{
    const std::lock_guard lock(m_mutex);
    if (m_entered)
        return false;
    m_cancelled = true;
    return true;
}

bool CommitGate::enter()
{
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_entered = true;
    return true;
}

bool CommitGate::entered() const
{
    const std::lock_guard lock(m_mutex);
    return m_entered;
}

} // namespace cv::services
