#include "services/RackJson.h"

#include "dsp/fx/BuiltinEffects.h"

#include <QJsonArray>

#include <algorithm>

namespace cv::services {

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

model::EffectInstance instanceFromJson(const QJsonObject &object, core::Id id)
{
    model::EffectInstance entry;
    entry.id = id;
    entry.effect = object.value(key("effectId")).toString();
    entry.params = model::normalizeEffectParams(entry.effect, paramValuesFromJson(object.value(key("params")).toObject()));
    entry.preset = object.value(key("presetName")).toString();
    entry.bypass = object.value(key("bypass")).toBool(false);
    entry.wetDry = std::clamp(object.value(key("wetDry")).toDouble(1.0), 0.0, 1.0);
    return entry;
}

} // namespace

QJsonObject rackToJson(const model::EffectRack &rack)
{
    QJsonArray effects;
    for (const model::EffectInstance &entry : rack.effects) {
        QJsonObject o;
        o.insert(key("effectId"), entry.effect);
        o.insert(key("params"), paramValuesToJson(entry.params));
        o.insert(key("presetName"), entry.preset);
        o.insert(key("bypass"), entry.bypass);
        o.insert(key("wetDry"), entry.wetDry);
        effects.append(o);
    }
    QJsonObject o;
    o.insert(key("effects"), effects);
    o.insert(key("bypass"), rack.bypass);
    o.insert(key("preFader"), rack.preFader);
    o.insert(key("inputGainDb"), rack.inputGainDb);
    o.insert(key("outputGainDb"), rack.outputGainDb);
    return o;
}

model::EffectRack rackFromJson(const QJsonObject &object)
{
    // Values are completed against the catalog, which must be filled first.
    dsp::fx::registerBuiltinEffects();
    model::EffectRack rack;
    rack.bypass = object.value(key("bypass")).toBool(false);
    rack.preFader = object.value(key("preFader")).toBool(true);
    rack.inputGainDb = object.value(key("inputGainDb")).toDouble(0.0);
    rack.outputGainDb = object.value(key("outputGainDb")).toDouble(0.0);
    const QJsonArray effects = object.value(key("effects")).toArray();
    core::Id position = 0;
    for (const QJsonValue &element : effects) {
        ++position;
        if (rack.effects.size() >= model::EffectRack::kMaxEffects)
            break;
        model::EffectInstance entry = instanceFromJson(element.toObject(), position);
        if (!entry.effect.isEmpty())
            rack.effects.append(entry);
    }
    return rack;
}

} // namespace cv::services
