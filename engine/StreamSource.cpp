/*
 * Delivers media frames to the rendering threads, either from a cache filled ahead by a worker or
 * by reading the source on the spot. In streamed mode `read` publishes the play position, copies
 * from the slots and wakes the worker when the position enters another chunk or data is missing;
 * `fillNext` turns position, direction and loop start into a ranked list of chunks and loads the
 * first absent one. In direct mode `read` goes through windows that are replaced least recently
 * used first. Frames outside the source are silenced before either path copies.
 */
#include "engine/StreamSource.h"

#include "engine/RenderRuntime.h"

#include <algorithm>
#include <cstring>

namespace cv::engine {

StreamSource::StreamSource(std::unique_ptr<core::AudioSource> source, Mode mode, bool loop)
    : m_source(std::move(source))
    , m_mode(mode)
    , m_loop(loop)
{
    if (!m_source)
        return;
    m_sourceChannels = std::max(m_source->channelCount(), 0);
    m_channels = std::clamp(m_sourceChannels, 1, kMaxChannels);
    m_frames = std::max<core::Frames>(m_source->frameCount(), 0);
    // A chunk of at least an eighth of a second keeps the worker's reads large enough to
    // be cheap while ten of them still cover more than a second ahead.
    while (m_chunkFrames < m_source->sampleRate() / 8)
        m_chunkFrames *= 2;
    // Rounds up so that a short last chunk counts. At 48000 Hz the chunk doubles from 2048 to
    // 8192, the first size not below 6000; a source of 20000 frames then has 3 chunks, the last
    // holding 3616 frames.
    m_chunkCount = (m_frames + m_chunkFrames - 1) / m_chunkFrames;
    m_pointers.assign(size_t(std::max(m_sourceChannels, 1)), nullptr);
    // Only direct mode gets its sample memory here, one block cut into equal windows. Streamed
    // slots are allocated by the worker on its first fill.
    if (m_mode == Mode::Direct && m_sourceChannels > 0) {
        const size_t windowSize = size_t(m_sourceChannels) * size_t(m_chunkFrames);
        m_windowSamples.assign(windowSize * kWindowCount, 0.0f);
        for (int w = 0; w < kWindowCount; ++w)
            m_windows[size_t(w)].samples = m_windowSamples.data() + windowSize * size_t(w);
    }
}

StreamSource::~StreamSource() = default;

void StreamSource::setPlayPosition(core::Frames frame, int direction) noexcept
{
    m_playPosition.store(frame, std::memory_order_relaxed);
    // A change of direction alters the wanted chunks even when the position stays in the same
    // chunk, so it wakes the worker without the chunk comparison.
    const int before = m_direction.exchange(direction < 0 ? -1 : 1, std::memory_order_relaxed);
    if (before != (direction < 0 ? -1 : 1))
        wakeWorker();
    else
        wakeForPosition(frame);
}

void StreamSource::setLoopStart(core::Frames frame) noexcept
{
    if (m_loopStart.exchange(frame, std::memory_order_relaxed) != frame)
        wakeWorker();
}

void StreamSource::wakeForPosition(core::Frames position) noexcept
{
    if (m_mode == Mode::Direct || m_chunkCount == 0)
        return;
    const core::Frames chunk = chunkOf(position);
    // The exchange records the chunk and detects a change in one step, so small reads inside one
    // chunk wake the worker once, not on each call.
    if (m_wokenChunk.exchange(chunk, std::memory_order_relaxed) != chunk)
        wakeWorker();
}

void StreamSource::wakeWorker() noexcept
{
    // No counter is set until the source is added to a worker, and in direct mode there is none at
    // all.
    if (!m_wake)
        return;
    m_wake->fetch_add(1, std::memory_order_release);
    m_wake->notify_one();
}

core::Frames StreamSource::slotChunk(int slot) const noexcept
{
    return slot >= 0 && slot < kSlotCount ? m_slots[size_t(slot)].chunk.load(std::memory_order_relaxed) : -1;
}

bool StreamSource::read(core::Frames frame, int count, float *const *channels) noexcept
{
    if (!m_source || count < 1 || m_sourceChannels == 0) {
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(channels[c], std::max(count, 0), 0.0f);
        return true;
    }
    // The request is cut to the source's range. With 1000 source frames, a request for 64 frames
    // at 980 gives first 980 and end 1000, so lead is 0, trail is 20 and the last 44 frames are
    // cleared.
    const core::Frames first = std::clamp<core::Frames>(frame, 0, m_frames);
    const core::Frames end = std::clamp<core::Frames>(frame + count, 0, m_frames);
    // Only the frames outside the source are cleared here: every read below fills the rest,
    // with silence where it fails.
    const int lead = int(std::clamp<core::Frames>(first - frame, 0, count));
    // The lower bound `lead` keeps the two cleared parts from overlapping. A request wholly before
    // the source gives lead = trail = count, one wholly after it gives 0 for both, and either way
    // exactly `count` frames are cleared.
    const int trail = int(std::clamp<core::Frames>(end - frame, lead, count));
    for (int c = 0; c < m_channels; ++c) {
        std::fill_n(channels[c], lead, 0.0f);
        std::fill_n(channels[c] + trail, count - trail, 0.0f);
    }
    if (m_mode == Mode::Direct)
        return first >= end || readDirect(first, end, frame, channels);
    // Published ahead of the copy, so the worker already centres on where the next read is
    // expected.
    m_playPosition.store(frame + count, std::memory_order_relaxed);
    if (first >= end)
        return true;
    if (readStreamed(first, end, frame, channels)) {
        wakeForPosition(frame + count);
        return true;
    }
    // Earlier chunks of the request may have been copied before one was missing, or a copy may
    // have mixed old and new data, so the whole block is silenced. The play position then goes
    // back to the frame that failed.
    for (int c = 0; c < m_channels; ++c)
        std::fill_n(channels[c], count, 0.0f);
    m_playPosition.store(frame, std::memory_order_relaxed);
    // The data is late: the worker must look again even if the chunk has not changed.
    m_wokenChunk.store(chunkOf(frame), std::memory_order_relaxed);
    wakeWorker();
    return false;
}

QString StreamSource::readFailure() const
{
    const std::lock_guard lock(m_directLock);
    return m_readFailure;
}

StreamSource::Window &StreamSource::loadWindow(core::Frames frame, bool *ok) noexcept
{
    ++m_useCounter;
    for (Window &w : m_windows) {
        // Any window covering the frame will do, even if it ends before the request does;
        // readWindows comes back for the remainder.
        if (w.start >= 0 && frame >= w.start && frame < w.start + w.frames) {
            w.lastUse = m_useCounter;
            return w;
        }
    }
    // Unused windows have lastUse 0 and are therefore taken before any window that has served a
    // read.
    Window *oldest = &m_windows[0];
    for (Window &w : m_windows) {
        if (w.lastUse < oldest->lastUse)
            oldest = &w;
    }
    Window &w = *oldest;
    // The window starts at the requested frame itself, not on the chunk grid, and is shorter near
    // the end of the source. The channel spacing remains m_chunkFrames regardless.
    w.start = frame;
    w.frames = std::min<core::Frames>(m_chunkFrames, m_frames - frame);
    w.lastUse = m_useCounter;
    for (int c = 0; c < m_sourceChannels; ++c)
        m_pointers[size_t(c)] = w.samples + size_t(c) * size_t(m_chunkFrames);
    if (!m_source->read(frame, w.frames, m_pointers.data())) {
        // What a failed read left behind is served once as silence, never kept.
        *ok = false;
        for (int c = 0; c < m_sourceChannels; ++c)
            std::fill_n(m_pointers[size_t(c)], w.frames, 0.0f);
        // Only the first failure stores its reason; later ones leave the text alone.
        if (!m_readFailed.exchange(true, std::memory_order_relaxed))
            m_readFailure = m_source->errorString();
    }
    return w;
}

bool StreamSource::readDirect(core::Frames first, core::Frames end, core::Frames requestStart,
                              float *const *channels) noexcept
{
    if (m_singleReader)
        return readWindows(first, end, requestStart, channels);
    const std::lock_guard lock(m_directLock);
    return readWindows(first, end, requestStart, channels);
}

bool StreamSource::readWindows(core::Frames first, core::Frames end, core::Frames requestStart,
                               float *const *channels) noexcept
{
    bool ok = true;
    for (core::Frames f = first; f < end;) {
        bool loaded = true;
        Window &w = loadWindow(f, &loaded);
        // Copies up to the end of the request or of the window, whichever comes first, so a
        // request that crosses a window's end takes another turn with the next window.
        const core::Frames n = std::min(end, w.start + w.frames) - f;
        const core::Frames from = f - w.start;
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(channels[c] + (f - requestStart), w.samples + size_t(c) * size_t(m_chunkFrames) + from,
                        size_t(n) * sizeof(float));
        f += n;
        if (!loaded) {
            ok = false;
            // Dropped only after the silence has been copied out, so the next read of these frames
            // tries the source again.
            w.start = -1;
        }
    }
    return ok;
}

const StreamSource::Slot *StreamSource::slotHolding(core::Frames chunk) const noexcept
{
    for (const Slot &slot : m_slots) {
        if (slot.chunk.load(std::memory_order_relaxed) == chunk)
            return &slot;
    }
    return nullptr;
}

bool StreamSource::copyFromSlot(core::Frames chunk, core::Frames offset, int count, float *const *out) noexcept
{
    const Slot *slot = slotHolding(chunk);
    if (!slot)
        return false;
    // The slot was found without protection and may have been refilled since, so the chunk is
    // checked again once an even sequence has been seen.
    const int before = slot->sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || slot->chunk.load(std::memory_order_relaxed) != chunk)
        return false;
    for (int c = 0; c < m_channels; ++c)
        std::memcpy(out[c], slot->samples.data() + size_t(c) * size_t(m_chunkFrames) + size_t(offset),
                    size_t(count) * sizeof(float));
    // Keeps the sample copies ahead of the second sequence load; without the fence that load could
    // be ordered earlier and miss a refill that began during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot->sequence.load(std::memory_order_relaxed) == before;
}

bool StreamSource::readStreamed(core::Frames first, core::Frames end, core::Frames requestStart,
                                float *const *channels) noexcept
{
    // The acquire pairs with the release in allocateSlots, so the slots' sample vectors are seen
    // at full size before they are indexed.
    if (!m_allocated.load(std::memory_order_acquire))
        return false;
    float *out[kMaxChannels];
    for (core::Frames f = first; f < end;) {
        const core::Frames chunk = f / m_chunkFrames;
        const core::Frames offset = f % m_chunkFrames;
        const int n = int(std::min<core::Frames>(end - f, m_chunkFrames - offset));
        for (int c = 0; c < m_channels; ++c)
            out[c] = channels[c] + (f - requestStart);
        if (!copyFromSlot(chunk, offset, n, out))
            return false;
        f += n;
    }
    return true;
}

bool StreamSource::isReady(core::Frames frame, core::Frames count) const noexcept
{
    if (m_mode == Mode::Direct || !m_source)
        return true;
    const core::Frames first = std::clamp<core::Frames>(frame, 0, m_frames);
    const core::Frames end = std::clamp<core::Frames>(frame + std::max<core::Frames>(count, 0), 0, m_frames);
    if (first >= end)
        return true;
    if (!m_allocated.load(std::memory_order_acquire))
        return false;
    // `end - 1` is the last frame needed, so a range ending exactly on a chunk border does not ask
    // for the chunk after it. The answer holds for this moment only: the worker may still replace
    // a slot before the read.
    for (core::Frames chunk = first / m_chunkFrames; chunk <= (end - 1) / m_chunkFrames; ++chunk) {
        const Slot *slot = slotHolding(chunk);
        if (!slot || (slot->sequence.load(std::memory_order_acquire) & 1) != 0)
            return false;
    }
    return true;
}

// A looping source wraps positions past its end or below 0; otherwise they clamp to the first or
// last chunk. Callers must rule out a chunk count of 0, which would leave the clamp without a
// valid range.
core::Frames StreamSource::chunkOf(core::Frames position) const
{
    if (m_loop && m_frames > 0)
        position = floorModulo(position, m_frames);
    return std::clamp<core::Frames>(position / m_chunkFrames, 0, m_chunkCount - 1);
}

// The order is the loading priority. Playing forward in chunk 5 with the loop start in chunk 0 of
// a long source gives 5, 6, 0, 1, 7, 4, 8, 9, 10, 11, which is exactly ten slots.
int StreamSource::wantedChunks(std::array<core::Frames, kSlotCount> &wanted) const
{
    int count = 0;
    const auto want = [&](core::Frames chunk) {
        if (count == kSlotCount)
            return;
        if (m_loop)
            chunk = floorModulo(chunk, m_chunkCount);
        else if (chunk < 0 || chunk >= m_chunkCount)
            return;
        // Duplicates are dropped, so a loop of 3 chunks wants just those 3, however often the
        // look-ahead wraps round.
        if (std::find(wanted.begin(), wanted.begin() + count, chunk) == wanted.begin() + count)
            wanted[size_t(count++)] = chunk;
    };
    const core::Frames play = m_playPosition.load(std::memory_order_relaxed);
    const core::Frames loopStart = m_loopStart.load(std::memory_order_relaxed);
    const int direction = m_direction.load(std::memory_order_relaxed);
    const bool hasPlay = play != LLONG_MIN;
    const core::Frames p = hasPlay ? chunkOf(play) : 0;
    if (hasPlay) {
        want(p);
        want(p + direction);
    }
    if (loopStart != LLONG_MIN) {
        const core::Frames s = chunkOf(loopStart);
        want(s);
        want(s + 1);
    }
    if (hasPlay) {
        want(p + direction * 2);
        want(p - direction);
        for (int k = 3; k <= 6; ++k)
            want(p + direction * k);
    }
    return count;
}

void StreamSource::allocateSlots()
{
    const size_t size = size_t(std::max(m_sourceChannels, 1)) * size_t(m_chunkFrames);
    for (Slot &slot : m_slots)
        slot.samples.assign(size, 0.0f);
    m_allocated.store(true, std::memory_order_release);
}

bool StreamSource::fillNext()
{
    if (m_mode == Mode::Direct || !m_source || m_chunkCount == 0)
        return false;
    std::array<core::Frames, kSlotCount> wanted{};
    const int count = wantedChunks(wanted);
    // Relaxed is enough, as the flag is set only by this same worker-side path.
    if (!m_allocated.load(std::memory_order_relaxed))
        allocateSlots();
    const auto isWanted = [&](core::Frames chunk) {
        return std::find(wanted.begin(), wanted.begin() + count, chunk) != wanted.begin() + count;
    };
    for (int w = 0; w < count; ++w) {
        if (slotHolding(wanted[size_t(w)]))
            continue;
        Slot *target = nullptr;
        for (Slot &slot : m_slots) {
            const core::Frames held = slot.chunk.load(std::memory_order_relaxed);
            // A slot holding a wanted chunk is never evicted. Wanted chunks are distinct and at
            // most as many as the slots, so when one is absent, some slot is empty or holds an
            // unwanted chunk.
            if (held < 0 || !isWanted(held)) {
                target = &slot;
                break;
            }
        }
        if (!target)
            return false;
        const core::Frames chunk = wanted[size_t(w)];
        const int sequence = target->sequence.load(std::memory_order_relaxed);
        // An odd sequence marks the slot as being written: 4 becomes 5 here and 6 at the end. The
        // release fence keeps this mark ahead of the writes that follow, and chunk -1 stops new
        // lookups from finding the slot.
        target->sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        target->chunk.store(-1, std::memory_order_relaxed);
        for (int c = 0; c < std::max(m_sourceChannels, 1); ++c)
            m_pointers[size_t(c)] = target->samples.data() + size_t(c) * size_t(m_chunkFrames);
        const core::Frames first = chunk * m_chunkFrames;
        // A short last chunk leaves older samples in the rest of the slot. Reads are clamped to
        // m_frames and never reach them.
        const core::Frames frames = std::min<core::Frames>(m_chunkFrames, m_frames - first);
        const bool ok = m_sourceChannels == 0 || m_source->read(first, frames, m_pointers.data());
        if (ok) {
            target->chunk.store(chunk, std::memory_order_relaxed);
        } else {
            // Never keep what a failed read left: the slot stays empty, so readers get
            // silence (and count a dropout) until a later pass loads the chunk.
            std::fill(target->samples.begin(), target->samples.end(), 0.0f);
        }
        target->sequence.store(sequence + 2, std::memory_order_release);
        // One load per call lets the next call rank the chunks afresh from a newer position. A
        // failed load returns false, so it does not by itself keep the worker looping.
        return ok;
    }
    return false;
}

} // namespace cv::engine
