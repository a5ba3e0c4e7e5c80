/*
 * Builds the console program's help text and answers the calls that ask for it. The commands are
 * kept as a table of entries: one pass over it measures the synopses, a second lays them out, and
 * the result goes between the title and the fixed paragraphs on exit codes, limits and signals.
 * The registration line at the end names a program file looked up on disk at each call. The
 * answering function is asked before a command is dispatched: an exit code from it ends the call
 * there, an empty optional lets it go on.
 */
#include "cli/UsageText.h"

#include "cli/ProgramInfo.h"
#include "headless/HelpTexts.h"
#include "headless/TimeContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>

namespace cv::headless {

namespace {

// One command entry: a synopsis, and a description either on the same line (`inline`)
// or on lines of their own below it.
struct UsageEntry {
    // Printed as it stands after two spaces and never wrapped; an inline one also counts towards
    // the shared description column.
    QString synopsis;
    // One string per printed line, broken by hand. It may be empty only when it goes below the
    // synopsis: the same-line layout takes the first line without checking.
    QStringList description;
    bool inlineDescription = false;
};

// The entries in the order they are printed. The text under the second `apply` entry serves the
// first as well, so the two must stay neighbours.
QList<UsageEntry> usageEntries()
{
    const auto same = [](const QString &synopsis, const QStringList &description) {
        return UsageEntry{synopsis, description, true};
    };
    const auto below = [](const QString &synopsis, const QStringList &description = {}) {
        return UsageEntry{synopsis, description, false};
    };
    return {
        same(QStringLiteral("wavelark-cli info FILE [--json]"),
             {QStringLiteral("format, length, tags and markers of an audio file; tracks of a session")}),
        same(QStringLiteral("wavelark-cli stats FILE [--json]"),
             {QStringLiteral("Amplitude Statistics (peak, RMS, DC offset, clipping, LUFS ...)")}),
        same(QStringLiteral("wavelark-cli loudness FILE [--json]"),
             {QStringLiteral("integrated loudness, loudness range, true peak (EBU R128)")}),
        below(QStringLiteral("wavelark-cli convert IN OUT [--rate HZ] [--channels N] [--bits N] [--float] "
                             "[--bitrate KBPS] [--dither T] [--format ID]"),
              {QStringLiteral("write IN as OUT in the format of OUT's extension. T: none, triangular, noise_shaped.")}),
        below(QStringLiteral("wavelark-cli apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]")),
        below(QStringLiteral("wavelark-cli apply IN OUT --rack-preset NAME | --favorite NAME"),
              {QStringLiteral("apply an effect, a rack preset or a favorite to the whole file and write the result.")}),
        below(QStringLiteral("wavelark-cli normalize IN OUT [--peak DB | --lufs L [--true-peak DB]]")),
        below(QStringLiteral("wavelark-cli mixdown SESSION.cvaudio OUT [--range A-B] [--tail] "
                             "[--quality asPlayed|best] [export options]"),
              {QStringLiteral("mix a multitrack session down to a file, offline. asPlayed (default) is what "
                              "playback sounds like.")}),
        same(QStringLiteral("wavelark-cli batch SCRIPT.json"),
             {QStringLiteral("batch-process files: the JSON holds the arguments of batch_process")}),
        below(QStringLiteral("wavelark-cli run SCRIPT.json [--set NAME=VALUE]..."),
              {QStringLiteral("run tool calls in order: [{\"tool\": \"open_file\", \"arguments\": {...}}, ...] "
                              "(tools as in the MCP server)."),
               QStringLiteral("\"${NAME}\" in arguments is replaced by --set values and by values a step saved with"),
               QStringLiteral("\"save\": {\"NAME\": \"path.in.result\"}. One JSON line per step on stdout; stops at "
                              "the first failure.")}),
        below(QStringLiteral("wavelark-cli spectrogram FILE OUT.png [--width N] [--height N] [--color-map NAME] "
                             "[--fft N] [--scale linear|log]")),
        same(QStringLiteral("wavelark-cli mcp"),
             {QStringLiteral("serve Wavelark to AI agents (Model Context Protocol over stdin / stdout)")}),
        same(QStringLiteral("wavelark-cli help [spec | effects]"),
             {QStringLiteral("this text; `help spec` prints the whole JSON vocabulary, `help effects`"),
              QStringLiteral("every effect with its parameters, ranges and presets")}),
        below(QStringLiteral("wavelark-cli --version")),
    };
}

QString commandLines()
{
    const QList<UsageEntry> entries = usageEntries();
    // Only same-line entries count here: the much longer `convert` synopsis would otherwise push
    // every description far to the right.
    qsizetype widest = 0;
    for (const UsageEntry &entry : entries)
        if (entry.inlineDescription)
            widest = std::max(widest, entry.synopsis.size());
    // Same-line descriptions start three characters after the longest such synopsis.
    const qsizetype column = 2 + widest + 3;
    QString text;
    for (const UsageEntry &entry : entries) {
        if (!entry.inlineDescription) {
            text += QStringLiteral("  %1\n").arg(entry.synopsis);
            for (const QString &line : entry.description)
                text += QString(6, QLatin1Char(' ')) + line + QLatin1Char('\n');
            continue;
        }
        // The two leading spaces are part of the column, hence the padding to column - 2. The
        // longest inline synopsis, `wavelark-cli loudness FILE [--json]`, has 35 characters, so
        // the column is 40, each synopsis is padded to 38 and its description starts after 40
        // characters.
        text += QStringLiteral("  ") + entry.synopsis.leftJustified(column - 2) + entry.description.first()
            + QLatin1Char('\n');
        // Further lines have no synopsis before them, so the full column of spaces lines them up
        // under the first.
        for (qsizetype i = 1; i < entry.description.size(); ++i)
            text += QString(column, QLatin1Char(' ')) + entry.description.at(i) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

QString consoleProgramPath(const QString &appDir, const QString &runningProgram)
{
    const QDir dir(appDir);
    // The order decides when several exist. With `appDir` /b/app/Release the three are
    // /b/app/cli/wavelark-cli, /b/app/Release/cli/wavelark-cli and /b/cli/Release/wavelark-cli;
    // the last repeats the folder's own name, so a build finds the console program of the same
    // configuration.
    const QStringList candidates{QStringLiteral("../cli/wavelark-cli"), QStringLiteral("cli/wavelark-cli"),
                                 QStringLiteral("../../cli/%1/wavelark-cli").arg(dir.dirName())};
    QString chosen = runningProgram;
    for (const QString &candidate : candidates) {
        const QString path = dir.absoluteFilePath(candidate);
        // A folder of that name does not count, only a file.
        if (QFileInfo(path).isFile()) {
            chosen = path;
            break;
        }
    }
    // A chosen candidate may still carry its `..` parts; they are resolved here so that the
    // printed path reads plainly.
    return QDir::toNativeSeparators(QDir::cleanPath(chosen));
}

QString usageText()
{
    const QString program = consoleProgramPath(QCoreApplication::applicationDirPath(),
                                               QCoreApplication::applicationFilePath());
    // Each arg() binds to the literal just before it, ahead of the joining, so a %1 is filled only
    // within its own sentence and the command lines are not searched for place markers.
    return QStringLiteral("wavelark-cli 1.0.0 - Corvane Wavelark without its window\n\n") + commandLines()
        + QStringLiteral("\nExit codes: 0 done, 2 wrong usage, 4 failed, 128+N ended by signal N (130 Ctrl+C, "
                         "143 SIGTERM, 129 SIGHUP),\n141 standard output closed by the program reading it.\n")
        + QStringLiteral("An OUT of - is standard output, as /dev/stdout (give --format); a file named - is ./-\n")
        + QStringLiteral("A file grows to at most %1: an edit, effect, generate or paste that would make it "
                         "longer is refused.\n")
              .arg(lengthLimitText())
        + QStringLiteral("Ctrl+C (or SIGTERM, SIGHUP) cancels the running work, removes the temporary files and "
                         "ends the program; nothing half-written is left.\n")
        + QStringLiteral("A program reading standard output that closes it early (as head does) ends the work the "
                         "same way.\n")
        + QStringLiteral("A signal ignored when the program starts (SIGHUP under nohup, Ctrl+C for a job a script "
                         "starts with &) stays ignored.\n\n")
        + QStringLiteral("Add it to an MCP client, e.g. Claude Code:\n")
        + QStringLiteral("  claude mcp add wavelark -- \"%1\" mcp\n").arg(program);
}

// An empty argument list always gets an exit code, never an empty optional; dispatch relies on
// that when it takes the first argument right afterwards.
std::optional<int> answerHelp(const QStringList &args, const Output &io)
{
    if (!args.isEmpty() && (args.first() == QLatin1String("--version") || args.first() == QLatin1String("version"))) {
        io.out(QStringLiteral("wavelark-cli %1").arg(kProgramVersion));
        return ExitDone;
    }
    // Only the first word is looked at: `info --help` is not answered here but goes on as a call
    // of `info`.
    if (!args.isEmpty() && args.first() != QLatin1String("help") && args.first() != QLatin1String("--help")
        && args.first() != QLatin1String("-h"))
        return std::nullopt;
    if (args.size() == 2 && args.at(1) == QLatin1String("spec")) {
        io.out(vocabularyText());
        return ExitDone;
    }
    if (args.size() == 2 && args.at(1) == QLatin1String("effects")) {
        io.out(effectHelpText());
        return ExitDone;
    }
    // Reached by a help word alone or by no arguments; the text is the same on standard output,
    // only the exit code tells them apart.
    if (args.size() < 2) {
        io.out(usageText());
        return args.isEmpty() ? ExitUsage : ExitDone;
    }
    // What remains is an unknown topic or too many words, such as `help foo` or `help spec
    // effects`.
    io.err(QStringLiteral("help takes nothing, `spec` or `effects`: wavelark-cli help spec"));
    return ExitUsage;
}

} // namespace cv::headless
