/*
 * Calls the markers and metadata tools on one opened file and checks three things side by side:
 * the JSON answer, the document's markers or tags, and its undo history. The tests read the
 * document directly as well as the answers, so a tool that reports one thing and does another is
 * caught. Tables of cases share one starting state, which is kept either by undoing after each
 * call or by the calls being refused. The last tests follow tags and markers into files on disk.
 */
#include "WaveToolsSupport.h"

#include <QFileInfo>

using namespace cv;

namespace {

// The markers and metadata tools on a one-second stereo file at 48 kHz.
class MarkersToolTest : public test::WaveToolsFixture
{
protected:
    // Opening the file adds no undo step, so the tests can count history from 0. Anything added
    // here that changes the document would shift the absolute indexes they check.
    void SetUp() override
    {
        WaveToolsFixture::SetUp();
        ok("open_file", QJsonObject{{"path", makeWav("take.wav", 2, 48000, 48000)}});
    }
    model::WaveDocument *document() { return wave("w1")->document(); }
    // Writes each marker as name@start+length in the document's own order. A range from 0 to 12000
    // named intro reads intro@0+12000, and a marker with no length ends in +0.
    std::string markerNames()
    {
        QStringList names;
        for (const model::Marker &marker : document()->data()->markers)
            names.append(QStringLiteral("%1@%2+%3").arg(marker.name).arg(marker.start).arg(marker.length));
        return names.join(' ').toStdString();
    }
};

} // namespace

// Every change is one undo step under its title, and undo gives the markers back.
TEST_F(MarkersToolTest, ChangesAreOneStepEach)
{
    // No action means list, and a file without markers answers with an empty array.
    EXPECT_EQ(test::compact(ok("markers", "{}")), "{\"file\":\"w1\",\"markers\":[]}");
    // Start and end may use different units: 0.25 s at 48 kHz is frame 12000. The marker gets id
    // 1, which the table below relies on.
    const QJsonObject one = ok("markers", "{\"action\": \"add\", \"name\": \"intro\", \"start\": 0, \"end\": \"0.25s\"}");
    EXPECT_EQ(test::compact(one),
              "{\"added\":[1],\"file\":\"w1\",\"markers\":[{\"end\":12000,\"end_seconds\":0.25,\"id\":1,\"name\":\"intro\","
              "\"start\":0,\"start_seconds\":0,\"type\":\"cue\"}]}");
    EXPECT_EQ(document()->undoText().toStdString(), "Add Marker");
    // Ids follow the order given, so "3" is 2, hit is 3 and verse is 4. The time "end" is frame
    // 48000, one past the last sample, and a marker without length may stand there.
    ok("markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"3\", \"start\": \"0.5s\"}, {\"name\": \"hit\", "
                  "\"start\": \"end\", \"type\": \"subclip\"}, {\"name\": \"verse\", \"start\": 24000, \"end\": 36000}]}");
    EXPECT_EQ(document()->undoText().toStdString(), "Add Markers");
    // The list is ordered by start, not by id: verse was added after hit but stands before it. The
    // marker called 3 and verse share frame 24000.
    EXPECT_EQ(markerNames(), "intro@0+12000 3@24000+0 verse@24000+12000 hit@48000+0");

    struct Case {
        const char *args;
        const char *step;
        const char *markers; // after the call
        const char *extra;   // a key of the answer and its value, or null
        const char *value;
    };
    // Each row starts from the same four markers. The merge joins 0 to 12000 with 24000 to 36000
    // into one range covering the gap, length 36000, which keeps the name intro although verse is
    // listed first; the marker at 24000 lies inside it and stays. In the rename row intro also
    // moves to frame 10 and keeps its length. The last delete takes "marker" and "markers"
    // together, three in all.
    const Case cases[] = {
        // The string "3" names the marker called 3; a range marker moved by its start keeps its length.
        {"{\"action\": \"move\", \"marker\": \"3\", \"start\": 100}", "Move Marker",
         "intro@0+12000 3@100+0 verse@24000+12000 hit@48000+0", nullptr, nullptr},
        {"{\"action\": \"move\", \"marker\": \"verse\", \"start\": 30000}", "Move Marker",
         "intro@0+12000 3@24000+0 verse@30000+12000 hit@48000+0", nullptr, nullptr},
        {"{\"action\": \"rename\", \"marker\": 1, \"name\": \"Intro\", \"start\": 10}", "Rename Marker",
         "Intro@10+12000 3@24000+0 verse@24000+12000 hit@48000+0", nullptr, nullptr},
        // Named twice (by id and by name), the marker is removed and counted once.
        {"{\"action\": \"delete\", \"markers\": [\"verse\", 4]}", "Delete Markers", "intro@0+12000 3@24000+0 hit@48000+0",
         "deleted", "1"},
        {"{\"action\": \"delete\", \"markers\": [\"verse\", \"hit\"], \"marker\": 1}", "Delete Markers", "3@24000+0",
         "deleted", "3"},
        {"{\"action\": \"merge\", \"markers\": [\"verse\", \"intro\"]}", "Merge Markers", "intro@0+36000 3@24000+0 hit@48000+0",
         "merged", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::vector<model::Marker> before(document()->data()->markers.begin(), document()->data()->markers.end());
        // Taken anew for each row so that the check is on the difference of one step, whatever the
        // position in the history.
        const int index = document()->historyIndex();
        const QJsonObject answer = ok("markers", test::jsonObject(c.args));
        EXPECT_EQ(markerNames(), c.markers);
        // Exactly one step even where several markers change, so a single undo is enough to return
        // to the start.
        EXPECT_EQ(document()->historyIndex(), index + 1);
        EXPECT_EQ(document()->undoText().toStdString(), c.step);
        if (c.extra) {
            // Numbers are compared as text, with 1.0 printed as 1. A missing key reads as 0 and
            // fails, since none of the rows expects 0.
            EXPECT_EQ(QString::number(answer[c.extra].toDouble()).toStdString(), c.value);
        }
        // Restores the markers for the next row as well as testing undo; without it the later rows
        // would start from changed names and positions.
        ok("undo", "{}");
        EXPECT_EQ(markerNames(), "intro@0+12000 3@24000+0 verse@24000+12000 hit@48000+0");
    }
}

// export_ranges writes a file per range marker and answers exactly the files it wrote:
// not the older files of the folder, and a file it replaced.
TEST_F(MarkersToolTest, ExportRangesAnswersTheFilesWritten)
{
    // Two ranges and one marker without an end. The last must produce no file, so the answer below
    // has two names for three markers.
    ok("markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"a\", \"start\": 0, \"end\": 4800}, {\"name\": \"b\", "
                  "\"start\": 12000, \"end\": 36000}, {\"name\": \"cue\", \"start\": 100}]}");
    const QString folder = filePath("out");
    // One file with an unrelated name, which must stay out of the answer, and one with the very
    // name that marker b exports to, which must be in it.
    makeWav("out/older.wav");
    makeWav("out/take_b.wav");
    const QJsonObject args{{"action", "export_ranges"}, {"folder", folder}, {"overwrite", true}, {"bits", 24}};
    const QJsonObject answer = ok("markers", args);
    // The whole answer is compared, so an extra key or an extra file fails too. File names are
    // built from the source name and the marker name: take and a give take_a.wav.
    EXPECT_EQ(test::compact(answer), test::compact(QJsonObject{
                                         {"file", "w1"},
                                         {"folder", folder},
                                         {"files", QJsonArray{folder + "/take_a.wav", folder + "/take_b.wav"}}}));
    // The lengths are end minus start: 4800 - 0 here and 36000 - 12000 = 24000 for the other.
    EXPECT_EQ(measure(folder + "/take_a.wav").frames, 4800);
    EXPECT_EQ(measure(folder + "/take_b.wav").frames, 24000);
    // Without overwrite the second run writes next to the first; one marker by name.
    const QJsonObject again = ok("markers", QJsonObject{{"action", "export_ranges"}, {"folder", folder}, {"marker", "b"}});
    EXPECT_EQ(test::compact(QJsonObject{{"f", again["files"]}}), test::compact(QJsonObject{{"f", QJsonArray{folder + "/take_b (2).wav"}}}));
    // The only step is the adding of the markers; neither export touches the history.
    EXPECT_EQ(document()->historyIndex(), 1);
}

// Refused calls: exact messages, markers and history as they were, no file written.
TEST_F(MarkersToolTest, RefusalsChangeNothing)
{
    // The ids are 1 and 2 for the two markers named twin and 3 for cue. The shared name makes
    // naming by name ambiguous, and only the first twin is a range.
    ok("markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"twin\", \"start\": 0, \"end\": 100}, {\"name\": "
                  "\"twin\", \"start\": 200}, {\"name\": \"cue\", \"start\": 300}]}");
    struct Case {
        const char *tool;
        const char *args;
        const char *message;
    };
    // A number is an id and a string is a name: 3 finds cue, but "3" finds nothing. Moving marker
    // 1 to 47950 keeps its 100 frames and would end at 48050, past 48000. Rows with a valid part,
    // such as deleting [1, 99] or a title beside a numeric year, show that nothing is applied when
    // another part is refused.
    const Case cases[] = {
        {"markers", "{\"action\": \"Add\"}", "\"action\" must be one of: list, add, move, rename, delete, merge, export_ranges."},
        {"markers", "{\"action\": \"add\"}", "the marker needs \"start\"."},
        {"markers", "{\"action\": \"add\", \"start\": 10, \"end\": 5}", "the marker ends before it starts."},
        {"markers", "{\"action\": \"add\", \"start\": 10, \"end\": 48001}", "the marker lies past the end (48000 frames)."},
        {"markers", "{\"action\": \"add\", \"start\": \"cue\"}",
         "\"start\" of the marker: \"cue\" is not a time or a marker. Times are frames (a number), \"12.5s\", \"250ms\", "
         "\"48000smp\", \"1:02.500\", \"start\", \"end\" or a marker name."},
        {"markers", "{\"action\": \"add\", \"start\": 1, \"type\": \"Cue\"}",
         "\"type\" of the marker must be \"cue\", \"subclip\" or \"cdTrack\"."},
        {"markers", "{\"action\": \"add\", \"start\": 1, \"name\": 5}", "\"name\" of the marker must be a string."},
        {"markers", "{\"action\": \"add\", \"markers\": []}", "\"markers\" must be a list of marker objects."},
        {"markers", "{\"action\": \"add\", \"markers\": 5}", "\"markers\" must be a list of marker objects."},
        {"markers", "{\"action\": \"add\", \"markers\": [{\"start\": 1}, {\"start\": 2}, 3]}", "marker 3 must be an object."},
        {"markers", "{\"action\": \"add\", \"markers\": [{\"start\": 1}, {\"start\": 2}, {\"start\": 3, \"at\": 1}]}",
         "Unknown key \"at\" in marker 3. Accepted keys: name, start, end, type, description."},
        {"markers", "{\"action\": \"move\", \"start\": 1}", "move needs \"marker\" (an id or a name)."},
        {"markers", "{\"action\": \"move\", \"marker\": 3}", "move needs \"start\" (and \"end\" for a range)."},
        {"markers", "{\"action\": \"move\", \"marker\": 1, \"start\": 47950}", "the marker lies past the end (48000 frames)."},
        {"markers", "{\"action\": \"rename\", \"marker\": 3}", "rename needs \"name\"."},
        {"markers", "{\"action\": \"rename\", \"marker\": \"twin\", \"name\": \"x\"}",
         "Several markers are named \"twin\": use the id."},
        {"markers", "{\"action\": \"rename\", \"marker\": \"3\", \"name\": \"x\"}",
         "There is no marker \"3\" (markers are named by id or by name)."},
        {"markers", "{\"action\": \"delete\"}", "delete needs \"marker\" or \"markers\"."},
        {"markers", "{\"action\": \"delete\", \"markers\": [1, 99]}", "There is no marker 99 (markers are named by id or by name)."},
        {"markers", "{\"action\": \"merge\", \"marker\": 1}", "merge needs \"markers\": two or more markers (ids or names)."},
        {"markers", "{\"action\": \"export_ranges\"}", "markers export_ranges needs \"folder\"."},
        {"markers", "{\"action\": \"export_ranges\", \"folder\": \"out\", \"marker\": \"cue\"}",
         "There are no range markers to export."},
        {"metadata", "{\"action\": \"put\"}", "\"action\" must be one of: get, set."},
        {"metadata", "{\"title\": \"A\", \"year\": 2024}", "\"year\" of metadata must be a string."},
    };
    // Taken once before the loop, because no row may change anything; comparing after each call
    // lets the trace name the row that did.
    const std::string untouched = fingerprint("w1");
    const QStringList files = filesOnDisk();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const headless::HeadlessSession::Result result = call(c.tool, c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_EQ(fingerprint("w1"), untouched);
        EXPECT_EQ(filesOnDisk(), files);
    }
}

// The tags: read, set as one step (none when nothing changes), and never set by "get".
TEST_F(MarkersToolTest, Metadata)
{
    // All seven tags are present even when empty, in the sorted key order of the JSON printer.
    const char *empty = "{\"album\":\"\",\"artist\":\"\",\"comment\":\"\",\"genre\":\"\",\"title\":\"\",\"track\":\"\",\"year\":\"\"}";
    EXPECT_EQ(test::compact(ok("metadata", "{\"file\": \"w1\"}")["metadata"].toObject()), empty);
    // A tag given with "get" is ignored: "get" reads the tags and sets none.
    EXPECT_EQ(test::compact(ok("metadata", "{\"action\": \"get\", \"title\": \"X\"}")["metadata"].toObject()), empty);
    // A second read shows that the title given with "get" was not stored, rather than merely left
    // out of that answer.
    EXPECT_EQ(test::compact(ok("metadata")["metadata"].toObject()), empty);
    ok("metadata", "{\"action\": \"set\"}");
    EXPECT_EQ(document()->historyIndex(), 0);
    // Without an action, a call that gives tags sets them, while the call above with only a file
    // reads them. Both tags go in as one step.
    const QJsonObject set = ok("metadata", "{\"file\": \"w1\", \"title\": \"Song\", \"year\": \"2024\"}");
    EXPECT_EQ(set["metadata"].toObject()["title"].toString().toStdString(), "Song");
    EXPECT_EQ(document()->undoText().toStdString(), "Edit Metadata");
    // Setting the value a tag already has is no change, so the history stays at 1.
    ok("metadata", "{\"title\": \"Song\"}");
    EXPECT_EQ(document()->historyIndex(), 1);
    // An empty string clears a tag, unlike leaving the tag out, which keeps it. It counts as a
    // change, so the undo below brings 2024 back.
    ok("metadata", "{\"year\": \"\"}");
    EXPECT_EQ(document()->data()->metadata.year.toStdString(), "");
    ok("undo", "{}");
    EXPECT_EQ(document()->data()->metadata.year.toStdString(), "2024");
    // The tags reach an exported file.
    if (!test::haveTool("ffprobe"))
        return;
    const QString path = filePath("tagged.flac");
    ok("export_file", QJsonObject{{"path", path}});
    // Starts at a failing value, so that a run which never sets the exit code is not taken for
    // success.
    int code = -1;
    // The output options drop the section wrapper and the key name, which leaves the bare title
    // and a line end for trimmed() to remove.
    const QByteArray tags = test::runTool("ffprobe", {"-v", "error", "-show_entries", "format_tags=title", "-of",
                                                      "default=nw=1:nk=1", path},
                                          &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tags.trimmed().toStdString(), "Song");
}

// Saved under a format that keeps no markers, the file says so and stays modified; a format
// that keeps them answers saved and unmodified.
TEST_F(MarkersToolTest, ASaveWhereMarkersCannotGoLeavesTheFileModified)
{
    ok("markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"Verse\", \"start\": \"0.25s\", \"end\": \"0.75s\", "
                  "\"type\": \"subclip\", \"description\": \"louder\"}, {\"name\": \"Cue\", \"start\": 40001}]}");
    struct Case {
        const char *name;
        bool modified;
        const char *notice;
    };
    // The same open file is saved under both names in turn, so the second row also shows that a
    // save which keeps the markers clears the modified state left by the first.
    const Case cases[] = {{"take.flac", true, "FLAC files cannot hold markers: the markers were not saved."},
                          {"take2.wav", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The save itself must succeed in both rows: losing the markers is reported by a notice,
        // not by a refusal.
        const QJsonObject answer = ok("save", QJsonObject{{"file", "w1"}, {"path", filePath(c.name)}});
        EXPECT_EQ(answer["modified"].toBool(), c.modified);
        // An absent notice reads as an empty string, so the second row accepts an answer with no
        // such key.
        EXPECT_EQ(answer["notice"].toString().toStdString(), c.notice);
    }
}
