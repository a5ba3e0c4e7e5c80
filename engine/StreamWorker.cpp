/*
 * Runs the background thread that keeps the caches of streamed sources filled. Sources are
 * registered by weak reference and share one wake counter with the worker; the thread repeats
 * passes over them while anything gets loaded, then sleeps until the counter changes.
 */
#include "engine/StreamWorker.h"

#include "engine/StreamSource.h"

#include <pthread.h>

namespace cv::engine {

// The thread starts running inside the initialiser list, so whatever run() uses must be declared
// ahead of m_thread.
StreamWorker::StreamWorker()
    : m_wake(std::make_shared<std::atomic<std::uint32_t>>(0))
    , m_thread([this] { run(); })
{
}

StreamWorker::~StreamWorker()
{
    stop();
}

void StreamWorker::wake()
{
    m_wake->fetch_add(1, std::memory_order_release);
    m_wake->notify_one();
}

void StreamWorker::add(const std::shared_ptr<StreamSource> &source)
{
    if (!source || source->mode() != StreamSource::Mode::Streamed)
        return;
    source->setWake(m_wake);
    {
        const std::lock_guard lock(m_mutex);
        m_registry.push_back(source);
    }
    wake();
}

void StreamWorker::stop()
{
    // The flag is set before the wake so that the woken thread sees it. A second call finds
    // nothing to join.
    m_stop.store(true, std::memory_order_release);
    wake();
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard lock(m_mutex);
    m_registry.clear();
}

int StreamWorker::sourceCount()
{
    // Waits out a fill in progress, whose temporary pin would otherwise count a released source as
    // alive.
    const std::lock_guard pass(m_passMutex);
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto &weak : m_registry)
        count += weak.expired() ? 0 : 1;
    return count;
}

bool StreamWorker::fillPass()
{
    // Works on a copy, so slow source reads do not hold m_mutex and block `add`.
    std::vector<std::weak_ptr<StreamSource>> registered;
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_registry, [](const std::weak_ptr<StreamSource> &weak) { return weak.expired(); });
        registered = m_registry;
    }
    // fillNext stands before `|| loaded`, so each live source gets its turn even after another has
    // loaded.
    bool loaded = false;
    for (const auto &weak : registered) {
        const std::lock_guard pass(m_passMutex);
        // The pin ends inside the lock: a source its owner released meanwhile goes here.
        if (const std::shared_ptr<StreamSource> source = weak.lock())
            loaded = source->fillNext() || loaded;
    }
    return loaded;
}

void StreamWorker::run()
{
    pthread_setname_np(pthread_self(), "cv-stream");
    while (!m_stop.load(std::memory_order_acquire)) {
        // Read before the pass: a wake during the pass leaves the counter changed, so the
        // wait below returns at once instead of sleeping through it.
        const std::uint32_t seen = m_wake->load(std::memory_order_acquire);
        if (fillPass())
            continue;
        if (!m_stop.load(std::memory_order_acquire))
            m_wake->wait(seen, std::memory_order_acquire);
    }
}

} // namespace cv::engine
