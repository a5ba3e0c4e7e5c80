// The multitrack command table, the edits behind it, the clip clipboard, mixdown to a new
// file, dropped files and the context menus, driven by command id and menu object name.

#include "MultitrackFixture.h"

#include "support/ExternalTools.h"
#include "support/Waiting.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QDir>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// Positions and lengths are counted in frames, and the seconds named in these tests are multiples
// of this: 2 s is frame 96000.
constexpr core::Frames kSecond = 48000;

// The search goes through submenus as well, so an entry is found however deep it sits. The result
// is null when no action has the name, and some tests expect just that.
QAction *find(QMenu *menu, const QString &name)
{
    return menu->findChild<QAction *>(name);
}

// Looks the clip up anew at each call, so the result shows the edit just made. An unknown id fails
// the expectation but lets the test go on with an empty clip.
const model::Clip &clipOf(services::SessionItem *item, core::Id id)
{
    static model::Clip none;
    const model::Clip *clip = item->session()->data()->clip(id);
    EXPECT_NE(clip, nullptr) << id;
    return clip ? *clip : none;
}

} // namespace

// The table is checked as a whole, by counts, ids and menus, and then by a sample of rows for text
// and keys. The 80 entries are 70 commands and 10 separators.
TEST(MultitrackCommands, TableHoldsEveryCommandOnceWithItsKeysAndPlaces)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    const QList<ui::PanelMenuEntry> entries = c.menuEntries();
    ASSERT_EQ(entries.size(), 80);
    int separators = 0;
    // A set, so an id used twice would leave fewer than the 70 expected below.
    QSet<QString> ids;
    for (const ui::PanelMenuEntry &entry : entries) {
        EXPECT_TRUE(entry.menu == "Multitrack" || entry.menu == "Clip" || entry.menu == "Window") << entry.menu.toStdString();
        // An entry without an action is a separator and has nothing further to check.
        if (!entry.action) {
            ++separators;
            continue;
        }
        ids.insert(entry.action->objectName());
        EXPECT_EQ(entry.action->shortcutContext(), Qt::WindowShortcut);
        // Looking up by id must give the very action the menu entry holds, so that both share one
        // state.
        EXPECT_EQ(c.action(entry.action->objectName()), entry.action);
    }
    EXPECT_EQ(separators, 10);
    EXPECT_EQ(ids.size(), 70);
    // An unknown id gives null rather than a new action.
    EXPECT_EQ(c.action(QStringLiteral("multitrack.nothing")), nullptr);

    const struct {
        const char *id;
        const char *text;
        // An empty sequence means that the command must have no shortcut.
        QKeySequence key;
    } rows[] = {
        {"multitrack.addStereoTrack", "Add Stereo Audio Track", QKeySequence(Qt::ALT | Qt::Key_A)},
        {"multitrack.addStereoBus", "Add Stereo Bus Track", QKeySequence(Qt::ALT | Qt::Key_B)},
        {"multitrack.mixdownSession", "Entire Session", QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_M)},
        {"multitrack.showMixer", "Mixer", QKeySequence(Qt::ALT | Qt::Key_2)},
        {"multitrack.clip.split", "Split", QKeySequence(Qt::CTRL | Qt::Key_K)},
        {"multitrack.clip.group", "Group Clips", QKeySequence(Qt::CTRL | Qt::Key_G)},
        {"multitrack.clip.ungroup", "Ungroup Clips", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
        {"multitrack.clip.nudgeLeft", "Nudge Left", QKeySequence(Qt::ALT | Qt::Key_Comma)},
        {"multitrack.clip.nudgeRight", "Nudge Right", QKeySequence(Qt::ALT | Qt::Key_Period)},
        {"multitrack.clip.fadeOutCosine", "Cosine", QKeySequence()},
        {"multitrack.renameTrack", "Rename Track", QKeySequence()},
    };
    for (const auto &row : rows) {
        QAction *action = c.action(QLatin1String(row.id));
        ASSERT_NE(action, nullptr) << row.id;
        EXPECT_EQ(action->text(), QLatin1String(row.text)) << row.id;
        EXPECT_EQ(action->shortcut(), row.key) << row.id;
    }
    int withKeys = 0;
    for (QAction *action : c.findChildren<QAction *>())
        withKeys += action->shortcut().isEmpty() ? 0 : 1;
    // Nine of the rows above have a key, so together with this count they name all the shortcuts
    // there are. A command given a new key has to be added here as well.
    EXPECT_EQ(withKeys, 9);
}

// One session is taken through a series of states. Each part builds on the selection, loop and
// playhead left by the one before, so the order of the steps matters.
TEST(MultitrackCommands, EnabledAndCheckedStatesFollowTheScenario)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    // Ask by command id. The test calls updateActions after changing the model or the selection
    // itself, while locate is followed by no such call and has to refresh the states on its own.
    const auto enabled = [&](const char *id) { return c.action(QLatin1String(id))->isEnabled(); };
    const auto checked = [&](const char *id) { return c.action(QLatin1String(id))->isChecked(); };

    // Nothing bound: only the mixer; toggles show their stored members.
    for (QAction *action : c.findChildren<QAction *>()) {
        // Child actions without an object name are not commands and are passed over.
        if (!action->objectName().isEmpty()) {
            EXPECT_EQ(action->isEnabled(), action->objectName() == "multitrack.showMixer")
                << action->objectName().toStdString();
        }
    }
    EXPECT_TRUE(checked("multitrack.snapGrid"));
    EXPECT_FALSE(checked("multitrack.punch"));

    services::SessionItem *item = f.newSession(2);
    // Both clips cover 1 s to 5 s, each on its own track, so one playhead position lies in both or
    // in neither.
    const core::Id a = f.addClip(item, 0, kSecond, 4 * kSecond);
    const core::Id b = f.addClip(item, 1, kSecond, 4 * kSecond);
    c.updateActions();
    EXPECT_TRUE(enabled("multitrack.addMonoTrack"));
    EXPECT_TRUE(enabled("multitrack.mixdownSession"));
    EXPECT_FALSE(enabled("multitrack.clip.duplicate"));
    EXPECT_FALSE(enabled("multitrack.clip.split")); // the playhead at 0 lies in no clip
    c.locate(kSecond); // exactly on the clips' start
    // A split here would leave nothing on the left side, so the playhead has to be strictly inside
    // a clip. At 2 s it is.
    EXPECT_FALSE(enabled("multitrack.clip.split"));
    c.locate(2 * kSecond);
    EXPECT_TRUE(enabled("multitrack.clip.split"));

    // One muted clip and one not: unchecked; triggering mutes both in one step.
    model::SessionSelection *sel = item->selection();
    sel->setClips({a, b});
    ASSERT_TRUE(item->session()->setClipMute({a}, true));
    c.updateActions();
    EXPECT_TRUE(enabled("multitrack.clip.group"));
    // Neither clip belongs to a group yet, so there is nothing to ungroup.
    EXPECT_FALSE(enabled("multitrack.clip.ungroup"));
    EXPECT_FALSE(checked("multitrack.clip.mute"));
    c.action(QStringLiteral("multitrack.clip.mute"))->trigger();
    EXPECT_TRUE(clipOf(item, a).mute && clipOf(item, b).mute);
    EXPECT_EQ(item->session()->undoText(), "Mute Clips");
    EXPECT_TRUE(checked("multitrack.clip.mute"));

    // Only the master targeted: it cannot be deleted.
    sel->setClips({});
    sel->setTracks({item->session()->data()->master()->id});
    c.updateActions();
    EXPECT_FALSE(enabled("multitrack.deleteTrack"));
    EXPECT_TRUE(enabled("multitrack.renameTrack"));

    // A loop range keeps the loop command enabled without a time selection; triggering clears it.
    sel->setTimeRange({kSecond, kSecond});
    c.updateActions();
    c.action(QStringLiteral("multitrack.loopSelection"))->trigger();
    EXPECT_EQ(c.loopRange().length, kSecond);
    sel->setTimeRange({0, 0});
    c.updateActions();
    EXPECT_TRUE(enabled("multitrack.loopSelection"));
    EXPECT_TRUE(checked("multitrack.loopSelection"));
    // With the time selection empty, the second trigger can only take the loop away.
    c.action(QStringLiteral("multitrack.loopSelection"))->trigger();
    EXPECT_EQ(c.loopRange().length, 0);

    // A busy session leaves only the view rows.
    item->setBusy(true);
    // This call follows setBusy so that the expectations read states worked out for the busy
    // session.
    c.updateActions();
    EXPECT_FALSE(enabled("multitrack.addMonoTrack"));
    EXPECT_TRUE(enabled("multitrack.snapClips"));
    EXPECT_TRUE(enabled("multitrack.exportMixdown"));
    EXPECT_TRUE(enabled("multitrack.collapseTrack"));
    item->setBusy(false);
}

// The steps share one clip and one history, so each expected position follows from the edits
// before it. The undo text read after a step shows which edit was recorded last.
TEST(MultitrackCommands, ClipEditsAreOneUndoStepWithTheirText)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(2);
    model::Session *model = item->session();
    model::SessionSelection *sel = item->selection();
    // The clip covers 1 s to 5 s on the first track.
    const core::Id clip = f.addClip(item, 0, kSecond, 4 * kSecond);

    // Delete over a time selection 2 s .. 3 s cuts a hole: 1..2 s and 3..5 s remain.
    sel->setTimeRange({2 * kSecond, kSecond});
    c.deleteSelection();
    EXPECT_EQ(model->undoText(), "Delete");
    QList<QPair<core::Frames, core::Frames>> spans;
    for (const auto &cl : model->data()->clips)
        spans.append({cl->start, cl->end()});
    // Sorted by start, so the comparison does not depend on the order in which the model keeps its
    // clips.
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (QList<QPair<core::Frames, core::Frames>>{{kSecond, 2 * kSecond}, {3 * kSecond, 5 * kSecond}}));
    // A single undo brings back the one whole clip, so cutting the hole was one step although it
    // left two clips.
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(model->data()->clips.size(), 1);

    // A track selected that the clip is not on: nothing is touched.
    sel->setTracks({MultitrackFixture::trackId(item, 1)});
    // An unchanged history index shows that no step was recorded at all, not even an empty one.
    const int steps = model->historyIndex();
    c.deleteSelection();
    EXPECT_EQ(model->historyIndex(), steps);
    // Track and time selection are both cleared, so that the split below goes by the playhead
    // alone.
    sel->setTracks({});
    sel->setTimeRange({0, 0});

    // Split at the playhead through Ctrl+K's command.
    c.locate(3 * kSecond);
    c.action(QStringLiteral("multitrack.clip.split"))->trigger();
    EXPECT_EQ(model->undoText(), "Split Clips");
    // The clip from 1 s to 5 s keeps its id for the left part, 1 s to 3 s, so its length is now 2
    // s.
    EXPECT_EQ(clipOf(item, clip).length, 2 * kSecond);
    ASSERT_TRUE(model->undo());

    // Nudge: ten pixels at 512 frames per pixel.
    c.setZoom(512.0, 0.0);
    sel->setClips({clip});
    c.nudgeClips(0);
    // Ten pixels of 512 frames are 5120, so the start moves from 48000 to 53120.
    EXPECT_EQ(clipOf(item, clip).start, kSecond + 5120);
    EXPECT_EQ(model->undoText(), "Nudge Clips");

    // A cosine fade-in on a 4 s clip without one: half a second (a quarter would be 1 s).
    c.action(QStringLiteral("multitrack.clip.fadeInCosine"))->trigger();
    EXPECT_EQ(clipOf(item, clip).fadeIn.length, kSecond / 2);
    EXPECT_EQ(int(clipOf(item, clip).fadeIn.curve), 2);
    EXPECT_EQ(model->undoText(), "Fade In");

    // Trim to 2 s .. 4 s.
    sel->setTimeRange({2 * kSecond, 2 * kSecond});
    c.action(QStringLiteral("multitrack.clip.trimToSelection"))->trigger();
    EXPECT_EQ(clipOf(item, clip).start, 2 * kSecond);
    EXPECT_EQ(clipOf(item, clip).end(), 4 * kSecond);
    EXPECT_EQ(model->undoText(), "Trim to Time Selection");

    // Duplicate: the copy follows the span; it becomes the selection.
    c.action(QStringLiteral("multitrack.clip.duplicate"))->trigger();
    ASSERT_EQ(sel->clips().size(), 1);
    // The new selection is where the test gets the copy's id from.
    const core::Id copy = sel->clips().first();
    EXPECT_EQ(clipOf(item, copy).start, 4 * kSecond);
    EXPECT_EQ(model->undoText(), "Duplicate Clips");

    // Group both, then lock: a locked clip refuses nudging with the model's text.
    sel->setClips({clip, copy});
    c.action(QStringLiteral("multitrack.clip.group"))->trigger();
    // Group 0 means that a clip is in no group. Without this check the equality below would also
    // hold for two ungrouped clips.
    EXPECT_NE(clipOf(item, clip).group, 0u);
    EXPECT_EQ(clipOf(item, clip).group, clipOf(item, copy).group);
    sel->setClips({clip}); // the group comes along
    c.action(QStringLiteral("multitrack.clip.lock"))->trigger();
    // Only the first clip was selected, so its copy is locked through the group alone.
    EXPECT_TRUE(clipOf(item, copy).locked);
    EXPECT_EQ(model->undoText(), "Lock Clips");
    // Cleared so that the count below holds the notice of the refused nudge only.
    f.notices.clear();
    c.nudgeClips(1);
    // The refusal covers the whole group: the copy stays at 4 s too.
    EXPECT_EQ(clipOf(item, copy).start, 4 * kSecond);
    EXPECT_EQ(f.notices.size(), 1);
}

// First the calls are made with no session in front and must do nothing. Then track edits run in
// one session, each using the selection left by the one before.
TEST(MultitrackCommands, TrackEditsAndRefusalsWithoutASession)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    // Nothing bound: every edit returns at once.
    c.action(QStringLiteral("multitrack.soloSafe"))->trigger();
    c.action(QStringLiteral("multitrack.loopSelection"))->trigger();
    c.deleteSelection();
    c.pasteClips();
    // Zero is the id that stands for no track.
    EXPECT_EQ(c.addTrack(0, core::fromChannelCount(2)), 0u);
    EXPECT_FALSE(c.insertFiles({f.wav(QStringLiteral("x.wav"), 100)}, 0, 0));

    services::SessionItem *item = f.newSession(2);
    model::Session *model = item->session();
    model::SessionSelection *sel = item->selection();
    const core::Id first = MultitrackFixture::trackId(item, 0);
    // Makes the first track the active one, which decides where the new track goes.
    sel->selectTrack(first, false);
    c.action(QStringLiteral("multitrack.addMonoTrack"))->trigger();
    ASSERT_EQ(model->data()->tracks[1]->channels.channels, 1); // right after the active track
    EXPECT_EQ(sel->activeTrack(), model->data()->tracks[1]->id);

    sel->setTracks({first, MultitrackFixture::trackId(item, 2)});
    c.action(QStringLiteral("multitrack.duplicateTrack"))->trigger();
    EXPECT_EQ(model->undoText(), "Duplicate Track");
    EXPECT_EQ(sel->tracks().size(), 2);
    const int steps = model->historyIndex();
    c.action(QStringLiteral("multitrack.soloSafe"))->trigger();
    // Exactly one step more, although two tracks are changed.
    EXPECT_EQ(model->historyIndex(), steps + 1);
    for (const core::Id id : sel->tracks())
        EXPECT_TRUE(model->data()->track(id)->soloSafe);
    EXPECT_EQ(model->undoText(), "Solo Safe");

    // Whether a track is collapsed belongs to the controller's view state, its height to the
    // session. Choosing a height has to change both, or the new height would stay out of sight.
    c.setTrackCollapsed(sel->tracks().first(), true);
    c.action(QStringLiteral("multitrack.trackHeightLarge"))->trigger();
    EXPECT_FALSE(c.viewState().collapsedTracks.contains(sel->tracks().first()));
    EXPECT_EQ(model->data()->track(sel->tracks().first())->height, 168);
    EXPECT_EQ(model->undoText(), "Track Height");

    c.locate(kSecond);
    c.action(QStringLiteral("multitrack.addMarker"))->trigger();
    ASSERT_EQ(model->data()->markers.size(), 1);
    // The number in the name is padded to two digits.
    EXPECT_EQ(model->data()->markers[0].name, "Marker 01");
    EXPECT_EQ(model->data()->markers[0].start, kSecond);

    // The request is handed over as properties on the shared state object: the rack's clip as the
    // text "clip:7" and the effect's id as a number.
    c.openEffectEditor(model::RackRef{3, 7}, 42);
    EXPECT_EQ(f.uiState.property("cv.openEffectEditorScope").toString(), "clip:7");
    EXPECT_EQ(f.uiState.property("cv.openEffectEditor").toULongLong(), 42u);
}

// Copied clips keep their distances in time and in tracks. The earliest one goes to the playhead
// and the topmost to the active track, with the other placed relative to them.
TEST(MultitrackCommands, CopiedClipsPasteAtThePlayheadKeepingTheirLayout)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(4);
    const core::Id early = f.addClip(item, 1, 2 * kSecond, kSecond);
    const core::Id late = f.addClip(item, 3, 5 * kSecond, kSecond);
    item->selection()->setClips({early, late});
    c.copyClips();
    ASSERT_EQ(c.clipboard().clips.size(), 2);

    item->selection()->setActiveTrack(MultitrackFixture::trackId(item, 0));
    // The copied clips start at 2 s and 5 s, so pasting at 10 s shifts both by 8 s, to 10 s and 13
    // s. Their tracks 1 and 3 move up by one, to 0 and 2.
    c.locate(10 * kSecond);
    c.pasteClips();
    model::Session *model = item->session();
    EXPECT_EQ(model->undoText(), "Paste Clips");
    // The pasted clips become the selection, the earlier one first.
    const QList<core::Id> pasted = item->selection()->clips();
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(clipOf(item, pasted[0]).start, 10 * kSecond);
    EXPECT_EQ(clipOf(item, pasted[0]).track, MultitrackFixture::trackId(item, 0));
    EXPECT_EQ(clipOf(item, pasted[1]).start, 13 * kSecond);
    EXPECT_EQ(clipOf(item, pasted[1]).track, MultitrackFixture::trackId(item, 2));

    // Into another session: its media are added there.
    services::SessionItem *other = f.newSession(1);
    // Later calls on the controller act on the session in front, so it is checked first that this
    // is now the new one.
    ASSERT_EQ(c.item(), other);
    c.locate(0);
    c.pasteClips();
    EXPECT_EQ(other->session()->data()->clips.size(), 2);
    // Each clip was made from its own file, so two media have to come along.
    EXPECT_EQ(other->session()->data()->media.size(), 2);
    for (const auto &clip : other->session()->data()->clips)
        EXPECT_EQ(clip->track, MultitrackFixture::trackId(other, 0));

    // Cut, undo, paste again.
    item->selection()->clear();
    // Brings the first session back in front, without which cutClips would act on the other one.
    f.session->setActiveItem(item);
    item->selection()->setClips({early});
    c.cutClips();
    EXPECT_EQ(model->undoText(), "Cut Clips");
    EXPECT_EQ(model->data()->clip(early), nullptr);
    ASSERT_TRUE(model->undo());
    // Undo returns the clip under its old id.
    EXPECT_NE(model->data()->clip(early), nullptr);
}

// Files are laid end to end on the target track, as one step for the whole drop.
TEST(MultitrackCommands, DroppedFilesBecomeClipsAtTheDropPosition)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(1);
    model::Session *model = item->session();
    const core::Id track = MultitrackFixture::trackId(item, 0);
    const QStringList files{f.wav(QStringLiteral("d1.wav"), 1000), f.wav(QStringLiteral("d2.wav"), 2000),
                            f.wav(QStringLiteral("d3.wav"), 3000)};
    // A position before the start is moved to 0. With 1000, 2000 and 3000 frames the clips then
    // start at 0, 1000 and 3000.
    ASSERT_TRUE(c.insertFiles(files, track, -50));
    EXPECT_EQ(model->undoText(), "Insert Clips");
    const QList<core::Id> clips = item->selection()->clips();
    ASSERT_EQ(clips.size(), 3);
    EXPECT_EQ(clipOf(item, clips[0]).start, 0);
    EXPECT_EQ(clipOf(item, clips[1]).start, 1000);
    EXPECT_EQ(clipOf(item, clips[2]).start, 3000);
    EXPECT_EQ(item->selection()->activeTrack(), track);
    // One undo takes away all three clips.
    ASSERT_TRUE(model->undo());
    EXPECT_TRUE(model->data()->clips.isEmpty());

    // Onto the master: a new audio track; an unreadable second file leaves nothing behind.
    const int tracks = int(model->data()->tracks.size());
    const QString bad = f.work.filePath(QStringLiteral("bad.wav"));
    // Creates an empty file: it exists, but holds no audio to read.
    QFile(bad).open(QIODevice::WriteOnly);
    // The first file is readable, yet neither its clip nor the new track may remain when the
    // second one fails.
    EXPECT_FALSE(c.insertFiles({files[0], bad}, model->data()->master()->id, 0));
    EXPECT_EQ(model->data()->tracks.size(), tracks);
    EXPECT_FALSE(f.notices.isEmpty());
    ASSERT_TRUE(c.insertFiles({files[0]}, model->data()->master()->id, 480));
    EXPECT_EQ(model->data()->tracks.size(), tracks + 1);
    EXPECT_EQ(model->undoText(), "Insert Clip");
    EXPECT_EQ(clipOf(item, item->selection()->clips().first()).start, 480);
}

// Each menu is filled for one track, lane, clip or fade and its entries are triggered by object
// name. The edits add up: the lane menu works on the pan lane that the track menu added.
TEST(MultitrackCommands, MenusFillAndTriggerByObjectName)
{
    MultitrackFixture f(false);
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(1);
    model::Session *model = item->session();
    const core::Id audio = MultitrackFixture::trackId(item, 0);
    const core::Id clip = f.addClip(item, 0, 0, kSecond);
    c.action(QStringLiteral("multitrack.addStereoBus"))->trigger();
    // The new bus becomes the active track, which gives the test its id for the output and send
    // entries.
    const core::Id bus = item->selection()->activeTrack();

    // Track menu of the audio track: output to the bus, a send, the input and a colour.
    {
        QMenu menu;
        c.fillTrackMenu(&menu, audio);
        // Filling the menu also selects the track it is for.
        EXPECT_EQ(item->selection()->tracks(), QList<core::Id>{audio});
        ASSERT_NE(find(&menu, QStringLiteral("output.master")), nullptr);
        EXPECT_TRUE(find(&menu, QStringLiteral("output.master"))->isChecked());
        find(&menu, QStringLiteral("output.%1").arg(bus))->trigger();
        EXPECT_EQ(model->data()->track(audio)->output, bus);
        find(&menu, QStringLiteral("send.%1").arg(bus))->trigger();
        EXPECT_EQ(model->data()->track(audio)->sends.size(), 1);
        // Without an engine: None, two mono inputs and one pair.
        EXPECT_NE(find(&menu, QStringLiteral("input.mono2")), nullptr);
        EXPECT_EQ(find(&menu, QStringLiteral("input.mono3")), nullptr);
        find(&menu, QStringLiteral("input.stereo1"))->trigger();
        // The entry's name counts pairs from 1, the stored source counts channels from 0: the
        // first pair is channel 0 with two channels.
        EXPECT_EQ(model->data()->track(audio)->input, (model::InputSource{0, 2}));
        find(&menu, QStringLiteral("color.1"))->trigger();
        EXPECT_EQ(model->data()->track(audio)->color, ui::Theme::labelColor(1).name());
        find(&menu, QStringLiteral("color.default"))->trigger();
        // The default colour is stored as no colour at all, not as the name of one.
        EXPECT_TRUE(model->data()->track(audio)->color.isEmpty());
        find(&menu, QStringLiteral("lane.pan"))->trigger();
        EXPECT_EQ(model->undoText(), "Add Automation Lane");
        // Adding a lane also unfolds the track's automation in the view, so the new lane can be
        // seen.
        EXPECT_TRUE(c.viewState().automationShownTracks.contains(audio));
        find(&menu, QStringLiteral("automationMode.2"))->trigger();
        EXPECT_EQ(model->data()->track(audio)->automationMode, model::AutomationMode::Write);
    }
    // The master has no routing; a bus none of input; no other bus: a disabled hint.
    {
        QMenu master;
        c.fillTrackMenu(&master, model->data()->master()->id);
        EXPECT_EQ(find(&master, QStringLiteral("output.master")), nullptr);
        EXPECT_EQ(master.findChild<QMenu *>(QStringLiteral("track.input")), nullptr);
        QMenu busMenu;
        c.fillTrackMenu(&busMenu, bus);
        EXPECT_EQ(busMenu.findChild<QMenu *>(QStringLiteral("track.input")), nullptr);
        const QList<QAction *> sends = busMenu.findChild<QMenu *>(QStringLiteral("track.addSend"))->actions();
        ASSERT_EQ(sends.size(), 1);
        EXPECT_FALSE(sends[0]->isEnabled());
    }
    // Lane menu: the pan lane again shows, adds nothing.
    {
        // The lane is only read to fill the menu, before the entries below change the session.
        const model::Lane &lane = model->data()->track(audio)->lanes.first();
        QMenu menu;
        c.fillLaneMenu(&menu, audio, lane.id);
        EXPECT_EQ(find(&menu, QStringLiteral("lane.clear"))->text(), "Clear All Keyframes");
        EXPECT_FALSE(find(&menu, QStringLiteral("lane.thin"))->isEnabled());
        const int steps = model->historyIndex();
        find(&menu, QStringLiteral("lane.pan"))->trigger();
        // The track already has a pan lane, so choosing it again records no step.
        EXPECT_EQ(model->historyIndex(), steps);
        find(&menu, QStringLiteral("lane.remove"))->trigger();
        EXPECT_TRUE(model->data()->track(audio)->lanes.isEmpty());
    }
    // Clip menu: colour goes to the clip, the fade menu writes the captured fade.
    {
        QMenu menu;
        c.fillClipMenu(&menu, clip);
        EXPECT_EQ(item->selection()->clips(), QList<core::Id>{clip});
        EXPECT_FALSE(find(&menu, QStringLiteral("clip.clearPanEnvelope"))->isEnabled());
        // The menu holds the controller's own action and not a copy, so it shows the same state
        // and shortcut.
        EXPECT_TRUE(menu.actions().contains(c.action(QStringLiteral("multitrack.clip.split"))));
        find(&menu, QStringLiteral("color.3"))->trigger();
        EXPECT_EQ(clipOf(item, clip).color, ui::Theme::labelColor(3).name());
        QMenu fade;
        // The last argument chooses the end of the clip: false is the fade-out, as the checks
        // below show.
        c.fillFadeMenu(&fade, clip, false);
        EXPECT_FALSE(find(&fade, QStringLiteral("fade.none"))->isEnabled());
        find(&fade, QStringLiteral("fade.curve1"))->trigger();
        EXPECT_EQ(int(clipOf(item, clip).fadeOut.curve), 1);
        // Choosing a curve for a fade without length stores the curve and leaves the length at 0.
        EXPECT_EQ(clipOf(item, clip).fadeOut.length, 0);
        EXPECT_EQ(model->undoText(), "Fade Out");
    }
    // Effect menu: items only for effects a rack can run, each handing over its id.
    {
        QMenu menu;
        QStringList chosen;
        c.fillEffectMenu(&menu, [&](const QString &id) { chosen.append(id); });
        const QList<QAction *> effects = menu.findChildren<QAction *>(QRegularExpression(QStringLiteral("^effect\\.")));
        // Which effects a rack can run depends on the machine, so both outcomes are accepted. With
        // none, a single disabled entry fills the menu.
        if (effects.isEmpty()) {
            ASSERT_EQ(menu.actions().size(), 1);
            EXPECT_FALSE(menu.actions()[0]->isEnabled());
        } else {
            effects[0]->trigger();
            // The prefix "effect." has seven characters, and what follows it is the id passed to
            // the callback.
            EXPECT_EQ(chosen, QStringList{effects[0]->objectName().mid(7)});
        }
    }
}

// The mixdown is checked from outside with sox: depth and length by soxi, and the samples by
// subtracting a sum that sox makes of the same clips.
TEST(MultitrackCommands, MixdownWritesTheSessionsDepthUnderTheNextFreeName)
{
    if (!test::haveTool("soxi"))
        GTEST_SKIP() << "soxi is not installed";
    MultitrackFixture f;
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(2);
    ASSERT_TRUE(item->session()->setSettings(48000, 24, core::fromChannelCount(2)));
    // The slash and the colon each become an underscore. With the one before "mixdown" this gives
    // two in a row, as in So_ng__mixdown.wav.
    ASSERT_TRUE(item->session()->setName(QStringLiteral("So/ng:")));
    f.addClip(item, 0, 0, kSecond);
    f.addClip(item, 1, 0, kSecond / 2);
    // Counts finished operations, so each wait below can tell its own mixdown from those before.
    int finished = 0;
    QObject::connect(f.session.get(), &services::Session::operationFinished, [&] { ++finished; });
    c.action(QStringLiteral("multitrack.mixdownSession"))->trigger();
    ASSERT_TRUE(test::waitUntil([&] {
        // The mixdown reports back through the event loop, so the wait has to keep it running.
        QCoreApplication::processEvents();
        return finished == 1;
    })) << f.notices.join('\n').toStdString();
    // The written file opened in front; the session back in front mixes down again.
    EXPECT_EQ(c.item(), nullptr);
    f.session->setActiveItem(item);
    c.mixdownToNewFile(0);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return finished == 2;
    }));
    const QString first = QDir(item->mediaFolder()).filePath(QStringLiteral("So_ng__mixdown.wav"));
    // The first name is taken by then, so the second mixdown gets a number instead of overwriting
    // the file.
    const QString second = QDir(item->mediaFolder()).filePath(QStringLiteral("So_ng__mixdown (2).wav"));
    ASSERT_TRUE(QFileInfo::exists(first)) << f.notices.join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(test::runTool(QStringLiteral("soxi"), {QStringLiteral("-b"), first}).trimmed(), "24");
    // The session's length is that of its longer clip, 48000 frames; the other one ends at 24000.
    EXPECT_EQ(test::runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), first}).trimmed(), "48000");
    // The same clips at unity gain, summed by sox: the difference stays below 24-bit rounding.
    const QString reference = f.work.filePath(QStringLiteral("reference.wav"));
    // When mixing, sox lowers each input to avoid clipping unless volumes are given, so "-v 1"
    // keeps both at full level. Writing floating point keeps the reference from being rounded to
    // 24 bits itself.
    test::runTool(QStringLiteral("sox"), {QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"),
                                          f.work.filePath(QStringLiteral("clip1.wav")), QStringLiteral("-v"),
                                          QStringLiteral("1"), f.work.filePath(QStringLiteral("clip2.wav")),
                                          QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"),
                                          QStringLiteral("floating-point"), reference});
    EXPECT_EQ(test::runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), reference}).trimmed(), "48000");
    QByteArray err;
    // A volume of -1 inverts the reference, so the mix is the difference between the two files.
    // The "stat" effect reports on the error stream, which is why err is collected.
    test::runTool(QStringLiteral("sox"), {QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), first,
                                          QStringLiteral("-v"), QStringLiteral("-1"), reference, QStringLiteral("-n"),
                                          QStringLiteral("stat")},
                  nullptr, &err);
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("Maximum amplitude:\\s+([-0-9.e]+)")).match(QString::fromUtf8(err));
    ASSERT_TRUE(peak.hasMatch()) << err.toStdString();
    // One 24-bit step is about 1.2e-7 of full scale, so the limit leaves room for some eight
    // steps.
    EXPECT_LT(peak.captured(1).toDouble(), 1e-6) << err.toStdString();
    // The written file opened as an audio file.
    bool opened = false;
    for (services::OpenItem *open : f.session->items())
        opened = opened || QFileInfo(open->filePath()) == QFileInfo(first);
    EXPECT_TRUE(opened);

    // A name that would make a hidden file, with a control character inside: the file-name rule
    // of recordings and bounces drops the leading dot and replaces the character.
    f.session->setActiveItem(item);
    ASSERT_TRUE(item->session()->setName(QStringLiteral(".mi\tx")));
    c.mixdownToNewFile(0);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return finished == 3;
    }));
    // The failure message lists hidden files too, so a name that kept its leading dot would show
    // up there.
    EXPECT_TRUE(QFileInfo::exists(QDir(item->mediaFolder()).filePath(QStringLiteral("mi_x_mixdown.wav"))))
        << QDir(item->mediaFolder()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}
