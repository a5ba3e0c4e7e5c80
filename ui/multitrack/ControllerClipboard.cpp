// The clip clipboard, mixdown to a new file and dropped audio files.

#include "ui/multitrack/Controller.h"

#include "media/AudioReader.h"
#include "media/ExportSpec.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/MultitrackService.h"
#include "services/NameTemplate.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace cv::ui::multitrack {

namespace {

// Handles clips moving in and out of the session: the clip clipboard, a mixdown rendered to a new
// file, and files dropped on the timeline. Copying reads the current snapshot and stores positions
// relative to the earliest start and the topmost audio track; pasting adds the playhead and a base
// track back on. Edits go through the model session between beginGesture() and endGesture(), and a
// failed file insert ends in cancelGesture() instead. Track positions here are indices into the
// audio tracks alone, in snapshot order, so other kinds of track do not count.
QList<core::Id> audioTracks(const model::SessionData &data)
{
    QList<core::Id> ids;
    for (const auto &track : data.tracks)
        if (track->kind == model::TrackKind::Audio)
            ids.append(track->id);
    return ids;
}

} // namespace

// ---- clipboard

void Controller::copyClips()
{
    const model::SessionSelection *sel = selection();
    // The local shared pointer keeps the snapshot alive, because the list below collects raw
    // pointers into it.
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!sel || !data || sel->clips().isEmpty())
        return;
    const QList<core::Id> tracks = audioTracks(*data);
    QList<const model::Clip *> clips;
    for (const core::Id id : selectedClipIds())
        if (const model::Clip *clip = data->clip(id))
            clips.append(clip);
    if (clips.isEmpty())
        return;
    core::Frames earliest = std::numeric_limits<core::Frames>::max();
    int topmost = std::numeric_limits<int>::max();
    for (const model::Clip *clip : std::as_const(clips)) {
        earliest = std::min(earliest, clip->start);
        // With clips on audio tracks 1 and 3, topmost becomes 1 and the stored offsets are 0 and
        // 2.
        topmost = std::min<int>(topmost, int(tracks.indexOf(clip->track)));
    }
    // The old contents are dropped only here, after the checks, so a copy with nothing to take
    // leaves the clipboard as it was.
    m_clipboard = ClipClipboard{};
    for (const model::Clip *clip : std::as_const(clips)) {
        model::Clip copy = *clip;
        // Starts of 48000 and 72000 are stored as 0 and 24000, which keeps the spacing between
        // clips.
        copy.start -= earliest;
        m_clipboard.clips.append(copy);
        m_clipboard.trackOffsets.append(int(tracks.indexOf(clip->track)) - topmost);
        const model::MediaRef *media = data->mediaRef(clip->media);
        // The three clipboard lists are read with one shared index when pasting, so a clip without
        // a media entry still appends a default one to keep them aligned.
        m_clipboard.media.append(media ? *media : model::MediaRef{});
    }
    updateActions();
}

// Prefers the active track, then the first selected track that is audio, then the first audio
// track of the session. Returns 0 when there is none.
core::Id Controller::targetAudioTrack() const
{
    const model::SessionSelection *sel = selection();
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!sel || !data)
        return 0;
    const auto isAudio = [&](core::Id id) {
        const model::Track *track = data->track(id);
        return track && track->kind == model::TrackKind::Audio;
    };
    if (isAudio(sel->activeTrack()))
        return sel->activeTrack();
    for (const core::Id id : sel->tracks())
        if (isAudio(id))
            return id;
    const QList<core::Id> tracks = audioTracks(*data);
    return tracks.isEmpty() ? 0 : tracks.first();
}

void Controller::cutClips()
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    // The copy must come first, since it looks the clips up in the snapshot and the deletion
    // removes them.
    copyClips();
    model::Session *model = session();
    model->beginGesture(tr("Cut Clips"));
    model->deleteClips(selectedClipIds());
    model->endGesture();
}

void Controller::pasteClips()
{
    if (!isEditable() || m_clipboard.isEmpty())
        return;
    const QList<core::Id> tracks = audioTracks(*m_snapshot);
    if (tracks.isEmpty()) {
        showError(tr("Add an audio track to paste onto."));
        return;
    }
    // A target of 0 is not in the list, so indexOf() gives -1 and max() turns that into the first
    // audio track.
    const int base = std::max<int>(0, int(tracks.indexOf(targetAudioTrack())));
    const qint64 frame = playheadFrame();
    model::Session *model = session();
    model->beginGesture(tr("Paste Clips"));
    QList<core::Id> pasted;
    QHash<core::Id, QList<core::Id>> byOldGroup;
    for (qsizetype i = 0; i < m_clipboard.clips.size(); ++i) {
        // Each clip's media is added to this session first, as the clip needs its id. If that
        // fails, only this clip is skipped.
        const core::Id media = model->addMedia(m_clipboard.media[i]);
        if (media == 0)
            continue;
        model::Clip clip = m_clipboard.clips[i];
        const core::Id oldGroup = clip.group;
        clip.id = 0;
        clip.media = media;
        clip.start += frame;
        // Offsets past the end collapse onto the last audio track: with four tracks and base 2,
        // offsets 0, 1 and 2 land on indices 2, 3 and 3.
        clip.track = tracks[std::min<int>(m_clipboard.trackOffsets[i] + base, int(tracks.size()) - 1)];
        // The old group number must not carry over, or the copy would claim membership of the
        // source's group. New ids are collected under it and regrouped after the loop.
        clip.group = 0;
        const core::Id id = model->addClip(clip, tr("Paste Clips"));
        if (id == 0)
            continue;
        pasted.append(id);
        if (oldGroup != 0)
            byOldGroup[oldGroup].append(id);
    }
    // A group is rebuilt only if at least two of its members were pasted.
    for (const QList<core::Id> &members : std::as_const(byOldGroup))
        if (members.size() > 1)
            model->groupClips(members);
    model->endGesture();
    if (!pasted.isEmpty())
        selection()->setClips(pasted);
}

// ---- mixdown

services::MixdownScope Controller::mixdownScope(int kind) const
{
    // Kind 1 takes the time range and selected tracks, 2 the selected clips, 3 the target tracks.
    // Another value, such as the 0 of the Entire Session command, keeps the default scope.
    services::MixdownScope scope;
    const model::SessionSelection *sel = selection();
    if (!sel)
        return scope;
    if (kind == 1) {
        scope.range = sel->timeRange();
        scope.trackIds = sel->tracks();
    } else if (kind == 2) {
        scope.clipIds = selectedClipIds();
    } else if (kind == 3) {
        scope.trackIds = targetTracks();
    }
    return scope;
}

void Controller::mixdownToNewFile(int kind)
{
    if (!isEditable() || !m_servicesSession)
        return;
    const QString folder = m_item->mediaFolder();
    QDir().mkpath(folder);
    QString base = m_snapshot->settings.name;
    // An unnamed session borrows the item's display name without its last suffix, so "a.b.c" gives
    // "a.b".
    if (base.isEmpty())
        base = QFileInfo(m_item->displayName()).completeBaseName();
    const QString name = services::safeFileName(base + tr("_mixdown"), QStringLiteral("untitled"));
    const QString path = services::uniqueFilePath(QDir(folder).filePath(name + QStringLiteral(".wav")));
    media::ExportSpec spec;
    spec.format = QStringLiteral("wav");
    const int depth = m_snapshot->settings.bitDepth;
    // Depths 16 and 24 keep their integer format; any other value is written as 32-bit float.
    spec.sampleFormat = depth == 16 ? media::SampleS16 : depth == 24 ? media::SampleS24 : media::SampleF32;
    const int job = m_servicesSession->multitrackService()->mixdown(m_item, mixdownScope(kind), path, spec);
    watchJob(job, tr("Mixdown Session to New File"), path);
}

// ---- dropped files

bool Controller::insertFiles(const QStringList &paths, core::Id trackId, qint64 frame)
{
    if (!isEditable() || paths.isEmpty() || !m_servicesSession)
        return false;
    model::Session *model = session();
    const model::Track *track = m_snapshot->track(trackId);
    // The gesture opens before a track may be added, so cancelling it covers the new track as well
    // as the clips.
    model->beginGesture(paths.size() == 1 ? tr("Insert Clip") : tr("Insert Clips"));
    core::Id target = trackId;
    if (!track || track->kind != model::TrackKind::Audio) {
        const media::AudioFileInfo info = media::probeFile(paths.first());
        // Only the first file decides the new track's layout. Mono and six channels are kept; a
        // four-channel or unreadable file gives a stereo track.
        const int channels = info.valid && (info.channels == 1 || info.channels == 6) ? info.channels : 2;
        target = model->addTrack(model::TrackKind::Audio, core::fromChannelCount(channels), QString(), -1);
        if (target == 0) {
            // The reason is read before the gesture is cancelled, so that it is the one addTrack()
            // left.
            const QString reason = model->lastError();
            model->cancelGesture();
            showError(reason);
            return false;
        }
    }
    QList<core::Id> clips;
    const services::OpResult result =
        m_servicesSession->multitrackService()->insertFiles(m_item, target, paths, std::max<qint64>(0, frame), &clips);
    if (!result.ok) {
        model->cancelGesture();
        showError(result.message);
        return false;
    }
    model->endGesture();
    selection()->setClips(clips);
    selection()->setActiveTrack(target);
    return true;
}

} // namespace cv::ui::multitrack
