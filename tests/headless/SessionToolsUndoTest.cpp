/*
 * Checks what the session tools leave in the undo history. The first test runs a table of changing
 * calls, each of which must add exactly one step that a single undo takes back completely. The
 * second covers the opposite side: calls that change nothing add no step, and calls that fail
 * halfway leave neither changes nor steps. Both compare the whole session data, so a leftover
 * anywhere in it is noticed.
 */
#include "SessionToolsSupport.h"

using namespace cv;
using test::jsonObject;

namespace {

// Adds nothing of its own: the base `SetUp` stops at the empty tracks, so each test calls `build`
// itself before it names a clip or the bus.
class SessionToolsUndoTest : public test::SessionToolsFixture
{
};

} // namespace

// Each changing call of a session tool is one undo step under the tool's title, and that
// one step takes the whole call back. The media tool and the bounces record the steps the
// services make.
TEST_F(SessionToolsUndoTest, EveryChangeIsOneUndoStep)
{
    build();
    // Shares its file name with one.wav. The insert case brings it into the session, and the undo
    // takes it out again, so the later relink can still say just "one.wav" without being
    // ambiguous.
    const QString other = makeWav("other/one.wav", 2, 48000, 48000);
    // `setupTool` and `setupArgs` describe a call that prepares the session and is not itself
    // under test. `title` is the undo text expected after the tested call.
    struct Case {
        const char *setupTool; // may be null
        const char *setupArgs;
        const char *tool;
        QJsonObject args;
        const char *title;
    };
    // Every case undoes what it did, so each starts from the session as `build` left it and can
    // name "One", "Two" and "Bus" whatever came before. Three cases need a setup. The slip first
    // trims 4800 frames off the start of "One", which otherwise plays its whole file and has no
    // room to slip by 100. Ungroup needs a group, and removing unused media needs a medium that no
    // clip plays.
    const Case cases[] = {
        {nullptr, "", "session_settings", jsonObject("{\"name\": \"Other\", \"notes\": \"n\"}"), "Session Settings"},
        {nullptr, "", "tempo", jsonObject("{\"bpm\": 90, \"metronome\": true, \"count_in_bars\": 2}"), "Change Tempo"},
        {nullptr, "", "tracks", jsonObject("{\"action\": \"add\", \"kind\": \"bus\", \"volume_db\": -3, \"mute\": true}"),
         "Add Track"},
        {nullptr, "", "tracks",
         jsonObject("{\"action\": \"modify\", \"track\": \"Track 1\", \"volume_db\": -6, \"pan\": 0.5, \"output\": "
                    "\"Bus\", \"sends\": [{\"target\": \"Bus\"}], \"color\": \"#ff0000\"}"),
         "Edit Track"},
        {nullptr, "", "tracks", jsonObject("{\"action\": \"delete\", \"tracks\": [\"Track 2\", \"Bus\"]}"), "Delete Tracks"},
        {nullptr, "", "tracks", jsonObject("{\"action\": \"duplicate\", \"track\": 1}"), "Duplicate Track"},
        {nullptr, "", "tracks", jsonObject("{\"action\": \"move\", \"track\": \"Track 2\", \"index\": 0}"), "Reorder Tracks"},
        {nullptr, "", "clips",
         QJsonObject{{"action", "add"}, {"track", "Track 2"}, {"path", other}, {"at", "2s"}, {"fade_in", "0.1s"},
                     {"gain_db", -3}},
         "Insert Clip"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"modify\", \"clip\": \"One\", \"gain_db\": -3, \"locked\": true}"),
         "Edit Clip"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"move\", \"clips\": [\"One\", \"Two\"], \"to\": \"0.5s\"}"),
         "Move Clips"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"trim\", \"clip\": \"One\", \"start\": 100, \"end\": 40000}"),
         "Trim Clip"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"split\", \"at\": \"0.25s\"}"), "Split Clips"},
        {"clips", "{\"action\": \"trim\", \"clip\": \"One\", \"start\": 4800}", "clips",
         jsonObject("{\"action\": \"slip\", \"clip\": \"One\", \"delta\": -100}"), "Slip Clip"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"delete\", \"clips\": [\"One\"], \"ripple\": true}"),
         "Delete Clips"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"duplicate\", \"clip\": \"Two\"}"), "Duplicate Clips"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"group\", \"clips\": [\"One\", \"Two\"]}"), "Group Clips"},
        {"clips", "{\"action\": \"group\", \"clips\": [\"One\", \"Two\"]}", "clips",
         jsonObject("{\"action\": \"ungroup\", \"clip\": \"One\"}"), "Ungroup Clips"},
        {nullptr, "", "clips", jsonObject("{\"action\": \"ripple_delete\", \"range\": [0, \"0.5s\"]}"),
         "Ripple Delete Time"},
        {nullptr, "", "envelopes", jsonObject("{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, -6], [10, 0]]}"),
         "Edit Envelope"},
        {nullptr, "", "automation",
         jsonObject("{\"track\": \"Track 1\", \"target\": \"volume\", \"action\": \"set\", \"keyframes\": [[0, -3]]}"),
         "Edit Automation"},
        {nullptr, "", "track_effects",
         jsonObject("{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"test.kinds\", \"mix\": 0.5, \"bypass\": true}"),
         "Edit Effects"},
        {nullptr, "", "clip_effects",
         jsonObject("{\"clip\": \"One\", \"action\": \"add\", \"effect\": \"test.kinds\", \"params\": {\"gain\": 3}}"),
         "Edit Effects"},
        {nullptr, "", "session_markers",
         jsonObject("{\"action\": \"add\", \"markers\": [{\"name\": \"A\", \"start\": 0}, {\"name\": \"B\", \"start\": "
                    "\"1s\", \"end\": \"2s\"}]}"),
         "Edit Markers"},
        {"clips", "{\"action\": \"delete\", \"clip\": \"Two\"}", "media", jsonObject("{\"action\": \"remove_unused\"}"),
         "Remove Unused Media"},
        {nullptr, "", "media", QJsonObject{{"action", "relink"}, {"media", "one.wav"}, {"path", other}}, "Relink Media"},
        {nullptr, "", "bounce", jsonObject("{\"tracks\": [\"Track 1\"]}"), "Bounce to New Track"},
        {nullptr, "", "bounce", jsonObject("{\"to\": \"in_place\", \"clips\": [\"Two\"]}"), "Bounce in Place"},
    };
    for (const Case &c : cases) {
        // The tool name and arguments are added to any failure, since all cases fail at the same
        // lines.
        SCOPED_TRACE(std::string(c.tool).append(" ").append(test::compact(c.args)));
        if (c.setupTool)
            ok(c.setupTool, c.setupArgs);
        // Taken after the setup, because the undo of the tested call must return to the prepared
        // session and not to the one before it.
        const auto before = data();
        // Also read after the setup, whose own step must not be counted.
        const int steps = model()->historyIndex();
        const headless::HeadlessSession::Result result = call(c.tool, c.args);
        // Stops the test at once: after a failed call the undo below would take back a step that
        // belongs to something else.
        ASSERT_TRUE(result.ok()) << result.message.toStdString();
        // Without this a call that recorded a step but changed nothing would pass, since the
        // comparison after the undo would hold anyway.
        EXPECT_FALSE(*data() == *before);
        // A call that does several things, such as adding a bus with a volume and a mute, must
        // still count as one step.
        EXPECT_EQ(model()->historyIndex(), steps + 1);
        EXPECT_EQ(model()->undoText().toStdString(), c.title);
        ASSERT_TRUE(model()->undo());
        // The full comparison shows that the single step covered all parts of the call, for
        // instance the output, sends and colour of an edited track as well as its volume.
        EXPECT_TRUE(*data() == *before);
        if (c.setupTool) {
            // The setup was a step of its own, so a second undo is needed to give the next case
            // the built session. A setup that made more than one step would leave a remainder
            // behind.
            ASSERT_TRUE(model()->undo());
        }
    }
}

// A call that changes nothing takes no step, and a failure anywhere in a call takes
// back what the call did before it.
TEST_F(SessionToolsUndoTest, NoChangeNoStepAndFailuresTakeAllBack)
{
    build();
    // Read after `build`, whose calls have already made steps.
    const int steps = model()->historyIndex();
    // These four calls succeed but have nothing to change: the name the track already has, the
    // tempo a new session starts with, a modify without any values, and the session's own name.
    ok("tracks", "{\"action\": \"modify\", \"track\": \"Track 1\", \"name\": \"Track 1\"}");
    ok("tempo", "{\"bpm\": 120}");
    ok("clips", "{\"action\": \"modify\", \"clip\": \"One\"}");
    ok("session_settings", "{\"name\": \"Song\"}");
    // One check covers all four calls, since a step made by any of them would have moved the index
    // on. The refusals that follow need no count of their own, because `expectRefused` compares
    // the list of history texts and the session data.
    EXPECT_EQ(model()->historyIndex(), steps);

    // The new track and its volume were made before the bad colour was read.
    expectRefused("tracks", jsonObject("{\"action\": \"add\", \"volume_db\": -3, \"color\": \"red\"}"),
                  "\"color\" of the track must be \"#rrggbb\" (six hexadecimal digits), or \"\" for none.");
    // The clip was inserted, named and cut before its fade was found too long.
    expectRefused("clips",
                  QJsonObject{{"action", "add"}, {"track", "Track 2"}, {"path", filePath("one.wav")},
                              {"name", "New"}, {"length", 100}, {"fade_out", 200}},
                  "\"fade_out\" is longer than the clip (100 frames).");
    // The lane was made before the keyframe was refused.
    expectRefused("automation", jsonObject("{\"track\": 1, \"target\": \"mute\", \"action\": \"add\", \"keyframes\": [[0, 2]]}"),
                  "The value of keyframe 1 must be a number between 0 and 1.");
}
