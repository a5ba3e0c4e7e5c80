/*
 * Converts effect racks to JSON and back for storage. Writing copies the fields as they are; the
 * checks sit on the reading side, where missing keys get defaults, values are normalized and
 * unusable elements are dropped. A rack read back can therefore differ from the one written,
 * notably in its instance ids.
 */
#include "services/RackJson.h"

#include "dsp/fx/BuiltinEffects.h"

#include <QJsonArray>

#include <algorithm>

namespace cv::services {

namespace {

QString rackKey(const char *name)
{
    return QLatin1String(name);
}

model::EffectInstance instanceFromJson(const QJsonObject &object, core::Id id)
{
    model::EffectInstance entry;
    entry.id = id;
    entry.effect = object.value(rackKey("effectId")).toString();
    // Needs the effect id set just above, which selects the parameters to complete.
    entry.params = model::normalizeEffectParams(entry.effect, paramValuesFromJson(object.value(rackKey("params")).toObject()));
    entry.preset = object.value(rackKey("presetName")).toString();
    entry.bypass = object.value(rackKey("bypass")).toBool(false);
    // A missing or non-numeric value means fully wet; 1.7 becomes 1.0 and -0.2 becomes 0.0.
    entry.wetDry = std::clamp(object.value(rackKey("wetDry")).toDouble(1.0), 0.0, 1.0);
    return entry;
}

} // namespace

QJsonObject rackToJson(const model::EffectRack &rack)
{
    QJsonArray effects;
    for (const model::EffectInstance &entry : rack.effects) {
        QJsonObject o;
        o.insert(rackKey("effectId"), entry.effect);
        o.insert(rackKey("params"), paramValuesToJson(entry.params));
        o.insert(rackKey("presetName"), entry.preset);
        o.insert(rackKey("bypass"), entry.bypass);
        o.insert(rackKey("wetDry"), entry.wetDry);
        effects.append(o);
    }
    QJsonObject o;
    o.insert(rackKey("effects"), effects);
    o.insert(rackKey("bypass"), rack.bypass);
    o.insert(rackKey("preFader"), rack.preFader);
    o.insert(rackKey("inputGainDb"), rack.inputGainDb);
    o.insert(rackKey("outputGainDb"), rack.outputGainDb);
    return o;
}

model::EffectRack rackFromJson(const QJsonObject &object)
{
    // Values are completed against the catalog, which must be filled first.
    dsp::fx::registerBuiltinEffects();
    model::EffectRack rack;
    rack.bypass = object.value(rackKey("bypass")).toBool(false);
    rack.preFader = object.value(rackKey("preFader")).toBool(true);
    rack.inputGainDb = object.value(rackKey("inputGainDb")).toDouble(0.0);
    rack.outputGainDb = object.value(rackKey("outputGainDb")).toDouble(0.0);
    const QJsonArray effects = object.value(rackKey("effects")).toArray();
    core::Id position = 0;
    for (const QJsonValue &element : effects) {
        // Counts skipped elements too: if the second of three has no effect id, the others get ids
        // 1 and 3.
        ++position;
        // The limit applies to effects kept, so skipped elements do not use up places.
        if (rack.effects.size() >= model::EffectRack::kMaxEffects)
            break;
        model::EffectInstance entry = instanceFromJson(element.toObject(), position);
        if (!entry.effect.isEmpty())
            rack.effects.append(entry);
    }
    return rack;
}

} // namespace cv::services
