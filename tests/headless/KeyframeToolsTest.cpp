/*
 * Drives the envelopes and automation tools with JSON calls and compares their answers and
 * refusals text for text. The fixture prepares a send, an effect instance and a marker, and keeps
 * the first two ids for calls that must name them. One test walks a table of refused calls; the
 * other two are sequences in which a call works on the keyframes or lanes left by the calls before
 * it, so reordering their steps changes the expected results.
 */
#include "SessionToolsSupport.h"

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

// Session "Song" with clip "One" (1 s) and a bus; Track 1 sends to the bus and holds the
// effect "test.kinds" as instance `effect`.
class KeyframeToolsTest : public test::SessionToolsFixture
{
protected:
    // The track must get no automation lane here: one refusal relies on the pan lane being absent,
    // and the lane test starts by checking that the track has none.
    void SetUp() override
    {
        SessionToolsFixture::SetUp();
        build();
        // The id is read from the answer rather than assumed, since later calls address the send
        // by number. Index 0 is the send this call adds.
        send = ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\"}]}")
                   .value("track")["sends"][0]["send"]
                   .toInteger();
        effect = ok("track_effects", "{\"track\": 1, \"action\": \"add\", \"effect\": \"test.kinds\"}")["instance"]
                     .toInteger();
        // Frame 10 gives the marker a time that the automation tool resolves. The envelopes tool
        // refuses the same name although the marker exists, because clip keyframes are not placed
        // by session markers.
        ok("session_markers", "{\"action\": \"add\", \"name\": \"M\", \"start\": 10}");
    }
    // Wraps the keyframe array in an object so that it can go through the same compact printer as
    // whole answers. An answer without "keyframes" prints as {} and so does not pass for an empty
    // list, which prints as {"k":[]}.
    std::string keys(const QJsonObject &answer) { return test::compact(QJsonObject{{"k", answer["keyframes"]}}); }

    // Both ids are filled in by SetUp before each test body runs.
    qint64 send = 0;
    qint64 effect = 0;
};

} // namespace

TEST_F(KeyframeToolsTest, Refusals)
{
    // The tail of the message for an unreadable time, starting with a space because it is appended
    // directly to the sentence that names the bad time.
    const QString times = " Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", \"1:02.500\", \"start\", "
                          "\"end\" or a marker name.";
    // The arguments that contain run-time ids are built as named byte arrays because the table
    // stores only their constData() pointers; a temporary would be gone before the calls are made.
    // Adding 100 to the real id gives one that the track does not have.
    const QByteArray noSuchSend = QByteArray("{\"track\": 1, \"target\": \"send_level\", \"send\": ")
                                  + QByteArray::number(send + 100) + "}";
    // "curve" is refused with the list of parameters that can be automated, while "fixed" below
    // gets a message of its own and is missing from that list.
    const QByteArray curveParam = "{\"track\": 1, \"target\": \"effect_param\", \"effect\": " + QByteArray::number(effect)
                                  + ", \"param\": \"curve\"}";
    // The action is clear, so this shows that the parameter is checked even when no keyframe is
    // being written.
    const QByteArray fixedParam = "{\"track\": 1, \"target\": \"effect_param\", \"effect\": " + QByteArray::number(effect)
                                  + ", \"param\": \"fixed\", \"action\": \"clear\"}";
    const QByteArray numberParam = "{\"track\": 1, \"target\": \"effect_param\", \"effect\": " + QByteArray::number(effect)
                                   + ", \"param\": 5}";
    // The accepted values are 0 to 2, so 3 is the first whole number past the last choice.
    const QByteArray choiceTooHigh = "{\"track\": 1, \"target\": \"effect_param\", \"effect\": " + QByteArray::number(effect)
                                     + ", \"param\": \"shape\", \"action\": \"set\", \"keyframes\": [[0, 3]]}";
    const QByteArray gainTooHigh = "{\"track\": 1, \"target\": \"effect_param\", \"effect\": " + QByteArray::number(effect)
                                   + ", \"param\": \"gain\", \"action\": \"set\", \"keyframes\": [[0, 21]]}";
    // Each row is the tool, its arguments and the full message. Keyframes are counted from 1: in
    // [[0, 0], [1, 2]] for pan the first value fits and the second is above 1, so the message
    // names keyframe 2. Upper limits differ by target, which is why 41 is used for the clip volume
    // (limit 40 dB), 16 for the track volume (limit 15 dB) and 21 for the gain parameter (limit 20
    // dB).
    const Refusal cases[] = {
        {"envelopes", "{}", "envelopes needs \"clip\"."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"Set\"}", "\"action\" must be one of: list, set, add, remove, clear."},
        {"envelopes", "{\"clip\": \"One\", \"envelope\": \"gain\"}", "\"envelope\" of envelopes must be one of: volume, pan."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": []}",
         "\"keyframes\" must be a list of [time, value] pairs or {\"time\", \"value\", \"interp\"} objects."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": {}}",
         "\"keyframes\" must be a list of [time, value] pairs or {\"time\", \"value\", \"interp\"} objects."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, 41]]}",
         "The value of keyframe 1 must be a number between -200 and 40 dB."},
        {"envelopes", "{\"clip\": \"One\", \"envelope\": \"pan\", \"action\": \"add\", \"keyframes\": [[0, 0], [1, 2]]}",
         "The value of keyframe 2 must be a number between -1 and 1."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, \"3\"]]}",
         "The value of keyframe 1 must be a number between -200 and 40 dB."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, 0, \"Hold\"]]}",
         "\"interp\" of keyframe 1 must be \"linear\", \"hold\" or \"spline\"."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [{\"frame\": 0, \"value\": 0}]}",
         "Unknown key \"frame\" in keyframe 1. Accepted keys: time, value, interp."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, 0, \"hold\", 1]]}",
         "keyframe 1 must be [time, value] or {\"time\", \"value\", \"interp\"}."},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[\"M\", 0]]}",
         "the time of keyframe 1: \"M\" is not a time or a marker." + times},
        {"envelopes", "{\"clip\": \"One\", \"action\": \"remove\"}",
         "remove needs \"times\": the times of the keyframes to remove."},
        {"automation", "{}", "automation needs \"track\"."},
        {"automation", "{\"track\": 1, \"enabled\": true}",
         "automation list needs \"target\": volume, pan, mute, send_level or effect_param."},
        {"automation", "{\"track\": 1, \"action\": \"clear\"}",
         "automation clear needs \"target\": volume, pan, mute, send_level or effect_param."},
        {"automation", "{\"track\": 1, \"target\": \"gain\"}",
         "\"target\" of automation must be one of: volume, pan, mute, send_level, effect_param."},
        {"automation", "{\"track\": 1, \"target\": \"send_level\"}", "automation needs \"send\"."},
        {"automation", "{\"track\": 1, \"target\": \"send_level\", \"send\": 0}",
         "\"send\" of automation must be between 1 and 2147483647 (got 0)."},
        {"automation", noSuchSend.constData(),
         "The track has no send " + QString::number(send + 100) + " (tracks list shows the sends)."},
        {"automation", "{\"track\": 1, \"target\": \"effect_param\", \"param\": \"gain\"}", "automation needs \"effect\"."},
        {"automation", "{\"track\": 1, \"target\": \"effect_param\", \"effect\": 999, \"param\": \"gain\"}",
         "The track's rack has no effect instance 999 (track_effects list shows them)."},
        {"automation", curveParam.constData(),
         "test.kinds has no parameter \"curve\" that can be automated. Parameters: gain, steps, on, shape."},
        {"automation", fixedParam.constData(), "The parameter \"fixed\" cannot be automated."},
        {"automation", numberParam.constData(), "\"param\" of automation must be a string."},
        {"automation", choiceTooHigh.constData(), "The value of keyframe 1 must be a number between 0 and 2."},
        {"automation", gainTooHigh.constData(), "The value of keyframe 1 must be a number between -20 and 20 dB."},
        {"automation", "{\"track\": 1, \"target\": \"volume\", \"action\": \"set\", \"keyframes\": [[0, 16]]}",
         "The value of keyframe 1 must be a number between -200 and 15 dB."},
        {"automation", "{\"track\": 1, \"target\": \"pan\", \"action\": \"remove_lane\"}",
         "The track has no such automation lane."},
        {"automation", "{\"track\": 1, \"target\": \"pan\", \"action\": \"add\", \"enabled\": \"yes\", \"keyframes\": [[0, 0]]}",
         "\"enabled\" of automation must be true or false."},
    };
    EXPECT_REFUSALS(cases);
}

// The session runs at 48000 frames a second here, so "0.5s" comes back as frame 24000 and "1s" as
// 48000. The first call gives frame 0 twice, with the same value, so it shows that duplicates
// collapse but not which of them wins. A null interp counts as not given and yields linear.
TEST_F(KeyframeToolsTest, ClipEnvelopes)
{
    // Times count from the clip's start; the list comes back in time order, one key a frame.
    EXPECT_EQ(keys(ok("envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[\"1s\", 0], [0, -6], "
                                   "{\"time\": \"0.5s\", \"value\": -3, \"interp\": \"hold\"}, [0, -6, null]]}")),
              "{\"k\":[{\"interp\":\"linear\",\"seconds\":0,\"time\":0,\"value\":-6},{\"interp\":\"hold\",\"seconds\":0.5,"
              "\"time\":24000,\"value\":-3},{\"interp\":\"linear\",\"seconds\":1,\"time\":48000,\"value\":0}]}");
    // "add" replaces the key at the same frame.
    EXPECT_EQ(keys(ok("envelopes", "{\"clip\": \"One\", \"action\": \"add\", \"keyframes\": [[24000, 2, \"spline\"]]}")),
              "{\"k\":[{\"interp\":\"linear\",\"seconds\":0,\"time\":0,\"value\":-6},{\"interp\":\"spline\",\"seconds\":0.5,"
              "\"time\":24000,\"value\":2},{\"interp\":\"linear\",\"seconds\":1,\"time\":48000,\"value\":0}]}");
    // A time one frame off removes nothing, even beside a time that matches.
    expectRefused("envelopes", jsonObject("{\"clip\": \"One\", \"action\": \"remove\", \"times\": [0, 24001]}"),
                  "There is no keyframe at frame 24001.");
    // "end" is the clip's end: a range up to it keeps the key exactly there.
    EXPECT_EQ(keys(ok("envelopes", "{\"clip\": \"One\", \"action\": \"clear\", \"range\": [0, \"end\"]}")),
              "{\"k\":[{\"interp\":\"linear\",\"seconds\":1,\"time\":48000,\"value\":0}]}");
    // A single time may stand without a list. It removes the key at frame 48000, the one the range
    // clear left behind.
    EXPECT_EQ(keys(ok("envelopes", "{\"clip\": \"One\", \"action\": \"remove\", \"times\": \"1s\"}")), "{\"k\":[]}");
    // A key is put back first, so that the clear without a range has something to remove; on an
    // empty envelope the check would pass without proving anything.
    ok("envelopes", "{\"clip\": \"One\", \"action\": \"set\", \"keyframes\": [[0, 0]]}");
    EXPECT_EQ(keys(ok("envelopes", "{\"clip\": \"One\", \"action\": \"clear\"}")), "{\"k\":[]}");
    // No action is given, so this only lists. The clip's pan envelope has not been touched, and it
    // answers with an empty list instead of a refusal.
    const QJsonObject pan = ok("envelopes", "{\"clip\": \"Two\", \"envelope\": \"pan\"}");
    EXPECT_EQ(keys(pan), "{\"k\":[]}");
    EXPECT_EQ(pan["envelope"].toString().toStdString(), "pan");
    // The call names the clip, but the answer identifies it by id.
    EXPECT_EQ(pan["clip"].toInteger(), qint64(clipId("Two")));
}

// Lanes come back in the order they are made: volume, mute, shape, send level. The indexes 1, 2
// and 3 below depend on that order of calls.
TEST_F(KeyframeToolsTest, AutomationLanes)
{
    // Reporting a lane that is not there makes none; "enabled" makes it.
    EXPECT_TRUE(ok("automation", "{\"track\": 1, \"target\": \"Volume\"}")["lane"].toObject().isEmpty());
    // Looks at the session data itself, since an empty answer alone would not show whether a lane
    // had been made on the side.
    EXPECT_TRUE(data()->track(1)->lanes.isEmpty());
    const QJsonObject made = ok("automation", "{\"track\": 1, \"target\": \"volume\", \"enabled\": false}");
    // Position 1 is right after the opening brace: JSON object keys are printed in sorted order
    // and "enabled" comes first. If the text were missing, find would return npos and the check
    // would fail.
    EXPECT_EQ(test::compact(made["lanes"][0].toObject()).find("\"enabled\":false"), 1u);

    // Mute keys hold unless told; a choice parameter's keys too, within its choices.
    ok("automation", "{\"track\": \"Track 1\", \"target\": \"mute\", \"action\": \"set\", \"keyframes\": [[0, 1], "
                     "[\"1s\", 0, \"linear\"]]}");
    // The shape parameter has no lane yet, so "add" has to create it. No interp is given, which
    // lets the expected text below show the hold default.
    const QJsonObject choice = ok("automation", QJsonObject{{"track", 1}, {"target", "effect_param"}, {"effect", effect},
                                                            {"param", "shape"}, {"action", "add"},
                                                            {"keyframes", QJsonArray{QJsonArray{"M", 2}}}});
    const QJsonObject sendLane = ok("automation", QJsonObject{{"track", 1}, {"target", "send_level"}, {"send", send},
                                                              {"action", "set"},
                                                              {"keyframes", QJsonArray{QJsonArray{0, -200}}}});
    const QJsonArray lanes = sendLane["lanes"].toArray();
    // An assertion, not an expectation, because the lines below index into the list.
    ASSERT_EQ(lanes.size(), 4);
    // The lane id is taken from the answer, so everything except its number is compared literally.
    // The first key was given without interp and comes back as hold, the second keeps its explicit
    // linear.
    EXPECT_EQ(test::compact(lanes[1].toObject()),
              "{\"enabled\":true,\"keyframes\":[{\"interp\":\"hold\",\"seconds\":0,\"time\":0,\"value\":1},"
              "{\"interp\":\"linear\",\"seconds\":1,\"time\":48000,\"value\":0}],\"lane\":"
                  + std::to_string(lanes[1]["lane"].toInteger()) + ",\"target\":\"mute\"}");
    // A marker name is a time on the session timeline.
    EXPECT_EQ(test::compact(lanes[2].toObject()),
              "{\"effect\":" + std::to_string(effect) + ",\"enabled\":true,\"keyframes\":[{\"interp\":\"hold\","
              "\"seconds\":0.00020833333333333335,\"time\":10,\"value\":2}],\"lane\":"
                  + std::to_string(lanes[2]["lane"].toInteger()) + ",\"param\":\"shape\",\"target\":\"effect_param\"}");
    // The lane must name the same send that SetUp created, so that a track with several sends can
    // tell its lanes apart.
    EXPECT_EQ(lanes[3]["send"].toInteger(), send);
    EXPECT_EQ(sendLane["track"].toString().toStdString(), "Track 1");

    // With a target the answer holds one lane object under "lane", and that object holds its id
    // under "lane" too, hence the double lookup. Asking again must give the id the lane already
    // had.
    const QJsonObject one = ok("automation", "{\"track\": 1, \"target\": \"mute\"}");
    EXPECT_EQ(one["lane"]["lane"].toInteger(), lanes[1]["lane"].toInteger());
    // Of the four lanes only mute goes, which leaves three.
    EXPECT_EQ(ok("automation", "{\"track\": 1, \"target\": \"mute\", \"action\": \"remove_lane\"}")["lanes"]
                  .toArray()
                  .size(),
              3);
    // Without a target the tool lists the whole track. This separate call shows that the removal
    // lasted beyond the answer that reported it.
    EXPECT_EQ(ok("automation", "{\"track\": 1}")["lanes"].toArray().size(), 3);
}
