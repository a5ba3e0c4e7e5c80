// The headless session: the envelopes of clips and the automation lanes of tracks
// (envelopes, automation).

#include "headless/HeadlessSession.h"

#include "core/EffectCatalog.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/KeyframeArguments.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "headless/ToolSchema.h"
#include "model/EffectParams.h"
#include "model/Session.h"
#include "services/SessionItem.h"

#include <QJsonArray>

namespace cv::headless {

namespace {

// The order is part of the contract: readLaneTarget casts the index of the matched word straight
// to model::TargetKind. "mute" is index 2 and must match the enumerator with value 2, so a new
// word has to go where its enumerator stands.
const QStringList &targetWords()
{
    static const QStringList words{QStringLiteral("volume"), QStringLiteral("pan"), QStringLiteral("mute"),
                                   QStringLiteral("send_level"), QStringLiteral("effect_param")};
    return words;
}

// The ids of an effect's parameters that a lane can drive.
QStringList automatableParams(const core::EffectDescriptor *effect)
{
    QStringList ids;
    // A rack entry may name an effect that the catalogue does not know; the refusal text then
    // simply lists no parameters.
    if (!effect)
        return ids;
    for (const core::ParamSpec &spec : effect->parameters) {
        // Curve and data parameters are left out because readEffectTarget refuses them as lane
        // targets.
        if (spec.automatable && spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
            ids.append(spec.id);
    }
    return ids;
}

// The effect parameter a lane is to drive, and the values it may take.
bool readEffectTarget(ArgReader &reader, const model::Track &track, model::AutomationTarget *target,
                      KeyframeRange *range)
{
    int instance = 0;
    QString param;
    reader.require("effect");
    reader.require("param");
    reader.readInt("effect", &instance);
    reader.readString("param", &param);
    // One test covers both arguments, as the reader holds on to an error from any of the calls
    // above.
    if (!reader.ok())
        return false;
    // The number is the id of the instance in this track's rack, not its position, so two copies
    // of the same effect can be told apart.
    const model::EffectInstance *effect = track.rack.effect(core::Id(instance));
    if (!effect) {
        return reader.fail(QStringLiteral("The track's rack has no effect instance %1 (track_effects list shows them).")
                               .arg(instance));
    }
    const core::EffectDescriptor *descriptor = effectCatalog().find(effect->effect);
    const core::ParamSpec *spec = descriptor ? model::findParam(*descriptor, param) : nullptr;
    // An effect missing from the catalogue leaves spec null and so ends in the same refusal as an
    // unknown parameter name.
    if (!spec || spec->kind == core::ParamKind::Curve || spec->kind == core::ParamKind::Data) {
        return reader.fail(QStringLiteral("%1 has no parameter \"%2\" that can be automated. Parameters: %3.")
                               .arg(effect->effect, param, joinList(automatableParams(descriptor))));
    }
    // The lane is tied to the instance id, while its value range comes from the catalogue's
    // description of the effect.
    target->effect = effect->id;
    target->param = param;
    *range = KeyframeRange{spec->minimum, spec->maximum,
                           spec->kind == core::ParamKind::Toggle || spec->kind == core::ParamKind::Choice,
                           core::unitText(spec->unit)};
    return true;
}

// "target" with "send" or "effect" and "param": what the lane drives and its value range.
bool readLaneTarget(const QJsonObject &args, const model::Track &track, model::AutomationTarget *target,
                    KeyframeRange *range, QString *error)
{
    ArgReader reader(args, QStringLiteral("automation"), ArgRows::ofTool(QStringLiteral("automation")));
    int kind = 0;
    if (!reader.readChoice("target", &kind, targetWords())) {
        *error = reader.error();
        return false;
    }
    // The cast relies on readChoice having accepted the word, which makes kind an index into
    // targetWords.
    target->kind = model::TargetKind(kind);
    // Each range holds the lowest value, the highest value, a flag that is set for mute and for
    // toggle or choice parameters, and the unit text.
    switch (target->kind) {
    case model::TargetKind::Volume:
        *range = KeyframeRange{-200, 15, false, QStringLiteral("dB")};
        break;
    case model::TargetKind::Pan:
        *range = KeyframeRange{-1, 1, false, QString()};
        break;
    case model::TargetKind::Mute:
        *range = KeyframeRange{0, 1, true, QString()};
        break;
    case model::TargetKind::SendLevel: {
        *range = KeyframeRange{-200, 15, false, QStringLiteral("dB")};
        int send = 0;
        // The chain stops at the first failure, so the track is searched only for a number that
        // was really read.
        if (reader.require("send") && reader.readInt("send", &send) && !track.send(core::Id(send)))
            reader.fail(QStringLiteral("The track has no send %1 (tracks list shows the sends).").arg(send));
        // Set even when the send was refused; the false returned below is what keeps the caller
        // from using the target.
        target->send = core::Id(send);
        break;
    }
    case model::TargetKind::EffectParam:
        // The return value can be ignored, because a refusal stays in the reader and comes out
        // through error() and ok() below.
        readEffectTarget(reader, track, target, range);
        break;
    }
    *error = reader.error();
    return reader.ok();
}

QJsonArray lanesJson(const model::Track &track, int sampleRate)
{
    QJsonArray lanes;
    for (const model::Lane &lane : track.lanes)
        lanes.append(laneJson(lane, sampleRate));
    return lanes;
}

// The lane for the target, made when the track has none, switched by "enabled", and its
// keyframes edited by the action.
QString editLane(model::Session *session, core::Id trackId, const model::AutomationTarget &target,
                 const QString &action, const QJsonObject &args, const KeyframeRange &range)
{
    const core::Id lane = session->addLane(trackId, target);
    // Id 0 marks a refused lane; the session holds the reason.
    if (lane == 0)
        return session->lastError();
    // Handled before the keyframes, so a single call can switch a lane and edit its keyframes.
    if (args.contains(QLatin1String("enabled"))) {
        ArgReader reader(args, QStringLiteral("automation"), ArgRows::ofTool(QStringLiteral("automation")));
        bool enabled = true;
        if (!reader.readBool("enabled", &enabled))
            return reader.error();
        if (!session->setLaneEnabled(trackId, lane, enabled))
            return session->lastError();
    }
    // A list call gets this far only when it carries "enabled"; the switch above was then the
    // whole edit.
    if (action == QLatin1String("list"))
        return QString();
    QString error;
    // A lane is addressed by track and lane with the clip left at 0; the envelopes tool does the
    // reverse, with zeros for track and lane and the clip's id.
    const model::EnvelopeRef ref{trackId, lane, 0, false};
    return editKeyframes(session, ref, action, args, sessionTimeContext(*session->data()), range, &error) ? QString()
                                                                                                       : error;
}

} // namespace

// Every action, list included, ends by reading the envelope back from the session, so the reply
// shows what is stored and not what was asked for.
HeadlessSession::Result HeadlessSession::envelopes(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    if (!item || !readToolAction(QStringLiteral("envelopes"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    // The clip found below points into this snapshot, so the shared pointer must be kept until the
    // reply has been built.
    const std::shared_ptr<const model::SessionData> data = session->data();
    const model::Clip *clip = findClip(*data, args.value(QLatin1String("clip")), &error);
    if (!clip)
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("envelopes"));
    int envelope = 0;
    if (!reader.readChoice("envelope", &envelope, {QStringLiteral("volume"), QStringLiteral("pan")}))
        return Result::failure(reader.error());
    const bool pan = envelope == 1;
    const model::EnvelopeRef ref{0, 0, clip->id, pan};
    if (action != QLatin1String("list")) {
        // The time context of an envelope carries the clip's own length, whereas automation lanes
        // take theirs from the whole session.
        const TimeContext context{data->settings.sampleRate, clip->length, {}};
        const KeyframeRange range = pan ? KeyframeRange{-1, 1, false, QString()}
                                        : KeyframeRange{-200, 40, false, QStringLiteral("dB")};
        // The keyframe edit runs inside editSession under one name, and its failure text travels
        // out as the Result that is tested below.
        const Result edit = editSession(item, QStringLiteral("Edit Envelope"), [&] {
            return editKeyframes(session, ref, action, args, context, range, &error) ? Result::success({})
                                                                                     : Result::failure(error);
        });
        if (!edit.ok())
            return edit;
    }
    // A new snapshot is fetched because data still describes the session as it was before the
    // edit.
    const std::shared_ptr<const model::SessionData> after = session->data();
    // A null pointer means that there is no such envelope, which is reported as an empty keyframe
    // list and not as an error.
    const model::Envelope *keys = after->envelope(ref);
    return Result::success(QJsonObject{
        {QStringLiteral("session"), handleOf(item)},
        {QStringLiteral("clip"), qint64(clip->id)},
        {QStringLiteral("envelope"), pan ? QStringLiteral("pan") : QStringLiteral("volume")},
        {QStringLiteral("keyframes"), keys ? keyframesJson(*keys, after->settings.sampleRate) : QJsonArray()}});
}

// A plain list returns all lanes, a list with "target" returns one lane, and everything else is an
// edit that returns all lanes as they are afterwards.
HeadlessSession::Result HeadlessSession::automation(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    if (!item || !readToolAction(QStringLiteral("automation"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    const std::shared_ptr<const model::SessionData> data = session->data();
    const model::Track *track = findTrack(*data, args.value(QLatin1String("track")), &error);
    if (!track)
        return Result::failure(error);
    const int rate = data->settings.sampleRate;
    const bool list = action == QLatin1String("list");
    QJsonObject json{{QStringLiteral("session"), handleOf(item)}, {QStringLiteral("track"), track->name}};
    // "enabled" turns even a list call into an edit, so such a call must go on to the target
    // check.
    if (list && !args.contains(QLatin1String("target")) && !args.contains(QLatin1String("enabled"))) {
        json.insert(QStringLiteral("lanes"), lanesJson(*track, rate));
        return Result::success(json);
    }
    if (!args.contains(QLatin1String("target"))) {
        return Result::failure(
            QStringLiteral("automation %1 needs \"target\": volume, pan, mute, send_level or effect_param.").arg(action));
    }
    model::AutomationTarget target;
    KeyframeRange range;
    if (!readLaneTarget(args, *track, &target, &range, &error))
        return Result::failure(error);
    // Null is a normal answer here: list then gives an empty object, editLane makes the lane, and
    // only remove_lane refuses.
    const model::Lane *lane = track->findLane(target);
    if (list && !args.contains(QLatin1String("enabled"))) {
        json.insert(QStringLiteral("lane"), lane ? laneJson(*lane, rate) : QJsonObject());
        return Result::success(json);
    }
    // Plain ids are taken from the old snapshot, because the session is edited by id and the track
    // has to be looked up again afterwards.
    const core::Id trackId = track->id;
    const core::Id laneId = lane ? lane->id : 0;
    const Result edit = editSession(item, QStringLiteral("Edit Automation"), [&] {
        // Dealt with before editLane, which would first add the missing lane that this action is
        // meant to refuse.
        if (action == QLatin1String("remove_lane")) {
            if (laneId == 0)
                return Result::failure(QStringLiteral("The track has no such automation lane."));
            return session->removeLane(trackId, laneId) ? Result::success({}) : Result::failure(session->lastError());
        }
        const QString failed = editLane(session, trackId, target, action, args, range);
        return failed.isEmpty() ? Result::success({}) : Result::failure(failed);
    });
    if (!edit.ok())
        return edit;
    const std::shared_ptr<const model::SessionData> after = session->data();
    // Should the track not be found in the new snapshot, the reply keeps the name read earlier and
    // has no "lanes".
    if (const model::Track *changed = after->track(trackId)) {
        // Inserting under an existing key replaces the value, so the name set before the edit
        // gives way to the current one.
        json.insert(QStringLiteral("track"), changed->name);
        json.insert(QStringLiteral("lanes"), lanesJson(*changed, after->settings.sampleRate));
    }
    return Result::success(json);
}

} // namespace cv::headless
