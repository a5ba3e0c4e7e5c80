// Session commands on the session as a whole: settings, tempo, markers and media.

#include "model/RecordNormalize.h"
#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"

#include <QSet>

#include <cmath>

namespace cv::model {

using detail::sessionText;

// Shows the pattern of the commands in this file: refuse early with an error text, edit a copy of
// the data, then hand the copy to commitIfChanged. A refusal leaves the session as it was because
// only the copy has been written.
bool Session::setSettings(int sampleRate, int bitDepth, const core::ChannelLayout &master)
{
    if (!checkWritable())
        return false;
    if (sampleRate < 8000 || sampleRate > 192000) {
        setLastError(sessionText("The sample rate must be between %1 and %2 Hz.").arg(8000).arg(192000));
        return false;
    }
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32) {
        setLastError(sessionText("The bit depth must be 16, 24 or 32."));
        return false;
    }
    if (master.channels != 1 && master.channels != 2 && master.channels != 6) {
        setLastError(sessionText("The master is mono, stereo or 5.1."));
        return false;
    }
    SessionData copy = *data();
    copy.settings.sampleRate = sampleRate;
    copy.settings.bitDepth = bitDepth;
    // Rebuilt from the channel count alone, so the `discrete` flag of the given layout has no
    // effect.
    const core::ChannelLayout layout = core::fromChannelCount(master.channels);
    copy.settings.masterChannels = layout;
    // The settings and the master track both hold the layout and must agree. The copied list
    // shares its Track objects with the live session, so the write goes through detachTrack, and
    // only when the layout differs.
    for (auto &t : copy.tracks) {
        if (t->kind == TrackKind::Master
            && (t->channels.channels != layout.channels || t->channels.discrete != layout.discrete))
            detachTrack(t).channels = layout;
    }
    return commitIfChanged(sessionText("Session Settings"), copy);
}

bool Session::setMetronome(const Metronome &metronome)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    copy.settings.metronome = metronome;
    // No metronome value is refused here; normalize has the last word on the settings before the
    // commit.
    copy.settings.normalize();
    return commitIfChanged(sessionText("Metronome Settings"), copy);
}

bool Session::setName(const QString &name)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    copy.settings.name = name;
    return commitIfChanged(sessionText("Rename Session"), copy);
}

bool Session::setNotes(const QString &notes)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    copy.settings.notes = notes;
    return commitIfChanged(sessionText("Edit Notes"), copy);
}

bool Session::setTempo(double bpm, int beatsPerBar, int beatUnit)
{
    // Changes the first event and keeps the later ones. An empty map gets an event first, as
    // events[0] needs an element; of that default only the leading 0 outlives the three
    // assignments below. Checks are left to setTempoMap.
    TempoMap events = data()->settings.tempo;
    if (events.isEmpty())
        events.append(TempoEvent{0, 120.0, 4, 4});
    events[0].bpm = bpm;
    events[0].beatsPerBar = beatsPerBar;
    events[0].beatUnit = beatUnit;
    return setTempoMap(events);
}

bool Session::setTempoMap(const TempoMap &events)
{
    if (!checkWritable())
        return false;
    for (const TempoEvent &e : events) {
        // The finite test is needed beside the comparison: NaN <= 0.0 is false, so NaN would
        // otherwise pass, as would positive infinity.
        if (!std::isfinite(e.bpm) || e.bpm <= 0.0) {
            setLastError(sessionText("The tempo must be a positive number."));
            return false;
        }
    }
    SessionData copy = *data();
    copy.settings.tempo = normalizeTempoMap(events);
    return commitIfChanged(sessionText("Change Tempo"), copy);
}

core::Id Session::addMarker(const Marker &marker)
{
    if (!checkWritable())
        return 0;
    SessionData copy = *data();
    Marker m = marker;
    normalizeMarker(m);
    // The id in `marker` is ignored, and the new one is taken after the writable check, so a
    // refused call uses up no id.
    m.id = takeId();
    copy.markers.append(m);
    sortMarkers(copy.markers);
    commitIfChanged(sessionText("Add Marker"), copy);
    return m.id;
}

bool Session::editMarker(const Marker &marker, const QString &undoText)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    bool found = false;
    for (Marker &m : copy.markers) {
        if (m.id != marker.id)
            continue;
        found = true;
        // Copied field by field, so the marker keeps its id, and normalized because the new start
        // and length come straight from the caller.
        m.start = marker.start;
        m.length = marker.length;
        m.name = marker.name;
        m.type = marker.type;
        m.description = marker.description;
        normalizeMarker(m);
    }
    if (!found) {
        setLastError(sessionText("The marker does not exist."));
        return false;
    }
    // Sorting waits until the loop is over, since it reorders the list being walked.
    sortMarkers(copy.markers);
    return commitIfChanged(undoText.isEmpty() ? sessionText("Edit Marker") : undoText, copy);
}

bool Session::deleteMarkers(const QList<core::Id> &ids)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    // Ids that match no marker are passed over without an error.
    copy.markers.removeIf([&ids](const Marker &m) { return ids.contains(m.id); });
    return commitIfChanged(sessionText("Delete Markers"), copy);
}

core::Id Session::mergeMarkers(const QList<core::Id> &ids)
{
    if (!checkWritable())
        return 0;
    SessionData copy = *data();
    // A result of 0 means nothing was joined, and the copy is dropped uncommitted.
    const core::Id merged = mergeMarkerList(copy.markers, ids);
    if (merged == 0) {
        setLastError(sessionText("Select two or more markers to merge."));
        return 0;
    }
    // The joined span may reach past the timeline that every session position keeps to.
    for (Marker &m : copy.markers) {
        if (m.id == merged)
            normalizeMarker(m);
    }
    commitIfChanged(sessionText("Merge Markers"), copy);
    return merged;
}

core::Id Session::addMedia(const MediaRef &media)
{
    if (!checkWritable())
        return 0;
    const bool isFile = media.kind == MediaKind::File;
    // The location identifies the media: the path for a file, the block token otherwise.
    const QString &location = isFile ? media.path : media.blockToken;
    if (location.isEmpty()) {
        setLastError(sessionText("The media has no location."));
        return 0;
    }
    // Paths compare exactly: two names that differ only in case are two files here.
    for (const MediaRef &m : data()->media) {
        // Adding a known location again returns the existing id without a commit, and the other
        // fields of `media` are then ignored.
        if (m.kind == media.kind && (isFile ? m.path : m.blockToken) == location)
            return m.id;
    }
    SessionData copy = *data();
    MediaRef added = media;
    added.id = takeId();
    copy.media.append(added);
    commitIfChanged(sessionText("Import File"), copy);
    return added.id;
}

bool Session::removeUnusedMedia()
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    QSet<core::Id> used;
    // Being named by a clip is the one thing that counts as use, so media just added with addMedia
    // goes too until a clip refers to it.
    for (const auto &clip : std::as_const(copy.clips))
        used.insert(clip->media);
    copy.media.removeIf([&used](const MediaRef &m) { return !used.contains(m.id); });
    return commitIfChanged(sessionText("Remove Unused Media"), copy);
}

bool Session::relinkMedia(core::Id mediaId, const QString &path)
{
    if (!checkWritable())
        return false;
    if (path.isEmpty()) {
        setLastError(sessionText("The media has no location."));
        return false;
    }
    SessionData copy = *data();
    for (MediaRef &m : copy.media) {
        if (m.id != mediaId)
            continue;
        // Skipped when the media is already a file at this path, so its relative path survives.
        // Otherwise the relative path and block token describe the old location and have to go.
        if (m.path != path || m.kind == MediaKind::Block) {
            m.kind = MediaKind::File;
            m.path = path;
            m.relativePath.clear();
            m.blockToken.clear();
        }
        return commitIfChanged(sessionText("Relink Media"), copy);
    }
    setLastError(sessionText("The media does not exist."));
    return false;
}

bool Session::updateMedia(const MediaRef &media)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    for (MediaRef &m : copy.media) {
        if (m.id == media.id) {
            // The whole record is replaced, so the caller must fill in each field, not just the
            // changed ones; the id stays, as it was the match.
            m = media;
            return commitIfChanged(sessionText("Update Media"), copy);
        }
    }
    setLastError(sessionText("The media does not exist."));
    return false;
}

} // namespace cv::model
