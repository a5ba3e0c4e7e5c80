// The read-only commands: "info" describes an audio or session file, "stats" and
// "loudness" print the measurements of an audio file, as text for a person or, with
// "--json", as the answer of the tool they called.

#include "cli/CommandFrame.h"
#include "core/NumberText.h"
#include "headless/InputPaths.h"

#include "services/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>

namespace cv::headless {

namespace {

// Gives as few digits as still read back to the same double, so a volume of -6.5 stays "-6.5"
// instead of gaining zeros.
QString shortest(double value)
{
    return core::numberText(value, 'g', QLocale::FloatingPointShortest);
}

QString fixed3(const QJsonValue &value)
{
    return core::fixedText(value.toDouble(), 3);
}

// Exactly one argument that is no option, or the usage on `err`.
bool takeOnlyPath(const QStringList &args, const Context &ctx, const QString &usage)
{
    // Flags must be taken out of the list before this test, since a remaining word that starts
    // with "--" is refused. A name with a single dash, such as "-take.wav", passes as a path. The
    // size is tested first because first() needs a list that is not empty.
    if (args.size() == 1 && !args.first().startsWith(QLatin1String("--")))
        return true;
    ctx.err(usage);
    return false;
}

void printSessionFacts(const Context &ctx, const QJsonObject &facts)
{
    // All four texts go in through one arg call, which fills the places in a single pass, so a
    // session name that contains "%2" is not filled in again by a later value.
    ctx.out(QStringLiteral("%1: multitrack session, %2 Hz, %3, %4 s")
                .arg(facts.value(QStringLiteral("name")).toString(),
                     QString::number(wholeNumber(facts.value(QStringLiteral("sample_rate")))),
                     facts.value(QStringLiteral("master")).toString(),
                     fixed3(facts.value(QStringLiteral("duration_seconds")))));
    for (const QJsonValue &entry : facts.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject track = entry.toObject();
        // The count is shown only for a track whose facts carry the key: a count of 0 prints ", 0
        // clip(s)", an absent key prints nothing.
        const QString clips = track.contains(QLatin1String("clips"))
                                  ? QStringLiteral(", %1 clip(s)").arg(wholeNumber(track.value(QStringLiteral("clips"))))
                                  : QString();
        ctx.out(QStringLiteral("  %1 track \"%2\": %3 dB, pan %4%5")
                    .arg(track.value(QStringLiteral("kind")).toString(), track.value(QStringLiteral("name")).toString(),
                         shortest(track.value(QStringLiteral("volume_db")).toDouble()),
                         shortest(track.value(QStringLiteral("pan")).toDouble()), clips));
    }
    for (const QJsonValue &entry : facts.value(QStringLiteral("media")).toArray()) {
        const QJsonObject media = entry.toObject();
        const bool missing = media.value(QStringLiteral("missing")).toBool();
        ctx.out(QStringLiteral("  media %1%2")
                    .arg(shownPath(media.value(QStringLiteral("path")).toString()),
                         missing ? QStringLiteral(" (MISSING)") : QString()));
    }
}

void printFileFacts(const Context &ctx, const QJsonObject &facts)
{
    const auto text = [&facts](const char *key) { return facts.value(QLatin1String(key)).toString(); };
    const auto whole = [&facts](const char *key) { return wholeNumber(facts.value(QLatin1String(key))); };
    ctx.out(shownPath(text("path")));
    ctx.out(QStringLiteral("  Format:      %1, %2").arg(text("container_name"), text("codec_name")));
    ctx.out(QStringLiteral("  Sample rate: %1 Hz").arg(whole("sample_rate")));
    ctx.out(QStringLiteral("  Channels:    %1 (%2)").arg(QString::number(whole("channel_count")), text("layout")));
    // A bit count of 0 leaves the sample type line out.
    if (whole("bits") > 0)
        ctx.out(QStringLiteral("  Sample type: %1").arg(text("sample_format")));
    // Chained calls fill the lowest numbered place left: the seconds take %1, then the frames take
    // %2. This works because the first text is a number and brings in no place of its own.
    ctx.out(QStringLiteral("  Duration:    %1 s (%2 frames)")
                .arg(fixed3(facts.value(QStringLiteral("duration_seconds"))))
                .arg(whole("frames")));
    ctx.out(QStringLiteral("  Size:        %1 bytes").arg(whole("file_size")));
    const QJsonObject metadata = facts.value(QStringLiteral("metadata")).toObject();
    for (auto it = metadata.constBegin(); it != metadata.constEnd(); ++it) {
        // Metadata values that are empty or not strings are passed over, so no key is printed
        // without a text.
        if (it.value().isString() && !it.value().toString().isEmpty())
            ctx.out(QStringLiteral("  %1: %2").arg(it.key(), it.value().toString()));
    }
    for (const QJsonValue &entry : facts.value(QStringLiteral("markers")).toArray()) {
        const QJsonObject marker = entry.toObject();
        ctx.out(QStringLiteral("  Marker \"%1\" at %2 s")
                    .arg(marker.value(QStringLiteral("name")).toString(),
                         fixed3(marker.value(QStringLiteral("start_seconds")))));
    }
}

// The facts of a session file: it is opened, as only an open session can be described.
int infoOfSession(const Context &ctx, const QString &path, bool json)
{
    int code = ExitDone;
    if (!openInput(ctx, path, code))
        return code;
    // The call names no session: it describes the one that openInput has just opened.
    const HeadlessSession::Result facts = ctx.session->call(QStringLiteral("session_info"), QJsonObject());
    if (!facts.ok())
        return reportFailure(ctx, facts);
    if (json)
        printJson(ctx, facts.json);
    else
        printSessionFacts(ctx, facts.json);
    return ExitDone;
}

} // namespace

// JSON has no infinity, so a level that is null, absent or otherwise no number is read as minus
// infinity and printed without a unit. With the unit "LUFS", -16.5 becomes "-16.50 LUFS" and null
// becomes "-inf".
QString formatLevel(const QJsonObject &json, const char *key, const char *unit)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isDouble())
        return QStringLiteral("-inf");
    return QStringLiteral("%1 %2").arg(core::fixedText(value.toDouble(), 2), QLatin1String(unit));
}

// The flag has to be taken first, as the path check accepts a single argument. A wrong call ends
// with ExitUsage, a path that cannot be used with ExitFailed.
int cmdInfo(QStringList args, const Context &ctx)
{
    const bool json = takeFlag(args, QStringLiteral("--json"));
    if (!takeOnlyPath(args, ctx, QStringLiteral("info takes a file: wavelark-cli info FILE [--json]")))
        return ExitUsage;
    const QString path = args.first();
    if (const QString problem = inputFileProblem(path); !problem.isEmpty()) {
        ctx.err(problem);
        return ExitFailed;
    }
    if (services::Session::isSessionFile(path))
        return infoOfSession(ctx, path, json);
    // An audio file is not opened through openInput first: the tool is handed the path itself.
    const HeadlessSession::Result facts = ctx.session->call(QStringLiteral("file_info"), {{QStringLiteral("path"), path}});
    if (!facts.ok())
        return reportFailure(ctx, facts);
    if (json)
        printJson(ctx, facts.json);
    else
        printFileFacts(ctx, facts.json);
    return ExitDone;
}

int cmdStats(QStringList args, const Context &ctx, bool loudness)
{
    const QString word = loudness ? QStringLiteral("loudness") : QStringLiteral("stats");
    const bool json = takeFlag(args, QStringLiteral("--json"));
    // One arg call fills both %1 places, so the usage reads "stats takes an audio file:
    // wavelark-cli stats FILE [--json]".
    if (!takeOnlyPath(args, ctx, QStringLiteral("%1 takes an audio file: wavelark-cli %1 FILE [--json]").arg(word)))
        return ExitUsage;
    int code = ExitDone;
    if (!openInput(ctx, args.first(), code))
        return code;
    // Nothing is selected in a file just opened: the tool measures the whole file.
    const HeadlessSession::Result measured =
        ctx.session->call(loudness ? QStringLiteral("loudness") : QStringLiteral("statistics"), QJsonObject());
    if (!measured.ok())
        return reportFailure(ctx, measured);
    if (json) {
        printJson(ctx, measured.json);
        return ExitDone;
    }
    // The statistics answer already carries its finished text, whereas the loudness answer holds
    // separate values that are laid out below.
    if (!loudness) {
        ctx.out(measured.json.value(QStringLiteral("text")).toString());
        return ExitDone;
    }
    const QJsonObject &m = measured.json;
    // The labels are padded to 21 characters each, so the values start in the same column; a new
    // label must keep that width.
    ctx.out(QStringLiteral("Integrated loudness: ") + formatLevel(m, "integrated_lufs", "LUFS"));
    ctx.out(QStringLiteral("Loudness range:      ") + formatLevel(m, "loudness_range_lu", "LU"));
    ctx.out(QStringLiteral("True peak:           ") + formatLevel(m, "true_peak_db", "dBTP"));
    ctx.out(QStringLiteral("Short-term maximum:  ") + formatLevel(m, "short_term_max_lufs", "LUFS"));
    ctx.out(QStringLiteral("Momentary maximum:   ") + formatLevel(m, "momentary_max_lufs", "LUFS"));
    return ExitDone;
}

} // namespace cv::headless
