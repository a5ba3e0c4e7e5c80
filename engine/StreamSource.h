#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

namespace cv::engine {

// The media stream of a clip. In streamed mode (live plans) each clip has its own: the
// rendering thread reads a cache of ten chunks that the stream worker fills around the
// play position, without locks: late data reads as silence and a negative answer. In
// direct mode (offline plans) one stream serves every clip of a medium: the rendering
// threads read the source themselves, under a lock, through a few chunk-sized windows so
// that 64-frame reads do not each reach the file and clips of the medium playing at once
// at different places keep a window each. A session of thousands of clips over a few
// files thus holds a few readers and a few windows, not one per clip.
//
// Threads: in streamed mode `read`, `isReady` and the position hints belong to the
// rendering thread and `fillNext` to the stream worker. When a hint or a read moves the
// wanted chunks (or a read finds its data missing), the source bumps the worker's wake
// counter and wakes it through the futex behind `std::atomic::notify_one`, which takes no
// lock and allocates nothing; so the worker sleeps while nothing moves. Each slot is a
// sequence lock: the worker makes its sequence odd, writes, and makes it even again; a
// reader copies only when the sequence is even and unchanged across the copy, so a read
// racing a refill fails rather than returning mixed data. In direct mode any thread may read.
class StreamSource
{
public:
    enum class Mode { Streamed = 0, Direct = 1 };
    static constexpr int kSlotCount = 10;

    StreamSource(std::unique_ptr<core::AudioSource> source, Mode mode, bool loop);
    ~StreamSource();
    StreamSource(const StreamSource &) = delete;
    StreamSource &operator=(const StreamSource &) = delete;

    Mode mode() const { return m_mode; }
    bool loops() const { return m_loop; }
    int channels() const { return m_channels; }
    core::Frames frames() const { return m_frames; }
    int chunkFrames() const { return m_chunkFrames; }
    core::Frames chunkCount() const { return m_chunkCount; }
    const core::AudioSource *source() const { return m_source.get(); }

    // Fills `count` frames of `channels()` channels from source frame `frame`; frames
    // outside the source are silence. False (and silence) when the data is not there.
    bool read(core::Frames frame, int count, float *const *channels) noexcept;
    bool isReady(core::Frames frame, core::Frames count) const noexcept;

    // Worker thread: loads at most one wanted chunk; true when it loaded one.
    bool fillNext();

    // Where the worker centres its cache (LLONG_MIN: nowhere) and in which direction it looks ahead.
    void setPlayPosition(core::Frames frame, int direction) noexcept;
    core::Frames playPosition() const noexcept { return m_playPosition.load(std::memory_order_relaxed); }
    // A second centre: where playback resumes when a loop jumps back.
    void setLoopStart(core::Frames frame) noexcept;
    // The chunk index a slot holds, -1 for none (for inspection).
    core::Frames slotChunk(int slot) const noexcept;

    // Direct mode: a stream that only one thread reads at a time (the clips of one track in
    // an offline render, whose renders the pool orders) reads without the lock. Set before
    // the stream reaches a rendering thread.
    void setSingleReader(bool single) noexcept { m_singleReader = single; }
    bool singleReader() const noexcept { return m_singleReader; }

    // Direct mode: whether a read of the source failed during the render, and the source's
    // reason for the first failure (empty when it gave none).
    bool readFailed() const noexcept { return m_readFailed.load(std::memory_order_relaxed); }
    QString readFailure() const;

    // The counter the worker sleeps on; set once, by the worker's `add`, before the
    // source reaches a rendering thread.
    void setWake(std::shared_ptr<std::atomic<std::uint32_t>> wake) { m_wake = std::move(wake); }

private:
    struct Slot {
        std::atomic<int> sequence{0};
        std::atomic<core::Frames> chunk{-1};
        std::vector<float> samples; // chunk frames per source channel
    };

    // One chunk-sized stretch of the source held for direct reads.
    struct Window {
        core::Frames start = -1;
        core::Frames frames = 0;
        quint64 lastUse = 0;
        float *samples = nullptr; // chunk frames per source channel
    };
    static constexpr int kWindowCount = 8;

    bool readDirect(core::Frames first, core::Frames end, core::Frames requestStart, float *const *channels) noexcept;
    bool readWindows(core::Frames first, core::Frames end, core::Frames requestStart, float *const *channels) noexcept;
    Window &loadWindow(core::Frames frame, bool *ok) noexcept;
    bool readStreamed(core::Frames first, core::Frames end, core::Frames requestStart, float *const *channels) noexcept;
    bool copyFromSlot(core::Frames chunk, core::Frames offset, int count, float *const *out) noexcept;
    const Slot *slotHolding(core::Frames chunk) const noexcept;
    int wantedChunks(std::array<core::Frames, kSlotCount> &wanted) const;
    core::Frames chunkOf(core::Frames position) const;
    void allocateSlots();
    // Wakes the worker when the chunk the play position lies in is not the one it was last woken for.
    void wakeForPosition(core::Frames position) noexcept;
    void wakeWorker() noexcept;

    std::unique_ptr<core::AudioSource> m_source;
    Mode m_mode;
    bool m_loop;
    int m_sourceChannels = 0; // the source's own count: reads fill this many
    int m_channels = 1;       // clamped to 1..8: what callers receive
    core::Frames m_frames = 0;
    int m_chunkFrames = 2048;
    core::Frames m_chunkCount = 0;
    std::array<Slot, kSlotCount> m_slots;
    std::atomic<bool> m_allocated{false};
    std::atomic<core::Frames> m_playPosition{LLONG_MIN};
    std::atomic<core::Frames> m_loopStart{LLONG_MIN};
    std::atomic<int> m_direction{1};
    std::atomic<core::Frames> m_wokenChunk{LLONG_MIN};
    std::shared_ptr<std::atomic<std::uint32_t>> m_wake;
    std::vector<float *> m_pointers; // the worker's (or the direct window's) write pointers
    // Direct mode: the windows, their samples, and the first failure; all under the lock
    // unless the stream has a single reader.
    mutable std::mutex m_directLock;
    bool m_singleReader = false;
    std::array<Window, kWindowCount> m_windows;
    std::vector<float> m_windowSamples;
    quint64 m_useCounter = 0;
    QString m_readFailure;
    std::atomic<bool> m_readFailed{false};
};

} // namespace cv::engine
