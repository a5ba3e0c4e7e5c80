#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace cv::dsp::fx {

// Builds what a data parameter needs (a convolution engine from an impulse, a noise
// print's tables) on a thread of its own, for a processor whose audio thread must not
// allocate, lock or wait. The newest request wins; a result is published only if no
// restart came between its request and its end.
//
// Threads: post, take and retire belong to the processing thread; restart is called by
// the owner while nothing is processed (from prepare); `build` runs on the builder thread,
// which also frees retired results and the requests it has read. Requests pass through
// three slots (one the processing thread writes, one waiting, one the builder reads), so
// posting never waits for a build. A request replaced before the builder read it is
// released by the next post: its data then normally still lives in the caller's
// parameter record.
template <typename Request, typename Result>
class BackgroundBuilder
{
public:
    using Build = std::function<std::unique_ptr<Result>(const Request &)>;

    explicit BackgroundBuilder(Build build)
        : m_build(std::move(build))
    {
        for (auto &slot : m_retired)
            slot.store(nullptr);
        m_thread = std::thread([this] { run(); });
    }

    ~BackgroundBuilder()
    {
        m_stop.store(true);
        m_wake.release();
        m_thread.join();
        delete m_incoming.exchange(nullptr);
        collect();
    }

    BackgroundBuilder(const BackgroundBuilder &) = delete;
    BackgroundBuilder &operator=(const BackgroundBuilder &) = delete;

    void post(const Request &request) noexcept
    {
        m_slots[size_t(m_back)] = request;
        m_back = m_waiting.exchange(m_back | kFresh, std::memory_order_acq_rel) & kIndex;
        m_wake.release();
    }

    // The result of the newest finished request, or null. The caller owns it until it
    // hands it to retire.
    Result *take() noexcept { return m_incoming.exchange(nullptr, std::memory_order_acq_rel); }

    void retire(Result *result) noexcept
    {
        if (!result)
            return;
        for (auto &slot : m_retired) {
            Result *expected = nullptr;
            if (slot.compare_exchange_strong(expected, result, std::memory_order_release))
                return;
        }
        // Not reachable while the builder collects before every build, and one result is
        // taken per build; freeing here beats leaking.
        delete result;
    }

    // Requests and results in flight are forgotten; later ones belong to what follows.
    void restart()
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
        m_waiting.fetch_and(kIndex, std::memory_order_acq_rel);
        delete m_incoming.exchange(nullptr);
    }

private:
    static constexpr int kIndex = 3;
    static constexpr int kFresh = 4;

    void collect()
    {
        for (auto &slot : m_retired)
            delete slot.exchange(nullptr, std::memory_order_acquire);
    }

    // The newest posted request and its generation; false when none is waiting.
    bool takeRequest(Request *request, unsigned *generation)
    {
        const std::lock_guard lock(m_mutex);
        if (!(m_waiting.load(std::memory_order_acquire) & kFresh))
            return false;
        m_front = m_waiting.exchange(m_front, std::memory_order_acq_rel) & kIndex;
        *request = std::move(m_slots[size_t(m_front)]);
        m_slots[size_t(m_front)] = Request();
        *generation = m_generation;
        return true;
    }

    void run()
    {
        for (;;) {
            m_wake.acquire();
            if (m_stop.load())
                return;
            collect();
            Request request;
            unsigned generation = 0;
            if (!takeRequest(&request, &generation))
                continue;
            std::unique_ptr<Result> result = m_build(request);
            request = Request();
            const std::lock_guard lock(m_mutex);
            if (generation == m_generation && !m_stop.load())
                delete m_incoming.exchange(result.release(), std::memory_order_acq_rel); // never taken: ours again
        }
    }

    const Build m_build;
    std::array<Request, 3> m_slots;
    int m_back = 0;                // the processing thread's slot
    std::atomic<int> m_waiting{1}; // the slot between the two, with kFresh when unread
    int m_front = 2;               // the builder's slot
    std::mutex m_mutex;            // builder and restart: generation, taking a request, publishing
    unsigned m_generation = 0;
    std::atomic<Result *> m_incoming{nullptr};
    std::array<std::atomic<Result *>, 4> m_retired;
    std::counting_semaphore<> m_wake{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace cv::dsp::fx
