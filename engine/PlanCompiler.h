#pragma once

#include "engine/RenderPlan.h"
#include "model/SessionData.h"

#include <QByteArray>
#include <QHash>

#include <memory>

namespace cv::engine {

class LiveAnalysis;
class MediaResolver;
class StreamWorker;

// The stream a clip plays (offline: that every clip of a medium plays) and the medium (and
// loop flag) it was opened for.
struct ClipStreamEntry {
    std::weak_ptr<StreamSource> stream;
    model::MediaRef media;
    bool loop = false;
};

// The last parameter values of an effect slot and their version (0 = never set).
struct ParamCacheEntry {
    core::ParamValues values;
    quint64 version = 0;
};

// What a compiler keeps between compiles so that an edit rebuilds only what it touched.
// Runtime records are held weakly: the cache never keeps one alive.
struct PlanCache {
    std::shared_ptr<const model::SessionData> previous;
    bool forceAll = false; // the next compile lists every track in the swap list
    QHash<core::Id, std::shared_ptr<TrackPlan>> plans;
    QHash<core::Id, QByteArray> signatures;
    QHash<QByteArray, std::weak_ptr<TrackRuntime>> trackRuntimes;
    QHash<QByteArray, std::weak_ptr<ClipRuntime>> clipRuntimes;
    QHash<QByteArray, std::weak_ptr<SlotRuntime>> slotRuntimes;
    QHash<QByteArray, std::weak_ptr<ConnRuntime>> connRuntimes;
    QHash<core::Id, ClipStreamEntry> clipStreams;
    QHash<core::Id, ClipStreamEntry> mediaStreams; // offline plans: one stream per medium, by its id
    QHash<QByteArray, ParamCacheEntry> params;
    quint64 paramsVersionCounter = 0;
    int compileCount = 0;
};

// Turns immutable session snapshots into render plans: the tracks in processing order
// with the master last, routing, solo, delay compensation, prepared effect slots and
// clips with their media streams. It is incremental: every runtime record whose inputs
// are unchanged (processors, delay lines, shifters, streams) is handed on to the new
// plan, so a recompiled plan continues without a break.
//
// Threads: one compile at a time, on the thread that owns the compiler (a player's plan
// worker, or an offline render's job thread). While it runs, a rendering thread may be
// rendering earlier plans that share records with the new one; the compile only reads
// those and writes records it has just made.
class PlanCompiler
{
public:
    // `streams` (may be null) receives the streamed sources of live compiles; offline
    // compiles read their media directly and ignore it. Live compiles with an `analysis`
    // give every track a meter and register the meters and effect slots there.
    PlanCompiler(std::shared_ptr<MediaResolver> resolver, StreamWorker *streams, const GraphConfig &config,
                 LiveAnalysis *analysis = nullptr);
    ~PlanCompiler();
    PlanCompiler(const PlanCompiler &) = delete;
    PlanCompiler &operator=(const PlanCompiler &) = delete;

    // A new plan for the snapshot (the default plan for null); `reset` first drops every cache.
    std::unique_ptr<RenderPlan> compile(const std::shared_ptr<const model::SessionData> &snapshot, bool reset = false);
    // Drops the previous snapshot and every cache; the next compile then lists every
    // track in its swap list when there was a previous snapshot.
    void reset();

    const GraphConfig &config() const { return m_config; }
    // Track plans the last compile built anew (the others were carried over).
    int rebuiltTracks() const { return m_rebuiltTracks; }
    const PlanCache &cache() const { return m_cache; }

private:
    friend class CompileRun;

    std::shared_ptr<MediaResolver> m_resolver;
    StreamWorker *m_streams = nullptr;
    LiveAnalysis *m_analysis = nullptr;
    GraphConfig m_config;
    PlanCache m_cache;
    int m_rebuiltTracks = 0;
};

} // namespace cv::engine
