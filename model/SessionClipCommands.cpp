// Session commands that create clips and change their properties.

#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"
#include "model/SessionRules.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace cv::model {

using detail::addFrames;
using detail::roundFrames;
using detail::sessionText;

// The list must already be ascending by clip id, because the place is found by binary search and
// SessionData::clipIndex() later relies on the same order. Into ids 3, 5 and 9, a clip with id 7
// goes in at index 2. A repeated id is not refused here, so the caller has to bring a fresh one.
void detail::insertClip(SessionData &data, const Clip &clip)
{
    const auto at = std::lower_bound(data.clips.cbegin(), data.clips.cend(), clip.id,
                                     [](const std::shared_ptr<Clip> &c, core::Id id) { return c->id < id; });
    data.clips.insert(at - data.clips.cbegin(), std::make_shared<Clip>(clip));
}

namespace {

// Id 0 and the id of no track both answer false, so callers need no separate check that the track
// exists.
bool isAudioTrack(const SessionData &data, core::Id trackId)
{
    const Track *t = trackId != 0 ? data.track(trackId) : nullptr;
    return t && t->kind == TrackKind::Audio;
}

// Whether `group` is none or a group some other clip is in. A clip joins a group only
// through a clip already in it: any other id could be another entity's, which a loaded
// session would renumber away from everything that names it.
bool isHeldGroup(const SessionData &data, core::Id group, core::Id clipId)
{
    return group == 0 || std::any_of(data.clips.cbegin(), data.clips.cend(), [&](const std::shared_ptr<Clip> &c) {
               return c->id != clipId && c->group == group;
           });
}

// The % operator keeps the sign of its left side, so a period is added and the remainder taken
// again to land in 0 to period - 1. With period 100, -30 gives -30, then 70. The period must be
// above 0.
core::Frames wrapFrames(core::Frames value, core::Frames period)
{
    return ((value % period) + period) % period;
}

} // namespace

// Rewrites the ids in place, in rack order, so the first of two equal ids is the one that keeps
// it. If `before` holds 4 and 5, a rack of 4, 4, 9 becomes 4 and two new ids. A null `before`
// renews every id.
void Session::assignRackIds(EffectRack &rack, const EffectRack *before)
{
    QList<core::Id> seen;
    for (EffectInstance &e : rack.effects) {
        // An effect keeps its id only when it is one the rack already held, once: an id
        // brought in from elsewhere, or repeated, would make two entries answer to it.
        if (e.id == 0 || seen.contains(e.id) || !before || !before->effect(e.id))
            e.id = takeId();
        seen.append(e.id);
    }
}

// All checks run against a private copy of the snapshot, and ids are taken only once they pass, so
// a refused clip uses up none. The id in `clip` is ignored. Returns the new clip's id, or 0 on
// refusal.
core::Id Session::addClip(const Clip &clip, const QString &undoText)
{
    if (!checkWritable())
        return 0;
    SessionData copy = *data();
    if (!isAudioTrack(copy, clip.track)) {
        setLastError(sessionText("Clips go on audio tracks."));
        return 0;
    }
    if (clip.media == 0 || !copy.mediaRef(clip.media)) {
        setLastError(sessionText("The media is not in the session."));
        return 0;
    }
    if (clip.length <= 0) {
        setLastError(sessionText("A clip must have a length."));
        return 0;
    }
    Clip c = clip;
    c.id = takeId();
    for (EffectInstance &e : c.rack.effects)
        e.id = takeId();
    // A group id that no other clip holds is swapped for a new one rather than cleared, so the
    // clip still ends up grouped and others can join it later.
    if (!isHeldGroup(copy, c.group, c.id))
        c.group = takeId();
    c.normalize();
    // The limit depends on the clip's media, offset, stretch and loop flag, so it is taken after
    // normalize(). The fades are clamped last because they have to fit the length that results.
    c.length = std::min(c.length, copy.maxClipLength(c));
    c.clampFades();
    detail::insertClip(copy, c);
    commitIfChanged(undoText.isEmpty() ? sessionText("Add Clip") : undoText, copy);
    return c.id;
}

// Fills in a Clip and leaves the track check, the ids and the commit to addClip(). A negative
// length means up to the end of the media, while a length of 0 is passed on and refused there.
core::Id Session::addMediaClip(core::Id trackId, core::Id mediaId, core::Frames start, core::Frames sourceOffset,
                               core::Frames length)
{
    setLastError({});
    // Holding the snapshot here keeps `media` and the clip pointers below valid, since they point
    // into it.
    const std::shared_ptr<const SessionData> current = data();
    const MediaRef *media = mediaId != 0 ? current->mediaRef(mediaId) : nullptr;
    if (!media) {
        setLastError(sessionText("The media is not in the session."));
        return 0;
    }
    Clip c;
    c.track = trackId;
    c.media = mediaId;
    c.start = start;
    c.sourceOffset = std::max<core::Frames>(sourceOffset, 0);
    c.length = length;
    if (length < 0) {
        const core::Frames m = current->mediaLength(mediaId);
        // An unknown length is reported as 0, so this one test catches it as well as an offset at
        // or past the end. With 1000 frames of media and an offset of 300, the clip gets 700.
        if (m <= c.sourceOffset) {
            setLastError(sessionText("The media's length is not known."));
            return 0;
        }
        c.length = m - c.sourceOffset;
    }
    if (media->kind == MediaKind::File)
        c.name = QFileInfo(media->path).completeBaseName();
    // The new clip goes on top of all others on its track. The list is sorted by start before z,
    // so its last entry need not be the topmost and every clip is looked at: z values 0, 4, 2 give
    // 5.
    const QList<const Clip *> onTrack = current->clipsOnTrack(trackId);
    if (!onTrack.isEmpty()) {
        int top = onTrack.first()->z;
        for (const Clip *other : onTrack)
            top = std::max(top, other->z);
        c.z = top + 1;
    }
    return addClip(c, {});
}

// The callback may change any field, so what it leaves behind is checked before it is accepted:
// the id is put back, and the track, media, rack size, group and effect ids are held to the
// session's rules. A callback that returns false ends the edit without an error text from here.
bool Session::editClip(core::Id clipId, const QString &undoText, const std::function<bool(Clip &)> &edit)
{
    return applyClipEdit(clipId, undoText, [&](Clip &clip, SessionData &copy) {
        // These are copied before the callback runs because it writes to the same clip, and the
        // later checks need the old values.
        const core::Id id = clip.id;
        const core::Id group = clip.group;
        const EffectRack before = clip.rack;
        if (!edit(clip))
            return false;
        clip.id = id;
        if (!isAudioTrack(copy, clip.track)) {
            setLastError(sessionText("Clips go on audio tracks."));
            return false;
        }
        if (clip.media == 0 || !copy.mediaRef(clip.media)) {
            setLastError(sessionText("The media is not in the session."));
            return false;
        }
        if (clip.rack.effects.size() > kMaxRackEffects) {
            setLastError(sessionText("A rack holds at most %1 effects.").arg(kMaxRackEffects));
            return false;
        }
        // Only a changed group is checked. Otherwise any edit of a clip that is alone in its group
        // would hand it a new group id.
        if (clip.group != group && !isHeldGroup(copy, clip.group, id))
            clip.group = takeId();
        assignRackIds(clip.rack, &before);
        return true;
    });
}

// The flag stores no crossfade itself. SessionData::crossfadesOnTrack() works out the overlaps
// when asked, and pairs two clips only if both have it set.
bool Session::setClipAutoCrossfade(const QList<core::Id> &clipIds, bool on)
{
    return applyClipsEdit(clipIds, sessionText("Automatic Crossfade"), [on](Clip &c) { c.autoCrossfade = on; });
}

bool Session::setClipColor(const QList<core::Id> &clipIds, const QString &color)
{
    return applyClipsEdit(clipIds, sessionText("Clip Color"), [&color](Clip &c) { c.color = color; });
}

// NaN and infinities are turned away before the edit starts, so one bad value reaches none of the
// clips.
bool Session::setClipGain(const QList<core::Id> &clipIds, double gainDb)
{
    if (!std::isfinite(gainDb)) {
        setLastError(sessionText("The gain is not a number."));
        return false;
    }
    return applyClipsEdit(clipIds, sessionText("Clip Gain"), [gainDb](Clip &c) { c.gainDb = gainDb; });
}

bool Session::setClipLocked(const QList<core::Id> &clipIds, bool locked)
{
    return applyClipsEdit(clipIds, sessionText("Lock Clips"), [locked](Clip &c) { c.locked = locked; });
}

bool Session::setClipMute(const QList<core::Id> &clipIds, bool mute)
{
    return applyClipsEdit(clipIds, sessionText("Mute Clips"), [mute](Clip &c) { c.mute = mute; });
}

// The fade being set takes precedence: it is cut to the clip's length, and the fade out then gives
// up whatever no longer fits. On a clip of 100 frames with a fade out of 40, a fade in of 80
// leaves a fade out of 20.
bool Session::setClipFadeIn(core::Id clipId, const Fade &fade)
{
    return applyClipEdit(clipId, sessionText("Fade In"), [&fade](Clip &c, SessionData &) {
        c.fadeIn = fade;
        c.fadeIn.length = std::clamp<core::Frames>(c.fadeIn.length, 0, c.length);
        c.fadeOut.length = std::min(c.fadeOut.length, c.length - c.fadeIn.length);
        return true;
    });
}

// The mirror of setClipFadeIn(), where the fade in yields. On a clip of 100 frames with a fade in
// of 50, a fade out of 70 leaves a fade in of 30.
bool Session::setClipFadeOut(core::Id clipId, const Fade &fade)
{
    return applyClipEdit(clipId, sessionText("Fade Out"), [&fade](Clip &c, SessionData &) {
        c.fadeOut = fade;
        c.fadeOut.length = std::clamp<core::Frames>(c.fadeOut.length, 0, c.length);
        c.fadeIn.length = std::min(c.fadeIn.length, c.length - c.fadeOut.length);
        return true;
    });
}

// Turning the loop on needs no adjustment, as maxClipLength() sets no limit for a looped clip.
// Turning it off has to bring the clip back within its media.
bool Session::setClipLoop(core::Id clipId, bool loop)
{
    return applyClipEdit(clipId, sessionText("Loop Clip"), [loop](Clip &c, SessionData &copy) {
        c.loop = loop;
        if (!loop) {
            // The loop flag is already cleared, so maxClipLength() now applies the media's end.
            // With 100 frames of media, offset 30 and no stretch, a looped length of 250 drops to
            // 70. Stopping the offset at m - 1 leaves at least one frame to play.
            const core::Frames m = copy.mediaLength(c.media);
            if (m > 0)
                c.sourceOffset = std::clamp<core::Frames>(c.sourceOffset, 0, m - 1);
            c.length = std::min(c.length, copy.maxClipLength(c));
            c.clampFades();
        }
        return true;
    });
}

// The media and offset are stored before the length is limited, because maxClipLength() reads both
// from the clip. A negative length keeps the present one, and 0 becomes 1 frame.
bool Session::replaceClipSource(core::Id clipId, core::Id mediaId, core::Frames sourceOffset, core::Frames length)
{
    return applyClipEdit(clipId, sessionText("Replace Clip Source"), [&](Clip &c, SessionData &copy) {
        if (!copy.mediaRef(mediaId)) {
            setLastError(sessionText("The media is not in the session."));
            return false;
        }
        c.media = mediaId;
        c.sourceOffset = std::max<core::Frames>(sourceOffset, 0);
        if (length >= 0)
            c.length = std::max<core::Frames>(length, 1);
        c.length = std::min(c.length, copy.maxClipLength(c));
        c.clampFades();
        return true;
    });
}

bool Session::setClipStretchQuality(core::Id clipId, StretchQuality quality)
{
    return applyClipEdit(clipId, sessionText("Stretch Quality"), [quality](Clip &c, SessionData &) {
        c.stretchQuality = quality;
        return true;
    });
}

bool Session::setClipName(core::Id clipId, const QString &name)
{
    return applyClipEdit(clipId, sessionText("Rename Clip"), [&name](Clip &c, SessionData &) {
        c.name = name;
        return true;
    });
}

bool Session::setClipPitch(core::Id clipId, double semitones, double cents)
{
    return applyClipEdit(clipId, sessionText("Pitch Shift Clip"), [&](Clip &c, SessionData &) {
        if (!std::isfinite(semitones) || !std::isfinite(cents)) {
            setLastError(sessionText("The pitch shift is not a number."));
            return false;
        }
        c.pitchSemitones = semitones;
        c.pitchCents = cents;
        return true;
    });
}

// With `scaleLength` the clip's length, fades and envelope keys grow or shrink with the ratio.
// Without it the length stays, unless the media is too short at the new ratio. Ratios of 0 or less
// are refused, but positive ones outside 0.25 to 4 are pinned to that range.
bool Session::setClipStretch(core::Id clipId, double ratio, bool scaleLength)
{
    return applyClipEdit(clipId, sessionText("Stretch Clip"), [&](Clip &c, SessionData &copy) {
        if (!std::isfinite(ratio) || ratio <= 0.0) {
            setLastError(sessionText("The stretch ratio must be a positive number."));
            return false;
        }
        const double next = std::clamp(ratio, 0.25, 4.0);
        const double old = c.stretch;
        if (next == old)
            return true;
        if (scaleLength) {
            // The length is first taken back to unstretched frames and then stretched anew,
            // rounding at each step. Going from 2 to 0.5, 200 frames become 100 and then 50, while
            // a fade of 40 is scaled once by 0.25 to 10.
            double length = double(c.length);
            if (old != 1.0)
                length = double(roundFrames(length / old));
            if (next != 1.0)
                length = double(roundFrames(length * next));
            c.length = std::max<core::Frames>(core::Frames(length), 1);
            const double factor = next / old;
            c.fadeIn.length = roundFrames(double(c.fadeIn.length) * factor);
            c.fadeOut.length = roundFrames(double(c.fadeOut.length) * factor);
            for (Envelope *e : {&c.volumeEnvelope, &c.panEnvelope}) {
                // Rounding can bring two keys to the same frame: at a factor of 0.5, frames 3 and
                // 4 both become 2. The envelope is therefore normalized again after scaling.
                for (Keyframe &k : e->keys)
                    k.frame = roundFrames(double(k.frame) * factor);
                e->normalize();
            }
        }
        c.stretch = next;
        // The new ratio must be stored before this call, since maxClipLength() multiplies the
        // remaining media by it.
        c.length = std::min(c.length, copy.maxClipLength(c));
        c.clampFades();
        return true;
    });
}

// Shifts which part of the media is heard while the clip's start and length stay put. A positive
// delta moves to later material.
bool Session::slipClip(core::Id clipId, core::Frames delta)
{
    return applyClipEdit(clipId, sessionText("Slip Clip"), [&](Clip &c, SessionData &copy) {
        if (c.locked) {
            setLastError(sessionText("The clip is locked."));
            return false;
        }
        core::Frames a = addFrames(c.sourceOffset, delta);
        const core::Frames m = copy.mediaLength(c.media);
        // A looped clip wraps round the media, so offset 90 plus 30 in 100 frames gives 20. Any
        // other clip stops where its source still fits: with a source length of 40, offset 50 plus
        // 30 stops at 60. If the media's length is unknown, only the lower bound of 0 applies.
        if (m > 0 && c.loop) {
            c.sourceOffset = wrapFrames(a, m);
            return true;
        }
        if (m > 0)
            a = std::min(a, std::max<core::Frames>(m - c.sourceLength(), 0));
        c.sourceOffset = std::max<core::Frames>(a, 0);
        return true;
    });
}

// The clip's end stays fixed, so the start, length, source offset and envelopes must all change
// together. Clamping the start to end - 1 keeps at least one frame.
bool Session::trimClipStart(core::Id clipId, core::Frames newStart)
{
    return applyClipEdit(clipId, sessionText("Trim Clip"), [&](Clip &c, SessionData &copy) {
        if (c.locked) {
            setLastError(sessionText("The clip is locked."));
            return false;
        }
        const core::Frames end = c.end();
        core::Frames s = std::clamp<core::Frames>(newStart, 0, end - 1);
        // `g` is the same movement counted in source frames: 100 timeline frames at stretch 2 use
        // up 50 frames of media.
        core::Frames g = s - c.start;
        if (c.stretch != 1.0)
            g = roundFrames(double(g) / c.stretch);
        // Without a loop, the start cannot be pulled out past the media's first frame. With start
        // 500, offset 30 and stretch 2, a new start of 400 asks for 50 source frames. Only 30
        // exist, so the start stops at 500 - 60 = 440.
        if (!c.loop && c.sourceOffset + g < 0) {
            g = -c.sourceOffset;
            s = c.start + (c.stretch != 1.0 ? roundFrames(double(g) * c.stretch) : g);
            s = std::clamp<core::Frames>(s, 0, end - 1);
        }
        if (s == c.start)
            return true;
        const core::Frames oldStart = c.start;
        const core::Frames m = copy.mediaLength(c.media);
        c.length = end - s;
        c.start = s;
        c.sourceOffset = c.loop && m > 0 ? wrapFrames(c.sourceOffset + g, m)
                                         : std::max<core::Frames>(c.sourceOffset + g, 0);
        // Key frames count from the clip's start, so they shift against its movement to keep their
        // place on the timeline: moving the start from 500 to 440 shifts them by 60.
        c.volumeEnvelope.shift(oldStart - s);
        c.panEnvelope.shift(oldStart - s);
        c.clampFades();
        return true;
    });
}

bool Session::trimClipEnd(core::Id clipId, core::Frames newEnd)
{
    return applyClipEdit(clipId, sessionText("Trim Clip"), [&](Clip &c, SessionData &copy) {
        if (c.locked) {
            setLastError(sessionText("The clip is locked."));
            return false;
        }
        // An end at or before the clip's start leaves one frame instead of an empty clip. The
        // media limit may follow because maxClipLength() never returns less than 1.
        c.length = std::max<core::Frames>(detail::boundPosition(newEnd) - c.start, 1);
        c.length = std::min(c.length, copy.maxClipLength(c));
        c.clampFades();
        return true;
    });
}

} // namespace cv::model
