// A key that the chosen action of a tool does not read is refused before anything
// happens, with the keys that action takes; the table of those keys matches the catalogue.

#include "headless/ActionArguments.h"
#include "headless/ToolCatalogue.h"
#include "model/SessionFile.h"

#include "SessionToolsSupport.h"

#include <QSet>

namespace cv::test {

// Every action of every tool with actions is in the table, in the tool's order, and reads
// only keys the tool accepts; together they read every key the tool accepts.
TEST(ActionArguments, CoverEveryActionAndEveryAcceptedKey)
{
    int tools = 0;
    for (const headless::ToolSpec &tool : headless::toolCatalogue()) {
        const QList<headless::ActionArguments> &table = headless::actionArguments(tool.name);
        if (tool.actions.isEmpty() && tool.name != QLatin1String("bounce")) {
            EXPECT_TRUE(table.isEmpty()) << tool.name.toStdString();
            continue;
        }
        SCOPED_TRACE(tool.name.toStdString());
        ++tools;
        QStringList actions;
        QSet<QString> read;
        for (const headless::ActionArguments &entry : table) {
            actions.append(entry.action);
            EXPECT_TRUE(entry.keys.contains(headless::actionKey(tool.name))) << entry.action.toStdString();
            for (const QString &key : entry.keys) {
                EXPECT_TRUE(tool.acceptedKeys().contains(key)) << entry.action.toStdString() << ": " << key.toStdString();
                read.insert(key);
            }
        }
        if (tool.name == QLatin1String("bounce"))
            EXPECT_EQ(actions, (QStringList{"new_track", "in_place", "file"}));
        else
            EXPECT_EQ(actions, tool.actions);
        const QStringList accepted = tool.acceptedKeys();
        EXPECT_EQ(read, QSet<QString>(accepted.cbegin(), accepted.cend()));
    }
    EXPECT_EQ(tools, 16);
}

class ActionKeyRefusals : public SessionToolsFixture
{
};

// Each refused call names the key, the action and what it takes, and changes nothing.
TEST_F(ActionKeyRefusals, NameTheActionAndTheKeysItTakes)
{
    build();
    ok("open_file", QJsonObject{{"path", makeWav(QStringLiteral("w.wav"))}});
    struct Case {
        const char *tool;
        const char *args;
        QString message; // the whole message, or its start up to the list of keys
    };
    const Case cases[] = {
        {"clips", "{\"action\": \"add\", \"track\": 1, \"path\": \"p.wav\", \"start\": \"0.5s\"}",
         "\"start\" is not an argument of clips add, which takes: session, action, track, path, at, source_offset, "
         "length, name, gain_db, mute, locked, loop, fade_in, fade_out, auto_crossfade, stretch, pitch_semitones, "
         "pitch_cents, stretch_quality, color."},
        {"clips", "{\"clip\": \"One\"}", "\"clip\" is not an argument of clips list, which takes: session, action, track."},
        {"clips", "{\"action\": \"ripple_delete\", \"range\": [0, 10], \"clip\": \"One\"}",
         "\"clip\" is not an argument of clips ripple_delete, which takes: session, action, range, tracks."},
        {"edit", "{\"op\": \"gain\", \"gain_db\": 3, \"at\": 10}", "\"at\" is not an argument of edit gain, which takes: "},
        {"edit", "{\"op\": \"reverse\", \"clipboard\": 2}", "\"clipboard\" is not an argument of edit reverse, which takes: "},
        {"edit", "{\"op\": \"paste_to_new\", \"range\": [0, 5]}",
         "\"range\" is not an argument of edit paste_to_new, which takes: file, op, clipboard."},
        {"rack", "{\"effects\": []}", "\"effects\" is not an argument of rack get, which takes: file, action."},
        {"metadata", "{\"action\": \"get\", \"title\": \"T\"}",
         "\"title\" is not an argument of metadata get, which takes: file, action."},
        {"markers", "{\"folder\": \"out\"}", "\"folder\" is not an argument of markers list, which takes: file, action."},
        {"tracks", "{\"action\": \"duplicate\", \"track\": 1, \"name\": \"Copy\"}",
         "\"name\" is not an argument of tracks duplicate, which takes: session, action, track."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"times\": [0]}",
         "\"times\" is not an argument of envelopes set, which takes: session, clip, envelope, action, keyframes."},
        {"automation", "{\"track\": 1, \"target\": \"volume\", \"action\": \"remove_lane\", \"enabled\": false}",
         "\"enabled\" is not an argument of automation remove_lane, which takes: session, track, target, send, effect, "
         "param, action."},
        {"track_effects", "{\"track\": 1, \"action\": \"options\", \"effect\": \"amplify\"}",
         "\"effect\" is not an argument of track_effects options, which takes: session, track, action, pre_fader, "
         "rack_bypass, input_gain_db, output_gain_db."},
        {"session_markers", "{\"action\": \"merge\", \"marker\": 1}",
         "\"marker\" is not an argument of session_markers merge, which takes: session, action, markers."},
        {"media", "{\"action\": \"relink\", \"media\": \"a.wav\", \"path\": \"b.wav\", \"folder\": \"x\"}",
         "\"folder\" is not an argument of media relink, which takes: session, action, media, path."},
        {"favorites", "{\"steps\": []}", "\"steps\" is not an argument of favorites list, which takes: action."},
        {"presets", "{\"action\": \"delete\", \"name\": \"X\", \"params\": {}}",
         "\"params\" is not an argument of presets delete, which takes: action, effect, name."},
        {"session_templates", "{\"session\": \"s1\"}",
         "\"session\" is not an argument of session_templates list, which takes: action."},
        {"bounce", "{\"to\": \"IN_PLACE\", \"clips\": [\"One\"], \"path\": \"x.wav\"}",
         "\"path\" is not an argument of bounce in_place, which takes: session, to, clips, quality."},
        {"bounce", "{\"bits\": 16}", "\"bits\" is not an argument of bounce new_track, which takes: "},
    };
    const QStringList before = filesOnDisk();
    const QByteArray session = model::sessionToJson(*data(), QString(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const headless::HeadlessSession::Result result = call(c.tool, c.args);
        ASSERT_FALSE(result.ok());
        if (c.message.endsWith(QLatin1String("takes: ")))
            EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        else
            EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(filesOnDisk(), before);
    EXPECT_EQ(model::sessionToJson(*data(), QString(), 0), session);
}

// What an action reads passes, and a tag alone still means setting it.
TEST_F(ActionKeyRefusals, KeysOfTheChosenActionPass)
{
    build();
    ok("open_file", QJsonObject{{"path", makeWav(QStringLiteral("w.wav"))}});
    ok("clips", "{\"action\": \"trim\", \"clip\": \"One\", \"start\": \"0.5s\"}");
    EXPECT_EQ(data()->clip(clipId("One"))->start, 24000);
    const QJsonObject tagged = ok("metadata", "{\"title\": \"T\"}");
    EXPECT_EQ(tagged["metadata"]["title"].toString(), QStringLiteral("T"));
    ok("edit", "{\"op\": \"gain\", \"gain_db\": -3, \"range\": [0, 100], \"low_hz\": 100, \"high_hz\": 1000}");
    ok("bounce", "{\"to\": \"in_place\", \"clips\": [\"Two\"], \"quality\": \"best\"}");
}

} // namespace cv::test
