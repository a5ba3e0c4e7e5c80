// The edits the multitrack commands make: clips, tracks, lanes and keyframes of the bound
// session, each command one undo step through the model Session.

#include "ui/multitrack/Controller.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/TempoMap.h"
#include "services/MultitrackService.h"
#include "services/NewMarker.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/kit/UiState.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::multitrack {

namespace {

// The selected keyframes grouped by envelope, the envelopes in the order they first appear.
QList<QPair<model::EnvelopeRef, QList<core::Frames>>> keyframeGroups(const QList<model::KeyframeRef> &keys)
{
    QList<QPair<model::EnvelopeRef, QList<core::Frames>>> groups;
    for (const model::KeyframeRef &key : keys) {
        auto same = [&](const QPair<model::EnvelopeRef, QList<core::Frames>> &group) {
            const model::EnvelopeRef &e = group.first;
            return e.track == key.envelope.track && e.lane == key.envelope.lane && e.clip == key.envelope.clip
                && e.pan == key.envelope.pan;
        };
        auto it = std::find_if(groups.begin(), groups.end(), same);
        if (it == groups.end())
            groups.append({key.envelope, {key.frame}});
        else
            it->second.append(key.frame);
    }
    return groups;
}

} // namespace

// ---- selection queries

QList<core::Id> Controller::selectedClipIds() const
{
    const model::SessionSelection *sel = selection();
    if (!m_snapshot || !sel)
        return {};
    return m_snapshot->withGroups(sel->clips());
}

QList<core::Id> Controller::targetTracks() const
{
    const model::SessionSelection *sel = selection();
    if (!m_snapshot || !sel)
        return {};
    if (!sel->tracks().isEmpty())
        return sel->tracks();
    if (sel->activeTrack() != 0 && m_snapshot->track(sel->activeTrack()))
        return {sel->activeTrack()};
    return {};
}

// ---- clips

void Controller::deleteSelection()
{
    if (!isEditable())
        return;
    model::Session *model = session();
    model::SessionSelection *sel = selection();
    if (!sel->keyframes().isEmpty()) {
        deleteSelectedKeyframes();
        return;
    }
    if (!sel->clips().isEmpty()) {
        reportIfRefused(model->deleteClips(selectedClipIds()));
        return;
    }
    const model::FrameRange range = sel->timeRange();
    if (range.length <= 0)
        return;
    const core::Frames s = range.start;
    const core::Frames e = range.start + range.length;
    QList<core::Id> tracks = targetTracks();
    if (tracks.isEmpty())
        for (const auto &track : m_snapshot->tracks)
            tracks.append(track->id);
    QList<core::Id> candidates;
    for (const auto &clip : m_snapshot->clips)
        if (tracks.contains(clip->track) && clip->start < e && s < clip->end() && !clip->locked)
            candidates.append(clip->id);
    if (candidates.isEmpty())
        return;
    model->beginGesture(tr("Delete"));
    candidates += model->splitClips(candidates, s);
    candidates += model->splitClips(candidates, e);
    const std::shared_ptr<const model::SessionData> now = model->data();
    QList<core::Id> inside;
    for (const core::Id id : std::as_const(candidates))
        if (const model::Clip *clip = now->clip(id); clip && clip->start >= s && clip->end() <= e)
            inside.append(id);
    if (!inside.isEmpty())
        model->deleteClips(inside);
    model->endGesture();
}

void Controller::rippleDeleteTime(bool allTracks)
{
    if (!isEditable())
        return;
    model::SessionSelection *sel = selection();
    const model::FrameRange range = sel->timeRange();
    if (range.length < 1)
        return;
    const bool ok = allTracks ? session()->rippleDeleteTimeAllTracks(range)
                              : session()->rippleDeleteTime(range, targetTracks());
    if (reportIfRefused(ok))
        sel->setTimeRange(model::FrameRange{range.start, 0});
}

void Controller::splitClips(qint64 frame, const QList<core::Id> &clips)
{
    if (!isEditable())
        return;
    QList<core::Id> cut;
    for (const core::Id id : clips)
        if (const model::Clip *clip = m_snapshot->clip(id); clip && clip->start < frame && frame < clip->end() && !clip->locked)
            cut.append(id);
    if (cut.isEmpty())
        return;
    reportIfRefused(!session()->splitClips(cut, frame).isEmpty());
}

void Controller::splitAtPlayhead()
{
    if (!isEditable())
        return;
    QList<core::Id> clips = selectedClipIds();
    if (clips.isEmpty())
        for (const auto &clip : m_snapshot->clips)
            clips.append(clip->id);
    splitClips(playheadFrame(), clips);
}

void Controller::splitClipAt(core::Id clip, qint64 frame, bool allClips)
{
    if (!isEditable())
        return;
    QList<core::Id> clips;
    if (allClips) {
        for (const auto &c : m_snapshot->clips)
            clips.append(c->id);
    } else {
        clips = m_snapshot->groupOf(clip);
    }
    splitClips(frame, clips);
}

void Controller::trimToTimeSelection()
{
    if (!isEditable())
        return;
    const model::FrameRange range = selection()->timeRange();
    if (range.length <= 0)
        return;
    const core::Frames s = range.start;
    const core::Frames e = range.start + range.length;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    model::Session *model = session();
    model->beginGesture(tr("Trim to Time Selection"));
    for (const core::Id id : selectedClipIds()) {
        const model::Clip *clip = data->clip(id);
        if (!clip || clip->start >= e || clip->end() <= s)
            continue;
        if (clip->end() > e)
            model->trimClipEnd(id, e);
        if (clip->start < s)
            model->trimClipStart(id, s);
    }
    model->endGesture();
}

void Controller::duplicateClips()
{
    if (!isEditable())
        return;
    const QList<core::Id> ids = selectedClipIds();
    if (ids.isEmpty())
        return;
    core::Frames first = std::numeric_limits<core::Frames>::max();
    core::Frames last = std::numeric_limits<core::Frames>::min();
    for (const core::Id id : ids) {
        if (const model::Clip *clip = m_snapshot->clip(id)) {
            first = std::min(first, clip->start);
            last = std::max(last, clip->end());
        }
    }
    if (last < first)
        return;
    const QList<core::Id> copies = session()->duplicateClips(ids, last - first);
    if (reportIfRefused(!copies.isEmpty()))
        selection()->setClips(copies);
}

void Controller::nudgeClips(int direction)
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    model::Session *model = session();
    core::Frames step = 0;
    MusicalGrid grid;
    if (musicalGrid(&grid)) {
        const model::GridSpec spec = grid.spec();
        const qint64 playhead = playheadFrame();
        const int rate = m_snapshot->settings.sampleRate;
        step = model::gridLineAfter(m_snapshot->settings.tempo, rate, playhead, spec)
             - model::gridLineAtOrBefore(m_snapshot->settings.tempo, rate, playhead, spec);
    }
    if (step <= 0)
        step = std::max<core::Frames>(1, std::llround(m_viewState.framesPerPixel * 10.0));
    model->beginGesture(tr("Nudge Clips"));
    reportIfRefused(model->moveClips(selectedClipIds(), direction < 0 ? -step : step, 0));
    model->endGesture();
}

void Controller::setClipsLoop(bool on)
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Loop Clip"));
    for (const core::Id id : selectedClipIds())
        reportIfRefused(model->setClipLoop(id, on));
    model->endGesture();
}

void Controller::setFadeCurve(bool fadeIn, int curve)
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const int rate = data ? data->settings.sampleRate : 48000;
    model::Session *model = session();
    model->beginGesture(fadeIn ? tr("Fade In") : tr("Fade Out"));
    for (const core::Id id : selectedClipIds()) {
        const model::Clip *clip = data->clip(id);
        if (!clip)
            continue;
        model::Fade fade = fadeIn ? clip->fadeIn : clip->fadeOut;
        fade.curve = model::FadeCurve(curve);
        // A curve chosen for a clip without that fade gives it a quarter of the clip, at most half a second.
        if (fade.length <= 0)
            fade.length = std::min<core::Frames>(clip->length / 4, rate / 2);
        reportIfRefused(fadeIn ? model->setClipFadeIn(id, fade) : model->setClipFadeOut(id, fade));
    }
    model->endGesture();
}

void Controller::removeFades()
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Remove Fades"));
    for (const core::Id id : selectedClipIds()) {
        model->setClipFadeIn(id, model::Fade{});
        model->setClipFadeOut(id, model::Fade{});
    }
    model->endGesture();
}

void Controller::resetStretchAndPitch()
{
    if (!isEditable())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Reset Stretch and Pitch"));
    for (const core::Id id : selectedClipIds()) {
        model->setClipStretch(id, 1.0, true);
        model->setClipPitch(id, 0.0, 0.0);
    }
    model->endGesture();
}

void Controller::selectAllClips()
{
    model::SessionSelection *sel = selection();
    if (!sel || !m_snapshot)
        return;
    QList<core::Id> ids;
    for (const auto &clip : m_snapshot->clips)
        ids.append(clip->id);
    sel->setClips(ids);
}

void Controller::editClipSource(core::Id clip)
{
    if (!m_item || !m_servicesSession)
        return;
    const services::OpResult result = m_servicesSession->multitrackService()->openClipSource(m_item, clip);
    if (!result.ok)
        showError(result.message);
}

// ---- tracks, racks and keyframes

void Controller::deleteTracks(const QList<core::Id> &ids)
{
    if (!isEditable())
        return;
    QList<core::Id> kept;
    for (const core::Id id : ids)
        if (const model::Track *track = m_snapshot->track(id); track && track->kind != model::TrackKind::Master)
            kept.append(id);
    if (!kept.isEmpty())
        reportIfRefused(session()->deleteTracks(kept));
}

void Controller::duplicateTracks(const QList<core::Id> &ids)
{
    if (!isEditable() || ids.isEmpty())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Duplicate Track"));
    QList<core::Id> copies;
    for (const core::Id id : ids) {
        const core::Id copy = model->duplicateTrack(id);
        if (reportIfRefused(copy != 0))
            copies.append(copy);
    }
    model->endGesture();
    if (!copies.isEmpty())
        selection()->setTracks(copies);
}

void Controller::moveTrack(core::Id track, int index)
{
    if (isEditable())
        reportIfRefused(session()->moveTrack(track, index));
}

void Controller::setTrackHeight(const QList<core::Id> &ids, int height)
{
    if (!isEditable())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Track Height"));
    for (const core::Id id : ids) {
        if (m_viewState.collapsedTracks.contains(id))
            setTrackCollapsed(id, false);
        reportIfRefused(model->setTrackHeight(id, height));
    }
    model->endGesture();
}

void Controller::setTempo(double bpm, int beatsPerBar, int beatUnit)
{
    if (isEditable())
        reportIfRefused(session()->setTempo(bpm, beatsPerBar, beatUnit));
}

core::Id Controller::addEffect(const model::RackRef &rack, const QString &effectId, int index)
{
    if (!isEditable())
        return 0;
    const core::Id id = session()->addEffect(rack, effectId, core::ParamValues{}, index, QString());
    reportIfRefused(id != 0);
    return id;
}

void Controller::openEffectEditor(const model::RackRef &rack, core::Id effect)
{
    UiState *state = m_services.uiState;
    if (!state || effect == 0)
        return;
    const QString scope = rack.clip != 0 ? QStringLiteral("clip:%1").arg(rack.clip)
                                         : QStringLiteral("track:%1").arg(rack.track);
    state->setProperty("cv.openEffectEditorScope", scope);
    state->setProperty("cv.openEffectEditor", QVariant::fromValue<quint64>(effect));
}

void Controller::deleteSelectedKeyframes()
{
    if (!isEditable() || selection()->keyframes().isEmpty())
        return;
    model::Session *model = session();
    model->beginGesture(tr("Delete Keyframes"));
    for (const auto &group : keyframeGroups(selection()->keyframes()))
        reportIfRefused(model->removeKeyframes(group.first, group.second));
    model->endGesture();
}

void Controller::setKeyframeInterpolation(int interpolation)
{
    if (!isEditable() || selection()->keyframes().isEmpty())
        return;
    const QList<model::KeyframeRef> kept = selection()->keyframes();
    model::Session *model = session();
    model->beginGesture(tr("Keyframe Interpolation"));
    for (const auto &group : keyframeGroups(kept))
        reportIfRefused(model->setKeyInterpolation(group.first, group.second, model::Interp(interpolation)));
    model->endGesture();
    selection()->setKeyframes(kept);
}

// ---- what the command handlers add

core::Id Controller::addTrack(int kind, const core::ChannelLayout &layout)
{
    if (!isEditable())
        return 0;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    int index = -1;
    const core::Id active = selection()->activeTrack();
    if (const model::Track *track = data->track(active); track && track->kind != model::TrackKind::Master)
        index = data->trackIndex(active) + 1;
    const core::Id id = session()->addTrack(model::TrackKind(kind), core::fromChannelCount(layout.channels), QString(), index);
    if (!reportIfRefused(id != 0))
        return 0;
    selection()->selectTrack(id, false);
    scrollTrackIntoView(id);
    return id;
}

void Controller::addMarker()
{
    if (!isEditable())
        return;
    const model::FrameRange range = selection()->timeRange();
    if (range.length > 0)
        addMarkerAt(range.start, range.length);
    else
        addMarkerAt(playheadFrame());
}

void Controller::addMarkerAt(core::Frames start, core::Frames length)
{
    model::Marker marker;
    marker.start = start;
    marker.length = length;
    const services::OpResult result = services::addMarker(item(), marker, services::MarkerNaming::Numbered);
    if (!result.ok)
        showError(result.message);
}

core::Id Controller::ensureAutomationLane(core::Id trackId, const model::AutomationTarget &target)
{
    if (!isEditable())
        return 0;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data->track(trackId);
    if (!track)
        return 0;
    core::Id lane = 0;
    if (const model::Lane *found = track->findLane(target)) {
        lane = found->id;
        if (!found->visible)
            reportIfRefused(session()->setLaneVisible(trackId, lane, true));
    } else {
        lane = session()->addLane(trackId, target);
        reportIfRefused(lane != 0);
    }
    if (lane != 0)
        setAutomationShown(trackId, true);
    return lane;
}

core::Id Controller::addSend(core::Id track, core::Id bus)
{
    if (!isEditable())
        return 0;
    const core::Id id = session()->addSend(track, bus, 0.0, false);
    reportIfRefused(id != 0);
    return id;
}

void Controller::clearClipEnvelope(core::Id clip, bool pan)
{
    if (isEditable())
        reportIfRefused(session()->setEnvelope(model::EnvelopeRef{0, 0, clip, pan}, model::Envelope{}, tr("Clear Keyframes")));
}

void Controller::bounceClipsInPlace()
{
    if (!isEditable() || selection()->clips().isEmpty())
        return;
    const int job = m_servicesSession->multitrackService()->bounceInPlace(m_item, selectedClipIds(),
                                                                          services::RenderQuality::AsPlayed);
    watchJob(job, tr("Bounce Clips in Place"));
}

void Controller::bounceToNewTrack(int scopeKind)
{
    if (!isEditable())
        return;
    const int job = m_servicesSession->multitrackService()->bounceToNewTrack(m_item, mixdownScope(scopeKind));
    watchJob(job, tr("Bounce to New Track"));
}

} // namespace cv::ui::multitrack
