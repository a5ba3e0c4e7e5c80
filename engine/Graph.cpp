/*
 * Turns a compiled plan into blocks of sound: leaf tracks are rendered first over the whole range,
 * then the tracks are summed and routed chunk by chunk in plan order, and the output track's
 * signal is copied to the caller. Plans enter through the mailbox, may fade in over the old one,
 * and leave through the retire ring, so the rendering thread deletes nothing. A block starts by
 * advancing the swap, an idle block by finishing it. Frames rendered past a block's end are held
 * and open the next block if it continues there. Swap state and held frames are plain members
 * without locks.
 */
#include "engine/Graph.h"

#include "core/DenormalGuard.h"
#include "engine/LiveAnalysis.h"
#include "engine/Metronome.h"
#include "engine/RenderPool.h"
#include "engine/StreamSource.h"
#include "engine/StripMixing.h"
#include "engine/TrackMeter.h"
#include "model/TempoMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::engine {

namespace {

// Beats the metronome renders in one block at most, whatever the tempo map says.
constexpr int kMaxClicksPerBlock = 4096;

// The first chunk of a call at `position` ends at the next multiple of 64.
int firstChunkLength(core::Frames position)
{
    // Position 100 gives 64 - 36 = 28, ending at 128; position 128 gives a full 64. The floor
    // modulo keeps negative positions on the same grid: -10 gives 10, ending at 0.
    return kChunkFrames - int(floorModulo(position, kChunkFrames));
}

void clearOutputs(float *const *outputs, int channels, int frames)
{
    for (int c = 0; c < channels; ++c)
        std::fill_n(outputs[c], frames, 0.0f);
}

} // namespace

// The buffers are allocated here for the largest block, since the rendering thread must not
// allocate.
Graph::Graph(LiveAnalysis *analysis)
    : m_scratch(size_t(kMaxBlockFrames), 0.0f)
    , m_silence(size_t(kMaxBlockFrames), 0.0f)
    , m_analysis(analysis)
{
    // One chunk per channel is enough: the look-ahead rounds a block's end up to the next multiple
    // of 64, so at most 63 frames are held.
    m_held.resize(kMaxChannels, kChunkFrames);
}

Graph::~Graph()
{
    // The pool goes before the plans, because its jobs read tracks and runtimes that the plans
    // own.
    m_pool.reset();
    // A plan is owned by one place at a time: the ring, the mailbox, the incoming or the current
    // pointer. The destructor empties the four in turn and needs the rendering thread to have
    // stopped.
    freeRetiredPlans();
    delete m_mailbox.exchange(nullptr);
    delete m_incoming;
    delete m_current;
}

// ---- plan hand-over

void Graph::deletePlan(RenderPlan *plan)
{
    delete plan;
}

// Both counters only grow, and their difference is the ring's fill: 40 retired and 38 freed leave
// 30 of 32 slots. The acquire pairs with the release in freeRetiredPlans, so a slot counted as
// free has already been emptied.
int Graph::retireSlotsFree() const noexcept
{
    return kRetireSlots
           - int(m_retiredCount.load(std::memory_order_relaxed) - m_freedCount.load(std::memory_order_acquire));
}

// Does not look for room itself; callers check retireSlotsFree first, because a full ring would
// overwrite a plan that is still to be deleted.
void Graph::retire(RenderPlan *plan) noexcept
{
    if (!plan)
        return;
    const qint64 retired = m_retiredCount.load(std::memory_order_relaxed);
    m_retired[size_t(retired % kRetireSlots)] = plan;
    // The count is released after the slot is written, so the freeing thread never reads a slot
    // before its plan is in it.
    m_retiredCount.store(retired + 1, std::memory_order_release);
}

// Deletes the plans between the two counts, oldest first. The new freed count is published last,
// once the slots are null, because from then on the rendering thread may fill them again.
void Graph::freeRetiredPlans()
{
    qint64 freed = m_freedCount.load(std::memory_order_relaxed);
    const qint64 retired = m_retiredCount.load(std::memory_order_acquire);
    for (; freed < retired; ++freed) {
        RenderPlan *&slot = m_retired[size_t(freed % kRetireSlots)];
        deletePlan(slot);
        slot = nullptr;
    }
    m_freedCount.store(freed, std::memory_order_release);
}

// A null plan only empties the ring and leaves a waiting plan in place. Must be called from one
// thread at a time, since the mailbox is emptied and refilled in two steps.
void Graph::postPlan(std::unique_ptr<RenderPlan> plan)
{
    freeRetiredPlans();
    if (!plan)
        return;
    // renderBlock cuts its pieces by this value, so it must not exceed what the graph's own
    // buffers hold.
    plan->config.maxBlockFrames = std::min(plan->config.maxBlockFrames, kMaxBlockFrames);
    // The exchange decides who owns the waiting plan: either the rendering thread has taken it
    // already and null comes back, or it belongs to this call and will never be rendered.
    if (RenderPlan *waiting = m_mailbox.exchange(nullptr, std::memory_order_acq_rel)) {
        // The waiting plan was never heard: its changes must still fade in with this one.
        for (const SwapEntry &old : waiting->swapList) {
            auto it = std::find_if(plan->swapList.begin(), plan->swapList.end(),
                                   [&](const SwapEntry &e) { return e.trackId == old.trackId; });
            if (it == plan->swapList.end()) {
                plan->swapList.push_back(old);
            } else {
                // Flags are joined, never dropped: a waiting entry that fades the clips of a track
                // and a new one that fades its output give one entry that fades both.
                it->fadeClips = it->fadeClips || old.fadeClips;
                it->fadeOutput = it->fadeOutput || old.fadeOutput;
            }
        }
        // Appended entries land at the end whatever their id, so the list is put in track id order
        // before the plan is handed over.
        std::sort(plan->swapList.begin(), plan->swapList.end(),
                  [](const SwapEntry &a, const SwapEntry &b) { return a.trackId < b.trackId; });
        deletePlan(waiting);
    }
    // The release makes the merged swap list visible together with the pointer. Until this store
    // the mailbox is empty and the rendering thread simply goes on with its current plan.
    m_mailbox.store(plan.release(), std::memory_order_release);
}

// Deletes the old plans directly instead of through the ring, which is why no rendering may be
// under way. Held frames and a running fade belong to the old plans and are dropped with them.
void Graph::installPlan(std::unique_ptr<RenderPlan> plan)
{
    freeRetiredPlans();
    deletePlan(m_mailbox.exchange(nullptr, std::memory_order_acq_rel));
    deletePlan(m_incoming);
    deletePlan(m_current);
    m_incoming = nullptr;
    if (plan)
        plan->config.maxBlockFrames = std::min(plan->config.maxBlockFrames, kMaxBlockFrames);
    m_current = plan.release();
    m_heldCount = 0;
    m_swapState = 0;
    m_swapProgress = 0;
}

void Graph::advancePlanSwap() noexcept
{
    // The fade lasts 10 ms, 480 frames at 48 kHz, but at least one chunk. Each half of the swap
    // takes this long: the old plan fades out, then the new one fades in.
    const core::Frames ramp = m_current ? std::max(m_current->sampleRate / 100, kChunkFrames) : 480;
    // The state changes only between blocks, so the progress may run past the ramp; swapFade
    // clamps its gain for those frames.
    if (m_swapState == 1) {
        if (m_swapProgress < ramp)
            return;
        retire(m_current);
        m_current = m_incoming;
        m_incoming = nullptr;
        m_swapProgress = 0;
        m_swapState = 2;
        return;
    }
    // When the fade-in is over, control falls through, so a plan posted meanwhile can be taken in
    // this same block.
    if (m_swapState == 2) {
        if (m_swapProgress < ramp)
            return;
        m_swapState = 0;
    }
    // A plan is taken only with two slots free, because the end of the fade-out retires the old
    // plan without looking at the ring again. The relaxed load is a cheap test; the exchange below
    // does the taking.
    if (retireSlotsFree() < 2 || !m_mailbox.load(std::memory_order_relaxed))
        return;
    RenderPlan *plan = m_mailbox.exchange(nullptr, std::memory_order_acq_rel);
    if (!plan)
        return;
    // With an empty swap list, or nothing playing before, the new plan takes over at once without
    // a fade.
    if (m_current && !plan->swapList.empty()) {
        m_incoming = plan;
        m_swapProgress = 0;
        m_swapState = 1;
        return;
    }
    retire(m_current);
    m_current = plan;
}

void Graph::finishPlanSwap() noexcept
{
    // An incoming plan exists only while the old one fades out. In the fade-in the new plan is
    // already current, so resetting the state is enough.
    if (m_incoming) {
        retire(m_current);
        m_current = m_incoming;
        m_incoming = nullptr;
    }
    m_swapState = 0;
    m_swapProgress = 0;
    // Nothing is heard now, so a waiting plan takes over at once: a crossfade begun here
    // would sound the plan before it in the first block of the next start.
    if (retireSlotsFree() < 1 || !m_mailbox.load(std::memory_order_relaxed))
        return;
    if (RenderPlan *plan = m_mailbox.exchange(nullptr, std::memory_order_acq_rel)) {
        retire(m_current);
        m_current = plan;
    }
}

// The entries always come from the new plan, also while the old one is still sounding and the new
// one is incoming. Null means the track is not faded.
const SwapEntry *Graph::swapEntryFor(core::Id trackId) const noexcept
{
    if (m_swapState == 1 && m_incoming)
        return m_incoming->swapEntry(trackId);
    if (m_swapState == 2 && m_current)
        return m_current->swapEntry(trackId);
    return nullptr;
}

// The progress stands still during a range, so the chunk offset and k place the frame in the fade.
// With a ramp of 480, the first frame has x = 1/480 and the 480th has x = 1, which is gain 0
// fading out and gain 1 fading in.
float Graph::swapFade(int chunkOffset, int k) const noexcept
{
    const double ramp = double(m_current ? std::max(m_current->sampleRate / 100, kChunkFrames) : 480);
    const double x = double(m_swapProgress + chunkOffset + k + 1) / ramp;
    return m_swapState == 1 ? float(std::max(0.0, 1.0 - x)) : float(std::min(1.0, x));
}

void Graph::applySwapFade(ChannelBuffer &buffer, int channels, const RenderArgs &chunk) const noexcept
{
    for (int k = 0; k < chunk.frames; ++k) {
        const float g = swapFade(chunk.chunkOffset, k);
        for (int c = 0; c < channels; ++c)
            buffer.current[size_t(c)][k] *= g;
    }
}

// ---- overrides

bool Graph::setOverride(quint64 key, double value)
{
    // Key 0 marks a free slot, so it cannot be used as a key.
    if (key == 0)
        return false;
    // The whole table is searched for the key before a free slot is claimed; otherwise a gap in
    // front of the key's slot would give the same key two slots.
    for (int i = 0; i < kOverrideSlots; ++i) {
        if (m_overrideKeys[size_t(i)].load(std::memory_order_relaxed) == key) {
            m_overrideValues[size_t(i)].store(value, std::memory_order_relaxed);
            return true;
        }
    }
    for (int i = 0; i < kOverrideSlots; ++i) {
        if (m_overrideKeys[size_t(i)].load(std::memory_order_relaxed) != 0)
            continue;
        // The value goes first: the rendering thread never sees a key without its value.
        m_overrideValues[size_t(i)].store(value, std::memory_order_relaxed);
        m_overrideKeys[size_t(i)].store(key, std::memory_order_release);
        // The count lets overrideValue skip the search while no override is set.
        m_overrideCount.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

void Graph::clearOverride(quint64 key)
{
    if (key == 0)
        return;
    for (int i = 0; i < kOverrideSlots; ++i) {
        if (m_overrideKeys[size_t(i)].load(std::memory_order_relaxed) == key) {
            // Zeroing the key is enough to free the slot; the old value stays behind but is no
            // longer found.
            m_overrideKeys[size_t(i)].store(0, std::memory_order_release);
            m_overrideCount.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
    }
}

double Graph::overrideValue(quint64 key, bool *found) const noexcept
{
    *found = false;
    if (key == 0 || m_overrideCount.load(std::memory_order_acquire) <= 0)
        return 0.0;
    for (int i = 0; i < kOverrideSlots; ++i) {
        // The acquire pairs with the release of the key in setOverride, so the value read next is
        // at least as new as the one stored before that key.
        if (m_overrideKeys[size_t(i)].load(std::memory_order_acquire) == key) {
            *found = true;
            return m_overrideValues[size_t(i)].load(std::memory_order_relaxed);
        }
    }
    return 0.0;
}

void Graph::setRenderThreads(int threads)
{
    // The old pool is destroyed before a new one is made. One thread or fewer leaves no pool, and
    // renderRange then works through the leaf tracks itself.
    m_pool.reset();
    if (threads > 1)
        m_pool = std::make_unique<RenderPool>(threads);
}

// ---- blocks

int Graph::takeHeldFrames(const RenderArgs &args, int frames, int channels) noexcept
{
    if (m_heldCount <= 0 || m_heldPosition != args.position || m_heldChannels != channels) {
        m_heldCount = 0; // a locate or a loop jump: what is held belongs elsewhere
        return 0;
    }
    // With 24 frames held from 1000, a block of 16 takes 16 and leaves 8 held from 1016. The rest
    // moves to the front, by memmove because the two ranges can overlap.
    const int taken = std::min(m_heldCount, frames);
    for (int c = 0; c < channels; ++c) {
        float *held = m_held.base[size_t(c)];
        std::memcpy(args.outputs[c], held, size_t(taken) * sizeof(float));
        std::memmove(held, held + taken, size_t(m_heldCount - taken) * sizeof(float));
    }
    m_heldCount -= taken;
    m_heldPosition += taken;
    return taken;
}

void Graph::renderBlock(const RenderArgs &args) noexcept
{
    advancePlanSwap();
    const int frames = std::min(args.frames, kMaxBlockFrames);
    const RenderPlan *plan = m_current;
    if (!plan || plan->tracks.empty() || frames < 1) {
        clearOutputs(args.outputs, plan ? plan->masterLayout.channels : 2, std::max(frames, 0));
        m_heldCount = 0;
        return;
    }
    const core::DenormalGuard guard;
    // The last track of the plan is the output unless the solo track is found in this plan.
    int source = int(plan->tracks.size()) - 1;
    if (m_soloOutputTrack != 0) {
        const int solo = plan->indexOf(m_soloOutputTrack);
        if (solo >= 0)
            source = solo;
    }
    const TrackPlan &output = *plan->tracks[size_t(source)].plan;
    const int channels = std::min(output.channels, kMaxChannels);
    // Live input for later frames does not exist yet, so a monitored block cannot be rendered
    // ahead.
    const bool lookAhead = args.rolling && !args.input;

    int taken = 0;
    if (lookAhead)
        taken = takeHeldFrames(args, frames, channels);
    else
        m_heldCount = 0;

    // The plan's buffers hold maxBlockFrames (plus a chunk of look-ahead): a longer call
    // is rendered in pieces, the look-ahead only after the last.
    const int piece = std::max(plan->config.maxBlockFrames, 1);
    int lastPiece = 0;
    // Entered only when the held frames did not fill the block, so they are used up and may be
    // overwritten below. If they did fill it, nothing is rendered and lastPiece stays 0.
    for (int done = taken; done < frames;) {
        const int missing = std::min(frames - done, piece);
        const bool last = done + missing == frames;
        const core::Frames start = args.position + done;
        core::Frames end = start + missing;
        if (lookAhead && last) {
            // A range ending at 100 is rounded up to 128 and 28 frames are held. With an active
            // loop ending at 110 it stops there and 10 are held, since the frames after the loop
            // end are not played next.
            const core::Frames rounded = end + floorModulo(-end, kChunkFrames);
            const bool loopActive = args.loopStart < args.loopEnd && args.position < args.loopEnd;
            end = loopActive ? std::max(start + missing, std::min(rounded, args.loopEnd)) : rounded;
        }
        RenderArgs range = args;
        range.position = start;
        range.frames = int(end - start);
        range.chunkOffset = 0;
        renderRange(*plan, range);
        const ChannelBuffer &signal = output.runtime->signal;
        const int extra = range.frames - missing;
        for (int c = 0; c < channels; ++c) {
            std::memcpy(args.outputs[c] + done, signal.base[size_t(c)], size_t(missing) * sizeof(float));
            std::memcpy(m_held.base[size_t(c)], signal.base[size_t(c)] + missing, size_t(extra) * sizeof(float));
        }
        m_heldPosition = start + missing;
        m_heldCount = extra;
        m_heldChannels = channels;
        done += missing;
        lastPiece = missing;
    }
    // Clicks are mixed over the finished block, not into the rendered ranges, so the held frames
    // carry none and the next block adds its own.
    if (args.rolling && plan->config.metronome && plan->metronome.enabled && m_soloOutputTrack == 0) {
        RenderArgs block = args;
        block.frames = frames;
        renderMetronome(*plan, block);
    }
    if (m_analysis && !plan->config.offline)
        feedAnalysis(*plan, args, frames, lastPiece);
}

void Graph::feedAnalysis(const RenderPlan &plan, const RenderArgs &args, int frames, int rendered) noexcept
{
    const int channels = std::clamp(plan.masterLayout.channels, 1, kMaxChannels);
    m_analysis->feedLoudness(args.outputs, channels, frames, true);
    const core::Id analysed = m_analysis->analysedTrack.load(std::memory_order_relaxed);
    const int index = analysed != 0 ? plan.indexOf(analysed) : -1;
    if (index < 0) {
        m_analysis->feedStereo(args.outputs[0], args.outputs[channels > 1 ? 1 : 0], frames);
    } else if (rendered > 0) {
        // The track's post-strip buffers hold the last range rendered, from their start.
        const TrackRuntime &rt = *plan.tracks[size_t(index)].plan->runtime;
        m_analysis->feedStereo(rt.signal.base[0], rt.signal.base[rt.channels > 1 ? 1 : 0], std::min(rendered, frames));
    }
    // The counter is cleared by reading, and several failed reads since the last block are noted
    // as one dropout.
    if (m_dropouts.exchange(0, std::memory_order_relaxed) > 0)
        m_analysis->noteDropout();
    m_analysis->noteSoundBlock();
}

// The caller must have a current plan and analysis, and must have cleared the outputs, which are
// fed to the loudness meter as silence.
void Graph::feedIdleAnalysis(const RenderArgs &args, int frames) noexcept
{
    const RenderPlan &plan = *m_current;
    // One silent buffer stands for every channel, so the meters fall.
    const std::array<const float *, kMaxChannels> silence{m_silence.data(), m_silence.data(), m_silence.data(),
                                                          m_silence.data(), m_silence.data(), m_silence.data(),
                                                          m_silence.data(), m_silence.data()};
    bool metersAtFloor = true;
    for (const TrackEntry &entry : plan.tracks) {
        if (TrackMeter *meter = entry.plan->runtime->meter.get()) {
            meter->update(silence.data(), frames);
            metersAtFloor = metersAtFloor && meter->isAtFloor();
        }
    }
    m_analysis->feedLoudness(args.outputs, std::clamp(plan.masterLayout.channels, 1, kMaxChannels), frames, false);
    m_analysis->feedStereo(m_silence.data(), m_silence.data(), frames);
    m_analysis->noteIdleBlock(metersAtFloor);
}

void Graph::renderIdle(const RenderArgs &args) noexcept
{
    // Done before the outputs are cleared, because it may change the current plan and with it the
    // channel count.
    finishPlanSwap();
    const int frames = std::clamp(args.frames, 0, kMaxBlockFrames);
    clearOutputs(args.outputs, m_current ? m_current->masterLayout.channels : 2, frames);
    if (m_current && m_analysis && frames > 0 && !m_current->config.offline)
        feedIdleAnalysis(args, frames);
}

void Graph::renderLeafChunks(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &args) noexcept
{
    TrackRuntime &rt = *entry.plan->runtime;
    int offset = 0;
    while (offset < args.frames) {
        const core::Frames position = args.position + offset;
        // Chunks are cut at multiples of 64 on the timeline, not from the block's start: 200
        // frames from 100 give 28, 64, 64 and 44.
        const int n = std::min(firstChunkLength(position), args.frames - offset);
        rt.signal.pointAt(offset);
        rt.preFaderTap.pointAt(offset);
        RenderArgs chunk = args;
        chunk.position = position;
        chunk.frames = n;
        chunk.chunkOffset = offset;
        renderLeafTrack(plan, entry, chunk);
        offset += n;
    }
    // Buffers are read from their start after a range, so the moving pointers go back to 0.
    rt.signal.pointAt(0);
    rt.preFaderTap.pointAt(0);
}

void Graph::renderRange(const RenderPlan &plan, const RenderArgs &args) noexcept
{
    const int leaves = int(plan.leafTracks.size());
    if (m_pool && leaves >= 2) {
        // The job lives on this stack frame, so the pool's run must not return before the last
        // index is done.
        struct Job {
            Graph *graph;
            const RenderPlan *plan;
            const RenderArgs *args;
        } job{this, &plan, &args};
        m_pool->run(
            [](void *context, int index) {
                const auto *j = static_cast<const Job *>(context);
                const TrackEntry &entry = j->plan->tracks[size_t(j->plan->leafTracks[size_t(index)])];
                j->graph->renderLeafChunks(*j->plan, entry, *j->args);
            },
            &job, leaves);
    } else {
        // Without a pool, or with a single leaf track, the same work runs here in order.
        for (int leaf : plan.leafTracks)
            renderLeafChunks(plan, plan.tracks[size_t(leaf)], args);
    }

    int offset = 0;
    while (offset < args.frames) {
        const core::Frames position = args.position + offset;
        const int n = std::min(firstChunkLength(position), args.frames - offset);
        // The buffers of the chunk are pointed and cleared in a pass of their own before any track
        // is routed; clearing later could wipe what an earlier track has mixed in. Audio tracks
        // are not cleared, as they hold the result of the first pass.
        for (const TrackEntry &entry : plan.tracks) {
            TrackRuntime &rt = *entry.plan->runtime;
            rt.signal.pointAt(offset);
            rt.preFaderTap.pointAt(offset);
            if (entry.plan->kind != model::TrackKind::Audio)
                rt.signal.clearCurrent(n);
        }
        RenderArgs chunk = args;
        chunk.position = position;
        chunk.frames = n;
        chunk.chunkOffset = offset;
        // A track's strip runs on what has been routed into it so far, so the plan must list a
        // track after those that feed it.
        for (const TrackEntry &entry : plan.tracks) {
            if (entry.plan->kind != model::TrackKind::Audio)
                runStrip(plan, entry, chunk);
            routeTrack(plan, entry, chunk);
        }
        offset += n;
    }
    for (const TrackEntry &entry : plan.tracks) {
        entry.plan->runtime->signal.pointAt(0);
        entry.plan->runtime->preFaderTap.pointAt(0);
    }
    // Counted after the whole range, so every chunk and pool thread saw the same progress.
    // Look-ahead frames count too, as they have already been faded.
    if (m_swapState == 1 || m_swapState == 2)
        m_swapProgress += args.frames;
}

void Graph::renderMetronome(const RenderPlan &plan, const RenderArgs &args) noexcept
{
    const float gain = dbToGain(plan.metronome.levelDb);
    if (gain == 0.0f || plan.tempoMap.isEmpty())
        return;
    const int rate = plan.sampleRate;
    const int sound = plan.metronomeSound;
    const core::Frames length = clickLength(sound, rate);
    const int channels = std::clamp(plan.masterLayout.channels, 1, kMaxChannels);
    const core::Frames p = args.position;
    const int n = args.frames;
    const model::GridSpec beats{1, 1};
    // Starting at the beat at or before the block lets a click begun earlier ring on: beat 900,
    // length 480 and position 1000 give output frames 0 to 379 from click frame 100 on.
    core::Frames beat = model::gridLineAtOrBefore(plan.tempoMap, rate, p, beats);
    for (int count = 0; beat < p + n && count < kMaxClicksPerBlock; ++count) {
        if (beat >= 0 && beat + length > p) {
            const model::BarBeat at = model::barBeatAt(plan.tempoMap, rate, beat);
            const bool accent = plan.metronome.accentDownbeat && at.beat == 0 && at.fraction < 0.5;
            const int first = int(std::max<core::Frames>(beat - p, 0));
            const int last = int(std::min<core::Frames>(n, beat + length - p));
            for (int j = first; j < last; ++j) {
                const float value = clickSample(sound, p + j - beat, rate, accent) * gain;
                for (int c = 0; c < channels; ++c)
                    args.outputs[c][j] += value;
            }
        }
        // A grid line that does not move forward ends the loop, which would otherwise mix the same
        // click again and again.
        const core::Frames next = model::gridLineAfter(plan.tempoMap, rate, beat, beats);
        if (next <= beat)
            break;
        beat = next;
    }
}

// ---- locate

void Graph::reset() noexcept
{
    // Both plans are reset, because during a fade-out the incoming one is about to be heard. The
    // swap itself is left as it is and runs on.
    for (RenderPlan *plan : {m_current, m_incoming}) {
        if (!plan)
            continue;
        for (const TrackEntry &entry : plan->tracks) {
            TrackPlan &tp = *entry.plan;
            tp.runtime->primed = false;
            resetRack(tp.rack, tp.runtime->rackState);
            for (const ClipPlan &clip : tp.clips) {
                // No real position equals this value, so the next chunk cannot pass for a
                // continuation of the last.
                clip.runtime->nextPosition = LLONG_MIN;
                clip.runtime->tailLeft = 0;
                resetRack(clip.rack, clip.runtime->rackState);
            }
            for (const ConnPlan &conn : entry.outputs) {
                conn.runtime->primed = false;
                for (DelayLine &line : conn.runtime->delays)
                    line.clear();
            }
        }
    }
    m_heldCount = 0;
    if (m_analysis) {
        if (dsp::SpectrumAnalyzer *analyser = m_analysis->takeSpectrumAnalyser())
            analyser->reset();
    }
}

// ---- streams

void Graph::seekStreams(core::Frames from, core::Frames to) noexcept
{
    // While a plan is incoming its streams are the ones prepared, since it replaces the current
    // plan when the fade-out ends.
    const RenderPlan *plan = m_incoming ? m_incoming : m_current;
    if (!plan || plan->config.offline || from >= to)
        return;
    for (int leaf : plan->leafTracks) {
        for (const ClipPlan &clip : plan->tracks[size_t(leaf)].plan->clips) {
            if (clip.stream && clip.start < to && clip.end() > from)
                clip.stream->setLoopStart(clip.sourceFrameAt(from));
        }
    }
}

bool Graph::streamsReady(core::Frames position, int frames, core::Frames loopStart, core::Frames loopEnd) noexcept
{
    const RenderPlan *plan = m_current;
    if (!plan || plan->config.offline)
        return true;
    bool ready = true;
    const bool loopActive = loopStart < loopEnd && position < loopEnd;
    for (int leaf : plan->leafTracks) {
        const TrackEntry &entry = plan->tracks[size_t(leaf)];
        for (const ClipPlan &clip : entry.plan->clips) {
            if (!clip.stream)
                continue;
            // The clip is read ahead of the block by its rack's latency and the track's
            // read-ahead. That can exceed the loop's length, hence the repeated wrap: with a loop
            // of 1000 to 2000, frame 3020 becomes 2020, then 1020.
            core::Frames g = position + clip.rack.latency + entry.clipReadAhead;
            while (loopActive && g >= loopEnd)
                g += loopStart - loopEnd;
            // Clips that start up to half a second after the block are still looked at, so that
            // their streams begin loading in time.
            if (clip.end() <= g || clip.start >= g + frames + plan->sampleRate / 2)
                continue;
            if (clip.mute && clip.start >= g + frames)
                continue;
            core::Frames m = clip.sourceFrameAt(g);
            // A pitch shifter states how much input it needs for the block; a plain clip needs the
            // block's frames, or fewer near its end.
            core::Frames need = clip.needsShifter && clip.runtime->shifter
                                    ? clip.runtime->shifter->inputFramesFor(frames)
                                    : std::min<core::Frames>(frames, clip.end() - std::max(g, clip.start));
            bool clipReady;
            if (clip.loop && clip.mediaLength > 0) {
                m = floorModulo(m, clip.mediaLength);
                // A looped read can cross the end of the media: length 1000, frame 900 and 300
                // needed give 100 frames from 900 and 200 from 0. The second part is capped at one
                // whole media length.
                const core::Frames head = std::min(need, clip.mediaLength - m);
                clipReady = clip.stream->isReady(m, head)
                            && clip.stream->isReady(0, std::min(need - head, clip.mediaLength));
            } else {
                clipReady = clip.stream->isReady(m, need);
            }
            if (clipReady)
                continue;
            clip.stream->setPlayPosition(m, 1);
            // Clips that start later, and muted ones, have their streams pointed at the data but
            // do not hold playback up. The loop goes on after a miss, so one call reaches the
            // other lacking streams too.
            if (clip.start < g + frames && !clip.mute)
                ready = false;
        }
    }
    return ready;
}

} // namespace cv::engine
