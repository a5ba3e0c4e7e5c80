#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::engine {

class StreamSource;

// The background thread of a player that keeps the chunk caches of its streamed clip
// sources filled around their play positions. It holds the sources weakly: a source
// goes when the last plan playing it goes. The registry is guarded by the mutex;
// nothing else is (the sources themselves are lock-free).
class StreamWorker
{
public:
    StreamWorker();
    ~StreamWorker();
    StreamWorker(const StreamWorker &) = delete;
    StreamWorker &operator=(const StreamWorker &) = delete;

    // Registers a source in streamed mode (others are ignored) and wakes the thread.
    void add(const std::shared_ptr<StreamSource> &source);
    // Ends and joins the thread and clears the registry.
    void stop();
    // Sources still registered and alive.
    int sourceCount();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::weak_ptr<StreamSource>> m_registry;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace cv::engine
