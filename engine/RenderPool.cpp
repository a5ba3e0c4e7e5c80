#include "engine/RenderPool.h"

#include "core/DenormalGuard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cv::engine {

namespace {

// Blocks of an offline render follow each other within tens of microseconds; spinning
// that long before sleeping keeps the workers' wake-up off the render's critical path.
constexpr int kSpinRounds = 200;

void relax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

template <typename T, typename Pred>
void waitUntil(const std::atomic<T> &value, Pred done) noexcept
{
    for (int i = 0; i < kSpinRounds; ++i) {
        if (done(value.load(std::memory_order_acquire)))
            return;
        relax();
    }
    for (T seen = value.load(std::memory_order_acquire); !done(seen); seen = value.load(std::memory_order_acquire))
        value.wait(seen, std::memory_order_acquire);
}

} // namespace

RenderPool::RenderPool(int threads)
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

RenderPool::~RenderPool()
{
    m_stop.store(true, std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    m_generation.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

void RenderPool::takeIndexes() noexcept
{
    for (int i = m_next.fetch_add(1, std::memory_order_relaxed); i < m_count;
         i = m_next.fetch_add(1, std::memory_order_relaxed))
        m_task(m_context, i);
}

void RenderPool::run(Task task, void *context, int count) noexcept
{
    if (m_workers.empty() || count < 2) {
        for (int i = 0; i < count; ++i)
            task(context, i);
        return;
    }
    m_task = task;
    m_context = context;
    m_count = count;
    m_next.store(0, std::memory_order_relaxed);
    m_busy.store(int(m_workers.size()), std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    takeIndexes();
    waitUntil(m_busy, [](int busy) { return busy == 0; });
    m_task = nullptr;
    m_context = nullptr;
}

void RenderPool::work()
{
    const core::DenormalGuard guard;
    // The generation the pool was made with, not the one this thread first sees: a run
    // may start before a new thread gets going, and it must still take part in it.
    uint32_t seen = 0;
    for (;;) {
        waitUntil(m_generation, [seen](uint32_t generation) { return generation != seen; });
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop.load(std::memory_order_acquire))
            return;
        takeIndexes();
        if (m_busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_busy.notify_one();
    }
}

} // namespace cv::engine
