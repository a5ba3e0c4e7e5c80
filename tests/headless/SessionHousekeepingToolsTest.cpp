/*
 * Drives the marker, media and template tools with JSON arguments and checks them from two sides:
 * the JSON or message that comes back, and the session model behind it. Calls expected to succeed
 * go through `ok`, while refusals go through `expectRefused`, which also compares the session and
 * its history before and after, or through `call` where that comparison does not fit. Within a
 * test the steps build on each other, so a marker, medium or template left by one call is the
 * input of later ones and the order matters.
 */
#include "SessionToolsSupport.h"

#include <QDir>
#include <QFile>

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

// "One" (one.wav) plays 0..1 s and "Two" (two.wav) 1..1.5 s: the session ends at 72000.
class SessionHousekeepingToolsTest : public test::SessionToolsFixture
{
protected:
    // The order is fixed: the base creates the session and its two tracks, and `build` then places
    // clips on those tracks by name. Afterwards one.wav is medium 0 and two.wav is medium 1, the
    // positions the media test indexes by.
    void SetUp() override
    {
        SessionToolsFixture::SetUp();
        build();
    }
    // Names come back in the order the model holds the markers, so a comparison with a list checks
    // order as well as content.
    QStringList markerNames()
    {
        QStringList names;
        for (const model::Marker &marker : data()->markers)
            names.append(marker.name);
        return names;
    }
};

} // namespace

TEST_F(SessionHousekeepingToolsTest, MarkerRefusals)
{
    // Two markers share a name so that "Twin" is ambiguous, while "Intro" can be looked up.
    // Refused calls must leave the session as it was, so all the cases below see these same three
    // markers.
    ok("session_markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"Twin\", \"start\": 0}, {\"name\": \"Twin\", "
                          "\"start\": 10}, {\"name\": \"Intro\", \"start\": 20}]}");
    // The shared tail of the messages about unreadable times. It begins with a space because it is
    // appended to a finished sentence.
    const QString times = " Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", \"1:02.500\", \"start\", "
                          "\"end\" or a marker name.";
    // Messages count markers from 1: the second object of a list is "marker 2". In the unknown key
    // case the first marker is fine, yet it must not be added either. "Add" and "Cue" are refused
    // because actions and types are matched in exact letter case.
    const Refusal cases[] = {
        {"session_markers", "{\"action\": \"Add\"}", "\"action\" must be one of: list, add, move, rename, delete, merge."},
        {"session_markers", "{\"action\": \"add\", \"markers\": [{\"start\": 0}, {\"start\": 1, \"bad\": 1}, {\"start\": 2}]}",
         "Unknown key \"bad\" in marker 2. Accepted keys: name, start, end, type, description."},
        {"session_markers", "{\"action\": \"add\", \"markers\": []}", "\"markers\" must be a list of marker objects."},
        {"session_markers", "{\"action\": \"add\", \"markers\": [{\"start\": 0}, 1]}", "marker 2 must be an object."},
        {"session_markers", "{\"action\": \"add\", \"name\": \"X\"}", "the marker needs \"start\"."},
        {"session_markers", "{\"action\": \"add\", \"start\": 0, \"type\": \"Cue\"}",
         "\"type\" of the marker must be \"cue\", \"subclip\" or \"cdTrack\"."},
        {"session_markers", "{\"action\": \"add\", \"start\": 10, \"end\": 5}", "the marker ends before it starts."},
        {"session_markers", "{\"action\": \"add\", \"start\": \"Intro\"}",
         "\"start\" of the marker: \"Intro\" is not a time or a marker." + times},
        {"session_markers", "{\"action\": \"add\", \"start\": 1e16}", "\"start\" of the marker: the value is out of range." + times},
        {"session_markers", "{\"action\": \"delete\"}", "delete needs \"marker\" or \"markers\"."},
        {"session_markers", "{\"action\": \"delete\", \"markers\": [\"Intro\", \"Twin\"]}",
         "Several markers are named \"Twin\": use the id."},
        {"session_markers", "{\"action\": \"delete\", \"marker\": 999}",
         "There is no marker 999 (markers are named by id or by name)."},
        // "merge" ignores "marker": two or more in "markers" are what it merges.
        {"session_markers", "{\"action\": \"merge\", \"markers\": [\"Intro\"], \"marker\": \"Twin\"}",
         "merge needs \"markers\": two or more markers (ids or names)."},
        {"session_markers", "{\"action\": \"merge\", \"markers\": [\"Intro\"]}",
         "merge needs \"markers\": two or more markers (ids or names)."},
        {"session_markers", "{\"action\": \"move\", \"start\": 0}", "move needs \"marker\" (an id or a name)."},
        {"session_markers", "{\"action\": \"move\", \"marker\": \"Intro\", \"name\": \"x\"}",
         "move needs \"start\" (and \"end\" for a range)."},
        {"session_markers", "{\"action\": \"rename\", \"marker\": \"Intro\", \"start\": 0}", "rename needs \"name\"."},
    };
    // The macro expands to a loop that uses `Refusal`, `jsonObject` and `expectRefused`
    // unqualified, so it needs the using declarations at the top and a test of this fixture around
    // it.
    EXPECT_REFUSALS(cases);
}

TEST_F(SessionHousekeepingToolsTest, Markers)
{
    // Without arguments the tool lists. QJsonObject keeps its keys sorted, which is why the
    // expected strings here are alphabetical.
    const QJsonObject empty = ok("session_markers");
    EXPECT_EQ(test::compact(empty), "{\"markers\":[],\"session\":\"s1\"}");

    // "end" is the session's end, the latest clip end; a time far past it is allowed.
    const QJsonObject added = ok("session_markers",
                                 "{\"action\": \"add\", \"markers\": [{\"name\": \"End\", \"start\": \"end\"}, {\"name\": "
                                 "\"Far\", \"start\": \"1000s\", \"end\": \"1001s\", \"type\": \"cdTrack\", "
                                 "\"description\": \"d\"}]}");
    const QJsonArray markers = added["markers"].toArray();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(added["added"].toArray().size(), 2);
    // "Two" starts at 48000 and lasts 24000 frames, so "end" is read as 72000. It is not affected
    // by "Far", which is added in the same call.
    EXPECT_EQ(markers[0]["start"].toInteger(), 72000);
    // At 48000 frames a second, 1000 s is frame 48000000 and 1001 s is 48048000. The id is taken
    // from the reply itself, so the test does not depend on how ids are handed out.
    EXPECT_EQ(test::compact(markers[1].toObject()),
              "{\"description\":\"d\",\"end\":48048000,\"end_seconds\":1001,\"id\":" + std::to_string(markers[1]["id"].toInteger())
                  + ",\"name\":\"Far\",\"start\":48000000,\"start_seconds\":1000,\"type\":\"cdTrack\"}");
    // A range marker moved by its start keeps its length; a rename may move too.
    ok("session_markers", "{\"action\": \"move\", \"marker\": \"Far\", \"start\": \"2s\"}");
    // "Far" ran from 1000 s to 1001 s, so 48000 frames must remain although the move gave no
    // "end".
    EXPECT_EQ(data()->markers.back().length, 48000);
    ok("session_markers", "{\"action\": \"rename\", \"marker\": \"End\", \"name\": \"Top\", \"start\": 0}");
    EXPECT_EQ(markerNames(), QStringList({"Top", "Far"}));
    EXPECT_EQ(model()->undoText().toStdString(), "Edit Markers");

    // A single marker may be given by its keys directly, without a "markers" list.
    ok("session_markers", "{\"action\": \"add\", \"name\": \"Mid\", \"start\": \"1s\"}");
    // Three markers go in, "Top", "Mid" and "Far"; the first two become one, which leaves two.
    ok("session_markers", "{\"action\": \"merge\", \"markers\": [\"Top\", \"Mid\"]}");
    EXPECT_EQ(data()->markers.size(), 2);
    // Unlike merge, delete takes "marker" and "markers" together. "Far" goes by name and the front
    // marker by id, so an empty list proves that both were honoured. The id is converted to qint64
    // for the JSON value.
    const QJsonObject deleted = ok("session_markers", QJsonObject{{"action", "delete"}, {"markers", QJsonArray{"Far"}},
                                                                  {"marker", qint64(data()->markers.front().id)}});
    EXPECT_EQ(deleted["markers"].toArray().size(), 0);
    EXPECT_FALSE(deleted.contains("added"));
}

// Follows two media through moving, relinking and removal. A relink keeps a medium's position in
// the list, so index 0 and index 1 mean the same media throughout, whatever paths they have by
// then.
TEST_F(SessionHousekeepingToolsTest, Media)
{
    const QString one = filePath("one.wav");
    const QString two = filePath("two.wav");
    const QJsonObject listed = ok("media");
    EXPECT_EQ(test::compact(listed["media"][0].toObject()),
              "{\"channel_count\":2,\"frames\":48000,\"missing\":false,\"name\":\"one.wav\",\"path\":\""
                  + one.toStdString() + "\",\"sample_rate\":48000,\"used\":true}");
    EXPECT_EQ(listed["missing"].toInt(), 0);

    // The missing state is as last checked until "refresh".
    ASSERT_TRUE(QFile::rename(two, filePath("moved/TWO.WAV")) || (QDir().mkpath(filePath("moved"))
                                                                  && QFile::rename(two, filePath("moved/TWO.WAV"))));
    // two.wav has already been moved away here, but a plain list does not look at the disk again.
    EXPECT_FALSE(ok("media")["media"][1]["missing"].toBool());
    EXPECT_EQ(ok("media", "{\"action\": \"refresh\"}")["missing"].toInt(), 1);
    // Not in the folder itself, but in a sub-folder under another letter case.
    EXPECT_EQ(ok("media", QJsonObject{{"action", "relink_folder"}, {"folder", filePath("")}, {"recursive", false}})["relinked"]
                  .toInt(),
              0);
    // Without "recursive" the sub-folders are searched too: the same folder that gave 0 relinked
    // files with false now gives 1.
    const QJsonObject relinked = ok("media", QJsonObject{{"action", "relink_folder"}, {"folder", filePath("")}});
    EXPECT_EQ(relinked["relinked"].toInt(), 1);
    EXPECT_EQ(relinked["missing"].toInt(), 0);
    EXPECT_EQ(relinked["media"][1]["path"].toString(), filePath("moved/TWO.WAV"));

    // A file name shared by two media needs the whole path; the name matches in any case.
    ok("clips", QJsonObject{{"action", "add"}, {"track", 2}, {"path", makeWav("b/one.wav", 2, 48000, 48000)}, {"at", "3s"}});
    // A readable file with the same channels, rate and length as one.wav, used as the target of a
    // relink that must work.
    const QString other = makeWav("c/other.wav", 2, 48000, 48000);
    // This file exists but holds no audio, so it gets past the check for a missing file and fails
    // when it is read.
    const QString notAudio = filePath("notes.txt");
    QFile text(notAudio);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("text") == 4);
    // Closing writes out the buffered text before the tool opens the file.
    text.close();
    // `Refusal` stores bare pointers to its arguments, so these byte arrays need names that
    // outlive the table. "ONE.wav" matches both one.wav and b/one.wav.
    const QByteArray ambiguous = "{\"action\": \"relink\", \"media\": \"ONE.wav\", \"path\": \"" + other.toUtf8() + "\"}";
    // The whole path settles which one.wav is meant, so the call gets as far as the missing target
    // file.
    const QByteArray noFile = "{\"action\": \"relink\", \"media\": \"" + one.toUtf8() + "\", \"path\": \"" + filePath("x.wav").toUtf8() + "\"}";
    const Refusal cases[] = {
        {"media", "{\"action\": \"Relink\"}", "\"action\" must be one of: list, relink, relink_folder, refresh, remove_unused."},
        {"media", "{\"action\": \"relink\", \"path\": \"x\"}", "media relink needs \"media\"."},
        {"media", "{\"action\": \"relink\", \"media\": 5, \"path\": \"x\"}", "\"media\" of media relink must be a string."},
        {"media", "{\"action\": \"relink\", \"media\": \"nope.wav\", \"path\": \"x\"}",
         "The session has no media file \"nope.wav\" (media list shows them)."},
        {"media", ambiguous.constData(), "Several media files are named \"ONE.wav\": give the whole path."},
        {"media", noFile.constData(), "There is no file at " + QDir::toNativeSeparators(filePath("x.wav"))},
        {"media", "{\"action\": \"relink_folder\"}", "media relink_folder needs \"folder\"."},
        {"media", "{\"action\": \"relink_folder\", \"folder\": \"no/such\"}", "There is no folder at no/such"},
        {"media", "{\"action\": \"relink_folder\", \"folder\": \".\", \"recursive\": \"no\"}",
         "\"recursive\" of media relink_folder must be true or false."},
    };
    EXPECT_REFUSALS(cases);
    // `call` is used because only the start of the message is fixed here; `expectRefused` would
    // need the exact text.
    const headless::HeadlessSession::Result unreadable =
        call("media", QJsonObject{{"action", "relink"}, {"media", one}, {"path", notAudio}});
    EXPECT_TRUE(unreadable.message.startsWith("\"notes.txt\" cannot be used: ")) << unreadable.message.toStdString();
    // The failed relink must leave the old path in place, since the next call finds the medium by
    // it.
    EXPECT_EQ(data()->media.front().path, one);
    EXPECT_EQ(ok("media", QJsonObject{{"action", "relink"}, {"media", one}, {"path", other}})["media"][0]["path"].toString(),
              other);
    // As long as two.wav, 24000 frames. The medium now points to moved/TWO.WAV and is still found
    // as "two.wav".
    const QString back = makeWav("d/two.wav", 2, 48000, 24000);
    EXPECT_EQ(ok("media", QJsonObject{{"action", "relink"}, {"media", "two.wav"}, {"path", back}})["media"][1]["path"]
                  .toString(),
              back);

    // Nothing unused: nothing removed and no step; then the medium no clip plays.
    const int steps = model()->historyIndex();
    // All three media are played at this point: two by "One" and "Two", and b/one.wav by the clip
    // added at 3 s.
    EXPECT_EQ(ok("media", "{\"action\": \"remove_unused\"}")["removed"].toInt(), 0);
    EXPECT_EQ(model()->historyIndex(), steps);
    // With "Two" gone no clip plays medium 1, so it is the one that is removed.
    ok("clips", "{\"action\": \"delete\", \"clip\": \"Two\"}");
    EXPECT_FALSE(ok("media")["media"][1]["used"].toBool());
    EXPECT_EQ(ok("media", "{\"action\": \"remove_unused\"}")["removed"].toInt(), 1);
}

TEST_F(SessionHousekeepingToolsTest, MediaOfAReadOnlySession)
{
    const QString path = filePath("Newer.cvaudio");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Raising the version number in the saved text is what makes the file open read-only. The
    // replacement depends on the exact spelling, including the space after the colon; if it
    // matched nothing, the file would keep version 1.
    file.write(model()->toJson(QFileInfo(path).absolutePath()).replace("\"version\": 1", "\"version\": 2"));
    file.close();
    // The fixture's session stays open as s1, so the calls below name s2 explicitly.
    ok("open_session", QJsonObject{{"path", path}});
    // The relink has neither "media" nor "path", yet the answer is that the session is read-only:
    // that is checked before the arguments.
    const Refusal cases[] = {
        {"media", "{\"session\": \"s2\", \"action\": \"relink\"}", "Newer.cvaudio is read-only."},
        {"media", "{\"session\": \"s2\", \"action\": \"remove_unused\"}", "Newer.cvaudio is read-only."},
        {"bounce", "{\"session\": \"s2\"}", "Newer.cvaudio is read-only."},
        {"tempo", "{\"session\": \"s2\", \"bpm\": 100}", "Newer.cvaudio was written by a newer version and is read-only."},
    };
    // Only messages are compared. `expectRefused` would watch the model of the front session item
    // instead of the session named in the call.
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call(c.tool, c.args).message, c.message);
    }
    // Actions that only look still work on a read-only session: a refresh, and a tempo call
    // without new values.
    EXPECT_EQ(ok("media", "{\"session\": \"s2\", \"action\": \"refresh\"}")["media"].toArray().size(), 2);
    EXPECT_EQ(ok("tempo", "{\"session\": \"s2\"}")["bpm"].toDouble(), 120);
}

// Covers the template names and, at the end, the calls that still work without a session. The
// first check needs a template store that starts empty.
TEST_F(SessionHousekeepingToolsTest, Templates)
{
    EXPECT_EQ(test::compact(ok("session_templates")), "{\"templates\":[]}");
    expectRefused("session_templates", jsonObject("{\"action\": \"delete\", \"name\": \"X\"}"),
                  "There is no session template \"X\". Templates: none.");
    expectRefused("session_templates", jsonObject("{\"action\": \"save\", \"name\": \"   \"}"), "Give the template a name.");
    // The services clean the name into a file name; that is the name it is known by.
    EXPECT_EQ(test::compact(ok("session_templates", "{\"action\": \"save\", \"name\": \"My: Set.\"}")),
              "{\"saved\":\"My_ Set\",\"templates\":[\"My_ Set\"]}");
    // Trimming the leading space gives the name already stored, so the template is overwritten and
    // "replaced" appears, a key the first save did not have.
    EXPECT_EQ(test::compact(ok("session_templates", "{\"action\": \"save\", \"name\": \" My_ Set\"}")),
              "{\"replaced\":true,\"saved\":\"My_ Set\",\"templates\":[\"My_ Set\"]}");
    // "Band" was saved last but is listed first: the list is sorted by name.
    EXPECT_EQ(test::compact(ok("session_templates", "{\"action\": \"save\", \"name\": \"Band\"}")),
              "{\"saved\":\"Band\",\"templates\":[\"Band\",\"My_ Set\"]}");
    expectRefused("session_templates", jsonObject("{\"action\": \"delete\", \"name\": \"band\"}"),
                  "There is no session template \"band\". Templates: Band, My_ Set.");
    EXPECT_EQ(test::compact(ok("session_templates", "{\"action\": \"delete\", \"name\": \"Band\"}")),
              "{\"deleted\":\"Band\",\"templates\":[\"My_ Set\"]}");
    // None of the calls may leave an undone step in the session's history.
    EXPECT_FALSE(model()->canRedo());

    // No name is said before the missing session.
    ok("close", "{\"discard\": true}");
    EXPECT_EQ(call("session_templates", "{\"action\": \"save\"}").message.toStdString(), "save needs \"name\".");
    EXPECT_EQ(call("session_templates", "{\"action\": \"save\", \"name\": \"A\"}").message.toStdString(),
              "No multitrack session is open: use new_session or open_session first.");
    // Listing needs no open session, unlike saving.
    EXPECT_EQ(test::compact(ok("session_templates", "{\"action\": \"list\"}")), "{\"templates\":[\"My_ Set\"]}");
}
