#pragma once

#include "core/AudioBlock.h"
#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "engine/live/AudioDevice.h"
#include "engine/live/PreviewSpec.h"
#include "engine/live/SequenceLock.h"
#include "model/FrameRange.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>

namespace cv::model {
struct SessionData;
}

namespace cv::engine {

class Graph;
class LiveAnalysis;
class MediaResolver;
class Recorder;
class StreamWorker;
class TrackMeter;

enum class TransportState : int {
    Stopped = 0,
    Playing = 1,
    Shuttling = 2,
    Scrubbing = 3,
    CountIn = 4,
};

// A request from the UI thread to the audio thread. Fields a kind does not use are 0.
struct TransportCommand {
    enum Kind : int {
        Play = 0,
        PlayRange = 1,       // frame = range start, end = range end, from = first frame, value = loop
        CountIn = 2,         // value = bars
        Stop = 3,
        Pause = 4,
        Locate = 5,          // frame
        SetLoop = 6,         // frame = loop start, end = loop end, value = on
        SetReturnToStart = 7, // value
        SetStopAtEnd = 8,    // value
        Shuttle = 9,         // speed
        ScrubBegin = 10,     // frame
        ScrubEnd = 11,
    };

    int kind = Play;
    core::Frames frame = 0;
    core::Frames end = 0;
    core::Frames from = 0;
    double speed = 0.0;
    int value = 0;
};

// Which timeline position a device frame played: the audio thread records one whenever
// the mapping changes (rolling starts, a loop wraps, playback stops or jumps).
struct TimelineStamp {
    core::Frames deviceFrame = 0;
    core::Frames position = 0;
    bool rolling = false;
};

// The last (up to) 8 timeline stamps, oldest first.
struct TimelineHistory {
    static constexpr int kCapacity = 8;
    int count = 0;
    std::array<TimelineStamp, kCapacity> stamps{};
};

// Plays a multitrack session or a preview through the render graph on an audio device.
// The owner (the UI thread) posts transport commands through a ring of 64 that the
// output callback drains at every block (or that the posting thread applies itself while
// the device is stopped); the audio thread publishes state and position back without
// locks. Session snapshots are compiled into render plans on a worker thread of the
// player's own; the audio thread picks them up and crossfades to them.
//
// The device is not owned and must outlive the player; so must the player any recorder or
// automation writer made on it.
//
// Threads: every operation is for the UI thread, except `position`, `timelineStamps`
// and the device callbacks. The device is reconfigured only while it is stopped, so the
// audio thread never sees its buffers change. The output callback and the input callback
// run on different device threads and never allocate, lock or wait.
class Player : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCommandSlots = 64;

    Player(AudioDevice *device, QObject *parent = nullptr);
    ~Player() override;

    // ---- transport
    void play();
    void pause();
    void stop();
    void locate(core::Frames frame);
    void playFrom(core::Frames frame);
    void playRange(const model::FrameRange &range, bool loop);
    void playWithCountIn(int bars);
    void setLoop(const model::FrameRange &range, bool enabled);
    void setReturnToStart(bool on);
    void setStopAtEnd(bool on);
    void shuttle(double speed);
    void scrubBegin(core::Frames frame);
    void scrubTo(core::Frames frame);
    void scrubEnd();
    // Frames played before and after a range that does not loop (never below 0).
    void setPreRollFrames(core::Frames frames) { m_preRollFrames = std::max<core::Frames>(frames, 0); }
    void setPostRollFrames(core::Frames frames) { m_postRollFrames = std::max<core::Frames>(frames, 0); }

    // The state a posted command will bring while it is in flight, else the published one.
    TransportState state() const;
    // Whether a start from stopped is taken and holds, silent, until the plan of what was
    // installed before it is compiled (as while a medium of the last edit still opens); it
    // then sounds from where it started.
    bool isWaitingForPlan() const;
    // The frame being heard, or where a posted locate or start puts it while the audio thread
    // has not taken it yet; any thread.
    core::Frames position() const;
    // Any thread but an audio thread, which uses `readTimelineStamps`.
    TimelineHistory timelineStamps() const;
    // Audio threads: a whole copy of the history into `copy` within a few tries, false
    // (and `copy` as it was) when the output thread kept writing meanwhile.
    bool readTimelineStamps(TimelineHistory &copy) const noexcept;

    // ---- devices, formats and what is played
    bool openOutput(const DeviceConfig &config, QString *error = nullptr);
    bool openInput(const DeviceConfig &config, QString *error = nullptr);
    void closeInput();
    // A session snapshot to play; null plays an empty session (the master alone).
    void setSession(std::shared_ptr<const model::SessionData> snapshot);
    void setPreview(const PreviewSpec &spec);
    void setMediaResolver(std::shared_ptr<MediaResolver> resolver);
    // Waits until the plan worker has compiled every installed snapshot; false on timeout.
    bool waitForPlans(int timeoutMs = 10000);

    void setRecorder(Recorder *recorder);
    // Detaches the recorder if it is attached; returns when no input callback uses it.
    void detachRecorder(Recorder *recorder);

    AudioDevice *device() const { return m_device; }
    Graph &graph();
    LiveAnalysis &analysis();
    // The level of the live input (the recording service shows it; the UI may raise its
    // channels' reset requests).
    TrackMeter &inputMeter();
    std::shared_ptr<TrackMeter> sharedInputMeter() const { return m_inputMeter; }
    int sampleRate() const { return m_sampleRate; }
    core::ChannelLayout layout() const { return m_layout; }
    bool isPreviewMode() const { return m_previewMode; }

    // Whether the tick runs: while anything may publish (the transport, the device, a
    // recorder, the plan worker) and a moment after, then no more until the next command,
    // snapshot or device change.
    bool isTicking() const { return m_tickTimer.isActive(); }
    // Whether the player stopped the device because nothing played, recorded or listened to
    // the input once the last play had been heard out and the live readings had fallen; the
    // next start starts it again.
    bool isResting() const { return m_resting; }
    // Whether the live readings (meters, loudness, correlation) may still move: the device
    // renders and not every reading has fallen to its floor since the last sound, as after a
    // stop until the fall is done; any thread. Views that show them refresh until it ends.
    bool readingsFalling() const;

public slots:
    // Turns what the audio thread published into signals; runs every 30 ms while anything
    // may publish.
    void tick();

signals:
    void stateChanged(cv::engine::TransportState state);
    // The published wait of a start for its plan began or ended.
    void waitingChanged(bool waiting);
    void finished();
    void deviceLost(bool output, const QString &reason);

private:
    struct Realtime;
    struct PlanWorker;
    class SpecResolver;
    class AbandonableResolver;

    // transport (UI thread, and the thread that applies commands)
    void post(const TransportCommand &command);
    void holdStop(const TransportCommand &command, qint64 sequence, qint64 at);
    void drainOnThisThread();
    void apply(const TransportCommand &command, qint64 generation, core::Frames deviceFrame) noexcept;
    void applyCommand(const TransportCommand &command, core::Frames deviceFrame) noexcept;
    bool takeAwaitedPlan() noexcept;
    void measureCountIn() noexcept;
    void startRolling() noexcept;
    void stopNow(core::Frames deviceFrame, bool endOfPlay) noexcept;
    void enterVarispeed(TransportState state, core::Frames deviceFrame) noexcept;
    void applyCountIn(int bars) noexcept;
    core::Frames audiblePosition() const noexcept;
    void pushTimelineStamp(core::Frames deviceFrame, bool rolling) noexcept;
    void publishPosition(core::Frames position, core::Frames clockNs, double speed, bool rolling,
                         core::Frames loopStart = 0, core::Frames loopEnd = 0) noexcept;
    void publishEnds() noexcept;

    // audio thread
    void onOutputBlock(const core::AudioBlock &block, core::Frames clock) noexcept;
    void onInputBlock(const core::AudioBlock &block, core::Frames clock) noexcept;
    void drainCommands(core::Frames deviceFrame) noexcept;
    void takeCommand(const TransportCommand &command, qint64 sequence, qint64 generation,
                     core::Frames deviceFrame) noexcept;
    bool takeHeldStop(qint64 read, core::Frames deviceFrame) noexcept;
    void readMonitorInput(int n) noexcept;
    void renderPiece(int n, core::Frames deviceFrame) noexcept;
    void renderStopped(int n, int offset) noexcept;
    void renderPlaying(int n, int offset, core::Frames deviceFrame) noexcept;
    void renderCountInPiece(int n, core::Frames deviceFrame) noexcept;
    bool varispeedPrimed(int n, double speed) noexcept;
    void renderVarispeed(int n, double speed) noexcept;
    void fetchVarispeedChunk(int channels) noexcept;
    void fadeOutAndStop(int n, int offset, core::Frames deviceFrame) noexcept;
    void finishStop(core::Frames deviceFrame) noexcept;
    void mapToDevice(const core::AudioBlock &block, int offset, int n) const noexcept;
    bool monitoring() const noexcept;

    // devices, formats, plans (UI thread)
    void applyFormat(int sampleRate, const core::ChannelLayout &layout);
    void resetToStopped();
    void rebuildPlanContext();
    static void planWorkerLoop(PlanWorker &worker);
    void installSnapshot(std::shared_ptr<const model::SessionData> snapshot);
    void onDeviceLost(bool output, const QString &reason);
    core::BlockCallback outputCallback();
    core::BlockCallback inputCallback();

    AudioDevice *m_device = nullptr;
    std::unique_ptr<LiveAnalysis> m_analysis;
    std::unique_ptr<StreamWorker> m_streams;
    std::unique_ptr<Graph> m_graph;
    std::unique_ptr<PlanWorker> m_worker;
    std::unique_ptr<Realtime> m_rt;
    std::shared_ptr<TrackMeter> m_inputMeter;
    std::shared_ptr<MediaResolver> m_fileResolver;
    std::shared_ptr<SpecResolver> m_specResolver;
    std::shared_ptr<const model::SessionData> m_snapshot;

    int m_sampleRate = 48000;
    core::ChannelLayout m_layout{2, false};
    DeviceConfig m_outputConfig;
    DeviceConfig m_inputConfig;
    bool m_outputOpen = false;
    bool m_previewMode = false;
    // The longest block the plan compiler is set up for, known without its lock: the worker
    // holds that for as long as a compile takes, a slow medium's open included.
    int m_planBlockFrames = 0;

    // Transport hand-over. The sequences only compare posted with applied commands; only the
    // UI thread writes the pushed one and the predictions.
    std::atomic<qint64> m_pushedSequence{0};
    std::atomic<qint64> m_appliedSequence{0};
    int m_predictedState = -1;
    // Where a posted locate or start puts the position while it is in flight, else -1: the
    // published stamp is of before it until the audio thread has taken it.
    std::atomic<core::Frames> m_predictedPosition{-1};
    // Whether a start from stopped in flight will wait for its plan (1) or not (0), -1 for none.
    int m_predictedWaiting = -1;
    std::atomic<int> m_publishedState{int(TransportState::Stopped)};
    int m_lastEmittedState = 0;
    // Whether the published state's start still holds for its plan (set with the state).
    std::atomic<bool> m_publishedWaiting{false};
    bool m_lastEmittedWaiting = false;
    // Installed snapshots are numbered in order: this is the generation of the last (UI thread).
    qint64 m_installGeneration = 0;
    std::atomic<int> m_finishedCount{0};
    std::atomic<core::Frames> m_scrubTarget{0};
    // A stop or pause that found the ring full: it is taken once the commands before it
    // (below this write count) are; -1 when none waits.
    std::atomic<qint64> m_heldStopAt{-1};
    std::atomic<int> m_heldStopKind{0};
    std::atomic<qint64> m_heldStopSequence{0};
    core::Frames m_preRollFrames = 0;
    core::Frames m_postRollFrames = 0;

    // The position stamp and the timeline history, each under a sequence counter.
    SequenceLock m_stampSequence;
    std::atomic<core::Frames> m_stampPosition{0};
    std::atomic<core::Frames> m_stampClockNs{0};
    std::atomic<double> m_stampSpeed{0.0};
    std::atomic<bool> m_stampRolling{false};
    std::atomic<core::Frames> m_stampLoopStart{0}; // the loop the position runs in, when not empty
    std::atomic<core::Frames> m_stampLoopEnd{0};
    SequenceLock m_historySequence;
    std::atomic<int> m_historyCount{0};
    std::array<std::atomic<core::Frames>, TimelineHistory::kCapacity> m_historyDeviceFrame{};
    std::array<std::atomic<core::Frames>, TimelineHistory::kCapacity> m_historyPosition{};
    std::array<std::atomic<bool>, TimelineHistory::kCapacity> m_historyRolling{};

    std::atomic<Recorder *> m_recorder{nullptr};
    std::atomic<int> m_inputCallbacks{0};
    QTimer m_tickTimer;
    int m_quietTicks = 0;
    void wakeTick();
    bool isQuiet() const;

    // The device at rest (UI thread): stopped by the player while nothing needs it, and
    // whether the transport has rolled since the device last started, so that what it still
    // holds of that play may be left unheard by a new start.
    bool m_resting = false;
    bool m_rolledSinceStart = false;
    QElapsedTimer m_stillSince;
    // Output blocks rendered (audio thread), and when the UI last saw the count move: a device
    // that renders nothing lets nothing fall, so its readings are not waited for.
    std::atomic<qint64> m_blocksRendered{0};
    qint64 m_blocksSeen = -1;
    QElapsedTimer m_blocksSeenSince;
    bool mayRest() const;
    void restWhenHeardOut();
    bool holdsHeardTail(TransportState before) const;
    void startDevice();
};

} // namespace cv::engine

Q_DECLARE_METATYPE(cv::engine::TransportState)
