#include "headless/ToolSchema.h"

#include "headless/ActionArguments.h"

#include <QJsonArray>
#include <QJsonValue>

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
    if (!param.description.isEmpty())
        schema.insert(QStringLiteral("description"), param.description);
    return schema;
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

QString checkToolCall(const QString &tool, const QJsonObject &args)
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
    return checkActionKeys(spec->name, args);
}

QString joinList(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

} // namespace cv::headless
