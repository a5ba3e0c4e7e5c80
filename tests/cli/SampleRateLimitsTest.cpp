// Audio files of a rate an audio document cannot hold (it keeps 8000 to 192000 Hz) through
// every command and tool that makes a document of a file: each refuses the file with its
// name and rate, instead of taking the samples as 48000 Hz audio of another length and pitch.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

bool putJson(const QString &path, const QJsonValue &value)
{
    QFile file(path);
    const QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                             : QJsonDocument(value.toObject()).toJson();
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString refusal(const QString &name, int rate)
{
    return QStringLiteral("%1 has a sample rate of %2 Hz; files of 8000 to 192000 Hz can be opened.")
        .arg(name)
        .arg(rate);
}

// The text of the answer to the MCP call with the id given, and whether it is an error.
QPair<bool, QString> mcpAnswer(const QByteArray &out, int id)
{
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.value("id").toInt() != id || !answer.contains("result"))
            continue;
        const QJsonObject result = answer.value("result").toObject();
        return {result.value("isError").toBool(), result.value("content").toArray().at(0).toObject().value("text").toString()};
    }
    return {false, QString()};
}

} // namespace

TEST(SampleRateLimits, FilesOfRatesNoDocumentHoldsAreRefusedByEveryCommandAndTool)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&](const QString &name) { return dir.filePath(name); };
    // Below and above the limits, through the program's own reader and through FFmpeg.
    struct Fixture {
        const char *name;
        int rate;
    };
    for (const Fixture &f : {Fixture{"r4k.wav", 4000}, Fixture{"r384k.wav", 384000}, Fixture{"r384k.flac", 384000}}) {
        int code = -1;
        cv::test::runTool("sox", {"-n", "-r", QString::number(f.rate), "-c", "1", "-b", "24", file(f.name), "synth",
                                  "0.25", "sine", "440"},
                          &code);
        ASSERT_EQ(code, 0) << f.name;
    }
    const QString r4k = refusal("r4k.wav", 4000);
    const QString r384k = refusal("r384k.wav", 384000);
    const QString flac = refusal("r384k.flac", 384000);

    ASSERT_TRUE(putJson(file("open.json"),
                        QJsonArray{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", file("r384k.flac")}}}}}));
    ASSERT_TRUE(putJson(file("match.json"),
                        QJsonArray{QJsonObject{{"tool", "match_loudness"},
                                               {"arguments", QJsonObject{{"files", file("r4k.wav")},
                                                                         {"folder", file("out")}}}}}));
    ASSERT_TRUE(putJson(file("batch.json"), QJsonObject{{"files", QJsonArray{file("r384k.wav")}}, {"folder", "out"}}));
    struct Case {
        QStringList args;
        QString message; // the whole of standard error, or a part of it where a step or file line holds it
        bool part = false;
    };
    const Case cases[] = {
        {{"convert", file("r4k.wav"), file("out.wav")}, r4k},
        {{"convert", file("r384k.wav"), file("out.wav")}, r384k},
        {{"convert", file("r384k.flac"), file("out.wav")}, flac},
        {{"apply", file("r384k.wav"), file("out.wav"), "--effect", "amplify", "--param", "gain=-6"}, r384k},
        {{"normalize", file("r4k.wav"), file("out.wav")}, r4k},
        {{"stats", file("r384k.flac")}, flac},
        {{"loudness", file("r4k.wav")}, r4k},
        {{"spectrogram", file("r384k.wav"), file("out.png")}, r384k},
        {{"run", file("open.json")}, flac, true},
        {{"run", file("match.json")}, r4k, true},
        {{"batch", file("batch.json")}, r384k, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = runProgram(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4) << text(run.out);
        if (c.part)
            EXPECT_TRUE(run.err.contains(c.message.toUtf8()) || run.out.contains(c.message.toUtf8()))
                << text(run.err) << text(run.out);
        else
            EXPECT_EQ(text(run.err), (c.message + "\n").toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(file("out.wav")));
    EXPECT_FALSE(QFileInfo::exists(file("out.png")));
    EXPECT_TRUE(QDir(file("out")).isEmpty());

    // An agent's open_file answers an error with the same words.
    const QByteArray call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_file","arguments":{"path":)"
        + QJsonDocument(QJsonArray{file("r4k.wav")}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}}}\n";
    const ProgramRun server = runProgram({"mcp"}, call);
    ASSERT_TRUE(server.finished);
    const QPair<bool, QString> answer = mcpAnswer(server.out, 1);
    EXPECT_TRUE(answer.first) << text(server.out);
    EXPECT_EQ(answer.second, r4k);
}
