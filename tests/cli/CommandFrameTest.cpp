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
    Output io{[this](const QString &t) { out.append(t); }, [this](const QString &t) { err.append(t); }};
};

} // namespace

TEST(CommandFrame, TakeOptionAndFlags)
{
    struct Case {
        QStringList args;
        const char *option;
        std::optional<QString> value;
        bool missing;
        QStringList left;
    };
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
        bool missing = false;
        EXPECT_EQ(takeOption(args, c.option, missing), c.value);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(args, c.left);
    }
    QStringList args{"--json", "a", "--json", "--jsonx"};
    EXPECT_TRUE(takeFlag(args, "--json"));
    EXPECT_EQ(args, QStringList({"a", "--jsonx"}));
    EXPECT_FALSE(takeFlag(args, "--json"));
    EXPECT_TRUE(firstOptionLike(args));
    EXPECT_FALSE(firstOptionLike({"a", "-18", "-"}));
}

TEST(CommandFrame, ParseOptionValue)
{
    struct Case {
        const char *text;
        const char *json;
    };
    const Case cases[] = {
        {"0.5", "0.5"},          {"1e3", "1000"},           {"-18", "-18"},
        {"true", "true"},        {"false", "false"},        {"True", R"("True")"},
        {"[1, 2.5]", "[1,2.5]"}, {R"({"a": 1})", R"({"a":1})"}, {"{not json", R"("{not json")"},
        {"[1,", R"("[1,")"},     {"12.5s", R"("12.5s")"},   {"", R"("")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compactJson(parseOptionValue(QString::fromUtf8(c.text))), compactJson(parseJsonValue(c.json)));
    }
}

// Numbers are checked for being numbers only; the tool judges the values. A bad number
// stops the reading at once and leaves the later options where they were.
TEST(CommandFrame, ReadExportOptions)
{
    QStringList args{"in.wav", "--float", "--format", "flac", "--rate", "44100.5", "--bits", "24", "--dither",
                     "--triangular", "--channels", "2", "--bitrate", "320", "out.flac"};
    QJsonObject toolArgs;
    bool missing = false;
    QString error;
    ASSERT_TRUE(readExportOptions(args, toolArgs, missing, error));
    EXPECT_FALSE(missing);
    EXPECT_EQ(args, QStringList({"in.wav", "out.flac"}));
    EXPECT_EQ(compactJson(toolArgs), compactJson(QJsonObject{{"sample_rate", 44100.5}, {"channel_count", 2}, {"bits", 24},
                                                     {"bitrate", 320}, {"dither", "--triangular"},
                                                     {"format", "flac"}, {"float", true}}));

    args = {"--bits", "16", "--rate", "44.1k", "--format", "wav"};
    toolArgs = {};
    ASSERT_FALSE(readExportOptions(args, toolArgs, missing, error));
    EXPECT_EQ(error.toStdString(), "--rate takes a number.");
    EXPECT_EQ(args, QStringList({"--bits", "16", "--format", "wav"}));
}

TEST(CommandFrame, WroteLineAndPrintJson)
{
    EXPECT_EQ(wroteLine(QJsonObject{{"path", "/tmp/out.flac"}, {"sample_rate", 48000}, {"channel_count", 2},
                                    {"duration_seconds", 2.0005}, {"bytes", 123456789012.9}})
                  .toStdString(),
              "Wrote /tmp/out.flac (48000 Hz, 2 channel(s), 2.001 s, 123456789012 bytes)");
    EXPECT_EQ(wroteLine(QJsonObject{{"bytes", 1e300}}).toStdString(), "Wrote  (0 Hz, 0 channel(s), 0.000 s, 0 bytes)");

    Captured captured;
    const Context ctx{nullptr, nullptr, &captured.io};
    printJson(ctx, QJsonObject());
    printJson(ctx, QJsonObject{{"a", 1}, {"b", QJsonArray{true}}});
    EXPECT_EQ(captured.out, QStringList({"{\n}", "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}"}));
    EXPECT_EQ(reportFailure(ctx, HeadlessSession::Result::success({})), 0);
    EXPECT_EQ(reportFailure(ctx, HeadlessSession::Result::failure("")), 4);
    EXPECT_EQ(captured.err, QStringList({"Failed."}));

    const Context silent{nullptr, nullptr, nullptr};
    silent.out("nobody listens");
}

// The input must be a file; an existing one goes to the open tool of its kind, whose
// refusal is the command's failure.
TEST(CommandFrame, OpenInput)
{
    HeadlessSession session;
    QTemporaryDir folder;
    for (const char *name : {"take.wav", "mix.CVAUDIO"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString path;
        QString message; // the whole message, or its start when `start` is set
        bool start;
    };
    const Case cases[] = {
        {folder.path(), "There is no file at " + QDir::toNativeSeparators(folder.path()), false},
        {folder.filePath("none.wav"), "There is no file at " + QDir::toNativeSeparators(folder.filePath("none.wav")),
         false},
        {folder.filePath("take.wav"), "The file is empty: take.wav", false},
        {folder.filePath("mix.CVAUDIO"), "The session file is damaged (", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Captured captured;
        const Context ctx{&session, nullptr, &captured.io};
        int code = 0;
        EXPECT_FALSE(openInput(ctx, c.path, code));
        EXPECT_EQ(code, 4);
        EXPECT_TRUE(captured.out.isEmpty());
        ASSERT_EQ(captured.err.size(), 1);
        if (c.start)
            EXPECT_TRUE(captured.err.front().startsWith(c.message)) << captured.err.front().toStdString();
        else
            EXPECT_EQ(captured.err.front().toStdString(), c.message.toStdString());
    }
}

// Dispatch by exact word; the commands without tools yet fail with 4, never 0.
TEST(CommandFrame, RunCommandDispatch)
{
    HeadlessSession session;
    McpServer server(session);
    EXPECT_EQ(commandNames(), QStringList({"info", "stats", "loudness", "convert", "apply", "normalize", "mixdown",
                                           "batch", "run", "spectrogram"}));
    for (const QString &word : commandNames()) {
        if (word == "run")
            continue;
        SCOPED_TRACE(word.toStdString());
        Captured captured;
        EXPECT_EQ(runCommand(word, {"in.wav"}, session, server, captured.io), 4);
        EXPECT_EQ(captured.err, QStringList{QStringLiteral("The command \"%1\" is not implemented.").arg(word)});
    }
    Captured captured;
    EXPECT_EQ(runCommand("Stats", {}, session, server, captured.io), 2);
    EXPECT_EQ(captured.err, QStringList{"Unknown command 'Stats'."});
}
