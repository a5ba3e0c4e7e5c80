/*
 * Calls the track, clip, tempo and session tools with JSON arguments and compares their answers,
 * their refusals and the stored model. ok() hands back the answer of a call that must succeed,
 * expectRefused() and the Refusal tables pair a bad call with its message, and data() reads what
 * the session holds afterwards. Tests that need a bus and clips call build() first. Steps within a
 * test build on each other, so ids, names and positions in later checks depend on the earlier
 * calls.
 */
#include "SessionToolsSupport.h"

#include <QFile>

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

// Before build() the session holds tracks 1 and 2 and the master with id 3, so the bus that
// build() adds has id 4.
class TracksToolTest : public test::SessionToolsFixture
{
};

// Keeps the order of the answer, so comparing the list checks the order of the tracks along with
// their names.
QStringList names(const QJsonArray &tracks)
{
    QStringList list;
    for (const QJsonValue &track : tracks)
        list.append(track["name"].toString());
    return list;
}

} // namespace

TEST_F(TracksToolTest, Refusals)
{
    build();
    // The list that closes the message about an unknown track follows the order of the tracks, not
    // their ids: the bus with id 4 comes before the master with id 3, which stays at the bottom.
    const QString tracks = "Tracks (id and name): 1 \"Track 1\", 2 \"Track 2\", 4 \"Bus\", 3 \"Master\".";
    // The loop runs i from 0 to 16 and so makes 17 sends, one more than a track takes. They may
    // share one bus, as repeated targets are accepted, which leaves the count as the thing that is
    // wrong.
    QJsonArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QJsonObject{{"target", "Bus"}});
    // An action is matched with its case, so "List" is refused, while "master" finds the track
    // "Master". Messages count sends from 1: a mistake in the second object of the list is
    // reported as send 2.
    const Refusal cases[] = {
        {"tracks", "{\"action\": \"List\"}", "\"action\" must be one of: list, add, modify, delete, duplicate, move."},
        {"tracks", "{\"action\": \"add\", \"kind\": \"master\"}", "\"kind\" of tracks add must be one of: audio, bus."},
        {"tracks", "{\"action\": \"add\", \"kind\": \"bus\", \"volume_db\": 20}",
         "\"volume_db\" of the track must be between -200 and 15 (got 20)."},
        {"tracks", "{\"action\": \"add\", \"name\": 5}", "\"name\" of tracks add must be a string."},
        {"tracks", "{\"action\": \"modify\", \"volume_db\": 1}", "modify needs \"track\"."},
        {"tracks", "{\"action\": \"modify\", \"track\": \"Nope\"}", "There is no track \"Nope\". " + tracks},
        {"tracks", "{\"action\": \"modify\", \"track\": \"master\", \"output\": \"Bus\"}", "The master track is the output."},
        {"tracks", "{\"action\": \"modify\", \"track\": \"Bus\", \"output\": \"Bus\"}", "A bus cannot feed itself."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"output\": \"Track 2\"}",
         "\"output\" must be a bus track or \"master\"."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"automation_mode\": \"auto\"}",
         "\"automation_mode\" of the track must be one of: off, read, write, latch, touch."},
        {"tracks", "{\"action\": \"modify\", \"track\": \"Master\", \"layout\": \"mono\"}",
         "The master's channels are a session setting."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": {\"target\": \"Bus\"}}",
         "\"sends\" must be a list of send objects."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Track 2\"}]}",
         "send 1: \"target\" must be a bus track."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\"}, {\"level_db\": 0}]}",
         "send 2 needs \"target\"."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [1]}", "send 1 must be an object."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\", \"gain\": 1}]}",
         "Unknown key \"gain\" in send 1. Accepted keys: target, level_db, pan, pre_fader, enabled."},
        {"tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\", \"pan\": -2}]}",
         "\"pan\" of send 1 must be between -1 and 1 (got -2)."},
        {"tracks", "{\"action\": \"modify\", \"track\": \"Bus\", \"sends\": [{\"target\": \"Bus\"}]}",
         "A send goes to a bus."},
        {"tracks", "{\"action\": \"move\", \"track\": \"Master\", \"index\": 0}", "The master track stays at the bottom."},
        {"tracks", "{\"action\": \"move\", \"track\": 1}", "tracks move needs \"index\"."},
        {"tracks", "{\"action\": \"delete\", \"tracks\": [1, \"master\"]}", "The master track cannot be deleted."},
        {"tracks", "{\"action\": \"duplicate\", \"track\": \"Master\"}", "The master track cannot be duplicated."},
        {"session_settings", "{\"name\": 5}", "\"name\" of session_settings must be a string."},
        {"tempo", "{\"beat_unit\": 3}", "\"beat_unit\" must be 1, 2, 4, 8, 16 or 32."},
        // One wording for every number outside what the tempo map keeps.
        {"tempo", "{\"beat_unit\": 128}", "\"beat_unit\" must be 1, 2, 4, 8, 16 or 32."},
        {"tempo", "{\"beat_unit\": 0}", "\"beat_unit\" must be 1, 2, 4, 8, 16 or 32."},
        // The session keeps time signatures up to 32 / 32: more is refused, not changed.
        {"tempo", "{\"beat_unit\": 64}", "\"beat_unit\" must be 1, 2, 4, 8, 16 or 32."},
        {"tempo", "{\"beats_per_bar\": 33}", "\"beats_per_bar\" must be between 1 and 32 (got 33)."},
        {"tempo", "{\"beats_per_bar\": -1}", "\"beats_per_bar\" must be between 1 and 32 (got -1)."},
        {"tempo", "{\"beats_per_bar\": 2.5}", "\"beats_per_bar\" of tempo must be a whole number."},
        {"tempo", "{\"bpm\": 10}", "\"bpm\" of tempo must be between 20 and 400 (got 10)."},
        {"tempo", "{\"metronome_sound\": \"Click\"}", "\"metronome_sound\" of tempo must be one of: click, beep, sticks."},
        {"tempo", "{\"metronome\": 1}", "\"metronome\" of tempo must be true or false."},
    };
    EXPECT_REFUSALS(cases);
    expectRefused("tracks", QJsonObject{{"action", "modify"}, {"track", 1}, {"sends", seventeen}},
                  "A track has at most 16 sends.");
}

TEST_F(TracksToolTest, AddingPlacingAndRouting)
{
    build();
    // Only an absent "action" lists; one that is not text is none of the actions.
    EXPECT_EQ(names(ok("tracks")["tracks"].toArray()), QStringList({"Track 1", "Track 2", "Bus", "Master"}));
    for (const char *refused : {"{\"action\": 3}", "{\"action\": null}"}) {
        SCOPED_TRACE(refused);
        expectRefused("tracks", test::jsonObject(refused),
                      R"("action" must be one of: list, add, modify, delete, duplicate, move.)");
    }
    // Without "kind" the new track is audio, and index 0 puts it above Track 1. The mode is given
    // as "Touch" and answered in lower case, so its case does not matter, unlike that of the
    // action.
    QJsonObject added = ok("tracks", "{\"action\": \"add\", \"index\": 0, \"layout\": \"mono\", \"name\": \"Vox\", "
                                     "\"pan\": -0.5, \"solo_safe\": true, \"automation_mode\": \"Touch\"}");
    // The whole object is compared, so a key added to the answer or left out fails here too. There
    // is no "color" and no "sends" key, as the track has neither. Qt keeps the keys of a JSON
    // object sorted, which fixes their order in the text.
    EXPECT_EQ(test::compact(added["track"].toObject()),
              "{\"automation_mode\":\"touch\",\"clips\":0,\"id\":9,\"index\":0,\"kind\":\"audio\",\"layout\":\"Mono\","
              "\"mute\":false,\"name\":\"Vox\",\"output\":\"master\",\"pan\":-0.5,\"solo\":false,\"solo_safe\":true,"
              "\"volume_db\":0}");
    // An index past the end is taken as the last place above the master instead of being refused,
    // and an empty name asks for a made-up one: with "Bus" already there the new bus becomes "Bus
    // 2".
    added = ok("tracks", "{\"action\": \"add\", \"kind\": \"bus\", \"index\": 10000, \"name\": \"\"}");
    EXPECT_EQ(added.value("track")["name"].toString().toStdString(), "Bus 2");
    EXPECT_EQ(names(added["tracks"].toArray()), QStringList({"Vox", "Track 1", "Track 2", "Bus", "Bus 2", "Master"}));
    EXPECT_EQ(names(ok("tracks", "{\"action\": \"move\", \"track\": \"Vox\", \"index\": 10000}")["tracks"].toArray()),
              QStringList({"Track 1", "Track 2", "Bus", "Bus 2", "Vox", "Master"}));

    // Sends keep their ids where the target stays; a second send to the same bus is new.
    const qint64 kept = ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\"}]}")
                            .value("track")["sends"][0]["send"]
                            .toInteger();
    // The given list replaces the sends of the track. Its first entry takes over the send made
    // above; the second names the same bus by its id 4 and must get an id of its own; the third
    // goes to another bus.
    const QJsonArray sends = ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\", "
                                          "\"level_db\": -3, \"pre_fader\": true}, {\"target\": 4, \"enabled\": false}, "
                                          "{\"target\": \"Bus 2\"}]}").value("track")["sends"].toArray();
    ASSERT_EQ(sends.size(), 3);
    EXPECT_EQ(sends[0]["send"].toInteger(), kept);
    EXPECT_EQ(sends[0]["level_db"].toDouble(), -3);
    EXPECT_NE(sends[1]["send"].toInteger(), kept);
    EXPECT_FALSE(sends[1]["enabled"].toBool());
    EXPECT_EQ(sends[2]["target"].toString().toStdString(), "Bus 2");
    // Routing a bus into another, and back to the master by the keyword.
    EXPECT_EQ(ok("tracks", "{\"action\": \"modify\", \"track\": \"Bus\", \"output\": \"Bus 2\"}").value("track")["output"], "Bus 2");
    // Bus feeds Bus 2 since the call above, so routing Bus 2 back into Bus would close the circle.
    // Without that earlier call there would be no loop to refuse.
    expectRefused("tracks", jsonObject("{\"action\": \"modify\", \"track\": \"Bus 2\", \"output\": \"Bus\"}"),
                  "This routing would make a loop.");
    EXPECT_EQ(ok("tracks", "{\"action\": \"modify\", \"track\": \"Bus\", \"output\": \"MASTER\"}").value("track")["output"],
              "master");
    // The model stores the master as output 0, not as the id 3 of the master track.
    EXPECT_EQ(data()->track(4)->output, 0u);
    EXPECT_EQ(ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": []}").value("track").toObject().contains("sends"),
              false);

    // "track" and "tracks" are joined, and "Track 2" and 2 are the same track, so three references
    // delete two tracks. By now no track feeds or sends to Bus 2.
    const QJsonObject deleted = ok("tracks", "{\"action\": \"delete\", \"track\": \"Track 2\", \"tracks\": [2, \"Bus 2\"]}");
    EXPECT_EQ(deleted["deleted"].toInt(), 2);
    EXPECT_EQ(names(deleted["tracks"].toArray()), QStringList({"Track 1", "Bus", "Vox", "Master"}));
    const QJsonObject copy = ok("tracks", "{\"action\": \"duplicate\", \"track\": \"Track 1\"}").value("track").toObject();
    EXPECT_EQ(copy["name"].toString().toStdString(), "Track 1 Copy");
    EXPECT_EQ(copy["clips"].toInt(), 1);
}

// A colour is "#rrggbb" or nothing; anything else is refused and the colour stays.
TEST_F(TracksToolTest, ColoursOfTracksAndClips)
{
    build();
    ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"color\": \"#1a2B3c\"}");
    ok("clips", "{\"action\": \"modify\", \"clip\": \"One\", \"color\": \"#FF8000\"}");
    const QString track = R"("color" of the track must be "#rrggbb" (six hexadecimal digits), or "" for none.)";
    const QString clip = R"("color" of the clip must be "#rrggbb" (six hexadecimal digits), or "" for none.)";
    // The rows cover a colour word, five and seven digits, a missing "#", a letter past f, digits
    // of another script that a Unicode digit test would accept, a JSON number, a bad colour while
    // adding, and the same rule for clips.
    const Refusal cases[] = {
        {"tracks", R"({"action": "modify", "track": 1, "color": "red"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": "#12345"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": "#1234567"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": "123456"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": "#12345g"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": "#١٢٣٤٥٦"})", track},
        {"tracks", R"({"action": "modify", "track": 1, "color": 16711680})", R"("color" of the track must be "#rrggbb" (six hexadecimal digits), or "" for none.)"},
        {"tracks", R"({"action": "add", "color": "blue"})", track},
        {"clips", R"({"action": "modify", "clip": "One", "color": "#ff80"})", clip},
    };
    // The stored colours are read after these refusals, so the checks below also show that no
    // refused call changed them.
    EXPECT_REFUSALS(cases);
    // Stored in lower case.
    EXPECT_EQ(data()->track(1)->color, "#1a2b3c");
    EXPECT_EQ(data()->clip(clipId("One"))->color, "#ff8000");

    ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"color\": \"\"}");
    EXPECT_EQ(data()->track(1)->color, "");
}

// Needs no build(): settings and tempo exist in the new session, named Song at 48000 Hz.
TEST_F(TracksToolTest, SettingsAndTempo)
{
    EXPECT_EQ(test::compact(ok("session_settings", "{\"notes\": \"Take 3 is best.\"}")),
              "{\"bits\":32,\"master\":\"Stereo\",\"name\":\"Song\",\"notes\":\"Take 3 is best.\",\"sample_rate\":48000,"
              "\"session\":\"s1\"}");
    EXPECT_EQ(ok("session_settings", "{\"notes\": \"\"}")["notes"].toString().toStdString(), "");

    // Frames per beat: 48000 * 60 / bpm * 4 / beat unit.
    EXPECT_EQ(test::compact(ok("tempo", "{\"bpm\": 90, \"metronome_sound\": \"sticks\", \"metronome_level_db\": -12}")),
              "{\"beat_unit\":4,\"beats_per_bar\":4,\"bpm\":90,\"count_in_bars\":0,\"frames_per_beat\":32000,"
              "\"metronome\":false,\"metronome_level_db\":-12,\"metronome_sound\":\"sticks\",\"session\":\"s1\"}");
    // 48000 * 60 / 120 gives 24000 frames for a quarter note, and * 4 / 8 halves that to 12000 for
    // an eighth. The seven beats per bar do not enter into it.
    EXPECT_EQ(ok("tempo", "{\"bpm\": 120, \"beat_unit\": 8, \"beats_per_bar\": 7}")["frames_per_beat"].toDouble(), 12000);

    // Only the first event of a tempo map changes; the answer is the event at frame 0.
    ASSERT_TRUE(model()->setTempoMap({model::TempoEvent{0, 100, 4, 4}, model::TempoEvent{96000, 150, 3, 4}}));
    // Replaces the 100 of the first event. With beat unit 4 the answer is 48000 * 60 / 60 = 48000
    // frames per beat; taken from the second event it would be 19200.
    const QJsonObject answer = ok("tempo", "{\"bpm\": 60}");
    EXPECT_EQ(answer["bpm"].toDouble(), 60);
    EXPECT_EQ(answer["frames_per_beat"].toDouble(), 48000);
    ASSERT_EQ(data()->settings.tempo.size(), 2);
    EXPECT_EQ(data()->settings.tempo[1].bpm, 150);
}

// A new session in full; a saved one whose media file went missing and that a newer
// version wrote (read-only) still answers in full.
TEST_F(TracksToolTest, SessionInfo)
{
    // Asked before build(), so the session has no clips, media or markers. "path" and "notes" are
    // absent here, and the master's entry has no "clips" and no "output".
    EXPECT_EQ(test::compact(ok("session_info")),
              "{\"bits\":32,\"can_redo\":false,\"can_undo\":false,\"clips\":[],\"duration\":0,\"duration_seconds\":0,"
              "\"handle\":\"s1\",\"kind\":\"session\",\"markers\":[],\"master\":\"Stereo\",\"media\":[],"
              "\"modified\":false,\"name\":\"Song\",\"read_only\":false,\"sample_rate\":48000,\"tempo\":{\"beat_unit\":4,"
              "\"beats_per_bar\":4,\"bpm\":120},\"tracks\":[{\"automation_mode\":\"read\",\"clips\":0,\"id\":1,\"index\":0,"
              "\"kind\":\"audio\",\"layout\":\"Stereo\",\"mute\":false,\"name\":\"Track 1\",\"output\":\"master\",\"pan\":0,"
              "\"solo\":false,\"volume_db\":0},{\"automation_mode\":\"read\",\"clips\":0,\"id\":2,\"index\":1,"
              "\"kind\":\"audio\",\"layout\":\"Stereo\",\"mute\":false,\"name\":\"Track 2\",\"output\":\"master\","
              "\"pan\":0,\"solo\":false,\"volume_db\":0},{\"automation_mode\":\"read\",\"id\":3,\"index\":2,"
              "\"kind\":\"master\",\"layout\":\"Stereo\",\"mute\":false,\"name\":\"Master\",\"pan\":0,\"solo\":false,"
              "\"volume_db\":0}]}");

    build();
    ok("session_settings", "{\"notes\": \"n\"}");
    const QString path = filePath("Song.cvaudio");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by hand so that the version can be raised from 1 to 2. The replacement depends on
    // the exact spelling in the JSON text, including the space after the colon; if it matched
    // nothing, the file would keep version 1.
    file.write(model()->toJson(QFileInfo(path).absolutePath()).replace("\"version\": 1", "\"version\": 2"));
    file.close();
    ok("close", "{\"session\": \"s1\", \"discard\": true}");
    // Removed after the close and before the open, so the session finds the file gone while
    // loading.
    ASSERT_TRUE(QFile::remove(filePath("two.wav")));
    ok("open_session", QJsonObject{{"path", path}});

    const QJsonObject info = ok("session_info");
    EXPECT_TRUE(info["read_only"].toBool());
    EXPECT_EQ(info["notes"].toString().toStdString(), "n");
    EXPECT_EQ(info["duration"].toInteger(), 72000); // "Two" ends at 1.5 s
    // 72000 frames / 48000 per second. The length comes from the clips in the session, so the
    // missing file does not shorten it.
    EXPECT_EQ(info["duration_seconds"].toDouble(), 1.5);
    EXPECT_EQ(info["path"].toString(), QDir::toNativeSeparators(path));
    const QJsonArray media = info["media"].toArray();
    ASSERT_EQ(media.size(), 2);
    // The channels, frames and rate of the missing file have to come from the session, as the file
    // itself no longer exists.
    EXPECT_EQ(test::compact(media[1].toObject()),
              "{\"channel_count\":2,\"frames\":24000,\"missing\":true,\"path\":\"" + filePath("two.wav").toStdString()
                  + "\",\"sample_rate\":48000}");
    EXPECT_FALSE(media[0]["missing"].toBool());
    EXPECT_EQ(info["clips"].toArray().size(), 2);
}

// Levels in dB are taken down to -200; the session keeps -144 as its floor, where the mixer
// plays nothing, so a level under it is stored as the floor. A level under -200 is refused
// in the words of the handler that reads it. Time signatures end at 32 / 32.
TEST_F(TracksToolTest, LevelsBelowTheFloorAreStoredAsTheFloor)
{
    build();
    ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"sends\": [{\"target\": \"Bus\"}]}");
    struct Case {
        const char *tool;
        const char *args; // %1 is the level
        std::function<double()> stored;
        const char *refusal; // of -200.5
    };
    const Case cases[] = {
        {"tracks", R"({"action": "modify", "track": 1, "volume_db": %1})", [&] { return data()->track(1)->volumeDb; },
         R"("volume_db" of the track must be between -200 and 15 (got -200.5).)"},
        {"tracks", R"({"action": "modify", "track": 1, "sends": [{"target": "Bus", "level_db": %1}]})",
         [&] { return data()->track(1)->sends.front().levelDb; },
         R"("level_db" of send 1 must be between -200 and 15 (got -200.5).)"},
        {"clips", R"({"action": "modify", "clip": "One", "gain_db": %1})",
         [&] { return data()->clip(clipId("One"))->gainDb; },
         R"("gain_db" of the clip must be between -200 and 40 (got -200.5).)"},
        {"track_effects", R"({"track": 1, "action": "options", "input_gain_db": %1})",
         [&] { return data()->track(1)->rack.inputGainDb; },
         R"("input_gain_db" of track_effects must be between -200 and 15 (got -200.5).)"},
        {"clip_effects", R"({"clip": "One", "action": "options", "output_gain_db": %1})",
         [&] { return data()->clip(clipId("One"))->rack.outputGainDb; },
         R"("output_gain_db" of clip_effects must be between -200 and 15 (got -200.5).)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const QString args = QString::fromLatin1(c.args);
        // -150 is accepted but lies under the floor, so it is stored as -144. The -6 that follows
        // moves the level away; without it the second check could pass on the value left by the
        // first call. -200 is the lowest level accepted.
        ok(c.tool, args.arg(-150).toLatin1().constData());
        EXPECT_EQ(c.stored(), -144.0);
        ok(c.tool, args.arg(-6).toLatin1().constData());
        ok(c.tool, args.arg(-200).toLatin1().constData());
        EXPECT_EQ(c.stored(), -144.0);
        expectRefused(c.tool, jsonObject(args.arg(-200.5).toLatin1().constData()), QString::fromLatin1(c.refusal));
    }

    // Both limits are included: 32 passes for each, while 33 beats or a beat unit of 64 are
    // refused in the Refusals test.
    ok("tempo", "{\"beats_per_bar\": 32, \"beat_unit\": 32}");
    EXPECT_EQ(data()->settings.tempo.front().beatsPerBar, 32);
    EXPECT_EQ(data()->settings.tempo.front().beatUnit, 32);
}
