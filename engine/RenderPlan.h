#pragma once

// The plan records of the render graph: what one compile of a session snapshot decided
// (order, routing, gains, envelopes, latencies). A plan is written only while it is
// built, on the compile thread, and is read-only afterwards, with one exception: the
// automated parameter values of a SlotPlan, which the rendering thread writes. A plan
// has one owner at a time: the compiler while building, then the graph.
//
// Frame counts and positions are 64-bit frames at the plan's sample rate. Fields named
// as position offsets say by how many frames a stage of a track runs ahead of the
// block position (delay compensation).

#include "core/ChannelLayout.h"
#include "core/ParamSpec.h"
#include "core/ParamValues.h"
#include "core/Types.h"
#include "engine/RenderRuntime.h"
#include "model/Envelope.h"
#include "model/Fade.h"
#include "model/SessionData.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace cv::engine {

class StreamSource;

// Compile options; the graph's owner sets them and every plan carries a copy.
struct GraphConfig {
    int maxBlockFrames = 1024; // largest render call; sizes every runtime buffer
    bool offline = false;      // faster than real time: clips read directly, no meters
    bool bestQuality = false;  // effects with a higher offline quality are prepared for it
    bool metronome = true;     // the metronome may sound in this graph
};

// An automation lane of a track: `laneId` 0 means the track has none. The id is also
// the key under which a live override value replaces the curve.
struct LaneCurve {
    core::Id laneId = 0;
    QList<model::Keyframe> keys; // only from an enabled lane
};

struct SendPlan {
    core::Id id = 0;
    core::Id target = 0; // bus id
    float levelDb = 0.0f;
    float pan = 0.0f;
    bool preFader = false;
    bool enabled = true;
    LaneCurve levelLane;
};

// An automated numeric parameter of a track-rack effect.
struct ParamLane {
    core::Id laneId = 0;
    QList<model::Keyframe> keys;
    core::ParamSpec spec;
    double baseValue = 0.0;
    double *value = nullptr; // the parameter's number inside the slot's automatedParams
};

struct SlotPlan {
    core::Id instanceId = 0;
    std::shared_ptr<SlotRuntime> runtime;
    core::ParamValues params;          // completed and clamped against the descriptor
    core::ParamValues automatedParams; // the slot's own copy the rendering thread writes; only with lanes
    std::vector<ParamLane> lanes;
    quint64 paramsVersion = 0; // unchanged while the values are unchanged
    bool bypass = false;
    float wet = 1.0f;
    core::Frames latency = 0; // the processor's latency when compiled

    SlotPlan() = default;
    // Lanes point into automatedParams, so a slot moves but is never copied.
    SlotPlan(SlotPlan &&) = default;
    SlotPlan &operator=(SlotPlan &&) = default;
    SlotPlan(const SlotPlan &) = delete;
    SlotPlan &operator=(const SlotPlan &) = delete;
};

struct RackPlan {
    std::vector<SlotPlan> slotPlans; // effects the catalog can run in real time, in order
    bool bypass = false;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    core::Frames latency = 0; // bypassed slots included
    core::Frames tail = 0;    // finite tails only
    bool endlessTail = false;

    // Has slots, or gains other than 1.
    bool isActive() const;
};

struct ClipPlan {
    core::Id id = 0;
    core::Frames start = 0;
    core::Frames length = 0;
    core::Frames sourceOffset = 0;
    core::Frames mediaLength = 0; // session frames; the stream's length when the media's is unknown
    bool loop = false;
    bool mute = false;
    float gainDb = 0.0f;
    float gain = 1.0f; // gainDb as a linear gain
    model::Fade fadeIn; // after automatic crossfades
    model::Fade fadeOut;
    QList<model::Keyframe> volumeEnvelope;
    QList<model::Keyframe> panEnvelope;
    bool needsShifter = false;
    double stretch = 1.0; // 0.5 .. 2
    double pitch = 0.0;   // semitones, -24 .. 24
    quint64 contentKey = 1; // changes with what the clip plays; never 0
    int sourceChannels = 1;
    std::shared_ptr<StreamSource> stream; // null: missing media
    std::shared_ptr<ClipRuntime> runtime;
    RackPlan rack; // prepared for the track's channels

    core::Frames end() const { return start + length; }
    // Frames into the medium for frames into the clip: a stretched clip reads its
    // medium at 1 / stretch of the timeline rate.
    core::Frames sourceOffsetFor(core::Frames clipOffset) const noexcept;
    // The medium frame a timeline frame (not before the clip's start) plays, wrapped for a looped clip.
    core::Frames sourceFrameAt(core::Frames timelineFrame) const noexcept;
};

struct TrackPlan {
    core::Id id = 0;
    model::TrackKind kind = model::TrackKind::Audio;
    int channels = 2;
    std::vector<ClipPlan> clips; // by start, length above 0
    std::vector<core::Frames> clipEndMax; // running maximum of the clip ends
    core::Frames maxClipLatency = 0;
    core::Frames maxClipTail = 0;
    RackPlan rack;
    bool rackPreFader = true;
    float volumeDb = 0.0f;
    float volumeGain = 1.0f; // volumeDb as a linear gain
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    bool soloSafe = false;
    bool phaseInvert = false;
    LaneCurve volumeLane;
    LaneCurve panLane;
    LaneCurve muteLane;
    int inputFirst = -1;
    int inputCount = 0; // above 0 only for an armed, monitoring audio track
    core::Id output = 0;
    std::vector<SendPlan> sends; // connections point into this list
    std::shared_ptr<TrackRuntime> runtime;
    QByteArray signature; // changes whenever the strip's wiring changes
};

struct ConnPlan {
    int target = 0;                  // index in RenderPlan::tracks
    const SendPlan *send = nullptr;  // null: the main output
    bool preFader = false;
    core::Frames delayFrames = 0;
    core::Frames tapOffset = 0;
    std::shared_ptr<ConnRuntime> runtime;
};

struct TrackEntry {
    std::shared_ptr<TrackPlan> plan;
    bool audible = true;
    bool needsPreFader = false;
    core::Frames clipReadAhead = 0; // audio tracks: clips are read at block position + this
    core::Frames inputOffset = 0;   // where the track rack's automation is evaluated
    core::Frames faderOffset = 0;   // where mute, volume and pan automation are evaluated
    std::vector<ConnPlan> outputs;  // the main output first, then the kept sends
};

// Tracks that must be crossfaded when this plan replaces the one before it.
struct SwapEntry {
    core::Id trackId = 0;
    bool fadeClips = false;  // the clips changed: fade the clip sum
    bool fadeOutput = false; // the wiring or strip changed, or the track went: fade the output

    bool operator==(const SwapEntry &) const = default;
};

// A medium a clip names that could not be opened; its clips play as silence.
struct MissingMedia {
    core::Id mediaId = 0;
    QString path;
    QString reason;
};

// The one stream of a medium that every clip of it reads in an offline plan.
struct MediaStream {
    core::Id mediaId = 0;
    QString path; // empty for media the services hold
    std::shared_ptr<StreamSource> stream;
};

struct RenderPlan {
    GraphConfig config;
    int sampleRate = 48000;
    core::ChannelLayout masterLayout{2, false};
    std::vector<TrackEntry> tracks; // processing order, the master last
    std::vector<int> leafTracks;    // indexes of the audio tracks
    model::TempoMap tempoMap;
    model::Metronome metronome;
    int metronomeSound = 0; // 0 click, 1 beep, 2 sticks
    std::vector<SwapEntry> swapList; // by track id
    quint64 revision = 0;
    core::Frames contentEnd = 0;
    core::Frames latency = 0; // at the master output
    core::Frames tailFrames = 0; // the most a render goes on after its range
    bool endlessTail = false;
    bool monitorsInput = false;
    bool routingFallback = false; // the routing loops: every track goes straight to the master
    QList<MissingMedia> missingMedia;
    std::vector<MediaStream> mediaStreams; // offline plans only
    std::shared_ptr<const model::SessionData> session; // keeps every model object alive

    // The entry of a track id, or -1.
    int indexOf(core::Id trackId) const noexcept;
    // The swap entry of a track id, or null.
    const SwapEntry *swapEntry(core::Id trackId) const noexcept;
};

// The cache key form: each number in decimal followed by "/" (12, 2, 1024, 48000 give
// "12/2/1024/48000/"); booleans count as 0 or 1.
QByteArray makeKey(std::initializer_list<qint64> values);

} // namespace cv::engine
