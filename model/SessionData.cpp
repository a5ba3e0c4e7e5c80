/*
 * Answers questions about one session snapshot: finding entries by id, measuring media and clips,
 * ordering tracks for processing, pairing crossfades and snapping positions. Tracks and clips are
 * held through shared pointers, so detachTrack() and detachClip() must come before a write to one
 * that another holder may share. The clip list has to stay ascending by id because lookups search
 * it by halves, while tracks, media and markers are scanned. Larger answers build on smaller ones:
 * destinations() supplies the edges for processingOrder(), clipsOnTrack() supplies the order for
 * crossfadesOnTrack(), and snap() picks from snapPoints().
 */
#include "model/SessionData.h"

#include "model/RecordNormalize.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <bit>
#include <limits>

namespace cv::model {

namespace {

// Serves both as the result of an upward overflow and as the answer for no limit, so callers can
// pass it to std::min without a special case.
constexpr core::Frames kNoLimit = std::numeric_limits<core::Frames>::max();

// A sum overflows only when both operands have the same sign, so the sign of `b` alone tells which
// end to pin to.
core::Frames saturatingAdd(core::Frames a, core::Frames b)
{
    core::Frames r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? kNoLimit : std::numeric_limits<core::Frames>::min();
    return r;
}

// Here the sign works the other way: subtracting a negative `b` is what overflows upwards.
core::Frames saturatingSub(core::Frames a, core::Frames b)
{
    core::Frames r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? kNoLimit : std::numeric_limits<core::Frames>::min();
    return r;
}

// |a - b| without overflow, saturating at the largest value.
core::Frames distance(core::Frames a, core::Frames b)
{
    const core::Frames d = a > b ? saturatingSub(a, b) : saturatingSub(b, a);
    return d < 0 ? kNoLimit : d;
}

// x rounded to the nearest integer, halves away from zero, pinned to the bounded timeline.
core::Frames roundBounded(double x)
{
    const double limit = double(kMaxFramePosition);
    // NaN has to be caught first, because clamping lets it through and std::llround has no defined
    // result for it.
    if (std::isnan(x))
        return 0;
    return core::Frames(std::llround(std::clamp(x, -limit, limit)));
}

} // namespace

// Repairs each field on its own and returns whether anything changed. Sample rates and bit depths
// outside the accepted values get a default rather than the nearest valid one: a rate of 4000
// becomes 48000, not 8000.
bool SessionSettings::normalize()
{
    bool changed = false;
    if (sampleRate < 8000 || sampleRate > 192000) {
        sampleRate = 48000;
        changed = true;
    }
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32) {
        bitDepth = 32;
        changed = true;
    }
    const int count = masterChannels.channels;
    if (count != 1 && count != 2 && count != 6) {
        masterChannels = core::ChannelLayout{2, false};
        changed = true;
    } else if (masterChannels.discrete) {
        // The count itself is acceptable here, so it is kept and only the discrete layout is
        // replaced. A six-channel master is not cut down to two.
        masterChannels = core::fromChannelCount(count);
        changed = true;
    }
    const TempoMap map = normalizeTempoMap(tempo);
    if (map != tempo) {
        tempo = map;
        changed = true;
    }
    // The |= operator evaluates its right side even when `changed` is already true, so the level
    // is repaired in every case. A short-circuiting || could skip it.
    changed |= normalizeNumber(metronome.levelDb, 0.0, -144.0, 15.0);
    const int countIn = std::clamp(metronome.countInBars, 0, 16);
    if (countIn != metronome.countInBars) {
        metronome.countInBars = countIn;
        changed = true;
    }
    return changed;
}

bool SessionSettings::operator==(const SessionSettings &other) const
{
    return name == other.name && sampleRate == other.sampleRate && bitDepth == other.bitDepth
        && masterChannels.channels == other.masterChannels.channels
        && masterChannels.discrete == other.masterChannels.discrete && tempo == other.tempo
        && metronome == other.metronome && notes == other.notes;
}

// The pointer belongs to the snapshot and is valid only while the snapshot keeps that track. If an
// id repeats, the first entry is found.
const Track *SessionData::track(core::Id id) const
{
    for (const auto &t : tracks) {
        if (t->id == id)
            return t.get();
    }
    return nullptr;
}

int SessionData::trackIndex(core::Id id) const
{
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks[i]->id == id)
            return int(i);
    }
    return -1;
}

const Track *SessionData::master() const
{
    for (const auto &t : tracks) {
        if (t->kind == TrackKind::Master)
            return t.get();
    }
    return nullptr;
}

// A binary search, so it depends on the ascending order that detail::insertClip() keeps. In an
// unsorted list it could miss a clip that is there. Returns -1 for an unknown id.
int SessionData::clipIndex(core::Id id) const
{
    const auto it = std::lower_bound(clips.cbegin(), clips.cend(), id,
                                     [](const std::shared_ptr<Clip> &c, core::Id v) { return c->id < v; });
    if (it == clips.cend() || (*it)->id != id)
        return -1;
    return int(it - clips.cbegin());
}

const Clip *SessionData::clip(core::Id id) const
{
    const int i = clipIndex(id);
    return i < 0 ? nullptr : clips[i].get();
}

const MediaRef *SessionData::mediaRef(core::Id id) const
{
    for (const MediaRef &m : media) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

const Marker *SessionData::marker(core::Id id) const
{
    for (const Marker &m : markers) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

// A non-zero clip id decides the lookup, and the track and lane are then ignored. The result is
// null as soon as the clip, track or lane is not found.
const Envelope *SessionData::envelope(const EnvelopeRef &ref) const
{
    if (ref.clip != 0) {
        const Clip *c = clip(ref.clip);
        if (!c)
            return nullptr;
        return ref.pan ? &c->panEnvelope : &c->volumeEnvelope;
    }
    const Track *t = track(ref.track);
    const Lane *l = t ? t->lane(ref.lane) : nullptr;
    return l ? &l->envelope : nullptr;
}

// Follows the same precedence as envelope(): the clip if one is named, otherwise the track.
const EffectRack *SessionData::rack(const RackRef &ref) const
{
    if (ref.clip != 0) {
        const Clip *c = clip(ref.clip);
        return c ? &c->rack : nullptr;
    }
    const Track *t = track(ref.track);
    return t ? &t->rack : nullptr;
}

// Returns pointers into this snapshot, so they must not outlive it.
QList<const Clip *> SessionData::clipsOnTrack(core::Id trackId) const
{
    QList<const Clip *> result;
    for (const auto &c : clips) {
        if (c->track == trackId)
            result.append(c.get());
    }
    // The id settles what start and z leave equal, so with unique ids the order is fully
    // determined even though std::sort is not stable. crossfadesOnTrack() needs the order by
    // start.
    std::sort(result.begin(), result.end(), [](const Clip *a, const Clip *b) {
        if (a->start != b->start)
            return a->start < b->start;
        if (a->z != b->z)
            return a->z < b->z;
        return a->id < b->id;
    });
    return result;
}

// The end of the clip that reaches furthest, or 0 without clips. Markers do not count.
core::Frames SessionData::length() const
{
    core::Frames result = 0;
    for (const auto &c : clips)
        result = std::max(result, saturatingAdd(c->start, c->length));
    return result;
}

// Collects the named clips and their groups first, then walks the clip list, so the result is in
// list order, holds no repeats and drops unknown ids. If clips 1 and 3 share a group and 2 has
// none, asking for 3 and 2 returns 1, 2, 3.
QList<core::Id> SessionData::withGroups(const QList<core::Id> &clipIds) const
{
    QSet<core::Id> named;
    QSet<core::Id> groups;
    for (core::Id id : clipIds) {
        if (const Clip *c = clip(id)) {
            named.insert(id);
            if (c->group != 0)
                groups.insert(c->group);
        }
    }
    QList<core::Id> result;
    for (const auto &c : clips) {
        if (named.contains(c->id) || (c->group != 0 && groups.contains(c->group)))
            result.append(c->id);
    }
    return result;
}

// An ungrouped clip counts as a group of itself. Group 0 means no group, so matching on it would
// wrongly join all ungrouped clips.
QList<core::Id> SessionData::groupOf(core::Id clipId) const
{
    const Clip *c = clip(clipId);
    if (!c)
        return {};
    if (c->group == 0)
        return {clipId};
    QList<core::Id> result;
    for (const auto &other : clips) {
        if (other->group == c->group)
            result.append(other->id);
    }
    return result;
}

bool SessionData::isMediaUsed(core::Id mediaId) const
{
    return std::any_of(clips.cbegin(), clips.cend(),
                       [mediaId](const std::shared_ptr<Clip> &clip) { return clip->media == mediaId; });
}

// The media's length in frames at the session's sample rate, where 0 means it is not known. A file
// of 44100 frames at 44100 Hz is 48000 frames long in a 48000 Hz session.
core::Frames SessionData::mediaLength(core::Id mediaId) const
{
    const MediaRef *m = mediaRef(mediaId);
    if (!m || m->frames <= 0 || m->sampleRate <= 0)
        return 0;
    if (m->sampleRate == settings.sampleRate)
        return std::min(m->frames, kMaxFramePosition);
    if (settings.sampleRate <= 0)
        return 0;
    // Exact in 128 bits: a file's frame count times a rate overflows 64.
    const __int128 num = __int128(m->frames) * settings.sampleRate;
    // Adding half the divisor before dividing rounds to the nearest frame, and doubling both sides
    // keeps that half a whole number. For 100 frames from 44100 to 48000 Hz, 9644100 / 88200 gives
    // 109.
    const __int128 rounded = (2 * num + m->sampleRate) / (2 * __int128(m->sampleRate));
    return rounded > kMaxFramePosition ? kMaxFramePosition : core::Frames(rounded);
}

// The longest the clip may be on the timeline before its media runs out. With 1000 frames of
// media, offset 400 and stretch 0.5, 600 source frames remain and fill 300. Looped clips and media
// of unknown length have no limit.
core::Frames SessionData::maxClipLength(const Clip &c) const
{
    const core::Frames m = mediaLength(c.media);
    if (c.loop || m <= 0)
        return kNoLimit;
    core::Frames b = std::max<core::Frames>(saturatingSub(m, c.sourceOffset), 0);
    if (c.stretch != 1.0)
        b = roundBounded(double(b) * c.stretch);
    // Even an offset past the media's end allows one frame, so callers that take the minimum with
    // this value do not end up with an empty clip.
    return std::max<core::Frames>(b, 1);
}

// Ids above `limit` are passed over, not clamped: with ids 3, 9 and 500 and a limit of 100 the
// result is 9. Returns 0 if nothing qualifies.
core::Id SessionData::maxId(core::Id limit) const
{
    core::Id result = 0;
    const auto see = [&result, limit](core::Id id) {
        if (id <= limit)
            result = std::max(result, id);
    };
    for (const Marker &m : markers)
        see(m.id);
    for (const MediaRef &m : media)
        see(m.id);
    for (const auto &t : tracks) {
        see(t->id);
        for (const Send &s : t->sends)
            see(s.id);
        for (const EffectInstance &e : t->rack.effects)
            see(e.id);
        for (const Lane &l : t->lanes)
            see(l.id);
    }
    for (const auto &c : clips) {
        see(c->id);
        // Groups have no entry of their own, so their ids can only be found through the clips.
        // Leaving them out could let a number already in use as a group be taken as free.
        see(c->group);
        for (const EffectInstance &e : c->rack.effects)
            see(e.id);
    }
    return result;
}

// Lists where a track's signal goes, its main output first and each target once. The master and
// unknown tracks have no destinations.
QList<core::Id> SessionData::destinations(core::Id trackId) const
{
    QList<core::Id> result;
    const Track *t = track(trackId);
    if (!t || t->kind == TrackKind::Master)
        return result;
    const auto isBus = [this](core::Id id) {
        const Track *target = track(id);
        return target && target->kind == TrackKind::Bus;
    };
    // Only a bus counts as an explicit output. An output of 0, a missing track or a track of
    // another kind falls back to the master.
    if (t->output != 0 && isBus(t->output))
        result.append(t->output);
    else if (const Track *m = master())
        result.append(m->id);
    for (const Send &s : t->sends) {
        if (isBus(s.target) && !result.contains(s.target))
            result.append(s.target);
    }
    return result;
}

// Orders the tracks so that each comes after all those feeding it, by counting for each the inputs
// not yet placed.
QList<core::Id> SessionData::processingOrder() const
{
    const qsizetype n = tracks.size();
    QHash<core::Id, int> inDegree;
    QList<QList<core::Id>> feeds;
    feeds.reserve(n);
    for (const auto &t : tracks)
        inDegree.insert(t->id, 0);
    for (const auto &t : tracks) {
        feeds.append(destinations(t->id));
        for (core::Id d : feeds.last())
            ++inDegree[d];
    }
    QList<core::Id> result;
    std::vector<bool> emitted(static_cast<size_t>(n), false);
    bool progress = true;
    // Each pass goes through the list and places the tracks with no inputs left, which can free
    // others later in the same pass. For the list bus, track, master, where the track feeds the
    // bus, the first pass places only the track, and the second the bus and then the master. A
    // pass that places nothing ends the search.
    while (progress && result.size() < n) {
        progress = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (emitted[size_t(i)] || inDegree.value(tracks[i]->id) != 0)
                continue;
            emitted[size_t(i)] = true;
            progress = true;
            result.append(tracks[i]->id);
            for (core::Id d : feeds[i])
                --inDegree[d];
        }
    }
    // The tracks left over are on a routing loop or fed by one. No partial order is given out, so
    // an empty result with tracks present means a loop.
    if (result.size() < n)
        return {};
    return result;
}

bool SessionData::hasRoutingLoop() const
{
    // The same edges as destinations() and the same verdict as processingOrder(), in
    // linear time: commands ask after every routing change and the repair of a file
    // with thousands of buses asks many times.
    const qsizetype n = tracks.size();
    if (n == 0)
        return false;
    QHash<core::Id, const Track *> byId; // the first track of an id, as track() finds it
    QHash<core::Id, int> entries;        // list entries sharing an id
    byId.reserve(n);
    const Track *masterTrack = nullptr;
    for (const auto &t : tracks) {
        if (!byId.contains(t->id))
            byId.insert(t->id, t.get());
        ++entries[t->id];
        if (!masterTrack && t->kind == TrackKind::Master)
            masterTrack = t.get();
    }
    const auto isBus = [&byId](core::Id id) {
        const Track *t = byId.value(id, nullptr);
        return t && t->kind == TrackKind::Bus;
    };
    QHash<core::Id, QList<core::Id>> feeds;
    QHash<core::Id, qint64> inDegree;
    feeds.reserve(entries.size());
    // Edges are built once per id, not per list entry, so repeated ids have to be weighted by
    // their count. Two entries with one id feeding a bus give it a degree of 2, matching what
    // processingOrder() counts.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const Track *t = byId.value(it.key());
        QList<core::Id> to;
        if (t->kind != TrackKind::Master) {
            if (t->output != 0 && isBus(t->output))
                to.append(t->output);
            else if (masterTrack)
                to.append(masterTrack->id);
            for (const Send &s : t->sends) {
                if (isBus(s.target) && !to.contains(s.target))
                    to.append(s.target);
            }
        }
        for (core::Id d : std::as_const(to))
            inDegree[d] += it.value();
        feeds.insert(it.key(), to);
    }
    QList<core::Id> ready;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (inDegree.value(it.key()) == 0)
            ready.append(it.key());
    }
    qsizetype emitted = 0;
    while (!ready.isEmpty()) {
        // Taking from the back is cheap, and the order is free here because only the number of
        // placed tracks matters.
        const core::Id id = ready.takeLast();
        const int count = entries.value(id);
        emitted += count;
        for (core::Id d : feeds.value(id)) {
            qint64 &degree = inDegree[d];
            degree -= count;
            if (degree == 0)
                ready.append(d);
        }
    }
    // `emitted` adds up list entries, not ids, so it can be compared with the track count. Any
    // shortfall is a track on a loop or behind one.
    return emitted < n;
}

// Pairs each clip with an earlier one it overlaps, working from the clips as they are now. `used`
// lets a clip fade out into only one other, though it may also be the incoming side of another
// pair.
QList<Crossfade> SessionData::crossfadesOnTrack(core::Id trackId) const
{
    const QList<const Clip *> order = clipsOnTrack(trackId);
    std::vector<bool> used(static_cast<size_t>(order.size()), false);
    QList<Crossfade> result;
    for (qsizetype ci = 1; ci < order.size(); ++ci) {
        const Clip &c = *order[ci];
        if (!c.autoCrossfade || c.length <= 0)
            continue;
        qsizetype best = -1;
        for (qsizetype pi = 0; pi < ci; ++pi) {
            const Clip &p = *order[pi];
            if (used[size_t(pi)] || !p.autoCrossfade)
                continue;
            // Only a staggered overlap counts: the earlier clip must start first and end inside
            // the later one. Clips with equal starts, equal ends or one within the other form no
            // crossfade.
            if (!(p.start < c.start && c.start < p.end() && p.end() < c.end()))
                continue;
            // Of several candidates, the one reaching furthest into the clip wins. With equal ends
            // the first in track order stays.
            if (best < 0 || p.end() > order[best]->end())
                best = pi;
        }
        if (best < 0)
            continue;
        used[size_t(best)] = true;
        const Clip &p = *order[best];
        Crossfade x;
        x.track = trackId;
        x.outgoing = p.id;
        x.incoming = c.id;
        x.start = c.start;
        // The overlap sets both fade lengths in place of the clips' own, while the rest of each
        // fade is kept. Clips at 0 to 100 and 80 to 200 give a crossfade at 80 with length 20.
        x.length = p.end() - c.start;
        x.fadeOut = p.fadeOut;
        x.fadeOut.length = x.length;
        x.fadeIn = c.fadeIn;
        x.fadeIn.length = x.length;
        result.append(x);
    }
    return result;
}

// Each side is decided separately, so a clip can take its fade in from a crossfade and still use
// its own fade out.
EffectiveFades effectiveFades(const Clip &clip, const QList<Crossfade> &crossfades)
{
    EffectiveFades result;
    result.fadeIn = clip.fadeIn;
    result.fadeOut = clip.fadeOut;
    for (const Crossfade &x : crossfades) {
        if (x.incoming == clip.id) {
            result.fadeIn = x.fadeIn;
            result.inCrossfade = true;
        }
        if (x.outgoing == clip.id) {
            result.fadeOut = x.fadeOut;
            result.outCrossfade = true;
        }
    }
    return result;
}

EffectiveFades SessionData::effectiveFades(const Clip &c) const
{
    // The qualifier is needed because the member's name hides the free function of the same name.
    return model::effectiveFades(c, crossfadesOnTrack(c.track));
}

// Both ends of the window are included, so one starting at 100 with length 50 also accepts frame
// 150. An empty track list means all tracks.
QList<SnapPoint> SessionData::snapPoints(FrameRange window, const SnapOptions &options) const
{
    const core::Frames first = window.start;
    const core::Frames last = saturatingAdd(window.start, window.length);
    const auto inside = [&](core::Frames f) { return f >= first && f <= last; };
    QList<SnapPoint> result;
    if (options.clips) {
        for (const auto &c : clips) {
            if (options.excludeClips.contains(c->id))
                continue;
            if (!options.tracks.isEmpty() && !options.tracks.contains(c->track))
                continue;
            if (inside(c->start))
                result.append({c->start, SnapClipStart, c->id});
            const core::Frames end = saturatingAdd(c->start, c->length);
            if (inside(end))
                result.append({end, SnapClipEnd, c->id});
        }
    }
    if (options.markers) {
        for (const Marker &m : markers) {
            if (inside(m.start))
                result.append({m.start, SnapMarkerStart, m.id});
            const core::Frames end = saturatingAdd(m.start, m.length);
            // A marker without length would otherwise give its start twice.
            if (m.length > 0 && inside(end))
                result.append({end, SnapMarkerEnd, m.id});
        }
    }
    for (core::Frames f : options.extraFrames) {
        if (inside(f))
            result.append({f, SnapExtraFrame, 0});
    }
    // A stable sort keeps points on the same frame in the order they were gathered: clips, then
    // markers, then extra frames. snap() depends on this when distances are equal.
    std::stable_sort(result.begin(), result.end(),
                     [](const SnapPoint &a, const SnapPoint &b) { return a.frame < b.frame; });
    return result;
}

// Returns the nearest point within the tolerance, or the frame itself, marked as not snapped.
// Equal distances go to the earlier point in the sorted list: from frame 100, points at 95 and 105
// give 95. A negative tolerance turns snapping off.
SnapResult SessionData::snap(core::Frames frame, core::Frames tolerance, const SnapOptions &options) const
{
    SnapResult none{frame, false, 0, SnapExtraFrame, 0};
    if (tolerance < 0)
        return none;
    const core::Frames from = saturatingSub(frame, tolerance);
    const core::Frames to = saturatingAdd(frame, tolerance);
    const QList<SnapPoint> points = snapPoints(FrameRange{from, saturatingSub(to, from)}, options);
    const SnapPoint *best = nullptr;
    core::Frames bestDistance = kNoLimit;
    for (const SnapPoint &p : points) {
        const core::Frames d = distance(p.frame, frame);
        if (d <= tolerance && (!best || d < bestDistance)) {
            best = &p;
            bestDistance = d;
        }
    }
    SnapResult result = none;
    if (best)
        result = SnapResult{best->frame, true, best->frame, best->kind, best->id};
    // The grid is asked for its one nearest line instead of adding every line to the points. It
    // must be strictly closer to win, so from frame 100 a marker at 97 beats a grid line at 103.
    if (options.grid) {
        const core::Frames line = nearestGridLine(settings.tempo, settings.sampleRate, frame, options.gridStep);
        const core::Frames d = distance(line, frame);
        if (d <= tolerance && (!best || d < bestDistance))
            result = SnapResult{line, true, line, SnapGridLine, 0};
    }
    return result;
}

bool SessionData::operator==(const SessionData &other) const
{
    return settings == other.settings && markers == other.markers && media == other.media
        && sameRecords(tracks, other.tracks) && sameRecords(clips, other.clips);
}

// Copies the track if anyone else holds it, so a write does not show through in another snapshot.
// The copy replaces the pointer passed in, so write through the returned reference and not one
// obtained earlier.
Track &detachTrack(std::shared_ptr<Track> &track)
{
    if (track.use_count() != 1)
        track = std::make_shared<Track>(*track);
    return *track;
}

// Does the same for a clip. Detach only what is about to change, because a copied entry is no
// longer recognised as shared by its pointer.
Clip &detachClip(std::shared_ptr<Clip> &clip)
{
    if (clip.use_count() != 1)
        clip = std::make_shared<Clip>(*clip);
    return *clip;
}

// Numbers the tracks from 1 and gives the master the next id, so three audio tracks get 1 to 3 and
// the master 4. The count is held to 0 to 256, and with 0 the master stands alone.
SessionData newSessionData(const SessionSettings &settings, int audioTracks)
{
    SessionData data;
    data.settings = settings;
    data.settings.tempo = normalizeTempoMap(settings.tempo);
    const int count = std::clamp(audioTracks, 0, 256);
    // Audio tracks are mono only under a mono master. With any other layout, six channels
    // included, they start with two.
    const int channels = settings.masterChannels.channels == 1 ? 1 : 2;
    for (int i = 1; i <= count; ++i) {
        auto track = std::make_shared<Track>();
        track->id = core::Id(i);
        track->name = QStringLiteral("Track %1").arg(i);
        track->channels = core::ChannelLayout{channels, false};
        data.tracks.append(track);
    }
    auto master = std::make_shared<Track>();
    master->id = core::Id(count + 1);
    master->kind = TrackKind::Master;
    master->name = QStringLiteral("Master");
    master->channels = settings.masterChannels;
    data.tracks.append(master);
    return data;
}

// Counts the set bits among the lowest `count` ones. The mask 1101 in binary with a count of 3 is
// cut to 101 and gives 2.
int channelMaskCount(quint32 mask, int count)
{
    if (count <= 0)
        return 0;
    // Shifting a 32-bit value by 32 or more is undefined, so from 32 channels up the mask is used
    // whole.
    if (count < 32)
        mask &= (quint32(1) << count) - 1;
    return std::popcount(mask);
}

} // namespace cv::model
