// The player's life, its devices, the format it follows, and the plan worker that turns
// installed sessions and previews into render plans.

#include "core/DetachedThreads.h"
#include "engine/Graph.h"
#include "engine/LiveAnalysis.h"
#include "engine/StreamWorker.h"
#include "engine/TrackMeter.h"
#include "engine/live/PlayerPrivate.h"
#include "engine/live/Recorder.h"
#include "model/SessionData.h"

#include <QMetaType>

#include <chrono>
#include <thread>

namespace cv::engine {

namespace {

constexpr int kTickMs = 30;
// The preview session's fixed ids: its medium, its clip, and the first effect that had none.
constexpr core::Id kPreviewMedia = 50;
constexpr core::Id kPreviewClip = 100;
constexpr core::Id kPreviewEffectBase = 1000;

// The smallest power of two that is not below `value`, and at least 2: 8192 stays 8192, 12288
// becomes 16384. The input ring needs such a size because its index mask is the size minus one.
qint64 nextPowerOfTwo(qint64 value)
{
    qint64 p = 2;
    while (p < value)
        p *= 2;
    return p;
}

} // namespace

// The worker's borrowed pointers and its first compiler are in place before its thread starts,
// because from then on the compiler is the worker's to use. `device` may be null: plans are still
// compiled, but nothing can be opened.
Player::Player(AudioDevice *device, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    qRegisterMetaType<cv::engine::TransportState>("cv::engine::TransportState");
    m_analysis = std::make_unique<LiveAnalysis>();
    m_streams = std::make_unique<StreamWorker>();
    m_graph = std::make_unique<Graph>(m_analysis.get());
    m_worker = std::make_unique<PlanWorker>();

    m_rt = std::make_unique<Realtime>();
    m_rt->render.resize(kMaxChannels, kPlayerPieceFrames);
    m_rt->monitor.resize(kMaxChannels, kPlayerPieceFrames);
    m_rt->chunk.resize(kMaxChannels, kVarispeedChunk);

    m_fileResolver = std::make_shared<FileMediaResolver>();
    m_specResolver = std::make_shared<SpecResolver>();
    m_analysis->configure(m_sampleRate, m_layout);
    m_inputMeter = std::make_shared<TrackMeter>(0, m_sampleRate);

    m_worker->streams = m_streams.get();
    m_worker->analysis = m_analysis.get();
    m_worker->graph = m_graph.get();
    rebuildPlanContext();
    m_worker->thread = std::thread([worker = m_worker.get()] { planWorkerLoop(*worker); });

    if (m_device)
        connect(m_device, &AudioDevice::deviceLost, this, &Player::onDeviceLost);
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &Player::tick);
    m_tickTimer.start();
}

// Stops the callbacks first, then ends the worker in one of two ways: an idle one is joined and
// its objects are torn down in order, a compiling one is detached and keeps them. A request not
// yet taken is dropped, since the loop looks at `stop` before it takes work.
Player::~Player()
{
    m_tickTimer.stop();
    if (m_device) {
        m_device->stop();
        m_device->closeOutput();
        m_device->closeInput();
    }
    m_outputOpen = false;
    resetToStopped();
    bool compiling = false;
    {
        std::lock_guard guard(m_worker->requestMutex);
        m_worker->stop = true;
        compiling = m_worker->busy;
        // Under the lock the worker reads it under as it returns: counted once, ended once.
        if (compiling) {
            m_worker->abandoned.store(true);
            core::detachedThreads::started();
        }
    }
    m_worker->request.notify_all();
    if (compiling) {
        // A compile may sit in a slow medium's open for as long as the disk takes: a quit
        // does not wait for it. The thread finishes on its own, opening nothing more, with
        // what it reaches left to it.
        m_worker->thread.detach();
        (void)m_worker.release();
        (void)m_graph.release();
        (void)m_streams.release();
        (void)m_analysis.release();
        return;
    }
    // The worker was not busy under the lock and `stop` is set, so it returns without another
    // compile and this wait is short.
    m_worker->thread.join();
    // Plans hold streams the worker fills: they go first.
    m_graph.reset();
    // The compiler was given a pointer to the streams too, so it goes before they stop.
    m_worker->compiler.reset();
    m_streams->stop();
}

Graph &Player::graph()
{
    return *m_graph;
}

LiveAnalysis &Player::analysis()
{
    return *m_analysis;
}

TrackMeter &Player::inputMeter()
{
    return *m_inputMeter;
}

// The callback holds a bare `this`, so the device has to be stopped and closed before the player
// goes, as the destructor does.
core::BlockCallback Player::outputCallback()
{
    return [this](const core::AudioBlock &block, core::Frames clock) { onOutputBlock(block, clock); };
}

core::BlockCallback Player::inputCallback()
{
    return [this](const core::AudioBlock &block, core::Frames clock) { onInputBlock(block, clock); };
}

// ---- devices

bool Player::openOutput(const DeviceConfig &config, QString *error)
{
    wakeTick();
    m_outputConfig = config;
    // The player's rate replaces the caller's, so that the device is asked for the same rate the
    // plans are made for.
    m_outputConfig.sampleRate = m_sampleRate;
    m_outputConfig.blockFrames = std::clamp(config.blockFrames, 16, kPlayerPieceFrames);
    if (!m_device) {
        m_outputOpen = false;
        return false;
    }
    // Reopening replaces the callback, which must not happen while a block is being delivered.
    if (m_device->isRunning())
        m_device->stop();
    if (!m_device->openOutput(m_outputConfig, outputCallback(), error)) {
        m_outputOpen = false;
        return false;
    }
    m_outputOpen = true;
    // Plans are made for at least 1024 frames, so a 512-frame device needs no new one. A later
    // change to shorter blocks keeps the longer plan.
    if (m_planBlockFrames < m_outputConfig.blockFrames) {
        // The plan in place renders the longer blocks in pieces until the next one comes.
        rebuildPlanContext();
        if (m_snapshot)
            installSnapshot(m_snapshot);
    }
    m_resting = false;
    m_rolledSinceStart = false;
    return m_device->start(error);
}

bool Player::openInput(const DeviceConfig &config, QString *error)
{
    wakeTick();
    m_inputConfig = config;
    m_inputConfig.sampleRate = m_sampleRate;
    if (!m_device)
        return false;
    // The ring and its mask are replaced below and the input callback uses them, so the device
    // stops first, output included.
    const bool wasRunning = m_device->isRunning();
    if (wasRunning)
        m_device->stop();

    Realtime &rt = *m_rt;
    rt.inputChannels = std::clamp(config.channels, 1, kMaxChannels);
    rt.inputBlockFrames = std::max(1, config.blockFrames);
    const qint64 frames = std::max(rt.inputBlockFrames, m_outputConfig.blockFrames);
    // Counted in samples, not frames: room for 8 of the longer of the two block lengths. With 3
    // channels and blocks of 512 that is 12288, rounded up to 16384, and the mask is 16383.
    rt.inputRing.assign(size_t(nextPowerOfTwo(frames * rt.inputChannels * 8)), 0.0f);
    rt.inputMask = qint64(rt.inputRing.size()) - 1;
    rt.inputRead.store(0, std::memory_order_relaxed);
    rt.inputWrite.store(0, std::memory_order_relaxed);
    m_inputMeter->configure(rt.inputChannels, m_sampleRate);

    const bool opened = m_device->openInput(m_inputConfig, inputCallback(), error);
    // The device may have opened fewer channels than asked for; the smaller count is used, but
    // never less than one.
    if (opened)
        rt.inputChannels = std::max(1, std::min(rt.inputChannels, m_device->inputConfig().channels));
    else if (!wasRunning)
        return false;
    if (m_device->isOutputOpen() || m_device->isInputOpen()) {
        m_resting = false;
        // After a failed open this only brings back what ran before. The null keeps its start from
        // overwriting the open's error, and the result is still false.
        const bool started = m_device->start(opened ? error : nullptr);
        if (opened && !started)
            return false;
    }
    return opened;
}

void Player::closeInput()
{
    wakeTick();
    if (!m_device)
        return;
    // Both directions share one start and stop, so output pauses while the input closes. A device
    // that was not running stays stopped.
    if (m_device->isRunning()) {
        m_device->stop();
        m_device->closeInput();
        if (m_device->isOutputOpen())
            m_device->start(nullptr);
    } else {
        m_device->closeInput();
    }
}

void Player::onDeviceLost(bool output, const QString &reason)
{
    m_resting = false;
    // Only a lost output stops the transport; a lost input leaves it as it is. The state is reset
    // before the signal, so listeners already find it stopped.
    if (output)
        resetToStopped();
    if (Recorder *recorder = m_recorder.load(std::memory_order_acquire))
        recorder->onDeviceLost();
    emit deviceLost(output, reason);
    tick();
}

void Player::setRecorder(Recorder *recorder)
{
    wakeTick();
    m_recorder.store(recorder, std::memory_order_release);
}

void Player::detachRecorder(Recorder *recorder)
{
    // Does nothing unless this very recorder is the one in place, so a late detach cannot remove
    // its successor.
    Recorder *expected = recorder;
    if (!m_recorder.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        return;
    // The pointer is cleared before the wait: in the other order a new callback could still pick
    // up the recorder after the count reached zero. Calling this from within a counted callback
    // would wait forever.
    while (m_inputCallbacks.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

// The transport stopped by the UI thread where no callback runs: the device stopped or lost.
void Player::resetToStopped()
{
    Realtime &rt = *m_rt;
    rt.state = TransportState::Stopped;
    rt.resetPending = true;
    rt.priming = false;
    rt.awaitingPlan = false;
    m_publishedWaiting.store(false, std::memory_order_relaxed);
    // Stored last and with release, so a reader that acquires the stopped state also sees the
    // waiting flag cleared.
    m_publishedState.store(int(TransportState::Stopped), std::memory_order_release);
}

// ---- format

void Player::applyFormat(int sampleRate, const core::ChannelLayout &layout)
{
    wakeTick();
    // `setSession` comes through here for each new snapshot, so an edit that keeps the format must
    // return before the device is stopped.
    if (sampleRate == m_sampleRate && layout.channels == m_layout.channels && layout.discrete == m_layout.discrete)
        return;
    const bool wasRunning = m_device && m_device->isRunning();
    if (m_device)
        m_device->stop();
    {
        // The worker clears its compiler before its next compile and drops a plan of the old
        // format it is still compiling. The plan in place goes now when the worker is not in
        // the middle of a compile; otherwise it renders the stopped transport until the next.
        std::unique_lock compile(m_worker->compileMutex, std::try_to_lock);
        if (compile.owns_lock())
            m_graph->installPlan(nullptr);
        // Taken after `compileMutex`, the same order as in `planWorkerLoop`; keep it so, or the
        // two threads could block each other.
        std::lock_guard guard(m_worker->requestMutex);
        m_worker->formatChanged = true;
        ++m_worker->epoch;
    }
    // Compared before `m_sampleRate` is overwritten on the next line.
    const bool rateChanged = sampleRate != m_sampleRate;
    m_sampleRate = sampleRate;
    m_layout = layout;
    m_analysis->configure(sampleRate, layout);
    resetToStopped();

    // A change of layout alone skips the reopen, and the device is just restarted below.
    if (rateChanged && m_outputOpen && m_device) {
        // The channel counts stay: the callback maps the new layout onto the device's.
        m_outputConfig.sampleRate = sampleRate;
        m_device->openOutput(m_outputConfig, outputCallback(), nullptr);
        // Input has to follow the new rate as well. Its ring stays, since its size depends on
        // block lengths and channels, not on the rate.
        if (m_device->isInputOpen()) {
            m_inputConfig.sampleRate = sampleRate;
            m_inputMeter->configure(m_rt->inputChannels, sampleRate);
            m_device->openInput(m_inputConfig, inputCallback(), nullptr);
        }
    }
    if (wasRunning && m_device)
        m_device->start(nullptr);
}

// ---- plans

void Player::rebuildPlanContext()
{
    GraphConfig config;
    config.maxBlockFrames = std::clamp(m_outputConfig.blockFrames, 1024, kPlayerPieceFrames);
    config.offline = false;
    config.bestQuality = false;
    config.metronome = true;
    std::shared_ptr<MediaResolver> inner = m_previewMode ? std::shared_ptr<MediaResolver>(m_specResolver)
                                                         : m_fileResolver;
    auto resolver = std::make_shared<AbandonableResolver>(std::move(inner), &m_worker->abandoned);
    m_planBlockFrames = config.maxBlockFrames;
    // Before the thread exists nothing else uses the compiler, so it is made here directly.
    if (!m_worker->thread.joinable()) {
        m_worker->compiler = std::make_unique<PlanCompiler>(resolver, m_streams.get(), config, m_analysis.get());
        return;
    }
    // Made by the worker before its next compile: the one under way keeps its compiler.
    std::lock_guard guard(m_worker->requestMutex);
    // This only leaves work for the next compile: nothing happens until `installSnapshot` raises
    // `requestPending`. A second call before that replaces the first.
    m_worker->pendingResolver = std::move(resolver);
    m_worker->pendingConfig = config;
    ++m_worker->epoch;
}

// Hands the snapshot to the worker through a single slot, where a newer one replaces one not yet
// taken. If 5 and 6 are installed during a compile, only 6 is compiled and the compiled generation
// goes from 4 to 6.
void Player::installSnapshot(std::shared_ptr<const model::SessionData> snapshot)
{
    wakeTick();
    m_snapshot = snapshot;
    {
        std::lock_guard guard(m_worker->requestMutex);
        m_worker->pendingSnapshot = std::move(snapshot);
        m_worker->pendingGeneration = ++m_installGeneration;
        m_worker->requestPending = true;
    }
    m_worker->request.notify_one();
}

// Waits for a request, takes everything pending under `requestMutex`, and compiles without that
// lock, so the UI thread can install the next snapshot meanwhile. `compileMutex` is held instead,
// which is how `applyFormat` learns that a compile is under way.
void Player::planWorkerLoop(PlanWorker &w)
{
    for (;;) {
        std::shared_ptr<const model::SessionData> snapshot;
        qint64 generation = 0;
        std::shared_ptr<MediaResolver> resolver;
        GraphConfig config;
        bool formatChanged = false;
        qint64 epoch = 0;
        {
            std::unique_lock lock(w.requestMutex);
            w.request.wait(lock, [&] { return w.requestPending || w.stop; });
            if (w.stop) {
                if (w.abandoned.load())
                    core::detachedThreads::ended();
                return;
            }
            snapshot = std::move(w.pendingSnapshot);
            w.pendingSnapshot.reset();
            generation = w.pendingGeneration;
            w.requestPending = false;
            w.busy = true;
            // Null unless the plan context was rebuilt since the last request; the compiler in
            // place is then kept and `config` goes unused.
            resolver = std::move(w.pendingResolver);
            w.pendingResolver.reset();
            config = w.pendingConfig;
            formatChanged = std::exchange(w.formatChanged, false);
            // Read together with the request, so a later change shows as a different number: taken
            // at 7, a format change makes it 8 and the plan is dropped.
            epoch = w.epoch;
        }
        {
            std::lock_guard guard(w.compileMutex);
            // A new compiler has nothing of the old format to clear, so the reset is for one that
            // stays.
            if (resolver)
                w.compiler = std::make_unique<PlanCompiler>(std::move(resolver), w.streams, config, w.analysis);
            else if (formatChanged)
                w.compiler->reset();
            std::unique_ptr<RenderPlan> plan = w.compiler->compile(snapshot, false);
            bool current = false;
            {
                std::lock_guard lock(w.requestMutex);
                current = w.epoch == epoch && !w.stop;
            }
            // A plan for a resolver, block length or format no longer in place is not played.
            if (current)
                w.graph->postPlan(std::move(plan));
        }
        // Only once the plan is posted: whoever reads the generation finds its plan posted.
        w.compiledGeneration.store(generation, std::memory_order_release);
        {
            // Cleared under the mutex that `waitForPlans` checks it under; otherwise the
            // notification could fall between its check and its sleep and be missed.
            std::lock_guard lock(w.requestMutex);
            w.busy = false;
        }
        w.done.notify_all();
    }
}

// Returns true once no request is pending or being compiled, at once if the worker is idle, and
// false when the time runs out first.
bool Player::waitForPlans(int timeoutMs)
{
    PlanWorker &w = *m_worker;
    std::unique_lock lock(w.requestMutex);
    return w.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !w.requestPending && !w.busy; });
}

void Player::setSession(std::shared_ptr<const model::SessionData> snapshot)
{
    // Null stands for a new session at the rate and layout in place, so no format change is
    // needed.
    if (!snapshot) {
        model::SessionSettings settings;
        settings.sampleRate = m_sampleRate;
        settings.masterChannels = m_layout;
        installSnapshot(std::make_shared<model::SessionData>(model::newSessionData(settings, 0)));
        return;
    }
    // The session's resolver has to be pending before the snapshot is installed, or the worker
    // could compile the session with the preview's. Outside a preview, the same pointer again
    // means nothing has changed.
    if (m_previewMode) {
        m_previewMode = false;
        rebuildPlanContext();
    } else if (snapshot == m_snapshot) {
        return;
    }
    // The master track's own layout goes before the one in the settings, which serves only when
    // there is no master.
    const model::Track *master = snapshot->master();
    const core::ChannelLayout layout = master ? master->channels : snapshot->settings.masterChannels;
    // The format comes before the snapshot. The other way round, a worker that had already taken
    // the request would drop its plan for the changed epoch, and no further request would follow.
    applyFormat(snapshot->settings.sampleRate, layout);
    installSnapshot(std::move(snapshot));
}

// Builds a small session around the spec, with one clip of the source on its first track, and
// sends it the same way as a real one. The format and the plan worker need no special case for
// previews.
void Player::setPreview(const PreviewSpec &spec)
{
    if (!m_previewMode) {
        m_previewMode = true;
        rebuildPlanContext();
    }
    m_specResolver->setSource(spec.source);

    model::SessionSettings settings;
    settings.sampleRate = spec.sampleRate;
    // The master is held to 1 to `kMaxChannels` channels, while the media entry below keeps the
    // source's own count.
    settings.masterChannels = core::fromChannelCount(std::clamp(spec.channels, 1, kMaxChannels));
    model::SessionData session = model::newSessionData(settings, 1);
    std::shared_ptr<model::Track> &audio = session.tracks.first();
    auto track = std::make_shared<model::Track>(*audio);
    track->channels = settings.masterChannels;
    track->rack = spec.rack;
    track->rack.preFader = true;
    // An effect without an id gets one from its position: at index 2 it becomes 1002, whatever the
    // others have. The same rack therefore gets the same ids at each call.
    for (int i = 0; i < track->rack.effects.size(); ++i) {
        if (track->rack.effects[i].id == 0)
            track->rack.effects[i].id = kPreviewEffectBase + core::Id(i);
    }
    audio = track;
    // Without a source or with no frames the session keeps its rack but has no clip.
    if (spec.source && spec.frames > 0) {
        model::MediaRef media;
        media.id = kPreviewMedia;
        media.kind = model::MediaKind::Block;
        media.blockToken = QStringLiteral("preview");
        media.frames = spec.frames;
        media.channels = spec.channels;
        media.sampleRate = spec.sampleRate;
        // The media id and token are the same for all previews, so the version goes in as the
        // modification time to tell one content from the next.
        media.modifiedMs = spec.version;
        session.media.append(media);
        auto clip = std::make_shared<model::Clip>();
        clip->id = kPreviewClip;
        clip->track = track->id;
        clip->start = 0;
        clip->length = spec.frames;
        clip->media = kPreviewMedia;
        session.clips.append(clip);
    }
    applyFormat(spec.sampleRate, settings.masterChannels);
    installSnapshot(std::make_shared<model::SessionData>(std::move(session)));
}

// A null resolver brings back the default file resolver.
void Player::setMediaResolver(std::shared_ptr<MediaResolver> resolver)
{
    m_fileResolver = resolver ? std::move(resolver) : std::make_shared<FileMediaResolver>();
    // A preview keeps its compiler: the session's comes back with the session.
    if (m_previewMode)
        return;
    rebuildPlanContext();
    // The same snapshot is sent again because `setSession` would skip it as unchanged, and its
    // plan was made with the old resolver.
    if (m_snapshot)
        installSnapshot(m_snapshot);
}

} // namespace cv::engine
