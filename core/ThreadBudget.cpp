#include "core/ThreadBudget.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace cv::core {

ThreadBudget::Grant::Grant(ThreadBudget *budget, int threads)
    : m_budget(budget)
    , m_threads(threads)
{
}

ThreadBudget::Grant::Grant(Grant &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_threads(std::exchange(other.m_threads, 0))
{
}

ThreadBudget::Grant &ThreadBudget::Grant::operator=(Grant &&other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_threads = std::exchange(other.m_threads, 0);
    }
    return *this;
}

ThreadBudget::Grant::~Grant()
{
    release();
}

void ThreadBudget::Grant::keep(int threads)
{
    const int kept = std::clamp(threads, 0, m_threads);
    if (m_budget && kept < m_threads)
        m_budget->m_taken.fetch_sub(m_threads - kept, std::memory_order_acq_rel);
    m_threads = kept;
}

void ThreadBudget::Grant::release()
{
    if (m_budget && m_threads > 0)
        m_budget->m_taken.fetch_sub(m_threads, std::memory_order_acq_rel);
    m_budget = nullptr;
    m_threads = 0;
}

ThreadBudget::ThreadBudget(int processors, LoadProbe othersBusy)
    : m_capacity(std::max(processors, 1))
    , m_othersBusy(std::move(othersBusy))
{
}

ThreadBudget &ThreadBudget::shared()
{
    static ThreadBudget budget(QThread::idealThreadCount(), &ThreadBudget::systemLoad);
    return budget;
}

void ThreadBudget::setLoadProbe(LoadProbe othersBusy)
{
    m_othersBusy = std::move(othersBusy);
}

ThreadBudget::Grant ThreadBudget::take(int wanted)
{
    if (wanted < 1 || m_capacity < 1)
        return {};
    const int busy = m_othersBusy ? std::max(m_othersBusy(), 0) : 0;
    const int limit = m_capacity - std::min(busy, m_capacity);
    int taken = m_taken.load(std::memory_order_relaxed);
    for (;;) {
        const int granted = std::clamp(limit - taken, 0, wanted);
        if (granted == 0)
            return {};
        if (m_taken.compare_exchange_weak(taken, taken + granted, std::memory_order_acq_rel))
            return Grant(this, granted);
    }
}

int ThreadBudget::systemLoad()
{
    // The fourth field is "runnable/total" scheduling entities, the reader among them.
    FILE *file = std::fopen("/proc/loadavg", "re");
    if (!file)
        return 0;
    double a = 0.0, b = 0.0, c = 0.0;
    int runnable = 0, total = 0;
    const int fields = std::fscanf(file, "%lf %lf %lf %d/%d", &a, &b, &c, &runnable, &total);
    std::fclose(file);
    // What runs besides the caller includes the budget's own threads at work.
    return fields == 5 ? std::max(runnable - 1 - shared().taken(), 0) : 0;
}

} // namespace cv::core
