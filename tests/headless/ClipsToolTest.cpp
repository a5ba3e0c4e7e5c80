/*
 * Drives the "clips" tool with JSON arguments and checks its answers, its refusal texts and the
 * session data left behind. Arguments pass through the fixture's ok() or expectRefused(), and
 * results are read from the returned records or straight from data(). Set-up builds the session
 * anew for each test, but inside a test the calls build on one another, so later numbers depend on
 * the earlier moves, trims and deletions. Positions are frames at 48 kHz, which makes "1s" 48000.
 */
#include "SessionToolsSupport.h"

#include <QDir>

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

// "One" plays 0..48000 on Track 1, "Two" 48000..72000 on Track 2 (48 kHz).
class ClipsToolTest : public test::SessionToolsFixture
{
protected:
    // The base fixture must be set up before build() fills the session; every test then starts
    // with the two clips described above.
    void SetUp() override
    {
        SessionToolsFixture::SetUp();
        build();
    }
    // Looks the clip up anew at each use, so no reference is held across a call that may change
    // the clips. The result is dereferenced unchecked: the name must exist.
    const model::Clip &clip(const char *name) { return *data()->clip(clipId(name)); }
    QJsonObject clips(const char *args) { return ok("clips", args); }
};

// Keeps the order of the records, so comparing with an expected list checks the order of the
// answer as well as its content.
QList<qint64> ids(const QJsonArray &records)
{
    QList<qint64> list;
    for (const QJsonValue &record : records)
        list.append(record["id"].toInteger());
    return list;
}

} // namespace

// The cases share one session, so a refused call that changed something could upset the cases
// after it. Whole messages are compared, which ties this table to the exact wording, including the
// lists of accepted actions, keys and tracks.
TEST_F(ClipsToolTest, Refusals)
{
    // The tail shared by the messages about negative times, for "at" as well as for the length
    // inside a fade.
    const QString times = " Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", \"1:02.500\", \"start\", "
                          "\"end\" or a marker name.";
    // The message shows the path with the platform's separators, while the argument is sent with
    // the path as filePath() gives it.
    const QString missing = QDir::toNativeSeparators(filePath("gone.wav"));
    // A marker without an end, needed by the last case: a point cannot serve as the range of
    // ripple_delete.
    ok("session_markers", "{\"action\": \"add\", \"name\": \"Cue\", \"start\": 10}");
    // Written by QJsonDocument so that the path is escaped correctly. The byte arrays are named
    // variables because constData() only lends a pointer, which must stay valid until the table
    // has been run.
    const QByteArray addMissing = QJsonDocument(QJsonObject{{"action", "add"}, {"track", 1}, {"path", filePath("gone.wav")}})
                                      .toJson(QJsonDocument::Compact);
    // An empty name makes filePath() give the test folder itself, so the path exists but cannot be
    // opened as a file.
    const QByteArray addFolder = QJsonDocument(QJsonObject{{"action", "add"}, {"track", 1}, {"path", filePath("")}})
                                     .toJson(QJsonDocument::Compact);
    // Dropping the last character removes the closing brace; the lines below add their own keys
    // and close the object again.
    const QByteArray one = QJsonDocument(QJsonObject{{"action", "add"}, {"track", 1}, {"path", filePath("one.wav")}})
                               .toJson(QJsonDocument::Compact)
                               .chopped(1);
    // From offset 1000 a file of 48000 frames has 47000 left, the limit named in the message. A
    // length of zero gets the same refusal as one that is too long.
    const QByteArray lengthZero = one + ", \"source_offset\": 1000, \"length\": 0}";
    // One frame more than the file holds, with the offset left at its default, so the limit is the
    // full 48000.
    const QByteArray lengthOver = one + ", \"length\": 48001}";
    // "1s" is 48000 frames, exactly the file's length: an offset at the end already counts as past
    // it, since no frame would be left to play.
    const QByteArray offsetEnd = one + ", \"source_offset\": \"1s\"}";
    const QByteArray negative = one + ", \"at\": \"-1s\"}";
    // Some cases also fix which check wins. "Modify" fails because action names are
    // case-sensitive, an unknown id in "clips" is refused although "clip" names a real one, and a
    // bus or master track is reported before the missing x.wav.
    const Refusal cases[] = {
        {"clips", "{\"action\": \"Modify\", \"clip\": 1}",
         "\"action\" must be one of: list, add, modify, move, trim, split, slip, delete, duplicate, group, ungroup, "
         "ripple_delete."},
        {"clips", "{\"action\": \"list\", \"track\": \"Nope\"}",
         "There is no track \"Nope\". Tracks (id and name): 1 \"Track 1\", 2 \"Track 2\", 4 \"Bus\", 3 \"Master\"."},
        {"clips", "{\"action\": \"modify\", \"gain_db\": 1}", "\"clip\" or \"clips\" is needed."},
        {"clips", "{\"action\": \"modify\", \"clips\": [99], \"clip\": \"One\"}",
         "There is no clip 99 (clips list shows ids and names)."},
        {"clips", "{\"action\": \"add\", \"track\": \"Bus\", \"path\": \"x.wav\"}",
         "Clips go on audio tracks; \"Bus\" is a bus track."},
        {"clips", "{\"action\": \"add\", \"track\": \"master\", \"path\": \"x.wav\"}",
         "Clips go on audio tracks; \"Master\" is a master track."},
        {"clips", "{\"action\": \"add\", \"track\": 1}", "clips add needs \"path\"."},
        {"clips", addMissing.constData(), "There is no file at " + missing},
        {"clips", addFolder.constData(),
         "Cannot open \"" + QDir::toNativeSeparators(QDir(filePath("")).absolutePath()) + "\": it is a folder, not a file."},
        {"clips", "{\"action\": \"add\", \"track\": 1, \"path\": 5}", "\"path\" of clips add must be a string."},
        {"clips", lengthZero.constData(), "\"length\" must fit the file: at most 47000 frames from that offset."},
        {"clips", lengthOver.constData(), "\"length\" must fit the file: at most 48000 frames from that offset."},
        {"clips", offsetEnd.constData(), "\"source_offset\" is past the end of the file (48000 frames at the session rate)."},
        {"clips", negative.constData(), "\"at\": a time cannot be negative." + times},
        {"clips", "{\"action\": \"modify\", \"clips\": [\"One\", \"Two\"], \"name\": \"X\"}", "\"name\" names one clip."},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"gain_db\": 41, \"mute\": true}",
         "\"gain_db\" of the clip must be between -200 and 40 (got 41)."},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"fade_in\": \"2s\"}",
         "\"fade_in\" is longer than the clip (48000 frames)."},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"fade_out\": {\"curve\": \"Cosine\"}}",
         "\"curve\" of \"fade_out\" must be \"linear\", \"logarithmic\" or \"cosine\"."},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"fade_in\": {\"len\": 1}}",
         "Unknown key \"len\" in \"fade_in\". Accepted keys: length, curve, amount, equal_power."},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"fade_in\": {\"length\": \"-1s\"}}",
         "\"length\" of \"fade_in\": a time cannot be negative." + times},
        {"clips", "{\"action\": \"modify\", \"clip\": \"One\", \"stretch_quality\": \"best\"}",
         "\"stretch_quality\" of the clip must be one of: realtime, high."},
        {"clips", "{\"action\": \"move\", \"clip\": \"One\"}", "move needs \"to\", \"delta\" or \"track\"."},
        {"clips", "{\"action\": \"move\", \"clip\": \"Two\", \"delta\": \"-2s\"}",
         "The clips cannot move there (a clip would start before 0, or is locked)."},
        {"clips", "{\"action\": \"move\", \"clip\": \"Two\", \"track\": \"Bus\"}", "Clips go on audio tracks."},
        {"clips", "{\"action\": \"trim\", \"clips\": [\"One\", \"Two\"], \"start\": 10}", "trim takes one clip."},
        {"clips", "{\"action\": \"trim\", \"clip\": \"One\"}", "trim needs \"start\" and / or \"end\" (timeline times)."},
        {"clips", "{\"action\": \"split\"}", "split needs \"at\"."},
        {"clips", "{\"action\": \"split\", \"clip\": \"One\", \"at\": \"1.2s\"}", "No clip can be split at that position."},
        {"clips", "{\"action\": \"slip\", \"clips\": [\"One\", \"Two\"]}", "slip takes one clip."},
        {"clips", "{\"action\": \"slip\", \"clip\": \"One\"}", "slip needs \"delta\"."},
        {"clips", "{\"action\": \"delete\", \"clip\": \"One\", \"ripple\": \"yes\"}",
         "\"ripple\" of clips delete must be true or false."},
        {"clips", "{\"action\": \"group\", \"clip\": \"One\"}", "Select two or more clips to group."},
        {"clips", "{\"action\": \"ripple_delete\"}", "ripple_delete needs \"range\": the time to remove."},
        {"clips", "{\"action\": \"ripple_delete\", \"range\": [\"2s\", \"2s\"]}", "\"range\" is empty."},
        {"clips", "{\"action\": \"ripple_delete\", \"range\": \"Cue\"}", "\"range\": the marker \"Cue\" is a point, not a range."},
    };
    EXPECT_REFUSALS(cases);
    // The case with a gain of 41 also asked for mute. The clip is still unmuted, so a refused
    // modify applies none of its values, not even the valid ones.
    EXPECT_FALSE(clip("One").mute);
}

TEST_F(ClipsToolTest, ListAddAndModify)
{
    // Without an action the tool lists, here in the order One, Two.
    EXPECT_EQ(ids(clips("{}")["clips"].toArray()), (QList<qint64>{qint64(clipId("One")), qint64(clipId("Two"))}));
    // A bus can hold no clips, yet listing it gives an empty array and not the refusal that add
    // gives.
    EXPECT_EQ(clips("{\"track\": \"Bus\"}")["clips"].toArray().size(), 0);
    EXPECT_EQ(ids(clips("{\"track\": 2}")["clips"].toArray()), QList<qint64>{qint64(clipId("Two"))});

    // A cut of the file, named and faded in the same step; the file's last 47000 frames fit.
    const QJsonObject added =
        ok("clips", QJsonObject{{"action", "add"}, {"track", "Track 2"}, {"path", filePath("one.wav")}, {"at", "2s"},
                                {"source_offset", 1000}, {"length", 47000}, {"name", "Cut"},
                                {"fade_in", QJsonObject{{"length", "10ms"}, {"curve", "cosine"}, {"equal_power", true}}}});
    const QJsonObject cut = added["clips"][0].toObject();
    EXPECT_EQ(added["clip"].toInteger(), cut["id"].toInteger());
    // The end is 96000 + 47000 = 143000, and the 10 ms fade is 480 frames. The text comparison
    // also fixes which keys are absent: mute, lock, stretch and fade amount are left out while
    // unset, but a gain of 0 is written. QJsonObject sorts its keys, so the text is stable.
    EXPECT_EQ(test::compact(cut),
              "{\"end\":143000,\"fade_in\":{\"curve\":\"cosine\",\"equal_power\":true,\"length\":480,\"seconds\":0.01},"
              "\"gain_db\":0,\"id\":" + std::to_string(cut["id"].toInteger())
                  + ",\"length_seconds\":0.9791666666666666,\"name\":\"Cut\",\"path\":\""
                  + filePath("one.wav").toStdString()
                  + "\",\"source_offset\":1000,\"start\":96000,\"start_seconds\":2,\"track\":\"Track 2\",\"track_id\":2}");
    // The new clip ends after "Two" (72000), so its end sets the session's duration.
    EXPECT_EQ(added["duration_seconds"].toDouble(), 143000.0 / 48000);
    EXPECT_EQ(data()->media.size(), 2); // the file's medium is reused

    // The amount alone keeps the fade's length and curve; pitch cents alone keep the semitones.
    ok("clips", "{\"action\": \"modify\", \"clip\": \"Cut\", \"fade_in\": {\"amount\": 0.5}, \"pitch_semitones\": 3}");
    // The lock arrives together with the gain and the stretch and does not keep them from being
    // applied.
    const QJsonObject modified = clips("{\"action\": \"modify\", \"clips\": [\"Cut\"], \"pitch_cents\": -20, \"gain_db\": "
                                       "-6, \"locked\": true, \"mute\": true, \"stretch\": 2}")["clips"][0]
                                     .toObject();
    // Stretching by 2 scales the fade with the clip, from 480 to 960 frames. The amount comes from
    // the call before, the curve and equal power from the add.
    EXPECT_EQ(test::compact(modified["fade_in"].toObject()),
              "{\"amount\":0.5,\"curve\":\"cosine\",\"equal_power\":true,\"length\":960,\"seconds\":0.02}");
    // Set by the previous call; this one sent only the cents.
    EXPECT_EQ(modified["pitch_semitones"].toDouble(), 3);
    EXPECT_EQ(modified["pitch_cents"].toDouble(), -20);
    EXPECT_EQ(modified["gain_db"].toDouble(), -6);
    EXPECT_EQ(modified["stretch"].toDouble(), 2);
    EXPECT_EQ(modified["end"].toInteger() - modified["start"].toInteger(), 94000); // twice as long
    EXPECT_TRUE(modified["locked"].toBool());
    EXPECT_TRUE(modified["mute"].toBool());
}

TEST_F(ClipsToolTest, MovingTrimmingSplittingSlipping)
{
    // The earliest clip lands at "to", the other keeps its distance; "to" wins over "delta".
    const QJsonArray moved = clips("{\"action\": \"move\", \"clips\": [\"Two\", \"One\"], \"to\": \"2s\", \"delta\": 5}")["clips"]
                           .toArray();
    // The answer follows the order of the request, "Two" first. "One" is the earliest and goes
    // from 0 to 96000, so "Two" shifts by the same 96000, from 48000 to 144000.
    EXPECT_EQ(moved[0]["start"].toInteger(), 144000);
    EXPECT_EQ(moved[1]["start"].toInteger(), 96000);
    // "track" alone keeps the times.
    const QJsonArray onTrack = clips("{\"action\": \"move\", \"clip\": \"One\", \"track\": \"Track 2\"}")["clips"].toArray();
    EXPECT_EQ(onTrack[0]["track"].toString().toStdString(), "Track 2");
    EXPECT_EQ(onTrack[0]["start"].toInteger(), 96000);
    // A locked clip in the selection stops a shift: nothing moves.
    ok("clips", "{\"action\": \"modify\", \"clip\": \"Two\", \"locked\": true}");
    expectRefused("clips", jsonObject("{\"action\": \"move\", \"clips\": [\"One\", \"Two\"], \"delta\": 10}"),
                  "The clips cannot move there (a clip would start before 0, or is locked).");
    // The lock refuses a trim as well, with a message of its own.
    expectRefused("clips", jsonObject("{\"action\": \"trim\", \"clip\": \"Two\", \"end\": \"2.5s\"}"), "The clip is locked.");
    // Modify still works on a locked clip; otherwise the lock could not be taken off.
    ok("clips", "{\"action\": \"modify\", \"clip\": \"Two\", \"locked\": false}");
    // Puts the clips back at 0 and 48000, now both on Track 1, which the trim and split below
    // count on.
    ok("clips", "{\"action\": \"move\", \"clips\": [\"One\", \"Two\"], \"to\": 0, \"track\": 1}");

    // An end before the start leaves one frame.
    EXPECT_EQ(clips("{\"action\": \"trim\", \"clip\": \"Two\", \"start\": \"1.1s\", \"end\": 0}")["clips"][0]["end"]
                  .toInteger(),
              52801);
    // The start moved from 48000 to 52800, so the source offset advances by the same 4800 frames
    // and the audio stays in place on the timeline.
    EXPECT_EQ(clip("Two").sourceOffset, 4800);

    // Without clips every clip across the time is cut; only the right-hand parts answer.
    const QJsonObject split = clips("{\"action\": \"split\", \"at\": \"0.5s\"}");
    // 0.5 s is frame 24000, which lies inside "One" only; "Two" is now the single frame at 52800.
    // Asserted because the next lines read the first entry.
    ASSERT_EQ(split["created"].toArray().size(), 1);
    EXPECT_EQ(ids(split["clips"].toArray()), QList<qint64>{split["created"][0].toInteger()});
    EXPECT_EQ(split["clips"][0]["start"].toInteger(), 24000);
    // Both halves bear this name and both are 24000 long, so the check holds whichever one the
    // lookup returns.
    EXPECT_EQ(clip("One").length, 24000);

    // A looping clip slips around its medium: 0 + 60000 wraps to 12000 in 48000. Both
    // halves of the cut are named "One" now.
    expectRefused("clips", jsonObject("{\"action\": \"slip\", \"clip\": \"One\", \"delta\": 1}"),
                  "Several clips are named \"One\": use the id.");
    // Taken by id, since the name no longer singles out one clip; the left half is still the first
    // in the list.
    const QJsonValue left = qint64(data()->clips.front()->id);
    // Looping has to be on before the slip, because the delta goes beyond the medium. The wrap
    // uses the medium's 48000 frames, not the 24000 of the half clip.
    ok("clips", QJsonObject{{"action", "modify"}, {"clip", left}, {"loop", true}});
    EXPECT_EQ(ok("clips", QJsonObject{{"action", "slip"}, {"clip", left}, {"delta", 60000}})["clips"][0]["source_offset"]
                  .toInteger(),
              12000);
}

TEST_F(ClipsToolTest, DeletingDuplicatingGroupingAndRipples)
{
    // The ids are read before any copies are made, and the calls below address clips by id, never
    // by name.
    const qint64 one = clipId("One");
    const qint64 two = clipId("Two");
    // Takes the arguments by value, so adding the action changes only this copy.
    const auto call = [&](const char *action, QJsonObject args) {
        args.insert("action", action);
        return ok("clips", args);
    };
    // Copies follow the span of the selection: 0 .. 1.5 s.
    const QJsonObject copies = call("duplicate", {{"clips", QJsonArray{one, two}}});
    ASSERT_EQ(copies["created"].toArray().size(), 2);
    // The span of both clips is 72000 frames, and each copy is shifted by it: 0 to 72000 and 48000
    // to 120000.
    EXPECT_EQ(copies["clips"][0]["start"].toInteger(), 72000);
    EXPECT_EQ(copies["clips"][1]["start"].toInteger(), 120000);
    const qint64 copyOfOne = copies["created"][0].toInteger();
    // Five seconds back from 48000 would be before the session's start. Duplicate places the copy
    // at 0, where move refuses such a shift.
    EXPECT_EQ(call("duplicate", {{"clip", two}, {"delta", "-5s"}})["clips"][0]["start"].toInteger(), 0);

    const QJsonObject grouped = call("group", {{"clips", QJsonArray{one, two}}});
    EXPECT_EQ(grouped["clips"][0]["group"].toInteger(), grouped["group"].toInteger());
    // Leaving the group removes the key from the record altogether.
    EXPECT_FALSE(call("ungroup", {{"clip", one}})["clips"][0].toObject().contains("group"));

    // Ripple delete closes the gap on the clip's track; a locked clip stays and, alone, refuses.
    const QJsonObject rippled = call("delete", {{"clip", one}, {"ripple", true}});
    EXPECT_EQ(rippled["deleted"].toInt(), 1);
    EXPECT_EQ(rippled["clips"].toArray().size(), 0);
    // Removing "One" takes 48000 frames out of Track 1, so its copy moves from 72000 to 24000.
    EXPECT_EQ(data()->clip(copyOfOne)->start, 24000);
    call("modify", {{"clip", two}, {"locked", true}});
    expectRefused("clips", QJsonObject{{"action", "delete"}, {"clip", two}, {"ripple", true}}, "The clips are locked.");
    // The lock stops only the ripple: a plain delete removes the same locked clip.
    EXPECT_EQ(call("delete", {{"clips", QJsonArray{two}}})["deleted"].toInt(), 1);

    // A time range out of one track keeps the markers; out of all tracks they follow.
    ok("session_markers", "{\"action\": \"add\", \"name\": \"Late\", \"start\": \"2s\"}");
    // The first 12000 frames leave Track 1 alone, so the copy moves from 24000 to 12000 while the
    // marker stays at 96000.
    QJsonObject removed = call("ripple_delete", {{"range", QJsonArray{0, "0.25s"}}, {"tracks", QJsonArray{"Track 1"}}});
    EXPECT_EQ(test::compact(QJsonObject{{"r", removed["removed"]}}), "{\"r\":[0,12000]}");
    EXPECT_EQ(data()->clip(copyOfOne)->start, 12000);
    EXPECT_EQ(data()->markers.front().start, 96000);
    removed = call("ripple_delete", {{"range", QJsonArray{0, "0.25s"}}});
    // Without "tracks" the time goes from the whole session: the marker moves from 96000 to 84000
    // and the copy from 12000 to 0.
    EXPECT_EQ(data()->markers.front().start, 84000);
    EXPECT_EQ(data()->clip(copyOfOne)->start, 0);
    EXPECT_EQ(removed["duration_seconds"].toDouble(), double(data()->length()) / 48000);
    // After a ripple over all tracks the answer lists every clip left in the session, so its count
    // must match the model's.
    EXPECT_EQ(removed["clips"].toArray().size(), data()->clips.size());
}
