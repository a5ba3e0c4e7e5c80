#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace cv::engine {

// A ring of interleaved 32-bit float frames between one producer thread and one consumer
// thread. Both sides move whole frames only, so a short read, a full ring or a request of
// an odd byte count can never shift the channels. The counters count samples and only grow.
class AudioFrameRing
{
public:
    // Room for at least `minimumSamples` samples (a power of two); empties the ring. Only
    // while neither side runs.
    void setup(int channels, qint64 minimumSamples);
    // Only while neither side runs.
    void clear() noexcept { m_read.store(m_write.load(std::memory_order_relaxed), std::memory_order_relaxed); }

    int channels() const { return m_channels; }
    qint64 capacitySamples() const { return qint64(m_samples.size()); }
    qint64 heldSamples() const noexcept
    {
        return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire);
    }

    // Producer: appends as many whole frames as fit; the frames appended.
    qint64 write(const float *interleaved, qint64 frames) noexcept;
    // Consumer: fills the whole frames of a request of `bytes` bytes, with silence where the
    // ring runs short; returns the bytes filled (whole frames) and sets `shortfall` when
    // silence was needed.
    qint64 pull(char *data, qint64 bytes, bool *shortfall) noexcept;

private:
    std::vector<float> m_samples;
    qint64 m_mask = 0;
    int m_channels = 1;
    std::atomic<qint64> m_read{0};
    std::atomic<qint64> m_write{0};
};

// Cuts a stream of bytes into whole interleaved float frames, keeping the start of a frame
// that one write split for the next, so the channels stay in place.
class FrameJoiner
{
public:
    void setChannels(int channels) { m_frameBytes = qint64(channels) * qint64(sizeof(float)); m_held = 0; }
    void clear() noexcept { m_held = 0; }

    // Calls `frames(const float *interleaved, qint64 count)` for each run of whole frames.
    template <typename F>
    void feed(const char *data, qint64 bytes, F &&frames) noexcept
    {
        if (m_held > 0) {
            const qint64 missing = qMin(m_frameBytes - m_held, bytes);
            std::memcpy(m_partial.data() + m_held, data, size_t(missing));
            m_held += missing;
            data += missing;
            bytes -= missing;
            if (m_held < m_frameBytes)
                return;
            m_held = 0;
            std::array<float, 8> frame{};
            std::memcpy(frame.data(), m_partial.data(), size_t(m_frameBytes));
            frames(frame.data(), qint64(1));
        }
        const qint64 count = bytes / m_frameBytes;
        if (count > 0) {
            // Frames arrive aligned to their samples only by luck; copy them out in pieces.
            std::array<float, 1024> aligned{};
            const qint64 perPiece = qint64(aligned.size() * sizeof(float)) / m_frameBytes;
            for (qint64 done = 0; done < count;) {
                const qint64 n = qMin(perPiece, count - done);
                std::memcpy(aligned.data(), data + done * m_frameBytes, size_t(n * m_frameBytes));
                frames(static_cast<const float *>(aligned.data()), n);
                done += n;
            }
        }
        const qint64 rest = bytes - count * m_frameBytes;
        std::memcpy(m_partial.data(), data + count * m_frameBytes, size_t(rest));
        m_held = rest;
    }

private:
    std::array<char, 8 * sizeof(float)> m_partial{};
    qint64 m_frameBytes = 2 * sizeof(float);
    qint64 m_held = 0;
};

} // namespace cv::engine
