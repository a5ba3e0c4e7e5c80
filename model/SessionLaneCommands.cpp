// Session commands on sends, automation lanes and the keyframes of every envelope.

#include "model/RecordNormalize.h"
#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"
#include "model/SessionRules.h"

#include <cmath>

namespace cv::model {

using detail::addFrames;
using detail::sessionText;

// Returns the id of the new send, or 0 when the edit was refused. The cheap checks come first, so
// an id is taken only for a send that passed them, and the loop test comes last because it needs
// the send in place.
core::Id Session::addSend(core::Id trackId, core::Id targetId, double levelDb, bool preFader)
{
    core::Id added = 0;
    const bool ok = applyTrackEdit(trackId, sessionText("Add Send"), [&](Track &t, SessionData &copy) {
        if (t.kind == TrackKind::Master) {
            setLastError(sessionText("The master track has no sends."));
            return false;
        }
        // The target is checked against the working copy, the same data that holds t.
        if (!isValidSendTarget(copy, t.id, targetId)) {
            setLastError(sessionText("A send goes to a bus."));
            return false;
        }
        if (t.sends.size() >= kMaxTrackSends) {
            setLastError(sessionText("A track has at most %1 sends.").arg(kMaxTrackSends));
            return false;
        }
        Send s;
        s.id = takeId();
        s.target = targetId;
        s.levelDb = levelDb;
        s.pan = 0.0;
        s.preFader = preFader;
        s.enabled = true;
        t.sends.append(s);
        // t belongs to copy, so the routing test sees the send just appended. Testing before the
        // append would judge the old routing and let a loop through.
        if (copy.hasRoutingLoop()) {
            setLastError(sessionText("This routing would make a loop."));
            return false;
        }
        added = s.id;
        return true;
    });
    // The id counts only when the whole edit succeeded, not merely the steps inside the lambda.
    return ok ? added : 0;
}

// Replaces the stored send that has the same id with the whole record given, so the caller must
// fill in each field, not just the one being changed.
bool Session::setSend(core::Id trackId, const Send &send)
{
    return applyTrackEdit(trackId, sessionText("Edit Send"), [&](Track &t, SessionData &copy) {
        qsizetype index = -1;
        for (qsizetype i = 0; i < t.sends.size() && index < 0; ++i) {
            if (t.sends.at(i).id == send.id)
                index = i;
        }
        if (index < 0) {
            setLastError(sessionText("The send does not exist."));
            return false;
        }
        if (!isValidSendTarget(copy, t.id, send.target)) {
            setLastError(sessionText("A send goes to a bus."));
            return false;
        }
        // Checked before the assignment, as NaN or infinity in the level or pan would otherwise
        // land in the track.
        if (!std::isfinite(send.levelDb) || !std::isfinite(send.pan)) {
            setLastError(sessionText("The send level is not a number."));
            return false;
        }
        t.sends[index] = send;
        // Changing the target of an existing send can close a loop as well, so the routing is
        // tested with the new record in place.
        if (copy.hasRoutingLoop()) {
            setLastError(sessionText("This routing would make a loop."));
            return false;
        }
        return true;
    });
}

// An id that matches nothing is no error here: nothing is removed and the lambda still accepts the
// edit.
bool Session::removeSend(core::Id trackId, core::Id sendId)
{
    return applyTrackEdit(trackId, sessionText("Remove Send"), [sendId](Track &t, SessionData &) {
        t.sends.removeIf([sendId](const Send &s) { return s.id == sendId; });
        // Runs after the removal, so the lanes are judged against the sends that are left.
        t.pruneLanes();
        return true;
    });
}

// Returns the id of the lane for this target, whether it was there before or is new, and 0 on
// failure. Callers can therefore ask for a lane without looking for one first.
core::Id Session::addLane(core::Id trackId, const AutomationTarget &target)
{
    core::Id result = 0;
    const bool ok = applyTrackEdit(trackId, sessionText("Add Automation Lane"), [&](Track &t, SessionData &) {
        AutomationTarget stored;
        QString error;
        if (!laneTargetFor(t, target, &stored, &error)) {
            setLastError(error);
            return false;
        }
        // The search uses the target as laneTargetFor worked it out, not as the caller wrote it,
        // so a second lane for one stored target is not added.
        if (const Lane *existing = t.findLane(stored)) {
            result = existing->id;
            return true;
        }
        Lane lane;
        lane.id = takeId();
        lane.target = stored;
        lane.visible = true;
        lane.enabled = true;
        t.lanes.append(lane);
        result = lane.id;
        return true;
    });
    return ok ? result : 0;
}

bool Session::removeLane(core::Id trackId, core::Id laneId)
{
    return applyTrackEdit(trackId, sessionText("Remove Automation Lane"), [laneId](Track &t, SessionData &) {
        t.lanes.removeIf([laneId](const Lane &l) { return l.id == laneId; });
        return true;
    });
}

namespace {

// The pointer leads into t.lanes and holds only until that list is changed. Null means that no
// lane has the id.
Lane *firstLane(Track &t, core::Id laneId)
{
    for (Lane &l : t.lanes) {
        if (l.id == laneId)
            return &l;
    }
    return nullptr;
}

} // namespace

// Unlike removeLane, this refuses an unknown lane with an error, since there is nothing to set the
// flag on.
bool Session::setLaneEnabled(core::Id trackId, core::Id laneId, bool enabled)
{
    return applyTrackEdit(trackId, sessionText("Enable Automation Lane"), [&](Track &t, SessionData &) {
        Lane *lane = firstLane(t, laneId);
        if (!lane) {
            setLastError(sessionText("The automation lane does not exist."));
            return false;
        }
        lane->enabled = enabled;
        return true;
    });
}

bool Session::setLaneVisible(core::Id trackId, core::Id laneId, bool visible)
{
    return applyTrackEdit(trackId, sessionText("Show Automation Lane"), [&](Track &t, SessionData &) {
        Lane *lane = firstLane(t, laneId);
        if (!lane) {
            setLastError(sessionText("The automation lane does not exist."));
            return false;
        }
        lane->visible = visible;
        return true;
    });
}

// Shared path of the keyframe commands: it copies the session data, finds the envelope named by
// ref, runs edit on it, normalises the outcome and commits. A nonzero ref.clip picks a clip
// envelope, where ref.pan chooses pan or volume; otherwise ref.track and ref.lane name an
// automation lane. An edit that returns false ends the command before the commit, so the session
// keeps its old data.
bool Session::applyEnvelopeEdit(const EnvelopeRef &ref, const QString &undoText,
                                const std::function<bool(Envelope &)> &edit)
{
    if (!checkWritable())
        return false;
    // Tracks and clips are held by shared pointers, so this copy is shallow. A record must be
    // fetched through clipForEdit or trackForEdit before it is written, not reached through the
    // lists.
    SessionData copy = *data();
    if (ref.clip != 0) {
        Clip *clip = clipForEdit(copy, ref.clip);
        if (!clip)
            return false;
        Envelope &envelope = ref.pan ? clip->panEnvelope : clip->volumeEnvelope;
        if (!edit(envelope))
            return false;
        // Normalising follows the edit, so the edits themselves need not hold values to the
        // limits. The flag is true for the volume envelope and false for pan.
        normalizeClipEnvelope(envelope, !ref.pan);
    } else {
        Track *track = trackForEdit(copy, ref.track);
        if (!track)
            return false;
        Lane *lane = nullptr;
        for (Lane &l : track->lanes) {
            if (l.id == ref.lane)
                lane = &l;
        }
        if (!lane) {
            setLastError(sessionText("The automation lane does not exist."));
            return false;
        }
        if (!edit(lane->envelope))
            return false;
        // A lane is normalised by its target, and the rack is passed along because that target may
        // be an effect parameter.
        normalizeLaneEnvelope(lane->envelope, lane->target, track->rack);
    }
    return commitIfChanged(undoText, copy);
}

// An empty undoText falls back to the general wording, so callers name the step only when they
// have something better.
bool Session::setEnvelope(const EnvelopeRef &ref, const Envelope &envelope, const QString &undoText)
{
    return applyEnvelopeEdit(ref, undoText.isEmpty() ? sessionText("Edit Envelope") : undoText,
                             [&envelope](Envelope &e) {
                                 e = envelope;
                                 e.normalize();
                                 return true;
                             });
}

// Only the value is checked here; further limits are left to the normalising in applyEnvelopeEdit.
bool Session::setKeyframe(const EnvelopeRef &ref, const Keyframe &key)
{
    return applyEnvelopeEdit(ref, sessionText("Edit Keyframe"), [&](Envelope &e) {
        if (!std::isfinite(key.value)) {
            setLastError(sessionText("The value is not a number."));
            return false;
        }
        e.setKey(key);
        return true;
    });
}

bool Session::removeKeyframes(const EnvelopeRef &ref, const QList<core::Frames> &frames)
{
    return applyEnvelopeEdit(ref, sessionText("Delete Keyframes"), [&frames](Envelope &e) {
        for (core::Frames f : frames)
            e.removeAt(f);
        return true;
    });
}

// Works in two passes: the chosen keys are first lifted out, then put back at their new places.
// With keys at 100 and 200 and an offset of 100, moving one by one would put the first key on 200,
// where the second still stands. Lifting both first gives 200 and 300.
bool Session::moveKeyframes(const EnvelopeRef &ref, const QList<core::Frames> &frames, core::Frames frameOffset,
                            double valueOffset)
{
    return applyEnvelopeEdit(ref, sessionText("Move Keyframes"), [&](Envelope &e) {
        if (!std::isfinite(valueOffset)) {
            setLastError(sessionText("The value is not a number."));
            return false;
        }
        QList<Keyframe> held;
        for (core::Frames f : frames) {
            const int i = e.indexOf(f);
            // Frames without a key are skipped, so a stale selection does not fail the command.
            if (i < 0)
                continue;
            held.append(e.keys.at(i));
            e.keys.removeAt(i);
        }
        for (Keyframe k : std::as_const(held)) {
            // Negative frames are allowed down to -kMaxFramePosition. Keys pushed past a limit are
            // pinned to it, so two of them can end up on the same frame.
            k.frame = std::clamp(addFrames(k.frame, frameOffset), -kMaxFramePosition, kMaxFramePosition);
            k.value += valueOffset;
            e.setKey(k);
        }
        return true;
    });
}

bool Session::setKeyInterpolation(const EnvelopeRef &ref, const QList<core::Frames> &frames, Interp interp)
{
    return applyEnvelopeEdit(ref, sessionText("Keyframe Interpolation"), [&](Envelope &e) {
        for (core::Frames f : frames) {
            const int i = e.indexOf(f);
            // Reading through at() and writing only on a difference keeps a shared Qt list from
            // being copied when nothing changes.
            if (i >= 0 && e.keys.at(i).interp != interp)
                e.keys[i].interp = interp;
        }
        return true;
    });
}

// The range is applied to the envelope's own keys, and applyEnvelopeEdit normalises what is left.
bool Session::clearEnvelopeRange(const EnvelopeRef &ref, FrameRange range)
{
    return applyEnvelopeEdit(ref, sessionText("Clear Keyframes"), [range](Envelope &e) {
        e.clearRange(range);
        return true;
    });
}

bool Session::thinEnvelope(const EnvelopeRef &ref, double tolerance)
{
    return applyEnvelopeEdit(ref, sessionText("Thin Keyframes"), [tolerance](Envelope &e) {
        e.thin(tolerance);
        return true;
    });
}

} // namespace cv::model
