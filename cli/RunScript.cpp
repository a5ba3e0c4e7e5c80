#include "cli/RunScript.h"

#include "cli/CommandFrame.h"
#include "cli/McpServer.h"
#include "headless/HeadlessSession.h"
#include "headless/ToolSchema.h"
#include "media/AtomicWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace cv::headless {

namespace {

const QRegularExpression &namePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    return pattern;
}

const QRegularExpression &referencePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_.-]*)\\}"));
    return pattern;
}

QString unsetMessage(const QString &name)
{
    return QStringLiteral("The variable ${%1} is not set (--set %1=value, or \"save\" in an earlier step).").arg(name);
}

// With `leaveUnset`, a reference to a variable outside `variables` stays as it stands
// instead of failing: the check before the run puts in only what is known by then.
bool substituteString(QJsonValue &value, const Variables &variables, QString &error, bool leaveUnset = false)
{
    const QString text = value.toString();
    const QRegularExpressionMatch whole = referencePattern().match(text);
    if (whole.hasMatch() && whole.capturedStart() == 0 && whole.capturedLength() == text.size()) {
        const auto found = variables.constFind(whole.captured(1));
        if (found == variables.constEnd() && leaveUnset)
            return true;
        if (found == variables.constEnd()) {
            error = unsetMessage(whole.captured(1));
            return false;
        }
        value = *found;
        return true;
    }
    QString replaced;
    qsizetype done = 0;
    for (auto it = referencePattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto found = variables.constFind(match.captured(1));
        if (found == variables.constEnd() && !leaveUnset) {
            error = unsetMessage(match.captured(1));
            return false;
        }
        replaced += text.mid(done, match.capturedStart() - done);
        if (found == variables.constEnd())
            replaced += match.captured(0);
        else
            replaced += found->isString() ? found->toString() : found->toVariant().toString();
        done = match.capturedEnd();
    }
    if (done > 0)
        value = replaced + text.mid(done);
    return true;
}

bool substituteValue(QJsonValue &value, const Variables &variables, QString &error, bool leaveUnset)
{
    if (value.isString())
        return substituteString(value, variables, error, leaveUnset);
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            QJsonValue element = array.at(i);
            if (!substituteValue(element, variables, error, leaveUnset))
                return false;
            array.replace(i, element);
        }
        value = array;
    } else if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonValue member = it.value();
            if (!substituteValue(member, variables, error, leaveUnset))
                return false;
            it.value() = member;
        }
        value = object;
    }
    return true;
}

void collectTexts(const QJsonValue &value, QStringList &texts)
{
    if (value.isString())
        texts.append(value.toString());
    for (const QJsonValue &element : value.toArray())
        collectTexts(element, texts);
    for (const QJsonValue &member : value.toObject())
        collectTexts(member, texts);
}

// Every text among the values of the steps' arguments, the "--set" variables put in.
QStringList argumentTexts(const QJsonArray &steps, const Variables &variables)
{
    QStringList texts;
    for (const QJsonValue &step : steps) {
        QJsonValue arguments = step.toObject().value(QStringLiteral("arguments"));
        QString unused;
        substituteValue(arguments, variables, unused, true);
        collectTexts(arguments, texts);
        // "-" names standard output where a tool takes its target, as for every writer.
        for (const char *key : {"path", "output_path", "folder"}) {
            if (arguments.toObject().value(QLatin1String(key)) == QLatin1String("-"))
                texts.append(media::targetPath(QStringLiteral("-")));
        }
    }
    return texts;
}

// A step stops the run: its report says why, and the outcome names the step.
struct StepFailure {
    int code = 0;
    QString text;
};

// Every "${NAME}" in the strings of a value, in order.
void collectReferences(const QJsonValue &value, QStringList &names)
{
    if (value.isString()) {
        for (auto it = referencePattern().globalMatch(value.toString()); it.hasNext();)
            names.append(it.next().captured(1));
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectReferences(element, names);
    } else if (value.isObject()) {
        for (const QJsonValue &member : value.toObject())
            collectReferences(member, names);
    }
}

// The presets the steps save, as far as they are known before the run: a save whose name
// or effect is a variable saved by a step could be any preset.
struct SavedPresets {
    QSet<QString> names; // "effect\nname"; a rack preset's effect is empty
    bool any = false;

    bool holds(const QString &effect, const QString &name) const
    {
        return any || names.contains(effect + QLatin1Char('\n') + name);
    }
    void note(const QString &tool, const QJsonObject &arguments, const DeferredValue &later)
    {
        if (tool != QLatin1String("presets") || arguments.value(QStringLiteral("action")).toString() != QLatin1String("save"))
            return;
        const QJsonValue name = arguments.value(QStringLiteral("name"));
        const QJsonValue effect = arguments.value(QStringLiteral("effect"));
        if (later(name) || later(effect))
            any = true;
        else
            names.insert(effect.toString() + QLatin1Char('\n') + name.toString());
    }
};

// Whether a step is well formed and its call would be taken, without running anything:
// its own keys, a known tool with arguments its schema and its handler's reading take
// (effects, parameters, presets ...), "save" as names of variables with paths, and
// variables that are set before the step (by "--set" or by the "save" of an earlier step).
// Values from "--set" are put in before the arguments are checked; what a step before
// makes (a variable it saves, a preset, a file, a noise print) is known only when that
// step has run and is left to the tool. `saved` gains the names the step saves. A step
// that is no step is a usage error (2); a call the tool would refuse fails the run as
// its step would (4).
std::optional<StepFailure> checkStep(const QJsonValue &entry, int number, const Variables &given,
                                     QSet<QString> &saved, const HeadlessSession &host, SavedPresets &presets)
{
    const QJsonObject step = entry.toObject();
    const QString tool = step.value(QStringLiteral("tool")).toString();
    if (!entry.isObject() || tool.isEmpty())
        return StepFailure{ExitUsage, QStringLiteral("A step is { \"tool\": name, \"arguments\": {...} }.")};
    if (QString unknown = checkToolKeys(step, QStringLiteral("script.call"), QStringLiteral("step %1").arg(number));
        !unknown.isEmpty())
        return StepFailure{ExitUsage, unknown};
    const QJsonValue arguments = step.value(QStringLiteral("arguments"));
    if (!arguments.isUndefined() && !arguments.isObject())
        return StepFailure{ExitUsage, QStringLiteral("\"arguments\" must be an object.")};
    const QJsonValue save = step.value(QStringLiteral("save"));
    if (!save.isUndefined() && !save.isObject())
        return StepFailure{ExitUsage, QStringLiteral("\"save\" must be an object of variable names and result paths.")};
    const QJsonObject names = save.toObject();
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!namePattern().match(it.key()).hasMatch())
            return StepFailure{ExitUsage, QStringLiteral("\"save\": \"%1\" is not a variable name.").arg(it.key())};
        if (!it.value().isString())
            return StepFailure{ExitUsage, QStringLiteral("\"save\": the path of \"%1\" must be text.").arg(it.key())};
    }
    QStringList references;
    collectReferences(arguments, references);
    for (const QString &name : std::as_const(references)) {
        if (!given.contains(name) && !saved.contains(name))
            return StepFailure{ExitFailed, unsetMessage(name)};
    }
    Variables known = given;
    for (const QString &name : std::as_const(saved))
        known.remove(name);
    QJsonValue resolved = arguments;
    QString unused;
    substituteValue(resolved, known, unused, true);
    const DeferredValue later = [](const QJsonValue &value) {
        return value.isString() && referencePattern().match(value.toString()).hasMatch();
    };
    if (QString refusal = checkToolCall(tool, resolved.toObject(), later); !refusal.isEmpty())
        return StepFailure{ExitFailed, refusal};
    const auto savedBefore = [&presets](const QString &effect, const QString &name) { return presets.holds(effect, name); };
    if (QString refusal = checkNamedPresets(host, tool, resolved.toObject(), savedBefore, later); !refusal.isEmpty())
        return StepFailure{ExitFailed, refusal};
    presets.note(tool, resolved.toObject(), later);
    for (auto it = names.begin(); it != names.end(); ++it)
        saved.insert(it.key());
    return std::nullopt;
}

// Runs one step that checkStep passed; the report gets "ok" and "result" or "error".
std::optional<StepFailure> runStep(McpServer &server, const QJsonObject &step, Variables &variables,
                                   QJsonObject &report)
{
    const QString tool = step.value(QStringLiteral("tool")).toString();
    QJsonValue arguments = step.value(QStringLiteral("arguments"));
    QString unset;
    if (!substituteVariables(arguments, variables, unset))
        return StepFailure{ExitFailed, unset};

    const QJsonObject toolResult = server.callTool(tool, arguments.toObject());
    const QString text = resultText(toolResult);
    if (toolResult.value(QStringLiteral("isError")).toBool())
        return StepFailure{ExitFailed, text};
    const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8());
    const QJsonValue result = parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(text);

    const QJsonObject save = step.value(QStringLiteral("save")).toObject();
    for (auto it = save.begin(); it != save.end(); ++it) {
        const QString path = it.value().toString();
        const QJsonValue saved = valueAtPath(result, path);
        if (saved.isUndefined() || saved.isNull())
            return StepFailure{ExitFailed, QStringLiteral("\"save\": the result has no value at \"%1\".").arg(path)};
        variables.insert(it.key(), saved);
    }
    report.insert(QStringLiteral("ok"), true);
    report.insert(QStringLiteral("result"), result);
    return std::nullopt;
}

// The report line of a step and, for a failure, the outcome that names it.
std::optional<RunOutcome> reportStep(int number, const QString &tool, QJsonObject report,
                                     const std::optional<StepFailure> &failure,
                                     const std::function<void(const QByteArray &)> &emitReport)
{
    if (failure) {
        report.insert(QStringLiteral("ok"), false);
        report.insert(QStringLiteral("error"), failure->text);
    }
    if (emitReport)
        emitReport(QJsonDocument(report).toJson(QJsonDocument::Compact));
    if (!failure)
        return std::nullopt;
    const QString named = tool.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(tool);
    return RunOutcome{failure->code, QStringLiteral("Step %1%2 failed: %3").arg(number).arg(named, failure->text)};
}

} // namespace

RunOutcome runScript(McpServer &server, const QJsonArray &steps, Variables variables,
                     const std::function<void(const QByteArray &)> &emitReport)
{
    // Every step is checked before the first runs: a mistake in a late step must not be
    // found after earlier steps have written their files.
    QSet<QString> saved;
    SavedPresets presets;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const int number = int(i + 1);
        const std::optional<StepFailure> malformed =
            checkStep(steps.at(i), number, variables, saved, server.session(), presets);
        if (!malformed)
            continue;
        const QString tool = steps.at(i).toObject().value(QStringLiteral("tool")).toString();
        const QJsonObject report{{QStringLiteral("step"), number}, {QStringLiteral("tool"), tool}};
        return *reportStep(number, tool, report, malformed, emitReport);
    }
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const int number = int(i + 1);
        const QJsonObject step = steps.at(i).toObject();
        const QString tool = step.value(QStringLiteral("tool")).toString();
        QJsonObject report{{QStringLiteral("step"), number}, {QStringLiteral("tool"), tool}};
        const std::optional<StepFailure> failure = runStep(server, step, variables, report);
        if (std::optional<RunOutcome> outcome = reportStep(number, tool, report, failure, emitReport))
            return *outcome;
    }
    return RunOutcome{};
}

bool parseAssignment(const QString &text, QString &name, QJsonValue &value)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    const QString candidate = text.left(equals);
    if (!namePattern().match(candidate).hasMatch())
        return false;
    const QString valueText = text.mid(equals + 1);
    bool isNumber = false;
    const double number = valueText.toDouble(&isNumber);
    name = candidate;
    if (isNumber)
        value = number;
    else if (valueText == QLatin1String("true") || valueText == QLatin1String("false"))
        value = valueText == QLatin1String("true");
    else
        value = valueText;
    return true;
}

bool substituteVariables(QJsonValue &value, const Variables &variables, QString &error)
{
    return substituteValue(value, variables, error, false);
}

QJsonValue valueAtPath(const QJsonValue &root, const QString &path)
{
    QJsonValue current = root;
    for (const QString &part : path.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        if (current.isArray() && isIndex) {
            const QJsonArray array = current.toArray();
            current = index >= 0 && index < array.size() ? array.at(index) : QJsonValue(QJsonValue::Undefined);
        } else if (current.isObject()) {
            current = current.toObject().value(part);
        } else {
            return QJsonValue(QJsonValue::Undefined);
        }
    }
    return current;
}

int cmdRun(QStringList args, const Context &ctx)
{
    const QString usage = QStringLiteral("run takes one script file: wavelark-cli run SCRIPT.json [--set NAME=VALUE]...");
    Variables variables;
    bool missingValue = false;
    while (const std::optional<QString> assignment = takeOption(args, QStringLiteral("--set"), missingValue)) {
        QString name;
        QJsonValue value;
        if (!parseAssignment(*assignment, name, value)) {
            ctx.err(QStringLiteral("--set takes NAME=VALUE, e.g. --set input=take1.wav"));
            return ExitUsage;
        }
        variables.insert(name, value);
    }
    if (missingValue || args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        ctx.err(usage);
        return ExitUsage;
    }
    const QString path = args.first();
    QJsonDocument document;
    if (!readJsonFile(path, document, ctx))
        return ExitUsage;
    QJsonArray steps;
    if (document.isArray())
        steps = document.array();
    else if (document.isObject() && document.object().contains(QStringLiteral("tool")))
        steps.append(document.object());
    if (steps.isEmpty()) {
        ctx.err(QStringLiteral("%1: expected a JSON list of tool calls [{\"tool\": ..., \"arguments\": {...}}]")
                    .arg(QDir::toNativeSeparators(path)));
        return ExitUsage;
    }
    // Relative paths in the script's arguments are the script's own, wherever it was run from.
    QDir::setCurrent(QFileInfo(path).absolutePath());
    // Decided before the first step: reports already written could not leave the stream.
    const Context writing = ctx.writingTo(argumentTexts(steps, variables));
    const RunOutcome outcome = runScript(*ctx.server, steps, variables, [&writing](const QByteArray &line) {
        // With a step writing into standard output the reports share standard error with the
        // failure's own line, which says all a failed step's report would say again.
        if (writing.resultOnStandardOutput
            && !QJsonDocument::fromJson(line).object().value(QStringLiteral("ok")).toBool(true))
            return;
        writing.out(QString::fromUtf8(line));
    });
    if (outcome.code != ExitDone)
        writing.err(outcome.message);
    return outcome.code;
}

} // namespace cv::headless
