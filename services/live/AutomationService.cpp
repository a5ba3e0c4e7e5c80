/*
 * Captures control moves during playback and stores them in a session's automation lanes. A pass
 * begins with touch, or with armWriteLanes for tracks in write mode when playback starts; the
 * writer collects the values until the transport stops and finish turns them into envelopes.
 * Private holds the state of that one pass, which belongs to a single session item: the lanes it
 * created, and the model's revision and history index around the first of them. From these, finish
 * decides how to join the new lanes and their points into one undo step. If the item closes during
 * a pass, what was captured is dropped.
 */
#include "services/live/AutomationService.h"

#include "core/EffectCatalog.h"
#include "engine/live/AutomationWriter.h"
#include "engine/live/Player.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QPointer>

#include <optional>

namespace cv::services {

namespace {

constexpr double kThinTolerance = 0.05;

// Works by exclusion: a mode other than Off and Read counts as writing.
bool canWrite(model::AutomationMode mode)
{
    return mode != model::AutomationMode::Off && mode != model::AutomationMode::Read;
}

} // namespace

double targetValue(const model::Track &track, const model::AutomationTarget &target)
{
    switch (target.kind) {
    case model::TargetKind::Volume:
        return track.volumeDb;
    case model::TargetKind::Pan:
        return track.pan;
    case model::TargetKind::Mute:
        return track.mute ? 1.0 : 0.0;
    case model::TargetKind::SendLevel: {
        const model::Send *send = track.send(target.send);
        return send ? send->levelDb : 0.0;
    }
    case model::TargetKind::EffectParam:
        for (const model::EffectInstance &effect : track.rack.effects) {
            if (effect.id != target.effect)
                continue;
            // An instance that stores no number plays the parameter's default.
            double fallback = 0.0;
            // An effect the catalog does not know, or a parameter its descriptor lacks, leaves the
            // fallback at 0.
            if (const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effect.effect)) {
                for (const core::ParamSpec &spec : descriptor->parameters) {
                    if (spec.id == target.param)
                        fallback = spec.defaultValue;
                }
            }
            return effect.params.number(target.param, fallback);
        }
        return 0.0;
    }
    return 0.0;
}

double laneValueAt(const model::Track &track, const model::Lane &lane, core::Frames frame)
{
    const double fallback = targetValue(track, lane.target);
    return lane.envelope.keys.isEmpty() ? fallback : lane.envelope.valueAt(frame, fallback);
}

struct AutomationService::Private {
    Session *session = nullptr;
    engine::Player *player = nullptr;
    engine::AutomationWriter *writer = nullptr;
    QPointer<SessionItem> item;
    bool writing = false;
    // The session's revision right after the only lane this pass created; none once a
    // second lane was created.
    std::optional<quint64> revisionAtFirstLane;
    int historyIndexAtFirstLane = -1;
    int lanesCreated = 0;
    bool finishing = false;

    // Compares the pointer before anything is read through it, so callers test this first and use
    // the item afterwards. Null is not open.
    bool isOpenSession(SessionItem *candidate) const
    {
        return candidate && session->sessionItems().contains(candidate);
    }
    const model::Lane *laneFor(SessionItem *target, quint64 trackId, const model::AutomationTarget &wanted);
    // Clears only what ties the pass to an item and its history; `writing`, `finishing` and the
    // writer are left to the caller.
    void forgetPass()
    {
        item = nullptr;
        revisionAtFirstLane.reset();
        historyIndexAtFirstLane = -1;
        lanesCreated = 0;
    }
};

// The target's lane on the track, created when the track has none; null when it cannot be.
const model::Lane *AutomationService::Private::laneFor(SessionItem *target, quint64 trackId,
                                                       const model::AutomationTarget &wanted)
{
    model::Session *model = target->session();
    // The track must exist, as its lookup is used unchecked here; touch has made sure of that.
    if (const model::Lane *lane = model->data()->track(trackId)->findLane(wanted))
        return lane;
    // Taken before addLane, so that finish can count the pass's own steps from here. When addLane
    // fails the count stays 0, and the next attempt takes the index anew.
    if (lanesCreated == 0)
        historyIndexAtFirstLane = model->historyIndex();
    const core::Id laneId = model->addLane(trackId, wanted);
    if (laneId == 0)
        return nullptr;
    ++lanesCreated;
    // The player is given the data holding the new lane before the writer is started on it.
    player->setSession(model->data());
    if (lanesCreated == 1)
        revisionAtFirstLane = model->revision();
    else
        revisionAtFirstLane.reset();
    // Looked up again in the data as it is after addLane.
    const model::Track *track = model->data()->track(trackId);
    return track ? track->lane(laneId) : nullptr;
}

AutomationService::AutomationService(Session *session, engine::Player *player, engine::AutomationWriter *writer,
                                     QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->player = player;
    d->writer = writer;
    connect(player, &engine::Player::stateChanged, this, &AutomationService::armWriteLanes);
    connect(session, &Session::itemAboutToClose, this, &AutomationService::itemAboutToClose);
}

AutomationService::~AutomationService()
{
    // The writer is not owned, so it must still exist here when a pass is running. The pass is
    // discarded, not stored.
    if (d->writing)
        d->writer->clear();
}

quint64 AutomationService::touch(SessionItem *item, quint64 trackId, const model::AutomationTarget &target,
                                 double value)
{
    if (!d->isOpenSession(item) || item->isReadOnly())
        return 0;
    if (d->writing && d->item && d->item != item)
        return 0;
    // Only Stopped refuses; a transport in another state, playing or not, can be written to.
    if (d->player->state() == engine::TransportState::Stopped)
        return 0;
    const model::Track *track = item->session()->data()->track(trackId);
    if (!track || !canWrite(track->automationMode))
        return 0;
    // Read before laneFor, which may add a lane and change the data that `track` points into.
    const model::AutomationMode mode = track->automationMode;
    const model::Lane *lane = d->laneFor(item, trackId, target);
    if (!lane)
        return 0;
    // Mute knows just 1 and 0, so the writer is told to treat it as a step.
    const bool step = target.kind == model::TargetKind::Mute;
    if (!d->writer->touch(trackId, lane->id, mode, lane->envelope.keys, value, step))
        return 0;
    d->item = item;
    d->writing = true;
    emit writingChanged();
    return lane->id;
}

void AutomationService::setValue(quint64 laneId, double value)
{
    if (d->writing)
        d->writer->setValue(laneId, value);
}

void AutomationService::release(quint64 laneId)
{
    if (!d->writing)
        return;
    // Releasing a control does not end the pass; `writing` stays set until finish or the closing
    // of the item.
    d->writer->release(laneId);
    emit writingChanged();
}

bool AutomationService::isWriting() const
{
    return d->writing;
}

OpResult AutomationService::finish()
{
    if (!d->writing || d->finishing)
        return OpResult::success();
    // Both flags change before the writer is drained: a setValue or release arriving meanwhile
    // does nothing, and a nested finish returns at once.
    d->finishing = true;
    d->writing = false;
    const QList<engine::CapturedLane> lanes = d->writer->finish(kThinTolerance);
    // The pass is moved into locals and forgotten before the model changes, so code set off by
    // that change finds no old pass. The item is null here if it was deleted, and then nothing is
    // stored.
    SessionItem *item = d->item;
    const std::optional<quint64> revision = d->revisionAtFirstLane;
    const int historyIndex = d->historyIndexAtFirstLane;
    const int created = d->lanesCreated;
    d->forgetPass();

    OpResult result = OpResult::success();
    if (d->isOpenSession(item) && !lanes.isEmpty()) {
        QList<EnvelopeWrite> writes;
        for (const engine::CapturedLane &lane : lanes) {
            model::Envelope envelope;
            envelope.keys = lane.keys;
            writes.append(EnvelopeWrite{model::EnvelopeRef{lane.trackId, lane.laneId, 0, false}, envelope});
        }
        model::Session *model = item->session();
        MultitrackService *multitrack = d->session->multitrackService();
        // An unchanged revision means that creating the one lane was the last thing done to the
        // model, so its step can be amended.
        if (created == 1 && revision && *revision == model->revision() && !model->inGesture()) {
            // The lane and its points undo together.
            model->amendLastStep([&] { result = multitrack->writeAutomation(item, writes, 0.0); });
        } else {
            result = multitrack->writeAutomation(item, writes, 0.0);
            // Merges only when the history holds exactly the pass's own steps. From index 10, two
            // new lanes and the write lead to 13, which is 10 + 2 + 1, and three steps become one.
            // Another edit in between would give 14, and the steps stay apart.
            if (result.ok && created > 0 && !model->inGesture()
                && model->historyIndex() == historyIndex + created + 1)
                model->mergeUndoSteps(created + 1, tr("Write Automation"));
        }
    }
    d->finishing = false;
    emit writingChanged();
    emit committed(result);
    return result;
}

void AutomationService::armWriteLanes(engine::TransportState state)
{
    if (state == engine::TransportState::Stopped) {
        if (d->writing)
            finish();
        return;
    }
    if (state != engine::TransportState::Playing)
        return;
    SessionItem *item = d->session->activeSessionItem();
    if (!item || item->isReadOnly() || (d->writing && d->item && d->item != item))
        return;
    const core::Frames position = d->player->position();
    // Holding the shared data keeps the tracks and lanes of the loop alive until it ends.
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    bool armed = false;
    for (const std::shared_ptr<model::Track> &track : data->tracks) {
        if (!track || track->automationMode != model::AutomationMode::Write)
            continue;
        for (const model::Lane &lane : track->lanes) {
            // A lane already being written keeps its capture when playback resumes.
            if (!lane.enabled || d->writer->isTouched(lane.id))
                continue;
            const bool step = lane.target.kind == model::TargetKind::Mute;
            if (!d->writer->touch(track->id, lane.id, track->automationMode, lane.envelope.keys,
                                  laneValueAt(*track, lane, position), step))
                continue;
            // A lane in write mode goes on writing after its release, until playback stops.
            d->writer->release(lane.id);
            armed = true;
        }
    }
    if (armed) {
        d->item = item;
        d->writing = true;
    }
    // Also sent when a pass was already running and no further lane was armed.
    if (d->writing)
        emit writingChanged();
}

void AutomationService::itemAboutToClose(OpenItem *item)
{
    if (!d->writing || !item || item != d->item.data())
        return;
    // The state is cleared before the writer, and finish is not called: the item is on its way
    // out, so there is nothing to write to.
    d->writing = false;
    d->forgetPass();
    d->writer->clear();
    emit writingChanged();
}

} // namespace cv::services
