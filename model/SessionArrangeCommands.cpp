// Session commands that arrange clips on the timeline.

#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace cv::model {

using detail::addFrames;
using detail::sessionText;

namespace {

// Puts new clips into the session in id order and answers their ids, in the order given.
QList<core::Id> insertClips(SessionData &data, const QList<Clip> &clips)
{
    QList<core::Id> ids;
    for (const Clip &c : clips) {
        // The clips must carry their final ids by now, since the id read after the insert is the
        // one the caller gets back.
        detail::insertClip(data, c);
        ids.append(c.id);
    }
    return ids;
}

} // namespace

// Walks the session's clips instead of `clipIds`, so an id listed twice gives one copy, unknown
// ids are passed over, and the answered ids follow the order of the originals in the session, not
// that of the request. Locked clips can be duplicated too.
QList<core::Id> Session::duplicateClips(const QList<core::Id> &clipIds, core::Frames offset)
{
    if (!checkWritable())
        return {};
    SessionData copy = *data();
    // The copies wait here until the loop is done, because inserting them at once would change
    // `copy.clips` while it is being iterated.
    QList<Clip> copies;
    // Declared outside the loop so that all copies made by one command are renumbered against the
    // same map.
    QHash<core::Id, core::Id> groups;
    for (const auto &c : std::as_const(copy.clips)) {
        if (!clipIds.contains(c->id))
            continue;
        Clip dup = *c;
        detail::renumberClipCopy(dup, groups, [this] { return takeId(); });
        // Each copy is held at 0 by itself: with an offset of -400, originals at 100 and 600 give
        // copies at 0 and 200, so their distance shrinks from 500 to 200. moveClips limits the
        // common delta instead and keeps the distances.
        dup.start = std::max<core::Frames>(addFrames(c->start, offset), 0);
        // The copy of a locked clip starts unlocked, so that moveClips and rippleDelete, which
        // pass over locked clips, can work on it.
        dup.locked = false;
        dup.z = c->z + 1;
        dup.normalize();
        copies.append(dup);
    }
    if (copies.isEmpty()) {
        setLastError(sessionText("The clip does not exist."));
        return {};
    }
    const QList<core::Id> ids = insertClips(copy, copies);
    commitIfChanged(sessionText("Duplicate Clips"), copy);
    return ids;
}

// Repeated, zero and unknown ids do not count towards the two clips needed. A new group id is
// taken unless the selection is exactly an existing group. With group 7 on clips 1, 2 and 3,
// grouping 1 and 2 gives those two a new id and leaves clip 3 in group 7.
core::Id Session::groupClips(const QList<core::Id> &clipIds)
{
    if (!checkWritable())
        return 0;
    SessionData copy = *data();
    QList<core::Id> members;
    for (core::Id id : clipIds) {
        if (id != 0 && copy.clip(id) && !members.contains(id))
            members.append(id);
    }
    if (members.size() < 2) {
        setLastError(sessionText("Select two or more clips to group."));
        return 0;
    }
    // Every id in `members` was found in `copy` above, so the lookups from here on need no null
    // check.
    const core::Id existing = copy.clip(members.first())->group;
    if (existing != 0) {
        const bool same = std::all_of(members.cbegin(), members.cend(),
                                      [&](core::Id id) { return copy.clip(id)->group == existing; });
        if (same) {
            // `members` is in the order of the request, so both lists are sorted to compare their
            // content alone. A match answers the group id already in use, without taking one from
            // the counter or adding a step.
            QList<core::Id> all = copy.groupOf(members.first());
            QList<core::Id> sorted = members;
            std::sort(all.begin(), all.end());
            std::sort(sorted.begin(), sorted.end());
            if (all == sorted)
                return existing;
        }
    }
    const core::Id group = takeId();
    // The copied session shares its clip records with the snapshot through shared pointers. The
    // clips are therefore fetched with clipForEdit, so that the snapshot and the undo steps keep
    // the old group.
    for (core::Id id : std::as_const(members))
        clipForEdit(copy, id)->group = group;
    commitIfChanged(sessionText("Group Clips"), copy);
    return group;
}

// Clears the group of the listed clips alone; members of the same group that are not listed keep
// its id.
bool Session::ungroupClips(const QList<core::Id> &clipIds)
{
    return applyClipsEdit(clipIds, sessionText("Ungroup Clips"), [](Clip &c) { c.group = 0; });
}

// Moves the unlocked clips as one block, in time and across audio tracks. Locked clips among them
// stay behind without an error; the lock refuses the call only when there is no unlocked clip to
// move. When none of the ids is known, the call succeeds with nothing done.
bool Session::moveClips(const QList<core::Id> &clipIds, core::Frames delta, int trackDelta)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    QList<core::Id> moving;
    bool lockedNamed = false;
    for (core::Id id : clipIds) {
        const Clip *c = id != 0 ? copy.clip(id) : nullptr;
        if (!c || moving.contains(id))
            continue;
        if (c->locked)
            lockedNamed = true;
        else
            moving.append(id);
    }
    if (moving.isEmpty()) {
        if (lockedNamed) {
            setLastError(sessionText("The clips are locked."));
            return false;
        }
        return true;
    }
    core::Frames earliest = copy.clip(moving.first())->start;
    for (core::Id id : std::as_const(moving))
        earliest = std::min(earliest, copy.clip(id)->start);
    // The limit falls on the common delta, so the clips keep their distances. For clips at 100 and
    // 250 and a delta of -300, the delta becomes -100 and they land on 0 and 150.
    delta = std::max(addFrames(0, delta), -earliest);
    if (delta == 0 && trackDelta == 0)
        return true;
    // Track steps are counted over the audio tracks alone: with an audio track, a bus and another
    // audio track in that order, a trackDelta of 1 takes a clip from the first track to the third.
    QList<core::Id> audioTracks;
    for (const auto &t : std::as_const(copy.tracks)) {
        if (t->kind == TrackKind::Audio)
            audioTracks.append(t->id);
    }
    for (core::Id id : std::as_const(moving)) {
        Clip *c = clipForEdit(copy, id);
        if (trackDelta != 0) {
            const qsizetype position = audioTracks.indexOf(c->track);
            const qint64 target = qint64(position) + trackDelta;
            // The position is tested as well as the target, because -1 (not on an audio track)
            // plus a trackDelta of 1 would pass as the first audio track. One clip that does not
            // fit refuses the whole move; clips already changed by this loop exist only in `copy`,
            // which is dropped.
            if (position < 0 || target < 0 || target >= audioTracks.size()) {
                setLastError(sessionText("The clips cannot move beyond the first or last audio track."));
                return false;
            }
            c->track = audioTracks.at(target);
        }
        c->start += delta;
        c->normalize();
    }
    return commitIfChanged(sessionText("Move Clips"), copy);
}

bool Session::moveClipsToTrack(const QList<core::Id> &clipIds, core::Id trackId)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    const Track *target = copy.track(trackId);
    if (!target || target->kind != TrackKind::Audio) {
        setLastError(sessionText("Clips go on audio tracks."));
        return false;
    }
    bool lockedNamed = false;
    bool moved = false;
    for (core::Id id : clipIds) {
        const Clip *c = id != 0 ? copy.clip(id) : nullptr;
        if (!c)
            continue;
        if (c->locked) {
            lockedNamed = true;
            continue;
        }
        // Set also for a clip that is on the target track already, so a request of such clips and
        // locked ones succeeds without a step instead of being refused as locked.
        moved = true;
        if (c->track != trackId)
            clipForEdit(copy, id)->track = trackId;
    }
    if (!moved && lockedNamed) {
        setLastError(sessionText("The clips are locked."));
        return false;
    }
    return commitIfChanged(sessionText("Move Clips"), copy);
}

bool Session::deleteClips(const QList<core::Id> &clipIds)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    // This drops only the copy's pointers to the clips. The undo steps hold their own, which is
    // how undo brings the clips back. If no id matches, the list stays equal and the call succeeds
    // without a step.
    copy.clips.removeIf([&clipIds](const std::shared_ptr<Clip> &c) { return clipIds.contains(c->id); });
    return commitIfChanged(sessionText("Delete Clips"), copy);
}

// Collects the time of the deleted clips per track, then moves the unlocked clips left on those
// tracks by the deleted time that lay before their start. Other tracks, locked clips, automation
// lanes and markers stay as they are.
bool Session::rippleDelete(const QList<core::Id> &clipIds)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    QSet<core::Id> taken;
    bool lockedNamed = false;
    std::map<core::Id, std::vector<FrameRange>> gaps;
    for (core::Id id : clipIds) {
        const Clip *c = id != 0 ? copy.clip(id) : nullptr;
        if (!c || taken.contains(id))
            continue;
        if (c->locked) {
            lockedNamed = true;
            continue;
        }
        taken.insert(id);
        gaps[c->track].push_back({c->start, c->length});
    }
    if (taken.isEmpty()) {
        if (lockedNamed) {
            setLastError(sessionText("The clips are locked."));
            return false;
        }
        return true;
    }
    for (auto &[track, list] : gaps) {
        // Joining looks only at the last joined range, so the list must be in order of start.
        // Without joining, time shared by overlapping clips would count twice: {100, 50} and {120,
        // 60} become {100, 80}, not 110 frames.
        std::sort(list.begin(), list.end(), [](const FrameRange &a, const FrameRange &b) { return a.start < b.start; });
        std::vector<FrameRange> joined;
        for (const FrameRange &g : list) {
            if (!joined.empty() && g.start <= joined.back().start + joined.back().length) {
                FrameRange &last = joined.back();
                last.length = std::max(last.start + last.length, g.start + g.length) - last.start;
            } else {
                joined.push_back(g);
            }
        }
        list = joined;
    }
    copy.clips.removeIf([&taken](const std::shared_ptr<Clip> &c) { return taken.contains(c->id); });
    for (auto &c : copy.clips) {
        const auto it = gaps.find(c->track);
        if (c->locked || it == gaps.end())
            continue;
        core::Frames shift = 0;
        for (const FrameRange &g : it->second) {
            // The part of the gap before the clip's start, negative when the gap begins later.
            // With the gap {100, 80}, a clip at 200 moves by 80 to 120 and a clip at 150 by 50 to
            // 100. The start is changed only after the loop, as each gap is measured against the
            // original position.
            const core::Frames before = std::min(g.start + g.length, c->start) - g.start;
            if (before >= 1)
                shift += before;
        }
        if (shift > 0)
            detachClip(c).start -= shift;
    }
    return commitIfChanged(sessionText("Ripple Delete"), copy);
}

namespace {

// Cuts [b, e) out of the listed tracks: clips after it move left, clips across it are
// split, lanes lose the keys inside it. `takeId` numbers the pieces that need new ids.
void rippleCut(SessionData &copy, core::Frames b, core::Frames e, const QList<core::Id> &trackIds,
               const std::function<core::Id()> &takeId)
{
    // Both callers ensure 0 <= b < e, so `n` is at least 1 and no clip is moved to the left of
    // `b`.
    const core::Frames n = e - b;
    QList<std::shared_ptr<Clip>> kept;
    QList<Clip> added;
    // The end is exclusive: a clip that ends at `b` is left alone and one that starts at `e` only
    // moves. Each entry of `kept` stands where its original stood, so the list keeps its order;
    // pieces with new ids wait in `added`.
    for (const auto &shared : std::as_const(copy.clips)) {
        const Clip &c = *shared;
        if (!trackIds.contains(c.track) || c.locked || c.end() <= b) {
            kept.append(shared);
            continue;
        }
        if (c.start >= e) {
            Clip moved = c;
            moved.start -= n;
            kept.append(std::make_shared<Clip>(moved));
        } else if (c.start >= b && c.end() <= e) {
            // inside the range: removed
        } else if (c.start >= b) {
            Clip right;
            c.split(e, nullptr, &right);
            // Only one piece survives here, so it keeps the clip's id, and diffSessions reports a
            // changed clip instead of a removed and an added one.
            right.id = c.id;
            right.start = b;
            kept.append(std::make_shared<Clip>(right));
        } else if (c.end() > e) {
            Clip left;
            Clip rest;
            Clip last;
            // With b = 100 and e = 150, a clip from 50 to 300 leaves `left` from 50 to 100 and
            // `last` from 150 to 300, which is then moved to start at 100.
            c.split(b, &left, &rest);
            rest.split(e, nullptr, &last);
            kept.append(std::make_shared<Clip>(left));
            // Both ends of the clip live on, so the later one and its effects need ids of their
            // own.
            last.id = takeId();
            for (EffectInstance &fx : last.rack.effects)
                fx.id = takeId();
            last.start = b;
            added.append(last);
        } else {
            Clip left;
            c.split(b, &left, nullptr);
            kept.append(std::make_shared<Clip>(left));
        }
    }
    copy.clips = kept;
    for (const Clip &c : std::as_const(added))
        detail::insertClip(copy, c);
    for (auto &t : copy.tracks) {
        if (!trackIds.contains(t->id) || t->lanes.isEmpty())
            continue;
        // The keys are cut in a copy of the lanes that is written back only when it differs, so a
        // track without a change keeps sharing its record with the snapshot.
        QList<Lane> lanes = t->lanes;
        for (Lane &l : lanes)
            l.envelope.removeTime({b, n});
        if (!(lanes == t->lanes))
            detachTrack(t).lanes = lanes;
    }
}

} // namespace

bool Session::rippleDeleteTime(FrameRange range, const QList<core::Id> &trackIds)
{
    if (!checkWritable())
        return false;
    // The end is worked out before the start is raised to 0, so the part of a range that lies
    // before 0 shortens the cut instead of shifting it to the right.
    const core::Frames end = addFrames(detail::boundPosition(range.start), range.length);
    const core::Frames s = std::max<core::Frames>(detail::boundPosition(range.start), 0);
    // An empty range, a negative length or a range wholly before 0 leaves nothing to cut and
    // counts as success.
    if (end - s < 1)
        return true;
    SessionData copy = *data();
    rippleCut(copy, s, end, trackIds, [this] { return takeId(); });
    return commitIfChanged(sessionText("Ripple Delete Time"), copy);
}

bool Session::rippleDeleteTimeAllTracks(FrameRange range)
{
    if (!checkWritable())
        return false;
    const core::Frames end = addFrames(detail::boundPosition(range.start), range.length);
    const core::Frames s = std::max<core::Frames>(detail::boundPosition(range.start), 0);
    if (end - s < 1)
        return true;
    SessionData copy = *data();
    // Tracks of every kind are listed, since a track without clips can still have lanes that must
    // lose the same time.
    QList<core::Id> all;
    for (const auto &t : std::as_const(copy.tracks))
        all.append(t->id);
    rippleCut(copy, s, end, all, [this] { return takeId(); });
    // The markers get the same limited range as the clips and lanes. All three go into one commit,
    // so a single undo restores them together.
    const MarkerList markers = markersAfterDelete(copy.markers, {s, end - s});
    if (!(markers == copy.markers))
        copy.markers = markers;
    return commitIfChanged(sessionText("Ripple Delete Time in All Tracks"), copy);
}

// Answers the ids of the right pieces only. Unknown, locked and unsplittable clips are passed
// over, and the call is refused only when no clip at all was split.
QList<core::Id> Session::splitClips(const QList<core::Id> &clipIds, core::Frames frame)
{
    if (!checkWritable())
        return {};
    SessionData copy = *data();
    QList<Clip> rights;
    for (core::Id id : clipIds) {
        const int index = id != 0 ? copy.clipIndex(id) : -1;
        if (index < 0 || copy.clips.at(index)->locked)
            continue;
        Clip left;
        Clip right;
        if (!copy.clips.at(index)->split(frame, &left, &right))
            continue;
        // The left piece goes into the original's slot as a new record, so list positions hold
        // during the loop and the old snapshot keeps the whole clip.
        copy.clips[index] = std::make_shared<Clip>(left);
        right.id = takeId();
        for (EffectInstance &e : right.rack.effects)
            e.id = takeId();
        rights.append(right);
    }
    if (rights.isEmpty()) {
        setLastError(sessionText("No clip can be split at that position."));
        return {};
    }
    const QList<core::Id> ids = insertClips(copy, rights);
    commitIfChanged(sessionText("Split Clips"), copy);
    return ids;
}

namespace {

// Raises (front) or lowers (back) each listed clip past the unlisted clips of its track.
void restack(SessionData &copy, const QList<core::Id> &clipIds, bool front)
{
    for (core::Id id : clipIds) {
        const int index = id != 0 ? copy.clipIndex(id) : -1;
        if (index < 0)
            continue;
        const Clip &c = *copy.clips.at(index);
        bool any = false;
        int bound = 0;
        // Finds the highest z (front) or the lowest (back) among the unlisted clips of the track.
        // With unlisted values 2 and 5, a listed clip at 3 goes to 6 in front or to 1 at the back,
        // while one at 9 stays at 9 when brought to front.
        for (const auto &other : std::as_const(copy.clips)) {
            if (other->track != c.track || clipIds.contains(other->id))
                continue;
            bound = !any ? other->z : front ? std::max(bound, other->z) : std::min(bound, other->z);
            any = true;
        }
        // With no unlisted clip on the track there is nothing to pass, and the clip keeps its
        // value.
        if (!any)
            continue;
        if (front && c.z <= bound)
            detachClip(copy.clips[index]).z = bound + 1;
        else if (!front && c.z >= bound)
            detachClip(copy.clips[index]).z = bound - 1;
    }
}

} // namespace

bool Session::bringToFront(const QList<core::Id> &clipIds)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    // Clips already past the others are not changed, so repeating the command succeeds without a
    // step.
    restack(copy, clipIds, true);
    return commitIfChanged(sessionText("Bring to Front"), copy);
}

bool Session::sendToBack(const QList<core::Id> &clipIds)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    restack(copy, clipIds, false);
    return commitIfChanged(sessionText("Send to Back"), copy);
}

} // namespace cv::model
