#include "cli/CommandFrame.h"
#include "cli/ConsoleIo.h"
#include "cli/JobProgressLine.h"
#include "cli/McpChannel.h"
#include "cli/McpServer.h"
#include "cli/ProgramInfo.h"
#include "cli/TerminationWatch.h"
#include "cli/UsageText.h"
#include "core/ArgumentText.h"
#include "headless/HeadlessSession.h"
#include "media/AtomicWrite.h"
#include "media/EncoderProbe.h"
#include "media/NativeFile.h"
#include "services/Session.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

using namespace cv::headless;

namespace {

// A result that did not reach standard output is no success, whatever the command made of
// it: the first failed write is said on standard error, once (a file's write into the stream
// has said it, naming the stream), and decides the exit code. A reader that closed the stream
// ends the program as the signal that would have killed it says.
int withOutputOutcome(int code)
{
    const int failure = cv::media::standardOutputFailure();
    if (failure == 0)
        return code;
    const bool said = cv::media::standardOutputFailureReported();
    if (failure == EPIPE) {
        if (!said)
            printErr(QStringLiteral("Standard output was closed by the program reading it before everything was written."));
        return 128 + SIGPIPE;
    }
    if (!said)
        printErr(QStringLiteral("Cannot write to standard output: %1")
                     .arg(standardOutputClosedAtStart() ? QStringLiteral("it is closed.")
                                                        : cv::media::systemErrorText(failure)));
    return code == ExitDone ? ExitFailed : code;
}

// A message of a command once a signal came: the cancel it caused is said in one sentence,
// once, whichever step of the command met it ("The program is ending." to a call made after
// the signal says the same).
void sayError(TerminationWatch &watch, const QString &text)
{
    const QString cancelled = HeadlessSession::cancelledText();
    const QString ending = HeadlessSession::endingText();
    if (watch.signalNumber() == 0 || !(text.endsWith(cancelled) || text.endsWith(ending))) {
        printErr(text);
        return;
    }
    const QString said = text.endsWith(ending) ? text.left(text.size() - ending.size()) + cancelled : text;
    if (watch.claimCancelSentence() || said != cancelled)
        printErr(said);
}

// The commands that work on the one session of the process. None starts the encoder
// probe: the tools that write a file measure what their own format needs when they run,
// so the MCP server answers its first call at once.
int runSession(const QString &word, const QStringList &args, TerminationWatch &watch)
{
    HeadlessSession session;
    // Results that cannot reach their reader end the work as a signal does: a script's later
    // steps are not run for nobody.
    const Output io{[&session](const QString &text) {
                        printOut(text);
                        if (cv::media::standardOutputFailure() != 0 && !session.terminating())
                            session.terminate();
                    },
                    [&watch](const QString &text) { sayError(watch, text); }};
    McpServer server(session);
    if (word == QLatin1String("mcp"))
        return cmdMcp(args, server, &watch);
    // A signal that ends the command says what it had written by then.
    cv::media::keepPlacedTargets();
    watch.speakAtEnd();
    watch.setStopHandler([&session] { session.terminate(); });
    // A person at a terminal sees long work advance; scripts reading standard error do not.
    std::unique_ptr<JobProgressLine> progress;
    // It follows the job queue from the moment a command first needs the session.
    if (standardErrorIsTerminal()) {
        session.whenSessionBuilt([&progress](cv::services::Session *services) {
            progress = std::make_unique<JobProgressLine>(services->jobQueue(), printErrRaw);
        });
    }
    const int code = withOutputOutcome(runCommand(word, args, session, server, io));
    watch.setCommandEnded(code);
    watch.setStopHandler({});
    return code;
}

int runSessionCommand(const QString &word, const QStringList &args)
{
    // Made before the session and ended after it: the session's end removes the run
    // folder, which the watch's deadline stands in for.
    TerminationWatch watch;
    const int code = runSession(word, args, watch);
    // A program ended by a signal says so, as the shell's convention has it; one whose
    // result was complete and in place before the signal came says that.
    const int exitCode = watch.exitCode(code);
    if (watch.signalNumber() != 0 && exitCode == 128 + watch.signalNumber())
        watch.sayEnd();
    return exitCode;
}

int dispatch(QStringList args)
{
    if (const std::optional<int> code = answerHelp(args, Output{printOut, printErr}))
        return withOutputOutcome(*code);
    const QString word = args.takeFirst();
    if (word == QLatin1String("mcp") || commandNames().contains(word))
        return runSessionCommand(word, args);
    printErr(QStringLiteral("Unknown command '%1'.\n\n%2").arg(word, usageText()));
    return ExitUsage;
}

// Settings of the console program live apart from the desktop program's when asked:
// the folder is handed on to the shared services as their settings folder.
QString takeSettingsFolder()
{
    const QString folder = qEnvironmentVariable("WAVELARK_CLI_SETTINGS_DIR");
    if (!folder.isEmpty())
        qputenv("WAVELARK_SETTINGS_DIR", folder.toUtf8());
    return folder;
}

void useSettingsFolder(const QString &folder)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QStandardPaths::setTestModeEnabled(true);
}

} // namespace

int main(int argc, char **argv)
{
    prepareStandardStreams();
    qInstallMessageHandler(consoleMessageHandler);
    const QString settingsFolder = takeSettingsFolder();
    int code = ExitDone;
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("wavelark.example"));
        QCoreApplication::setApplicationName(QStringLiteral("Wavelark CLI"));
        QCoreApplication::setApplicationVersion(kProgramVersion);
        if (!settingsFolder.isEmpty())
            useSettingsFolder(settingsFolder);
        if (const int bad = cv::core::firstArgumentNotUtf8(argc, argv)) {
            printErr(cv::core::argumentNotUtf8Text(argv[bad]));
            code = ExitUsage;
        } else {
            code = dispatch(QCoreApplication::arguments().mid(1));
        }
        // No probe measurement may outlive the application object.
        cv::media::stopEncoderProbe();
    }
    return code;
}
