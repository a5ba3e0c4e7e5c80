/*
 * Matches a command word to its function and gives those functions their shared steps. A command
 * first pulls its options out of the argument list, so that what remains can be checked as plain
 * file names. It then opens its input through a tool call on the session and reports through the
 * context. Order matters here: options must be taken before leftovers are judged, and the context
 * should be switched with `writingTo` before anything is printed, or messages could land in a
 * result stream.
 */
#include "cli/CommandFrame.h"

#include "cli/ConsoleIo.h"
#include "cli/McpServer.h"
#include "core/NumberText.h"
#include "headless/InputPaths.h"
#include "services/Session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonParseError>

#include <algorithm>

namespace cv::headless {

qint64 wholeNumber(const QJsonValue &value)
{
    const double number = value.toDouble();
    // Converting a double outside the 64-bit range is undefined, so the bounds sit just inside it
    // (2^63 is about 9.22e18). The test is written negated because NaN fails both comparisons and
    // so gives 0 as well.
    if (!(number > -9.2e18 && number < 9.2e18))
        return 0;
    return qint64(number);
}

void Context::out(const QString &text) const
{
    if (resultOnStandardOutput)
        err(text);
    else if (io && io->out)
        io->out(text);
}

void Context::err(const QString &text) const
{
    if (io && io->err)
        io->err(text);
}

Context Context::writingTo(const QStringList &targets) const
{
    // The flag is only ever raised: a context already diverted stays diverted. An empty path or
    // one that does not exist yet counts as not being standard output, so batch entries without an
    // output do no harm.
    Context writing = *this;
    for (const QString &target : targets)
        writing.resultOnStandardOutput = writing.resultOnStandardOutput || isStandardOutput(target);
    return writing;
}

QStringList commandNames()
{
    return {QStringLiteral("info"),  QStringLiteral("stats"),     QStringLiteral("loudness"),
            QStringLiteral("convert"), QStringLiteral("apply"),   QStringLiteral("normalize"),
            QStringLiteral("mixdown"), QStringLiteral("batch"),   QStringLiteral("run"),
            QStringLiteral("spectrogram")};
}

int runCommand(const QString &word, QStringList args, HeadlessSession &session, McpServer &server, const Output &io)
{
    // Holds plain pointers to the caller's objects, so a command must not keep the context beyond
    // its call.
    const Context ctx{&session, &server, &io};
    using Command = std::function<int(QStringList, const Context &)>;
    // Both "stats" and "loudness" run `cmdStats`, told apart by its last argument. A new command
    // needs its word here to run and in `commandNames` to be listed.
    const std::pair<const char *, Command> table[] = {
        {"info", cmdInfo},
        {"stats", [](QStringList a, const Context &c) { return cmdStats(std::move(a), c, false); }},
        {"loudness", [](QStringList a, const Context &c) { return cmdStats(std::move(a), c, true); }},
        {"convert", cmdConvert},
        {"apply", cmdApply},
        {"normalize", cmdNormalize},
        {"mixdown", cmdMixdown},
        {"batch", cmdBatch},
        {"run", cmdRun},
        {"spectrogram", cmdSpectrogram},
    };
    for (const auto &[name, command] : table)
        if (word == QLatin1String(name))
            return command(std::move(args), ctx);
    ctx.err(QStringLiteral("Unknown command '%1'.").arg(word));
    return ExitUsage;
}

std::optional<QString> takeOption(QStringList &args, const QString &option, bool &missingValue)
{
    // Only an exact match counts: "--rate=48000" is not found for "--rate" and stays behind for
    // `firstOptionLike`. From {"--fft", "2048", "a.wav"}, taking "--fft" returns "2048" and leaves
    // {"a.wav"}.
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return std::nullopt;
    // `missingValue` is set but never cleared, so a caller can take many options with one flag and
    // test it once at the end.
    if (at + 1 >= args.size()) {
        args.removeAt(at);
        missingValue = true;
        return std::nullopt;
    }
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

bool takeFlag(QStringList &args, const QString &flag)
{
    return args.removeAll(flag) > 0;
}

bool firstOptionLike(const QStringList &args)
{
    // Meaningful only after the known options are taken out; a repeated option is caught here too.
    // A single dash passes, so "-x" counts as a file name.
    for (const QString &arg : args)
        if (arg.startsWith(QLatin1String("--")))
            return true;
    return false;
}

QJsonValue parseOptionValue(const QString &text)
{
    // The number test comes first: "-18" becomes the number -18 and "1e3" becomes 1000, so a name
    // made of digits does not stay text.
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (isNumber)
        return number;
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    // Bracketed text that fails to parse is no error: "[1, 2]" becomes an array, while "[1, 2"
    // falls through and is returned as a string.
    if (text.startsWith(QLatin1Char('[')) || text.startsWith(QLatin1Char('{'))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError) {
            if (document.isArray())
                return document.array();
            if (document.isObject())
                return document.object();
        }
    }
    return text;
}

bool readExportOptions(QStringList &args, QJsonObject &toolArgs, bool &missingValue, QString &error)
{
    const std::pair<const char *, const char *> numbers[] = {
        {"--rate", "sample_rate"}, {"--channels", "channel_count"}, {"--bits", "bits"}, {"--bitrate", "bitrate"}};
    for (const auto &[option, key] : numbers) {
        const std::optional<QString> value = takeOption(args, QLatin1String(option), missingValue);
        // A missing value also ends up here and is not reported through `error`; the function can
        // still return true, so the caller has to check `missingValue` itself.
        if (!value)
            continue;
        bool isNumber = false;
        const double number = value->toDouble(&isNumber);
        if (!isNumber) {
            error = QStringLiteral("%1 takes a number.").arg(QLatin1String(option));
            return false;
        }
        toolArgs.insert(QLatin1String(key), number);
    }
    // These values are stored as typed, without `parseOptionValue`, so they reach the tool as
    // strings even when they look like numbers.
    const std::pair<const char *, const char *> texts[] = {{"--dither", "dither"}, {"--format", "format"}};
    for (const auto &[option, key] : texts)
        if (const std::optional<QString> value = takeOption(args, QLatin1String(option), missingValue))
            toolArgs.insert(QLatin1String(key), *value);
    if (takeFlag(args, QStringLiteral("--float")))
        toolArgs.insert(QStringLiteral("float"), true);
    return true;
}

bool outputIsInput(const Context &ctx, const QString &in, const QString &out, int &exitCode)
{
    const QFileInfo input(in);
    const QFileInfo output(out);
    // Both must exist before the paths are compared: the canonical path of a missing file is
    // empty, and two empty paths would look equal.
    if (!input.exists() || !output.exists() || input.canonicalFilePath() != output.canonicalFilePath())
        return false;
    ctx.err(QStringLiteral("%1 is the input file itself: the result must go to another file.")
                .arg(QDir::toNativeSeparators(out)));
    exitCode = ExitFailed;
    return true;
}

bool openInput(const Context &ctx, const QString &path, int &exitCode)
{
    // Checked before the session is asked to open anything. `exitCode` is written only on failure,
    // so the caller's initial value survives a success.
    if (const QString problem = inputFileProblem(path); !problem.isEmpty()) {
        ctx.err(problem);
        exitCode = ExitFailed;
        return false;
    }
    const QString tool = services::Session::isSessionFile(path) ? QStringLiteral("open_session") : QStringLiteral("open_file");
    const HeadlessSession::Result opened = ctx.session->call(tool, QJsonObject{{QStringLiteral("path"), path}});
    if (!opened.ok()) {
        ctx.err(opened.message);
        exitCode = ExitFailed;
        return false;
    }
    // What the loading repaired (a clip cut to its media...) is said before anything renders.
    for (const QJsonValue &warning : opened.json.value(QStringLiteral("warnings")).toArray())
        ctx.err(warning.toString());
    if (const QString notice = opened.json.value(QStringLiteral("notice")).toString(); !notice.isEmpty())
        ctx.err(notice);
    return true;
}

bool readJsonFile(const QString &path, QJsonDocument &document, const Context &ctx)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A folder gets its own wording in place of the system's error text.
        const QString reason = QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString();
        ctx.err(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        ctx.err(QStringLiteral("%1 is not JSON: %2").arg(QDir::toNativeSeparators(path), error.errorString()));
        return false;
    }
    // Assigned only after a clean parse, so a failure leaves the caller's document as it was. An
    // array at the top level is accepted too; a caller that needs an object must check for it.
    document = parsed;
    return true;
}

void printJson(const Context &ctx, const QJsonObject &object)
{
    ctx.out(jsonText(object));
}

int reportFailure(const Context &ctx, const HeadlessSession::Result &result)
{
    if (result.ok())
        return ExitDone;
    ctx.err(result.message);
    return ExitFailed;
}

QString wroteLine(const QJsonObject &written)
{
    // All values go in through one `arg` call, so a "%2" inside the path is not replaced by a
    // later value. That form takes strings only, hence the numbers are converted first.
    return QStringLiteral("Wrote %1 (%2 Hz, %3 channel(s), %4 s, %5 bytes)")
        .arg(shownPath(written.value(QStringLiteral("path")).toString()),
             QString::number(wholeNumber(written.value(QStringLiteral("sample_rate")))),
             QString::number(wholeNumber(written.value(QStringLiteral("channel_count")))),
             core::fixedText(written.value(QStringLiteral("duration_seconds")).toDouble(), 3),
             QString::number(wholeNumber(written.value(QStringLiteral("bytes")))));
}

} // namespace cv::headless
