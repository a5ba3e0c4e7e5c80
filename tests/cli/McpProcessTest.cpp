#include "CliTestSupport.h"

#include "headless/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <random>

#include <unistd.h>

using cv::test::compactJson;
using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

const QByteArray kBanner = "wavelark-cli 1.0.0 MCP server ready.\n";

QList<QByteArray> replyLines(const QByteArray &out)
{
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QJsonObject parseError()
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", QJsonValue::Null},
                       {"error", QJsonObject{{"code", -32700}, {"message", "Parse error"}}}};
}

QJsonObject notUtf8()
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", QJsonValue::Null},
                       {"error", QJsonObject{{"code", -32700}, {"message", "Parse error: the line is not valid UTF-8."}}}};
}

QJsonObject methodNotFound(const QJsonValue &id, const QString &method)
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"error", QJsonObject{{"code", -32601}, {"message", "Method not found: " + method}}}};
}

QJsonObject emptyResult(const QJsonValue &id)
{
    return QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", QJsonObject()}};
}

QJsonObject toolError(const QJsonValue &id, const QString &text)
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"result", QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
                                              {"isError", true}}}};
}

QString unknownToolMessage(const QString &name)
{
    QStringList names;
    for (const cv::headless::ToolSpec &tool : cv::headless::toolCatalogue())
        names.append(tool.name);
    return QStringLiteral("Unknown tool \"%1\". Tools: %2.").arg(name, names.join(", "));
}

// One hostile or odd line and the reply JSON-RPC 2.0 prescribes for it (empty: none).
struct Exchange {
    QByteArray line;
    QJsonObject expected;
};

// A seeded mix of broken and mistyped messages. Every line's reply follows from the
// JSON-RPC rules alone, so the replies can be checked one by one, in order.
class HostileTraffic {
public:
    explicit HostileTraffic(uint32_t seed)
        : random_(seed)
    {
    }

    Exchange next(int id)
    {
        const QByteArray n = QByteArray::number(id);
        switch (pick(12)) {
        case 0: { // a real request cut short
            const QByteArray whole = R"({"jsonrpc":"2.0","id":)" + n + R"(,"method":"ping","params":{}})";
            return {whole.left(1 + pick(int(whole.size()) - 2)), parseError()};
        }
        case 1: { // valid JSON that is no object
            const char *values[] = {"42", "\"ping\"", "null", "true", "[]", R"([{"id":1,"method":"ping"}])"};
            return {values[pick(6)], parseError()};
        }
        case 2: // a method that is not a string
            return {R"({"jsonrpc":"2.0","id":)" + n + R"(,"method":["ping"]})", methodNotFound(id, "")};
        case 3: // params of the wrong type: ping does not read them, tools/call finds no name
            if (pick(2))
                return {R"({"id":)" + n + R"(,"method":"ping","params":[1,2]})", emptyResult(id)};
            return {R"({"id":)" + n + R"(,"method":"tools/call","params":"list_open"})",
                    toolError(id, unknownToolMessage(""))};
        case 4: { // ids far outside what a client uses, echoed unchanged
            const qint64 huge = std::numeric_limits<qint64>::max() - pick(1000);
            if (pick(2))
                return {R"({"id":)" + QByteArray::number(huge) + R"(,"method":"ping"})", emptyResult(huge)};
            const QString longId = QString(2000 + pick(3000), QLatin1Char('x'));
            return {R"({"id":")" + longId.toLatin1() + R"(","method":"ping"})", emptyResult(longId)};
        }
        case 5: { // unknown methods: an error with an id, silence without
            const QString method = QStringLiteral("bogus/%1").arg(pick(100000));
            if (pick(2))
                return {R"({"id":)" + n + R"(,"method":")" + method.toLatin1() + "\"}", methodNotFound(id, method)};
            return {R"({"method":")" + method.toLatin1() + "\"}", {}};
        }
        case 6: // NUL bytes: after a complete message, or in front of one
            if (pick(2))
                return {R"({"id":)" + n + R"(,"method":"ping"})" + QByteArray(1, '\0') + "tail", parseError()};
            return {QByteArray(1, '\0') + R"({"id":)" + n + R"(,"method":"ping"})", parseError()};
        case 7: { // invalid UTF-8 inside a string
            const char *bad[] = {"\xff", "\xc3\x28", "\xe2\x82", "\xf0\x28\x8c\xbc", "\xed\xa0\x80"};
            return {R"({"id":)" + n + R"(,"method":"ping)" + QByteArray(bad[pick(5)]) + "\"}", notUtf8()};
        }
        case 8: { // random bytes, never a line feed: ASCII, or any after a byte no UTF-8 starts with
            const bool ascii = pick(2);
            QByteArray junk(1 + pick(200), '\0');
            for (char &c : junk)
                c = char(1 + pick(ascii ? 127 : 255));
            junk.replace('\n', 'n');
            junk.replace('{', '(');
            junk.replace('[', '(');
            if (!ascii)
                return {'\x80' + junk, notUtf8()};
            if (junk.trimmed().isEmpty())
                junk = "x";
            return {junk, parseError()};
        }
        case 9: // a tool call with wrong argument types
            return {R"({"id":)" + n + R"(,"method":"tools/call","params":{"name":"list_open","arguments":7}})",
                    toolError(id, "\"arguments\" must be an object.")};
        case 10: // nesting deeper than any parser should follow
            return {QByteArray(5000, '[') + QByteArray(5000, ']'), parseError()};
        default: // a good request now and then, so the order of replies is visible
            return {R"({"jsonrpc":"2.0","id":)" + n + R"(,"method":"ping"})", emptyResult(id)};
        }
    }

private:
    int pick(int count) { return int(random_() % uint32_t(count)); }

    std::mt19937 random_;
};

void expectReplies(const ProgramRun &run, const std::vector<QJsonObject> &expected)
{
    const QList<QByteArray> lines = replyLines(run.out);
    ASSERT_EQ(size_t(lines.size()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument reply = QJsonDocument::fromJson(lines.at(qsizetype(i)), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "reply " << i << ": " << lines.at(qsizetype(i)).left(200).toStdString();
        ASSERT_EQ(compactJson(reply.object()), compactJson(expected[i])) << "reply " << i;
    }
}

} // namespace

TEST(McpProcess, InputClosedAtOnceEndsCleanly)
{
    const ProgramRun run = runProgram({"mcp"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err.toStdString(), kBanner.toStdString());
}

// The first calls an agent makes (initialize, tools/list, list_open with its export formats)
// are answered without the encoder probe: it runs only for a tool that writes a file. The
// probe's kept files in a temporary folder of the program's own tell whether it ran; an
// export to MP3 shows that they would.
TEST(McpProcess, OnlyAToolThatWritesAFileProbesTheEncoders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto probeFolders = [&dir](const QString &run) {
        return QDir(dir.filePath(run)).entryList({"cvau-probe-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const auto runIn = [&dir](const QString &run, const QByteArray &input) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        EXPECT_TRUE(QDir(dir.path()).mkpath(run));
        env.insert("TMPDIR", dir.filePath(run));
        env.insert("CVAU_MEDIA_KEEP", "1");
        return runProgram({"mcp"}, input, env);
    };
    const QByteArray first = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_open"}})"
                             "\n";
    const ProgramRun listed = runIn("list", first);
    ASSERT_TRUE(listed.finished);
    const QList<QByteArray> lines = replyLines(listed.out);
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject result = QJsonDocument::fromJson(lines.at(2)).object().value("result").toObject();
    const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
    const QJsonArray formats = QJsonDocument::fromJson(text.toUtf8()).object().value("export_formats").toArray();
    QStringList ids;
    for (const QJsonValue &format : formats)
        ids.append(format.toObject().value("format").toString());
    EXPECT_TRUE(ids.contains("wav") && ids.contains("mp3") && ids.contains("flac")) << ids.join(' ').toStdString();
    EXPECT_EQ(probeFolders("list"), QStringList());

    const QByteArray exporting =
        first + R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"new_file","arguments":{}}})" "\n"
        + R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"generate","arguments":{"kind":"tone"}}})" "\n"
        + R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"export_file","arguments":{"path":")"
        + dir.filePath("out.mp3").toUtf8() + R"("}}})" "\n";
    const ProgramRun exported = runIn("export", exporting);
    ASSERT_TRUE(exported.finished);
    const QList<QByteArray> answers = replyLines(exported.out);
    ASSERT_EQ(answers.size(), 6);
    EXPECT_FALSE(answers.last().contains("isError")) << answers.last().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out.mp3")));
    EXPECT_FALSE(probeFolders("export").isEmpty());
}

// Line ends as clients send them: CR LF, a lone CR, blank lines, and a last line
// without its line feed, which is still answered before the program ends.
TEST(McpProcess, LineEndsAndBlankLines)
{
    const QByteArray input = QByteArray(R"({"id":1,"method":"ping"})") + "\r\n" + "\r\n" + "   \n" + "\n"
        + R"({"id":2,"method":"ping"})" + "\n" + R"({"method":"notifications/initialized"})" + "\r\n"
        + R"({"id":3,"method":"ping"})" + "\r\r\n" + R"({"id":4,"method":"ping"})";
    const ProgramRun run = runProgram({"mcp"}, input);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    // "\r\r" loses one carriage return only; the one left is white space to JSON.
    expectReplies(run, {emptyResult(1), emptyResult(2), emptyResult(3), emptyResult(4)});
    EXPECT_EQ(run.err.toStdString(), kBanner.toStdString());
}

// Standard output carries the protocol alone: a tool told to write into it, or into any other
// descriptor of the server, by any name, is refused before it writes, saying why, and the
// reply lines around it stay whole.
TEST(McpProcess, ToolsCannotWriteIntoTheProtocolStream)
{
    struct Case {
        const char *tool;
        const char *arguments; // "OUT" stands for the target
    };
    const Case tools[] = {
        {"export_file", R"({"path":"OUT","format":"wav","overwrite":true})"},
        {"export_file", R"({"path":"OUT","format":"wav"})"},
        {"render_spectrogram", R"({"output_path":"OUT"})"},
        {"save", R"({"path":"OUT","format":"wav","overwrite":true})"},
    };
    // "-" is standard output as for every writer, and named so.
    const char *const names[] = {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1", "/dev/fd/0", "/dev/stderr", "-"};
    QByteArray input = R"({"id":1,"method":"tools/call","params":{"name":"new_file","arguments":{}}})" "\n"
                       R"({"id":2,"method":"tools/call","params":{"name":"generate","arguments":{"kind":"tone"}}})" "\n";
    QStringList expected;
    int id = 3;
    for (const Case &c : tools) {
        for (const char *name : names) {
            input += R"({"id":)" + QByteArray::number(id++) + R"(,"method":"tools/call","params":{"name":")" + c.tool
                + R"(","arguments":)" + QByteArray(c.arguments).replace("OUT", name) + "}}\n";
            expected.append(QStringLiteral("Cannot write %1: it leads to a descriptor of this MCP server, whose "
                                           "standard output carries the protocol alone; give the path of a file.")
                                .arg(QLatin1String(name) == "-" ? QStringLiteral("/dev/stdout") : QLatin1String(name)));
        }
    }
    input += R"({"id":)" + QByteArray::number(id) + R"(,"method":"ping"})";
    // In a folder of the test's own: a relative name that went astray lands there.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const ProgramRun run = runProgram({"mcp"}, input, QProcessEnvironment::systemEnvironment(), 120000,
                                      [&work] { (void)!::chdir(QFile::encodeName(work.path()).constData()); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err.toStdString(), kBanner.toStdString());
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    const QList<QByteArray> lines = replyLines(run.out);
    ASSERT_EQ(lines.size(), id) << run.out.left(2000).toStdString();
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.left(200).toStdString();
    }
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject reply = QJsonDocument::fromJson(lines.at(2 + i)).object();
        SCOPED_TRACE(lines.at(2 + i).left(300).toStdString());
        EXPECT_EQ(reply.value("id"), QJsonValue(3 + i));
        const QJsonObject result = reply.value("result").toObject();
        EXPECT_EQ(result.value("isError"), QJsonValue(true));
        EXPECT_EQ(result.value("content").toArray().at(0).toObject().value("text").toString().toStdString(),
                  expected.at(i).toStdString());
    }
    EXPECT_EQ(compactJson(QJsonDocument::fromJson(lines.last()).object()), compactJson(emptyResult(id)));
}

// Ten thousand broken, mistyped and hostile messages, ending with a line cut short, with
// two lines too long to keep and a tool call still running (half a minute of noise to
// generate) when the input ends: every line gets exactly the reply the protocol
// prescribes, in order, and the server exits cleanly.
TEST(McpProcess, SurvivesTenThousandMalformedMessages)
{
    HostileTraffic traffic(20260518);
    QByteArray input;
    std::vector<QJsonObject> expected;
    const auto add = [&](const Exchange &exchange) {
        input += exchange.line + '\n';
        if (!exchange.expected.isEmpty())
            expected.push_back(exchange.expected);
    };
    for (int id = 1; id <= 10000; ++id) {
        if (id == 5000 || id == 5001) {
            // Over the line limit: the tail of a valid message must not be read as one, and
            // the error says why the message was not read.
            QJsonObject tooLong = parseError();
            tooLong.insert("error", QJsonObject{{"code", -32700},
                                                {"message", "Parse error: the message is longer than 16 MiB, the "
                                                            "longest line this server reads."}});
            add({R"({"id":)" + QByteArray::number(id) + R"(,"method":"ping","pad":")"
                     + QByteArray(16 * 1024 * 1024, 'a') + R"("})",
                 tooLong});
            continue;
        }
        add(traffic.next(id));
    }
    const QByteArray created = R"({"jsonrpc":"2.0","id":10001,"method":"tools/call","params":{"name":"new_file"}})";
    const QByteArray running = R"({"jsonrpc":"2.0","id":10002,"method":"tools/call","params":{"name":"generate",)"
                               R"("arguments":{"kind":"noise","duration":30}}})";
    input += created + '\n' + running + '\n' + R"({"id":10003,"method":"ping"})" + '\n' + R"({"id":10004,"method":"pi)";
    const ProgramRun run = runProgram({"mcp"}, input);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err.toStdString(), kBanner.toStdString());

    const QList<QByteArray> lines = replyLines(run.out);
    ASSERT_EQ(size_t(lines.size()), expected.size() + 4);
    // The new file, the running call's answer, then the line queued behind it, then the cut line.
    for (const int id : {10001, 10002}) {
        const QJsonObject answered = QJsonDocument::fromJson(lines.at(lines.size() - 4 + (id - 10001))).object();
        EXPECT_EQ(answered.value("id"), QJsonValue(id));
        EXPECT_FALSE(answered.value("result").toObject().contains("isError")) << compactJson(answered);
        expected.push_back(answered);
    }
    expected.push_back(emptyResult(10003));
    expected.push_back(parseError());
    expectReplies(run, expected);
}
