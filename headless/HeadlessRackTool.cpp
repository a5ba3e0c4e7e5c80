// The headless session: the effect racks of tracks and clips (track_effects,
// clip_effects).

#include "headless/HeadlessSession.h"

#include "core/EffectCatalog.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ResultJson.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "model/Session.h"
#include "services/SessionItem.h"

namespace cv::headless {

namespace {

// What one changing call of a rack tool works on.
struct RackCall {
    const HeadlessSession *host = nullptr;
    model::Session *session = nullptr;
    // Holds one id: rackTool fills in the clip for clip_effects and the track for track_effects.
    model::RackRef ref;
    // Null when the session data has no rack for `ref`; editRack checks this before any other
    // function reads it. It points into the data snapshot rackTool holds, so it shows the rack as
    // it was before the edit.
    const model::EffectRack *rack = nullptr;
    const QJsonObject *args = nullptr;
    QString tool;
    QString action;
};

// Like the other edit functions here, returns an empty string on success and the error text
// otherwise. It works on a copy of the current rack, so an option the call leaves out keeps its
// present value.
QString setRackOptions(const RackCall &c)
{
    model::EffectRack options = *c.rack;
    ArgReader reader(*c.args, c.tool, ArgRows::ofTool(c.tool));
    reader.readBool("pre_fader", &options.preFader);
    reader.readBool("rack_bypass", &options.bypass);
    reader.readNumber("input_gain_db", &options.inputGainDb);
    reader.readNumber("output_gain_db", &options.outputGainDb);
    if (!reader.ok())
        return reader.error();
    return c.session->setRackOptions(c.ref, options) ? QString() : c.session->lastError();
}

// Last step of add, replace and modify. If the mix is refused after the bypass was set, the error
// text makes editSession cancel the gesture around both, unless the call runs inside a batch,
// which opens no gesture here.
QString setBypassAndMix(const RackCall &c, core::Id instance)
{
    ArgReader reader(*c.args, c.tool, ArgRows::ofTool(c.tool));
    // The key is tested first because a call giving only "mix" must not write the default false
    // over the instance's bypass.
    if (reader.has("bypass")) {
        bool bypass = false;
        if (reader.readBool("bypass", &bypass) && !c.session->setEffectBypass(c.ref, instance, bypass))
            return c.session->lastError();
    }
    if (reader.has("mix")) {
        double mix = 1.0;
        if (reader.readNumber("mix", &mix) && !c.session->setEffectWetDry(c.ref, instance, mix))
            return c.session->lastError();
    }
    // A value that could not be read has skipped its setter, and its message is returned here.
    // Empty text means success.
    return reader.error();
}

// For add, `instance` arrives as 0 and takes the id addEffect returns, so the bypass and mix that
// follow go to the new effect. For replace it is the id editRack has already found in the rack.
QString addOrReplace(const RackCall &c, const QString &effect, const QString &preset, int index, core::Id instance,
                     QJsonObject *extra)
{
    if (effect.isEmpty())
        return QStringLiteral("%1 needs \"effect\": an effect id of the catalog.").arg(c.action);
    core::ParamValues values;
    QString error;
    if (!readEffectParams(*c.host, effect, *c.args, c.tool, &values, &error))
        return error;
    // Has to stay after readEffectParams: the lookup is dereferenced directly, which counts on an
    // unknown effect id having been refused there.
    if (!effectCatalog().find(effect)->realtime)
        return QStringLiteral("\"%1\" only works on a whole range and cannot be in a rack.").arg(effect);
    if (c.action == QLatin1String("add")) {
        instance = c.session->addEffect(c.ref, effect, values, index, preset);
        if (instance == 0)
            return c.session->lastError();
        // rackTool merges `extra` into its answer, which is how the caller learns the id of the
        // new instance.
        extra->insert(QStringLiteral("instance"), qint64(instance));
    } else if (!c.session->replaceEffect(c.ref, instance, effect, values, preset)) {
        return c.session->lastError();
    }
    return setBypassAndMix(c, instance);
}

QString modifyEffect(const RackCall &c, const QString &effect, const model::EffectInstance &instance)
{
    // Naming the effect the instance already has is allowed; only a different one is refused.
    if (!effect.isEmpty() && effect != instance.effect) {
        return QStringLiteral("Instance %1 is %2: use replace to put another effect there.")
            .arg(QString::number(instance.id), instance.effect);
    }
    const bool hasPreset = c.args->contains(QLatin1String("preset"));
    if (hasPreset || c.args->contains(QLatin1String("params"))) {
        // Starts from the instance's present values, so a call that names one parameter has the
        // others to build on.
        core::ParamValues values = instance.params;
        QString error;
        if (!readEffectParams(*c.host, instance.effect, *c.args, c.tool, &values, &error))
            return error;
        // With "params" alone, setEffectParams gets an empty preset name.
        const QString preset = hasPreset ? c.args->value(QLatin1String("preset")).toString() : QString();
        if (!c.session->setEffectParams(c.ref, instance.id, values, preset))
            return c.session->lastError();
    }
    return setBypassAndMix(c, instance.id);
}

QString editRack(const RackCall &c, QJsonObject *extra)
{
    if (!c.rack)
        return QStringLiteral("That rack does not exist.");
    if (c.action == QLatin1String("options"))
        return setRackOptions(c);
    ArgReader reader(*c.args, c.tool, ArgRows::ofTool(c.tool));
    const QString effect = c.args->value(QLatin1String("effect")).toString();
    const QString preset = c.args->value(QLatin1String("preset")).toString();
    // Stays -1 when no index is given, and addEffect then receives that. A move has no such
    // default and insists on the key.
    int index = -1;
    int instanceId = 0;
    reader.readInt("index", &index);
    const model::EffectInstance *instance = nullptr;
    // The chain stops at its first failing step, and the reader keeps the error. Once the check
    // below has passed, `instance` is set for every action except add.
    if (c.action != QLatin1String("add") && reader.require("instance")
        && reader.readInt("instance", &instanceId)
        && !(instance = c.rack->effect(core::Id(instanceId)))) {
        reader.fail(QStringLiteral("The rack has no effect instance %1 (list shows them).").arg(instanceId));
    }
    if (!reader.ok())
        return reader.error();
    if (c.action == QLatin1String("add") || c.action == QLatin1String("replace"))
        return addOrReplace(c, effect, preset, index, core::Id(instanceId), extra);
    if (c.action == QLatin1String("modify"))
        return modifyEffect(c, effect, *instance);
    if (c.action == QLatin1String("move")) {
        if (!reader.has("index"))
            return QStringLiteral("move needs \"index\".");
        return c.session->moveEffect(c.ref, instance->id, index) ? QString() : c.session->lastError();
    }
    // Removal is the fall-through: any action not matched above ends here, so a new action needs
    // its own branch before this line.
    return c.session->removeEffect(c.ref, instance->id) ? QString() : c.session->lastError();
}

} // namespace

HeadlessSession::Result HeadlessSession::rackTool(const QJsonObject &args, bool clip)
{
    const QString tool = clip ? QStringLiteral("clip_effects") : QStringLiteral("track_effects");
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    if (!item || !readToolAction(tool, args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    // Held to the end of the call because `call.rack`, and the instance editRack finds in it,
    // point into this snapshot while the edit changes the session.
    const std::shared_ptr<const model::SessionData> data = session->data();
    model::RackRef ref;
    if (clip) {
        const model::Clip *found = findClip(*data, args.value(QLatin1String("clip")), &error);
        if (!found)
            return Result::failure(error);
        ref.clip = found->id;
    } else {
        const model::Track *found = findTrack(*data, args.value(QLatin1String("track")), &error);
        if (!found)
            return Result::failure(error);
        ref.track = found->id;
    }
    QJsonObject extra;
    if (action != QLatin1String("list")) {
        const RackCall call{this, session, ref, data->rack(ref), &args, tool, action};
        // editSession refuses a read-only or busy session before the edit runs. Outside a batch it
        // makes the whole edit one undo step and cancels it when editRack returns an error text.
        const Result edit = editSession(item, QStringLiteral("Edit Effects"), [&] {
            const QString failed = editRack(call, &extra);
            return failed.isEmpty() ? Result::success({}) : Result::failure(failed);
        });
        if (!edit.ok())
            return edit;
    }
    // Fetched again because `data` still shows the rack before the edit.
    const std::shared_ptr<const model::SessionData> after = session->data();
    const model::EffectRack *rack = after->rack(ref);
    QJsonObject json = rack ? rackJson(*rack, !clip) : QJsonObject();
    json.insert(QStringLiteral("session"), handleOf(item));
    insertAll(json, extra);
    return Result::success(json);
}

} // namespace cv::headless
