#include "cli/McpServer.h"
#include "cli/RunScript.h"

#include "headless/HeadlessSession.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace cv::headless;

namespace {

QJsonObject parseObject(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A quarter second of tone on disk, and the ways a call reaches the tools: one MCP call,
// a batch whose first call changes the file, and a script that changes the file and saves
// it over itself before its last step.
class ValueRangesTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path;

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath("take.wav");
        writeTone();
    }

    void writeTone()
    {
        HeadlessSession maker;
        ASSERT_TRUE(maker.call("new_file", parseObject(R"({"sample_rate": 8000, "channel_count": 1})")).ok());
        ASSERT_TRUE(maker.call("generate", parseObject(R"({"kind": "tone", "duration": "0.25s"})")).ok());
        const HeadlessSession::Result exported = maker.call("export_file", QJsonObject{{"path", path}, {"overwrite", true}});
        ASSERT_TRUE(exported.ok()) << exported.message.toStdString();
    }

    // Whether the open file has an undo step, as it reports it.
    static QJsonValue undoState(HeadlessSession &session)
    {
        return session.call("file_info", {}).json.value("can_undo");
    }
};

// Values just outside their range are refused before any call runs, by the one MCP call,
// by a batch and by a run script alike: the document keeps its undo history and the file
// on disk every byte. The edges themselves run.
TEST_F(ValueRangesTest, OutOfRangeValuesAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char *tool;
        const char *arguments;
        const char *refusal; // nullptr: within the range, the call runs
    };
    const Case cases[] = {
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 24.99}})",
         R"(apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got 24.99).)"},
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 400.01}})",
         R"(apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got 400.01).)"},
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 25}})", nullptr},
        {"edit", R"({"op": "normalize", "peak_db": 0.5})", R"("peak_db" of edit must be between -60 and 0 (got 0.5).)"},
        {"edit", R"({"op": "normalize", "peak_db": -61})", R"("peak_db" of edit must be between -60 and 0 (got -61).)"},
        {"edit", R"({"op": "normalize", "peak_db": -60})", nullptr},
        {"apply_rack", R"({"effects": [{"effect": "amplify", "mix": -0.01}]})",
         R"("mix" of effect 1 of "effects" of apply_rack must be between 0 and 1 (got -0.01).)"},
        {"apply_rack", R"({"effects": [{"effect": "amplify", "params": {"gain": 48}, "mix": 1}]})", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const QString before = QString::fromLatin1(sha256(path));
        ASSERT_FALSE(before.isEmpty());
        const QJsonObject arguments = parseObject(QString::fromUtf8(c.arguments));

        // One MCP call on the open file.
        {
            HeadlessSession session;
            McpServer server(session);
            ASSERT_TRUE(session.call("open_file", QJsonObject{{"path", path}}).ok());
            const QJsonValue undo = undoState(session);
            const QJsonObject reply = server.callTool(c.tool, arguments);
            EXPECT_EQ(reply.value("isError").toBool(), c.refusal != nullptr);
            if (c.refusal) {
                EXPECT_EQ(resultText(reply).toStdString(), c.refusal);
                EXPECT_EQ(undoState(session), undo);
            }
        }
        // A batch whose first call would change the audio.
        {
            HeadlessSession session;
            McpServer server(session);
            ASSERT_TRUE(session.call("open_file", QJsonObject{{"path", path}}).ok());
            const QJsonValue undo = undoState(session);
            const QJsonObject calls{{"calls", QJsonArray{parseObject(R"({"tool": "edit", "arguments": {"op": "gain", "gain_db": -6}})"),
                                                         QJsonObject{{"tool", c.tool}, {"arguments", arguments}}}}};
            const QJsonObject reply = server.callTool("batch", calls);
            EXPECT_EQ(reply.value("isError").toBool(), c.refusal != nullptr) << resultText(reply).toStdString();
            if (c.refusal) {
                EXPECT_EQ(resultText(reply).toStdString(), std::string("call 2 of the batch: ") + c.refusal);
                EXPECT_EQ(undoState(session), undo);
            }
        }
        EXPECT_EQ(QString::fromLatin1(sha256(path)), before);

        // A script that saves a change over the file before the step in question.
        {
            HeadlessSession session;
            McpServer server(session);
            const QJsonArray steps{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", path}}}},
                                   parseObject(R"({"tool": "edit", "arguments": {"op": "gain", "gain_db": -6}})"),
                                   parseObject(R"({"tool": "save", "arguments": {}})"),
                                   QJsonObject{{"tool", c.tool}, {"arguments", arguments}}};
            QStringList reports;
            const RunOutcome outcome =
                runScript(server, steps, {}, [&](const QByteArray &line) { reports.append(QString::fromUtf8(line)); });
            if (c.refusal) {
                EXPECT_EQ(outcome.code, 2);
                EXPECT_EQ(outcome.message.toStdString(), QStringLiteral("Step 4 (%1) failed: %2")
                                                             .arg(QLatin1String(c.tool), QLatin1String(c.refusal))
                                                             .toStdString());
                EXPECT_EQ(reports.size(), 1);
                EXPECT_EQ(QString::fromLatin1(sha256(path)), before);
            } else {
                EXPECT_EQ(outcome.code, 0) << outcome.message.toStdString();
                EXPECT_NE(QString::fromLatin1(sha256(path)), before);
            }
        }
        if (!c.refusal) {
            // The accepted script saved a change: the next row starts from the tone again.
            writeTone();
        }
    }
}

} // namespace
