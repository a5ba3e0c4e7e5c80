#pragma once

#include "core/AudioBlock.h"
#include "core/Types.h"
#include "engine/live/AudioFrameRing.h"

#include <atomic>
#include <memory>
#include <semaphore>
#include <vector>

namespace cv::dsp {
class StreamResampler;
}

namespace cv::engine {

// The rate converter of one direction of a device: per channel a stream resampler, or a
// pass-through when the engine runs at the stream's rate. Set up while the device is
// stopped; `run` belongs to the direction's audio thread.
class StreamConversion
{
public:
    StreamConversion();
    ~StreamConversion();
    StreamConversion(const StreamConversion &) = delete;
    StreamConversion &operator=(const StreamConversion &) = delete;

    void setup(int channels, int fromRate, int toRate, int maxInput);
    void reset();
    // Converts `frames` frames; `out` receives the channel pointers of the result.
    int run(float *const *input, int frames, float *const **out) noexcept;
    int maxOutput() const { return m_maxOutput; }
    int latency() const;

private:
    int m_channels = 0;
    int m_maxOutput = 0;
    std::vector<std::unique_ptr<dsp::StreamResampler>> m_converters;
    std::vector<float> m_output;
    std::vector<float *> m_pointers;
};

// The output side of a platform device, apart from the sound system: a render-ahead
// thread calls the engine's callback block by block at the engine rate, converts to the
// stream rate, interleaves and keeps a ring of it ahead of the sink, whose thread pulls
// whole frames (silence where the ring runs short, counted as an underrun).
//
// Threads: `setup` and `clear` while neither audio thread runs; `needsRender`,
// `renderBlock` and `waitForPull` on the render-ahead thread; `pull` on the sink's thread.
// The sink's thread never allocates, locks or waits here; the render-ahead thread waits
// only in `waitForPull`.
class OutputStream
{
public:
    // `burstFrames`: the most stream frames the sink may take in quick succession (its
    // buffer); the render-ahead keeps that much ready, so a burst of pulls never runs short.
    void setup(int channels, int blockFrames, int engineRate, int streamRate, core::BlockCallback callback,
               qint64 burstFrames = 0);
    void clear();
    // Puts `frames` frames of silence ahead of the first rendered block; only while neither
    // audio thread runs, after `clear`.
    void lead(qint64 frames);

    bool needsRender() const noexcept { return m_ring.heldSamples() < m_renderAheadTarget; }
    void renderBlock() noexcept;
    // Fills a request of `bytes` bytes; `counting`: a shortfall after audio has flowed counts
    // as an underrun. Wakes the render-ahead thread through a semaphore, whose release
    // takes no lock.
    qint64 pull(char *data, qint64 bytes, bool counting) noexcept;
    // The longest rest of the render-ahead thread.
    static constexpr int kRestMs = 100;

    // Render-ahead thread, between fills: rests until the next pull, or kRestMs.
    void waitForPull() noexcept;
    // Any thread: ends the render-ahead thread's rest now.
    void wake() noexcept { m_pulled.release(); }

    // Engine frames rendered since the clock was set; any thread.
    core::Frames frameClock() const noexcept { return m_frameClock.load(std::memory_order_acquire); }
    void setFrameClock(core::Frames frames) noexcept { m_frameClock.store(frames, std::memory_order_release); }
    // Every gap: the ring's shortfalls (the render-ahead thread missed its time, the
    // program's own) and the times the server ran dry (its side missed it).
    core::Frames underruns() const noexcept { return m_underruns.load(std::memory_order_relaxed); }
    core::Frames serverUnderruns() const noexcept { return m_serverUnderruns.load(std::memory_order_relaxed); }
    // The sound server ran out of what it had been given; any thread.
    void noteServerUnderrun() noexcept
    {
        m_serverUnderruns.fetch_add(1, std::memory_order_relaxed);
        m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    // Stream-rate frames of conversion delay, and samples kept ahead of the sink.
    int conversionLatency() const { return m_converter.latency(); }
    qint64 renderAheadSamples() const { return m_renderAheadTarget; }

private:
    int m_channels = 0;
    int m_blockFrames = 0;
    core::BlockCallback m_callback;
    StreamConversion m_converter;
    std::vector<float> m_render;
    std::vector<float *> m_renderPointers;
    std::vector<float> m_interleave;
    AudioFrameRing m_ring;
    qint64 m_renderAheadTarget = 0;
    std::atomic<core::Frames> m_frameClock{0};
    std::atomic<core::Frames> m_underruns{0};
    std::atomic<core::Frames> m_serverUnderruns{0};
    std::atomic<bool> m_delivered{false};
    std::counting_semaphore<> m_pulled{0};
};

// The input side of a platform device, apart from the sound system: the source's thread
// pushes interleaved bytes of the stream's channels in writes of any size; whole frames are
// spread over the engine's channels (those past the device's repeat its last), converted to
// the engine rate and handed to the engine's callback in blocks of at most `blockFrames`,
// stamped on the output's frame clock.
//
// Threads: `setup` and `clear` while the source does not run; `push` on its thread, which
// does not allocate, lock or wait here.
class InputStream
{
public:
    static constexpr int kChunk = 4096;

    void setup(int channels, int blockFrames, int deviceChannels, int streamRate, int engineRate,
               core::BlockCallback callback);
    void clear();
    // `outputClock`: where the output's frame clock stands, placing the first block.
    void push(const char *data, qint64 bytes, core::Frames outputClock) noexcept;
    int conversionLatency() const { return m_converter.latency(); }

private:
    void deliver(const float *interleaved, int frames, core::Frames outputClock) noexcept;

    int m_channels = 0;
    int m_blockFrames = 0;
    int m_deviceChannels = 1;
    core::BlockCallback m_callback;
    StreamConversion m_converter;
    std::vector<float> m_deinterleave;
    std::vector<float *> m_deinterleavePointers;
    std::vector<float *> m_blockPointers;
    FrameJoiner m_joiner;
    core::Frames m_clock = -1;
};

} // namespace cv::engine
