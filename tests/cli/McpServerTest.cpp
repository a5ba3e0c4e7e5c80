/*
 * Checks the MCP server one line at a time in the test process: a raw JSON-RPC line goes into
 * dispatch, and the bytes that come back are parsed and compared with a reply built or written out
 * by hand. Most tests share a fixture that joins a fresh headless session to a server, so a line
 * that opened a file would change what later lines of the same test are answered. The comparisons
 * cover whole envelopes, the wording of errors, version negotiation and the tool list. The last
 * test needs no server and checks the helpers that turn results into text.
 */
#include "CliTestSupport.h"

#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"
#include "headless/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace cv::headless;
using cv::test::compactJson;

namespace {

// A parse failure is recorded with EXPECT, which does not end the test. The caller then gets an
// empty object, because QJsonDocument::object() returns one for a null document and for an array,
// so the comparison that follows usually fails as well and shows what was expected.
QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

// The id is a QJsonValue so that one helper serves numbers, strings and null. A line that cannot
// be parsed has no id to echo, and its expected reply is built with QJsonValue::Null.
QJsonObject errorReply(const QJsonValue &id, int code, const QString &message)
{
    return QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
}

// A tool that fails still answers with "result", not with the JSON-RPC "error" member that
// errorReply builds; the failure shows in "isError" and the text says why.
QJsonObject toolReply(const QJsonValue &id, const QString &text, bool isError)
{
    QJsonObject result{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    // "isError" is left out on success instead of being set to false. Replies are compared whole,
    // so a false member would count as a difference.
    if (isError)
        result.insert("isError", true);
    return QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

// GoogleTest builds a new fixture for each TEST_F, so each test begins with no file open. Lines
// sent within one test share the same session and server.
class McpServerTest : public ::testing::Test {
protected:
    // Must stay above the server: members are initialised in the order of declaration and
    // destroyed in reverse, so the session exists before the server takes it and outlives it.
    HeadlessSession session;
    McpServer server{session};

    // The reply of one line: the parsed object, checked to be one compact JSON line.
    QJsonObject reply(const QByteArray &line)
    {
        const QByteArray bytes = server.dispatch(line);
        // On the wire a line feed ends a message, so one inside the reply would split it in two
        // for the client. This rules out indented JSON for the envelope; line feeds within a text
        // item travel as the escape \n.
        EXPECT_FALSE(bytes.contains('\n')) << bytes.toStdString();
        // Empty bytes mean that the line gets no answer. They become an empty object, which is
        // what a case with an empty expected reply compares equal to, and parseObject is not asked
        // to parse nothing.
        return bytes.isEmpty() ? QJsonObject() : parseObject(bytes);
    }
};

} // namespace

// JSON-RPC 2.0 envelopes: a reply echoes the request's id whatever its JSON type (0
// included), a notification (no "id", "initialize" included) is never answered, and a
// line that is not a JSON object is a parse error with a null id.
TEST_F(McpServerTest, EnvelopesAndNotifications)
{
    // What a call is told when its arguments pass but the session has no file, as with id 10.
    // Arguments are checked first: ids 17 and 21 also name no open file, yet their replies speak
    // of the number out of range.
    const QString noFile = QStringLiteral("No audio file is open: use open_file or new_file first.");
    struct Case {
        // Converted to QByteArray up to its first NUL, so a line with a NUL byte inside cannot be
        // written in this table.
        const char *line;
        QJsonObject expected; // empty: no reply at all
    };
    // The id 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so that
    // case passes only when integers are kept whole. Id 18 holds 1e401 inside a string, between an
    // escaped quote and an escaped backslash, and 2e400 outside it; a reader that lost track of
    // the escapes would mistake where the string ends. Id 19 has such a number too, but the line
    // is cut short, so it stays a parse error with a null id.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", {{"jsonrpc", "2.0"}, {"id", 0}, {"result", QJsonObject()}}},
        {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})", {{"jsonrpc", "2.0"}, {"id", "a-1"}, {"result", QJsonObject()}}},
        {R"({"id":null,"method":"ping"})", {{"jsonrpc", "2.0"}, {"id", QJsonValue::Null}, {"result", QJsonObject()}}},
        {R"({"id":9007199254740993,"method":"ping"})",
         {{"jsonrpc", "2.0"}, {"id", qint64(9007199254740993LL)}, {"result", QJsonObject()}}},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        {R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})", {}},
        {R"({"jsonrpc":"2.0","method":"ping"})", {}},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"edit"}})", {}},
        {R"({"jsonrpc":"2.0","method":"no/such"})", {}},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", errorReply(QJsonValue::Null, -32700, "Parse error")},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", errorReply(QJsonValue::Null, -32700, "Parse error")},
        {R"("ping")", errorReply(QJsonValue::Null, -32700, "Parse error")},
        {R"(null)", errorReply(QJsonValue::Null, -32700, "Parse error")},
        {R"({"id":7,"method":"resources/list"})", errorReply(7, -32601, "Method not found: resources/list")},
        {R"({"id":8})", errorReply(8, -32601, "Method not found: ")},
        {R"({"id":9,"method":42})", errorReply(9, -32601, "Method not found: ")},
        {R"({"id":10,"method":"tools/call","params":{"name":"edit","arguments":{"op":"cut"}}})",
         toolReply(10, noFile, true)},
        {R"({"id":11,"method":"tools/call","params":{"name":"edit","arguments":[]}})",
         toolReply(11, "\"arguments\" must be an object.", true)},
        {R"({"id":12,"method":"tools/call","params":{"name":"edit","arguments":"op"}})",
         toolReply(12, "\"arguments\" must be an object.", true)},
        {R"({"id":13,"method":"tools/call","params":{"name":"edit","arguments":null}})",
         toolReply(13, "edit needs \"op\".", true)},
        {R"({"id":14,"method":"tools/call","params":{"name":"open_file","arguments":{"path":null}}})",
         toolReply(14, "open_file needs \"path\".", true)},
        {R"({"id":15,"method":"tools/call","params":{"name":"select","arguments":{"Range":"all"}}})",
         toolReply(15,
                   "Unknown key \"Range\" in select. Accepted keys: file, range, at, channels, low_hz, high_hz, clear.",
                   true)},
        {R"({"id":16,"method":"tools/call","params":{"name":"render_waveform","arguments":{}}})",
         toolReply(16, "No audio file is open: use open_file or new_file first.", true)},
        // Valid JSON with a number no double holds, read as a client's JSON reader reads it
        // (infinite, or 0): the request keeps its id, and a tool refuses the key that holds it.
        {R"({"id":17,"method":"tools/call","params":{"name":"statistics","arguments":{"rms_window_ms":1e400}}})",
         toolReply(17, "\"rms_window_ms\" of statistics must be between 1 and 10000 (got inf).", true)},
        {R"({"id":20,"method":"tools/call","params":{"name":"new_file","arguments":{"sample_rate":1e999}}})",
         toolReply(20, "\"sample_rate\" of new_file must be between 8000 and 192000 (got inf).", true)},
        // One beyond a bound is refused as any number there is.
        {R"({"id":21,"method":"tools/call","params":{"name":"edit","arguments":{"op":"gain","gain_db":-1E+400}}})",
         toolReply(21, "\"gain_db\" of edit gain must be between -200 and 96 (got -inf).", true)},
        {R"({"id":23,"method":"tools/call","params":{"name":"edit","arguments":{"op":"gain","gain_db":1e999}}})",
         toolReply(23, "\"gain_db\" of edit gain must be between -200 and 96 (got inf).", true)},
        {R"({"id":24,"method":"tools/call","params":{"name":"tempo","arguments":{"beat_unit":1e999}}})",
         toolReply(24, "\"beat_unit\" must be 1, 2, 4, 8, 16 or 32.", true)},
        {R"({"id":22,"method":"tools/call","params":{"name":"new_file","arguments":{"channel_count":1e-400}}})",
         toolReply(22, "\"channel_count\" of new_file must be between 1 and 8 (got 0).", true)},
        {R"({"id":"x","method":"ping","params":{"a":[1,-2.5E-400,3]}})", QJsonObject{{"jsonrpc", "2.0"}, {"id", "x"}, {"result", QJsonObject()}}},
        {R"({"id":18,"method":"ping","params":{"s":"a\\\"1e401\\","n":2e400}})", QJsonObject{{"jsonrpc", "2.0"}, {"id", 18}, {"result", QJsonObject()}}},
        {R"({"method":"notifications/progress","params":{"progress":1e999}})", {}},
        {R"({"id":19,"method":"ping","params":{"a":1e400)", errorReply(QJsonValue::Null, -32700, "Parse error")},
        // Bytes that are no UTF-8, in a text or outside one; UTF-8 text beyond ASCII is read.
        {"{\"id\":20,\"method\":\"ping\",\"params\":{\"s\":\"caf\xe9\"}}",
         errorReply(QJsonValue::Null, -32700, "Parse error: the line is not valid UTF-8.")},
        {"{\"id\":21,\"method\":\"ping\"}\xff", errorReply(QJsonValue::Null, -32700, "Parse error: the line is not valid UTF-8.")},
        {"{\"id\":\"caf\xc3\xa9\",\"method\":\"ping\"}",
         {{"jsonrpc", "2.0"}, {"id", QStringLiteral("caf\u00e9")}, {"result", QJsonObject()}}},
    };
    // The cases run against one session. None of them opens a file, since both new_file calls are
    // refused, so their order does not matter; a case that succeeded in opening one would change
    // the "No audio file is open" replies after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Both sides go through compactJson, and QJsonObject keeps its keys sorted, so the order
        // in which members were written plays no part.
        EXPECT_EQ(compactJson(reply(c.line)), compactJson(c.expected));
    }
}

// A call without a name, or a name in another letter case, is an unknown tool, and the
// message lists the whole catalogue in its order.
TEST_F(McpServerTest, UnknownToolListsTheCatalogue)
{
    QStringList names;
    for (const ToolSpec &tool : toolCatalogue())
        names.append(tool.name);
    // The expected messages are built from the catalogue itself and would follow any change to it.
    // The fixed count makes adding or removing a tool a deliberate step here.
    ASSERT_EQ(names.size(), 45);
    // The trailing space shows that names are not trimmed before the lookup, just as the capital
    // shows that case is not folded.
    for (const char *name : {"", "Select", "select "}) {
        SCOPED_TRACE(name);
        // The name is spliced in without escaping, so a name added to the list must not contain a
        // quote or a backslash.
        const QByteArray line = QByteArray(R"({"id":1,"method":"tools/call","params":{"name":")") + name + "\"}}";
        EXPECT_EQ(compactJson(reply(line)),
                  compactJson(toolReply(1, QStringLiteral("Unknown tool \"%1\". Tools: %2.")
                                            .arg(QString::fromLatin1(name), names.join(", ")),
                                    true)));
    }
    // With no "params" at all the name counts as empty, and the message is the same as for an
    // empty name.
    EXPECT_EQ(compactJson(reply(R"({"id":2,"method":"tools/call"})")),
              compactJson(toolReply(2, QStringLiteral("Unknown tool \"\". Tools: %1.").arg(names.join(", ")), true)));
}

// The client's version is taken when we speak it; otherwise we offer our newest.
TEST_F(McpServerTest, InitializeNegotiatesTheProtocolVersion)
{
    struct Case {
        // Raw JSON placed after "params": in the request, so it can also be of the wrong type,
        // such as the string "x".
        const char *params;
        const char *version;
    };
    // The first three versions come back as sent. An unknown version, a number, a missing key and
    // params that are no object all fall back to 2025-06-18 instead of failing.
    const Case cases[] = {{R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                          {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                          {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                          {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
                          {R"({"protocolVersion":20250618})", "2025-06-18"},
                          {R"({})", "2025-06-18"},
                          {R"("x")", "2025-06-18"}};
    // All the requests go to the same server, so a repeated initialize has to be answered afresh
    // and must not remember the version of the one before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        const QJsonObject answer =
            reply(QByteArray(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)") + c.params + "}");
        EXPECT_EQ(answer.value("id"), QJsonValue(0));
        const QJsonObject result = answer.value("result").toObject();
        EXPECT_EQ(result.value("protocolVersion").toString().toStdString(), c.version);
        EXPECT_EQ(compactJson(result.value("capabilities").toObject()), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(compactJson(result.value("serverInfo").toObject()),
                  R"({"name":"wavelark","title":"Corvane Wavelark","version":"1.0.0"})");
        const QString instructions = result.value("instructions").toString();
        // Five lines of guidance written out by hand, then the vocabulary from its first line.
        const QString guidance =
            "Corvane Wavelark is an audio editor, restoration tool and multitrack mixer. This server drives it "
            "without its window and without any audio device.\n"
            "- Two ways of working. A FILE (open_file / new_file, handles w1, w2 ...) is edited sample-accurately "
            "in memory: edit, generate, apply_effect, apply_rack, markers, metadata; nothing on disk changes until "
            "save / export_file. A SESSION (new_session / open_session, handles s1 ...) is a non-destructive "
            "multitrack mix: tracks, clips, envelopes, automation, track_effects, clip_effects, tempo; mixdown "
            "renders it to a file.\n"
            "- LISTEN with numbers and LOOK with pictures: statistics, loudness, spectrum and diagnostics measure a "
            "range; render_waveform and render_spectrogram return images.\n"
            "- Typical clean-up: noise_print on a noise-only stretch, apply_effect noiseReduction, parametricEq, "
            "compressor, then edit {\"op\": \"normalize\", \"lufs\": -16} and export_file.\n"
            "- Every editing call is one undo step (undo / redo), and a call that fails changes nothing; batch makes "
            "several calls one step. The JSON is validated key by key: an unknown key is an error that lists the "
            "accepted keys.\n"
            "WAVELARK VOCABULARY\n\nOPEN ITEMS. Any number of audio files (handles w1, w2 ...) and multitrack "
            "sessions (s1 ...) can be open; one is active.";
        // Only the opening is compared, up to the first lines of the vocabulary, which also checks
        // how the two parts join. Instructions shorter than the guidance fail too, because left()
        // then returns all there is.
        EXPECT_EQ(instructions.left(guidance.size()).toStdString(), guidance.toStdString());
    }
}

// "tools/list": every catalogue tool in order with its description and input schema.
TEST_F(McpServerTest, ToolsListIsTheCatalogue)
{
    const QJsonObject answer = reply(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{}})");
    const QJsonArray tools = answer.value("result").toObject().value("tools").toArray();
    // A missing "result" or "tools" reads as an empty array and stops here. The loop below needs
    // equal sizes, since it uses one index for both lists.
    ASSERT_EQ(tools.size(), toolCatalogue().size());
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const ToolSpec &spec = toolCatalogue().at(i);
        SCOPED_TRACE(spec.name.toStdString());
        const QJsonObject tool = tools.at(i).toObject();
        // keys() returns the names sorted, hence the alphabetical list. Comparing it whole also
        // catches an extra member.
        EXPECT_EQ(tool.keys(), QStringList({"description", "inputSchema", "name"}));
        EXPECT_EQ(tool.value("name").toString(), spec.name);
        EXPECT_EQ(tool.value("description").toString(), spec.description);
        const QJsonObject schema = tool.value("inputSchema").toObject();
        EXPECT_EQ(schema.value("type").toString(), "object");
        // Compared as a QJsonValue because a missing key gives an undefined value, which differs
        // from false; toBool() would return false for both.
        EXPECT_EQ(schema.value("additionalProperties"), QJsonValue(false));
    }
    // Schemas as an agent reads them, written out by hand.
    struct Case {
        const char *tool;
        // Written with keys in alphabetical order, as QJsonObject serialises them. "required"
        // appears only where a key must be given: open_session and batch have it, list_open and
        // undo do not.
        const char *schema;
    };
    const Case cases[] = {
        {"list_open", R"({"additionalProperties":false,"properties":{},"type":"object"})"},
        {"open_session",
         R"({"additionalProperties":false,"properties":{"path":{"description":"The session file.","type":"string"}},)"
         R"("required":["path"],"type":"object"})"},
        {"undo",
         R"({"additionalProperties":false,"properties":{"file":{"description":"The open audio file: its handle )"
         R"((\"w1\") or name. Default: the active file.","type":"string"},"session":{"description":"The open )"
         R"(multitrack session: its handle (\"s1\") or name. Default: the active session.","type":"string"},)"
         R"("steps":{"description":"Default 1.","maximum":100000,"minimum":1,"type":"integer"}},"type":"object"})"},
        {"batch",
         R"({"additionalProperties":false,"properties":{"calls":{"description":"[{\"tool\": name, \"arguments\": )"
         R"({...}}, ...]","items":{"additionalProperties":false,"properties":{"arguments":{"description":"The )"
         R"(tool's arguments.","type":"object"},"tool":{"description":"The name of an editing tool.","type":"string"}},)"
         R"("type":"object"},"type":"array"}},"required":["calls"],"type":"object"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        // Stays empty when no tool has the name, and the comparison then fails against the written
        // schema.
        QJsonObject schema;
        for (const QJsonValue &tool : tools) {
            if (tool.toObject().value("name").toString() == QLatin1String(c.tool))
                schema = tool.toObject().value("inputSchema").toObject();
        }
        EXPECT_EQ(compactJson(schema), c.schema);
    }
}

// A successful call answers one text item: its JSON, indented, without a final line
// feed, and no "isError" member.
TEST_F(McpServerTest, SuccessfulCallIsOneTextItemOfIndentedJson)
{
    // The call leaves out "arguments", which a tool without required keys accepts.
    const QJsonObject result =
        reply(R"({"id":4,"method":"tools/call","params":{"name":"list_open"}})").value("result").toObject();
    EXPECT_FALSE(result.contains("isError"));
    const QJsonArray content = result.value("content").toArray();
    ASSERT_EQ(content.size(), 1);
    EXPECT_EQ(content.at(0).toObject().value("type").toString(), "text");
    const QString text = content.at(0).toObject().value("text").toString();
    // Four spaces are the indent of QJsonDocument's indented form. That form ends with a line
    // feed, which has to be taken off for the next check to hold.
    EXPECT_TRUE(text.startsWith("{\n    \"")) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith("\n}"));
    const QJsonObject answer = parseObject(text.toUtf8());
    // In a fresh session the lists are present and empty. A missing key would give an undefined
    // value, which is not equal to an empty array.
    for (const char *key : {"files", "sessions", "noise_prints", "session_templates"})
        EXPECT_EQ(answer.value(key), QJsonValue(QJsonArray())) << key;
    // With nothing open the key is left out, not set to null.
    EXPECT_FALSE(answer.contains("active"));
    EXPECT_EQ(resultText(result), text);
}

TEST(McpTexts, ResultTextJoinsTheTextItemsOnly)
{
    // The image comes first so that a separator written for a skipped item would show as a leading
    // line feed.
    const QJsonObject result{{"content", QJsonArray{QJsonObject{{"type", "image"}, {"data", "AAAA"}},
                                                    textContent("first"), textContent("second")}}};
    EXPECT_EQ(resultText(result).toStdString(), "first\nsecond");
    // A result without "content" gives an empty text.
    EXPECT_EQ(resultText(QJsonObject()).toStdString(), "");
    // Even an empty object takes two lines in the indented form, and the final line feed is gone
    // here as well.
    EXPECT_EQ(jsonText(QJsonObject()).toStdString(), "{\n}");
}
