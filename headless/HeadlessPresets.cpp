// The headless session: the presets tool, which lists, saves and deletes effect presets
// and rack presets of the shared preset store.

#include "headless/HeadlessSession.h"

#include "headless/EffectArguments.h"
#include "headless/ToolCatalogue.h"
#include "services/PresetStore.h"
#include "services/Session.h"

namespace cv::headless {

namespace {

// The store lists the presets and is then asked for each one's values by name, so an entry carries
// its parameters as well as its name.
QJsonObject effectPresetsJson(const services::PresetStore &store, const QString &effectId)
{
    QJsonArray presets;
    for (const core::EffectPreset &preset : store.effectPresets(effectId)) {
        // Declared inside the loop, so one preset's values can't carry over into the next.
        core::ParamValues values;
        store.findEffectPreset(effectId, preset.name, &values);
        presets.append(QJsonObject{{QStringLiteral("name"), preset.name},
                                   {QStringLiteral("factory"), store.isFactoryPreset(effectId, preset.name)},
                                   {QStringLiteral("params"), paramValuesJson(effectId, values)}});
    }
    return QJsonObject{{QStringLiteral("effect"), effectId}, {QStringLiteral("presets"), presets}};
}

// Lists the effects of each rack in the rack's order, by their ids and without their parameters.
QJsonObject rackPresetsJson(const services::PresetStore &store)
{
    QJsonArray presets;
    for (const services::RackPreset &preset : store.rackPresets()) {
        QJsonArray effects;
        for (const model::EffectInstance &entry : preset.rack.effects)
            effects.append(entry.effect);
        presets.append(QJsonObject{{QStringLiteral("name"), preset.name},
                                   {QStringLiteral("description"), preset.description},
                                   {QStringLiteral("factory"), preset.factory},
                                   {QStringLiteral("effects"), effects}});
    }
    return QJsonObject{{QStringLiteral("rack_presets"), presets}};
}

// A missing key and a value that is not text both give an empty string, so the caller treats them
// alike as not given.
QString textOf(const QJsonObject &args, const char *key)
{
    return args.value(QLatin1String(key)).toString();
}

} // namespace

// An "effect" selects the presets of that effect; without one the same actions work on rack
// presets. The checks go from the action to the effect to the right to write, and the store is
// changed after them.
HeadlessSession::Result HeadlessSession::presets(const QJsonObject &args)
{
    // Dereferenced without a test: the catalogue has to hold a tool named "presets".
    const ToolSpec &tool = *findTool(QStringLiteral("presets"));
    const QJsonValue actionValue = args.value(QLatin1String("action"));
    // An action that is missing or not text means "list", the one that changes nothing.
    const QString action = actionValue.isString() ? actionValue.toString() : QStringLiteral("list");
    if (!tool.hasAction(action))
        return Result::failure(QStringLiteral("\"action\" must be one of: %1.").arg(tool.actions.join(QLatin1String(", "))));
    const QString effectId = textOf(args, "effect");
    QString error;
    core::ParamValues values;
    // The catalog's refusal of an unknown effect, worded as every effect argument is.
    if (!effectId.isEmpty() && !readEffectParams(*this, effectId, {}, QStringLiteral("presets"), &values, &error))
        return Result::failure(error);
    services::PresetStore *store = m_session->presetStore();
    // Answered before the write refusal below, so listing works where writing is not allowed.
    if (action == QLatin1String("list"))
        return Result::success(effectId.isEmpty() ? rackPresetsJson(*store) : effectPresetsJson(*store, effectId));

    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    const bool save = action == QLatin1String("save");
    if (textOf(args, "name").isEmpty())
        return Result::failure(QStringLiteral("%1 needs \"name\".").arg(action));
    // Saved names are stored trimmed, so they are looked up and answered trimmed; one of
    // blanks only is the store's to refuse.
    const QString name = save ? textOf(args, "name").trimmed() : textOf(args, "name");
    services::OpResult outcome;
    // "list" has returned by now, so whatever is not "save" removes a preset. An action added to
    // the catalogue would land here too unless it is handled earlier.
    if (!save) {
        outcome = effectId.isEmpty() ? store->removeRackPreset(name) : store->removeEffectPreset(effectId, name);
    } else if (!effectId.isEmpty()) {
        // The reader gets "params" alone, so that keys of this tool such as "name" and "action"
        // don't reach it.
        QJsonObject paramsOnly;
        if (args.contains(QLatin1String("params")))
            paramsOnly.insert(QStringLiteral("params"), args.value(QLatin1String("params")));
        // The earlier check of the effect wrote into the same variable; it is emptied so that just
        // the values read now are saved.
        values = {};
        if (!readEffectParams(*this, effectId, paramsOnly, QStringLiteral("presets save"), &values, &error))
            return Result::failure(error);
        outcome = store->saveEffectPreset(effectId, name, values);
    } else {
        model::EffectRack rack;
        // Not taken from the arguments: each rack saved here is marked pre-fader.
        rack.preFader = true;
        if (!readRackEffects(*this, args.value(QLatin1String("effects")), QStringLiteral("\"effects\""), &rack.effects,
                             &error)) {
            return Result::failure(presetSaveRefusal(error));
        }
        outcome = store->saveRackPreset(name, rack, textOf(args, "description"));
    }
    if (!outcome.ok)
        return failureFrom(outcome);
    // The answer repeats the name as it was used: saving " Warm " reports "Warm", while a delete
    // reports the name just as given.
    QJsonObject answer{{save ? QStringLiteral("saved") : QStringLiteral("deleted"), name}};
    if (!effectId.isEmpty())
        answer.insert(QStringLiteral("effect"), effectId);
    return Result::success(answer);
}

} // namespace cv::headless
