/*
 * Tests the session's core: committing edits, undo history, gestures, the clean state, loading and
 * saving. A small subclass adds two commands made from the session's protected building blocks,
 * and a recorder turns the signals into short strings whose order can be compared. Edits go into a
 * copy of the data, which is then committed under an undo text. The tests check the resulting
 * data, the history and the exact sequence of signals.
 */
#include "QtPrinters.h"
#include "model/Session.h"
#include "model/SessionFile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cv;
using model::Session;
using model::SessionChange;
using model::SessionData;

namespace {

// Compared with lastError after a command on a read-only session.
const QString kReadOnly = QStringLiteral("This session was saved by a newer version and is read-only.");

// Commands built on the session's own building blocks, as every real command is.
class TestSession : public Session
{
public:
    // The pattern for a command: ask whether writing is allowed, edit a copy, then commit it. The
    // committed data is not touched directly, so it can serve as the undo state and as the base
    // for finding out what changed.
    bool rename(const QString &name, const QString &text = QStringLiteral("Rename"))
    {
        if (!checkWritable())
            return false;
        SessionData copy = *data();
        copy.settings.name = name;
        return commitIfChanged(text, copy);
    }
    // Returns the id of the new track, or 0 if the session is read-only.
    core::Id addTrack()
    {
        if (!checkWritable())
            return 0;
        SessionData copy = *data();
        auto track = std::make_shared<model::Track>();
        // The track takes its id before its parts do, so its send gets the next number, which a
        // test below relies on.
        track->id = takeId();
        track->sends = {model::Send{}};
        assignTrackIds(*track);
        // Put in front so that the master stays the last track.
        copy.tracks.prepend(track);
        commitIfChanged(QStringLiteral("Add Track"), copy);
        return track->id;
    }
    using Session::applyClipEdit;
    using Session::applyTrackEdit;
};

// Every signal of a session, in order.
struct SessionRecorder {
    // The handlers point to this object, so it must stay alive and at the same address while the
    // session emits.
    explicit SessionRecorder(Session &session)
    {
        QObject::connect(&session, &Session::sessionReset, [this] { events.push_back("reset"); });
        // The number in the string is the kind of change. In the tests below 0 is an edit, 1 a
        // move back in the history, 2 a move forward, 3 a reset and 4 a cancelled gesture;
        // "changed 1 C" is thus the undo of C.
        QObject::connect(&session, &Session::changed, [this](const SessionChange &c) {
            changes.push_back(c);
            events.push_back("changed " + std::to_string(c.kind) + " " + c.undoText.toStdString());
        });
        QObject::connect(&session, &Session::undoStateChanged, [this] { events.push_back("undo"); });
        QObject::connect(&session, &Session::cleanChanged,
                         [this](bool clean) { events.push_back(clean ? "clean" : "dirty"); });
    }
    // Drops the recorded past, so that the next comparison covers only what follows.
    void clear()
    {
        events.clear();
        changes.clear();
    }
    std::vector<std::string> events;
    std::vector<SessionChange> changes;
};

using Events = std::vector<std::string>;

// Version 2 makes the session read-only on loading. The highest id is 41, so the counter has to be
// raised from 1 to 42.
QByteArray newerFile()
{
    // An id counter below the ids in the file.
    return "{\"format\": \"cvaudio\", \"version\": 2, \"nextId\": 1, \"markers\": [{\"id\": 40}], "
           "\"tracks\": [{\"id\": 41, \"kind\": \"master\"}]}";
}

} // namespace

TEST(Session, NewSessionHoldsOnlyTheMaster)
{
    TestSession s;
    ASSERT_EQ(s.data()->tracks.size(), 1);
    EXPECT_EQ(s.data()->tracks[0]->kind, model::TrackKind::Master);
    EXPECT_EQ(s.historyTexts(), QStringList{QStringLiteral("New Session")});
    EXPECT_TRUE(s.isClean());
    EXPECT_FALSE(s.canUndo());
    EXPECT_EQ(s.revision(), 1u);
    EXPECT_TRUE(s.toJson({}).contains("\"nextId\": 2,"));
}

TEST(Session, UnchangedCommandRecordsNothing)
{
    TestSession s;
    SessionRecorder r(s);
    // The name is already empty. The command counts as successful, but there is no step and no
    // signal.
    EXPECT_TRUE(s.rename(QString()));
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(s.historyTexts().size(), 1);
}

TEST(Session, CommitUndoRedoAndJumps)
{
    TestSession s;
    SessionRecorder r(s);
    ASSERT_TRUE(s.rename(QStringLiteral("a"), QStringLiteral("A")));
    // The data change comes first, then the undo state, then the clean state. The last is sent
    // only when it flips, so the next two renames add no further "dirty".
    EXPECT_EQ(r.events, (Events{"changed 0 A", "undo", "dirty"}));
    EXPECT_TRUE(r.changes.back().infoChanged);
    EXPECT_EQ(r.changes.back().revision, s.revision());
    s.rename(QStringLiteral("b"), QStringLiteral("B"));
    s.rename(QStringLiteral("c"), QStringLiteral("C"));
    r.clear();

    EXPECT_EQ(s.undoText(), QStringLiteral("C"));
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("b"));
    EXPECT_EQ(s.redoText(), QStringLiteral("C"));
    ASSERT_TRUE(s.redo());
    ASSERT_TRUE(s.setHistoryIndex(1));
    ASSERT_TRUE(s.setHistoryIndex(2));
    // A jump over several steps is one change. Going from 3 to 1 is reported under C, the step at
    // the position left, and going forward to 2 under B, the step arrived at.
    EXPECT_EQ(r.events, (Events{"changed 1 C", "undo", "changed 2 C", "undo", "changed 1 C", "undo", "changed 2 B", "undo"}));

    r.clear();
    ASSERT_TRUE(s.redo());
    EXPECT_FALSE(s.redo());
    // The history already stands at 3, and a jump to the current position is refused just like one
    // outside the range.
    EXPECT_FALSE(s.setHistoryIndex(3));
    EXPECT_FALSE(s.setHistoryIndex(4));
    EXPECT_FALSE(s.setHistoryIndex(-1));
    // Back at the starting state, which counts as saved, so "clean" follows.
    ASSERT_TRUE(s.setHistoryIndex(0));
    EXPECT_FALSE(s.undo());
    EXPECT_EQ(r.events, (Events{"changed 2 C", "undo", "changed 1 C", "undo", "clean"}));
}

// The limit is 500 steps plus the base state. 501 renames make 502 states, so the oldest, with the
// empty name, falls out and 501 remain. Index 0 then leads to the name "1".
TEST(Session, HistoryKeepsFiveHundredSteps)
{
    TestSession s;
    for (int i = 1; i <= 501; ++i)
        s.rename(QString::number(i), QStringLiteral("Step %1").arg(i));
    const QStringList texts = s.historyTexts();
    ASSERT_EQ(texts.size(), 501);
    EXPECT_EQ(s.historyIndex(), 500);
    EXPECT_EQ(texts.front(), QStringLiteral("Step 1")); // the former first step is the base now
    EXPECT_EQ(texts.back(), QStringLiteral("Step 501"));
    ASSERT_TRUE(s.setHistoryIndex(0));
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("1"));
}

TEST(Session, GesturesGroupIntoOneStep)
{
    TestSession s;
    SessionRecorder r(s);
    // Gestures nest. The outermost text names the step, and only the outermost end records it.
    s.beginGesture(QStringLiteral("Drag"));
    s.beginGesture(QStringLiteral("Inner"));
    EXPECT_TRUE(s.inGesture());
    s.rename(QStringLiteral("x"), QStringLiteral("Ignored"));
    s.rename(QStringLiteral("y"));
    // Edits inside a gesture are visible in the data at once but are not a step yet, so undoing
    // and merging are refused until it ends.
    EXPECT_FALSE(s.canUndo());
    EXPECT_FALSE(s.undo());
    EXPECT_TRUE(s.undoText().isEmpty());
    EXPECT_FALSE(s.mergeUndoSteps(1, QStringLiteral("M")));
    EXPECT_FALSE(s.endGesture()); // inner level
    EXPECT_TRUE(s.endGesture());
    EXPECT_FALSE(s.endGesture());
    // Both edits were announced live under the gesture's text. The undo and clean signals wait for
    // the end and come once.
    EXPECT_EQ(r.events, (Events{"changed 0 Drag", "changed 0 Drag", "undo", "dirty"}));
    EXPECT_EQ(s.historyTexts(), (QStringList{QStringLiteral("New Session"), QStringLiteral("Drag")}));

    // Edits that cancel out end clean and without a step.
    s.markClean();
    r.clear();
    s.beginGesture(QStringLiteral("Back and forth"));
    s.rename(QStringLiteral("z"));
    s.rename(QStringLiteral("y"));
    // The name went from "y" to "z" and back. The end compares with the state at the start, finds
    // no difference and records nothing.
    EXPECT_FALSE(s.endGesture());
    EXPECT_TRUE(s.isClean());
    EXPECT_EQ(s.historyTexts().size(), 2);
    EXPECT_EQ(r.events, (Events{"changed 0 Back and forth", "changed 0 Back and forth"}));

    r.clear();
    s.beginGesture(QStringLiteral("Cancelled"));
    s.beginGesture(QStringLiteral("Nested"));
    s.rename(QStringLiteral("w"));
    // Cancelling closes both levels at once and restores the name from before the outer one.
    s.cancelGesture();
    EXPECT_FALSE(s.inGesture());
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("y"));
    // The restoring change has its own kind, 4. No undo or clean signal follows, because neither
    // state had been announced as different.
    EXPECT_EQ(r.events, (Events{"changed 0 Cancelled", "changed 4 Cancelled"}));
    EXPECT_TRUE(s.isClean());
}

TEST(Session, CleanStateFollowsTheSavedSnapshot)
{
    TestSession s;
    s.rename(QStringLiteral("a"));
    s.markClean();
    // Attached after markClean, so only the two moves are recorded. The saved state is now "a":
    // undo leaves it and redo returns to it.
    SessionRecorder r(s);
    s.undo();
    s.redo();
    EXPECT_EQ(r.events, (Events{"changed 1 Rename", "undo", "dirty", "changed 2 Rename", "undo", "clean"}));
}

TEST(Session, ListenersOfAChangeSeeTheCleanStateItLeaves)
{
    TestSession s;
    std::vector<bool> seen;
    // The "changed" signal comes before cleanChanged, so a listener that asks isClean here depends
    // on the session having updated it already.
    QObject::connect(&s, &Session::changed, [&](const SessionChange &) { seen.push_back(s.isClean()); });
    s.rename(QStringLiteral("a"));
    s.undo();
    s.redo();
    s.markClean();
    s.undo();
    // The rename leaves the saved state, undo returns to it and redo leaves it again. After
    // markClean the saved state is "a", so the same undo now ends up dirty.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false}));
}

TEST(Session, ClearAndMergeHistory)
{
    TestSession s;
    for (const char *name : {"a", "b", "c"})
        s.rename(QLatin1String(name), QLatin1String(name).toString().toUpper());
    // B and C become one step that ends at "c", so a single undo goes back to "a".
    ASSERT_TRUE(s.mergeUndoSteps(2, QStringLiteral("BC")));
    EXPECT_EQ(s.historyTexts(), (QStringList{QStringLiteral("New Session"), QStringLiteral("A"), QStringLiteral("BC")}));
    EXPECT_EQ(s.historyIndex(), 2);
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("c"));
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("a"));

    EXPECT_FALSE(s.mergeUndoSteps(1, QStringLiteral("X"))); // a redo step exists
    EXPECT_EQ(s.lastError(), QStringLiteral("These undo steps cannot be merged."));
    // Only one step lies behind the current position, so two cannot be merged; merging zero steps
    // is refused as well.
    EXPECT_FALSE(s.mergeUndoSteps(2, QStringLiteral("X")));
    EXPECT_FALSE(s.mergeUndoSteps(0, QStringLiteral("X")));

    SessionRecorder r(s);
    // The current state becomes the base and keeps its text, A. The undone step BC is dropped too.
    // The data stays the same, so only the undo state is announced.
    s.clearHistory();
    EXPECT_EQ(s.historyTexts(), QStringList{QStringLiteral("A")});
    EXPECT_FALSE(s.canRedo());
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("a"));
    EXPECT_EQ(r.events, Events{"undo"});
}

TEST(Session, AmendFoldsIntoTheLastStep)
{
    TestSession s;
    // Only the base state: the edit runs normally and pushes its own step.
    EXPECT_FALSE(s.amendLastStep([&s] { s.rename(QStringLiteral("a"), QStringLiteral("A")); }));
    EXPECT_EQ(s.historyTexts().size(), 2);

    SessionRecorder r(s);
    // Both edits go into step A, which keeps its text. No undo signal is sent, since the history
    // looks the same from outside.
    EXPECT_TRUE(s.amendLastStep([&s] {
        s.rename(QStringLiteral("b"), QStringLiteral("B"));
        s.rename(QStringLiteral("c"), QStringLiteral("C"));
    }));
    EXPECT_EQ(s.historyTexts(), (QStringList{QStringLiteral("New Session"), QStringLiteral("A")}));
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("c"));
    EXPECT_EQ(r.events, (Events{"changed 0 A", "changed 0 A"}));
    // An amendment that changes nothing returns false.
    EXPECT_FALSE(s.amendLastStep([] {}));
    // One undo takes back the original edit and both amendments, from "c" to the empty name.
    s.undo();
    EXPECT_TRUE(s.data()->settings.name.isEmpty());
}

TEST(Session, ResetEmitsInOrder)
{
    TestSession s;
    QSignalSpy resets(&s, &Session::sessionReset);
    QSignalSpy changes(&s, &Session::changed);
    QSignalSpy undoStates(&s, &Session::undoStateChanged);
    QSignalSpy cleans(&s, &Session::cleanChanged);
    SessionRecorder r(s);
    s.reset(model::newSessionData(model::SessionSettings(), 2));
    // "clean" is sent although the session was clean before, so listeners get the full state after
    // a reset.
    EXPECT_EQ(r.events, (Events{"reset", "changed 3 Open", "undo", "clean"}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(undoStates.count(), 1);
    ASSERT_EQ(cleans.count(), 1);
    EXPECT_TRUE(cleans.at(0).at(0).toBool());
    ASSERT_EQ(changes.count(), 1);
    const auto change = changes.at(0).at(0).value<SessionChange>();
    EXPECT_EQ(change.kind, SessionChange::Reset);
    EXPECT_EQ(change.undoText, QStringLiteral("Open"));
    // A reset marks all these areas as changed, so a listener that updates by flag refreshes
    // everything.
    EXPECT_TRUE(change.settingsChanged && change.tempoChanged && change.metronomeChanged && change.infoChanged
                && change.markersChanged && change.trackOrderChanged);
    // The two requested tracks and the master.
    EXPECT_EQ(change.tracks.size(), 3);
    EXPECT_EQ(s.historyTexts(), QStringList{QStringLiteral("Open")});
}

TEST(Session, LoadOfANewerFileIsReadOnlyBeforeAnyoneHears)
{
    TestSession s;
    std::vector<bool> readOnlySeen;
    std::vector<std::string> jsonSeen;
    // The flag is read inside the handlers, because a listener may decide during the signal
    // whether editing is possible. Checking after load would not show a flag that was set too
    // late.
    QObject::connect(&s, &Session::sessionReset, [&] { readOnlySeen.push_back(s.isReadOnly()); });
    QObject::connect(&s, &Session::changed, [&](const SessionChange &) {
        readOnlySeen.push_back(s.isReadOnly());
        jsonSeen.push_back(s.toJson({}).toStdString());
    });
    model::LoadResult report;
    ASSERT_TRUE(s.load(newerFile(), &report, {}));
    EXPECT_TRUE(report.readOnly);
    // One entry from sessionReset and one from the change that follows it.
    EXPECT_EQ(readOnlySeen, (std::vector<bool>{true, true}));
    // The counter was already above every id when the change was announced.
    ASSERT_EQ(jsonSeen.size(), 1u);
    EXPECT_NE(jsonSeen[0].find("\"nextId\": 42"), std::string::npos) << jsonSeen[0];

    EXPECT_FALSE(s.rename(QStringLiteral("x")));
    EXPECT_EQ(s.lastError(), kReadOnly);
    EXPECT_EQ(s.addTrack(), 0u);
    // The file has no clip 1, yet the error is about being read-only: permission is checked before
    // the clip is looked up.
    EXPECT_FALSE(s.applyClipEdit(1, QStringLiteral("E"), [](model::Clip &, SessionData &) { return true; }));
    EXPECT_EQ(s.lastError(), kReadOnly);
    // A gesture may be opened on a read-only session, since it changes nothing by itself, and it
    // has to be closed again like any other.
    s.beginGesture(QStringLiteral("G"));
    EXPECT_TRUE(s.inGesture());
    s.cancelGesture();

    // A reset makes it writable again.
    s.reset(SessionData());
    EXPECT_FALSE(s.isReadOnly());
    EXPECT_TRUE(s.rename(QStringLiteral("x")));
}

TEST(Session, NewIdsStayAboveLoadedOnes)
{
    TestSession s;
    QByteArray text = newerFile();
    // As version 1 the same content loads writable, so tracks can be added to it.
    text.replace("\"version\": 2", "\"version\": 1");
    ASSERT_TRUE(s.load(text));
    EXPECT_FALSE(s.isReadOnly());
    const core::Id track = s.addTrack();
    EXPECT_GT(track, 40u);
    const model::Track *added = s.data()->track(track);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->sends.front().id, track + 1); // new parts numbered from the same counter
    s.undo();
    // The first call used two numbers, one for the track and one for its send. Had undo returned
    // them, the second track would get the first one's id.
    EXPECT_EQ(s.addTrack(), track + 2); // undo gives no id back
}

TEST(Session, FailedLoadChangesNothing)
{
    TestSession s;
    s.rename(QStringLiteral("kept"));
    // Attached after the rename, so any event recorded would come from the failed load.
    SessionRecorder r(s);
    model::LoadResult report;
    EXPECT_FALSE(s.load("{\"format\": \"cvaudio-wave\"}", &report));
    EXPECT_EQ(s.lastError(), QStringLiteral("The file is not a Wavelark file of the expected kind (format \"cvaudio-wave\")."));
    EXPECT_EQ(s.data()->settings.name, QStringLiteral("kept"));
    EXPECT_TRUE(r.events.empty());
    EXPECT_FALSE(s.load("{\"format\": \"cvaudio\", "));
    // Text that breaks off is reported with its position. Only the beginning is compared, which
    // leaves the column and the parser's wording open.
    EXPECT_TRUE(s.lastError().startsWith(QStringLiteral("Line 1, column ")));
}

TEST(Session, EditsOfMissingThings)
{
    TestSession s;
    // The callback would accept the edit, but there is no clip to hand to it, so the command fails
    // first.
    EXPECT_FALSE(s.applyClipEdit(99, QStringLiteral("E"), [](model::Clip &, SessionData &) { return true; }));
    EXPECT_EQ(s.lastError(), QStringLiteral("The clip does not exist."));
    EXPECT_FALSE(s.applyTrackEdit(99, QStringLiteral("E"), [](model::Track &, SessionData &) { return true; }));
    EXPECT_EQ(s.lastError(), QStringLiteral("The track does not exist."));
    const core::Id master = s.data()->tracks.back()->id;
    EXPECT_TRUE(s.applyTrackEdit(master, QStringLiteral("Volume"), [](model::Track &t, SessionData &) {
        t.volumeDb = 99.0; // normalised into range before the commit
        return true;
    }));
    // A successful command also clears the error left by the failed one before it.
    EXPECT_TRUE(s.lastError().isEmpty());
    EXPECT_EQ(s.data()->track(master)->volumeDb, 15.0);
    EXPECT_EQ(s.undoText(), QStringLiteral("Volume"));
}

TEST(Session, FileTextReadsBackUnchanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestSession s;
    s.rename(QStringLiteral("Song"));
    // Written and read with the same directory, so that anything stored relative to it resolves
    // alike on both sides.
    const QByteArray written = s.toJson(dir.path());
    TestSession other;
    ASSERT_TRUE(other.load(written, nullptr, dir.path()));
    EXPECT_EQ(other.data()->settings.name, QStringLiteral("Song"));
    // Compares the whole text, which includes the id counter, and so covers more than the name
    // checked above.
    EXPECT_EQ(other.toJson(dir.path()), written);
}
