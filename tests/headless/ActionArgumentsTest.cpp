// The keys each action of a tool reads: the rows name only actions the tool has, and a key
// that the chosen action does not read is ignored as the tools ignore it.

#include "headless/ActionArguments.h"
#include "headless/ToolCatalogue.h"
#include "model/SessionFile.h"

#include "SessionToolsSupport.h"

#include <QSet>

namespace cv::test {

// Every action a row names is one of its tool's actions (a misspelt one would leave the key
// unread, or a refusal never made), the key that chooses the action is read by every
// action, and every key the tool accepts is read by one of them at least.
TEST(ActionArguments, CoverEveryActionAndEveryAcceptedKey)
{
    int tools = 0;
    for (const headless::ToolSpec &tool : headless::toolCatalogue()) {
        const headless::ToolParam *to = headless::findParam(tool, u"to");
        const QStringList words = tool.name == QLatin1String("bounce") ? to->choices : tool.actions;
        if (words.isEmpty()) {
            EXPECT_TRUE(headless::actionKey(tool.name).isEmpty()) << tool.name.toStdString();
            continue;
        }
        SCOPED_TRACE(tool.name.toStdString());
        ++tools;
        const auto expectActions = [&words](const QStringList &named, const QString &what) {
            for (const QString &action : named)
                EXPECT_TRUE(words.contains(action)) << what.toStdString() << ": " << action.toStdString();
        };
        for (const headless::ToolParam &row : tool.params) {
            expectActions(row.readBy, row.name);
            expectActions(row.neededBy, row.name);
        }
        expectActions(tool.groupsReadBy, QStringLiteral("the groups"));
        for (const headless::MisplacedKeys &rule : tool.misplaced)
            expectActions(rule.actions, rule.keys.join(' '));
        EXPECT_TRUE(headless::findParam(tool, headless::actionKey(tool.name))->readBy.isEmpty());
        QSet<QString> read;
        for (const QString &action : words)
            for (const QString &key : tool.acceptedKeys())
                if (headless::actionReads(tool.name, QJsonObject{{headless::actionKey(tool.name), action}}, key)
                    || !headless::findParam(tool, key)->whenKey.isEmpty())
                    read.insert(key);
        const QStringList accepted = tool.acceptedKeys();
        EXPECT_EQ(read, QSet<QString>(accepted.cbegin(), accepted.cend()));
    }
    EXPECT_EQ(tools, 16);
}

class IgnoredKeys : public SessionToolsFixture
{
};

// A key that the chosen action does not read is ignored: the call answers and changes the
// same as without it. The refusals the tools keep for misplaced keys are their own.
TEST_F(IgnoredKeys, AKeyTheActionDoesNotReadChangesNothing)
{
    build();
    ok("open_file", QJsonObject{{"path", makeWav(QStringLiteral("w.wav"))}});
    struct Case {
        const char *tool;
        const char *args;
        const char *ignored;
    };
    const Case cases[] = {
        {"edit", R"({"file": "w1", "op": "gain", "gain_db": -3, "curve": "cosine", "repeat": 4})", "curve repeat"},
        // Whatever the value: a key is judged only by an action that reads it.
        {"edit", R"({"file": "w1", "op": "fade_in", "range": [0, 4800], "gain_db": 500})", "gain_db"},
        {"edit", R"({"file": "w1", "op": "reverse", "lufs": 99, "repeat": -3, "curve": "bogus", "sample_rate": 5})",
         "lufs repeat curve sample_rate"},
        {"edit", R"({"file": "w1", "op": "gain", "gain_db": -1, "bits": 7, "mode": 3})", "bits mode"},
        {"edit", R"({"file": "w1", "op": "invert", "threshold_db": 5, "length": true})", "threshold_db length"},
        {"metadata", R"({"file": "w1", "action": "get", "title": "T", "year": 1999})", "title year"},
        {"markers", R"({"file": "w1", "folder": "out", "type": "bogus", "overwrite": "no", "format": 3})",
         "folder type overwrite format"},
        {"tracks", R"({"action": "list", "volume_db": 999, "kind": "master", "sends": 5})", "volume_db kind sends"},
        {"clips", R"({"action": "list", "gain_db": 999, "ripple": "yes", "stretch_quality": 4})",
         "gain_db ripple stretch_quality"},
        {"presets", R"({"action": "list", "name": "x", "params": 5, "effects": 6})", "name params effects"},
        {"automation", R"({"track": 1, "target": "volume", "send": "x", "effect": 0, "param": 5})", "send effect param"},
        {"clips", R"({"clip": "One"})", "clip"},
        {"tracks", R"({"action": "modify", "track": 1, "pan": 0.5, "kind": "bus", "index": 3})", "kind index"},
        {"track_effects", R"({"track": 1, "action": "options", "effect": "amplify"})", "effect"},
        {"envelopes", R"({"clip": "One", "action": "list", "times": [0]})", "times"},
        {"media", R"({"action": "list", "folder": "x"})", "folder"},
        {"favorites", R"({"steps": []})", "steps"},
        {"session_templates", R"({"session": "s1"})", "session"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        QJsonObject without = jsonObject(c.args);
        for (const QString &key : QString::fromLatin1(c.ignored).split(' '))
            without.remove(key);
        const QJsonObject given = ok(c.tool, c.args);
        const std::string after = model::sessionToJson(*data(), QString(), 0).toStdString();
        const QJsonObject fileAfter = ok("file_info", R"({"file": "w1"})");
        if (QLatin1String(c.tool) == QLatin1String("edit"))
            ok("undo", R"({"file": "w1"})");
        EXPECT_EQ(test::compact(ok(c.tool, without)), test::compact(given));
        EXPECT_EQ(model::sessionToJson(*data(), QString(), 0).toStdString(), after);
        EXPECT_EQ(test::compact(ok("file_info", R"({"file": "w1"})")), test::compact(fileAfter));
    }
    // A favorite's effect step takes the keys of a rack effect, and reads no wet / dry mix.
    EXPECT_EQ(ok("favorites", R"({"action": "save", "name": "f", "steps": [{"effect": "amplify", "mix": 5}]})")
                  .value("steps")
                  .toInt(),
              1);
    // Misplaced keys that an operation refuses itself.
    const QJsonObject before = ok("file_info", R"({"file": "w1"})");
    expectRefused("edit", jsonObject(R"({"file": "w1", "op": "gain", "gain_db": 3, "at": 10})"),
                  "\"at\" belongs to paste, mix_paste and insert_silence; gain takes \"range\".");
    expectRefused("edit", jsonObject(R"({"file": "w1", "op": "paste_to_new", "range": [0, 5]})"),
                  "paste_to_new takes only \"clipboard\".");
    expectRefused("bounce", jsonObject(R"({"to": "new_track", "path": "x.wav"})"), "\"path\" belongs to bounce to \"file\".");
    EXPECT_EQ(test::compact(ok("file_info", R"({"file": "w1"})")), test::compact(before));
}

} // namespace cv::test
