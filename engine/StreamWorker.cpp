#include "engine/StreamWorker.h"

#include "engine/StreamSource.h"

#include <chrono>

namespace cv::engine {

StreamWorker::StreamWorker()
    : m_thread([this] { run(); })
{
}

StreamWorker::~StreamWorker()
{
    stop();
}

void StreamWorker::add(const std::shared_ptr<StreamSource> &source)
{
    if (!source || source->mode() != StreamSource::Mode::Streamed)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_registry.push_back(source);
    }
    m_wake.notify_all();
}

void StreamWorker::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard lock(m_mutex);
    m_registry.clear();
}

int StreamWorker::sourceCount()
{
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto &weak : m_registry)
        count += weak.expired() ? 0 : 1;
    return count;
}

void StreamWorker::run()
{
    std::vector<std::shared_ptr<StreamSource>> live;
    for (;;) {
        live.clear();
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            std::erase_if(m_registry, [](const std::weak_ptr<StreamSource> &weak) { return weak.expired(); });
            for (const auto &weak : m_registry) {
                if (auto source = weak.lock())
                    live.push_back(std::move(source));
            }
        }
        bool loaded = false;
        for (const auto &source : live)
            loaded = source->fillNext() || loaded;
        // The worker's references must not outlive the pass: a source dies with the last plan.
        live.clear();
        if (loaded)
            continue;
        std::unique_lock lock(m_mutex);
        if (!m_stop)
            m_wake.wait_for(lock, std::chrono::milliseconds(2));
    }
}

} // namespace cv::engine
