// Session commands that add, copy, delete, reorder and edit tracks.

#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"
#include "model/SessionRules.h"

#include <QHash>
#include <QSet>

#include <cmath>

namespace cv::model {

using detail::sessionText;

// `index` is the wanted place in the track list; a negative one, or one past the master, puts the
// track directly above the master. Refusals come before takeId, so they use up no id.
core::Id Session::addTrack(TrackKind kind, const core::ChannelLayout &layout, const QString &name, int index)
{
    if (!checkWritable())
        return 0;
    if (kind == TrackKind::Master) {
        setLastError(sessionText("A session has exactly one master track."));
        return 0;
    }
    if (layout.channels < 1 || layout.channels > kMaxTrackChannels) {
        setLastError(sessionText("A track has 1 to %1 channels.").arg(kMaxTrackChannels));
        return 0;
    }
    SessionData copy = *data();
    Track t;
    t.id = takeId();
    t.kind = kind;
    t.channels = layout;
    t.input = InputSource{};
    t.output = 0;
    t.automationMode = AutomationMode::Read;
    if (!name.isEmpty()) {
        t.name = name;
    } else {
        // The number is a count of tracks of the same kind plus one, not a search for a free name:
        // with three audio tracks the next is "Track 4", however those three are named.
        const auto n = std::count_if(copy.tracks.cbegin(), copy.tracks.cend(),
                                     [kind](const std::shared_ptr<Track> &other) { return other->kind == kind; });
        t.name = (kind == TrackKind::Bus ? sessionText("Bus %1") : sessionText("Track %1")).arg(n + 1);
    }
    t.normalize();
    // The master is the last track, so inserting at its index pushes it down by one. With four
    // tracks `last` is 3: an index of -1 or 9 becomes 3, and the master moves to 4. In an empty
    // list the index becomes 0.
    const int last = int(copy.tracks.size()) - 1;
    if (index < 0 || index > last)
        index = std::max(last, 0);
    copy.tracks.insert(index, std::make_shared<Track>(t));
    commitIfChanged(sessionText("Add Track"), copy);
    return t.id;
}

core::Id Session::duplicateTrack(core::Id trackId)
{
    if (!checkWritable())
        return 0;
    SessionData copy = *data();
    const int index = copy.trackIndex(trackId);
    if (index < 0) {
        setLastError(sessionText("The track does not exist."));
        return 0;
    }
    const Track &source = *copy.tracks.at(index);
    if (source.kind == TrackKind::Master) {
        setLastError(sessionText("The master track cannot be duplicated."));
        return 0;
    }
    // A copy by value still carries the source's ids for sends, effects and lanes. Ids are unique
    // in a session, so each gets a new one below before the copy is inserted.
    Track t = source;
    t.id = takeId();
    // Old id to new id, filled before the lanes are visited so that their targets can follow the
    // renumbered sends and effects.
    QHash<core::Id, core::Id> sendIds;
    QHash<core::Id, core::Id> effectIds;
    for (Send &s : t.sends) {
        const core::Id id = takeId();
        sendIds.insert(s.id, id);
        s.id = id;
    }
    for (EffectInstance &e : t.rack.effects) {
        const core::Id id = takeId();
        effectIds.insert(e.id, id);
        e.id = id;
    }
    for (Lane &l : t.lanes) {
        l.id = takeId();
        // An id without an entry becomes 0, which also covers the target field that the lane's
        // kind does not use. Keeping the old id would leave the lane pointing at the source
        // track's send.
        l.target.send = sendIds.value(l.target.send, 0);
        l.target.effect = effectIds.value(l.target.effect, 0);
    }
    t.name = sessionText("%1 Copy").arg(source.name);
    t.solo = false;
    t.recordArm = false;
    // The source is not the master, so index + 1 is at most the master's place and the master
    // stays last.
    copy.tracks.insert(index + 1, std::make_shared<Track>(t));

    // One map serves the whole loop, so clips that share a group on the source can share a new one
    // on the copy; a map per clip would lose that link.
    QHash<core::Id, core::Id> groups;
    for (const Clip *c : copy.clipsOnTrack(trackId)) {
        Clip dup = *c;
        detail::renumberClipCopy(dup, groups, [this] { return takeId(); });
        dup.track = t.id;
        detail::insertClip(copy, dup);
    }
    commitIfChanged(sessionText("Duplicate Track"), copy);
    return t.id;
}

bool Session::deleteTracks(const QList<core::Id> &trackIds)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    QSet<core::Id> doomed;
    for (core::Id id : trackIds) {
        // Unknown ids are skipped. Leaving 0 out of `doomed` matters below, where an output of 0
        // means the master and must not count as a deleted target.
        const Track *t = id != 0 ? copy.track(id) : nullptr;
        if (!t)
            continue;
        // A master anywhere in the list refuses the whole call, even after valid ids, and nothing
        // has been removed from the copy yet.
        if (t->kind == TrackKind::Master) {
            setLastError(sessionText("The master track cannot be deleted."));
            return false;
        }
        doomed.insert(id);
    }
    // Nothing to delete counts as success, without a commit.
    if (doomed.isEmpty())
        return true;
    copy.tracks.removeIf([&doomed](const std::shared_ptr<Track> &t) { return doomed.contains(t->id); });
    copy.clips.removeIf([&doomed](const std::shared_ptr<Clip> &c) { return doomed.contains(c->track); });
    // The remaining tracks may still route to a deleted bus. If bus 7 goes, a track with output 7
    // falls back to 0, the master, and its sends to 7 disappear.
    for (auto &shared : copy.tracks) {
        const bool output = doomed.contains(shared->output);
        const bool sends = std::any_of(shared->sends.cbegin(), shared->sends.cend(),
                                       [&doomed](const Send &s) { return doomed.contains(s.target); });
        // Tracks that do not refer to a deleted one are left shared with the live session.
        if (!output && !sends)
            continue;
        Track &t = detachTrack(shared);
        if (output)
            t.output = 0;
        t.sends.removeIf([&doomed](const Send &s) { return doomed.contains(s.target); });
        // Has to follow the removal of the sends, as lanes for their levels lose their target only
        // then.
        t.pruneLanes();
    }
    return commitIfChanged(sessionText("Delete Tracks"), copy);
}

bool Session::moveTrack(core::Id trackId, int index)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    const int from = copy.trackIndex(trackId);
    if (from < 0) {
        setLastError(sessionText("The track does not exist."));
        return false;
    }
    if (copy.tracks.at(from)->kind == TrackKind::Master) {
        setLastError(sessionText("The master track stays at the bottom."));
        return false;
    }
    // The last index belongs to the master, so the lowest place for another track is size - 2.
    // With five tracks the range is 0 to 3, and a request for 9 gives 3.
    const int to = std::clamp(index, 0, std::max(int(copy.tracks.size()) - 2, 0));
    // A move to the same place succeeds without a commit.
    if (to == from)
        return true;
    copy.tracks.move(from, to);
    return commitIfChanged(sessionText("Reorder Tracks"), copy);
}

namespace {

// New ids for the records that `before` did not hold, have none or repeat an earlier
// record's id: a record brought in from another track would otherwise share its id.
// Returns the new id of each brought-in id (its first holder), for the lanes that name it.
template <typename T, typename TakeId>
QHash<core::Id, core::Id> renumberStrangers(QList<T> &records, const QList<T> &before, TakeId takeId)
{
    // With `before` holding 4 and 5 and `records` holding 4, 9, 4, 0, the first 4 stays, and 9,
    // the second 4 and 0 get new ids, say 20, 21 and 22. The returned map is then just 9 to 20.
    QSet<core::Id> own;
    for (const T &r : before)
        own.insert(r.id);
    QSet<core::Id> seen;
    QHash<core::Id, core::Id> brought;
    for (T &r : records) {
        if (r.id != 0 && own.contains(r.id) && !seen.contains(r.id)) {
            seen.insert(r.id);
            continue;
        }
        const core::Id fresh = takeId();
        // A repeat of the track's own id stays out of the map, because a lane naming it means the
        // first holder, which kept the id. The second holder of a brought-in id is left out for
        // the same reason.
        if (r.id != 0 && !own.contains(r.id) && !brought.contains(r.id))
            brought.insert(r.id, fresh);
        r.id = fresh;
        seen.insert(fresh);
    }
    return brought;
}

} // namespace

// Lets the caller change a track freely, then brings the result back under the session's rules:
// identity restored, foreign ids renumbered, lanes matched up, routing and limits checked. The
// steps depend on their order, and returning false from the lambda at any of them refuses the
// edit.
bool Session::editTrack(core::Id trackId, const QString &undoText, const std::function<bool(Track &)> &edit)
{
    return applyTrackEdit(trackId, undoText, [&](Track &track, SessionData &copy) {
        // A full copy from before the callback, needed to restore the fixed fields and to tell the
        // track's own records from those brought in.
        const Track before = track;
        if (!edit(track)) {
            // The callback's refusal carries no text, so an error left from an earlier command is
            // cleared.
            setLastError({});
            return false;
        }
        const core::Id id = before.id;
        const TrackKind kind = before.kind;
        // The callback may have assigned a whole other track over this one, so id and kind are
        // written back.
        track.id = id;
        track.kind = kind;
        // The master's layout is the session's master layout, set only with the settings.
        if (kind == TrackKind::Master)
            track.channels = before.channels;
        const auto take = [this] { return takeId(); };
        // Sends and effects come first, as their maps are needed to redirect the lanes; the map of
        // the lanes themselves is not used.
        const QHash<core::Id, core::Id> sends = renumberStrangers(track.sends, before.sends, take);
        const QHash<core::Id, core::Id> effects = renumberStrangers(track.rack.effects, before.rack.effects, take);
        renumberStrangers(track.lanes, before.lanes, take);
        for (Lane &l : track.lanes) {
            // The second argument keeps an id that was not brought in, so lanes on the track's own
            // sends and effects stay as they are. Just the field of the lane's kind is redirected.
            if (l.target.kind == TargetKind::SendLevel)
                l.target.send = sends.value(l.target.send, l.target.send);
            else if (l.target.kind == TargetKind::EffectParam)
                l.target.effect = effects.value(l.target.effect, l.target.effect);
        }
        // One lane per target, the first kept, as a loaded session would have it.
        QList<AutomationTarget> targets;
        // Runs after the redirection, because targets can be compared only once their ids are
        // final.
        track.lanes.removeIf([&targets](const Lane &l) {
            if (targets.contains(l.target))
                return true;
            targets.append(l.target);
            return false;
        });
        if (kind == TrackKind::Master && !track.sends.isEmpty()) {
            setLastError(sessionText("The master track has no sends."));
            return false;
        }
        for (const Send &s : std::as_const(track.sends)) {
            if (!isValidSendTarget(copy, id, s.target)) {
                setLastError(sessionText("A send goes to a bus."));
                return false;
            }
        }
        if (!isValidOutput(copy, id, track.output)) {
            setLastError(sessionText("A track's output is a bus or the master."));
            return false;
        }
        // Counted before normalize, so the limits apply to what the callback left and an excess is
        // reported as an error.
        if (track.sends.size() > kMaxTrackSends || track.rack.effects.size() > kMaxRackEffects) {
            setLastError(sessionText("A track has at most %1 sends and %2 effects.")
                             .arg(kMaxTrackSends)
                             .arg(kMaxRackEffects));
            return false;
        }
        // Normalising may still drop what a lane points at, so lanes are pruned after it.
        track.normalize();
        track.pruneLanes();
        // Each target may be a valid bus and still close a circle: bus A feeding B while B feeds
        // A. The check runs on `copy`, which already holds the edited track.
        if (copy.hasRoutingLoop()) {
            setLastError(sessionText("This routing would make a loop."));
            return false;
        }
        return true;
    });
}

// The simple setters below share this shape: applyTrackEdit gets the track id and undo text and
// passes the track to the lambda, whose false refuses the edit.
bool Session::setTrackName(core::Id trackId, const QString &name)
{
    return applyTrackEdit(trackId, sessionText("Rename Track"), [&name](Track &t, SessionData &) {
        t.name = name;
        return true;
    });
}

bool Session::setTrackColor(core::Id trackId, const QString &color)
{
    return applyTrackEdit(trackId, sessionText("Track Color"), [&color](Track &t, SessionData &) {
        t.color = color;
        return true;
    });
}

bool Session::setTrackHeight(core::Id trackId, int height)
{
    return applyTrackEdit(trackId, sessionText("Track Height"), [height](Track &t, SessionData &) {
        t.height = height;
        return true;
    });
}

bool Session::setTrackVolume(core::Id trackId, double volumeDb)
{
    // Refuses both infinities as well as NaN, so minus infinity cannot stand for silence.
    if (!std::isfinite(volumeDb)) {
        setLastError(sessionText("The volume is not a number."));
        return false;
    }
    return applyTrackEdit(trackId, sessionText("Track Volume"), [volumeDb](Track &t, SessionData &) {
        t.volumeDb = volumeDb;
        return true;
    });
}

bool Session::setTrackPan(core::Id trackId, double pan)
{
    // Only the finite test happens in this method; it sets no limits for the position.
    if (!std::isfinite(pan)) {
        setLastError(sessionText("The pan position is not a number."));
        return false;
    }
    return applyTrackEdit(trackId, sessionText("Track Pan"), [pan](Track &t, SessionData &) {
        t.pan = pan;
        return true;
    });
}

bool Session::setTrackMute(core::Id trackId, bool mute)
{
    return applyTrackEdit(trackId, sessionText("Mute Track"), [mute](Track &t, SessionData &) {
        t.mute = mute;
        return true;
    });
}

bool Session::setTrackSolo(core::Id trackId, bool solo)
{
    return applyTrackEdit(trackId, sessionText("Solo Track"), [this, solo](Track &t, SessionData &) {
        // Refused only when switching on, so a master can still have the flag cleared.
        if (solo && t.kind == TrackKind::Master) {
            setLastError(sessionText("The master track cannot be soloed."));
            return false;
        }
        t.solo = solo;
        return true;
    });
}

bool Session::setTrackSoloSafe(core::Id trackId, bool soloSafe)
{
    // Unlike solo, this flag is accepted on the master too.
    return applyTrackEdit(trackId, sessionText("Solo Safe"), [soloSafe](Track &t, SessionData &) {
        t.soloSafe = soloSafe;
        return true;
    });
}

bool Session::setTrackPhaseInvert(core::Id trackId, bool invert)
{
    return applyTrackEdit(trackId, sessionText("Invert Phase"), [invert](Track &t, SessionData &) {
        t.phaseInvert = invert;
        return true;
    });
}

bool Session::setTrackRecordArm(core::Id trackId, bool arm)
{
    return applyTrackEdit(trackId, sessionText("Arm Track"), [this, arm](Track &t, SessionData &) {
        // Disarming works on each kind of track; only arming needs an audio track.
        if (arm && t.kind != TrackKind::Audio) {
            setLastError(sessionText("Only audio tracks record."));
            return false;
        }
        t.recordArm = arm;
        return true;
    });
}

bool Session::setTrackInputMonitor(core::Id trackId, bool monitor)
{
    return applyTrackEdit(trackId, sessionText("Monitor Input"), [this, monitor](Track &t, SessionData &) {
        if (monitor && t.kind != TrackKind::Audio) {
            setLastError(sessionText("Only audio tracks have an input."));
            return false;
        }
        t.inputMonitor = monitor;
        return true;
    });
}

bool Session::setTrackInput(core::Id trackId, const InputSource &input)
{
    return applyTrackEdit(trackId, sessionText("Track Input"), [this, input](Track &t, SessionData &) {
        // A negative channel means no input and is accepted on each kind of track. Channel 0 is
        // already a real input, so a bus or the master refuses it.
        if (input.channel >= 0 && t.kind != TrackKind::Audio) {
            setLastError(sessionText("Only audio tracks have an input."));
            return false;
        }
        t.input = input;
        return true;
    });
}

bool Session::setTrackOutput(core::Id trackId, core::Id output)
{
    return applyTrackEdit(trackId, sessionText("Track Output"), [this, output](Track &t, SessionData &copy) {
        if (t.kind == TrackKind::Master) {
            setLastError(sessionText("The master track is the output."));
            return false;
        }
        // Together with the next test this is the rule of isValidOutput, split so that each cause
        // has its own message. A bus given its own id passes here and is stopped below, while an
        // audio track given its own id already fails here, not being a bus.
        if (output != 0 && !isBus(copy, output)) {
            setLastError(sessionText("A track's output is a bus or the master."));
            return false;
        }
        if (output == t.id) {
            setLastError(sessionText("A bus cannot feed itself."));
            return false;
        }
        // Assigned before the loop check, which reads the routing from `copy` and would otherwise
        // see the old output.
        t.output = output;
        if (copy.hasRoutingLoop()) {
            setLastError(sessionText("This routing would make a loop."));
            return false;
        }
        return true;
    });
}

bool Session::setTrackLayout(core::Id trackId, const core::ChannelLayout &layout)
{
    return applyTrackEdit(trackId, sessionText("Track Channels"), [&](Track &t, SessionData &) {
        // setSettings keeps the master's channels equal to the session's master layout; a change
        // made here would set the two apart.
        if (t.kind == TrackKind::Master) {
            setLastError(sessionText("The master's channels are a session setting."));
            return false;
        }
        if (layout.channels < 1 || layout.channels > kMaxTrackChannels) {
            setLastError(sessionText("A track has 1 to %1 channels.").arg(kMaxTrackChannels));
            return false;
        }
        t.channels = layout;
        return true;
    });
}

bool Session::setTrackAutomationMode(core::Id trackId, AutomationMode mode)
{
    return applyTrackEdit(trackId, sessionText("Automation Mode"), [mode](Track &t, SessionData &) {
        // Accepted on each kind of track, the master included, and the lanes themselves are not
        // touched.
        t.automationMode = mode;
        return true;
    });
}

} // namespace cv::model
