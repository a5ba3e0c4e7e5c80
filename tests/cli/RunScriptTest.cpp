#include "CliTestSupport.h"

#include "cli/CommandFrame.h"
#include "cli/McpServer.h"
#include "cli/RunScript.h"

#include "headless/HeadlessSession.h"

#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace cv::headless;
using cv::test::compactJson;
using cv::test::parseJsonValue;

namespace {

// A run through the real server over the session, with the lines it printed.
struct ScriptRun {
    RunOutcome outcome;
    QStringList reports;
};

class RunScriptTest : public ::testing::Test {
protected:
    HeadlessSession session;
    McpServer server{session};

    ScriptRun run(const char *steps, const Variables &variables = {})
    {
        ScriptRun result;
        result.outcome = runScript(server, QJsonDocument::fromJson(steps).array(), variables,
                                   [&](const QByteArray &line) { result.reports.append(QString::fromUtf8(line)); });
        return result;
    }
};

} // namespace

TEST(RunScriptVariables, ParseAssignment)
{
    struct Case {
        const char *text;
        bool ok;
        const char *name;
        const char *value; // JSON
    };
    const Case cases[] = {
        {"gain=-3", true, "gain", "-3"},
        {"flag=true", true, "flag", "true"},
        {"flag=False", true, "flag", "\"False\""},
        {"name=take1.wav", true, "name", "\"take1.wav\""},
        {"x=", true, "x", "\"\""},
        {"a=b=c", true, "a", "\"b=c\""},
        {"_a.b-c=1e3", true, "_a.b-c", "1000"},
        {"1x=2", false, "", ""},
        {"=2", false, "", ""},
        {"novalue", false, "", ""},
        {"a b=2", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString name;
        QJsonValue value;
        ASSERT_EQ(parseAssignment(QString::fromUtf8(c.text), name, value), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(name.toStdString(), c.name);
        EXPECT_EQ(compactJson(value), compactJson(parseJsonValue(c.value)));
    }
}

// A whole-string reference keeps the variable's JSON type; a reference inside a text
// takes the value's text form; references are found in nested arrays and objects but
// never in member names.
TEST(RunScriptVariables, SubstituteVariables)
{
    const Variables variables{{"gain", -3.0},
                              {"half", 0.5},
                              {"on", true},
                              {"name", "take1.wav"},
                              {"list", QJsonArray{1, 2}},
                              {"nothing", QJsonValue::Null}};
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {R"("${gain}")", "-3"},
        {R"("${on}")", "true"},
        {R"("${list}")", "[1,2]"},
        {R"("${nothing}")", "null"},
        {R"("gain ${gain} dB")", R"("gain -3 dB")"},
        {R"("${half}/${on}/${name}")", R"("0.5/true/take1.wav")"},
        {R"("[${list}] ${nothing}.")", R"("[] .")"},
        {R"("${gain}${gain}")", R"("-3-3")"},
        {R"("$gain {gain} ${ gain}")", R"("$gain {gain} ${ gain}")"},
        {R"({"${name}": ["${name}", {"g": "${gain}"}], "n": 5})", R"({"${name}":["take1.wav",{"g":-3}],"n":5})"},
        {"12", "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        QJsonValue value = parseJsonValue(c.input);
        QString error;
        ASSERT_TRUE(substituteVariables(value, variables, error)) << error.toStdString();
        EXPECT_EQ(compactJson(value), compactJson(parseJsonValue(c.expected)));
    }
    QJsonValue value = parseJsonValue(R"({"a": ["ok", "x${missing}y"]})");
    QString error;
    EXPECT_FALSE(substituteVariables(value, variables, error));
    EXPECT_EQ(error.toStdString(),
              "The variable ${missing} is not set (--set missing=value, or \"save\" in an earlier step).");
}

TEST(RunScriptVariables, ValueAtPath)
{
    const QJsonValue root = parseJsonValue(R"({"handle": "w1", "items": [{"name": "a"}, {"name": "b"}], "n": 0})");
    struct Case {
        const char *path;
        const char *expected; // empty: undefined
    };
    const Case cases[] = {
        {"handle", R"("w1")"},   {"items.0.name", R"("a")"}, {"items.1", R"({"name":"b"})"},
        {"..items..1.name.", R"("b")"}, {"n", "0"},           {"items.2", ""},
        {"items.-1", ""},        {"items.x", ""},           {"handle.0", ""},
        {"missing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QJsonValue found = valueAtPath(root, QString::fromUtf8(c.path));
        EXPECT_EQ(compactJson(found), *c.expected ? compactJson(parseJsonValue(c.expected)) : "<undefined>");
    }
    EXPECT_EQ(compactJson(valueAtPath(root, "")), compactJson(root));
}

// Steps run in order and each prints its report; a saved value feeds a later step; the
// run stops at the first failure, whose report is printed before the outcome names it.
TEST_F(RunScriptTest, StepsReportAndStopAtTheFirstFailure)
{
    const ScriptRun done = run(R"([
        {"tool": "list_open", "arguments": {}, "save": {"fmt": "export_formats.0.format", "all": ""}},
        {"tool": "select", "arguments": {"file": "${fmt}"}},
        {"tool": "list_open"}])");
    EXPECT_EQ(done.outcome.code, 4);
    EXPECT_EQ(done.outcome.message.toStdString(), "Step 2 (select) failed: There is no open audio file \"wav\" (list_open shows what is open).");
    ASSERT_EQ(done.reports.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(done.reports.at(0).toUtf8()).object();
    EXPECT_EQ(first.value("step"), QJsonValue(1));
    EXPECT_EQ(first.value("tool"), QJsonValue("list_open"));
    EXPECT_EQ(first.value("ok"), QJsonValue(true));
    EXPECT_TRUE(first.value("result").toObject().value("export_formats").isArray());
    EXPECT_EQ(done.reports.at(1).toStdString(),
              R"({"error":"There is no open audio file \"wav\" (list_open shows what is open).","ok":false,"step":2,"tool":"select"})");
}

// Exit codes: 2 for a malformed step, 4 for a call its tool refuses or that fails when it
// runs. What is wrong before anything runs (a malformed step, a call the tool would refuse,
// a variable nothing sets) is found before the first step: only its report is printed.
TEST_F(RunScriptTest, MalformedAndFailingSteps)
{
    struct Case {
        const char *steps;
        int code;
        int step; // the step that failed
        const char *message;
        const char *lastReport;
    };
    const Case cases[] = {
        {R"([7])", 2, 1, R"(Step 1 failed: A step is { "tool": name, "arguments": {...} }.)",
         R"({"error":"A step is { \"tool\": name, \"arguments\": {...} }.","ok":false,"step":1,"tool":""})"},
        {R"([{"tool": ""}])", 2, 1, R"(Step 1 failed: A step is { "tool": name, "arguments": {...} }.)", nullptr},
        {R"([{"tool": 5}])", 2, 1, R"(Step 1 failed: A step is { "tool": name, "arguments": {...} }.)", nullptr},
        {R"([{"tool": "list_open"}, {"tool": "list_open", "args": {}}])", 2, 2,
         R"(Step 2 (list_open) failed: Unknown key "args" in step 2. Accepted keys: tool, arguments, save.)",
         nullptr},
        {R"([{"tool": "list_open", "arguments": null}])", 2, 1,
         R"(Step 1 (list_open) failed: "arguments" must be an object.)", nullptr},
        {R"([{"tool": "list_open", "arguments": []}])", 2, 1,
         R"(Step 1 (list_open) failed: "arguments" must be an object.)", nullptr},
        {R"([{"tool": "open_file", "arguments": {"path": "${later}"}}, {"tool": "list_open", "save": {"later": ""}}])",
         4, 1,
         R"(Step 1 (open_file) failed: The variable ${later} is not set (--set later=value, or "save" in an earlier step).)",
         nullptr},
        {R"([{"tool": "list_open"}, {"tool": "list_open", "save": ["h"]}])", 2, 2,
         R"(Step 2 (list_open) failed: "save" must be an object of variable names and result paths.)", nullptr},
        {R"([{"tool": "list_open", "save": {"h": 0}}])", 2, 1,
         R"(Step 1 (list_open) failed: "save": the path of "h" must be text.)", nullptr},
        {R"([{"tool": "list_open", "save": {"1h": ""}}])", 2, 1,
         R"(Step 1 (list_open) failed: "save": "1h" is not a variable name.)", nullptr},
        {R"([{"tool": "list_open"}, {"tool": "new_file", "arguments": {"rate": 48000}}])", 4, 2, nullptr, nullptr},
        {R"([{"tool": "list_open", "save": {"h": "handle"}}])", 4, 1,
         R"(Step 1 (list_open) failed: "save": the result has no value at "handle".)", nullptr},
        {R"([{"tool": "list_open"}, {"tool": "Open_file", "arguments": {"path": "x"}}])", 4, 2, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        const ScriptRun done = run(c.steps);
        EXPECT_EQ(done.outcome.code, c.code);
        if (c.message) {
            EXPECT_EQ(done.outcome.message.toStdString(), c.message);
        } else if (QByteArray(c.steps).contains("Open_file")) {
            EXPECT_TRUE(done.outcome.message.startsWith("Step 2 (Open_file) failed: Unknown tool \"Open_file\"."));
        } else {
            EXPECT_TRUE(done.outcome.message.startsWith("Step 2 (new_file) failed: Unknown key \"rate\" in new_file."))
                << done.outcome.message.toStdString();
        }
        ASSERT_FALSE(done.reports.isEmpty());
        // A malformed script runs nothing: the faulty step's report is the only one. A
        // call its tool refuses and a variable that nothing sets are found before the run
        // as well; only what fails when it runs follows the reports of the steps before.
        const bool beforeTheRun = !QByteArray(c.steps).contains("\"save\": {\"h\": \"handle\"}");
        EXPECT_EQ(done.reports.size(), beforeTheRun ? 1 : c.step);
        const QJsonObject last = QJsonDocument::fromJson(done.reports.last().toUtf8()).object();
        EXPECT_EQ(last.value("ok"), QJsonValue(false));
        EXPECT_EQ(last.value("step"), QJsonValue(c.step));
        if (c.lastReport) {
            EXPECT_EQ(done.reports.last().toStdString(), c.lastReport);
        }
    }
    EXPECT_EQ(run("[]").outcome.code, 0);
}

// A mistake in a late step is found before the steps before it write anything.
TEST_F(RunScriptTest, ALateTypoStopsTheScriptBeforeItsFirstStep)
{
    QTemporaryDir folder;
    const QString out = folder.filePath("out.wav");
    const QByteArray steps = QStringLiteral(R"([
        {"tool": "new_file", "arguments": {"sample_rate": 8000, "channel_count": 1}, "save": {"h": "handle"}},
        {"tool": "generate", "arguments": {"file": "${h}", "kind": "tone", "duration": "0.1s"}},
        {"tool": "export_file", "arguments": {"file": "${h}", "path": "%1"}},
        {"tool": "edit", "arguments": {"file": "${h}", "op": "gain", "gain_dbb": -3}}])")
                                 .arg(out)
                                 .toUtf8();
    const ScriptRun done = run(steps.constData());
    EXPECT_EQ(done.outcome.code, 4);
    EXPECT_TRUE(done.outcome.message.startsWith(R"(Step 4 (edit) failed: Unknown key "gain_dbb" in edit.)"))
        << done.outcome.message.toStdString();
    EXPECT_EQ(done.reports.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(session.call("list_open", {}).json.value("files").toArray().isEmpty());
}

// Every step's call is checked as its tool would read it before the first step runs: the
// schema's values, the calls inside a batch and the values "--set" gives, and what the
// tools read inside their objects (effects, their parameters and presets, rack effects).
// A script whose late step would be refused writes nothing and ends with 4, the step's
// report and the tool's own message. What a step before makes (a variable it saves, a
// preset it saves) is known only when that step has run, and is left to the tool.
TEST_F(RunScriptTest, CallsTheToolWouldRefuseStopTheScriptBeforeItsFirstStep)
{
    QTemporaryDir folder;
    const QString out = folder.filePath("d1.wav");
    const QString head = QStringLiteral(R"([
        {"tool": "new_file", "arguments": {"sample_rate": 8000, "channel_count": 1}, "save": {"h": "handle"}},
        {"tool": "generate", "arguments": {"file": "${h}", "kind": "tone", "duration": "0.1s"}},
        {"tool": "export_file", "arguments": {"file": "${h}", "path": "%1"}},)")
                             .arg(out);
    struct Case {
        const char *lastStep;
        Variables variables;
        const char *message; // nullptr: the message the tool gives the same call on its own
    };
    const Case cases[] = {
        {R"({"tool": "edit", "arguments": {"op": "Cut"}})", {},
         R"("op" must be one of: cut, copy, paste, mix_paste, delete, crop, silence, insert_silence, reverse, invert, trim_silence, delete_silence, fade_in, fade_out, gain, normalize, convert, heal, copy_to_new, paste_to_new.)"},
        {R"({"tool": "batch", "arguments": {"calls": [{"tool": "edit", "arguments": {"op": "gain", "gain_db": "-3"}}]}})",
         {}, R"(Call 1 of the batch (edit) failed, nothing was changed: "gain_db" of edit gain must be a number.)"},
        {R"({"tool": "tempo", "arguments": {"beat_unit": "${u}"}})", {{"u", QJsonValue(3)}},
         R"("beat_unit" must be 1, 2, 4, 8, 16 or 32.)"},
        {R"({"tool": "statistics", "arguments": {"rms_window_ms": "${w}"}})", {{"w", QJsonValue("fifty")}},
         R"("rms_window_ms" of statistics must be a number.)"},
        {R"({"tool": "rack", "arguments": {"action": "clear", "effects": []}})", {},
         R"("effects" and the gains belong to set; "range", "channels", "tail" and "bypass_after" to apply.)"},
        {R"({"tool": "edit", "arguments": {"op": "gain", "gain_db": 97}})", {},
         R"("gain_db" of edit gain must be between -200 and 96 (got 97).)"},
        // Values the generators read: each refused, and each with the same exit code.
        {R"({"tool": "generate", "arguments": {"kind": "tone", "params": {"frequency": -5}}})", {}, nullptr},
        {R"({"tool": "generate", "arguments": {"kind": "noise", "params": {"color": "L"}}})", {}, nullptr},
        {R"({"tool": "generate", "arguments": {"kind": "noise", "params": {"seed": 0.5}}})", {}, nullptr},
        // What the effect tools read inside their objects.
        {R"({"tool": "apply_effect", "arguments": {"effect": "amplifyy"}})", {}, nullptr},
        {R"({"tool": "apply_effect", "arguments": {"effect": "amplify", "params": {"gian": 3}}})", {}, nullptr},
        {R"({"tool": "apply_effect", "arguments": {"effect": "amplify", "params": {"gain": "3"}}})", {}, nullptr},
        {R"({"tool": "apply_effect", "arguments": {"effect": "noiseReduction", "params": {"fftSize": "3000"}}})", {}, nullptr},
        {R"({"tool": "apply_effect", "arguments": {"effect": "amplify", "preset": "No Such Preset"}})", {}, nullptr},
        {R"({"tool": "apply_rack", "arguments": {"rack_preset": "No Such Rack"}})", {}, nullptr},
        {R"({"tool": "apply_rack", "arguments": {"effects": [{"effect": "amplify"}, {"effect": "reverbb"}]}})", {}, nullptr},
        {R"({"tool": "apply_rack", "arguments": {"effects": [{"effect": "stretch"}]}})", {}, nullptr},
        {R"({"tool": "apply_rack", "arguments": {"effects": [{"effect": "amplify", "preset": "No Such Preset"}]}})", {},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastStep);
        QString expected = QString::fromUtf8(c.message);
        const QJsonObject lastStep = QJsonDocument::fromJson(c.lastStep).object();
        const QString tool = lastStep.value("tool").toString();
        if (!c.message) {
            // The tool's answer to the same call on a file of its own.
            HeadlessSession alone;
            McpServer server(alone);
            ASSERT_TRUE(alone.call("new_file", QJsonObject{{"sample_rate", 8000}, {"channel_count", 1}}).ok());
            ASSERT_TRUE(alone.call("generate", QJsonObject{{"kind", "tone"}, {"duration", "0.1s"}}).ok());
            const QJsonObject answer = server.callTool(tool, lastStep.value("arguments").toObject());
            ASSERT_TRUE(answer.value("isError").toBool());
            expected = resultText(answer);
        }
        const QByteArray steps = (head + QString::fromUtf8(c.lastStep) + QStringLiteral("]")).toUtf8();
        const ScriptRun done = run(steps.constData(), c.variables);
        EXPECT_EQ(done.outcome.code, 4);
        EXPECT_EQ(done.outcome.message, QStringLiteral("Step 4 (%1) failed: %2").arg(tool, expected));
        ASSERT_EQ(done.reports.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(done.reports.front().toUtf8()).object(),
                  (QJsonObject{{"step", 4}, {"tool", tool}, {"ok", false}, {"error", expected}}));
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_TRUE(session.call("list_open", {}).json.value("files").toArray().isEmpty());
    }

    // The same steps with a right value run through, the saved handle taking its place,
    // and a preset that a step saves is there for the step after it.
    const QByteArray good = (head + QStringLiteral(R"(
        {"tool": "presets", "arguments": {"action": "save", "effect": "amplify", "name": "Script Gain", "params": {"gain": -3}}},
        {"tool": "apply_effect", "arguments": {"file": "${h}", "effect": "amplify", "preset": "Script Gain"}},
        {"tool": "presets", "arguments": {"action": "delete", "effect": "amplify", "name": "Script Gain"}}])")).toUtf8();
    const ScriptRun done = run(good.constData());
    EXPECT_EQ(done.outcome.code, 0) << done.outcome.message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out));
}

// A key the step's action does not read is left alone whatever its value, in the check
// before the first step as in the step itself; in a batch's calls alike.
TEST_F(RunScriptTest, KeysTheActionDoesNotReadDoNotStopTheScript)
{
    const ScriptRun done = run(R"([
        {"tool": "new_file", "arguments": {"sample_rate": 8000, "channel_count": 1}, "save": {"h": "handle"}},
        {"tool": "generate", "arguments": {"file": "${h}", "kind": "tone", "duration": "0.1s"}},
        {"tool": "edit", "arguments": {"file": "${h}", "op": "fade_in", "range": [0, 400], "gain_db": 500, "curve": "cosine"}},
        {"tool": "edit", "arguments": {"file": "${h}", "op": "reverse", "lufs": 99, "repeat": -3, "curve": "bogus", "sample_rate": 5}},
        {"tool": "batch", "arguments": {"calls": [
            {"tool": "edit", "arguments": {"file": "${h}", "op": "invert", "threshold_db": 5, "bits": 7}},
            {"tool": "markers", "arguments": {"file": "${h}", "type": "bogus", "folder": 5}}]}},
        {"tool": "metadata", "arguments": {"file": "${h}", "action": "get", "year": 1999, "title": false}}
    ])");
    EXPECT_EQ(done.outcome.code, 0) << done.outcome.message.toStdString();
    EXPECT_EQ(done.reports.size(), 6);
}

// The "run" command: its command line, its file and where relative paths point.
TEST_F(RunScriptTest, RunCommandLineAndFile)
{
    QTemporaryDir folder;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return folder.filePath(name);
    };
    const QString good = write("good.json", R"({"tool": "list_open", "arguments": {}})");
    const QString failing = write("failing.json", R"([{"tool": "list_open"}, {"tool": "edit", "arguments": {"op": "${op}"}}])");
    const QString empty = write("empty.json", "[]");
    const QString noTool = write("notool.json", R"({"arguments": {}})");
    const QString broken = write("broken.json", "[{");
    const QString usage = "run takes one script file: wavelark-cli run SCRIPT.json [--set NAME=VALUE]...";
    const QString noSteps = R"(%1: expected a JSON list of tool calls [{"tool": ..., "arguments": {...}}])";
    struct Case {
        QStringList args;
        int code;
        int reports;
        QString err;
    };
    const Case cases[] = {
        {{good}, 0, 1, ""},
        {{"--set", "op=cut", failing, "--set", "op=copy"}, 4, 2,
         R"(Step 2 (edit) failed: No audio file is open: use open_file or new_file first.)"},
        {{failing}, 4, 1, R"(Step 2 (edit) failed: The variable ${op} is not set (--set op=value, or "save" in an earlier step).)"},
        {{good, "--set", "1x=2"}, 2, 0, "--set takes NAME=VALUE, e.g. --set input=take1.wav"},
        {{good, "--set"}, 2, 0, usage},
        {{good, good}, 2, 0, usage},
        {{"--json", good}, 2, 0, usage},
        {{}, 2, 0, usage},
        {{folder.filePath("missing.json")}, 2, 0, "Cannot read " + folder.filePath("missing.json") + ": No such file or directory"},
        {{folder.path()}, 2, 0, "Cannot read " + folder.path() + ": it is a folder"},
        {{broken}, 2, 0, broken + " is not JSON: unterminated object"},
        {{empty}, 2, 0, noSteps.arg(empty)},
        {{noTool}, 2, 0, noSteps.arg(noTool)},
    };
    const QString startFolder = QDir::currentPath();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList out, err;
        const Output io{[&](const QString &t) { out.append(t); }, [&](const QString &t) { err.append(t); }};
        EXPECT_EQ(runCommand("run", c.args, session, server, io), c.code);
        EXPECT_EQ(out.size(), c.reports);
        EXPECT_EQ(err.join('\n').toStdString(), c.err.toStdString());
        if (c.code == 0) {
            EXPECT_EQ(QDir::currentPath(), QDir(folder.path()).canonicalPath());
        }
        QDir::setCurrent(startFolder);
    }
}

// A run's steps into standard output, as the console program runs them: a stream holds nothing
// to replace, so export_file and mixdown write into it without "overwrite", byte for byte what
// they write into a file; the tools that cannot write into a stream say why in the one line of
// the failed step: a bounced file becomes a document, and a folder for many files is no stream.
TEST(RunScriptStreams, StreamTargetsWriteOrSayTheirTrueCause)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 24000, -6.0);
    const QString source = folder.filePath("tone.wav");
    ASSERT_TRUE(cv::test::writeFloatWav(source, {tone, tone}, 48000));
    const QString song = folder.filePath("song.cvaudio");
    std::string error;
    ASSERT_TRUE(cv::test::saveSessionOf(song, {source}, &error)) << error;
    const QString openFile = QStringLiteral(R"({"tool": "open_file", "arguments": {"path": "%1"}, "save": {"h": "handle"}})").arg(source);
    const QString openSong = QStringLiteral(R"({"tool": "open_session", "arguments": {"path": "%1"}})").arg(song);
    const auto script = [&folder](const QString &name, const QString &steps) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[" + steps + "]").toUtf8());
        return file.fileName();
    };

    struct Written {
        const char *name;
        QString steps; // "<out>" stands for the target
    };
    const Written written[] = {
        {"export_file", openFile + R"(, {"tool": "export_file", "arguments": {"path": "<out>", "format": "wav"}})"},
        {"mixdown", openSong + R"(, {"tool": "mixdown", "arguments": {"path": "<out>", "format": "flac"}})"},
    };
    for (const Written &w : written) {
        SCOPED_TRACE(w.name);
        const QString intoFile = folder.filePath(QStringLiteral("%1.out").arg(w.name));
        const cv::test::ProgramRun reference =
            cv::test::runProgram({"run", script("file.json", QString(w.steps).replace("<out>", intoFile))});
        ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
        const cv::test::ProgramRun run =
            cv::test::runProgram({"run", script("stream.json", QString(w.steps).replace("<out>", "/dev/stdout"))});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QByteArray expected = cv::test::fileBytes(intoFile);
        ASSERT_GT(expected.size(), 1000);
        EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes against " << expected.size();
    }

    const QString markRange =
        R"({"tool": "markers", "arguments": {"file": "${h}", "action": "add", "name": "r", "start": 0, "end": 100}})";
    struct Refused {
        const char *name;
        QString steps;
        QString failure; // the last line on standard error
    };
    const QString notAFolder = QStringLiteral("Cannot write into /dev/stdout: it is standard output, not a folder.");
    const Refused refused[] = {
        {"bounce to a file",
         openSong + R"(, {"tool": "bounce", "arguments": {"to": "file", "path": "/dev/stdout", "format": "wav"}})",
         "Step 2 (bounce) failed: /dev/stdout is a stream: a bounced file is opened as a document, which needs a file "
         "it can be read back from. Use mixdown to write into a stream."},
        {"markers export_ranges",
         openFile + ", " + markRange
             + R"(, {"tool": "markers", "arguments": {"file": "${h}", "action": "export_ranges", "folder": "/dev/stdout"}})",
         "Step 3 (markers) failed: " + notAFolder},
        {"batch_process",
         QStringLiteral(R"({"tool": "batch_process", "arguments": {"files": ["%1"], "effects": [{"effect": "invert"}], "folder": "-"}})")
             .arg(source),
         "Step 1 (batch_process) failed: " + notAFolder},
        {"match_loudness",
         QStringLiteral(R"({"tool": "match_loudness", "arguments": {"files": ["%1"], "folder": "/dev/stdout"}})").arg(source),
         "Step 1 (match_loudness) failed: " + notAFolder},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        const cv::test::ProgramRun run = cv::test::runProgram({"run", script("refused.json", r.steps)});
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.out.size(), 0) << run.out.left(300).toStdString();
        const QList<QByteArray> lines = run.err.trimmed().split('\n');
        EXPECT_EQ(lines.last().toStdString(), r.failure.toStdString()) << run.err.toStdString();
    }
}

// A step that writes into standard output sends the steps' reports to standard error, where
// the failure's own line follows: a failed step is said once, in that line, whether it failed
// when it ran or when the script was checked. Written to a file, the script keeps its reports
// on standard output, the failed step's among them.
TEST(RunScriptProgram, AFailedStepIsSaidOnceBesideTheStream)
{
    QTemporaryDir folder;
    const QString tone = folder.filePath("tone.wav");
    ASSERT_TRUE(cv::test::writeFloatWav(tone, {cv::test::sine(997.0, 48000, 4800, -12.0)}, 48000));
    const auto script = [&](const char *name, const char *last) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(R"([{"tool": "open_file", "arguments": {"path": "tone.wav"}},
                                  {"tool": "export_file", "arguments": {"path": "${out}", "format": "wav", "overwrite": true}},)")
                   + last + "]");
        return folder.filePath(name);
    };
    const QString atRun = script("run.json", R"({"tool": "edit", "arguments": {"file": "w9", "op": "reverse"}})");
    const QString atCheck = script("check.json", R"({"tool": "edit", "arguments": {"op": "nope"}})");
    const std::string noFile =
        "Step 3 (edit) failed: There is no open audio file \"w9\" (list_open shows what is open).";
    const std::string badOp = "Step 3 (edit) failed: \"op\" must be one of: cut, copy, paste, mix_paste, delete, crop, "
                              "silence, insert_silence, reverse, invert, trim_silence, delete_silence, fade_in, fade_out, "
                              "gain, normalize, convert, heal, copy_to_new, paste_to_new.";
    struct Case {
        const char *name;
        QString script;
        QString out;
        int reportsOnOut;     // report lines on standard output
        int reportsOnErr;     // report lines on standard error, before the failure's line
        std::string failure;  // the last line on standard error
    };
    const Case cases[] = {
        {"failed as it ran, into the stream", atRun, "/dev/stdout", 0, 2, noFile},
        {"failed at the check, into the stream", atCheck, "/dev/stdout", 0, 0, badOp},
        {"failed as it ran, into a file", atRun, folder.filePath("out.wav"), 3, 0, noFile},
        {"failed at the check, into a file", atCheck, folder.filePath("out.wav"), 1, 0, badOp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const cv::test::ProgramRun run = cv::test::runProgram({"run", c.script, "--set", "out=" + c.out});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4);
        QStringList err = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(err.isEmpty());
        EXPECT_EQ(err.takeLast().toStdString(), c.failure);
        EXPECT_EQ(err.size(), c.reportsOnErr) << err.join('\n').toStdString();
        for (const QString &line : err)
            EXPECT_TRUE(QJsonDocument::fromJson(line.toUtf8()).object().value("ok").toBool()) << line.toStdString();
        if (c.reportsOnOut > 0) {
            EXPECT_EQ(run.out.count('\n'), c.reportsOnOut) << run.out.toStdString();
        } else {
            EXPECT_TRUE(run.out.startsWith("RIFF") || run.out.isEmpty()) << run.out.left(200).toStdString();
        }
    }
}
