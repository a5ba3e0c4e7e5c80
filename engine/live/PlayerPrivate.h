#pragma once

// The parts of the player that its transport, its callbacks and its device code share.

#include "engine/MediaResolver.h"
#include "engine/PlanCompiler.h"
#include "engine/RenderRuntime.h"
#include "engine/live/Player.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::engine {

// The work buffers are this long: no render piece is longer.
inline constexpr int kPlayerPieceFrames = 8192;
// The varispeed renderer asks the graph for chunks of this many frames.
inline constexpr int kVarispeedChunk = 256;

// The block the audio thread owns while the device runs (the UI thread only while it is
// stopped). Allocated once by the player's constructor; the input ring is sized by
// openInput, with the device stopped.
struct Player::Realtime {
    static constexpr int kDeferredSlots = 32;

    // Command ring: one producer (the UI thread), one consumer. A slot is complete before
    // the write counter passes it; the counters only grow.
    std::array<TransportCommand, kCommandSlots> commands{};
    std::array<qint64, kCommandSlots> sequences{};
    // The generation of what was installed last when each command was posted.
    std::array<qint64, kCommandSlots> generations{};
    std::atomic<qint64> readCount{0};
    std::atomic<qint64> writeCount{0};
    qint64 appliedRunning = 0;

    TransportState state = TransportState::Stopped;
    core::Frames position = 0;
    bool loopOn = false;
    core::Frames loopStart = 0;
    core::Frames loopEnd = 0;
    core::Frames endFrame = -1;
    core::Frames startFrame = 0;
    bool returnToStart = false;
    bool stopAtEnd = true;
    bool resetPending = true;
    bool priming = false;
    core::Frames primeWaited = 0;
    // A start from stopped holds, silent where it starts, until the plan of what was installed
    // before it is in (its generation at least the awaited one): begun on the plan before,
    // it would sound that plan and then jump.
    bool awaitingPlan = false;
    qint64 awaitedGeneration = 0;
    int stopRequest = 0; // 1 stop, 2 pause
    // Ends of play reached in this block, counted out once the block has published its
    // position, so that whoever hears of the end reads where it ended.
    int endsToPublish = 0;
    std::array<TransportCommand, kDeferredSlots> deferred{};
    std::array<qint64, kDeferredSlots> deferredSequences{};
    std::array<qint64, kDeferredSlots> deferredGenerations{};
    int deferredCount = 0;
    double shuttleSpeed = 0.0;
    core::Frames countInFrames = 0;
    core::Frames countInElapsed = 0;
    double framesPerBeat = 24000.0;
    int beatsPerBar = 4;
    int countInBars = 0;

    // Varispeed: the chunk being played out, the read phase and four samples per channel
    // around it for the interpolation (offsets -1, 0, +1, +2).
    ChannelBuffer chunk;
    int chunkLength = 0;
    int chunkRead = 0;
    double phase = 0.0;
    std::array<std::array<float, 4>, kMaxChannels> history{};
    int direction = 1;

    TimelineHistory stamps;

    ChannelBuffer render;
    ChannelBuffer monitor;
    int inputChannels = 0;
    int inputBlockFrames = 512;
    // Live input for monitoring: written by the input callback, read by the output callback.
    std::vector<float> inputRing;
    qint64 inputMask = 0;
    std::atomic<qint64> inputRead{0};
    std::atomic<qint64> inputWrite{0};
};

// Compiles installed snapshots into plans, one at a time, only the newest requested. The UI
// thread never waits for it: a compile may sit in a slow medium's open for long. What the
// compiler is set up with (resolver, block length) and a change of format are handed to it
// with the next request, and it applies them before that compile.
struct Player::PlanWorker {
    std::mutex compileMutex; // the compiler, plan installation and freeing retired plans
    std::unique_ptr<PlanCompiler> compiler;
    // What a compiler is made over; they outlive the worker's thread.
    StreamWorker *streams = nullptr;
    LiveAnalysis *analysis = nullptr;
    Graph *graph = nullptr;
    std::mutex requestMutex;
    std::condition_variable request;
    std::condition_variable done;
    std::shared_ptr<const model::SessionData> pendingSnapshot;
    qint64 pendingGeneration = 0;
    // A new compiler to make before the next compile (null: keep it), and a change of format
    // that clears the compiler's caches. Each bumps the epoch: a plan compiled in an older
    // epoch is for what is no longer played and is dropped, never posted.
    std::shared_ptr<MediaResolver> pendingResolver;
    GraphConfig pendingConfig;
    bool formatChanged = false;
    qint64 epoch = 0;
    // Set when the player ends while a compile is under way: the thread is left to finish on
    // its own, and the media it has still to open are not opened.
    std::atomic<bool> abandoned{false};
    // The generation of the newest snapshot compiled: its plan is posted by then, or it gave none.
    std::atomic<qint64> compiledGeneration{0};
    bool requestPending = false;
    bool busy = false;
    bool stop = false;
    std::thread thread;
};

// Opens nothing once the player that compiles through it has ended: what the inner resolver
// reads through (the services' block store) may be gone by then.
class Player::AbandonableResolver : public MediaResolver
{
public:
    AbandonableResolver(std::shared_ptr<MediaResolver> inner, const std::atomic<bool> *abandoned)
        : m_inner(std::move(inner)), m_abandoned(abandoned)
    {
    }
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        return m_abandoned->load() ? nullptr : m_inner->resolve(media, sampleRate, error);
    }

private:
    std::shared_ptr<MediaResolver> m_inner;
    const std::atomic<bool> *m_abandoned;
};

// Resolves every medium of a preview session to a new reader of the previewed audio.
class Player::SpecResolver : public MediaResolver
{
public:
    void setSource(std::function<std::unique_ptr<core::AudioSource>()> source)
    {
        std::lock_guard guard(m_mutex);
        m_source = std::move(source);
    }
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &, int, QString *) override
    {
        std::function<std::unique_ptr<core::AudioSource>()> source;
        {
            std::lock_guard guard(m_mutex);
            source = m_source;
        }
        return source ? source() : nullptr;
    }

private:
    std::mutex m_mutex;
    std::function<std::unique_ptr<core::AudioSource>()> m_source;
};

} // namespace cv::engine
