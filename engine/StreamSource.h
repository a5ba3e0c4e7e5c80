#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace cv::engine {

// The media stream of one clip. In streamed mode (live plans) the rendering thread reads
// a cache of ten chunks that the stream worker fills around the play position, without
// locks: late data reads as silence and a negative answer. In direct mode (offline
// plans) the rendering thread reads the source itself, through a window of one chunk so
// that 64-frame reads do not each reach the file.
//
// Threads: `read`, `isReady` and the position hints belong to the rendering thread;
// `fillNext` to the stream worker. When a hint or a read moves the wanted chunks (or a
// read finds its data missing), the source bumps the worker's wake counter and wakes it
// through the futex behind `std::atomic::notify_one`, which takes no lock and allocates
// nothing; so the worker sleeps while nothing moves. Each slot is a sequence lock: the worker makes its
// sequence odd, writes, and makes it even again; a reader copies only when the sequence
// is even and unchanged across the copy, so a read racing a refill fails rather than
// returning mixed data.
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

    // The counter the worker sleeps on; set once, by the worker's `add`, before the
    // source reaches a rendering thread.
    void setWake(std::shared_ptr<std::atomic<std::uint32_t>> wake) { m_wake = std::move(wake); }

private:
    struct Slot {
        std::atomic<int> sequence{0};
        std::atomic<core::Frames> chunk{-1};
        std::vector<float> samples; // chunk frames per source channel
    };

    bool readDirect(core::Frames first, core::Frames end, core::Frames requestStart, float *const *channels) noexcept;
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
    // Direct mode: the chunk last read from the source.
    std::vector<float> m_window;
    core::Frames m_windowStart = -1;
    core::Frames m_windowFrames = 0;
};

} // namespace cv::engine
