// Control gestures of the track controls: one undo step per drag, or live automation while
// the transport writes it.
#include "ui/multitrack/Controller.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/AutomationService.h"
#include "services/live/EngineHost.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/ValueScale.h"

#include <QCoreApplication>
#include <QHashFunctions>

#include <utility>

namespace cv::ui::multitrack {

namespace {

Controller::GestureKey gestureKey(core::Id track, const model::AutomationTarget &target)
{
    return qHashMulti(0, track, int(target.kind), target.send, target.effect, target.param);
}

QString gestureTitle(model::TargetKind kind)
{
    const char *title = "";
    switch (kind) {
    case model::TargetKind::Volume:
        title = "Track Volume";
        break;
    case model::TargetKind::Pan:
        title = "Track Pan";
        break;
    case model::TargetKind::Mute:
        title = "Mute Track";
        break;
    case model::TargetKind::SendLevel:
        title = "Send Level";
        break;
    case model::TargetKind::EffectParam:
        title = "Edit Effect";
        break;
    }
    return QCoreApplication::translate("cv::ui::multitrack::Controller", title);
}

} // namespace

double Controller::gestureValue(const model::Track &track, const model::AutomationTarget &target) const
{
    const GestureKey key = gestureKey(track.id, target);
    if (const auto open = m_gestures.constFind(key); open != m_gestures.cend() && open->writing)
        return open->value;
    if (const auto held = m_heldValues.constFind(key); held != m_heldValues.cend())
        return *held;
    const double value = staticValue(track, target);
    if (!automationDrives(track, target))
        return value;
    return track.findLane(target)->envelope.valueAt(playheadFrame(), value);
}

bool Controller::automationDrives(const model::Track &track, const model::AutomationTarget &target) const
{
    if (track.automationMode == model::AutomationMode::Off)
        return false;
    const model::Lane *lane = track.findLane(target);
    return lane && lane->enabled && !lane->envelope.keys.isEmpty();
}

QString Controller::automationNote(const model::Track &track, const model::AutomationTarget &target) const
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!data || !automationDrives(track, target))
        return {};
    return QCoreApplication::translate("cv::ui::multitrack::Controller", "%1 follows its automation (%2).")
        .arg(laneName(*data, track, target), automationModeName(int(track.automationMode)));
}

void Controller::beginGesture(core::Id trackId, const model::AutomationTarget &target)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    model::Session *model = session();
    if (!isEditable() || !data || !model)
        return;
    const model::Track *track = data->track(trackId);
    if (!track)
        return;
    const GestureKey key = gestureKey(trackId, target);
    if (m_gestures.contains(key))
        return;
    m_cutOffGestures.remove(key);
    GestureState state;
    state.value = gestureValue(*track, target);
    if (services::EngineHost *host = engineHost()) {
        // The service writes only while the transport plays in a writing mode.
        if (const quint64 lane = host->automation()->touch(m_item.data(), trackId, target, state.value)) {
            state.handle = lane;
            state.writing = true;
        }
    }
    if (!state.writing)
        model->beginGesture(gestureTitle(target.kind));
    m_gestures.insert(key, state);
}

void Controller::setGestureValue(core::Id trackId, const model::AutomationTarget &target, double value)
{
    const GestureKey key = gestureKey(trackId, target);
    if (!isEditable() || m_cutOffGestures.contains(key))
        return;
    const auto open = m_gestures.find(key);
    if (open != m_gestures.end()) {
        open->value = value;
        if (open->writing) {
            if (services::EngineHost *host = engineHost())
                host->automation()->setValue(open->handle, value);
            emit tick();
            return;
        }
    }
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    model::Session *model = session();
    if (!model || !data)
        return;
    bool ok = true;
    switch (target.kind) {
    case model::TargetKind::Volume:
        ok = model->setTrackVolume(trackId, value);
        break;
    case model::TargetKind::Pan:
        ok = model->setTrackPan(trackId, value);
        break;
    case model::TargetKind::Mute:
        ok = model->setTrackMute(trackId, value >= 0.5);
        break;
    case model::TargetKind::SendLevel: {
        // A send deleted meanwhile takes nothing and says nothing.
        const model::Track *track = data->track(trackId);
        const model::Send *send = track ? track->send(target.send) : nullptr;
        if (!send)
            return;
        model::Send changed = *send;
        changed.levelDb = value;
        ok = model->setSend(trackId, changed);
        break;
    }
    case model::TargetKind::EffectParam:
        ok = model->setEffectParam(model::RackRef{trackId, 0}, target.effect, target.param, value);
        break;
    }
    if (ok && open != m_gestures.end())
        open->edited = true;
    reportIfRefused(ok);
}

void Controller::endGesture(core::Id trackId, const model::AutomationTarget &target)
{
    const GestureKey key = gestureKey(trackId, target);
    m_cutOffGestures.remove(key);
    const auto open = m_gestures.find(key);
    if (open == m_gestures.end())
        return;
    const GestureState state = *open;
    m_gestures.erase(open);
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    if (!state.writing) {
        if (model::Session *model = session(); model && model->inGesture())
            model->endGesture();
        // Stored, but not what plays or shows: the lane does, which the user is told rather
        // than left to watch the control spring back.
        if (const QString note = state.edited && track ? automationNote(*track, target) : QString(); !note.isEmpty())
            showError(note + QLatin1Char(' ')
                      + QCoreApplication::translate("cv::ui::multitrack::Controller",
                                                    "The value set is kept for when the mode is Off."));
        return;
    }
    const bool playing = isPlaying();
    // Write and Latch keep the released value until the transport stops; Touch lets the
    // control follow the curve again.
    if (track && playing
        && (track->automationMode == model::AutomationMode::Write
            || track->automationMode == model::AutomationMode::Latch))
        m_heldValues.insert(key, state.value);
    releaseWrite(state.handle);
}

void Controller::closeGestures()
{
    const QHash<GestureKey, GestureState> open = std::exchange(m_gestures, {});
    model::Session *model = session();
    for (auto it = open.cbegin(); it != open.cend(); ++it)
        m_cutOffGestures.insert(it.key());
    if (!open.isEmpty())
        wakeTick();
    for (const GestureState &state : open) {
        if (state.writing)
            releaseWrite(state.handle);
        else if (model && model->inGesture())
            model->endGesture();
    }
}

void Controller::releaseWrite(quint64 handle)
{
    if (services::EngineHost *host = engineHost())
        host->automation()->release(handle);
}

} // namespace cv::ui::multitrack
