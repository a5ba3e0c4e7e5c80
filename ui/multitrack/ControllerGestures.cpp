// Control gestures of the track controls: one undo step per drag, or live automation while
// the transport writes it.
#include "ui/multitrack/Controller.h"

#include "engine/live/AutomationWriter.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/AutomationService.h"
#include "services/live/EngineHost.h"
#include "ui/multitrack/ValueScale.h"

#include <QCoreApplication>
#include <QHashFunctions>

#include <utility>

namespace cv::ui::multitrack {

namespace {

// The writer drops points that a straight line through their neighbours passes within this.
constexpr double kCaptureTolerance = 0.05;

Controller::GestureKey gestureKey(core::Id track, const model::AutomationTarget &target)
{
    return qHashMulti(0, track, int(target.kind), target.send, target.effect, target.param);
}

bool writesAutomation(model::AutomationMode mode)
{
    return mode == model::AutomationMode::Write || mode == model::AutomationMode::Latch
           || mode == model::AutomationMode::Touch;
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
    if (track.automationMode == model::AutomationMode::Off)
        return value;
    const model::Lane *lane = track.findLane(target);
    if (!lane || !lane->enabled || lane->envelope.keys.isEmpty())
        return value;
    return lane->envelope.valueAt(playheadFrame(), value);
}

bool Controller::canWriteDirectly(const model::Track &track) const
{
    return engineObjects().automationWriter && isPlaying() && writesAutomation(track.automationMode);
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
    } else if (canWriteDirectly(*track)) {
        engine::AutomationWriter *writer = engineObjects().automationWriter;
        const model::Lane *lane = track->findLane(target);
        core::Id laneId = lane ? lane->id : 0;
        const QList<model::Keyframe> keys = lane ? lane->envelope.keys : QList<model::Keyframe>();
        if (!lane) {
            laneId = model->addLane(trackId, target);
            if (laneId != 0)
                m_autoLaneRevision = model->revision();
        }
        if (laneId != 0
            && writer->touch(trackId, laneId, track->automationMode, keys, state.value,
                             target.kind == model::TargetKind::Mute)) {
            state.handle = laneId;
            state.writing = true;
            m_automationWritten = true;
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
            else if (engine::AutomationWriter *writer = engineObjects().automationWriter)
                writer->setValue(open->handle, value);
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
    if (!state.writing) {
        if (model::Session *model = session(); model && model->inGesture())
            model->endGesture();
        return;
    }
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    const bool playing = isPlaying();
    // Write and Latch keep the released value until the transport stops; Touch lets the
    // control follow the curve again.
    if (track && playing
        && (track->automationMode == model::AutomationMode::Write
            || track->automationMode == model::AutomationMode::Latch))
        m_heldValues.insert(key, state.value);
    if (services::EngineHost *host = engineHost()) {
        host->automation()->release(state.handle);
    } else if (engine::AutomationWriter *writer = engineObjects().automationWriter) {
        writer->release(state.handle);
        if (!playing)
            finishAutomation();
    }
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
    else if (engine::AutomationWriter *writer = engineObjects().automationWriter)
        writer->release(handle);
}

void Controller::armAutomation()
{
    engine::AutomationWriter *writer = engineObjects().automationWriter;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!writer || !data || !isEditable() || engineHost())
        return;
    for (const std::shared_ptr<model::Track> &track : data->tracks) {
        if (track->automationMode != model::AutomationMode::Write)
            continue;
        for (const model::Lane &lane : track->lanes) {
            if (!lane.enabled)
                continue;
            // Touched and released at once, a Write lane goes on writing until playback stops.
            if (writer->touch(track->id, lane.id, model::AutomationMode::Write, lane.envelope.keys,
                              staticValue(*track, lane.target), lane.target.kind == model::TargetKind::Mute)) {
                writer->release(lane.id);
                m_automationWritten = true;
            }
        }
    }
}

void Controller::finishAutomation()
{
    if (!m_automationWritten)
        return;
    m_automationWritten = false;
    engine::AutomationWriter *writer = engineObjects().automationWriter;
    if (!writer)
        return;
    m_gestures.removeIf([](QHash<GestureKey, GestureState>::iterator entry) { return entry->writing; });
    const QList<engine::CapturedLane> captured = writer->finish(kCaptureTolerance);
    model::Session *model = session();
    if (!captured.isEmpty() && model && m_servicesSession) {
        QList<services::EnvelopeWrite> writes;
        for (const engine::CapturedLane &lane : captured) {
            services::EnvelopeWrite write;
            write.ref = model::EnvelopeRef{lane.trackId, lane.laneId, 0, false};
            write.envelope.keys = lane.keys;
            writes.append(write);
        }
        services::OpResult result = services::OpResult::success();
        if (m_autoLaneRevision != 0 && m_autoLaneRevision == model->revision()) {
            // The lane was made for this pass and nothing happened since: its keys join the
            // step that added it.
            bool ok = true;
            model->amendLastStep([&] {
                for (const services::EnvelopeWrite &write : std::as_const(writes))
                    ok = model->setEnvelope(write.ref, write.envelope) && ok;
            });
            if (!ok)
                result = services::OpResult::failure(model->lastError());
        } else {
            result = m_servicesSession->multitrackService()->writeAutomation(m_item.data(), writes, 0.0);
        }
        if (!result.ok)
            showError(result.message);
    }
    m_autoLaneRevision = 0;
}

} // namespace cv::ui::multitrack
