/*
 * Compiles a session snapshot into a plan to render from: tracks in processing order, their
 * connections, delay compensation, solo, tails and the tracks to fade when plans are swapped.
 * PlanCompiler keeps a cache between compiles; a CompileRun compares the snapshot with the
 * previous session, rebuilds the track plans that changed and reuses the others. Runtimes and
 * streams are found again through weak references, under keys or checks naming what they were made
 * for, so they carry their state from plan to plan. Routing, solo and delays are worked out afresh
 * over the whole graph, with the master as the last entry.
 */
#include "engine/PlanCompiler.h"

#include "core/EffectCatalog.h"
#include "engine/LiveAnalysis.h"
#include "engine/MediaResolver.h"
#include "engine/Metronome.h"
#include "engine/StreamSource.h"
#include "engine/StreamWorker.h"
#include "engine/StripMixing.h"
#include "engine/TrackMeter.h"
#include "model/EffectParams.h"
#include "model/SessionChange.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::engine {

namespace {

using model::TrackKind;

// Effect processors see blocks of at most one chunk: the graph runs racks chunk by chunk.
constexpr int kProcessorBlock = kChunkFrames;

// Folds v into the running hash h. The result depends on the order of the calls, so buildClips
// must fold its values in one fixed order for equal clips to get equal keys.
quint64 mix(quint64 h, quint64 v)
{
    // splitmix64 finaliser over the running value: every input bit reaches every output bit.
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    // The shift-xors and the multiplications by odd constants can be undone in 64-bit arithmetic,
    // so two different values of h stay different through these steps.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// Names a runtime by its address inside a signature. The ';' keeps neighbours apart: without it
// the addresses 1a and 2 would read the same as 1 and a2.
QByteArray identity(const void *pointer)
{
    return QByteArray::number(quintptr(pointer), 16) + ';';
}

// A free function has no tr() of its own, so the context is spelled out. It must match the one the
// translations are filed under, or Qt returns the source text.
QString trMissing(const char *text)
{
    return QCoreApplication::translate("cv::engine::PlanCompiler", text);
}

} // namespace

// One compile: the snapshot, the plan being built and the compiler's caches.
class CompileRun
{
public:
    // Keeps references to the compiler, the session and the plan, so a run must not outlive the
    // compile() call that made it. The snapshot must not be null: it is dereferenced here.
    CompileRun(PlanCompiler &compiler, const std::shared_ptr<const model::SessionData> &snapshot, RenderPlan &plan)
        : m_compiler(compiler)
        , m_cache(compiler.m_cache)
        , m_config(compiler.m_config)
        , m_session(*snapshot)
        , m_plan(plan)
        , m_rate(snapshot->settings.sampleRate)
    {
    }

    void run()
    {
        // The order matters. Plans are built once the changes are known, the delay pass needs the
        // connections, sumTails needs the plan's latency, the swap list needs the signatures left
        // by compensateDelays, and finish() moves m_plans away, so it comes last.
        fillHeader();
        detectChanges();
        buildTrackPlans();
        dropGoneMeters();
        // buildEntries dereferences the master, so a session without one must stop here. The track
        // plans built so far still go into the cache for the next compile.
        if (!m_session.master())
            return finish(); // nothing can reach an output; the caller reports it
        buildEntries();
        routeEntries();
        markSingleReaders();
        applySolo();
        compensateDelays();
        sumTails();
        buildSwapList();
        finish();
    }

private:
    void fillHeader();
    void detectChanges();
    void buildTrackPlans();
    void registerMeter(const model::Track &track, TrackRuntime &runtime) const;
    void dropGoneMeters() const;
    void registerSlot(core::Id instanceId, const std::shared_ptr<SlotRuntime> &runtime) const;
    bool reusable(const std::shared_ptr<TrackPlan> &plan) const;
    std::shared_ptr<TrackPlan> buildTrackPlan(const model::Track &track);
    void fillLanes(TrackPlan &tp, const model::Track &track) const;
    void buildClips(TrackPlan &tp);
    std::shared_ptr<StreamSource> streamFor(const model::Clip &clip);
    std::shared_ptr<StreamSource> openStream(const model::MediaRef &media, StreamSource::Mode mode, bool loop);
    RackPlan buildRack(const model::EffectRack &rack, const QByteArray &prefix, int channels,
                       const model::Track *laneOwner);
    bool buildSlot(SlotPlan &slot, const model::EffectInstance &instance, const QByteArray &prefix, int channels,
                   const model::Track *laneOwner);
    std::shared_ptr<SlotRuntime> prepareSlot(const core::EffectDescriptor &descriptor, const core::ParamValues &params,
                                             int channels, bool highQuality) const;
    void addParamLanes(SlotPlan &slot, const core::EffectDescriptor &descriptor, const model::Track &owner) const;
    void buildEntries();
    void routeEntries();
    void markSingleReaders();
    void applySolo();
    void compensateDelays();
    void sumTails();
    void buildSwapList();
    void finish();

    PlanCompiler &m_compiler;
    // PlanCompiler::reset() assigns a new PlanCache into the same object, so this reference stays
    // good when detectChanges resets the cache in the middle of a run.
    PlanCache &m_cache;
    const GraphConfig &m_config;
    const model::SessionData &m_session;
    RenderPlan &m_plan;
    int m_rate;
    // Stays true on a first compile and after a settings change. detectChanges clears it, and sets
    // m_hadPrevious with it, once the cached plans can be compared with this session.
    bool m_allNew = true;
    bool m_hadPrevious = false;
    // Tracks whose plan must be rebuilt. m_clipsChanged holds those among them whose clips or
    // media changed; an id put there is put here too.
    QSet<core::Id> m_dirty;
    QSet<core::Id> m_clipsChanged;
    QHash<core::Id, std::shared_ptr<TrackPlan>> m_plans;
    QList<core::Id> m_order;
    // Media already listed in the plan's missingMedia, so one used by five clips is named once.
    QSet<core::Id> m_reportedMissing;
    QHash<core::Id, std::shared_ptr<StreamSource>> m_sharedStreams; // offline: by medium
    // Index i belongs to m_plan.tracks[i]. compensateDelays writes them and buildSwapList reads
    // them, so the entries must not be reordered in between.
    std::vector<QByteArray> m_signatures; // per entry
};

void CompileRun::fillHeader()
{
    m_plan.sampleRate = m_rate;
    m_plan.masterLayout = m_session.settings.masterChannels;
    m_plan.tempoMap = model::normalizeTempoMap(m_session.settings.tempo);
    m_plan.metronome = m_session.settings.metronome;
    // Reads the metronome settings from the plan, so it must follow the line that copies them
    // there.
    m_plan.metronomeSound = clickSoundIndex(m_plan.metronome.sound);
    m_plan.revision = m_session.revision;
    m_plan.contentEnd = m_session.length();
}

void CompileRun::detectChanges()
{
    // Without a previous session m_allNew stays true and each track is built from scratch.
    if (!m_cache.previous)
        return;
    const model::SessionChange change = model::diffSessions(*m_cache.previous, m_session);
    if (change.settingsChanged) {
        // Drops the whole cache and returns with m_allNew still set. reset() also sets forceAll,
        // which makes buildSwapList fade the output of each track although m_hadPrevious stays
        // false.
        m_compiler.reset();
        return;
    }
    m_allNew = false;
    m_hadPrevious = true;
    for (const model::TrackChange &t : change.tracks) {
        if (t.added || t.removed || t.mixChanged || t.routingChanged || t.rackChanged || t.automationChanged
            || t.inputChanged)
            m_dirty.insert(t.id);
    }
    for (const model::ClipChange &c : change.clips) {
        // A clip change with none of these three flags leaves the track's plan as it is.
        if (!(c.added || c.removed || c.audioChanged))
            continue;
        // A clip moved from track 3 to track 5 has to leave one plan and enter the other, so both
        // are rebuilt. An id of 0 stands for no track.
        for (core::Id id : {c.track, c.previousTrack}) {
            if (id != 0) {
                m_dirty.insert(id);
                m_clipsChanged.insert(id);
            }
        }
    }
    if (change.mediaChanged.isEmpty())
        return;
    // A changed medium affects clips that did not change themselves, so the tracks to rebuild are
    // found by going through the clips that use it.
    for (const auto &clip : m_session.clips) {
        if (change.mediaChanged.contains(clip->media)) {
            m_dirty.insert(clip->track);
            m_clipsChanged.insert(clip->track);
        }
    }
}

// Tells whether a cached plan can be taken over. A null plan, which is what a new or changed track
// arrives with, gives false; otherwise the track's rack and the racks of its clips are checked.
bool CompileRun::reusable(const std::shared_ptr<TrackPlan> &plan) const
{
    // An effect that changed its latency since it was compiled needs the whole path recomputed.
    const auto latencyHolds = [](const RackPlan &rack) {
        // Relaxed order is enough: the number is compared by itself and no other data is read on
        // the strength of it.
        return std::all_of(rack.slotPlans.begin(), rack.slotPlans.end(), [](const SlotPlan &s) {
            return s.runtime->currentLatency.load(std::memory_order_relaxed) == s.latency;
        });
    };
    if (!plan || !latencyHolds(plan->rack))
        return false;
    return std::all_of(plan->clips.begin(), plan->clips.end(), [&](const ClipPlan &c) { return latencyHolds(c.rack); });
}

void CompileRun::buildTrackPlans()
{
    for (const auto &track : m_session.tracks) {
        std::shared_ptr<TrackPlan> plan;
        // A plan taken from the cache is the same object the previous RenderPlan holds, so a
        // TrackPlan must not be modified once buildTrackPlan has returned it.
        if (!m_allNew && !m_dirty.contains(track->id))
            plan = m_cache.plans.value(track->id);
        if (!reusable(plan)) {
            plan = buildTrackPlan(*track);
            ++m_compiler.m_rebuiltTracks;
        }
        m_plans.insert(track->id, plan);
    }
}

// Builds a track's plan from the model and attaches the runtimes that hold its state. Buses and
// the master stop after the rack; audio tracks go on to the live input and the clips.
std::shared_ptr<TrackPlan> CompileRun::buildTrackPlan(const model::Track &track)
{
    auto tp = std::make_shared<TrackPlan>();
    tp->id = track.id;
    tp->kind = track.kind;
    // The master's width comes from the session settings, not from its own track, and is then
    // clamped like the others to 1 .. kMaxChannels.
    const int channels =
        track.kind == TrackKind::Master ? m_session.settings.masterChannels.channels : track.channels.channels;
    tp->channels = std::clamp(channels, 1, kMaxChannels);
    tp->volumeDb = float(track.volumeDb);
    tp->volumeGain = dbToGain(tp->volumeDb);
    tp->pan = float(track.pan);
    tp->mute = track.mute;
    tp->solo = track.solo;
    tp->soloSafe = track.soloSafe;
    tp->phaseInvert = track.phaseInvert;
    tp->output = track.output;
    tp->rackPreFader = track.rack.preFader;

    // The key names what the runtime was made for. A new volume finds the same runtime again,
    // while going from 1 to 2 channels gives another key and so a new one.
    const QByteArray runtimeKey = makeKey({qint64(track.id), tp->channels, m_config.maxBlockFrames, m_rate});
    tp->runtime = m_cache.trackRuntimes.value(runtimeKey).lock();
    // The cache holds a weak reference: the plans own the runtime, and lock() gives null once the
    // last plan using it is gone.
    if (!tp->runtime) {
        tp->runtime = std::make_shared<TrackRuntime>(tp->channels, m_config.maxBlockFrames);
        if (m_compiler.m_analysis)
            tp->runtime->meter = std::make_shared<TrackMeter>(tp->channels, m_rate);
        m_cache.trackRuntimes.insert(runtimeKey, tp->runtime);
    }
    registerMeter(track, *tp->runtime);

    fillLanes(*tp, track);
    tp->rack = buildRack(track.rack, makeKey({0, qint64(track.id)}), tp->channels, &track);
    // buildSwapList compares signatures to decide on a fade. Width, rack position, phase and the
    // identity of the processors are in it; volume, pan and mute are not, so changing those does
    // not ask for one.
    tp->signature = makeKey({tp->channels, tp->rackPreFader, tp->phaseInvert});
    for (const SlotPlan &slot : tp->rack.slotPlans)
        tp->signature += identity(slot.runtime.get());
    if (track.kind != TrackKind::Audio)
        return tp;
    // Input is planned only for a track both armed and monitored with a valid channel range.
    // routeEntries takes an inputCount above 0 as a sign that the plan monitors input.
    if (track.recordArm && track.inputMonitor && track.input.channel >= 0 && track.input.channelCount > 0) {
        tp->inputFirst = track.input.channel;
        tp->inputCount = track.input.channelCount;
    }
    tp->signature += makeKey({tp->inputFirst, tp->inputCount});
    buildClips(*tp);
    return tp;
}

void CompileRun::fillLanes(TrackPlan &tp, const model::Track &track) const
{
    // A disabled lane keeps its id but gets no keys.
    const auto curve = [](const model::Lane &lane) {
        return LaneCurve{lane.id, lane.enabled ? lane.envelope.keys : QList<model::Keyframe>()};
    };
    for (const model::Lane &lane : track.lanes) {
        switch (lane.target.kind) {
        case model::TargetKind::Volume:
            tp.volumeLane = curve(lane);
            break;
        case model::TargetKind::Pan:
            tp.panLane = curve(lane);
            break;
        case model::TargetKind::Mute:
            tp.muteLane = curve(lane);
            break;
        default:
            break;
        }
    }
    // routeEntries stores pointers to the elements of this list in the connections, so it must not
    // grow or be reordered after this function.
    tp.sends.reserve(size_t(track.sends.size()));
    for (const model::Send &s : track.sends) {
        SendPlan sp{s.id, s.target, float(s.levelDb), float(s.pan), s.preFader, s.enabled, {}};
        // When two lanes aim at the same send the later one wins, as it does for volume, pan and
        // mute above.
        for (const model::Lane &lane : track.lanes) {
            if (lane.target.kind == model::TargetKind::SendLevel && lane.target.send == s.id)
                sp.levelLane = curve(lane);
        }
        tp.sends.push_back(std::move(sp));
    }
}

// Returns the clip's stream, reusing the cached one while it still fits. A live plan keeps a
// stream per clip, an offline plan one per medium. Null means the medium is unknown or could not
// be opened; the clip is still planned, without a stream.
std::shared_ptr<StreamSource> CompileRun::streamFor(const model::Clip &clip)
{
    const model::MediaRef *media = m_session.mediaRef(clip.media);
    if (!media)
        return nullptr;
    // An offline plan reads each medium through one direct stream, kept by the medium's id; a
    // direct stream reads no differently for a looped clip: the clip wraps its reads itself.
    const bool shared = m_config.offline;
    if (shared) {
        if (const auto known = m_sharedStreams.constFind(media->id); known != m_sharedStreams.constEnd())
            return *known;
        // A medium that failed earlier in this compile is not tried again for its other clips.
        if (m_reportedMissing.contains(media->id))
            return nullptr;
    }
    const bool loop = shared ? false : clip.loop;
    // Makes an empty entry when there is none. The reference stays valid to the end because
    // nothing below inserts into either map.
    ClipStreamEntry &entry = shared ? m_cache.mediaStreams[media->id] : m_cache.clipStreams[clip.id];
    std::shared_ptr<StreamSource> stream = entry.stream.lock();
    // A null lock covers both a new entry and a stream whose last owner is gone. A different
    // medium or loop flag also needs a new stream, as both are fixed when it is opened.
    const bool fresh = !stream || entry.media != *media || entry.loop != loop;
    if (fresh) {
        stream = openStream(*media, shared ? StreamSource::Mode::Direct : StreamSource::Mode::Streamed, loop);
        // Stored even when opening failed: the entry then holds no stream, so the next lookup gets
        // null from lock() and tries to open the medium again.
        entry = ClipStreamEntry{stream, *media, loop};
    }
    if (!stream)
        return nullptr;
    if (shared) {
        const QString path = media->kind == model::MediaKind::File ? media->path : QString();
        m_plan.mediaStreams.push_back(MediaStream{media->id, path, stream});
        m_sharedStreams.insert(media->id, stream);
    } else if (fresh && m_compiler.m_streams) {
        // A reused stream was handed to the worker when it was opened, so only a fresh one is
        // added.
        m_compiler.m_streams->add(stream);
    }
    return stream;
}

// Opens a medium at the session's rate. On failure it returns null and records the medium with the
// resolver's reason, or a general one if that is empty; later failures of the same medium in this
// compile are not recorded again.
std::shared_ptr<StreamSource> CompileRun::openStream(const model::MediaRef &media, StreamSource::Mode mode, bool loop)
{
    QString reason;
    std::unique_ptr<core::AudioSource> source =
        m_compiler.m_resolver ? m_compiler.m_resolver->resolve(media, m_rate, &reason) : nullptr;
    if (source)
        return std::make_shared<StreamSource>(std::move(source), mode, loop);
    if (!m_reportedMissing.contains(media.id)) {
        m_reportedMissing.insert(media.id);
        if (reason.isEmpty())
            reason = trMissing("The media could not be opened.");
        m_plan.missingMedia.append(MissingMedia{media.id, media.path, reason});
    }
    return nullptr;
}

// Plans the track's clips in the order the session gives them. A clip whose medium cannot be
// opened stays in the plan with a null stream and counts as having one source channel.
void CompileRun::buildClips(TrackPlan &tp)
{
    const QList<model::Crossfade> crossfades = m_session.crossfadesOnTrack(tp.id);
    for (const model::Clip *clip : m_session.clipsOnTrack(tp.id)) {
        if (clip->length <= 0)
            continue;
        ClipPlan cp;
        cp.id = clip->id;
        cp.start = clip->start;
        cp.length = clip->length;
        cp.sourceOffset = clip->sourceOffset;
        cp.mediaLength = m_session.mediaLength(clip->media);
        cp.loop = clip->loop;
        cp.mute = clip->mute;
        cp.gainDb = float(clip->gainDb);
        cp.gain = dbToGain(cp.gainDb);
        const model::EffectiveFades fades = model::effectiveFades(*clip, crossfades);
        cp.fadeIn = fades.fadeIn;
        cp.fadeOut = fades.fadeOut;
        cp.volumeEnvelope = clip->volumeEnvelope.keys;
        cp.panEnvelope = clip->panEnvelope.keys;
        // The finite check has to come first, since std::clamp passes a NaN through. A stretch of
        // 3.0 becomes 2.0, a NaN becomes 1.0.
        cp.stretch = std::clamp(std::isfinite(clip->stretch) ? clip->stretch : 1.0, 0.5, 2.0);
        // Semitones and cents add up to one value: 3 semitones and -50 cents give 2.5.
        const double pitch = clip->pitchSemitones + clip->pitchCents / 100.0;
        cp.pitch = std::clamp(std::isfinite(pitch) ? pitch : 0.0, -24.0, 24.0);
        // The exact comparison is intended for clips left at 1.0 and 0.0; the slightest other
        // value asks for the shifter.
        cp.needsShifter = cp.stretch != 1.0 || cp.pitch != 0.0;
        cp.stream = streamFor(*clip);
        cp.sourceChannels = cp.stream ? cp.stream->channels() : 1;
        // When the session does not know the medium's length, the stream's own frame count is
        // used. This must come before the content key, which includes the length.
        if (cp.mediaLength < 1 && cp.stream)
            cp.mediaLength = cp.stream->frames();
        // The key covers what decides which source frames sound at a given time, including the
        // stream by its address. Gain, fades and the clip's length are left out, so editing them
        // keeps the key.
        quint64 key = 0;
        for (quint64 v : {quint64(cp.start), quint64(cp.sourceOffset), std::bit_cast<quint64>(cp.stretch),
                          std::bit_cast<quint64>(cp.pitch), quint64(cp.loop), quint64(cp.mediaLength),
                          quint64(quintptr(cp.stream.get()))})
            key = mix(key, v);
        // Setting the lowest bit keeps the key from being 0: a hash of 6 becomes 7, a hash of 0
        // becomes 1.
        cp.contentKey = key | 1u;

        const QByteArray runtimeKey = makeKey(
            {qint64(cp.id), cp.needsShifter, cp.sourceChannels, tp.channels, m_rate, m_config.maxBlockFrames});
        cp.runtime = m_cache.clipRuntimes.value(runtimeKey).lock();
        if (!cp.runtime) {
            cp.runtime = std::make_shared<ClipRuntime>(cp.needsShifter, m_rate, cp.sourceChannels);
            m_cache.clipRuntimes.insert(runtimeKey, cp.runtime);
        }
        // The leading 1 keeps clip racks apart from track racks, which use 0, so clip 7 and track
        // 7 do not share processors. With no lane owner, effects on clips get no parameter
        // automation.
        cp.rack = buildRack(clip->rack, makeKey({1, qint64(cp.id)}), tp.channels, nullptr);
        tp.maxClipLatency = std::max(tp.maxClipLatency, cp.rack.latency);
        // An endless tail counts as ten seconds here, which is 480000 frames at 48000 Hz.
        tp.maxClipTail = std::max(tp.maxClipTail, cp.rack.endlessTail ? core::Frames(m_rate) * 10 : cp.rack.tail);
        tp.clips.push_back(std::move(cp));
    }
    // The running maximum of the clip ends: ends of 100, 80 and 200 give 100, 100 and 200. The
    // list never falls, so it can be searched by halving even where a long clip outlasts later
    // ones.
    core::Frames runningEnd = LLONG_MIN;
    tp.clipEndMax.reserve(tp.clips.size());
    for (const ClipPlan &c : tp.clips) {
        runningEnd = std::max(runningEnd, c.end());
        tp.clipEndMax.push_back(runningEnd);
    }
}

// Plans the effects of one rack in series, so their latencies and tails add up: two effects with
// latencies of 64 and 100 frames make the rack 164 frames late.
RackPlan CompileRun::buildRack(const model::EffectRack &rack, const QByteArray &prefix, int channels,
                               const model::Track *laneOwner)
{
    RackPlan rp;
    rp.bypass = rack.bypass;
    rp.inputGain = dbToGain(rack.inputGainDb);
    rp.outputGain = dbToGain(rack.outputGainDb);
    rp.slotPlans.reserve(size_t(rack.effects.size()));
    for (const model::EffectInstance &instance : rack.effects) {
        SlotPlan slot;
        // An effect that cannot be built is left out, so slotPlans can be shorter than the model's
        // list. Match slots by instanceId, not by position.
        if (!buildSlot(slot, instance, prefix, channels, laneOwner))
            continue;
        // Bypassed slots count as well, so switching a bypass does not change the delay
        // compensation of the graph.
        rp.latency += slot.latency;
        // A negative tail marks an effect that rings without end. It sets the flag and must stay
        // out of the sum, which it would shorten.
        const core::Frames tail = slot.runtime->tail;
        if (tail < 0)
            rp.endlessTail = true;
        else
            rp.tail += tail;
        rp.slotPlans.push_back(std::move(slot));
    }
    return rp;
}

// Fills the slot from the effect instance, reusing its processor when the cache still has a
// fitting one. False means the effect is unknown, cannot run in real time or gave no processor;
// the caller then drops the slot.
bool CompileRun::buildSlot(SlotPlan &slot, const model::EffectInstance &instance, const QByteArray &prefix,
                           int channels, const model::Track *laneOwner)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(instance.effect);
    if (!descriptor || !descriptor->realtime || !descriptor->makeProcessor)
        return false;
    slot.instanceId = instance.id;
    slot.params = core::normalizeParams(*descriptor, instance.params);
    slot.bypass = instance.bypass;
    // A mix that is not finite counts as fully wet.
    slot.wet = float(std::clamp(std::isfinite(instance.wetDry) ? instance.wetDry : 1.0, 0.0, 1.0));
    const bool highQuality = m_config.bestQuality && descriptor->offlineQuality;
    const QByteArray key = prefix + instance.effect.toUtf8() + '/'
                           + makeKey({qint64(instance.id), m_rate, channels, m_config.maxBlockFrames, highQuality});

    std::shared_ptr<SlotRuntime> runtime = m_cache.slotRuntimes.value(key).lock();
    // Data parameters (a noise print, an impulse response) are built into tables when
    // they arrive; a new set gets a processor prepared here, off the rendering thread.
    const auto cached = m_cache.params.constFind(key);
    // Has to be worked out before the cached values are overwritten further down. Without cached
    // values nothing counts as changed.
    const bool dataChanged = cached != m_cache.params.cend() && cached->values.data != slot.params.data;
    // The dry delay lines were made as long as the latency found while preparing, so an effect
    // that now reports another latency gets a new runtime.
    const bool fresh = !runtime || dataChanged
                       || runtime->currentLatency.load(std::memory_order_relaxed) != runtime->latency;
    if (fresh) {
        runtime = prepareSlot(*descriptor, slot.params, channels, highQuality);
        if (!runtime)
            return false;
        m_cache.slotRuntimes.insert(key, runtime);
        // Forgetting the old values makes the block below hand out a new version for the new
        // processor.
        m_cache.params.remove(key);
    }
    slot.runtime = runtime;
    slot.latency = runtime->latency;
    registerSlot(instance.id, runtime);

    ParamCacheEntry &entry = m_cache.params[key];
    // Version 0 marks an entry just made by the lookup above. Unchanged values keep their version,
    // so the number moves only when there is something new to apply.
    if (entry.version == 0 || !(entry.values == slot.params)) {
        entry.values = slot.params;
        entry.version = ++m_cache.paramsVersionCounter;
    }
    slot.paramsVersion = entry.version;
    // A processor just prepared already holds these values; sending them again on the
    // rendering thread would only repeat work there.
    if (fresh)
        runtime->appliedVersion = slot.paramsVersion;
    if (laneOwner)
        addParamLanes(slot, *descriptor, *laneOwner);
    return true;
}

// Makes a processor ready to run, with its latency and tail as reported after preparing. Null when
// the effect's factory returns none.
std::shared_ptr<SlotRuntime> CompileRun::prepareSlot(const core::EffectDescriptor &descriptor,
                                                     const core::ParamValues &params, int channels,
                                                     bool highQuality) const
{
    auto runtime = std::make_shared<SlotRuntime>();
    runtime->processor = descriptor.makeProcessor();
    if (!runtime->processor)
        return nullptr;
    // Set, then prepare: effects build their tables from data parameters while preparing.
    runtime->processor->setParams(params);
    runtime->processor->prepare(core::ProcessSpec{m_rate, channels, kProcessorBlock, highQuality});
    runtime->processor->setParams(params);
    // Asked after preparing, when the processor knows its rate, quality and parameters. A negative
    // latency counts as 0.
    runtime->latency = std::max<core::Frames>(runtime->processor->latencyFrames(), 0);
    runtime->tail = runtime->processor->tailFrames();
    runtime->currentLatency.store(runtime->latency, std::memory_order_relaxed);
    // One line per channel, as long as the effect's latency, so the dry signal can be lined up
    // with the processed one.
    runtime->dryDelays.assign(size_t(channels), DelayLine(runtime->latency));
    return runtime;
}

// Attaches the owner's lanes that aim at this slot, matched by instance id. Without a matching
// lane automatedParams is not filled in.
void CompileRun::addParamLanes(SlotPlan &slot, const core::EffectDescriptor &descriptor,
                               const model::Track &owner) const
{
    for (const model::Lane &lane : owner.lanes) {
        if (lane.target.kind != model::TargetKind::EffectParam || lane.target.effect != slot.instanceId)
            continue;
        const core::ParamSpec *spec = model::findParam(descriptor, lane.target.param);
        // A lane gives one number at a time, so curve and data parameters cannot follow it.
        if (!spec || spec->kind == core::ParamKind::Curve || spec->kind == core::ParamKind::Data)
            continue;
        ParamLane pl;
        pl.laneId = lane.id;
        if (lane.enabled)
            pl.keys = lane.envelope.keys;
        pl.spec = *spec;
        // The slot's own value, or the parameter's default when the slot does not set it.
        pl.baseValue = slot.params.numbers.value(spec->id, spec->defaultValue);
        slot.lanes.push_back(std::move(pl));
    }
    if (slot.lanes.empty())
        return;
    // The lanes write through pointers into this copy: it must own its storage, and every
    // key must exist before the first pointer is taken (an insert may move the others).
    slot.automatedParams = slot.params;
    slot.automatedParams.numbers.detach();
    for (const ParamLane &pl : slot.lanes) {
        if (!slot.automatedParams.numbers.contains(pl.spec.id))
            slot.automatedParams.numbers.insert(pl.spec.id, pl.baseValue);
    }
    // The slot is later moved into its rack, which takes this storage along and keeps the pointers
    // good. The lanes of a copied slot would still point to the storage used here.
    for (ParamLane &pl : slot.lanes)
        pl.value = &slot.automatedParams.numbers.find(pl.spec.id).value();
}

void CompileRun::buildEntries()
{
    m_order = m_session.processingOrder();
    // An empty order for a session with tracks means no valid one was found. The tracks are then
    // taken by kind, audio before buses before the master, and routeEntries ignores buses and
    // sends.
    if (m_order.isEmpty() && !m_session.tracks.isEmpty()) {
        m_plan.routingFallback = true;
        for (TrackKind kind : {TrackKind::Audio, TrackKind::Bus, TrackKind::Master}) {
            for (const auto &t : m_session.tracks) {
                if (t->kind == kind)
                    m_order.append(t->id);
            }
        }
    }
    // The master is the output: it renders last whatever the order found.
    const core::Id masterId = m_session.master()->id;
    // Later steps take the last entry as the master, and routeEntries gives it no outputs.
    m_order.removeAll(masterId);
    m_order.append(masterId);
    m_plan.tracks.reserve(size_t(m_order.size()));
    for (core::Id id : m_order) {
        TrackEntry entry;
        entry.plan = m_plans.value(id);
        // Ids without a plan are skipped, so the steps that follow can use entry.plan without a
        // check.
        if (entry.plan)
            m_plan.tracks.push_back(std::move(entry));
    }
}

// A medium whose clips all lie on one track is read by one rendering thread at a time:
// the pool renders a track on one thread and orders one render call after the other.
void CompileRun::markSingleReaders()
{
    if (!m_config.offline)
        return;
    QHash<const StreamSource *, int> readers;
    for (const TrackEntry &entry : m_plan.tracks) {
        // Counts a medium once per track: three clips of it on one track make one reader, and a
        // further clip on another track makes two, which turns single reading off.
        QSet<const StreamSource *> own;
        for (const ClipPlan &clip : entry.plan->clips) {
            if (clip.stream && !own.contains(clip.stream.get())) {
                own.insert(clip.stream.get());
                ++readers[clip.stream.get()];
            }
        }
    }
    for (const MediaStream &medium : m_plan.mediaStreams)
        medium.stream->setSingleReader(readers.value(medium.stream.get()) <= 1);
}

// Gives each entry but the last its main output first and then its sends, as indices into
// m_plan.tracks. The entries must keep their places from here on.
void CompileRun::routeEntries()
{
    const int last = int(m_plan.tracks.size()) - 1;
    // Accepts a target only if it is a bus later in the order. Connections therefore point
    // forward, which lets applySolo and compensateDelays settle the graph in single passes.
    const auto busAfter = [&](core::Id id, int i) {
        const int t = m_plan.indexOf(id);
        return t > i && m_plan.tracks[size_t(t)].plan->kind == TrackKind::Bus ? t : -1;
    };
    for (int i = 0; i <= last; ++i) {
        TrackEntry &entry = m_plan.tracks[size_t(i)];
        const TrackPlan &tp = *entry.plan;
        if (tp.kind == TrackKind::Audio) {
            m_plan.leafTracks.push_back(i);
            m_plan.monitorsInput = m_plan.monitorsInput || tp.inputCount > 0;
        }
        if (i == last)
            continue;
        const int main = m_plan.routingFallback ? -1 : busAfter(tp.output, i);
        // A main output that is not a later bus goes to the master. A send without such a bus is
        // dropped instead.
        entry.outputs.push_back(ConnPlan{main >= 0 ? main : last, nullptr, false, 0, 0, nullptr});
        if (m_plan.routingFallback)
            continue;
        for (const SendPlan &send : tp.sends) {
            const int target = busAfter(send.target, i);
            if (target < 0)
                continue;
            // Whether the send is enabled is not tested here: a disabled one gets its connection
            // and takes part in the delay compensation too.
            entry.outputs.push_back(ConnPlan{target, &send, send.preFader, 0, 0, nullptr});
            entry.needsPreFader = entry.needsPreFader || send.preFader;
        }
    }
}

// Decides which entries sound while something is soloed. With tracks A and B feeding bus C,
// soloing A keeps A and C but silences B; soloing C keeps all three.
void CompileRun::applySolo()
{
    const size_t n = m_plan.tracks.size();
    std::vector<bool> soloed(n, false);
    std::vector<bool> feedsSoloedBus(n, false);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const TrackPlan &tp = *m_plan.tracks[i].plan;
        soloed[i] = tp.solo && tp.kind != TrackKind::Master;
        // Only a bus the user soloed keeps its feeders: a bus that merely receives a
        // soloed track must not bring back the other tracks feeding it.
        feedsSoloedBus[i] = soloed[i] && tp.kind == TrackKind::Bus;
        any = any || soloed[i];
    }
    // With nothing soloed the entries keep the audible value they were made with.
    if (!any)
        return;
    // Carries solo forward to the buses a soloed track plays through, or its sound would stop
    // there. One pass is enough because targets come later in the order.
    for (size_t i = 0; i < n; ++i) {
        if (!soloed[i])
            continue;
        for (const ConnPlan &c : m_plan.tracks[i].outputs)
            soloed[size_t(c.target)] = true;
    }
    // Goes backwards, so a track that reaches a soloed bus through other buses is found as well.
    for (size_t i = n; i-- > 0;) {
        for (const ConnPlan &c : m_plan.tracks[i].outputs) {
            if (feedsSoloedBus[size_t(c.target)])
                feedsSoloedBus[i] = true;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const TrackPlan &tp = *m_plan.tracks[i].plan;
        m_plan.tracks[i].audible =
            tp.kind == TrackKind::Master || tp.soloSafe || soloed[i] || feedsSoloedBus[i];
    }
}

// Lines up the paths so that they reach the master together. Say track A has no latency, B has 100
// frames, both go to the master and its rack adds 20: the total is 120, B reads its clips 120
// frames ahead and A 20, and neither connection needs a delay.
void CompileRun::compensateDelays()
{
    const size_t n = m_plan.tracks.size();
    std::vector<core::Frames> in(n, 0);
    // How late the signal is at the pre-fader tap. That point lies behind the rack only when the
    // rack itself sits before the fader.
    const auto preFader = [&](size_t i) {
        const TrackPlan &tp = *m_plan.tracks[i].plan;
        return in[i] + (tp.rackPreFader ? tp.rack.latency : 0);
    };
    const auto post = [&](size_t i) { return in[i] + m_plan.tracks[i].plan->rack.latency; };
    // in[i] is the latest arrival at the input of entry i. It is final when the loop gets there,
    // since whatever feeds the entry comes earlier in the order.
    for (size_t i = 0; i < n; ++i) {
        for (const ConnPlan &c : m_plan.tracks[i].outputs)
            in[size_t(c.target)] = std::max(in[size_t(c.target)], c.preFader ? preFader(i) : post(i));
    }
    const core::Frames latency = n > 0 ? post(n - 1) : 0;
    m_plan.latency = latency;
    m_signatures.assign(n, QByteArray());
    for (size_t i = 0; i < n; ++i) {
        TrackEntry &entry = m_plan.tracks[i];
        const TrackPlan &tp = *entry.plan;
        const auto tap = [&](const ConnPlan &c) { return c.preFader ? preFader(i) : post(i); };
        // The slack: how much later an audio track may start reading because even its tightest
        // output has to wait. Buses get 0, as their input has already been rendered and can only
        // be delayed.
        core::Frames e = 0;
        if (tp.kind == TrackKind::Audio && !entry.outputs.empty()) {
            e = LLONG_MAX;
            for (const ConnPlan &c : entry.outputs)
                e = std::min(e, in[size_t(c.target)] - tap(c));
        }
        entry.clipReadAhead = tp.kind == TrackKind::Audio ? latency - e : 0;
        // Offsets tell how far the signal at a point runs ahead of the master's output. In the
        // example above B is 120 ahead at its input and 20 after its rack.
        entry.inputOffset = latency - in[i] - e;
        entry.faderOffset = entry.inputOffset - (tp.rackPreFader ? tp.rack.latency : 0);
        QByteArray signature = tp.signature + QByteArray::number(entry.clipReadAhead) + '/';
        for (ConnPlan &c : entry.outputs) {
            // What the slack does not cover is made up by a delay line. It cannot be negative: the
            // target's input is at least as late as this tap, and e is the smallest gap.
            c.delayFrames = in[size_t(c.target)] - e - tap(c);
            c.tapOffset = c.preFader ? entry.faderOffset : entry.inputOffset - tp.rack.latency;
            // The delay is part of the key, so a changed delay gets a new line rather than one of
            // the wrong length. The main output uses 0 in place of a send id.
            const QByteArray key = makeKey({qint64(tp.id), qint64(c.send ? c.send->id : 0), c.delayFrames,
                                            tp.channels, m_config.maxBlockFrames});
            c.runtime = m_cache.connRuntimes.value(key).lock();
            if (!c.runtime) {
                c.runtime = std::make_shared<ConnRuntime>(tp.channels, c.delayFrames, m_config.maxBlockFrames);
                m_cache.connRuntimes.insert(key, c.runtime);
            }
            // The target's id is included so that rerouting changes the signature even where delay
            // and runtime stay the same.
            signature += makeKey({qint64(m_plan.tracks[size_t(c.target)].plan->id), c.delayFrames, c.preFader})
                         + identity(c.runtime.get());
        }
        m_signatures[i] = signature;
    }
}

// The limit of a render's tail counts every rack that may ring, whether audio reaches it or
// not: an offline render works out which paths it plays for its own frames.
void CompileRun::sumTails()
{
    core::Frames busTails = 0;
    core::Frames largestTrackTail = 0;
    for (const TrackEntry &entry : m_plan.tracks) {
        const TrackPlan &tp = *entry.plan;
        const core::Frames rackTail = tp.rack.endlessTail ? 0 : tp.rack.tail;
        m_plan.endlessTail = m_plan.endlessTail || tp.rack.endlessTail;
        // Audio tracks ring side by side, so the longest counts, while the tails of buses and the
        // master are added up. Bus tails of 1000 and 500, a latency of 120 and tracks of 3000 and
        // 2000 give 4620 frames.
        if (tp.kind == TrackKind::Audio)
            largestTrackTail = std::max(largestTrackTail, rackTail + tp.maxClipTail + tp.maxClipLatency);
        else
            busTails += rackTail;
    }
    m_plan.tailFrames = busTails + m_plan.latency + largestTrackTail;
}

// Lists the tracks that need a fade when this plan replaces the last one. On a first compile the
// list stays empty, as there is neither an earlier plan nor forceAll.
void CompileRun::buildSwapList()
{
    QHash<core::Id, QByteArray> signatures;
    for (size_t i = 0; i < m_plan.tracks.size(); ++i) {
        const core::Id id = m_plan.tracks[i].plan->id;
        const auto old = m_cache.signatures.constFind(id);
        SwapEntry swap{id, m_clipsChanged.contains(id), false};
        // After a reset each track fades. Otherwise a track does when it is new or its signature
        // differs from the last compile's.
        swap.fadeOutput = m_cache.forceAll
                          || (m_hadPrevious && (old == m_cache.signatures.cend() || *old != m_signatures[i]));
        if (swap.fadeClips || swap.fadeOutput)
            m_plan.swapList.push_back(swap);
        signatures.insert(id, m_signatures[i]);
    }
    // Tracks known to the last compile but gone from this one are listed too, so their output can
    // be faded out. This must run before the cached signatures are replaced.
    for (auto it = m_cache.signatures.cbegin(); it != m_cache.signatures.cend(); ++it) {
        if (!signatures.contains(it.key()))
            m_plan.swapList.push_back(SwapEntry{it.key(), false, true});
    }
    m_cache.signatures = std::move(signatures);
    // Sorted by track id, so an entry can be found by binary search.
    std::sort(m_plan.swapList.begin(), m_plan.swapList.end(),
              [](const SwapEntry &a, const SwapEntry &b) { return a.trackId < b.trackId; });
}

// Publishes the track's meter under its id, with the rate it was made for. Offline compiles have
// no analysis and return at once.
void CompileRun::registerMeter(const model::Track &track, TrackRuntime &runtime) const
{
    LiveAnalysis *analysis = m_compiler.m_analysis;
    if (!analysis || !runtime.meter)
        return;
    // The maps are shared with readers outside the compiler, so they are changed under the lock.
    std::lock_guard guard(analysis->lock);
    analysis->trackMeters.insert(track.id, runtime.meter);
    analysis->trackRates.insert(track.id, m_rate);
    if (track.kind == TrackKind::Master)
        analysis->masterMeter = runtime.meter;
}

void CompileRun::dropGoneMeters() const
{
    LiveAnalysis *analysis = m_compiler.m_analysis;
    if (!analysis)
        return;
    std::lock_guard guard(analysis->lock);
    for (auto it = analysis->trackMeters.begin(); it != analysis->trackMeters.end();) {
        if (m_session.track(it.key())) {
            ++it;
            continue;
        }
        // Must come before the erase, which invalidates the iterator that gives the key.
        analysis->trackRates.remove(it.key());
        it = analysis->trackMeters.erase(it);
    }
}

void CompileRun::registerSlot(core::Id instanceId, const std::shared_ptr<SlotRuntime> &runtime) const
{
    LiveAnalysis *analysis = m_compiler.m_analysis;
    if (!analysis)
        return;
    // The UI reads an effect's readouts through it; the map is swept only when it grows large.
    constexpr int kSweepAbove = 4096;
    std::lock_guard guard(analysis->lock);
    // Replaces an older runtime of the same effect instance. The reference is weak, so being
    // listed here does not keep a processor alive.
    analysis->slotRuntimes.insert(instanceId, runtime);
    if (analysis->slotRuntimes.size() <= kSweepAbove)
        return;
    for (auto it = analysis->slotRuntimes.begin(); it != analysis->slotRuntimes.end();)
        it = it.value().expired() ? analysis->slotRuntimes.erase(it) : std::next(it);
}

void CompileRun::finish()
{
    m_cache.previous = m_plan.session;
    // Keeps the track plans, and with them their runtimes, alive for the next compile. Plans
    // replaced by this are released unless a RenderPlan still holds them.
    m_cache.plans = std::move(m_plans);
    m_cache.forceAll = false;
    // Expired weak references do no harm beyond the room they take, so they are cleared on each
    // sixteenth compile rather than on each one.
    if (++m_cache.compileCount % 16 != 0)
        return;
    const auto dropExpired = [](auto &hash) {
        for (auto it = hash.begin(); it != hash.end();)
            it = it.value().expired() ? hash.erase(it) : std::next(it);
    };
    dropExpired(m_cache.trackRuntimes);
    dropExpired(m_cache.clipRuntimes);
    dropExpired(m_cache.connRuntimes);
    for (auto it = m_cache.slotRuntimes.begin(); it != m_cache.slotRuntimes.end();) {
        if (!it.value().expired()) {
            ++it;
            continue;
        }
        // Cached parameter values go together with the processor they belong to. The key is read
        // before the erase ends the iterator.
        m_cache.params.remove(it.key());
        it = m_cache.slotRuntimes.erase(it);
    }
    for (auto *streams : {&m_cache.clipStreams, &m_cache.mediaStreams}) {
        for (auto it = streams->begin(); it != streams->end();)
            it = it.value().stream.expired() ? streams->erase(it) : std::next(it);
    }
}

// An offline compiler drops the stream worker and the analysis whatever the caller passes; the
// null checks elsewhere then skip meters, readouts and streaming.
PlanCompiler::PlanCompiler(std::shared_ptr<MediaResolver> resolver, StreamWorker *streams, const GraphConfig &config,
                           LiveAnalysis *analysis)
    : m_resolver(std::move(resolver))
    , m_streams(config.offline ? nullptr : streams)
    , m_analysis(config.offline ? nullptr : analysis)
    , m_config(config)
{
}

PlanCompiler::~PlanCompiler() = default;

// Forgets the earlier compiles, so the next one builds each track anew. Whether there was a
// previous session is read before the cache is cleared: if there was, forceAll asks the next plan
// to fade its tracks.
void PlanCompiler::reset()
{
    const bool hadPrevious = m_cache.previous != nullptr;
    m_cache = PlanCache();
    m_cache.forceAll = hadPrevious;
}

// Compiles the snapshot into a new plan, which shares ownership of it. For a null snapshot the
// plan carries just the configuration, and the cached session is left as it was unless resetFirst
// is set.
std::unique_ptr<RenderPlan> PlanCompiler::compile(const std::shared_ptr<const model::SessionData> &snapshot,
                                                  bool resetFirst)
{
    if (resetFirst)
        reset();
    auto plan = std::make_unique<RenderPlan>();
    plan->config = m_config;
    // Must be set before the run: finish() takes the session for the next comparison from the
    // plan.
    plan->session = snapshot;
    m_rebuiltTracks = 0;
    if (!snapshot)
        return plan;
    CompileRun(*this, snapshot, *plan).run();
    return plan;
}

} // namespace cv::engine
