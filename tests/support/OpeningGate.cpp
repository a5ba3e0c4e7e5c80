/*
 * Blocks a caller of pass() on a condition variable until letGo() or the caller's time limit ends
 * the hold.
 */
#include "support/OpeningGate.h"

namespace cv::test {

void OpeningGate::hold()
{
    std::lock_guard guard(m_mutex);
    m_holding = true;
}

void OpeningGate::letGo()
{
    {
        std::lock_guard guard(m_mutex);
        m_holding = false;
    }
    m_letGo.notify_all();
}

bool OpeningGate::opening()
{
    std::lock_guard guard(m_mutex);
    return m_opening;
}

void OpeningGate::pass(std::optional<std::chrono::milliseconds> slowest)
{
    std::unique_lock lock(m_mutex);
    if (!m_holding)
        return;
    m_opening = true;
    const auto letGone = [this] { return !m_holding; };
    if (slowest)
        m_letGo.wait_for(lock, *slowest, letGone);
    else
        m_letGo.wait(lock, letGone);
    // Ends the hold after a timeout too, so later opens pass until hold() is called again.
    m_holding = false;
    m_opening = false;
}

} // namespace cv::test
