/*
 * Checks the command-line layer between the program's arguments and the session's tools: taking
 * options out of an argument list, turning their text into JSON values, printing results, opening
 * an input and choosing a command by its word. The option readers edit the list they are given, so
 * what they leave behind is checked along with what they return. Most cases are tables whose rows
 * run through one loop, with a trace naming the row that failed. Exit code 2 stands for a wrong
 * call and 4 for a failed one, and the texts a user sees are compared in full wherever they are
 * fixed.
 */
#include "CliTestSupport.h"

#include "cli/CommandFrame.h"
#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace cv::headless;
using cv::test::compactJson;
using cv::test::parseJsonValue;

namespace {

// A command's two sinks, collected.
struct Captured {
    QStringList out;
    QStringList err;
    // Both lambdas hold `this`, so a Captured must stay where it was made: a copy would still
    // append to the lists of the original. With two separate lists, the order between an output
    // line and an error line is not recorded.
    Output io{[this](const QString &t) { out.append(t); }, [this](const QString &t) { err.append(t); }};
};

} // namespace

// takeOption has three outcomes: a value, no such option, or an option without a value. The last
// two both return nullopt, and only `missing` tells them apart.
TEST(CommandFrame, TakeOptionAndFlags)
{
    struct Case {
        QStringList args;
        const char *option;
        std::optional<QString> value;
        bool missing;
        QStringList left;
    };
    // The word after the option is its value even when it starts with dashes, so -18 and --float
    // are both taken. Only the first of two --rate pairs goes, which lets a caller notice the
    // repeat in what is left. An option at the end of the list is removed although it has no
    // value, and --BITS is not --bits.
    const Case cases[] = {
        {{"in.wav", "--gain", "-18", "out.wav"}, "--gain", "-18", false, {"in.wav", "out.wav"}},
        {{"--bits", "--float", "x"}, "--bits", "--float", false, {"x"}},
        {{"--rate", "1", "--rate", "2"}, "--rate", "1", false, {"--rate", "2"}},
        {{"in.wav", "--bits"}, "--bits", std::nullopt, true, {"in.wav"}},
        {{"in.wav", "--BITS", "8"}, "--bits", std::nullopt, false, {"in.wav", "--BITS", "8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args = c.args;
        // Starts false in each row, so a true result must come from the call itself.
        bool missing = false;
        EXPECT_EQ(takeOption(args, c.option, missing), c.value);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(args, c.left);
    }
    // Unlike takeOption, takeFlag removes every copy at once, which is why the second call finds
    // none. It matches whole words, so --jsonx stays, and is then what firstOptionLike finds.
    QStringList args{"--json", "a", "--json", "--jsonx"};
    EXPECT_TRUE(takeFlag(args, "--json"));
    EXPECT_EQ(args, QStringList({"a", "--jsonx"}));
    EXPECT_FALSE(takeFlag(args, "--json"));
    EXPECT_TRUE(firstOptionLike(args));
    // A single dash does not make an option: negative numbers and a lone "-" pass as plain
    // arguments.
    EXPECT_FALSE(firstOptionLike({"a", "-18", "-"}));
}

TEST(CommandFrame, ParseOptionValue)
{
    struct Case {
        const char *text;
        const char *json;
    };
    // Text that is valid JSON becomes that value, and other text stays a string as typed. So 1e3
    // is the number 1000, while True, with its capital, and 12.5s, with its unit, stay whole
    // strings. The second column is itself JSON, hence the quotes inside the raw strings.
    const Case cases[] = {
        {"0.5", "0.5"},          {"1e3", "1000"},           {"-18", "-18"},
        {"true", "true"},        {"false", "false"},        {"True", R"("True")"},
        {"[1, 2.5]", "[1,2.5]"}, {R"({"a": 1})", R"({"a":1})"}, {"{not json", R"("{not json")"},
        {"[1,", R"("[1,")"},     {"12.5s", R"("12.5s")"},   {"", R"("")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both sides pass through compactJson, so spacing and the way a number was written do not
        // count, but its type does: 0.5 and "0.5" differ.
        EXPECT_EQ(compactJson(parseOptionValue(QString::fromUtf8(c.text))), compactJson(parseJsonValue(c.json)));
    }
}

// Numbers are checked for being numbers only; the tool judges the values. A bad number
// stops the reading at once and leaves the later options where they were.
TEST(CommandFrame, ReadExportOptions)
{
    // --float takes no value, so the --format after it is still read as an option. --dither does
    // take one and gets --triangular, dashes included, since its value is not judged here. The
    // rate keeps its fraction for the same reason.
    QStringList args{"in.wav", "--float", "--format", "flac", "--rate", "44100.5", "--bits", "24", "--dither",
                     "--triangular", "--channels", "2", "--bitrate", "320", "out.flac"};
    QJsonObject toolArgs;
    bool missing = false;
    QString error;
    ASSERT_TRUE(readExportOptions(args, toolArgs, missing, error));
    EXPECT_FALSE(missing);
    EXPECT_EQ(args, QStringList({"in.wav", "out.flac"}));
    // The options arrive under the tool's names: --rate as sample_rate, --channels as
    // channel_count. QJsonObject keeps its keys sorted, so the order written here does not matter.
    EXPECT_EQ(compactJson(toolArgs), compactJson(QJsonObject{{"sample_rate", 44100.5}, {"channel_count", 2}, {"bits", 24},
                                                     {"bitrate", 320}, {"dither", "--triangular"},
                                                     {"format", "flac"}, {"float", true}}));

    // The bad rate is removed along with its option, yet --bits stays although it stands before
    // --rate. The reader therefore goes through the options in an order of its own, not in that of
    // the arguments.
    args = {"--bits", "16", "--rate", "44.1k", "--format", "wav"};
    // Emptied so that nothing from the first reading is carried into the second.
    toolArgs = {};
    ASSERT_FALSE(readExportOptions(args, toolArgs, missing, error));
    EXPECT_EQ(error.toStdString(), "--rate takes a number.");
    EXPECT_EQ(args, QStringList({"--bits", "16", "--format", "wav"}));
}

TEST(CommandFrame, WroteLineAndPrintJson)
{
    // The duration is rounded to three decimals, 2.0005 giving 2.001, while the byte count loses
    // its fraction, .9 included. The count is also too large for 32 bits, so a narrower integer
    // would show here.
    EXPECT_EQ(wroteLine(QJsonObject{{"path", "/tmp/out.flac"}, {"sample_rate", 48000}, {"channel_count", 2},
                                    {"duration_seconds", 2.0005}, {"bytes", 123456789012.9}})
                  .toStdString(),
              "Wrote /tmp/out.flac (48000 Hz, 2 channel(s), 2.001 s, 123456789012 bytes)");
    // Fields that are absent print as an empty path, hence the two spaces, and as zeros. A byte
    // count of 1e300 fits no 64-bit integer and prints as 0 too.
    EXPECT_EQ(wroteLine(QJsonObject{{"bytes", 1e300}}).toStdString(), "Wrote  (0 Hz, 0 channel(s), 0.000 s, 0 bytes)");

    Captured captured;
    // printJson and reportFailure work with the sinks alone here, so the first two pointers can be
    // null.
    const Context ctx{nullptr, nullptr, &captured.io};
    printJson(ctx, QJsonObject());
    printJson(ctx, QJsonObject{{"a", 1}, {"b", QJsonArray{true}}});
    // Each object reaches the sink as one piece of text, indented by four spaces and without a
    // final line end.
    EXPECT_EQ(captured.out, QStringList({"{\n}", "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}"}));
    // A success returns 0 and prints nothing: the single line expected in err comes from the
    // failure after it.
    EXPECT_EQ(reportFailure(ctx, HeadlessSession::Result::success({})), 0);
    EXPECT_EQ(reportFailure(ctx, HeadlessSession::Result::failure("")), 4);
    EXPECT_EQ(captured.err, QStringList({"Failed."}));

    // With no sinks at all, writing must simply do nothing. There is no result to compare, so the
    // case passes by not crashing.
    const Context silent{nullptr, nullptr, nullptr};
    silent.out("nobody listens");
}

// The input must be a file; an existing one goes to the open tool of its kind, whose
// refusal is the command's failure.
TEST(CommandFrame, OpenInput)
{
    HeadlessSession session;
    QTemporaryDir folder;
    // Both files are left empty, so they exist but neither can be opened as what its name says.
    // The capital letters of .CVAUDIO check that a session is recognised whatever the case of its
    // ending.
    for (const char *name : {"take.wav", "mix.CVAUDIO"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString path;
        QString message; // the whole message, or its start when `start` is set
        bool start;
    };
    // The first two rows are refused with the full path in native form. The other two get as far
    // as an open tool, and their different messages show which one was chosen: audio for take.wav,
    // session for mix.CVAUDIO. Only the start of the last message is compared, as the detail in
    // its parentheses is left open.
    const Case cases[] = {
        {folder.path(), "Cannot open \"" + QDir::toNativeSeparators(folder.path()) + "\": it is a folder, not a file.", false},
        {folder.filePath("none.wav"), "There is no file at " + QDir::toNativeSeparators(folder.filePath("none.wav")),
         false},
        {folder.filePath("take.wav"), "The file is empty: take.wav", false},
        {folder.filePath("mix.CVAUDIO"), "The session file is damaged (", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Captured captured;
        const Context ctx{&session, nullptr, &captured.io};
        // Starts at 0, the code of a success, so the 4 must have been set by openInput.
        int code = 0;
        EXPECT_FALSE(openInput(ctx, c.path, code));
        EXPECT_EQ(code, 4);
        EXPECT_TRUE(captured.out.isEmpty());
        // An assertion rather than an expectation, because front() below must not be called on an
        // empty list.
        ASSERT_EQ(captured.err.size(), 1);
        if (c.start)
            EXPECT_TRUE(captured.err.front().startsWith(c.message)) << captured.err.front().toStdString();
        else
            EXPECT_EQ(captured.err.front().toStdString(), c.message.toStdString());
    }
}

// Dispatch by exact word: every command answers a wrong call with its own usage (exit
// code 2) before it looks at any file, and a misspelt word is no command.
TEST(CommandFrame, RunCommandDispatchAndUsage)
{
    HeadlessSession session;
    McpServer server(session);
    // The order counts as well as the names, so a new command has to be added here at its place.
    EXPECT_EQ(commandNames(), QStringList({"info", "stats", "loudness", "convert", "apply", "normalize", "mixdown",
                                           "batch", "run", "spectrogram"}));
    // These usage texts are compared whole, line breaks and indentation included, so a new option
    // or a changed wording has to be repeated here.
    const QString convert = "convert takes an input and an output file:\n"
                            "  wavelark-cli convert IN OUT [--rate HZ] [--channels N] [--bits 8|16|24|32] [--float] [--bitrate KBPS]\n"
                            "                              [--dither none|triangular|noise_shaped] [--format ID]";
    // The rows below pin the rules behind this text: one of --effect, --rack-preset and --favorite
    // has to be given, two of them together are refused, and neither --preset with a rack preset
    // nor --param with a favorite is accepted.
    const QString apply = "apply takes an input, an output and what to apply:\n"
                          "  wavelark-cli apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]\n"
                          "  wavelark-cli apply IN OUT --rack-preset NAME\n"
                          "  wavelark-cli apply IN OUT --favorite NAME\n"
                          "(`wavelark-cli help effects` lists the effects and their parameters; export options as for convert.)";
    // --peak and --lufs exclude each other, and --true-peak alone is refused because it belongs to
    // --lufs. A peak that is no number gets this usage, whereas a bad --rate of convert gets a
    // message of its own.
    const QString normalize = "normalize takes an input and an output file:\n"
                              "  wavelark-cli normalize IN OUT [--peak DB]                   (default: peak -0.1 dBFS)\n"
                              "  wavelark-cli normalize IN OUT --lufs L [--true-peak DB]     (loudness, default ceiling -1 dBTP)";
    // A range needs both ends, so 10s and 10s- are both refused. The input is judged by its name:
    // take.wav is no session.
    const QString mixdown = "mixdown takes a session and an output file:\n"
                            "  wavelark-cli mixdown SESSION.cvaudio OUT [--range A-B] [--tail] [--quality asPlayed|best] "
                            "[export options as for convert]\n"
                            "  A and B are times: frames, \"12.5s\", \"1:02.500\" (e.g. --range 10s-20s).";
    const QString batch = "batch takes one script: wavelark-cli batch SCRIPT.json\n"
                          "  SCRIPT.json holds the arguments of the batch_process tool, e.g.\n"
                          "  {\"files\": [\"a.wav\", \"b.wav\"], \"rack_preset\": \"Podcast Voice\", \"folder\": \"out\", \"format\": \"flac\"}";
    const QString spectrogram =
        "spectrogram takes an audio file and a .png to write:\n"
        "  wavelark-cli spectrogram FILE OUT.png [--width N] [--height N] [--color-map spectral|greyscale|viridis|heat]\n"
        "              [--fft N] [--scale linear|log] [--min-db DB] [--max-db DB] [--min-hz HZ] [--max-hz HZ] [--channel N]";
    // Used when --param has a value that is not NAME=VALUE, as with gain (no equals sign) or =3
    // (no name). A --param with nothing after it is a wrong call of apply and gets that usage
    // instead.
    const QString param = "--param takes NAME=VALUE, e.g. --param threshold=-18";
    struct Case {
        const char *word;
        QStringList args;
        QString err;
    };
    // A repeated option is refused through what remains: after --rate 1 is taken, --rate 2 is left
    // over next to the two files. Unknown options such as --gain, --gamma or --dry-run fail the
    // same way and are not taken for file names. The last row shows that command words are
    // case-sensitive, Stats being unknown while stats is a command.
    const Case cases[] = {
        {"info", {}, "info takes a file: wavelark-cli info FILE [--json]"},
        {"info", {"a.wav", "b.wav", "--json"}, "info takes a file: wavelark-cli info FILE [--json]"},
        {"info", {"--verbose"}, "info takes a file: wavelark-cli info FILE [--json]"},
        {"stats", {"--json"}, "stats takes an audio file: wavelark-cli stats FILE [--json]"},
        {"loudness", {"a.wav", "b.wav"}, "loudness takes an audio file: wavelark-cli loudness FILE [--json]"},
        {"convert", {"in.wav"}, convert},
        {"convert", {"in.wav", "out.wav", "--bits"}, convert},
        {"convert", {"in.wav", "out.wav", "--rate", "1", "--rate", "2"}, convert},
        {"convert", {"in.wav", "out.wav", "--rate", "44.1k"}, "--rate takes a number."},
        {"convert", {"in.wav", "out.wav", "--gain", "3"}, convert},
        {"apply", {"in.wav", "out.wav"}, apply},
        {"apply", {"in.wav", "out.wav", "--effect", "amplify", "--favorite", "f"}, apply},
        {"apply", {"in.wav", "out.wav", "--rack-preset", "r", "--preset", "p"}, apply},
        {"apply", {"in.wav", "out.wav", "--favorite", "f", "--param", "a=1"}, apply},
        {"apply", {"in.wav", "out.wav", "--effect", "amplify", "--param", "gain"}, param},
        {"apply", {"in.wav", "out.wav", "--effect", "amplify", "--param", "=3"}, param},
        {"apply", {"in.wav", "out.wav", "--effect", "amplify", "--param"}, apply},
        {"normalize", {"in.wav", "out.wav", "--peak", "-1", "--lufs", "-16"}, normalize},
        {"normalize", {"in.wav", "out.wav", "--true-peak", "-1"}, normalize},
        {"normalize", {"in.wav", "out.wav", "--peak", "loud"}, normalize},
        {"normalize", {"in.wav"}, normalize},
        {"mixdown", {"s.cvaudio", "out.wav", "--range", "10s"}, mixdown},
        {"mixdown", {"s.cvaudio", "out.wav", "--range", "10s-"}, mixdown},
        {"mixdown", {"take.wav", "out.wav"}, mixdown},
        {"mixdown", {"s.cvaudio", "out.wav", "--quality"}, mixdown},
        {"batch", {}, batch},
        {"batch", {"a.json", "b.json"}, batch},
        {"batch", {"--dry-run"}, batch},
        {"spectrogram", {"in.wav", "out.png", "--fft"}, spectrogram},
        {"spectrogram", {"in.wav"}, spectrogram},
        {"spectrogram", {"in.wav", "out.png", "--gamma", "2"}, spectrogram},
        {"Stats", {}, "Unknown command 'Stats'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word + (" " + c.args.join(' ')).toStdString());
        Captured captured;
        // The rows name files this test never creates. A missing input would end with 4, as
        // OpenInput shows, so a 2 means the arguments were refused first.
        EXPECT_EQ(runCommand(c.word, c.args, session, server, captured.io), 2);
        // Comparing the whole list also demands that the message is printed once, as a single
        // piece, with nothing before or after it.
        EXPECT_EQ(captured.err, QStringList{c.err});
        EXPECT_TRUE(captured.out.isEmpty());
    }
}
