#include "headless/ToolSchema.h"

#include "headless/ActionArguments.h"
#include "headless/HeadlessSession.h"
#include "headless/EffectArguments.h"
#include "model/EffectRack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cmath>

namespace cv::headless {

namespace {

// The words as JSON values of the type they stand for: numbers for an "integer" key.
QJsonArray choiceValues(const QStringList &choices, bool numbers)
{
    QJsonArray values;
    for (const QString &choice : choices)
        values.append(numbers ? QJsonValue(choice.toInt()) : QJsonValue(choice));
    return values;
}

QJsonObject paramSchema(const ToolParam &param, const QStringList &choices);

// The object an option group describes: its keys (those of the groups it includes too)
// with their types, words and bounds, and no others.
QJsonObject groupSchema(const QString &name, const QStringList &types)
{
    const OptionGroup *group = findGroup(name);
    QJsonObject properties;
    for (const QString &key : groupKeys(name)) {
        if (const ToolParam *field = group ? findField(*group, key) : nullptr)
            properties.insert(key, paramSchema(*field, field->choices));
    }
    QJsonObject schema{{QStringLiteral("properties"), properties}, {QStringLiteral("additionalProperties"), false}};
    if (types.size() == 1)
        schema.insert(QStringLiteral("type"), types.first());
    else
        schema.insert(QStringLiteral("type"), QJsonArray::fromStringList(types));
    return schema;
}

QJsonObject paramSchema(const ToolParam &param, const QStringList &choices)
{
    QJsonObject schema;
    const QStringList types = param.type.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    if (types.size() == 1)
        schema.insert(QStringLiteral("type"), types.first());
    else if (types.size() > 1)
        schema.insert(QStringLiteral("type"), QJsonArray::fromStringList(types));
    if (!choices.isEmpty()) {
        // "enum" holds for every type of a key, so a key that may also be a list names
        // the words of its elements instead.
        if (types.contains(QLatin1String("array")))
            schema.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                                               {QStringLiteral("enum"), choiceValues(choices, false)}});
        else if (types.size() == 1)
            schema.insert(QStringLiteral("enum"), choiceValues(choices, types.first() == QLatin1String("integer")));
    }
    if (!param.group.isEmpty() && types.contains(QLatin1String("object"))) {
        // "properties" hold only when the value is an object; a fade may also be a duration.
        const QJsonObject object = groupSchema(param.group, {QStringLiteral("object")});
        schema.insert(QStringLiteral("properties"), object.value(QLatin1String("properties")));
        schema.insert(QStringLiteral("additionalProperties"), false);
    } else if (!param.group.isEmpty() && types.contains(QLatin1String("array"))) {
        // Markers to delete are named by id or name, keyframes written as [time, value] too.
        QStringList elements{QStringLiteral("object")};
        if (param.group == QLatin1String("marker"))
            elements += QStringList{QStringLiteral("integer"), QStringLiteral("string")};
        else if (param.group == QLatin1String("keyframe"))
            elements += QStringLiteral("array");
        schema.insert(QStringLiteral("items"), groupSchema(param.group, elements));
    }
    if (param.minimum)
        schema.insert(QStringLiteral("minimum"), *param.minimum);
    if (param.maximum)
        schema.insert(QStringLiteral("maximum"), *param.maximum);
    if (!param.description.isEmpty())
        schema.insert(QStringLiteral("description"), param.description);
    return schema;
}

// Every tool's published schema, built once: a call is checked against the very object
// that "tools/list" hands out.
// Each tool's schema is made when a call of it is first checked: a command of one call
// builds one schema, not the whole catalogue's.
QJsonObject publishedSchema(const ToolSpec &tool)
{
    static QMutex mutex;
    static QHash<QString, QJsonObject> schemas;
    const QMutexLocker lock(&mutex);
    auto found = schemas.constFind(tool.name);
    if (found == schemas.constEnd()) {
        const ToolSpec *known = findTool(tool.name);
        found = schemas.insert(tool.name, known ? toolSchema(*known) : QJsonObject());
    }
    return *found;
}

bool fitsType(const QJsonValue &value, const QString &type)
{
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("integer"))
        return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() == std::floor(value.toDouble());
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("object"))
        return value.isObject();
    return type == QLatin1String("null") && value.isNull();
}

QString schemaTypeWords(const QStringList &types)
{
    QStringList words;
    for (const QString &type : types) {
        const bool vowel = type.startsWith(QLatin1Char('a')) || type.startsWith(QLatin1Char('i'))
            || type.startsWith(QLatin1Char('o'));
        words.append((vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + type);
    }
    return words.join(QStringLiteral(" or "));
}

QString shown(const QJsonValue &value)
{
    return shownValue(value);
}

} // namespace

QString shownValue(const QJsonValue &value)
{
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    constexpr qsizetype kLongest = 60;
    if (text.size() > kLongest)
        text = text.left(kLongest) + QStringLiteral("...");
    return text;
}

namespace {

QString enumWords(const QJsonArray &choices)
{
    QStringList words;
    for (const QJsonValue &choice : choices)
        words.append(choice.isString() ? choice.toString() : shown(choice));
    return joinList(words);
}

// The bounds of a number, either of which may be absent (not a number); empty when the
// value is within them or is not a number.
QString boundsRefusal(const QJsonValue &minimum, const QJsonValue &maximum, const QJsonValue &value,
                      const QString &label)
{
    if (!value.isDouble())
        return {};
    const double number = value.toDouble();
    const bool low = minimum.isDouble() && number < minimum.toDouble();
    const bool high = maximum.isDouble() && number > maximum.toDouble();
    if (!low && !high)
        return {};
    if (minimum.isDouble() && maximum.isDouble())
        return QStringLiteral("%1 must be between %2 and %3 (got %4).").arg(label, shown(minimum), shown(maximum), shown(value));
    if (low)
        return QStringLiteral("%1 must be at least %2 (got %3).").arg(label, shown(minimum), shown(value));
    return QStringLiteral("%1 must be at most %2 (got %3).").arg(label, shown(maximum), shown(value));
}

// `label` names the value at the start of a sentence: "\"channel\" of spectrum".
QString checkValue(const QJsonObject &schema, const QJsonValue &value, const QString &label,
                   const DeferredValue &deferred, bool exactWords = false)
{
    if (deferred && deferred(value))
        return {};
    const QJsonValue type = schema.value(QLatin1String("type"));
    QStringList types;
    if (type.isString())
        types.append(type.toString());
    for (const QJsonValue &name : type.toArray())
        types.append(name.toString());
    if (!types.isEmpty() && std::none_of(types.begin(), types.end(), [&](const QString &t) { return fitsType(value, t); }))
        return QStringLiteral("%1 must be %2 (got %3).").arg(label, schemaTypeWords(types), shown(value));
    const QJsonValue choices = schema.value(QLatin1String("enum"));
    // Words are taken in any letter case, as every handler reads them.
    const auto listed = [&value, exactWords](const QJsonValue &choice) {
        return choice.isString() && value.isString() && !exactWords
            ? choice.toString().compare(value.toString(), Qt::CaseInsensitive) == 0
            : choice == value;
    };
    const QJsonArray words = choices.toArray();
    if (choices.isArray() && std::none_of(words.begin(), words.end(), listed))
        return QStringLiteral("%1 must be one of: %2 (got %3).").arg(label, enumWords(choices.toArray()), shown(value));
    if (QString message = boundsRefusal(schema.value(QLatin1String("minimum")), schema.value(QLatin1String("maximum")),
                                        value, label);
        !message.isEmpty())
        return message;
    // The elements' words; objects of a list are their handler's to read, with its messages.
    const QJsonObject items = schema.value(QLatin1String("items")).toObject();
    if (value.isArray() && items.contains(QLatin1String("enum"))) {
        const QJsonArray elements = value.toArray();
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QString element = QStringLiteral("Element %1 of %2").arg(i + 1).arg(label);
            if (QString message = checkValue(items, elements.at(i), element, deferred); !message.isEmpty())
                return message;
        }
    }
    return {};
}

bool later(const DeferredValue &deferred, const QJsonValue &value)
{
    return deferred && deferred(value);
}

// The numbers of a nested object (a rack effect, a favorite's step) against the bounds
// its group declares. Types and words stay with the handler that reads the object.
QString checkGroupBounds(const QString &groupName, const QJsonObject &object, const QString &place,
                         const DeferredValue &deferred)
{
    const OptionGroup *group = findGroup(groupName);
    if (!group)
        return {};
    for (const ToolParam &field : group->fields) {
        const QJsonValue value = object.value(field.name);
        if (later(deferred, value))
            continue;
        const QJsonValue minimum = field.minimum ? QJsonValue(*field.minimum) : QJsonValue();
        const QJsonValue maximum = field.maximum ? QJsonValue(*field.maximum) : QJsonValue();
        if (QString message = boundsRefusal(minimum, maximum, value, QStringLiteral("\"%1\" of %2").arg(field.name, place));
            !message.isEmpty())
            return message;
    }
    for (const QString &included : group->includes) {
        if (QString message = checkGroupBounds(included, object, place, deferred); !message.isEmpty())
            return message;
    }
    return {};
}

// A list of rack effects as readRackEffects reads it, but for presets and data values,
// which the session holds or a step before may make.
QString checkRackEffects(const QJsonValue &list, const QString &where, const DeferredValue &deferred)
{
    if (later(deferred, list))
        return {};
    const QJsonArray entries = list.toArray();
    if (!list.isArray())
        return QStringLiteral("%1 must be a list of {\"effect\": id, \"params\": {...}}.").arg(where);
    if (entries.isEmpty())
        return QStringLiteral("%1 is empty: list at least one {\"effect\": id, \"params\": {...}}.").arg(where);
    if (entries.size() > model::EffectRack::kMaxEffects)
        return QStringLiteral("%1: a rack holds at most %2 effects.").arg(where, QString::number(model::EffectRack::kMaxEffects));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString label = QStringLiteral("effect %1 of %2").arg(i + 1).arg(where);
        const QJsonObject entry = entries.at(i).toObject();
        const QJsonValue effect = entry.value(QLatin1String("effect"));
        if (later(deferred, entries.at(i)))
            continue;
        if (!entries.at(i).isObject() || (!effect.isString() && !later(deferred, effect)))
            return QStringLiteral("%1 must be {\"effect\": id, \"params\": {...}}.").arg(label);
        if (QString unknown = checkToolKeys(entry, QStringLiteral("rack_effect"), label); !unknown.isEmpty())
            return unknown;
        if (!later(deferred, effect)) {
            if (QString refusal = checkEffectArguments(effect.toString(), entry, label, true, deferred); !refusal.isEmpty())
                return refusal;
        }
        if (QString refusal = checkGroupBounds(QStringLiteral("rack_effect"), entry, label, deferred); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

// One step of a favorite: its effect, its rack and the bounds of its edit and conversion.
QString checkFavoriteStep(const QJsonValue &value, const QString &where, const DeferredValue &deferred)
{
    if (!value.isObject() || later(deferred, value))
        return {};
    const QJsonObject step = value.toObject();
    const QJsonValue effect = step.value(QLatin1String("effect"));
    if (effect.isString() && !later(deferred, effect)) {
        if (QString refusal = checkEffectArguments(effect.toString(), step, where, false, deferred); !refusal.isEmpty())
            return refusal;
    }
    if (step.contains(QLatin1String("rack"))) {
        if (QString refusal = checkRackEffects(step.value(QLatin1String("rack")), QStringLiteral("\"rack\" of %1").arg(where),
                                               deferred);
            !refusal.isEmpty())
            return refusal;
    }
    if (QString refusal = checkGroupBounds(QStringLiteral("favorite_step"), step, where, deferred); !refusal.isEmpty())
        return refusal;
    return checkGroupBounds(QStringLiteral("convert"), step.value(QLatin1String("convert")).toObject(),
                            QStringLiteral("\"convert\" of %1").arg(where), deferred);
}

// The values inside a call's nested objects that the schema's "object" and "array"
// types do not describe, named as the handlers name them: the effects the call names
// with their parameters, rack effects, a favorite's steps, sends, fades and raw PCM.
// Only what the chosen action reads: a key it does not read is ignored, as by the handler.
QString checkNestedValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    const auto reads = [&](const char *key) {
        return args.contains(QLatin1String(key)) && actionReads(tool.name, args, QLatin1String(key))
            && !later(deferred, args.value(QLatin1String(key)));
    };
    const QJsonValue effect = args.value(QLatin1String("effect"));
    if (reads("effect") && effect.isString()) {
        if (QString message = checkEffectArguments(effect.toString(), args, tool.placeOf(args, QStringLiteral("params")),
                                                   false, deferred);
            !message.isEmpty())
            return message;
    }
    // The generators are the effects "generateTone", "generateNoise" ... of the kind.
    const QString kind = args.value(QLatin1String("kind")).toString();
    if (tool.name == QLatin1String("generate") && reads("params") && !kind.isEmpty()
        && !later(deferred, args.value(QLatin1String("kind")))) {
        const QString generator = QStringLiteral("generate") + kind.left(1).toUpper() + kind.mid(1).toLower();
        const QJsonObject params{{QStringLiteral("params"), args.value(QLatin1String("params"))}};
        if (QString message = checkEffectArguments(generator, params, tool.name, false, deferred); !message.isEmpty())
            return message;
    }
    // Nested objects of the other groups that bound a number: raw PCM, a clip's fades.
    const std::pair<const char *, const char *> objects[] = {
        {"raw", "raw"}, {"fade_in", "fade"}, {"fade_out", "fade"}};
    for (const auto &[key, group] : objects) {
        const QJsonValue value = args.value(QLatin1String(key));
        if (!value.isObject() || !reads(key))
            continue;
        const QString place = QStringLiteral("\"%1\"").arg(QLatin1String(key));
        if (QString message = checkGroupBounds(QLatin1String(group), value.toObject(), place, deferred);
            !message.isEmpty())
            return message;
    }
    const QJsonArray sends = args.value(QLatin1String("sends")).toArray();
    for (qsizetype i = 0; reads("sends") && i < sends.size(); ++i) {
        const QString place = QStringLiteral("send %1").arg(i + 1);
        if (QString message = checkGroupBounds(QStringLiteral("send"), sends.at(i).toObject(), place, deferred);
            !message.isEmpty())
            return message;
    }
    if (reads("effects")) {
        if (QString message = checkRackEffects(args.value(QLatin1String("effects")), QStringLiteral("\"effects\""), deferred);
            !message.isEmpty())
            return message;
    }
    const QJsonArray steps = args.value(QLatin1String("steps")).toArray();
    for (qsizetype i = 0; reads("steps") && i < steps.size(); ++i) {
        if (QString message = checkFavoriteStep(steps.at(i), QStringLiteral("step %1").arg(i + 1), deferred);
            !message.isEmpty())
            return message;
    }
    return {};
}

QString batchCallCheck(const QJsonValue &value, int number, const DeferredValue &deferred)
{
    const QString place = QStringLiteral("call %1 of the batch").arg(number);
    if (!value.isObject())
        return QStringLiteral("%1 must be {\"tool\": name, \"arguments\": {...}}.").arg(place);
    const QJsonObject call = value.toObject();
    if (const QString unknown = checkToolKeys(call, QStringLiteral("batch.call"), place); !unknown.isEmpty())
        return unknown;
    const QString tool = call.value(QLatin1String("tool")).toString();
    const ToolSpec *spec = findTool(tool);
    if (!spec || !spec->admittedInBatch()) {
        return QStringLiteral("%1: \"%2\" cannot run in a batch. Tools that can: %3.")
            .arg(place, tool, joinList(batchToolNames()));
    }
    const QJsonValue arguments = call.value(QLatin1String("arguments"));
    if (call.contains(QLatin1String("arguments")) && !arguments.isObject())
        return QStringLiteral("%1: \"arguments\" must be an object.").arg(place);
    if (const QString refusal = checkToolCall(tool, arguments.toObject(), deferred); !refusal.isEmpty())
        return QStringLiteral("%1: %2").arg(place, refusal);
    return QString();
}

} // namespace

QJsonObject toolSchema(const ToolSpec &tool)
{
    QJsonObject properties;
    const QString actionKey = tool.name == QLatin1String("edit") ? QStringLiteral("op") : QStringLiteral("action");
    for (const ToolParam &param : tool.params)
        properties.insert(param.name, paramSchema(param, param.name == actionKey && !tool.actions.isEmpty()
                                                             ? tool.actions
                                                             : param.choices));
    for (const QString &groupName : tool.groups) {
        const OptionGroup *group = findGroup(groupName);
        if (!group)
            continue;
        for (const ToolParam &field : group->fields)
            properties.insert(field.name, paramSchema(field, field.choices));
    }
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("additionalProperties"), false}};
    const QStringList required = tool.requiredParams();
    if (!required.isEmpty())
        schema.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    return schema;
}

QString checkKeys(const QJsonObject &args, const QStringList &accepted, const QString &where)
{
    for (auto it = args.begin(); it != args.end(); ++it) {
        const QString key = it.key();
        if (!accepted.contains(key, Qt::CaseSensitive))
            return QStringLiteral("Unknown key \"%1\" in %2. Accepted keys: %3.")
                .arg(key, where, joinList(accepted));
    }
    return {};
}

QString checkToolKeys(const QJsonObject &args, const QString &group, const QString &where)
{
    return checkKeys(args, groupKeys(group), where);
}

QString checkToolCall(const QString &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    const ToolSpec *spec = findTool(tool);
    if (!spec) {
        QStringList names;
        for (const ToolSpec &known : toolCatalogue())
            names.append(known.name);
        return QStringLiteral("Unknown tool \"%1\". Tools: %2.").arg(tool, joinList(names));
    }
    if (QString message = checkKeys(args, spec->acceptedKeys(), spec->name); !message.isEmpty())
        return message;
    for (const QString &name : spec->requiredParams()) {
        const QJsonValue value = args.value(name);
        if (value.isUndefined() || value.isNull())
            return QStringLiteral("%1 needs \"%2\".").arg(spec->name, name);
    }
    if (QString message = checkToolValues(*spec, args, deferred); !message.isEmpty())
        return message;
    // A batch is all or nothing, and a run script checks all of its steps before the
    // first runs: both need every call of the batch checked before any of them runs.
    const QJsonValue calls = args.value(QLatin1String("calls"));
    if (spec->name == QLatin1String("batch") && calls.isArray() && !(deferred && deferred(calls))) {
        const QJsonArray list = calls.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (QString message = batchCallCheck(list.at(i), int(i + 1), deferred); !message.isEmpty())
                return message;
        }
    }
    return {};
}

QString checkToolValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    const QJsonObject properties = publishedSchema(tool).value(QLatin1String("properties")).toObject();
    for (auto it = args.begin(); it != args.end(); ++it) {
        const QJsonValue value = it.value();
        // Null is no value of any key's type: refused as the schema refuses it.
        const QString label = QStringLiteral("\"%1\" of %2").arg(it.key(), tool.placeOf(args, it.key()));
        // The edit operations are names that the edit tool compares exactly.
        const bool exactWords = tool.name == QLatin1String("edit") && it.key() == QLatin1String("op");
        if (QString message = checkValue(properties.value(it.key()).toObject(), value, label, deferred, exactWords);
            !message.isEmpty())
            return message;
    }
    return checkNestedValues(tool, args, deferred);
}

QString checkNamedPresets(const HeadlessSession &host, const QString &toolName, const QJsonObject &args,
                          const SavedPreset &saved, const DeferredValue &deferred)
{
    const ToolSpec *tool = findTool(toolName);
    if (!tool)
        return {};
    const auto given = [&](const QJsonObject &object, const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() && !later(deferred, value);
    };
    // One object naming an effect and a preset of it.
    const auto effectPreset = [&](const QJsonObject &object, const QString &where) -> QString {
        if (!given(object, "effect") || !given(object, "preset"))
            return {};
        const QString effect = object.value(QLatin1String("effect")).toString();
        const QString name = object.value(QLatin1String("preset")).toString();
        return saved(effect, name) ? QString() : presetRefusal(host, effect, name, where);
    };
    const auto rackEntries = [&](const QJsonValue &list, const QString &where) -> QString {
        const QJsonArray entries = list.toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (QString refusal = effectPreset(entries.at(i).toObject(), QStringLiteral("effect %1 of %2").arg(i + 1).arg(where));
                !refusal.isEmpty())
                return refusal;
        }
        return {};
    };
    const auto reads = [&](const char *key) { return args.contains(QLatin1String(key)) && actionReads(toolName, args, QLatin1String(key)); };
    if (reads("preset")) {
        if (QString refusal = effectPreset(args, tool->placeOf(args, QStringLiteral("params"))); !refusal.isEmpty())
            return refusal;
    }
    if (toolName == QLatin1String("apply_rack") && given(args, "rack_preset")) {
        const QString name = args.value(QLatin1String("rack_preset")).toString();
        if (!saved(QString(), name))
            return rackPresetRefusal(host, name);
    }
    if (reads("effects")) {
        if (QString refusal = rackEntries(args.value(QLatin1String("effects")), QStringLiteral("\"effects\"")); !refusal.isEmpty())
            return refusal;
    }
    const QJsonArray steps = args.value(QLatin1String("steps")).toArray();
    for (qsizetype i = 0; reads("steps") && i < steps.size(); ++i) {
        const QString where = QStringLiteral("step %1").arg(i + 1);
        const QJsonObject step = steps.at(i).toObject();
        if (QString refusal = effectPreset(step, where); !refusal.isEmpty())
            return refusal;
        if (QString refusal = rackEntries(step.value(QLatin1String("rack")), QStringLiteral("\"rack\" of %1").arg(where));
            !refusal.isEmpty())
            return refusal;
    }
    const QJsonArray calls = args.value(QLatin1String("calls")).toArray();
    for (qsizetype i = 0; toolName == QLatin1String("batch") && i < calls.size(); ++i) {
        const QJsonObject call = calls.at(i).toObject();
        if (QString refusal = checkNamedPresets(host, call.value(QLatin1String("tool")).toString(),
                                                call.value(QLatin1String("arguments")).toObject(), saved, deferred);
            !refusal.isEmpty())
            return QStringLiteral("call %1 of the batch: %2").arg(i + 1).arg(refusal);
    }
    return {};
}

QString checkBatchCall(const QJsonValue &call, int number, const DeferredValue &deferred)
{
    return batchCallCheck(call, number, deferred);
}

QString joinList(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

} // namespace cv::headless
