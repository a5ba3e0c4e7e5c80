// Which editor commands are enabled and checked, as scenario tables over the whole set: no
// item, a file, a selection, a spectral band, a busy file, empty and full clipboards, a
// multitrack session with and without the multitrack view's commands, and playback.

#include "CommandsFixture.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/Clipboards.h"
#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "RecordingView.h"
#include "ui/editor/ViewCommands.h"

#include <QSet>

using namespace cv;
using test::CommandsFixture;

namespace {

// Compares the ids of the enabled actions with lists kept here, one for each condition a command
// needs, joined to give the state under test. The table test and the view test compare the whole
// set, so a command that comes on unexpectedly fails as surely as one that stays off. The play and
// record commands stand in none of these lists: they are expected off there and have a test of
// their own with an engine host. The remaining tests pick out single commands and follow them
// through a change of clipboard, session, view or job.
const QStringList kAlwaysEnabled = {
    "editor.clipboard1", "editor.clipboard2", "editor.clipboard3", "editor.clipboard4", "editor.clipboard5",
    "editor.tool.timeSelection", "editor.tool.marquee", "editor.tool.lasso", "editor.tool.move", "editor.tool.razor",
    "editor.tool.slip", "editor.tool.hand", "editor.tool.zoom", "editor.timeFormat.decimal", "editor.timeFormat.samples",
    "editor.timeFormat.smpte24", "editor.timeFormat.smpte25", "editor.timeFormat.smpte2997", "editor.timeFormat.smpte30",
    "editor.timeFormat.barsBeats", "editor.spectral", "editor.snap", "editor.snap.markers", "editor.snap.ruler",
    "editor.snap.zeroCrossings", "editor.snap.frames"};

// What a file shown in the view allows whatever its selection or busy state.
const QStringList kWithAFile = {
    "editor.selectAll", "editor.selectVisible", "editor.ampScale.decibels",
    "editor.ampScale.percent", "editor.ampScale.sampleValues", "editor.ampScale.normalized", "editor.transport.loop",
    "editor.transport.playSelectionOnly", "editor.transport.rewind", "editor.transport.fastForward",
    "editor.transport.goToStart", "editor.transport.goToEnd", "editor.transport.previousMarker",
    "editor.transport.nextMarker", "editor.zoomInTime", "editor.zoomOutTime", "editor.zoomFull", "editor.zoomInPoint",
    "editor.zoomOutPoint", "editor.zoomInAmplitude", "editor.zoomOutAmplitude", "editor.zoomResetAmplitude",
    "editor.spectralSettings"};

// What an idle file allows besides: a marker edit on a busy file would make the running
// operation throw its result away.
const QStringList kIdleFile = {"editor.marker.addCue", "editor.copy", "editor.copyToNew", "editor.insertSilence", "editor.reverse",
                               "editor.invert", "editor.noiseReduction", "editor.convertSampleType",
                               "editor.generate.silence", "editor.generate.tones", "editor.generate.noise"};

// These need a selection of some length but not an idle file: the busy case in the table still
// expects them.
const QStringList kSelected = {"editor.deselect", "editor.zeroCrossing.inward", "editor.zeroCrossing.outward",
                               "editor.zeroCrossing.left", "editor.zeroCrossing.right", "editor.zoomSelection"};
// These need both a selection and an idle file, so either an empty range or a running operation
// turns them off.
const QStringList kIdleSelected = {"editor.marker.addRange", "editor.cut", "editor.delete", "editor.crop", "editor.silence",
                                   "editor.captureNoisePrint"};

// Sorted, so the order in which the actions were made does not matter. Duplicates are kept on
// purpose of the comparison: an enabled id met twice would not match the expected list.
QStringList enabledIds(const ui::editor::Actions *actions)
{
    QStringList ids;
    for (const QAction *action : actions->actionList())
        if (action->isEnabled())
            ids.append(action->objectName());
    ids.sort();
    return ids;
}

// Works on its own copy, so the shared constants stay as they are. An id named in two of the
// joined lists counts once.
QStringList sorted(QStringList ids)
{
    ids.removeDuplicates();
    ids.sort();
    return ids;
}

// Fills the current clipboard from a file of its own that is closed again.
void fillClipboard(CommandsFixture &f)
{
    // An ASSERT that fails in here leaves this helper only; the calling test goes on with its own
    // checks.
    services::WaveItem *other = f.open(f.soxFile(QStringLiteral("clip.wav"), 44100, 2, {"0.1", "sine", "300"}));
    ASSERT_TRUE(other);
    other->selection()->setRange({0, 100});
    f.trigger("editor.copy");
    ASSERT_FALSE(f.session->clipboards()->isEmpty());
    // The clipboard has to outlive the file it was copied from: the case with a clipboard but no
    // item depends on it.
    ASSERT_TRUE(f.session->close(other).ok);
}

} // namespace

// Each row sets up a state from nothing and names the commands it adds to kAlwaysEnabled. The
// selection, band and busy columns are read only for a row that has a file.
TEST(EditorCommandStates, EnabledByItemSelectionBusyStateAndClipboard)
{
    // A selection is a start and a length: {1000, 500} covers frames 1000 to 1499, and {0, 0}
    // selects nothing. The last row has a band and a filled clipboard, yet leaves out autoHeal,
    // paste and mixPaste, because they would change the busy file; pasteToNew stays.
    const struct {
        const char *name;
        bool file;
        bool clipboard;
        model::FrameRange selection;
        bool band;
        bool busy;
        QStringList enabled; // besides the commands that are always enabled
    } cases[] = {
        {"no item", false, false, {}, false, false, {}},
        {"no item, a clipboard", false, true, {}, false, false, {"editor.pasteToNew"}},
        {"a file", true, false, {0, 0}, false, false, kWithAFile + kIdleFile},
        {"a file and a clipboard", true, true, {0, 0}, false, false,
         kWithAFile + kIdleFile + QStringList{"editor.paste", "editor.pasteToNew", "editor.mixPaste"}},
        {"a selection", true, false, {1000, 500}, false, false, kWithAFile + kIdleFile + kSelected + kIdleSelected},
        {"a spectral band", true, false, {1000, 500}, true, false,
         kWithAFile + kIdleFile + kSelected + kIdleSelected + QStringList{"editor.autoHeal"}},
        {"busy with a selection and a clipboard", true, true, {1000, 500}, true, true,
         kWithAFile + kSelected + QStringList{"editor.pasteToNew"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so no clipboard, selection or busy flag carries over to the
        // next.
        CommandsFixture f;
        f.makeView(866, 466);
        // Before the row's own file is opened, since the helper opens and closes one of its own; a
        // row without a file must end up with no item at all.
        if (c.clipboard)
            fillClipboard(f);
        if (c.file) {
            f.openStereo();
            // The band is set together with its frame range, so this branch needs no separate
            // select.
            if (c.band)
                f.item->selection()->setSpectralBand(c.selection, 200.0, 4000.0);
            else
                f.select(c.selection.start, c.selection.length);
            // Set last, so that the selection is already in place when the file becomes busy.
            if (c.busy)
                f.item->setBusy(true);
        }
        EXPECT_EQ(enabledIds(f.actions()), sorted(kAlwaysEnabled + c.enabled));
        // Taken back before the fixture goes at the end of the turn. This stands outside the check
        // for a file, so a busy row must also have one.
        if (c.busy)
            f.item->setBusy(false);
    }
}

// A file opened before there is a view: the commands that act on the view come on with the
// view itself and go again when it is closed, with nothing else changing in between.
TEST(EditorCommandStates, TheViewsCommandsFollowTheViewInAndOut)
{
    // Each of these is also in kWithAFile. The zoom to the selection is not named, as nothing is
    // selected here and it is off with or without a view.
    const QStringList viewBound = {"editor.zoomInTime",       "editor.zoomOutTime",       "editor.zoomFull",
                                   "editor.zoomInPoint",      "editor.zoomOutPoint",      "editor.zoomInAmplitude",
                                   "editor.zoomOutAmplitude", "editor.zoomResetAmplitude", "editor.spectralSettings"};
    QStringList withoutView = kAlwaysEnabled + kWithAFile + kIdleFile;
    // Exactly one removal keeps this list in step with the ones above: 0 would mean an id that was
    // dropped or renamed there, 2 an id listed twice.
    for (const QString &id : viewBound)
        ASSERT_EQ(withoutView.removeAll(id), 1) << id.toStdString();
    CommandsFixture f;
    ASSERT_TRUE(f.open(f.soxFile(QStringLiteral("a.wav"), 44100, 2, {"1", "sine", "441"})));
    EXPECT_EQ(enabledIds(f.actions()), sorted(withoutView));
    f.makeView(866, 466);
    EXPECT_EQ(enabledIds(f.actions()), sorted(kAlwaysEnabled + kWithAFile + kIdleFile));
    f.view.reset();
    // The file is still open, so the set must return to exactly what it was before the view came.
    EXPECT_EQ(enabledIds(f.actions()), sorted(withoutView));
}

// Pasting depends on the clipboard that is current, not on whether some clipboard is filled.
TEST(EditorCommandStates, ClipboardChoiceDisablesThePastesAtOnce)
{
    CommandsFixture f;
    f.openStereo();
    f.select(0, 100);
    f.trigger("editor.copy");
    EXPECT_TRUE(f.action("editor.paste")->isEnabled());
    // Switched elsewhere than through the command: the clipboards announce it.
    f.session->clipboards()->setCurrent(3);
    for (const char *id : {"editor.paste", "editor.pasteToNew", "editor.mixPaste"})
        EXPECT_FALSE(f.action(id)->isEnabled()) << id;
    // The clipboards are counted from zero, the commands from one: index 3 is clipboard 4. Nothing
    // was copied to it, so the pastes above go off.
    EXPECT_TRUE(f.action("editor.clipboard4")->isChecked());
    EXPECT_FALSE(f.action("editor.clipboard1")->isChecked());
}

// Runs the same commands twice on one multitrack session: first handled by the session itself,
// then by a registered view that only notes the calls it gets.
TEST(EditorCommandStates, MultitrackSessionWithAndWithoutTheViewsCommands)
{
    CommandsFixture f;
    f.makeView(866, 466);
    services::SessionItem *multitrack = nullptr;
    ASSERT_TRUE(f.session->newSession(services::NewSessionSettings{}, &multitrack).ok);
    ASSERT_TRUE(multitrack);
    // Relies on the default settings giving the new session at least one track; front() on an
    // empty list is undefined.
    const core::Id track = multitrack->session()->data()->tracks.front()->id;
    const QString clipFile = f.soxFile(QStringLiteral("clip.wav"), 48000, 2, {"1", "sine", "300"});
    // At the file's 48,000 Hz the first clip ends at frame 48,000, so the second, starting at
    // 96,000, does not touch it.
    for (const qint64 start : {0LL, 96000LL})
        ASSERT_TRUE(f.session->multitrackService()->insertFile(multitrack, track, clipFile, start).ok);
    QList<core::Id> clips;
    for (const auto &clip : multitrack->session()->data()->clips)
        clips.append(clip->id);
    ASSERT_EQ(clips.size(), 2);

    // No record registered: the session's clip selection enables delete, which deletes them.
    multitrack->selection()->setClips(clips);
    EXPECT_TRUE(f.action("editor.delete")->isEnabled());
    EXPECT_FALSE(f.action("editor.cut")->isEnabled());
    EXPECT_TRUE(f.action("editor.marker.addCue")->isEnabled());
    f.trigger("editor.delete");
    EXPECT_TRUE(multitrack->session()->data()->clips.isEmpty());
    // With the clips gone there is nothing left to delete, so the command must go off by itself.
    EXPECT_FALSE(f.action("editor.delete")->isEnabled());
    // The edits refused by the services for lack of a file say so; the cue goes to the session.
    f.force("editor.copy");
    // The whole list is compared, so the delete before it must have shown no message.
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("No audio file is open.")});
    f.trigger("editor.marker.addCue");
    ASSERT_EQ(multitrack->session()->data()->markers.size(), 1);
    EXPECT_EQ(multitrack->session()->data()->markers.front().name, QStringLiteral("Marker 01"));

    // With the multitrack view registered the shared commands act on it alone.
    test::RecordingView view;
    // The view is registered by pointer and, declared after the fixture, is destroyed before it.
    // The registration therefore has to be taken back while the view still exists, as the null at
    // the end does.
    ui::editor::registerViewCommands(f.session.get(), &view);
    // The session has no clips by now, so these are on because of the registered view and not
    // because of a clip selection.
    for (const char *id : {"editor.cut", "editor.copy", "editor.paste", "editor.delete", "editor.selectAll",
                           "editor.deselect", "editor.zoomInTime", "editor.zoomOutTime", "editor.zoomFull",
                           "editor.zoomSelection", "editor.marker.addCue"})
        EXPECT_TRUE(f.action(id)->isEnabled()) << id;
    for (const char *id : {"editor.copyToNew", "editor.crop", "editor.reverse", "editor.silence", "editor.zoomInPoint"})
        EXPECT_FALSE(f.action(id)->isEnabled()) << id;
    for (const char *id : {"editor.cut", "editor.copy", "editor.paste", "editor.delete", "editor.selectAll",
                           "editor.deselect", "editor.zoomInTime", "editor.zoomOutTime", "editor.zoomFull",
                           "editor.zoomSelection", "editor.marker.addCue"})
        f.trigger(id);
    // Moves the playhead off the start first. This direct call is not expected among the view's
    // calls; only goToStart reaches it, as "locate 0".
    f.hub.transport()->locate(1000);
    f.force("editor.transport.goToStart");
    // One call for each trigger, in the order triggered; a command handled twice or not at all
    // would show.
    EXPECT_EQ(view.called, (QStringList{"cut", "copy", "paste", "delete", "selectAll", "deselect", "zoomIn", "zoomOut",
                                   "zoomFull", "zoomToSelection", "addMarker", "locate 0"}));
    // The one message is the copy refused before the view was registered.
    EXPECT_EQ(f.messages.size(), 1) << "nothing more refused";
    ui::editor::registerViewCommands(f.session.get(), nullptr);
    EXPECT_FALSE(f.action("editor.cut")->isEnabled());
}

TEST(EditorCommandStates, TransportCommandsWhilePlayingAndStopped)
{
    // Declared before the hub, so the hub is destroyed first, while the session it is attached to
    // still exists.
    test::LiveEditorFixture live;
    ui::editor::Hub hub;
    services::WaveItem *item = live.open(live.soxFile(QStringLiteral("a.wav"), 48000, 2, {"3", "sine", "300"}));
    ASSERT_TRUE(item);
    hub.attach(live.services());
    // The host is entered after the hub was attached, so the actions have to take notice of one
    // that arrives later. The entry is in a shared instance and is cleared at the end, before the
    // fixture goes.
    services::EngineHosts::instance()->set(live.session.get(), live.host.get());
    ui::editor::Actions *actions = hub.actions();
    const QStringList transport = {"editor.transport.playStop", "editor.transport.playFromSelection",
                                   "editor.transport.play", "editor.transport.stop", "editor.transport.pause",
                                   "editor.transport.record", "editor.transport.monitorInput",
                                   "editor.transport.shuttleForward", "editor.transport.goToEnd"};
    // Keeps the order of the list above, unlike enabledIds, so the expected lists must be written
    // in that order too.
    const auto enabled = [&] {
        QStringList ids;
        for (const QString &id : transport)
            if (actions->action(id)->isEnabled())
                ids.append(id);
        return ids;
    };
    EXPECT_EQ(enabled(), (QStringList{"editor.transport.playStop", "editor.transport.playFromSelection",
                                      "editor.transport.play", "editor.transport.record",
                                      "editor.transport.monitorInput", "editor.transport.shuttleForward",
                                      "editor.transport.goToEnd"}));
    actions->action(QStringLiteral("editor.transport.play"))->trigger();
    // The file lasts three seconds, 144,000 frames at 48,000 Hz, so after a run of 4,800 it is
    // still far from its end.
    live.run(4800);
    ASSERT_TRUE(hub.transport()->isPlaying());
    // Against the stopped state, play has gone off and stop and pause have come on; playStop stays
    // on in both, since it does either.
    EXPECT_EQ(enabled(), (QStringList{"editor.transport.playStop", "editor.transport.playFromSelection",
                                      "editor.transport.stop", "editor.transport.pause", "editor.transport.record",
                                      "editor.transport.monitorInput", "editor.transport.shuttleForward",
                                      "editor.transport.goToEnd"}));
    actions->action(QStringLiteral("editor.transport.loop"))->trigger();
    EXPECT_TRUE(actions->action(QStringLiteral("editor.transport.loop"))->isChecked());
    actions->action(QStringLiteral("editor.transport.playStop"))->trigger();
    // The engine is run a little further before the stopped state is read, as it was after play.
    live.run(960);
    EXPECT_FALSE(hub.transport()->isPlaying());
    EXPECT_TRUE(actions->action(QStringLiteral("editor.transport.play"))->isEnabled());
    EXPECT_FALSE(actions->action(QStringLiteral("editor.transport.stop"))->isEnabled());
    services::EngineHosts::instance()->clear(live.session.get());
}

TEST(EditorCommandStates, AFailedBackgroundJobIsReportedAndRefreshes)
{
    CommandsFixture f;
    f.openStereo();
    f.select(1000, 500);
    f.item->setBusy(true);
    EXPECT_FALSE(f.action("editor.reverse")->isEnabled());
    f.item->setBusy(false);
    // The test sends the signal itself, with no job behind it, so the outcome depends only on how
    // the editor answers the signal.
    emit f.session->operationFinished(7, services::OpResult::failure(QStringLiteral("The mix paste was not applied.")));
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("The mix paste was not applied.")});
    EXPECT_TRUE(f.action("editor.reverse")->isEnabled());
    // Cancelled work (no message) shows nothing.
    emit f.session->operationFinished(8, services::OpResult::failure(QString()));
    // Still the one message from the failure before.
    EXPECT_EQ(f.messages.size(), 1);
}
