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

// Whether `action`, one of the tool's words, reads `key`, one of the keys the tool accepts.
bool reads(const ToolSpec &tool, const QString &action, const QString &key)
{
    if (!ownKey(tool, key))
        return tool.groupsReadBy.isEmpty() || tool.groupsReadBy.contains(action);
    const ToolParam *row = findParam(tool, key);
    return !row || row->isReadBy(action);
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

} // namespace

QString actionKey(const QString &tool)
{
    const ToolSpec *spec = findTool(tool);
    if (!spec || actionWords(*spec).isEmpty())
        return QString();
    if (tool == QLatin1String("edit"))
        return QStringLiteral("op");
    return spec->actions.isEmpty() ? QStringLiteral("to") : QStringLiteral("action");
}

QString chosenAction(const QString &tool, const QJsonObject &args)
{
    const ToolSpec *spec = findTool(tool);
    if (!spec || actionWords(*spec).isEmpty())
        return QString();
    const QJsonValue given = args.value(actionKey(tool));
    if (given.isString())
        return listedAction(*spec, given.toString());
    // Tags alone mean setting them, as the metadata tool reads its call.
    if (tool == QLatin1String("metadata"))
        return args.size() > (args.contains(QLatin1String("file")) ? 1 : 0) ? QStringLiteral("set")
                                                                              : QStringLiteral("get");
    // An edit names its operation; the others start from their first action.
    return tool == QLatin1String("edit") ? QString() : actionWords(*spec).front();
}

bool actionReads(const QString &tool, const QJsonObject &args, const QString &key)
{
    const ToolSpec *spec = findTool(tool);
    if (!spec)
        return true;
    // A key of one kind of target is read only for that kind.
    if (const ToolParam *row = findParam(*spec, key); row && !row->whenKey.isEmpty()) {
        const QJsonValue given = args.value(row->whenKey);
        if (!given.isString() || !row->whenWords.contains(given.toString(), Qt::CaseInsensitive))
            return false;
    }
    const QString action = chosenAction(tool, args);
    return action.isEmpty() || reads(*spec, action, key);
}

QJsonObject argumentsRead(const QString &tool, const QJsonObject &args)
{
    QJsonObject read = args;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!actionReads(tool, args, it.key()))
            read.remove(it.key());
    }
    return read;
}

} // namespace cv::headless
