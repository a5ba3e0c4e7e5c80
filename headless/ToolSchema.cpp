#include "headless/ToolSchema.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "headless/ActionArguments.h"
#include "headless/EffectArguments.h"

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

// The value as the caller wrote it, cut short: a message must not echo a whole document.
QString shown(const QJsonValue &value)
{
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    constexpr qsizetype kLongest = 60;
    if (text.size() > kLongest)
        text = text.left(kLongest) + QStringLiteral("...");
    return text;
}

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
    const QJsonObject items = schema.value(QLatin1String("items")).toObject();
    if (value.isArray() && !items.isEmpty()) {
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

// An effect's numbers against the ranges its own entry in the effect catalog declares:
// the same check the effect's reader makes when the call runs, made before anything of
// a batch or a script has run. An unknown effect or parameter is left to that reader.
QString checkEffectNumbers(const QString &effectId, const QJsonValue &params, const QString &place,
                           const DeferredValue &deferred)
{
    if (!params.isObject())
        return {};
    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(effectId);
    if (!effect)
        return {};
    const QJsonObject given = params.toObject();
    for (auto it = given.begin(); it != given.end(); ++it) {
        const auto spec = std::find_if(effect->parameters.cbegin(), effect->parameters.cend(),
                                       [&](const core::ParamSpec &p) { return p.id == it.key(); });
        if (spec == effect->parameters.cend() || (spec->kind != core::ParamKind::Continuous && spec->kind != core::ParamKind::Integer)
            || !it.value().isDouble() || later(deferred, it.value()))
            continue;
        const QString label = QStringLiteral("%1: parameter \"%2\" of %3").arg(place, spec->id, effect->id);
        if (QString message = effectNumberRefusal(*spec, it.value().toDouble(), label); !message.isEmpty())
            return message;
    }
    return {};
}

// One object that names an effect ("effect" and "params", a rack effect's own bounds
// such as "mix") and, for a favorite's step, its rack and its edit values.
QString checkEffectObject(const QJsonObject &object, const QString &group, const QString &place,
                          const DeferredValue &deferred)
{
    if (QString message = checkGroupBounds(group, object, place, deferred); !message.isEmpty())
        return message;
    const QJsonValue effect = object.value(QLatin1String("effect"));
    if (effect.isString() && !later(deferred, effect)) {
        if (QString message = checkEffectNumbers(effect.toString(), object.value(QLatin1String("params")), place, deferred);
            !message.isEmpty())
            return message;
    }
    if (group == QLatin1String("favorite_step")) {
        const QJsonObject convert = object.value(QLatin1String("convert")).toObject();
        if (QString message = checkGroupBounds(QStringLiteral("convert"), convert, QStringLiteral("\"convert\" of %1").arg(place),
                                               deferred);
            !message.isEmpty())
            return message;
    }
    const QJsonArray rack = object.value(QLatin1String("rack")).toArray();
    for (qsizetype i = 0; group == QLatin1String("favorite_step") && i < rack.size(); ++i) {
        const QString entry = QStringLiteral("effect %1 of \"rack\" of %2").arg(i + 1).arg(place);
        if (QString message = checkEffectObject(rack.at(i).toObject(), QStringLiteral("rack_effect"), entry, deferred);
            !message.isEmpty())
            return message;
    }
    return {};
}

// The values inside a call's nested objects that the schema's "object" and "array"
// types do not describe: the effects it names and their parameters.
QString checkNestedValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred)
{
    const QJsonValue effect = args.value(QLatin1String("effect"));
    const QJsonValue params = args.value(QLatin1String("params"));
    if (effect.isString() && !later(deferred, effect)) {
        if (QString message = checkEffectNumbers(effect.toString(), params, tool.name, deferred); !message.isEmpty())
            return message;
    }
    // The generators are the effects "generateTone", "generateNoise" ... of the kind.
    const QString kind = args.value(QLatin1String("kind")).toString();
    if (tool.name == QLatin1String("generate") && !kind.isEmpty() && !later(deferred, args.value(QLatin1String("kind")))) {
        const QString generator = QStringLiteral("generate") + kind.left(1).toUpper() + kind.mid(1).toLower();
        if (QString message = checkEffectNumbers(generator, params, tool.name, deferred); !message.isEmpty())
            return message;
    }
    // Nested objects of the other groups that bound a number: raw PCM, a clip's fades.
    const std::pair<const char *, const char *> objects[] = {
        {"raw", "raw"}, {"fade_in", "fade"}, {"fade_out", "fade"}};
    for (const auto &[key, group] : objects) {
        const QJsonValue value = args.value(QLatin1String(key));
        if (!value.isObject())
            continue;
        const QString place = QStringLiteral("\"%1\" of %2").arg(QLatin1String(key), tool.name);
        if (QString message = checkGroupBounds(QLatin1String(group), value.toObject(), place, deferred);
            !message.isEmpty())
            return message;
    }
    const QJsonArray sends = args.value(QLatin1String("sends")).toArray();
    for (qsizetype i = 0; i < sends.size(); ++i) {
        const QString place = QStringLiteral("send %1 of \"sends\" of %2").arg(i + 1).arg(tool.name);
        if (QString message = checkGroupBounds(QStringLiteral("send"), sends.at(i).toObject(), place, deferred);
            !message.isEmpty())
            return message;
    }
    const std::pair<const char *, const char *> lists[] = {{"effects", "rack_effect"}, {"steps", "favorite_step"}};
    for (const auto &[key, group] : lists) {
        const QJsonArray entries = args.value(QLatin1String(key)).toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString place = QStringLiteral("%1 %2 of \"%3\" of %4")
                                      .arg(QLatin1String(key) == QLatin1String("effects") ? QStringLiteral("effect")
                                                                                          : QStringLiteral("step"))
                                      .arg(i + 1)
                                      .arg(QLatin1String(key), tool.name);
            if (QString message = checkEffectObject(entries.at(i).toObject(), QLatin1String(group), place, deferred);
                !message.isEmpty())
                return message;
        }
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
    if (QString message = checkActionKeys(spec->name, args); !message.isEmpty())
        return message;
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
        if (value.isNull() || value.isUndefined())
            continue;
        const QString label = QStringLiteral("\"%1\" of %2").arg(it.key(), tool.name);
        // The edit operations are names that the edit tool compares exactly.
        const bool exactWords = tool.name == QLatin1String("edit") && it.key() == QLatin1String("op");
        if (QString message = checkValue(properties.value(it.key()).toObject(), value, label, deferred, exactWords);
            !message.isEmpty())
            return message;
    }
    return checkNestedValues(tool, args, deferred);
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
