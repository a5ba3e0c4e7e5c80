/*
 * Runs the session's commands for settings, tempo, markers and media through tables of cases. A
 * row gives a name, an optional setup, the command, the undo text it should leave, the error it
 * should report and an optional check of the resulting data. Empty undo and error texts together
 * stand for a command that succeeds without changing anything. Small builders make the markers,
 * media and tempo maps, with ids that the session is expected to replace.
 */
#include "SessionTestSupport.h"
#include "model/RecordNormalize.h"

using namespace sessiontest;
using model::Marker;
using model::MediaKind;
using model::MediaRef;
using model::TempoEvent;
using model::TempoMap;

namespace {

// Builds a marker to hand to the session. Adding it assigns a fresh id, but editMarker takes the
// id as it is, so 999 also serves as the marker that does not exist.
Marker marker(core::Frames start, const QString &name = {}, core::Frames length = 0)
{
    Marker m;
    m.id = 999; // replaced
    m.start = start;
    m.length = length;
    m.name = name;
    return m;
}

// Markers FirstFree at 500 and FirstFree + 1 at 100.
void twoMarkers(Session &s)
{
    // The later marker is created first, so id order and start order differ and a list left
    // unsorted would show. The function returns void because the ASSERT macros need that.
    ASSERT_EQ(s.addMarker(marker(500, QStringLiteral("b"))), FirstFree);
    ASSERT_EQ(s.addMarker(marker(100, QStringLiteral("a"))), FirstFree + 1);
}

// Lists the ids in stored order without sorting them, so that comparisons also cover the order the
// session keeps.
Ids markerIds(const Session &s)
{
    Ids ids;
    for (const Marker &m : s.data()->markers)
        ids.append(m.id);
    return ids;
}

// Describes media by its path and leaves the kind at its default. The id 999 is replaced when the
// media is added, while updateMedia looks it up and finds nothing.
MediaRef file(const QString &path)
{
    MediaRef m;
    m.id = 999;
    m.path = path;
    return m;
}

// Describes media by a token instead of a path.
MediaRef block(const QString &token)
{
    MediaRef m;
    m.kind = MediaKind::Block;
    m.blockToken = token;
    // A filler, there so that relinking to a file has a relative path to clear.
    m.relativePath = QStringLiteral("x");
    return m;
}

// Two events that differ in tempo and time signature, so a command that touches the wrong one is
// noticed.
TempoMap twoTempos()
{
    return {TempoEvent{0, 120.0, 4, 4}, TempoEvent{48000, 90.0, 3, 4}};
}

} // namespace

// The limits themselves are valid: 8000 and 192000 Hz pass, 7999 and 192001 Hz are refused. Tempo
// is treated in two ways. A finite value that is too high is brought into range, but NaN,
// infinity, zero and negative values are errors, also in a later event of a map.
TEST(SessionSettingsCommands, SettingsAndTempo)
{
    // Shared by the rows just below and just above the range.
    const QString rate = QStringLiteral("The sample rate must be between 8000 and 192000 Hz.");
    runCases({
        {"8000 Hz", {}, [](Session &s) { return s.setSettings(8000, 16, core::fromChannelCount(2)); },
         "Session Settings", {},
         [](const Session &s) {
             // The starting session has 48000 Hz and 32 bits, as the row with the current settings
             // shows, so both values really change here.
             EXPECT_EQ(s.data()->settings.sampleRate, 8000);
             EXPECT_EQ(s.data()->settings.bitDepth, 16);
         }},
        {"192000 Hz", {}, [](Session &s) { return s.setSettings(192000, 24, core::fromChannelCount(2)); },
         "Session Settings"},
        {"7999 Hz", {}, [](Session &s) { return s.setSettings(7999, 24, core::fromChannelCount(2)); }, {}, rate},
        {"192001 Hz", {}, [](Session &s) { return s.setSettings(192001, 24, core::fromChannelCount(2)); }, {}, rate},
        {"8 bits", {}, [](Session &s) { return s.setSettings(48000, 8, core::fromChannelCount(2)); }, {},
         "The bit depth must be 16, 24 or 32."},
        {"a 5.1 master gives the master track the standard layout", {},
         [](Session &s) { return s.setSettings(48000, 32, core::ChannelLayout{6, true}); }, "Session Settings", {},
         [](const Session &s) {
             // The layout was passed in as discrete. The command stores the standard 5.1 layout
             // instead, and writes it to the settings and to the master track in one step so that
             // the two agree.
             EXPECT_EQ(s.data()->settings.masterChannels.channels, 6);
             EXPECT_FALSE(s.data()->settings.masterChannels.discrete);
             EXPECT_EQ(trackOf(s, M).channels.channels, 6);
             EXPECT_FALSE(trackOf(s, M).channels.discrete);
         }},
        {"4 channels", {}, [](Session &s) { return s.setSettings(48000, 32, core::fromChannelCount(4)); }, {},
         "The master is mono, stereo or 5.1."},
        {"the current settings", {}, [](Session &s) { return s.setSettings(48000, 32, core::fromChannelCount(2)); },
         {}, {}},
        {"metronome, brought into range", {},
         [](Session &s) {
             model::Metronome m;
             m.enabled = true;
             // Far above the range: 99 dB is stored as 15 dB, without an error.
             m.levelDb = 99.0;
             return s.setMetronome(m);
         },
         "Metronome Settings", {},
         [](const Session &s) {
             EXPECT_TRUE(s.data()->settings.metronome.enabled);
             EXPECT_EQ(s.data()->settings.metronome.levelDb, 15.0);
         }},
        {"name", {}, [](Session &s) { return s.setName(QStringLiteral("Mix")); }, "Rename Session"},
        {"the same name", {}, [](Session &s) { return s.setName(QString()); }, {}, {}},
        {"notes", {}, [](Session &s) { return s.setNotes(QStringLiteral("bass too loud")); }, "Edit Notes"},
        {"tempo changes only the first event, clamped",
         [](Session &s) { ASSERT_TRUE(s.setTempoMap(twoTempos())); },
         [](Session &s) { return s.setTempo(500.0, 7, 8); }, "Change Tempo", {},
         [](const Session &s) {
             // Only the event at 0 is edited. 500 bpm becomes 400 and the signature 7/8, while the
             // event at 48000 keeps 90 bpm and 3/4.
             const TempoMap &t = s.data()->settings.tempo;
             ASSERT_EQ(t.size(), 2);
             EXPECT_EQ(t[0], (TempoEvent{0, 400.0, 7, 8}));
             EXPECT_EQ(t[1], (TempoEvent{48000, 90.0, 3, 4}));
         }},
        {"a tempo map, sorted", {},
         [](Session &s) { return s.setTempoMap({TempoEvent{48000, 90.0, 3, 4}, TempoEvent{0, 100.0, 4, 4}}); },
         "Change Tempo", {},
         [](const Session &s) { EXPECT_EQ(s.data()->settings.tempo.at(0).bpm, 100.0); }},
        {"a NaN tempo", {}, [](Session &s) { return s.setTempo(kNaN, 4, 4); }, {},
         "The tempo must be a positive number."},
        {"an infinite tempo in a later event", {},
         [](Session &s) { return s.setTempoMap({TempoEvent{}, TempoEvent{100, kInf, 4, 4}}); }, {},
         "The tempo must be a positive number."},
        {"tempo 0", {}, [](Session &s) { return s.setTempo(0.0, 4, 4); }, {}, "The tempo must be a positive number."},
        {"a negative tempo", {}, [](Session &s) { return s.setTempo(-120.0, 4, 4); }, {},
         "The tempo must be a positive number."},
    });
}

// Markers stay sorted by start after adding and editing. Unknown ids in a list are skipped:
// deleting FirstFree and 99 removes one marker, and deleting only 99 succeeds without an undo
// step. Merging counts what is left after skipping, so FirstFree with 99 is a single marker and is
// refused.
TEST(SessionSettingsCommands, Markers)
{
    runCases({
        {"a new id, sorted by start", [](Session &s) { ASSERT_EQ(s.addMarker(marker(500)), FirstFree); },
         [](Session &s) { return s.addMarker(marker(-30, QStringLiteral("x"), -5)) == FirstFree + 1; }, "Add Marker",
         {},
         [](const Session &s) {
             // The new marker has the higher id but comes first, because its start of -30 was
             // raised to 0, ahead of 500.
             EXPECT_EQ(markerIds(s), (Ids{FirstFree + 1, FirstFree}));
             EXPECT_EQ(s.data()->markers.at(0).start, 0);
             // A negative length, here -5, is stored as 0.
             EXPECT_EQ(s.data()->markers.at(0).length, 0);
         }},
        {"edit under the default text, re-sorted", twoMarkers,
         [](Session &s) {
             // Editing works on a copy of the stored marker. The copy keeps its id, which is how
             // the session finds the marker to replace.
             Marker m = *s.data()->marker(FirstFree);
             m.start = 0;
             m.name = QStringLiteral("Intro");
             return s.editMarker(m);
         },
         "Edit Marker", {},
         [](const Session &s) {
             // The edited marker moved from 500 to 0 and so passes the one at 100.
             EXPECT_EQ(markerIds(s), (Ids{FirstFree, FirstFree + 1}));
             EXPECT_EQ(s.data()->marker(FirstFree)->name, "Intro");
         }},
        {"edit under the caller's text", twoMarkers,
         [](Session &s) {
             // The same edit with a text of its own, which becomes the name of the undo step in
             // place of the default.
             Marker m = *s.data()->marker(FirstFree);
             m.start = 700;
             return s.editMarker(m, QStringLiteral("Move Marker"));
         },
         "Move Marker"},
        {"edit a marker that does not exist", twoMarkers, [](Session &s) { return s.editMarker(marker(5)); }, {},
         "The marker does not exist."},
        {"delete", twoMarkers, [](Session &s) { return s.deleteMarkers({FirstFree, 99}); }, "Delete Markers", {},
         [](const Session &s) { EXPECT_EQ(markerIds(s), (Ids{FirstFree + 1})); }},
        {"delete nothing", twoMarkers, [](Session &s) { return s.deleteMarkers({}) && s.deleteMarkers({99}); }, {},
         {}},
        {"merge", twoMarkers, [](Session &s) { return s.mergeMarkers({FirstFree, FirstFree + 1}) != 0; },
         "Merge Markers", {}, [](const Session &s) { EXPECT_EQ(s.data()->markers.size(), 1); }},
        {"merge one", twoMarkers, [](Session &s) { return s.mergeMarkers({FirstFree, 99}) != 0; }, {},
         "Select two or more markers to merge."},
        {"a merge reaching past the timeline ends on it",
         [](Session &s) {
             // As given, the second marker starts on the last valid frame and would reach to twice
             // that position, so the span of both does not fit the timeline.
             ASSERT_EQ(s.addMarker(marker(0, {}, model::kMaxFramePosition)), FirstFree);
             ASSERT_EQ(s.addMarker(marker(model::kMaxFramePosition, {}, model::kMaxFramePosition)), FirstFree + 1);
         },
         [](Session &s) { return s.mergeMarkers({FirstFree, FirstFree + 1}) == FirstFree; }, "Merge Markers", {},
         [](const Session &s) {
             // One marker is left under the first id. It starts at 0, and its length is cut so
             // that it ends exactly on the last valid frame.
             ASSERT_EQ(s.data()->markers.size(), 1);
             EXPECT_EQ(s.data()->markers.at(0).start, 0);
             EXPECT_EQ(s.data()->markers.at(0).length, model::kMaxFramePosition);
         }},
    });
}

// Adding media that is already known returns the existing id and records no undo step. Files are
// matched by path and blocks by token, and both comparisons respect case. Media without the
// location its kind needs is refused, and relinking to an empty path fails with the same message.
TEST(SessionSettingsCommands, Media)
{
    runCases({
        {"a new file", {}, [](Session &s) { return s.addMedia(file(QStringLiteral("/media/b.wav"))) == FirstFree; },
         "Import File", {},
         [](const Session &s) { EXPECT_EQ(s.data()->media.last().path, "/media/b.wav"); }},
        {"a file already in the session", {},
         [](Session &s) { return s.addMedia(file(QStringLiteral("/media/Take.One.wav"))) == Media; }, {}, {}},
        // Linux file names are case-sensitive: these are two files.
        {"a path differing only in case is another file", {},
         [](Session &s) { return s.addMedia(file(QStringLiteral("/media/take.one.wav"))) == FirstFree; },
         "Import File"},
        {"a block", [](Session &s) { ASSERT_EQ(s.addMedia(block(QStringLiteral("blk-1"))), FirstFree); },
         [](Session &s) { return s.addMedia(block(QStringLiteral("blk-1"))) == FirstFree; }, {}, {}},
        {"a block token compares exactly",
         [](Session &s) { ASSERT_EQ(s.addMedia(block(QStringLiteral("blk-1"))), FirstFree); },
         [](Session &s) { return s.addMedia(block(QStringLiteral("BLK-1"))) == FirstFree + 1; }, "Import File"},
        {"a file without a path", {}, [](Session &s) { return s.addMedia(file({})) != 0; }, {},
         "The media has no location."},
        {"a block without a token", {}, [](Session &s) { return s.addMedia(block({})) != 0; }, {},
         "The media has no location."},
        {"relink a block to a file", [](Session &s) { ASSERT_EQ(s.addMedia(block(QStringLiteral("blk"))), FirstFree); },
         [](Session &s) { return s.relinkMedia(FirstFree, QStringLiteral("/media/c.wav")); }, "Relink Media", {},
         [](const Session &s) {
             // Relinking turns the block into a file. The relative path and the token have to go
             // as well, or the entry would still carry its old location beside the new one.
             const MediaRef *m = s.data()->mediaRef(FirstFree);
             EXPECT_EQ(m->kind, MediaKind::File);
             EXPECT_EQ(m->path, "/media/c.wav");
             EXPECT_EQ(m->relativePath, QString());
             EXPECT_EQ(m->blockToken, QString());
         }},
        {"relink to the same path", {}, [](Session &s) { return s.relinkMedia(Media, QStringLiteral("/media/Take.One.wav")); },
         {}, {}},
        {"relink to no path", {}, [](Session &s) { return s.relinkMedia(Media, {}); }, {},
         "The media has no location."},
        {"relink unknown media", {}, [](Session &s) { return s.relinkMedia(99, QStringLiteral("/x.wav")); }, {},
         "The media does not exist."},
        {"update", {},
         [](Session &s) {
             // The copy keeps its id, so updateMedia replaces this entry; the new frame count then
             // shows up through mediaLength.
             MediaRef m = *s.data()->mediaRef(Media);
             m.frames = 96000;
             return s.updateMedia(m);
         },
         "Update Media", {}, [](const Session &s) { EXPECT_EQ(s.data()->mediaLength(Media), 96000); }},
        {"update unknown media", {}, [](Session &s) { return s.updateMedia(file(QStringLiteral("/x.wav"))); }, {},
         "The media does not exist."},
    });
}

TEST(SessionSettingsCommands, RemoveUnusedMedia)
{
    // Keeps the stored order, so the last row can tell a reordered list from an untouched one.
    const auto mediaIds = [](const Session &s) {
        Ids ids;
        for (const MediaRef &m : s.data()->media)
            ids.append(m.id);
        return ids;
    };
    // In the starting session no clip plays LoopMedia, so the first row leaves Media alone. The
    // second row repeats the command on the cleaned-up session and expects no step and no error,
    // which its omitted fields stand for.
    runCases({
        {"the medium no clip plays", {}, [](Session &s) { return s.removeUnusedMedia(); }, "Remove Unused Media", {},
         [&](const Session &s) { EXPECT_EQ(mediaIds(s), Ids({Media})); }},
        {"again right after", [](Session &s) { ASSERT_TRUE(s.removeUnusedMedia()); },
         [](Session &s) { return s.removeUnusedMedia(); }},
        {"every medium in use, order kept",
         [](Session &s) {
             // A third medium, so that the check covers an entry added later as well as those
             // present from the start.
             MediaRef other;
             other.path = QStringLiteral("/media/other.wav");
             other.frames = 100;
             other.sampleRate = 48000;
             const core::Id id = s.addMedia(other);
             // A clip for each of the two media not yet in use. With Media already played by a
             // clip, nothing is left to remove.
             ASSERT_NE(s.addMediaClip(A3, LoopMedia, 0, 0, -1), 0u);
             ASSERT_NE(s.addMediaClip(A3, id, 5000, 0, -1), 0u);
         },
         [](Session &s) { return s.removeUnusedMedia(); }, {}, {},
         [&](const Session &s) { EXPECT_EQ(mediaIds(s), Ids({Media, LoopMedia, FirstFree})); }},
    });
}
