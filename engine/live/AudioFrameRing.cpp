/*
 * Moves interleaved samples through a power-of-two buffer with two growing counters, which a mask
 * turns into buffer positions. While both sides run, `write` stores only the write counter and
 * `pull` only the read counter, each after its copy.
 */
#include "engine/live/AudioFrameRing.h"

#include <algorithm>

namespace cv::engine {

void AudioFrameRing::setup(int channels, qint64 minimumSamples)
{
    m_channels = std::max(channels, 1);
    // Doubling keeps the size a power of two, which the mask needs: 1000 samples asked for give
    // 1024 and a mask of 1023.
    qint64 size = 2;
    while (size < minimumSamples)
        size *= 2;
    m_samples.assign(size_t(size), 0.0f);
    m_mask = size - 1;
    m_read.store(0, std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
}

qint64 AudioFrameRing::write(const float *interleaved, qint64 frames) noexcept
{
    const qint64 write = m_write.load(std::memory_order_relaxed);
    const qint64 size = m_mask + 1;
    // The acquire pairs with the release in `pull`, so space counted as free has already been
    // copied out. The division drops a partial frame: 7 free samples hold 3 stereo frames.
    const qint64 freeFrames = (size - (write - m_read.load(std::memory_order_acquire))) / m_channels;
    const qint64 taken = std::min(frames, freeFrames);
    const qint64 n = taken * m_channels;
    const qint64 at = write & m_mask;
    // A copy may wrap: with size 8, position 6 and 4 samples, two go to the end and two to the
    // start.
    const qint64 first = std::min(n, size - at);
    std::memcpy(m_samples.data() + at, interleaved, size_t(first) * sizeof(float));
    std::memcpy(m_samples.data(), interleaved + first, size_t(n - first) * sizeof(float));
    m_write.store(write + n, std::memory_order_release);
    return taken;
}

qint64 AudioFrameRing::pull(char *data, qint64 bytes, bool *shortfall) noexcept
{
    const qint64 frameBytes = qint64(m_channels) * qint64(sizeof(float));
    const qint64 wanted = bytes / frameBytes;
    const qint64 read = m_read.load(std::memory_order_relaxed);
    const qint64 held = (m_write.load(std::memory_order_acquire) - read) / m_channels;
    const qint64 got = std::min(wanted, held) * m_channels;
    const qint64 size = m_mask + 1;
    const qint64 at = read & m_mask;
    const qint64 first = std::min(got, size - at);
    // The request need not be aligned for floats: bytes are copied.
    std::memcpy(data, m_samples.data() + at, size_t(first) * sizeof(float));
    std::memcpy(data + first * qint64(sizeof(float)), m_samples.data(), size_t(got - first) * sizeof(float));
    m_read.store(read + got, std::memory_order_release);
    const qint64 filled = wanted * frameBytes;
    std::memset(data + got * qint64(sizeof(float)), 0, size_t(filled - got * qint64(sizeof(float))));
    *shortfall = got < wanted * m_channels;
    return filled;
}

} // namespace cv::engine
