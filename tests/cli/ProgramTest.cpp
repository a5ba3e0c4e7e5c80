/*
 * Checks what wavelark-cli answers to requests for help, its version or its usage, at two levels.
 * Two tests call answerHelp in the test's own process and collect what it hands to an output and
 * an error callback; the third starts the real program and compares its two streams and exit code.
 * The usage text is held against a copy written by hand, while the vocabulary and the effect list
 * come from the same functions the program's library offers, so those are also checked by their
 * opening words. The tests share no state, but the rows of the last one depend on their order.
 */
#include "CliTestSupport.h"

#include "cli/UsageText.h"
#include "headless/HelpTexts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <optional>

using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

// The usage text as a user reads it, written out by hand: every line, the column of the
// same-line descriptions and the registration line naming this very program.
QString expectedUsage()
{
    // The registration line holds the path in its cleaned form, so a programPath() with doubled
    // slashes or ".." parts has to be cleaned before the texts can match byte for byte.
    const QString program = QDir::cleanPath(cv::test::programPath());
    // A change to the usage text has to be repeated here by hand. The only place marker is the %1
    // in the last line, which arg() fills with the path; "${NAME}" is plain text to it. The text
    // ends with a line feed of its own.
    return QStringLiteral(
               "wavelark-cli 1.0.0 - Corvane Wavelark without its window\n"
               "\n"
               "  wavelark-cli info FILE [--json]       format, length, tags and markers of an audio file; tracks of a session\n"
               "  wavelark-cli stats FILE [--json]      Amplitude Statistics (peak, RMS, DC offset, clipping, LUFS ...)\n"
               "  wavelark-cli loudness FILE [--json]   integrated loudness, loudness range, true peak (EBU R128)\n"
               "  wavelark-cli convert IN OUT [--rate HZ] [--channels N] [--bits N] [--float] [--bitrate KBPS] [--dither T] [--format ID]\n"
               "      write IN as OUT in the format of OUT's extension. T: none, triangular, noise_shaped.\n"
               "  wavelark-cli apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]\n"
               "  wavelark-cli apply IN OUT --rack-preset NAME | --favorite NAME\n"
               "      apply an effect, a rack preset or a favorite to the whole file and write the result.\n"
               "  wavelark-cli normalize IN OUT [--peak DB | --lufs L [--true-peak DB]]\n"
               "  wavelark-cli mixdown SESSION.cvaudio OUT [--range A-B] [--tail] [--quality asPlayed|best] [export options]\n"
               "      mix a multitrack session down to a file, offline. asPlayed (default) is what playback sounds like.\n"
               "  wavelark-cli batch SCRIPT.json        batch-process files: the JSON holds the arguments of batch_process\n"
               "  wavelark-cli run SCRIPT.json [--set NAME=VALUE]...\n"
               "      run tool calls in order: [{\"tool\": \"open_file\", \"arguments\": {...}}, ...] (tools as in the MCP server).\n"
               "      \"${NAME}\" in arguments is replaced by --set values and by values a step saved with\n"
               "      \"save\": {\"NAME\": \"path.in.result\"}. One JSON line per step on stdout; stops at the first failure.\n"
               "  wavelark-cli spectrogram FILE OUT.png [--width N] [--height N] [--color-map NAME] [--fft N] [--scale linear|log]\n"
               "  wavelark-cli mcp                      serve Wavelark to AI agents (Model Context Protocol over stdin / stdout)\n"
               "  wavelark-cli help [spec | effects]    this text; `help spec` prints the whole JSON vocabulary, `help effects`\n"
               "                                        every effect with its parameters, ranges and presets\n"
               "  wavelark-cli --version\n"
               "\n"
               "Exit codes: 0 done, 2 wrong usage, 4 failed, 128+N ended by signal N (130 Ctrl+C, 143 SIGTERM, 129 SIGHUP),\n"
               "141 standard output closed by the program reading it.\n"
               "An OUT of - is standard output, as /dev/stdout (give --format); a file named - is ./-\n"
               "A file grows to at most 4294967295 frames (24:51:18 at 48 kHz): an edit, effect, generate or paste that "
               "would make it longer is refused.\n"
               "Ctrl+C (or SIGTERM, SIGHUP) cancels the running work, removes the temporary files and ends the program; "
               "nothing half-written is left.\n"
               "A program reading standard output that closes it early (as head does) ends the work the same way.\n"
               "A signal ignored when the program starts (SIGHUP under nohup, Ctrl+C for a job a script starts with &) "
               "stays ignored.\n"
               "\n"
               "Add it to an MCP client, e.g. Claude Code:\n"
               "  claude mcp add wavelark -- \"%1\" mcp\n")
        .arg(program);
}

// Turns bytes into a std::string, which the test framework prints as readable text when a
// comparison fails.
std::string shown(const QByteArray &bytes)
{
    return bytes.toStdString();
}

} // namespace

// Every way of asking for help or the version, answered as the program answers it: the
// text on its stream, byte for byte, and the exit code a script would test.
TEST(Program, HelpAndVersionSpellings)
{
    const QString usage = expectedUsage();
    const QString misuse = QStringLiteral("help takes nothing, `spec` or `effects`: wavelark-cli help spec");
    const QString vocabulary = cv::headless::vocabularyText();
    const QString effects = cv::headless::effectHelpText();
    // The expected texts come from the functions under test, so two empty strings would compare
    // equal further down; these opening words make sure there is real text to compare.
    ASSERT_TRUE(vocabulary.startsWith("WAVELARK VOCABULARY\n"));
    ASSERT_TRUE(effects.startsWith("EFFECTS ("));
    // A null `out` or `err`, written {} in the rows, means that the callback for that stream is
    // not called at all.
    struct Case {
        QStringList args;
        QString out;
        QString err;
        int exitCode;
    };
    // Running with no arguments prints the same usage as "help" on standard output, yet counts as
    // wrong usage with code 2. "version" ignores whatever follows it, while "help" refuses an
    // extra word, and topics are case-sensitive: "Spec" is misuse.
    const Case cases[] = {
        {{}, usage, {}, 2},
        {{"help"}, usage, {}, 0},
        {{"--help"}, usage, {}, 0},
        {{"-h"}, usage, {}, 0},
        {{"--version"}, "wavelark-cli 1.0.0", {}, 0},
        {{"version", "--bogus", "x.wav"}, "wavelark-cli 1.0.0", {}, 0},
        {{"help", "spec", "extra"}, {}, misuse, 2},
        {{"help", "foo"}, {}, misuse, 2},
        {{"-h", "Spec"}, {}, misuse, 2},
        {{"help", "spec"}, vocabulary, {}, 0},
        {{"--help", "spec"}, vocabulary, {}, 0},
        {{"help", "effects"}, effects, {}, 0},
        {{"-h", "effects"}, effects, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Each callback call becomes one list entry, so the comparisons below also fail when a
        // text arrives in two pieces or twice.
        QStringList out;
        QStringList err;
        const std::optional<int> code = cv::headless::answerHelp(
            c.args, {[&out](const QString &t) { out.append(t); }, [&err](const QString &t) { err.append(t); }});
        // Stops here when there is no answer, since reading *code from an empty optional is
        // undefined.
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.exitCode);
        EXPECT_EQ(out, c.out.isNull() ? QStringList() : QStringList{c.out});
        EXPECT_EQ(err, c.err.isNull() ? QStringList() : QStringList{c.err});
    }
    // Arguments that are no request for help must give no value and write nothing, which leaves
    // them to the caller. "Help" with a capital is one of them. Both streams share one callback
    // here, so output on either is noticed.
    for (const QStringList &other : {QStringList{"info", "x.wav"}, QStringList{"Help"}, QStringList{"mcp"}}) {
        QStringList written;
        const auto write = [&written](const QString &t) { written.append(t); };
        EXPECT_FALSE(cv::headless::answerHelp(other, {write, write}).has_value()) << other.join(' ').toStdString();
        EXPECT_TRUE(written.isEmpty());
    }
}

// What the program itself writes, started once for each text a user can get: every text
// whole with its one line feed, on the right stream, with its exit code.
TEST(Program, HelpVersionAndUsageTexts)
{
    // The program ends each text with one line feed more than answerHelp hands over. The usage
    // already ends with one, so its output closes with two.
    const QString usage = expectedUsage() + QLatin1Char('\n');
    // For an unknown command the usage follows the message and a blank line, all on standard
    // error, unlike the run without arguments, whose usage goes to standard output.
    const QString unknownInfo = QStringLiteral("Unknown command 'Info'.\n\n") + expectedUsage() + QLatin1Char('\n');
    const QString vocabulary = cv::headless::vocabularyText() + QLatin1Char('\n');
    const QString effects = cv::headless::effectHelpText() + QLatin1Char('\n');
    struct Case {
        QStringList args;
        QString out;
        QString err;
        int exitCode;
    };
    const Case cases[] = {
        {{}, usage, {}, 2},
        {{"--version"}, "wavelark-cli 1.0.0\n", {}, 0},
        {{"help", "foo"}, {}, "help takes nothing, `spec` or `effects`: wavelark-cli help spec\n", 2},
        {{"Info", "x.wav"}, {}, unknownInfo, 2},
        {{"mcp", "--stdio"}, {}, "mcp takes no arguments.\n", 2},
        {{"help", "spec"}, vocabulary, {}, 0},
        {{"-h", "effects"}, effects, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = runProgram(c.args);
        // Without a finished run the exit code and the streams say nothing useful, so the test
        // ends here and skips the remaining rows.
        ASSERT_TRUE(run.finished);
        // Compared as a bool so that a failure prints the two sizes and the first 2000 bytes
        // instead of both long texts. Sizes are counted in UTF-8 bytes, not characters.
        EXPECT_TRUE(run.out == c.out.toUtf8()) << "got " << run.out.size() << " bytes, expected " << c.out.toUtf8().size()
                                                << "\n" << shown(run.out.left(2000));
        EXPECT_EQ(shown(run.err), c.err.toStdString());
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

// "help spec" and "help effects" answer the references whole under every spelling of help:
// the vocabulary from its opening lines, written out by hand, to the effects, which are
// what "help effects" prints.
TEST(Program, HelpSpecAndEffectsPrintTheReferences)
{
    const QByteArray vocabularyHead =
        "WAVELARK VOCABULARY\n"
        "\n"
        "OPEN ITEMS. Any number of audio files (handles w1, w2 ...) and multitrack sessions (s1 ...) can be open; "
        "one is active. Tools take \"file\" / \"session\" (a handle or a name) and default to the active one.\n";
    // Filled by the first effects row and then used by the later rows as the text to compare with.
    QByteArray effects;
    struct Case {
        QStringList args;
        bool spec;
    };
    // The effects rows have to come before the spec rows: with `effects` still empty, the check on
    // the end of the vocabulary would look for two line feeds only.
    const Case cases[] = {{{"help", "effects"}, false}, {{"-h", "effects"}, false},
                          {{"help", "spec"}, true},     {{"--help", "spec"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QString answer;
        QString errors;
        // These callbacks join the pieces they are given, so this test judges the whole text and
        // not the number of calls.
        const std::optional<int> code = cv::headless::answerHelp(
            c.args, {[&answer](const QString &t) { answer += t; }, [&errors](const QString &t) { errors += t; }});
        ASSERT_TRUE(code.has_value());
        const QByteArray out = answer.toUtf8();
        if (c.spec) {
            EXPECT_TRUE(out.startsWith(vocabularyHead)) << shown(out.left(400));
            EXPECT_TRUE(out.contains("\n\nTOOLS\n\nopen_file - Opens an audio file"));
            EXPECT_TRUE(out.endsWith("\n\n" + effects)) << "the effects close the vocabulary";
        } else {
            EXPECT_TRUE(out.startsWith("EFFECTS (apply_effect, apply_rack, track_effects, clip_effects, presets, "
                                           "favorites)\n"))
                << shown(out.left(200));
            EXPECT_TRUE(out.contains("\n\n== Amplitude and Compression ==\n"));
            EXPECT_TRUE(out.contains("\namplify - Amplify"));
            // The first effects row stores its answer and so compares equal to itself; the
            // comparison tells something from the second row on, where "-h effects" must match
            // "help effects".
            if (effects.isEmpty())
                effects = out;
            EXPECT_EQ(out, effects);
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        EXPECT_EQ(*code, 0);
    }
}

