#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "model/Clip.h"
#include "model/FrameRange.h"
#include "model/Marker.h"
#include "model/TempoMap.h"
#include "model/Track.h"

#include <QList>
#include <QString>

#include <limits>
#include <memory>

namespace cv::model {

struct Metronome {
    bool enabled = false;
    double levelDb = -6.0; // -144 .. 15
    int countInBars = 0;   // 0 .. 16
    bool accentDownbeat = true;
    QString sound = QStringLiteral("click");

    bool operator==(const Metronome &) const = default;
};

struct SessionSettings {
    QString name;
    int sampleRate = 48000; // 8000 .. 192000
    int bitDepth = 32;      // 16, 24 or 32
    core::ChannelLayout masterChannels{2, false}; // 1, 2 or 6 channels
    TempoMap tempo = TempoMap(1, TempoEvent{}); // one default event
    Metronome metronome;
    QString notes;

    // Rate, depth, master layout, tempo map and metronome brought into range; name
    // and notes untouched. True when something changed.
    bool normalize();

    bool operator==(const SessionSettings &other) const;
};

enum class MediaKind : int {
    File = 0,  // audio read from `path`
    Block = 1, // a temporary audio block named by `blockToken`
};

struct MediaRef {
    core::Id id = 0;
    MediaKind kind = MediaKind::File;
    QString path;         // absolute
    QString relativePath; // relative to the session file's folder, as read
    QString blockToken;
    core::Frames frames = 0; // in the medium's own frames; 0 or less: no length
    int channels = 0;
    int sampleRate = 0; // 0 or less: no rate
    qint64 fileSize = 0;
    qint64 modifiedMs = 0; // ms since 1970-01-01 UTC

    bool operator==(const MediaRef &) const = default;
};

// The address of one envelope: a clip's pan or volume envelope when `clip` is not 0,
// else lane `lane` of track `track`.
struct EnvelopeRef {
    core::Id track = 0;
    core::Id lane = 0;
    core::Id clip = 0;
    bool pan = false;
};

// The address of a clip's rack when `clip` is not 0, else of track `track`'s rack.
struct RackRef {
    core::Id track = 0;
    core::Id clip = 0;
};

// An automatic crossfade where a later clip starts inside an earlier one; computed,
// never stored.
struct Crossfade {
    core::Id track = 0;
    core::Id outgoing = 0;
    core::Id incoming = 0;
    core::Frames start = 0;
    core::Frames length = 0;
    Fade fadeOut;
    Fade fadeIn;
};

// The fades a clip plays with once crossfades are taken into account.
struct EffectiveFades {
    Fade fadeIn;
    Fade fadeOut;
    bool inCrossfade = false;
    bool outCrossfade = false;
};

enum SnapKind : int {
    SnapClipStart = 0,
    SnapClipEnd = 1,
    SnapMarkerStart = 2,
    SnapMarkerEnd = 3,
    SnapGridLine = 4,
    SnapExtraFrame = 5,
};

struct SnapOptions {
    bool clips = false;
    bool markers = false;
    bool grid = false;
    GridSpec gridStep;
    QList<core::Id> excludeClips;     // not candidates, e.g. the clips being dragged
    QList<core::Frames> extraFrames;  // e.g. the play position, the time selection's edges
    QList<core::Id> tracks;           // when not empty, only clips on these tracks
};

struct SnapPoint {
    core::Frames frame = 0;
    int kind = SnapClipStart;
    core::Id id = 0; // clip or marker id; 0 for the other kinds
};

struct SnapResult {
    core::Frames frame = 0;
    bool snapped = false;
    core::Frames target = 0;
    int kind = SnapExtraFrame;
    core::Id id = 0;
};

// One immutable state of a multitrack session. Snapshots share unchanged tracks and
// clips; a working copy detaches an element (detachTrack, detachClip) before writing it.
struct SessionData {
    SessionSettings settings;
    MarkerList markers;                     // by start, then id
    QList<MediaRef> media;                  // by id
    QList<std::shared_ptr<Track>> tracks;   // display order, the master last
    QList<std::shared_ptr<Clip>> clips;     // by id
    quint64 revision = 0;                   // not compared

    const Track *track(core::Id id) const;
    int trackIndex(core::Id id) const;
    const Track *master() const;
    const Clip *clip(core::Id id) const;
    int clipIndex(core::Id id) const;
    // The medium with this id (`media` names the list).
    const MediaRef *mediaRef(core::Id id) const;
    const Marker *marker(core::Id id) const;
    const Envelope *envelope(const EnvelopeRef &ref) const;
    const EffectRack *rack(const RackRef &ref) const;

    // By start, then z, then id.
    QList<const Clip *> clipsOnTrack(core::Id trackId) const;
    // The largest clip end; 0 without clips.
    core::Frames length() const;
    QList<core::Id> withGroups(const QList<core::Id> &clipIds) const;
    QList<core::Id> groupOf(core::Id clipId) const;
    // Whether some clip plays the medium.
    bool isMediaUsed(core::Id mediaId) const;
    // A medium's length in session frames; 0 when it has no length or rate.
    core::Frames mediaLength(core::Id mediaId) const;
    // The longest the clip may become; INT64_MAX when it loops or its medium has no length.
    core::Frames maxClipLength(const Clip &clip) const;
    // The largest id of any entity or clip group, leaving out ids above `limit`.
    core::Id maxId(core::Id limit = std::numeric_limits<core::Id>::max()) const;

    QList<core::Id> destinations(core::Id trackId) const;
    // Every track once, each before the tracks it feeds; empty when routing loops.
    QList<core::Id> processingOrder() const;
    bool hasRoutingLoop() const;

    QList<Crossfade> crossfadesOnTrack(core::Id trackId) const;
    EffectiveFades effectiveFades(const Clip &clip) const;

    QList<SnapPoint> snapPoints(FrameRange window, const SnapOptions &options) const;
    SnapResult snap(core::Frames frame, core::Frames tolerance, const SnapOptions &options) const;

    bool operator==(const SessionData &other) const;
};

// True when the lists hold, place by place, the same shared object or equal records.
template <typename T>
bool sameRecords(const QList<std::shared_ptr<T>> &a, const QList<std::shared_ptr<T>> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (!a[i] || !b[i] || !(*a[i] == *b[i]))
            return false;
    }
    return true;
}

EffectiveFades effectiveFades(const Clip &clip, const QList<Crossfade> &crossfades);

// Copy-on-write: the element made the sole owner of its object (copied when shared)
// and returned for writing.
Track &detachTrack(std::shared_ptr<Track> &track);
Clip &detachClip(std::shared_ptr<Clip> &clip);

// Audio tracks "Track 1" ... (at most 256) and the master; no repair is done here.
SessionData newSessionData(const SessionSettings &settings, int audioTracks);

// Set bits among the mask's lowest `count` bits (count 0 .. 32).
int channelMaskCount(quint32 mask, int count);

} // namespace cv::model
