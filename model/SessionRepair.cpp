/*
 * Puts session data in order in place, so that ids do not clash and sends, outputs, lanes and
 * clips refer to things that exist. The steps run in a fixed order over one RepairContext, which
 * holds the data, the id counter, the ids claimed so far and the messages. The first to claim an
 * id keeps it; a later claimant gets a fresh one. Media and tracks are settled before the clips,
 * which are checked against both. Steps mostly work on copies and write back only on a difference,
 * so untouched records stay shared.
 */
#include "model/SessionRepair.h"

#include "model/RecordNormalize.h"

#include <QHash>

#include <algorithm>
#include <set>
#include <tuple>

namespace cv::model {

namespace {

// Kinds of the tracks by id, for lookups that would otherwise scan the track list once
// per track, send and clip. Ids are unique once the track list is repaired, and later
// steps change neither ids nor kinds.
using TrackKinds = QHash<core::Id, TrackKind>;

// Build this only after repairTrackList: with doubled ids, the later track would overwrite the
// kind of the earlier one.
TrackKinds trackKinds(const SessionData &data)
{
    TrackKinds kinds;
    kinds.reserve(data.tracks.size());
    for (const auto &t : data.tracks)
        kinds.insert(t->id, t->kind);
    return kinds;
}

// An unknown id answers false just like a track of another kind, so callers need no separate test
// for existence.
bool isBus(const TrackKinds &kinds, core::Id id)
{
    const auto it = kinds.constFind(id);
    return it != kinds.cend() && it.value() == TrackKind::Bus;
}

// The counter only ever goes up. With a counter of 5 and a highest id of 12 it becomes 13; a
// counter of 20 stays.
void raiseCounter(RepairContext &ctx)
{
    // Ids above the range are renumbered, so they do not raise the counter.
    ctx.counter = std::max(ctx.counter, ctx.data.maxId(kMaxSessionId) + 1);
}

void claimRackIds(RepairContext &ctx, EffectRack &rack)
{
    for (qsizetype i = 0; i < rack.effects.size(); ++i) {
        const core::Id id = ctx.claimId(rack.effects.at(i).id, QStringLiteral("An effect"));
        // Written only on a change, as a write through operator[] would detach a shared Qt list.
        if (id != rack.effects.at(i).id)
            rack.effects[i].id = id;
    }
}

// Comes before repairTrackList, which copies the master channels from these settings to the master
// track.
void repairSettings(RepairContext &ctx)
{
    if (ctx.data.settings.normalize())
        ctx.note(QStringLiteral("Session settings were out of range and have been corrected."));
}

// Clips of one group share its id, so claimId would wrongly renumber the second clip. The first
// pass therefore claims the ids in range without a message. Only then are fresh ids handed out, so
// that none of them meets a group still in use.
void claimGroups(RepairContext &ctx)
{
    for (const auto &c : ctx.data.clips) {
        if (c->group != 0 && c->group <= kMaxSessionId)
            ctx.claimSilently(c->group);
    }
    // A group id beyond the id range gets a new one, shared by the whole group.
    QHash<core::Id, core::Id> renamed;
    for (auto &c : ctx.data.clips) {
        if (c->group <= kMaxSessionId)
            continue;
        auto it = renamed.constFind(c->group);
        if (it == renamed.cend())
            it = renamed.insert(c->group, ctx.freshId());
        // The clip may be shared with other session data, so it is detached before the write.
        detachClip(c).group = it.value();
    }
}

// Clips are not rewritten when a medium gets a new id; they stay with the medium that kept the old
// one.
void repairMedia(RepairContext &ctx)
{
    QList<MediaRef> &media = ctx.data.media;
    for (qsizetype i = 0; i < media.size(); ++i) {
        const core::Id id = ctx.claimId(media.at(i).id, QStringLiteral("A media reference"));
        if (id != media.at(i).id)
            media[i].id = id;
    }
    // Sorting follows the claiming because new ids break the order. With ids 3, 3, 5 and a counter
    // of 6, claiming gives 3, 6, 5 and sorting gives 3, 5, 6.
    const auto byId = [](const MediaRef &a, const MediaRef &b) { return a.id < b.id; };
    if (!std::is_sorted(media.cbegin(), media.cend(), byId))
        std::stable_sort(media.begin(), media.end(), byId);
}

// Works on a copy and stores it only if it differs. Sorting comes last, since the steps before it
// can change the markers.
void repairMarkers(RepairContext &ctx)
{
    MarkerList markers = ctx.data.markers;
    for (Marker &m : markers) {
        normalizeMarker(m);
        m.id = ctx.claimId(m.id, QStringLiteral("A marker"));
    }
    sortMarkers(markers);
    if (markers != ctx.data.markers)
        ctx.data.markers = markers;
}

// Settles the track ids, then leaves exactly one master, placed last. The first master found
// stays; others become buses where they stand. Master 1, A, master 2, B turns into A, bus, B,
// master 1.
void repairTrackList(RepairContext &ctx)
{
    SessionData &data = ctx.data;
    QList<std::shared_ptr<Track>> tracks = data.tracks;
    for (auto &t : tracks) {
        const core::Id id = ctx.claimId(t->id, QStringLiteral("A track"));
        if (id != t->id)
            detachTrack(t).id = id;
    }
    std::shared_ptr<Track> master;
    QList<std::shared_ptr<Track>> ordered;
    for (auto &t : tracks) {
        if (t->kind != TrackKind::Master) {
            ordered.append(t);
        } else if (!master) {
            master = t;
        } else {
            detachTrack(t).kind = TrackKind::Bus;
            ctx.note(QStringLiteral("The session had a second master track; it became a bus."));
            ordered.append(t);
        }
    }
    if (!master) {
        master = std::make_shared<Track>();
        // Passing 0 asks claimId for a fresh id, and also notes that one was given.
        master->id = ctx.claimId(0, QStringLiteral("The missing master track"));
        master->kind = TrackKind::Master;
        master->name = QStringLiteral("Master");
        ctx.note(QStringLiteral("The session had no master track; one was added."));
    }
    // The session settings decide the master's channels; a stored track that disagrees is brought
    // in line without a message.
    const core::ChannelLayout layout = data.settings.masterChannels;
    if (master->channels.channels != layout.channels || master->channels.discrete != layout.discrete)
        detachTrack(master).channels = layout;
    ordered.append(master);
    // The lists hold shared pointers, which compare by address, so a new order, an added master or
    // a detached track each count as a difference.
    if (ordered != data.tracks)
        data.tracks = ordered;
}

// Repairs a copy of one track and stores it only if it differs. Ids are settled first, then the
// routing, then the size limits, and the lanes last, because a lane is valid only if the send or
// effect it names is still there.
void repairTrack(RepairContext &ctx, const TrackKinds &kinds, qsizetype index)
{
    SessionData &data = ctx.data;
    Track t = *data.tracks.at(index);
    const QString name = t.name;

    for (Send &s : t.sends)
        s.id = ctx.claimId(s.id, QStringLiteral("A send"));
    claimRackIds(ctx, t.rack);
    for (Lane &l : t.lanes)
        l.id = ctx.claimId(l.id, QStringLiteral("An automation lane"));

    // An output of 0 means the master. A track routed to itself, to an unknown id or to something
    // other than a bus falls back to it.
    if (t.output != 0 && (t.output == t.id || !isBus(kinds, t.output))) {
        t.output = 0;
        ctx.note(QStringLiteral("Track \"%1\" was routed to a track that does not exist; it now goes to the master.")
                     .arg(name));
    }
    // Runs backwards so that removing a send does not shift those still to be visited.
    for (qsizetype i = t.sends.size() - 1; i >= 0; --i) {
        const core::Id target = t.sends.at(i).target;
        if (target == t.id || !isBus(kinds, target)) {
            t.sends.removeAt(i);
            ctx.note(QStringLiteral("A send of track \"%1\" pointed at a bus that does not exist; it was removed.")
                         .arg(name));
        }
    }
    // Sends and effects that normalising would drop go first, each cut reported, so the
    // lanes below are checked against what the track really keeps.
    if (t.kind == TrackKind::Master)
        t.sends.clear();
    // Resizing cuts from the end, so the sends first in the list survive.
    if (t.sends.size() > Track::kMaxSends) {
        t.sends.resize(Track::kMaxSends);
        ctx.note(QStringLiteral("Track \"%1\" had more than 16 sends; the extra ones were removed.").arg(name));
    }
    if (t.rack.effects.size() > EffectRack::kMaxEffects) {
        t.rack.effects.resize(EffectRack::kMaxEffects);
        ctx.note(QStringLiteral("A rack of track \"%1\" held more than 16 effects; the extra ones were removed.")
                     .arg(name));
    }
    QList<Lane> lanes;
    // Targets already kept; a set, as a file may hold very many lanes.
    std::set<std::tuple<int, core::Id, core::Id, QString>> targets;
    // The target is recorded only for a valid lane, as the second test is skipped when the first
    // fails. Of several lanes on one target the first is kept, and the rest are dropped and
    // reported.
    for (const Lane &l : t.lanes) {
        if (t.isValidTarget(l.target)
            && targets.emplace(int(l.target.kind), l.target.send, l.target.effect, l.target.param).second) {
            lanes.append(l);
        } else {
            ctx.note(QStringLiteral("An automation lane of track \"%1\" had no valid target; it was removed.")
                         .arg(name));
        }
    }
    t.lanes = lanes;
    t.normalize();
    if (!(t == *data.tracks.at(index)))
        data.tracks[index] = std::make_shared<Track>(t);
}

// Needs the tracks repaired first: outputs and sends then lead only to buses, so a loop can run
// through nothing else and only buses have to be cut.
void breakRoutingLoops(RepairContext &ctx)
{
    SessionData &data = ctx.data;
    if (!data.hasRoutingLoop())
        return;
    // Buses that feed another bus are cut loose in list order until no loop is left.
    // Cutting more never makes a loop, so how many to cut is found by bisection: a file
    // with thousands of looping buses would make a test after each bus quadratic.
    QList<qsizetype> feeding;
    QList<std::shared_ptr<Track>> loose;
    for (qsizetype i = 0; i < data.tracks.size(); ++i) {
        const Track &t = *data.tracks.at(i);
        if (t.kind != TrackKind::Bus || (t.output == 0 && t.sends.isEmpty()))
            continue;
        Track cut = t;
        cut.output = 0;
        cut.sends.clear();
        // The sends are gone from this copy, so lanes on send levels have lost their targets.
        cut.lanes.removeIf([](const Lane &l) { return l.target.kind == TargetKind::SendLevel; });
        feeding.append(i);
        loose.append(std::make_shared<Track>(cut));
    }
    // Tries a cut on a separate SessionData, so the real tracks stay as they are until the count
    // is known. Copying the list copies pointers, not tracks.
    const auto loopsAfterCutting = [&](qsizetype count) {
        SessionData trial;
        trial.tracks = data.tracks;
        for (qsizetype j = 0; j < count; ++j)
            trial.tracks[feeding.at(j)] = loose.at(j);
        return trial.hasRoutingLoop();
    };
    // Loops remain after cutting `low` buses; none (or all are cut) after `high`.
    qsizetype low = 0;
    qsizetype high = feeding.size();
    // With eight feeding buses and three cuts needed, the tests are 4 (no loop, high is 4), 2
    // (loop, low is 2) and 3 (no loop, high is 3), and the search ends with three.
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        if (loopsAfterCutting(middle))
            low = middle;
        else
            high = middle;
    }
    for (qsizetype j = 0; j < high; ++j) {
        data.tracks[feeding.at(j)] = loose.at(j);
        ctx.note(QStringLiteral("Bus \"%1\" was part of a routing loop; it now goes to the master.").arg(loose.at(j)->name));
    }
}

// Drops clips without an audio track or without their medium, then repairs the rest. A dropped
// clip claims no ids, so it cannot force a new id on one that stays.
void repairClips(RepairContext &ctx, const TrackKinds &kinds)
{
    SessionData &data = ctx.data;
    QSet<core::Id> media;
    for (const MediaRef &m : data.media)
        media.insert(m.id);
    QList<std::shared_ptr<Clip>> clips;
    bool changed = false;
    for (const auto &original : std::as_const(data.clips)) {
        const auto kind = kinds.constFind(original->track);
        // The track must exist and be an audio track; a clip on a bus or the master is dropped
        // too.
        if (kind == kinds.cend() || kind.value() != TrackKind::Audio) {
            ctx.note(QStringLiteral("Clip \"%1\" was on a track that does not exist; it was removed.").arg(original->name));
            changed = true;
            continue;
        }
        if (!media.contains(original->media)) {
            ctx.note(QStringLiteral("Clip \"%1\" used media that is not in the session; it was removed.")
                         .arg(original->name));
            changed = true;
            continue;
        }
        Clip c = *original;
        c.id = ctx.claimId(c.id, QStringLiteral("A clip"));
        claimRackIds(ctx, c.rack);
        if (c.rack.effects.size() > EffectRack::kMaxEffects) {
            c.rack.effects.resize(EffectRack::kMaxEffects);
            ctx.note(QStringLiteral("A rack of clip \"%1\" held more than 16 effects; the extra ones were removed.")
                         .arg(c.name));
        }
        // Done before the length is measured, so that the limit is worked out from corrected
        // fields.
        c.normalize();
        // A clip ends within its media from its offset, as every edit holds it: a longer one
        // would render silence for as long as the file claims, up to the whole time line.
        if (const core::Frames most = data.maxClipLength(c); c.length > most) {
            ctx.note(QStringLiteral("Clip \"%1\" was longer than its media; it was shortened to fit.").arg(c.name));
            c.length = most;
            // Normalised again because the shorter length may affect other fields of the clip.
            c.normalize();
        }
        // An unchanged clip keeps its original pointer and so stays shared.
        if (c == *original) {
            clips.append(original);
        } else {
            clips.append(std::make_shared<Clip>(c));
            changed = true;
        }
    }
    const auto byId = [](const std::shared_ptr<Clip> &a, const std::shared_ptr<Clip> &b) { return a->id < b->id; };
    // New ids can break the order by id, which is restored here as it is for the media.
    if (!std::is_sorted(clips.cbegin(), clips.cend(), byId)) {
        std::stable_sort(clips.begin(), clips.end(), byId);
        changed = true;
    }
    if (changed)
        data.clips = clips;
}

} // namespace

// Without a counter from the caller, numbering runs on m_ownCounter; without a message list, notes
// are discarded.
RepairContext::RepairContext(SessionData &data, core::Id *counter, QStringList *messages)
    : data(data), counter(counter ? *counter : m_ownCounter), m_messages(messages)
{
}

// Finds a free id but does not claim it. Zero is skipped because it stands for no id. With 7 and 8
// claimed, a counter of 7 moves on to 9.
core::Id RepairContext::nextFree()
{
    while (counter == 0 || m_claimed.contains(counter))
        ++counter;
    return counter;
}

// Claims the id at once and steps past it, so two calls in a row cannot give the same one.
core::Id RepairContext::freshId()
{
    const core::Id given = nextFree();
    m_claimed.insert(given);
    counter = given + 1;
    return given;
}

// Returns the id to store: the given one if it is nonzero, in range and unclaimed, otherwise a
// fresh one with a note on the reason. If 4 is taken and the counter is 13, a second claim on 4
// returns 13. The caller must write the result back.
core::Id RepairContext::claimId(core::Id id, const QString &entity)
{
    if (id != 0 && id <= kMaxSessionId && !m_claimed.contains(id)) {
        m_claimed.insert(id);
        return id;
    }
    const core::Id given = freshId();
    if (id == 0)
        note(QStringLiteral("%1 had no id; it was given id %2.").arg(entity).arg(given));
    else if (id > kMaxSessionId)
        note(QStringLiteral("%1 had an id out of range (%2); it was given id %3.").arg(entity).arg(id).arg(given));
    else
        note(QStringLiteral("%1 reused id %2; it was given id %3.").arg(entity).arg(id).arg(given));
    return given;
}

void RepairContext::note(const QString &message)
{
    if (m_messages)
        m_messages->append(message);
}

void repairSession(SessionData &data, core::Id *counter, QStringList *messages)
{
    RepairContext ctx(data, counter, messages);
    // Raised before the first claim, so fresh ids start above those still waiting to be claimed by
    // later steps.
    raiseCounter(ctx);
    repairSettings(ctx);
    claimGroups(ctx);
    repairMedia(ctx);
    repairMarkers(ctx);
    repairTrackList(ctx);
    // Taken once ids and kinds are settled; it stays valid for the clips, as cutting loops changes
    // neither.
    const TrackKinds kinds = trackKinds(data);
    for (qsizetype i = 0; i < data.tracks.size(); ++i)
        repairTrack(ctx, kinds, i);
    breakRoutingLoops(ctx);
    repairClips(ctx, kinds);
    // Raised once more against the repaired data, so the counter ends above the ids now in use.
    raiseCounter(ctx);
}

} // namespace cv::model
