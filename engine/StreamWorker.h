#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::engine {

class StreamSource;

// The background thread of a player ("cv-stream") that keeps the chunk caches of its
// streamed clip sources filled around their play positions. It holds the sources weakly:
// a source goes when the last plan playing it goes.
//
// The thread sleeps on a wake counter until there is work: a source registered, or a
// source whose wanted chunks moved (its hints and reads bump the counter without a lock),
// so an idle program never wakes it. The registry is guarded by `m_mutex`. The worker
// holds a strong reference to a source only while it fills that source, and only under
// `m_passMutex`: whoever takes that lock sees an owner's release as final.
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
    // Sources still registered and held by an owner.
    int sourceCount();

private:
    void run();
    void wake();
    // One load for every registered source that wants one; true when anything was loaded.
    bool fillPass();

    std::mutex m_mutex;
    std::mutex m_passMutex;
    std::vector<std::weak_ptr<StreamSource>> m_registry;
    std::shared_ptr<std::atomic<std::uint32_t>> m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace cv::engine
