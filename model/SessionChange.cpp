/*
 * Works out what differs between two session snapshots and which of the differences matter to
 * playback. diffSessions matches media, tracks and clips by id and hands each changed track or
 * clip to a compare function, which sorts the differing fields into flags. The two SessionChange
 * queries at the end read only those flags and lists, so a field left out of the comparisons goes
 * unnoticed by them. Media and tracks are matched through hashes, but clips are walked in step,
 * which needs both clip lists in ascending id order.
 */
#include "model/SessionChange.h"

#include "model/SessionData.h"

#include <QHash>

#include <algorithm>

namespace cv::model {

namespace {

bool sameLayout(const core::ChannelLayout &a, const core::ChannelLayout &b)
{
    return a.channels == b.channels && a.discrete == b.discrete;
}

// Compares what a lane does to the sound and leaves out its visibility, so that showing or hiding
// a lane does not count as an automation change.
bool sameTarget(const Lane &a, const Lane &b)
{
    return a.target == b.target && a.envelope == b.envelope && a.enabled == b.enabled;
}

// Expects two states of the same track that differ somewhere. A new Track field has to be added to
// one of these flags; otherwise its change yields an entry with no flag set.
TrackChange compareTracks(const Track &o, const Track &t)
{
    TrackChange c;
    c.id = t.id;
    c.mixChanged = o.volumeDb != t.volumeDb || o.pan != t.pan || o.mute != t.mute || o.solo != t.solo
        || o.soloSafe != t.soloSafe || o.phaseInvert != t.phaseInvert || !sameLayout(o.channels, t.channels)
        || o.kind != t.kind;
    c.routingChanged = o.output != t.output || !(o.sends == t.sends);
    c.rackChanged = !(o.rack == t.rack);
    c.inputChanged = o.recordArm != t.recordArm || o.inputMonitor != t.inputMonitor || !(o.input == t.input);
    c.displayChanged = o.name != t.name || o.color != t.color || o.height != t.height;
    c.automationChanged = o.automationMode != t.automationMode;
    if (!(o.lanes == t.lanes)) {
        QHash<core::Id, const Lane *> newLanes;
        for (const Lane &l : t.lanes) {
            newLanes.insert(l.id, &l);
            const Lane *old = o.lane(l.id);
            if (old && *old == l)
                continue;
            c.lanes.append(l.id);
            // The lane differs, but not in what it plays. It is still listed, and
            // automationChanged stays as it was, so hiding a lane alone does not reach playback.
            if (old && sameTarget(*old, l)) {
                if (old->visible != l.visible)
                    c.displayChanged = true;
                continue;
            }
            c.automationChanged = true;
            if (!old || old->visible != l.visible)
                c.displayChanged = true;
        }
        // Lanes of the old state that the new one lacks were removed, which changes both the
        // automation and the display.
        for (const Lane &l : o.lanes) {
            if (newLanes.contains(l.id))
                continue;
            c.lanes.append(l.id);
            c.automationChanged = true;
            c.displayChanged = true;
        }
        // The lane lists differ although no single lane was changed, added or removed, so only
        // their order did, and that is a matter of display.
        if (c.lanes.isEmpty())
            c.displayChanged = true;
    }
    return c;
}

FrameRange spanOf(const Clip &c)
{
    return FrameRange{c.start, c.length};
}

ClipChange compareClips(const Clip &o, const Clip &c)
{
    ClipChange r;
    r.id = c.id;
    r.track = c.track;
    r.previousTrack = o.track;
    r.moved = o.track != c.track || o.start != c.start || o.length != c.length;
    // Includes `moved`, so code that asks about playback needs to test audioChanged alone.
    r.audioChanged = r.moved || o.media != c.media || o.sourceOffset != c.sourceOffset || o.gainDb != c.gainDb
        || o.mute != c.mute || o.loop != c.loop || !(o.fadeIn == c.fadeIn) || !(o.fadeOut == c.fadeOut)
        || o.autoCrossfade != c.autoCrossfade || o.stretch != c.stretch || o.pitchSemitones != c.pitchSemitones
        || o.pitchCents != c.pitchCents || o.stretchQuality != c.stretchQuality
        || !(o.volumeEnvelope == c.volumeEnvelope) || !(o.panEnvelope == c.panEnvelope) || !(o.rack == c.rack);
    r.displayChanged = o.name != c.name || o.color != c.color || o.locked != c.locked || o.group != c.group
        || o.take != c.take || o.z != c.z;
    // The range covers the clip's old and new place and the time between them: a clip going from
    // {100, 50} to {400, 50} gives {100, 350}. A state of length 0 is left out, as its start would
    // stretch the range for nothing.
    if (o.length > 0 && c.length > 0) {
        const core::Frames start = std::min(o.start, c.start);
        const core::Frames end = std::max(o.start + o.length, c.start + c.length);
        r.range = FrameRange{start, end - start};
    } else if (o.length > 0) {
        r.range = spanOf(o);
    } else {
        r.range = spanOf(c);
    }
    return r;
}

} // namespace

SessionChange diffSessions(const SessionData &p, const SessionData &n)
{
    SessionChange change;
    const SessionSettings &ps = p.settings;
    const SessionSettings &ns = n.settings;
    change.settingsChanged = ps.sampleRate != ns.sampleRate || ps.bitDepth != ns.bitDepth
        || !sameLayout(ps.masterChannels, ns.masterChannels);
    change.tempoChanged = !(ps.tempo == ns.tempo);
    change.metronomeChanged = !(ps.metronome == ns.metronome);
    change.infoChanged = ps.name != ns.name || ps.notes != ns.notes;
    change.markersChanged = !(p.markers == n.markers);

    if (!(p.media == n.media)) {
        QHash<core::Id, const MediaRef *> old;
        for (const MediaRef &m : p.media)
            old.insert(m.id, &m);
        for (const MediaRef &m : n.media) {
            const auto it = old.constFind(m.id);
            const MediaRef *found = it == old.cend() ? nullptr : it.value();
            // Found media are taken out of the hash, so what remains in it at the end was removed.
            // `found` points into `p.media`, not into the hash, and stays valid after the erase.
            if (found)
                old.erase(it);
            if (!found || !(*found == m))
                change.mediaChanged.append(m.id);
        }
        for (const MediaRef &m : p.media) {
            if (old.contains(m.id))
                change.mediaChanged.append(m.id);
        }
        // Added, changed and removed media share this one list, ordered by id; a reader tells them
        // apart by looking the id up in the snapshots.
        std::sort(change.mediaChanged.begin(), change.mediaChanged.end());
    }

    if (!sameRecords(p.tracks, n.tracks)) {
        QHash<core::Id, const Track *> old;
        QList<core::Id> oldOrder;
        QList<core::Id> newOrder;
        for (const auto &t : p.tracks) {
            old.insert(t->id, t.get());
            oldOrder.append(t->id);
        }
        for (const auto &t : n.tracks) {
            newOrder.append(t->id);
            const auto it = old.constFind(t->id);
            if (it == old.cend()) {
                TrackChange added;
                added.id = t->id;
                added.added = true;
                change.tracks.append(added);
                continue;
            }
            const Track *o = it.value();
            old.erase(it);
            // Snapshots share the records of unchanged tracks, so equal pointers settle most cases
            // before the field by field comparison.
            if (o == t.get() || *o == *t)
                continue;
            change.tracks.append(compareTracks(*o, *t));
        }
        for (const auto &t : p.tracks) {
            if (!old.contains(t->id))
                continue;
            TrackChange removed;
            removed.id = t->id;
            removed.removed = true;
            change.tracks.append(removed);
        }
        // Also true when a track was added or removed, since the two id lists then differ as well.
        change.trackOrderChanged = oldOrder != newOrder;
    }

    if (!sameRecords(p.clips, n.clips)) {
        qsizetype i = 0;
        qsizetype j = 0;
        // Takes the lower id of the two lists at each step. With old ids 1, 2, 4 and new ids 1, 4,
        // 5, the pair 1 is compared, 2 is reported as removed, the pair 4 is compared and 5 is
        // reported as added. A list out of id order would turn unchanged clips into removals and
        // additions.
        while (i < p.clips.size() || j < n.clips.size()) {
            const Clip *o = i < p.clips.size() ? p.clips.at(i).get() : nullptr;
            const Clip *c = j < n.clips.size() ? n.clips.at(j).get() : nullptr;
            if (o && (!c || o->id < c->id)) {
                ClipChange r;
                r.id = o->id;
                r.track = o->track;
                r.previousTrack = o->track;
                r.removed = true;
                r.range = spanOf(*o);
                change.clips.append(r);
                ++i;
            } else if (c && (!o || c->id < o->id)) {
                ClipChange r;
                r.id = c->id;
                r.track = c->track;
                r.added = true;
                r.range = spanOf(*c);
                change.clips.append(r);
                ++j;
            } else {
                if (o != c && !(*o == *c))
                    change.clips.append(compareClips(*o, *c));
                ++i;
                ++j;
            }
        }
    }
    return change;
}

// Changes of markers, session name and notes, track order, track input and display do not count
// here.
bool SessionChange::affectsPlayback() const
{
    if (settingsChanged || tempoChanged || metronomeChanged || !mediaChanged.isEmpty())
        return true;
    for (const TrackChange &t : tracks) {
        if (t.added || t.removed || t.mixChanged || t.routingChanged || t.rackChanged || t.automationChanged)
            return true;
    }
    for (const ClipChange &c : clips) {
        if (c.added || c.removed || c.audioChanged)
            return true;
    }
    return false;
}

// Names each track once, in the order found. Settings, tempo, metronome and media changes belong
// to no track and are not reflected, so an empty list does not mean that affectsPlayback() is
// false.
QList<core::Id> SessionChange::tracksAffectingPlayback() const
{
    QList<core::Id> ids;
    const auto add = [&ids](core::Id id) {
        if (!ids.contains(id))
            ids.append(id);
    };
    for (const TrackChange &t : tracks) {
        if (t.added || t.removed || t.mixChanged || t.routingChanged || t.rackChanged || t.automationChanged)
            add(t.id);
    }
    // A clip's track of 0 is no track (an added clip has no previous one).
    for (const ClipChange &c : clips) {
        // A clip moved from track 3 to track 5 names both, because the old track has to stop
        // playing it.
        if (c.added || c.removed || c.audioChanged) {
            if (c.track != 0)
                add(c.track);
            if (c.previousTrack != 0)
                add(c.previousTrack);
        }
    }
    return ids;
}

} // namespace cv::model
