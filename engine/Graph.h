#pragma once

#include "core/Types.h"
#include "engine/RenderPlan.h"
#include "engine/RenderRuntime.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace cv::engine {

class LiveAnalysis;
class RenderPool;

// Live input channels handed to a render call (input monitoring).
struct InputBlock {
    const float *const *channels = nullptr;
    int channelCount = 0;
};

// The arguments of one render call.
struct RenderArgs {
    core::Frames position = 0;     // first timeline frame
    int frames = 0;
    float *const *outputs = nullptr; // planar, one per output channel, each at least `frames` long
    bool rolling = false;          // the transport runs: clips, look-ahead and metronome need it
    core::Frames loopStart = 0;    // the loop is active when loopStart < loopEnd
    core::Frames loopEnd = 0;
    const InputBlock *input = nullptr; // monitoring input; disables the look-ahead
    int chunkOffset = 0;           // set per 64-frame chunk by the graph
};

// Turns compiled render plans into audio, one block at a time. There is one graph in
// every player, driven from the device callback, and one per offline render, driven
// from a job thread.
//
// Threads: the rendering thread calls renderBlock, renderIdle, reset, advancePlanSwap
// and finishPlanSwap, and never allocates, frees, locks or waits while doing so. Plans
// reach it through an atomic single-slot mailbox (postPlan, UI thread); replaced plans
// go back through a ring of 32 slots that the UI thread empties (freeRetiredPlans).
// Live automation values reach it through 16 override slots (setOverride, UI thread).
// installPlan and setRenderThreads are for times when no rendering thread runs.
// A player's graph feeds the player's live analysis (meters, loudness, spectrum, scope) from
// the rendering thread; offline graphs have none.
class Graph
{
public:
    static constexpr int kOverrideSlots = 16;
    static constexpr int kRetireSlots = 32;

    explicit Graph(LiveAnalysis *analysis = nullptr);
    ~Graph();
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    // Rendering thread: one block of audio into the outputs.
    void renderBlock(const RenderArgs &args) noexcept;
    // Rendering thread: a silent block (only `frames` and `outputs` are used).
    void renderIdle(const RenderArgs &args) noexcept;
    // After a locate: every ramp restarts at its target, every clip re-seeks, effect
    // state and delay lines are cleared, held frames are dropped.
    void reset() noexcept;

    // UI thread: hands a plan over; the rendering thread takes it at the start of a later block.
    void postPlan(std::unique_ptr<RenderPlan> plan);
    // While no rendering thread runs: replaces every plan at once (null renders silence).
    void installPlan(std::unique_ptr<RenderPlan> plan);
    // Rendering thread: first step of every block; takes a posted plan and runs the crossfade.
    void advancePlanSwap() noexcept;
    // Rendering thread: ends a running crossfade at once.
    void finishPlanSwap() noexcept;
    // Any thread: whether a posted plan still waits for the rendering thread to take it.
    bool hasPostedPlan() const noexcept { return m_mailbox.load(std::memory_order_acquire) != nullptr; }
    // UI thread: deletes the plans the rendering thread has retired.
    void freeRetiredPlans();

    // UI thread: a live value for the lane, effect parameter or send with this key; false
    // when all 16 slots hold other keys.
    bool setOverride(quint64 key, double value);
    // UI thread: frees the slot of a key (automation capture ends its gesture).
    void clearOverride(quint64 key);

    // Before rendering starts (offline renders): a pool of n threads, the rendering
    // thread included, renders the audio tracks of each block in parallel.
    void setRenderThreads(int threads);

    // When not 0, blocks are the output of this track after its strip instead of the
    // master's (bounces); the metronome is then silent.
    void setSoloOutputTrack(core::Id trackId) { m_soloOutputTrack = trackId; }
    // 1 forward, -1 backwards: the direction streamed sources prefetch in.
    void setPlayDirection(int direction) { m_playDirection = direction < 0 ? -1 : 1; }

    // Rendering thread: keeps the chunks where a loop resumes loaded in every streamed
    // clip that overlaps [from, to).
    void seekStreams(core::Frames from, core::Frames to) noexcept;
    // Rendering thread: whether every clip the block at `position` needs has its data;
    // points the streams that lack it at the missing frames.
    bool streamsReady(core::Frames position, int frames, core::Frames loopStart, core::Frames loopEnd) noexcept;

    // Clip reads that failed since the last call (rendering thread, or after a render).
    int takeDropouts() noexcept { return m_dropouts.exchange(0, std::memory_order_relaxed); }
    // Some effect reported a latency other than the one its plan was compiled with; cleared by reading.
    bool takeLatencyChanged() noexcept { return m_latencyChanged.exchange(false, std::memory_order_relaxed); }

    // The plan being rendered (null without one); for the rendering thread and for tests.
    const RenderPlan *currentPlan() const { return m_current; }
    int swapState() const { return m_swapState; }
    // The frames of look-ahead rendered beyond the last block and held for the next.
    int heldFrames() const { return m_heldCount; }

private:
    struct ClipPull;

    void deletePlan(RenderPlan *plan);
    void retire(RenderPlan *plan) noexcept;
    int retireSlotsFree() const noexcept;
    const SwapEntry *swapEntryFor(core::Id trackId) const noexcept;
    float swapFade(int chunkOffset, int k) const noexcept;
    void applySwapFade(ChannelBuffer &buffer, int channels, const RenderArgs &chunk) const noexcept;

    // Copies the held look-ahead frames that continue this block into its outputs; how many.
    int takeHeldFrames(const RenderArgs &args, int frames, int channels) noexcept;
    void renderRange(const RenderPlan &plan, const RenderArgs &args) noexcept;
    void renderLeafChunks(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &args) noexcept;
    void renderMetronome(const RenderPlan &plan, const RenderArgs &args) noexcept;
    void feedAnalysis(const RenderPlan &plan, const RenderArgs &args, int frames, int rendered) noexcept;
    void feedIdleAnalysis(const RenderArgs &args, int frames) noexcept;
    double overrideValue(quint64 key, bool *found) const noexcept;

    // The work on one track for one chunk (strip, racks, routing).
    void renderLeafTrack(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept;
    void runStrip(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept;
    void routeTrack(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept;
    void runRack(const RackPlan &rack, RackState &state, TrackRuntime &runtime, ChannelBuffer &buffer, int frames,
                 core::Frames position) noexcept;
    void runSlot(const SlotPlan &slot, float previousWet, float targetWet, TrackRuntime &runtime,
                 ChannelBuffer &buffer, int frames, core::Frames position) noexcept;
    void updateSlotParams(const SlotPlan &slot, core::Frames position, bool resend) noexcept;
    static void resetRack(const RackPlan &rack, RackState &state) noexcept;
    float stripMute(const TrackEntry &entry, core::Frames automationPosition) const noexcept;
    // The fader's gains for the chunk in the track's gain ramp; false (and the ramp
    // untouched) when every frame gets `rt.lastVolumeGain`.
    bool stripVolume(const TrackPlan &tp, TrackRuntime &rt, core::Frames automationPosition, int n) const noexcept;
    // Pans a track of two or more channels; a mono track's gains are kept for its routing.
    void stripPan(const TrackPlan &tp, TrackRuntime &rt, const RenderArgs &chunk,
                  core::Frames automationPosition) const noexcept;
    float sendLevelDb(const SendPlan &send, core::Frames position) const noexcept;

    // Clip rendering of one audio track for one chunk.
    void renderClips(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept;
    bool renderClipSegments(const TrackPlan &track, const ClipPlan &clip, core::Frames m, const RenderArgs &chunk,
                            bool *cleared) noexcept;
    void runClipRack(const RenderPlan &plan, const TrackEntry &entry, const ClipPlan &clip, const RenderArgs &chunk,
                     bool rendered, bool cleared) noexcept;
    bool renderClip(const TrackPlan &track, const ClipPlan &clip, core::Frames at, int frames, int offset) noexcept;
    // The clip's gain for frames clipOffset .. + n - 1 in the track's gain ramp; false (and
    // the ramp untouched) when every frame gets the clip's plain gain.
    bool clipGains(const ClipPlan &clip, TrackRuntime &rt, core::Frames clipOffset, int n) const noexcept;
    void hintClipStream(const ClipPlan &clip, core::Frames timelineFrame, int direction) const noexcept;
    static bool readClip(const ClipPlan &clip, core::Frames sourceFrame, int frames, float *const *channels) noexcept;
    static int pullClip(void *user, float *const *channels, int frames, int ringOffset);

    std::array<std::atomic<quint64>, kOverrideSlots> m_overrideKeys{};
    std::array<std::atomic<double>, kOverrideSlots> m_overrideValues{};
    std::atomic<int> m_overrideCount{0};
    RenderPlan *m_current = nullptr;
    RenderPlan *m_incoming = nullptr;
    std::atomic<RenderPlan *> m_mailbox{nullptr};
    std::array<RenderPlan *, kRetireSlots> m_retired{};
    std::atomic<qint64> m_retiredCount{0};
    std::atomic<qint64> m_freedCount{0};
    int m_swapState = 0; // 0 steady, 1 old plan fading out, 2 new plan fading in
    core::Frames m_swapProgress = 0;
    core::Id m_soloOutputTrack = 0;
    ChannelBuffer m_held; // 8 x 64: look-ahead frames rendered beyond the last block
    core::Frames m_heldPosition = 0;
    int m_heldCount = 0;
    int m_heldChannels = 0;
    int m_playDirection = 1;
    std::atomic<bool> m_latencyChanged{false};
    std::atomic<int> m_dropouts{0};
    std::vector<float> m_scratch; // gain ramps of the routing
    std::vector<float> m_silence;
    std::unique_ptr<RenderPool> m_pool;
    LiveAnalysis *m_analysis = nullptr;
};

} // namespace cv::engine
