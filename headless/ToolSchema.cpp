#include "headless/ToolSchema.h"

#include "headless/ActionArguments.h"
#include "headless/ArgReader.h"
#include "headless/HeadlessSession.h"
#include "headless/EffectArguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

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

} // namespace

QString shownValue(const QJsonValue &value)
{
    // JSON has no word for them; a number too large for a double reads as infinite.
    if (value.isDouble() && !std::isfinite(value.toDouble()))
        return value.toDouble() > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    constexpr qsizetype kLongest = 60;
    if (text.size() > kLongest)
        text = text.left(kLongest) + QStringLiteral("...");
    return text;
}

namespace {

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
        return QStringLiteral("%1 must be between %2 and %3 (got %4).")
            .arg(label, shownValue(minimum), shownValue(maximum), shownValue(value));
    if (low)
        return QStringLiteral("%1 must be at least %2 (got %3).").arg(label, shownValue(minimum), shownValue(value));
    return QStringLiteral("%1 must be at most %2 (got %3).").arg(label, shownValue(maximum), shownValue(value));
}

bool later(const DeferredValue &deferred, const QJsonValue &value)
{
    return deferred && deferred(value);
}

// The numbers of a nested object (a rack effect, a favorite's step) against the bounds
// its group declares, and those of the groups it includes unless `ownOnly`. Types and words
// stay with the handler that reads the object.
QString checkGroupBounds(const QString &groupName, const QJsonObject &object, const QString &place,
                         const DeferredValue &deferred, bool ownOnly = false)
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
    for (const QString &included : ownOnly ? QStringList() : group->includes) {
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
    if (QString refusal = rackListRefusal(list, where); !refusal.isEmpty())
        return refusal;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString label = QStringLiteral("effect %1 of %2").arg(i + 1).arg(where);
        const QJsonObject entry = entries.at(i).toObject();
        const QJsonValue effect = entry.value(QLatin1String("effect"));
        if (later(deferred, entries.at(i)))
            continue;
        if (!entries.at(i).isObject() || (!effect.isString() && !later(deferred, effect)))
            return rackEntryRefusal(label);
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
    // A step's own effect has no wet / dry mix: the one it takes of a rack effect's keys is
    // read by nothing.
    if (QString refusal = checkGroupBounds(QStringLiteral("favorite_step"), step, where, deferred, true);
        !refusal.isEmpty())
        return refusal;
    return checkGroupBounds(QStringLiteral("convert"), step.value(QLatin1String("convert")).toObject(),
                            QStringLiteral("\"convert\" of %1").arg(where), deferred);
}


// What the presets tool reads of an effect: the effect of any action, in the words of
// "presets"; once a preset to save has a name, the values of an effect preset, in the words
// of "presets save", or the effects of a rack preset behind the words that name both kinds.
QString checkPresetValues(const QString &action, const QJsonObject &args, const DeferredValue &deferred)
{
    const QJsonValue effect = args.value(QLatin1String("effect"));
    const QJsonValue name = args.value(QLatin1String("name"));
    if (later(deferred, effect))
        return {};
    const QString effectId = effect.toString();
    // The tool asks for the name before it reads what to save.
    const bool named = later(deferred, name) || !name.toString().isEmpty();
    if (!effectId.isEmpty()) {
        if (QString message = checkEffectArguments(effectId, {}, QStringLiteral("presets"), false, deferred);
            !message.isEmpty())
            return message;
        if (action != QLatin1String("save") || !named || !args.contains(QLatin1String("params")))
            return {};
        const QJsonObject params{{QStringLiteral("params"), args.value(QLatin1String("params"))}};
        return checkEffectArguments(effectId, params, QStringLiteral("presets save"), false, deferred);
    }
    if (action != QLatin1String("save") || !named)
        return {};
    if (QString message =
            checkRackEffects(args.value(QLatin1String("effects")), QStringLiteral("\"effects\""), deferred);
        !message.isEmpty())
        return presetSaveRefusal(message);
    return {};
}

// The effect a call names with its parameters, as the tool reads it: apply_effect always,
// the racks of tracks and clips when an effect is put in (a modified instance keeps its
// own), the generators by their kind.
QString checkNamedEffect(const ToolSpec &tool, const QString &action, const QJsonObject &args,
                         const DeferredValue &deferred)
{
    const QJsonValue effect = args.value(QLatin1String("effect"));
    const bool racked = tool.name == QLatin1String("track_effects") || tool.name == QLatin1String("clip_effects");
    // A rack without an effect named is refused by the tool itself, in its own words.
    const bool putIn = racked && (action == QLatin1String("add") || action == QLatin1String("replace"))
        && !effect.toString().isEmpty();
    if ((tool.name == QLatin1String("apply_effect") || putIn) && !later(deferred, effect)) {
        // An effect that is not text names no effect of the catalog.
        return checkEffectArguments(effect.toString(), args, tool.placeOf(args, QStringLiteral("params")), false,
                                    deferred);
    }
    // The generators are the effects "generateTone", "generateNoise" ... of the kind.
    const QJsonValue kind = args.value(QLatin1String("kind"));
    if (tool.name == QLatin1String("generate") && args.contains(QLatin1String("params")) && kind.isString()
        && !later(deferred, kind) && !later(deferred, args.value(QLatin1String("params")))) {
        QJsonObject paramsOnly;
        QString refusal;
        if (!generatorParams(args, &paramsOnly, &refusal))
            return refusal;
        return checkEffectArguments(generatorEffect(kind.toString()), paramsOnly, tool.name, false, deferred);
    }
    return {};
}

// The values inside a call's nested objects that the rows of its keys do not describe,
// named as the handlers name them: the effects the call names with their parameters, rack
// effects, a favorite's steps, sends, fades and raw PCM. Only what the chosen action reads:
// a key it does not read is ignored, as by the handler.
QString checkNestedValues(const ToolSpec &tool, const QString &action, const QJsonObject &args,
                          const DeferredValue &deferred)
{
    const auto reads = [&](const char *key) {
        return args.contains(QLatin1String(key)) && actionReads(tool, action, args, QLatin1String(key))
            && !later(deferred, args.value(QLatin1String(key)));
    };
    if (tool.name == QLatin1String("presets"))
        return checkPresetValues(action, args, deferred);
    if (QString message = checkNamedEffect(tool, action, args, deferred); !message.isEmpty())
        return message;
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
    // Effects with a rack preset (or a favorite) are refused by the tool before either is read.
    const bool oneOfTwo = (tool.name == QLatin1String("apply_rack") || tool.name == QLatin1String("batch_process"))
        && (args.contains(QLatin1String("rack_preset")) || args.contains(QLatin1String("favorite")));
    if (reads("effects") && !oneOfTwo) {
        if (QString message = checkRackEffects(args.value(QLatin1String("effects")), QStringLiteral("\"effects\""), deferred);
            !message.isEmpty())
            return message;
    }
    // A favorite is named before its steps are read.
    const QJsonValue name = args.value(QLatin1String("name"));
    const bool named = later(deferred, name) || !name.toString().isEmpty();
    const QJsonArray steps = args.value(QLatin1String("steps")).toArray();
    for (qsizetype i = 0; named && reads("steps") && i < steps.size(); ++i) {
        if (QString message = checkFavoriteStep(steps.at(i), QStringLiteral("step %1").arg(i + 1), deferred);
            !message.isEmpty())
            return message;
    }
    return {};
}

// The words of the tool's action that the call chooses: "\"action\" must be one of: %1."
// (edit: "op") for a value that is none of them, text or not: a number or null never
// stands for the default action. Only an absent "action" chooses the default (edit: no
// operation, which is refused alike).
QString actionRefusal(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    if (tool.actions.isEmpty())
        return {};
    const bool edit = tool.name == QLatin1String("edit");
    const QString key = edit ? QStringLiteral("op") : QStringLiteral("action");
    const QJsonValue given = args.value(key);
    if (later(deferred, given) || (!edit && given.isUndefined()))
        return {};
    if (given.isString() && tool.hasAction(given.toString()))
        return {};
    return QStringLiteral("\"%1\" must be one of: %2.").arg(key, joinList(tool.actions));
}

// Keys that the chosen action refuses whenever they are given.
QString misplacedRefusal(const ToolSpec &tool, const QString &action, const QJsonObject &args)
{
    for (const MisplacedKeys &rule : tool.misplaced) {
        if (!rule.actions.contains(action))
            continue;
        for (const QString &key : rule.keys) {
            if (args.contains(key))
                return placedText(rule.message, action);
        }
    }
    return {};
}

// Every call of a batch before any runs, as the batch names them: the shape of the list and
// of each call, a tool the batch admits, its keys ("call %1 of the batch: ..."), then what
// the call's tool would refuse of its values when it ran, in the words of a call that
// failed ("Call %1 of the batch (%2) failed, nothing was changed: ...").
QString checkBatchCalls(const QJsonValue &value, const DeferredValue &deferred)
{
    if (later(deferred, value))
        return {};
    const QJsonArray calls = value.toArray();
    if (!value.isArray() || calls.isEmpty())
        return QStringLiteral("\"calls\" must be a list of {\"tool\": name, \"arguments\": {...}}.");
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString place = QStringLiteral("call %1 of the batch").arg(i + 1);
        if (later(deferred, calls.at(i)))
            continue;
        if (!calls.at(i).isObject())
            return QStringLiteral("%1 must be {\"tool\": name, \"arguments\": {...}}.").arg(place);
        const QJsonObject call = calls.at(i).toObject();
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
        if (const QString refusal = checkCallShape(*spec, arguments.toObject()); !refusal.isEmpty())
            return QStringLiteral("%1: %2").arg(place, refusal);
    }
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QJsonObject call = calls.at(i).toObject();
        const QString tool = call.value(QLatin1String("tool")).toString();
        if (later(deferred, calls.at(i)))
            continue;
        if (const QString refusal = checkToolValues(*findTool(tool), call.value(QLatin1String("arguments")).toObject(),
                                                    deferred);
            !refusal.isEmpty())
            return batchCallFailure(int(i + 1), tool, refusal);
    }
    return {};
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

QString unknownToolRefusal(const QString &tool)
{
    QStringList names;
    for (const ToolSpec &known : toolCatalogue())
        names.append(known.name);
    return QStringLiteral("Unknown tool \"%1\". Tools: %2.").arg(tool, joinList(names));
}

QString checkCallShape(const ToolSpec &tool, const QJsonObject &args)
{
    if (QString message = checkKeys(args, tool.acceptedKeys(), tool.name); !message.isEmpty())
        return message;
    for (const QString &name : tool.requiredParams()) {
        const QJsonValue value = args.value(name);
        if (value.isUndefined() || value.isNull())
            return QStringLiteral("%1 needs \"%2\".").arg(tool.name, name);
    }
    return {};
}

QString checkToolCall(const QString &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    const ToolSpec *spec = findTool(tool);
    return spec ? checkToolCall(*spec, args, deferred) : unknownToolRefusal(tool);
}

QString checkToolCall(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    if (QString message = checkCallShape(tool, args); !message.isEmpty())
        return message;
    return checkToolValues(tool, args, deferred);
}

QString checkToolValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    if (QString message = actionRefusal(tool, args, deferred); !message.isEmpty())
        return message;
    const QString action = chosenAction(tool, args);
    if (QString message = misplacedRefusal(tool, action, args); !message.isEmpty())
        return message;
    for (auto it = args.begin(); it != args.end(); ++it) {
        const QJsonValue value = it.value();
        const ToolParam *row = findParam(tool, it.key());
        if (!row || later(deferred, value) || !actionReads(tool, action, args, *row))
            continue;
        const bool ownKey = std::any_of(tool.params.begin(), tool.params.end(),
                                        [&it](const ToolParam &param) { return param.name == it.key(); });
        if (!ownKey && !tool.groupsNeed.isEmpty() && !args.contains(tool.groupsNeed))
            continue;
        // The key as its handler reads it, in the reader's words; one that the action needs
        // is looked for first, so that null reads as absent.
        ArgReader reader(args, tool.placeOf(args, it.key()), ArgRows(tool));
        const QByteArray key = it.key().toLatin1();
        if (row->isNeededBy(action) && !reader.require(key.constData()))
            return reader.error();
        if (!reader.readAsRow(key.constData()))
            return reader.error();
    }
    if (QString message = checkNestedValues(tool, action, args, deferred); !message.isEmpty())
        return message;
    // A batch is all or nothing, and a run script checks all of its steps before the first
    // runs: both need every call of the batch checked before any of them runs.
    if (tool.name == QLatin1String("batch"))
        return checkBatchCalls(args.value(QLatin1String("calls")), deferred);
    return {};
}

QString batchCallFailure(int number, const QString &tool, const QString &message)
{
    return QStringLiteral("Call %1 of the batch (%2) failed, nothing was changed: %3")
        .arg(QString::number(number), tool, message);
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
            return batchCallFailure(int(i + 1), call.value(QLatin1String("tool")).toString(), refusal);
    }
    return {};
}

QString joinList(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

} // namespace cv::headless
