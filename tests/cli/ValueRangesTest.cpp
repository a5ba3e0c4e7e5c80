#include "CliTestSupport.h"

#include "cli/McpServer.h"
#include "cli/RunScript.h"

#include "headless/ActionArguments.h"
#include "headless/HeadlessSession.h"
#include "headless/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <map>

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
// by a batch and by a run script alike (which ends as its refused step would, with 4): the
// document keeps its undo history and the file on disk every byte. The edges themselves run.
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
        {"edit", R"({"op": "normalize", "peak_db": 0.5})", R"("peak_db" of edit normalize must be between -60 and 0 (got 0.5).)"},
        {"edit", R"({"op": "normalize", "peak_db": -61})", R"("peak_db" of edit normalize must be between -60 and 0 (got -61).)"},
        {"edit", R"({"op": "normalize", "peak_db": -60})", nullptr},
        {"apply_rack", R"({"effects": [{"effect": "amplify", "mix": -0.01}]})",
         R"("mix" of effect 1 of "effects" must be between 0 and 1 (got -0.01).)"},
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
                EXPECT_EQ(resultText(reply).toStdString(), "Call 2 of the batch (" + std::string(c.tool)
                                                               + ") failed, nothing was changed: " + c.refusal);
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
                EXPECT_EQ(outcome.code, 4);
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

// Where each bounded key is given: the arguments a call needs to reach the key, by
// "tool.key" or by tool for all of its keys. "$OUT" becomes a new path in the folder, "$DIR"
// a new folder, "$SRC" the tone, "$LONG" a second of it (loudness needs more than a
// quarter) and "$FX" / "$CLIPFX" the effects in the racks of track "A"
// and clip "One".
const std::map<QString, const char *> &boundCalls()
{
    static const std::map<QString, const char *> calls{
        {"new_file", "{}"},
        {"new_session", "{}"},
        {"statistics", R"({"file": "w1"})"},
        {"spectrum", R"({"file": "w1"})"},
        {"diagnostics", R"({"file": "w1"})"},
        {"render_waveform", R"({"file": "w1"})"},
        {"render_spectrogram", R"({"file": "w1"})"},
        {"render_spectrogram.min_db", R"({"file": "w1", "max_db": 20})"},
        {"render_spectrogram.max_db", R"({"file": "w1", "min_db": -200})"},
        {"select.low_hz", R"({"file": "w1", "high_hz": 4000})"},
        {"select.high_hz", R"({"file": "w1", "low_hz": 0})"},
        {"edit.low_hz", R"({"file": "w1", "op": "gain", "gain_db": -1, "high_hz": 4000})"},
        {"edit.high_hz", R"({"file": "w1", "op": "gain", "gain_db": -1, "low_hz": 0})"},
        {"edit.clipboard", R"({"file": "w1", "op": "copy", "range": [0, 16]})"},
        {"edit.gain_db", R"({"file": "w1", "op": "gain"})"},
        {"edit.peak_db", R"({"file": "w1", "op": "normalize"})"},
        {"edit.lufs", R"({"file": "w1", "op": "normalize"})"},
        {"edit.true_peak_db", R"({"file": "w1", "op": "normalize", "lufs": -16})"},
        {"edit.clipboard_gain_db", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.existing_gain_db", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.crossfade_ms", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.repeat", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.sample_rate", R"({"file": "w1", "op": "convert"})"},
        {"edit.channel_count", R"({"file": "w1", "op": "convert"})"},
        {"edit.threshold_db", R"({"file": "w1", "op": "trim_silence"})"},
        {"edit.min_silence_ms", R"({"file": "w1", "op": "trim_silence"})"},
        {"edit.keep_ms", R"({"file": "w1", "op": "trim_silence"})"},
        {"apply_effect", R"({"file": "w1", "effect": "amplify", "low_hz": 100, "high_hz": 2000})"},
        {"apply_effect.low_hz", R"({"file": "w1", "effect": "amplify", "high_hz": 4000})"},
        {"apply_effect.high_hz", R"({"file": "w1", "effect": "amplify", "low_hz": 0})"},
        {"apply_rack", R"({"file": "w1", "effects": [{"effect": "amplify"}]})"},
        {"rack", R"({"file": "w1", "action": "set"})"},
        {"save", R"({"file": "w1", "path": "$OUT"})"},
        {"export_file", R"({"file": "w1", "path": "$OUT"})"},
        {"markers", R"({"file": "w1", "action": "export_ranges", "folder": "$DIR"})"},
        {"match_loudness", R"({"files": "$LONG", "folder": "$DIR"})"},
        {"batch_process", R"({"files": "$SRC", "effects": [{"effect": "amplify"}], "folder": "$DIR"})"},
        {"mixdown", R"({"session": "s1", "path": "$OUT"})"},
        {"bounce", R"({"session": "s1", "to": "file", "path": "$OUT"})"},
        {"tracks", R"({"session": "s1", "action": "modify", "track": "A"})"},
        {"tracks.index", R"({"session": "s1", "action": "move", "track": "A"})"},
        {"clips", R"({"session": "s1", "action": "modify", "clip": "One"})"},
        {"automation.send", R"({"session": "s1", "track": "A", "target": "send_level", "action": "clear"})"},
        {"automation.effect",
         R"({"session": "s1", "track": "A", "target": "effect_param", "param": "gain", "action": "clear"})"},
        {"track_effects.instance", R"({"session": "s1", "track": "A", "action": "modify", "bypass": false})"},
        {"track_effects.mix", R"({"session": "s1", "track": "A", "action": "modify", "instance": $FX})"},
        {"track_effects.index", R"({"session": "s1", "track": "A", "action": "add", "effect": "amplify"})"},
        {"track_effects", R"({"session": "s1", "track": "A", "action": "options"})"},
        {"clip_effects.instance", R"({"session": "s1", "clip": "One", "action": "modify", "bypass": false})"},
        {"clip_effects.mix", R"({"session": "s1", "clip": "One", "action": "modify", "instance": $CLIPFX})"},
        {"clip_effects.index", R"({"session": "s1", "clip": "One", "action": "add", "effect": "amplify"})"},
        {"clip_effects", R"({"session": "s1", "clip": "One", "action": "options"})"},
        {"tempo", R"({"session": "s1"})"},
        {"undo", R"({"file": "w1"})"},
        {"redo", R"({"file": "w1"})"},
    };
    return calls;
}

// The bounded keys of nested objects, each in one call that carries such an object: "$OBJ"
// stands for the object, which holds `base` and the key.
struct NestedCall {
    const char *group;
    const char *key; // nullptr: every bounded key of the group not listed on its own
    const char *tool;
    const char *args;
    const char *base;
    const char *place; // the object as a refusal names it
};

const NestedCall nestedCalls[] = {
    {"rack_effect", nullptr, "apply_rack", R"({"file": "w1", "effects": [$OBJ]})", R"({"effect": "amplify"})",
     R"(effect 1 of "effects")"},
    {"favorite_step", "gain_db", "favorites", R"({"action": "save", "name": "f", "steps": [$OBJ]})",
     R"({"op": "gain"})", R"(step 1)"},
    {"favorite_step", nullptr, "favorites", R"({"action": "save", "name": "f", "steps": [$OBJ]})",
     R"({"op": "trim_silence"})", R"(step 1)"},
    {"convert", nullptr, "favorites", R"({"action": "save", "name": "f", "steps": [{"convert": $OBJ}]})", "{}",
     R"("convert" of step 1)"},
    {"send", nullptr, "tracks", R"({"session": "s1", "action": "modify", "track": "A", "sends": [$OBJ]})",
     R"({"target": "Bus"})", R"(send 1)"},
    {"fade", nullptr, "clips", R"({"session": "s1", "action": "modify", "clip": "One", "fade_in": $OBJ})",
     R"({"length": 100})", R"("fade_in")"},
    {"raw", nullptr, "open_file", R"({"path": "$RAW", "raw": $OBJ})", "{}", R"("raw")"},
};

QString jsonText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// The refusal of a value outside a row's bounds, worded as the published schema words it.
QString outsideMessage(const ToolParam &row, const QString &label, double value)
{
    // A row with words of its own for every number it does not take (whose text the refusal
    // tables hold).
    if (row.refusesEveryValue)
        return QString(row.refusal).replace(QLatin1String("%1"), label).replace(QLatin1String("%2"), jsonText(value));
    if (row.minimum && row.maximum)
        return QStringLiteral("\"%1\" of %2 must be between %3 and %4 (got %5).")
            .arg(row.name, label, jsonText(*row.minimum), jsonText(*row.maximum), jsonText(value));
    if (row.minimum)
        return QStringLiteral("\"%1\" of %2 must be at least %3 (got %4).").arg(row.name, label, jsonText(*row.minimum),
                                                                                jsonText(value));
    return QStringLiteral("\"%1\" of %2 must be at most %3 (got %4).").arg(row.name, label, jsonText(*row.maximum),
                                                                           jsonText(value));
}

// The place a tool's handler names in its messages about a key, where that is not the
// tool's name: the places the tools' descriptions give.
QString handlerPlace(const ToolSpec &tool, const QString &key, const QJsonObject &args)
{
    if (tool.groups.contains("export") && groupKeys("export").contains(key))
        return QStringLiteral("the export options");
    if ((key == "low_hz" || key == "high_hz") && QStringList{"select", "edit", "apply_effect"}.contains(tool.name))
        return QStringLiteral("the frequency band");
    if (tool.name == "edit")
        return "edit " + args.value("op").toString();
    static const std::map<QString, QString> places{
        {"rack.input_gain_db", "rack set"}, {"rack.output_gain_db", "rack set"},
        {"tracks.volume_db", "the track"},  {"tracks.pan", "the track"},
        {"tracks.index", "tracks move"},    {"clips.gain_db", "the clip"},
        {"clips.stretch", "the clip"},      {"clips.pitch_semitones", "the clip"},
        {"clips.pitch_cents", "the clip"},
    };
    const auto found = places.find(tool.name + "." + key);
    return found == places.end() ? tool.name : found->second;
}

// A bound that the tool takes and then refuses for a reason of the item, not of the range:
// "tool.key=value" and the tool's exact message.
const std::map<QString, QString> &otherRefusals()
{
    // Ranges of frequencies and levels must not be empty.
    const QString above = QStringLiteral("\"%1\" must be above \"%2\".");
    const QString noSend = QStringLiteral("The track has no send %1 (tracks list shows the sends).");
    const QString noTrackEffect =
        QStringLiteral("The track's rack has no effect instance %1 (track_effects list shows them).");
    const QString noInstance = QStringLiteral("The rack has no effect instance %1 (list shows them).");
    const QString tooShortToMeasure = QStringLiteral("The audio is silent or too short to measure its loudness.");
    static const std::map<QString, QString> refusals{
        {"spectrum.max_hz=0", above.arg("max_hz", "min_hz")},
        {"render_spectrogram.min_db=20", above.arg("max_db", "min_db")},
        {"render_spectrogram.max_db=-200", above.arg("max_db", "min_db")},
        {"select.high_hz=0", above.arg("high_hz", "low_hz")},
        {"edit.high_hz=0", above.arg("high_hz", "low_hz")},
        {"apply_effect.high_hz=0", above.arg("high_hz", "low_hz")},
        // A rack whose only effect is all dry changes nothing.
        {"apply_rack.mix=0", "The effects rack has no active effect."},
        // The set-up's quarter-second tone is shorter than one 400 ms gating block.
        {"edit.lufs=-40", tooShortToMeasure},
        {"edit.lufs=-5", tooShortToMeasure},
        {"edit.true_peak_db=-9", tooShortToMeasure},
        {"edit.true_peak_db=0", tooShortToMeasure},
        // Ids count up from 1 across a session, and the set-up's own took the first.
        {"automation.send=1", noSend.arg(1)},
        {"automation.send=2147483647", noSend.arg(2147483647)},
        {"automation.effect=1", noTrackEffect.arg(1)},
        {"automation.effect=2147483647", noTrackEffect.arg(2147483647)},
        {"track_effects.instance=1", noInstance.arg(1)},
        {"track_effects.instance=2147483647", noInstance.arg(2147483647)},
        {"clip_effects.instance=1", noInstance.arg(1)},
        {"clip_effects.instance=2147483647", noInstance.arg(2147483647)},
    };
    return refusals;
}

// A session of the console holding what every tool call of boundCalls reaches: the tone as
// w1 with a clipboard, a range marker and a rack of one bypassed effect, and a session s1 with track "A" sending to bus
// "Bus", clip "One" of the tone on "A", and an effect in the racks of both.
class ToolWorld
{
public:
    explicit ToolWorld(const QTemporaryDir &folder, const QString &tone) : m_folder(folder), m_tone(tone)
    {
        m_raw = folder.filePath("take.raw");
        QFile file(m_raw);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4000, '\0'));
        m_longTone = folder.filePath("long.wav");
        HeadlessSession maker;
        EXPECT_TRUE(maker.call("new_file", parseObject(R"({"sample_rate": 8000, "channel_count": 1})")).ok());
        EXPECT_TRUE(maker.call("generate", parseObject(R"({"kind": "tone", "duration": "1s"})")).ok());
        EXPECT_TRUE(maker.call("export_file", QJsonObject{{"path", m_longTone}}).ok());

        setUp("open_file", QJsonObject{{"path", tone}});
        setUp("edit", parseObject(R"({"file": "w1", "op": "copy", "range": [0, 16]})"));
        setUp("rack", parseObject(R"({"file": "w1", "action": "set", "effects": [{"effect": "amplify", "bypass": true}]})"));
        setUp("markers", parseObject(R"({"file": "w1", "action": "add", "name": "R", "start": 0, "end": 100})"));
        setUp("new_session", parseObject(R"({"name": "Song"})"));
        setUp("tracks", parseObject(R"({"session": "s1", "action": "add", "name": "A"})"));
        setUp("tracks", parseObject(R"({"session": "s1", "action": "add", "kind": "bus", "name": "Bus"})"));
        setUp("tracks", parseObject(R"({"session": "s1", "action": "modify", "track": "A", "sends": [{"target": "Bus"}]})"));
        setUp("clips", QJsonObject{{"session", "s1"}, {"action", "add"}, {"track", "A"}, {"path", tone}, {"name", "One"}});
        m_trackEffect =
            setUp("track_effects", parseObject(R"({"session": "s1", "track": "A", "action": "add", "effect": "amplify"})"))
                .value("instance")
                .toInteger();
        m_clipEffect =
            setUp("clip_effects", parseObject(R"({"session": "s1", "clip": "One", "action": "add", "effect": "amplify"})"))
                .value("instance")
                .toInteger();
    }

    HeadlessSession session;
    McpServer server{session};

    // The arguments of a call written with the place-holders of boundCalls.
    QJsonObject fill(QString args)
    {
        while (args.contains("$OUT"))
            args.replace(args.indexOf("$OUT"), 4, m_folder.filePath(QStringLiteral("out%1.wav").arg(++m_made)));
        while (args.contains("$DIR")) {
            const QString dir = m_folder.filePath(QStringLiteral("dir%1").arg(++m_made));
            QDir().mkpath(dir);
            args.replace(args.indexOf("$DIR"), 4, dir);
        }
        args.replace("$SRC", m_tone).replace("$LONG", m_longTone).replace("$RAW", m_raw);
        args.replace("$FX", QString::number(m_trackEffect)).replace("$CLIPFX", QString::number(m_clipEffect));
        return parseObject(args);
    }
    // What a refused call must leave as it was: the open items, the file and the session.
    // Which item is active is left out: naming an item to describe it makes it active.
    std::string state()
    {
        QJsonObject open = session.call("list_open", {}).json;
        open.remove("active");
        open.remove("export_formats");
        return cv::test::compactJson(QJsonArray{open, session.call("file_info", {{"file", "w1"}}).json,
                                                session.call("session_info", {{"session", "s1"}}).json});
    }

private:
    QJsonObject setUp(const char *tool, const QJsonObject &args)
    {
        const HeadlessSession::Result result = session.call(tool, args);
        EXPECT_TRUE(result.ok()) << tool << ": " << result.message.toStdString();
        return result.json;
    }

    const QTemporaryDir &m_folder;
    QString m_tone;
    QString m_raw;
    QString m_longTone;
    qint64 m_trackEffect = 0;
    qint64 m_clipEffect = 0;
    int m_made = 0;
};

// Every bounded key of every tool and of the objects they carry, through the MCP door, at
// each bound and just outside it: outside is refused with the bounds the key's row states
// and nothing of any file or session changes; the bound itself reaches the tool and runs.
// The rows being the handlers' bounds too, a range stated in one place cannot be refused
// or widened by the other.
TEST_F(ValueRangesTest, EveryBoundedKeyTakesItsBoundsAndRefusesJustOutside)
{
    ToolWorld world(folder, path);
    HeadlessSession &session = world.session;
    McpServer &server = world.server;
    const auto fill = [&world](const QString &args) { return world.fill(args); };
    const auto state = [&world] { return world.state(); };

    // One key at one value: just outside is refused, the bound runs.
    const auto check = [&](const QString &tool, const ToolParam &row, const QString &label,
                           const std::function<QJsonObject(double)> &call) {
        const double step = row.type == QLatin1String("integer") ? 1.0 : 0.001;
        for (const auto &[bound, outside] : {std::pair{row.minimum, row.minimum.value_or(0) - step},
                                             std::pair{row.maximum, row.maximum.value_or(0) + step}}) {
            if (!bound)
                continue;
            const QString name = QStringLiteral("%1.%2=%3").arg(tool, row.name, jsonText(*bound));
            SCOPED_TRACE(name.toStdString());
            const std::string before = state();
            const QJsonObject refused = server.callTool(tool, call(outside));
            EXPECT_TRUE(refused.value("isError").toBool());
            // The tool's handler alone, as if no check came before it, refuses the value in
            // the same words: the check names the place the handler names. A handler that
            // adds a bound of the item (a band up to the file's Nyquist frequency) names the
            // whole range, which the schema leaves open at one end.
            const ToolSpec *spec = findTool(tool);
            const QJsonObject args = call(outside);
            const QString direct =
                spec->picture ? spec->picture(session, args).message : spec->handler(session, args).message;
            if (row.maximum) {
                EXPECT_EQ(resultText(refused).toStdString(), outsideMessage(row, label, outside).toStdString());
            } else {
                EXPECT_TRUE(direct.startsWith(QStringLiteral("\"%1\" of %2 must be between 0 and ").arg(row.name, label)))
                    << direct.toStdString();
            }
            EXPECT_EQ(resultText(refused).toStdString(), direct.toStdString());
            EXPECT_EQ(state(), before);

            const QJsonObject taken = server.callTool(tool, call(*bound));
            const auto other = otherRefusals().find(name);
            if (other == otherRefusals().end()) {
                EXPECT_FALSE(taken.value("isError").toBool()) << resultText(taken).toStdString();
            } else {
                EXPECT_TRUE(taken.value("isError").toBool());
                EXPECT_EQ(resultText(taken).toStdString(), other->second.toStdString());
            }
        }
    };

    for (const ToolSpec &tool : toolCatalogue()) {
        QList<ToolParam> rows = tool.params;
        for (const QString &group : tool.groups)
            rows += findGroup(group)->fields;
        for (const ToolParam &row : rows) {
            if (!row.minimum && !row.maximum)
                continue;
            auto base = boundCalls().find(tool.name + QLatin1Char('.') + row.name);
            if (base == boundCalls().end())
                base = boundCalls().find(tool.name);
            if (base == boundCalls().end()) {
                ADD_FAILURE() << "no call reaches " << tool.name.toStdString() << "." << row.name.toStdString();
                continue;
            }
            const QJsonObject given = fill(QString::fromUtf8(base->second));
            check(tool.name, row, handlerPlace(tool, row.name, given), [&](double value) {
                QJsonObject args = fill(QString::fromUtf8(base->second));
                args.insert(row.name, value);
                return args;
            });
        }
    }
    for (const OptionGroup &group : optionGroups()) {
        QList<ToolParam> rows = group.fields;
        for (const QString &included : group.includes)
            rows += findGroup(included)->fields;
        for (const ToolParam &row : rows) {
            if (!row.minimum && !row.maximum)
                continue;
            const NestedCall *carrier = nullptr;
            for (const NestedCall &nested : nestedCalls) {
                if (group.name == QLatin1String(nested.group) && (!nested.key || row.name == QLatin1String(nested.key))
                    && (!carrier || !carrier->key))
                    carrier = &nested;
            }
            if (group.name == QLatin1String("export"))
                continue; // a group of the tools' own keys, checked with each of them above
            // A favorite's effect step has no wet / dry mix: its "mix" is read by nothing.
            if (group.name == QLatin1String("favorite_step") && row.name == QLatin1String("mix"))
                continue;
            if (!carrier) {
                ADD_FAILURE() << "no call carries " << group.name.toStdString() << "." << row.name.toStdString();
                continue;
            }
            check(QLatin1String(carrier->tool), row, QLatin1String(carrier->place), [&](double value) {
                QJsonObject object = parseObject(QString::fromUtf8(carrier->base));
                object.insert(row.name, value);
                QString args = QString::fromUtf8(carrier->args);
                args.replace("$OBJ", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
                return fill(args);
            });
        }
    }
}

// Where a key read as its one JSON type is reached, when the call of boundCalls for its tool
// does not read it: "tool.key" or the tool, with the place-holders of boundCalls.
const std::map<QString, const char *> &typedCalls()
{
    static const std::map<QString, const char *> calls{
        {"file_info", "{}"},
        {"select", R"({"file": "w1"})"},
        {"close", R"({"file": "w1"})"},
        {"generate", R"({"file": "w1", "kind": "tone", "duration": 8})"},
        {"edit.curve", R"({"file": "w1", "op": "fade_in"})"},
        {"edit.mode", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.invert", R"({"file": "w1", "op": "mix_paste", "at": 0})"},
        {"edit.linked", R"({"file": "w1", "op": "normalize"})"},
        {"edit.bits", R"({"file": "w1", "op": "convert"})"},
        {"edit.float", R"({"file": "w1", "op": "convert"})"},
        {"edit.resample_quality", R"({"file": "w1", "op": "convert", "sample_rate": 16000})"},
        {"apply_effect", R"({"file": "w1", "effect": "amplify"})"},
        {"apply_rack", R"({"file": "w1", "effects": [{"effect": "amplify"}]})"},
        {"rack.tail", R"({"file": "w1", "action": "apply"})"},
        {"rack.bypass_after", R"({"file": "w1", "action": "apply"})"},
        {"markers", R"({"file": "w1", "action": "add", "start": 0})"},
        {"markers.folder", R"({"file": "w1", "action": "export_ranges"})"},
        {"markers.export", R"({"file": "w1", "action": "export_ranges", "folder": "$DIR"})"},
        {"markers.name_template", R"({"file": "w1", "action": "export_ranges", "folder": "$DIR"})"},
        {"markers.overwrite", R"({"file": "w1", "action": "export_ranges", "folder": "$DIR"})"},
        {"metadata", R"({"file": "w1", "action": "set"})"},
        {"match_loudness", R"({"files": "$LONG", "folder": "$DIR"})"},
        {"batch_process", R"({"files": "$SRC", "effects": [{"effect": "amplify"}], "folder": "$DIR"})"},
        {"session_settings", R"({"session": "s1"})"},
        {"media.media", R"({"session": "s1", "action": "relink", "path": "$SRC"})"},
        {"media.path", R"({"session": "s1", "action": "relink", "media": "take.wav"})"},
        {"media", R"({"session": "s1", "action": "relink_folder", "folder": "$DIR"})"},
        {"tracks.kind", R"({"session": "s1", "action": "add"})"},
        {"clips.path", R"({"session": "s1", "action": "add", "track": "A"})"},
        {"clips.ripple", R"({"session": "s1", "action": "delete", "clip": "One"})"},
        {"envelopes", R"({"session": "s1", "clip": "One"})"},
        {"automation", R"({"session": "s1", "track": "A", "target": "volume"})"},
        {"automation.param", R"({"session": "s1", "track": "A", "target": "effect_param", "effect": $FX})"},
        {"session_markers", R"({"session": "s1", "action": "add", "start": 0})"},
        {"track_effects.bypass", R"({"session": "s1", "track": "A", "action": "modify", "instance": $FX})"},
        {"clip_effects.bypass", R"({"session": "s1", "clip": "One", "action": "modify", "instance": $CLIPFX})"},
        {"mixdown", R"({"session": "s1", "path": "$OUT"})"},
        {"bounce", R"({"session": "s1", "to": "file", "path": "$OUT"})"},
        {"bounce.to", R"({"session": "s1"})"},
    };
    return calls;
}

// Every key read as its one JSON type, given a value of another type, or a word that is none
// of its own, through the MCP door: refused in the very words its handler gives the same
// call on its own, and nothing of any file or session changes.
TEST_F(ValueRangesTest, AValueOfAnotherTypeIsRefusedInItsHandlersWords)
{
    ToolWorld world(folder, path);
    // The export options of a tool whose one action writes a file are reached through it.
    const auto base = [](const ToolSpec &tool, const QString &key) -> const char * {
        const bool exported = !tool.groupsReadBy.isEmpty() && groupKeys("export").contains(key);
        for (const QString &name : {tool.name + QLatin1Char('.') + (exported ? "export" : key), tool.name})
            for (const auto *calls : {&typedCalls(), &boundCalls()})
                if (const auto found = calls->find(name); found != calls->end())
                    return found->second;
        return nullptr;
    };
    int keys = 0;
    for (const ToolSpec &tool : toolCatalogue()) {
        QList<ToolParam> rows = tool.params;
        for (const QString &group : tool.groups)
            rows += findGroup(group)->fields;
        for (const ToolParam &row : rows) {
            if (row.reading != ArgReading::Typed)
                continue;
            SCOPED_TRACE(tool.name.toStdString() + "." + row.name.toStdString());
            const char *call = base(tool, row.name);
            if (!call) {
                ADD_FAILURE() << "no call reaches it";
                continue;
            }
            QList<QJsonValue> wrong{row.type == QLatin1String("string") ? QJsonValue(5) : QJsonValue("x")};
            if (row.type == QLatin1String("integer"))
                wrong.append(0.5);
            if (row.type == QLatin1String("string") && !row.choices.isEmpty())
                wrong.append("none of them");
            for (const QJsonValue &value : wrong) {
                QJsonObject args = world.fill(QString::fromUtf8(call));
                args.insert(row.name, value);
                SCOPED_TRACE(cv::test::compactJson(args));
                ASSERT_TRUE(actionReads(tool.name, args, row.name));
                const std::string before = world.state();
                const QJsonObject refused = world.server.callTool(tool.name, args);
                EXPECT_TRUE(refused.value("isError").toBool());
                const QString direct = tool.picture ? tool.picture(world.session, args).message
                                                    : tool.handler(world.session, args).message;
                EXPECT_EQ(resultText(refused).toStdString(), direct.toStdString());
                EXPECT_EQ(world.state(), before);
                ++keys;
            }
        }
    }
    EXPECT_GT(keys, 150);
}

} // namespace
