#include "headless/ActionArguments.h"

#include "headless/ToolCatalogue.h"

#include <algorithm>

namespace cv::headless {

namespace {

// The words that choose a tool's action: its actions, or the kinds bounce renders to.
QStringList actionWords(const ToolSpec &tool)
{
    if (!tool.actions.isEmpty())
        return tool.actions;
    const ToolParam *to = tool.name == QLatin1String("bounce") ? findParam(tool, u"to") : nullptr;
    return to ? to->choices : QStringList();
}

bool ownKey(const ToolSpec &tool, const QString &key)
{
    return std::any_of(tool.params.begin(), tool.params.end(), [&key](const ToolParam &p) { return p.name == key; });
}

// Whether `action`, one of the tool's words, reads `key` (its row `row`), one of the keys the
// tool accepts.
bool reads(const ToolSpec &tool, const QString &action, const QString &key, const ToolParam *row)
{
    if (!ownKey(tool, key))
        return tool.groupsReadBy.isEmpty() || tool.groupsReadBy.contains(action);
    return !row || row->isReadBy(action);
}

QString actionKeyOf(const ToolSpec &tool)
{
    if (actionWords(tool).isEmpty())
        return QString();
    if (tool.name == QLatin1String("edit"))
        return QStringLiteral("op");
    return tool.actions.isEmpty() ? QStringLiteral("to") : QStringLiteral("action");
}

// The word of the tool's list that `given` names, compared as the tool's handler compares
// it (bounce reads "to" in any letter case); empty when it names none.
QString listedAction(const ToolSpec &tool, const QString &given)
{
    const Qt::CaseSensitivity cs = tool.actions.isEmpty() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString &word : actionWords(tool)) {
        if (word.compare(given, cs) == 0)
            return word;
    }
    return QString();
}

bool rowRead(const ToolSpec &tool, const QString &action, const QJsonObject &args, const QString &key,
             const ToolParam *row)
{
    // A key of one kind of target is read only for that kind.
    if (row && !row->whenKey.isEmpty()) {
        const QJsonValue given = args.value(row->whenKey);
        if (!given.isString() || !row->whenWords.contains(given.toString(), Qt::CaseInsensitive))
            return false;
    }
    return action.isEmpty() || reads(tool, action, key, row);
}

} // namespace

QString actionKey(const QString &tool)
{
    const ToolSpec *spec = findTool(tool);
    return spec ? actionKeyOf(*spec) : QString();
}

QString chosenAction(const QString &tool, const QJsonObject &args)
{
    const ToolSpec *spec = findTool(tool);
    return spec ? chosenAction(*spec, args) : QString();
}

QString chosenAction(const ToolSpec &tool, const QJsonObject &args)
{
    const QString key = actionKeyOf(tool);
    if (key.isEmpty())
        return QString();
    const QJsonValue given = args.value(key);
    if (given.isString())
        return listedAction(tool, given.toString());
    // Tags alone mean setting them, as the metadata tool reads its call.
    if (tool.name == QLatin1String("metadata"))
        return args.size() > (args.contains(QLatin1String("file")) ? 1 : 0) ? QStringLiteral("set")
                                                                              : QStringLiteral("get");
    // An edit names its operation; the others start from their first action.
    return tool.name == QLatin1String("edit") ? QString() : actionWords(tool).front();
}

bool actionReads(const QString &tool, const QJsonObject &args, const QString &key)
{
    const ToolSpec *spec = findTool(tool);
    return !spec || actionReads(*spec, chosenAction(*spec, args), args, key);
}

bool actionReads(const ToolSpec &tool, const QString &action, const QJsonObject &args, const QString &key)
{
    return rowRead(tool, action, args, key, findParam(tool, key));
}

bool actionReads(const ToolSpec &tool, const QString &action, const QJsonObject &args, const ToolParam &row)
{
    return rowRead(tool, action, args, row.name, &row);
}


QJsonObject argumentsRead(const ToolSpec &tool, const QJsonObject &args)
{
    const QString action = chosenAction(tool, args);
    QJsonObject read = args;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!actionReads(tool, action, args, it.key()))
            read.remove(it.key());
    }
    return read;
}

} // namespace cv::headless
