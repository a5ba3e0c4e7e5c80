#pragma once

#include <atomic>

namespace cv::engine {

// The sequence of a value one thread publishes without waiting and others copy without
// making it wait: the writer makes the sequence odd, stores the value's atomics, and makes
// it even again; a copy counts only when the sequence was even and unchanged across it.
//
// A reader on an audio thread must not spin on a writer that keeps writing (or, under a
// scheduler that preempted it mid-write, has not finished): it tries a bounded number of
// times and otherwise keeps the copy it had.
class SequenceLock
{
public:
    // Writer thread only.
    void beginWrite() noexcept
    {
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void endWrite() noexcept
    {
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Calls `copy` (which loads the guarded atomics, relaxed, into the reader's own
    // variables) until one copy is whole, at most `attempts` times; false when every
    // attempt met a write, and what `copy` wrote is then no value.
    template <typename Copy>
    bool tryRead(Copy &&copy, int attempts) const noexcept
    {
        for (int i = 0; i < attempts; ++i) {
            const unsigned before = m_sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            copy();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == before)
                return true;
        }
        return false;
    }

private:
    std::atomic<unsigned> m_sequence{0};
};

} // namespace cv::engine
