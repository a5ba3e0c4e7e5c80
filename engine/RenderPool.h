#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace cv::engine {

// The worker threads of an offline render: `run` spreads the indexes of one task over
// the workers and the calling thread, which together form the pool's n threads, and
// returns when every index is done.
//
// A run takes no lock and allocates nothing: the task goes in through plain fields
// published by a generation counter, indexes are handed out by an atomic counter, and
// the threads wait on the counters themselves (a short spin, then the kernel's
// address wait), so a render of many small blocks does not pay a mutex hand-off for
// every block. Workers run with flush-to-zero and denormals-are-zero set.
class RenderPool
{
public:
    using Task = void (*)(void *context, int index);

    // `threads` counts the calling thread: a pool of 1 has no workers and runs tasks inline.
    explicit RenderPool(int threads);
    ~RenderPool();
    RenderPool(const RenderPool &) = delete;
    RenderPool &operator=(const RenderPool &) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }
    // Calls task(context, i) once for every i in 0..count-1, on any of the pool's threads.
    void run(Task task, void *context, int count) noexcept;

private:
    void work();
    void takeIndexes() noexcept;

    std::vector<std::thread> m_workers;
    Task m_task = nullptr;
    void *m_context = nullptr;
    int m_count = 0;
    std::atomic<int> m_next{0};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<int> m_busy{0}; // workers that have not yet finished the current run
    std::atomic<bool> m_stop{false};
};

} // namespace cv::engine
