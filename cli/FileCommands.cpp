// The commands that read one input and write one new audio file: "convert", "apply",
// "normalize" and "mixdown". The input is opened in the session, changed there in memory
// only, and written to OUT, which is replaced when it exists; nothing is saved.

#include "cli/CommandFrame.h"

#include "media/AtomicWrite.h"
#include "services/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

const QString &convertUsage()
{
    static const QString text = QStringLiteral(
        "convert takes an input and an output file:\n"
        "  wavelark-cli convert IN OUT [--rate HZ] [--channels N] [--bits 8|16|24|32] [--float] [--bitrate KBPS]\n"
        "                              [--dither none|triangular|noise_shaped] [--format ID]");
    return text;
}

const QString &applyUsage()
{
    static const QString text = QStringLiteral(
        "apply takes an input, an output and what to apply:\n"
        "  wavelark-cli apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]\n"
        "  wavelark-cli apply IN OUT --rack-preset NAME\n"
        "  wavelark-cli apply IN OUT --favorite NAME\n"
        "(`wavelark-cli help effects` lists the effects and their parameters; export options as for convert.)");
    return text;
}

const QString &normalizeUsage()
{
    static const QString text = QStringLiteral(
        "normalize takes an input and an output file:\n"
        "  wavelark-cli normalize IN OUT [--peak DB]                   (default: peak -0.1 dBFS)\n"
        "  wavelark-cli normalize IN OUT --lufs L [--true-peak DB]     (loudness, default ceiling -1 dBTP)");
    return text;
}

const QString &mixdownUsage()
{
    static const QString text = QStringLiteral(
        "mixdown takes a session and an output file:\n"
        "  wavelark-cli mixdown SESSION.cvaudio OUT [--range A-B] [--tail] [--quality asPlayed|best] "
        "[export options as for convert]\n"
        "  A and B are times: frames, \"12.5s\", \"1:02.500\" (e.g. --range 10s-20s).");
    return text;
}

// OUT whose name says no format (standard output, a pipe, a name without a known suffix)
// needs --format: said in the command line's words, before any work. A folder is the tool's
// to refuse.
bool formatUnknown(const Context &ctx, const QJsonObject &exportArgs, const QString &out, int &exitCode)
{
    if (!HeadlessSession::exportFormatNamed(exportArgs, out).isEmpty() || QFileInfo(out).isDir())
        return false;
    ctx.err(QStringLiteral("No export format is known for \"%1\". Give --format: one of %2.")
                .arg(QDir::toNativeSeparators(out), HeadlessSession::exportFormatIds()));
    exitCode = ExitFailed;
    return true;
}

// What is left after the options: exactly IN and OUT, no value missing, no unknown option.
bool onlyInAndOut(const QStringList &args, bool missingValue)
{
    return !missingValue && args.size() == 2 && !firstOptionLike(args);
}

QJsonObject exportCall(QJsonObject exportArgs, const QString &out)
{
    exportArgs.insert(QStringLiteral("path"), out);
    exportArgs.insert(QStringLiteral("overwrite"), true);
    return exportArgs;
}

int reportWritten(const Context &ctx, const HeadlessSession::Result &written)
{
    if (!written.ok())
        return reportFailure(ctx, written);
    ctx.out(wroteLine(written.json));
    // What the file does not hold as the document did, such as clipped samples.
    if (const QString notice = written.json.value(QStringLiteral("notice")).toString(); !notice.isEmpty())
        ctx.err(notice);
    return ExitDone;
}

// Writes the opened document to OUT with the export options; its line or its failure.
int exportTo(const Context &ctx, const QJsonObject &exportArgs, const QString &out)
{
    return reportWritten(ctx, ctx.session->call(QStringLiteral("export_file"), exportCall(exportArgs, out)));
}

// Every "--param NAME=VALUE" into `params`; false after the message of a malformed one.
bool takeParams(QStringList &args, QJsonObject &params, bool &given, bool &missingValue, const Context &ctx)
{
    while (const std::optional<QString> value = takeOption(args, QStringLiteral("--param"), missingValue)) {
        const qsizetype equals = value->indexOf(QLatin1Char('='));
        if (equals < 1) {
            ctx.err(QStringLiteral("--param takes NAME=VALUE, e.g. --param threshold=-18"));
            return false;
        }
        params.insert(value->left(equals), parseOptionValue(value->mid(equals + 1)));
        given = true;
    }
    return true;
}

// "--range A-B" as [A, B] of times; nothing when it has no "-" after its first character
// or nothing after the "-".
std::optional<QJsonArray> mixdownRange(const QString &text)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'), 1);
    if (dash < 1 || dash + 1 >= text.size())
        return std::nullopt;
    return QJsonArray{parseOptionValue(text.left(dash)), parseOptionValue(text.mid(dash + 1))};
}

} // namespace

int cmdConvert(QStringList args, const Context &ctx)
{
    QJsonObject exportArgs;
    bool missing = false;
    QString error;
    if (!readExportOptions(args, exportArgs, missing, error)) {
        ctx.err(error);
        return ExitUsage;
    }
    if (!onlyInAndOut(args, missing)) {
        ctx.err(convertUsage());
        return ExitUsage;
    }
    args[1] = media::targetPath(args.at(1));
    const Context writing = ctx.writingTo({args.at(1)});
    int code = ExitDone;
    if (formatUnknown(writing, exportArgs, args.at(1), code) || outputIsInput(writing, args.at(0), args.at(1), code)
        || !openInput(writing, args.at(0), code))
        return code;
    return exportTo(writing, exportArgs, args.at(1));
}

int cmdApply(QStringList args, const Context &ctx)
{
    bool missing = false;
    const std::optional<QString> effect = takeOption(args, QStringLiteral("--effect"), missing);
    const std::optional<QString> preset = takeOption(args, QStringLiteral("--preset"), missing);
    const std::optional<QString> rackPreset = takeOption(args, QStringLiteral("--rack-preset"), missing);
    const std::optional<QString> favorite = takeOption(args, QStringLiteral("--favorite"), missing);
    QJsonObject params;
    bool paramsGiven = false;
    if (!takeParams(args, params, paramsGiven, missing, ctx))
        return ExitUsage;
    QJsonObject exportArgs;
    QString error;
    if (!readExportOptions(args, exportArgs, missing, error)) {
        ctx.err(error);
        return ExitUsage;
    }
    const int chosen = int(effect.has_value()) + int(rackPreset.has_value()) + int(favorite.has_value());
    if (!onlyInAndOut(args, missing) || chosen != 1 || ((preset || paramsGiven) && !effect)) {
        ctx.err(applyUsage());
        return ExitUsage;
    }
    args[1] = media::targetPath(args.at(1));
    const Context writing = ctx.writingTo({args.at(1)});
    int code = ExitDone;
    if (formatUnknown(writing, exportArgs, args.at(1), code) || outputIsInput(writing, args.at(0), args.at(1), code)
        || !openInput(writing, args.at(0), code))
        return code;

    HeadlessSession::Result applied;
    if (effect || rackPreset) {
        QJsonObject call{{QStringLiteral("range"), QStringLiteral("all")}};
        if (effect) {
            call.insert(QStringLiteral("effect"), *effect);
            if (paramsGiven)
                call.insert(QStringLiteral("params"), params);
            if (preset)
                call.insert(QStringLiteral("preset"), *preset);
        } else {
            call.insert(QStringLiteral("rack_preset"), *rackPreset);
        }
        const QString tool = effect ? QStringLiteral("apply_effect") : QStringLiteral("apply_rack");
        // OUT is all this command writes, so the effect renders straight into it.
        if (const std::optional<HeadlessSession::Result> written =
                ctx.session->exportEffect(tool, call, exportCall(exportArgs, args.at(1))))
            return reportWritten(writing, *written);
        applied = ctx.session->call(tool, call);
    } else {
        // A file just opened has nothing selected: the favorite runs on the whole file.
        applied = ctx.session->call(QStringLiteral("favorites"),
                                    {{QStringLiteral("action"), QStringLiteral("run")}, {QStringLiteral("name"), *favorite}});
    }
    if (!applied.ok())
        return reportFailure(writing, applied);
    if (const QString notice = applied.json.value(QStringLiteral("notice")).toString(); !notice.isEmpty())
        writing.err(notice);
    return exportTo(writing, exportArgs, args.at(1));
}

int cmdNormalize(QStringList args, const Context &ctx)
{
    bool missing = false;
    const std::optional<QString> peak = takeOption(args, QStringLiteral("--peak"), missing);
    const std::optional<QString> lufs = takeOption(args, QStringLiteral("--lufs"), missing);
    const std::optional<QString> truePeak = takeOption(args, QStringLiteral("--true-peak"), missing);
    QJsonObject exportArgs;
    QString error;
    if (!readExportOptions(args, exportArgs, missing, error)) {
        ctx.err(error);
        return ExitUsage;
    }
    QJsonObject editArgs{{QStringLiteral("op"), QStringLiteral("normalize")}, {QStringLiteral("range"), QStringLiteral("all")}};
    bool numbers = true;
    const std::pair<const std::optional<QString> *, const char *> targets[] = {
        {&peak, "peak_db"}, {&lufs, "lufs"}, {&truePeak, "true_peak_db"}};
    for (const auto &[value, key] : targets) {
        if (!value->has_value())
            continue;
        bool isNumber = false;
        const double number = (*value)->toDouble(&isNumber);
        numbers = numbers && isNumber;
        editArgs.insert(QLatin1String(key), number);
    }
    if (!onlyInAndOut(args, missing) || !numbers || (peak && lufs) || (truePeak && !lufs)) {
        ctx.err(normalizeUsage());
        return ExitUsage;
    }
    args[1] = media::targetPath(args.at(1));
    const Context writing = ctx.writingTo({args.at(1)});
    int code = ExitDone;
    if (formatUnknown(writing, exportArgs, args.at(1), code) || outputIsInput(writing, args.at(0), args.at(1), code)
        || !openInput(writing, args.at(0), code))
        return code;
    // The defaults the usage names (peak -0.1 dBFS, ceiling -1 dBTP) are the tool's own.
    // OUT is all this command writes, so the gain found by a first pass over IN is applied
    // while OUT is written.
    if (const std::optional<HeadlessSession::Result> written =
            ctx.session->exportEffect(QStringLiteral("edit"), editArgs, exportCall(exportArgs, args.at(1))))
        return reportWritten(writing, *written);
    const HeadlessSession::Result normalized = ctx.session->call(QStringLiteral("edit"), editArgs);
    if (!normalized.ok())
        return reportFailure(writing, normalized);
    return exportTo(writing, exportArgs, args.at(1));
}

int cmdMixdown(QStringList args, const Context &ctx)
{
    bool missing = false;
    const std::optional<QString> rangeText = takeOption(args, QStringLiteral("--range"), missing);
    const std::optional<QString> quality = takeOption(args, QStringLiteral("--quality"), missing);
    const bool tail = takeFlag(args, QStringLiteral("--tail"));
    QJsonObject mixArgs;
    QString error;
    if (!readExportOptions(args, mixArgs, missing, error)) {
        ctx.err(error);
        return ExitUsage;
    }
    const std::optional<QJsonArray> range = rangeText ? mixdownRange(*rangeText) : std::nullopt;
    if (!onlyInAndOut(args, missing) || (rangeText && !range) || !services::Session::isSessionFile(args.at(0))) {
        ctx.err(mixdownUsage());
        return ExitUsage;
    }
    args[1] = media::targetPath(args.at(1));
    const Context writing = ctx.writingTo({args.at(1)});
    int code = ExitDone;
    if (formatUnknown(writing, mixArgs, args.at(1), code) || !openInput(writing, args.at(0), code))
        return code;
    mixArgs.insert(QStringLiteral("path"), args.at(1));
    mixArgs.insert(QStringLiteral("overwrite"), true);
    if (range)
        mixArgs.insert(QStringLiteral("range"), *range);
    if (tail)
        mixArgs.insert(QStringLiteral("tail"), true);
    if (quality)
        mixArgs.insert(QStringLiteral("quality"), *quality);
    // A mixdown with silent or wrong parts fails before OUT is touched (the tool's rule).
    return reportWritten(writing, ctx.session->call(QStringLiteral("mixdown"), mixArgs));
}

} // namespace cv::headless
