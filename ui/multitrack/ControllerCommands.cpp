// The multitrack view's command table: every command once, as data that the shell's menus,
// its shortcut registry, the timeline's buttons and the context menus all read.

#include "ui/multitrack/Controller.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/SessionItem.h"
#include "ui/kit/SharedNames.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/MultitrackDialogs.h"
#include "ui/panels/framework/Command.h"

#include <QAction>
#include <QKeySequence>

#include <algorithm>

namespace cv::ui::multitrack {

namespace {

// Fills the command table that menus, shortcuts and buttons draw on. createActions() first defines
// small conditions and handler factories, then adds one row after another; row() supplies the
// description and makeAction() joins it to a trigger, an enabled condition and a checked
// condition. The conditions look at the item, snapshot, selection and view state when they are
// called, not when the table is built. After a handler has run, updateActions() is called so that
// the actions can follow the new state. Several triggers repeat the test of their enabled
// condition and so do nothing if called when it does not hold.
const QString &kMultitrack = multitrackMenu;
const QString &kClip = clipMenu;
const QString kWindow = QStringLiteral("Window");

// Fills in only the descriptive part of a command; makeAction() adds the functions. The section
// becomes the submenu, and an empty one places the command directly in the menu. Without a key the
// command has an empty sequence, which means no shortcut.
Command row(const QString &menu, const QString &section, const QString &id, const QString &text,
            const QKeySequence &key = {})
{
    Command command;
    command.id = id;
    command.text = text;
    command.key = key;
    command.menu = menu;
    command.submenu = section;
    return command;
}

} // namespace

// Wraps the three plain functions in the form the table expects and returns the action the table
// made. An empty enabled or checked function leaves the matching field of the command unset, while
// an empty trigger still gives a handler that refreshes the actions.
QAction *Controller::makeAction(Command command, const std::function<void(bool)> &trigger,
                                const std::function<bool()> &enabled, const std::function<bool()> &checked)
{
    // The handler needs its own copy of the id, because it runs long after this call and its
    // parameters are gone.
    const QString id = command.id;
    command.handler = [this, id, trigger] {
        // The action is looked up when the handler runs, since it does not exist yet while the
        // handler is being built. Qt toggles a checkable action before it signals the trigger, so
        // the value passed on is the new state, not the old one.
        if (trigger)
            trigger(action(id)->isChecked());
        updateActions();
    };
    if (enabled)
        command.enabledWhen = [enabled](const CommandContext &) { return enabled(); };
    if (checked)
        command.checkedWhen = [checked](const CommandContext &) { return checked(); };
    return m_table.add(command);
}

// The section must be the same string as that of the rows around it for the separator to belong to
// their submenu; an empty section addresses the menu itself.
void Controller::addMenuSeparator(const QString &menu, const QString &section)
{
    m_table.add(Command::separator(menu, false, section));
}

// The dialogs named by these ids are opened through a callback in m_services. If none is set, the
// command does nothing.
void Controller::openHostDialog(const QString &id)
{
    if (m_services.openDialog)
        m_services.openDialog(id);
}

// Gives the check mark of the clip flag commands. An empty selection, or an id that the snapshot
// does not hold, counts as false. With two of three clips muted the result is false, so Mute shows
// unchecked and the next click passes true and mutes all three.
bool Controller::allSelectedClips(const std::function<bool(const model::Clip &)> &property) const
{
    const model::SessionSelection *sel = selection();
    if (!m_snapshot || !sel || sel->clips().isEmpty())
        return false;
    for (const core::Id id : selectedClipIds()) {
        const model::Clip *clip = m_snapshot->clip(id);
        if (!clip || !property(*clip))
            return false;
    }
    return true;
}

// The local lambdas below end up inside functions that the table keeps after this call returns.
// They therefore capture by value: [=, this] copies the helper lambdas it uses along with the
// controller pointer. Capturing a local by reference would leave it dangling as soon as the
// function ends.
void Controller::createActions()
{
    // ---- conditions
    const auto bound = [this] { return m_item != nullptr; };
    const auto editable = [this] { return isEditable(); };
    const auto clipCount = [this] {
        const model::SessionSelection *sel = selection();
        return sel ? sel->clips().size() : 0;
    };
    // A range of length 0 counts as no time selection.
    const auto timeSelection = [this] {
        const model::SessionSelection *sel = selection();
        return sel && sel->timeRange().length > 0;
    };
    const auto sessionLength = [this] { return m_snapshot ? m_snapshot->length() : 0; };
    const auto clips = [=, this] { return isEditable() && clipCount() > 0; };
    const auto oneClip = [=, this] { return isEditable() && clipCount() == 1; };
    const auto twoClips = [=, this] { return isEditable() && clipCount() > 1; };
    const auto range = [=, this] { return isEditable() && timeSelection(); };
    const auto targets = [this] { return isEditable() && !targetTracks().isEmpty(); };
    // One target that is not the master track is enough to enable the command. The trigger still
    // passes on the full target list, so a master track among the targets reaches deleteTracks()
    // and duplicateTracks() too.
    const auto deletableTracks = [this] {
        if (!isEditable())
            return false;
        for (const core::Id id : targetTracks())
            if (const model::Track *track = m_snapshot->track(id); track && track->kind != model::TrackKind::Master)
                return true;
        return false;
    };
    // Asks only for an item and not for editability, because collapsing tracks and showing
    // automation lanes are kept in the view state.
    const auto viewTargets = [this] { return m_item && !targetTracks().isEmpty(); };
    const auto mixable = [=, this] { return isEditable() && sessionLength() > 0; };
    const auto bounceable = [=, this] { return isEditable() && !targetTracks().isEmpty() && sessionLength() > 0; };
    // Unlike mixable, this holds for an item that cannot be edited, as long as the session has
    // some length.
    const auto exportable = [=, this] { return m_item && sessionLength() > 0; };
    const auto looping = [this] { return m_loopRange.length > 0; };
    // The looping part keeps the command enabled after the time selection is gone; without it a
    // running loop could not be switched off from here.
    const auto loopable = [=, this] { return m_item && (timeSelection() || looping()); };
    const auto playheadInClip = [=, this] {
        if (!isEditable())
            return false;
        const qint64 playhead = playheadFrame();
        // Both edges are excluded, since a split there would leave an empty piece. For a clip from
        // 100 to 200, a playhead at 150 is inside, while 100 and 200 are not.
        const auto inside = [playhead](const model::Clip &clip) { return clip.start < playhead && playhead < clip.end(); };
        // Once clips are selected, they alone decide. A playhead inside some unselected clip then
        // does not enable Split.
        if (clipCount() > 0) {
            for (const core::Id id : selection()->clips())
                if (const model::Clip *clip = m_snapshot->clip(id); clip && inside(*clip))
                    return true;
            return false;
        }
        return std::any_of(m_snapshot->clips.cbegin(), m_snapshot->clips.cend(),
                           [&](const auto &clip) { return inside(*clip); });
    };
    const auto anyClip = [this] { return isEditable() && !m_snapshot->clips.isEmpty(); };
    const auto trimmable = [=, this] { return isEditable() && clipCount() > 0 && timeSelection(); };
    // Any one of selected clips, selected keyframes or a time selection is enough.
    const auto deletable = [=, this] {
        return isEditable() && (clipCount() > 0 || !selection()->keyframes().isEmpty() || timeSelection());
    };
    const auto rippleRange = [=, this] { return isEditable() && timeSelection() && !targetTracks().isEmpty(); };
    // A single grouped clip in the selection enables Ungroup; the others may be loose.
    const auto grouped = [=, this] {
        if (!isEditable())
            return false;
        for (const core::Id id : selection()->clips())
            if (const model::Clip *clip = m_snapshot->clip(id); clip && clip->group != 0)
                return true;
        return false;
    };
    // The check marks of track commands follow the first target only, while their triggers act on
    // all targets. If the first track has the flag off and the second has it on, the command shows
    // unchecked and a click turns it on for both.
    const auto firstTarget = [this]() -> const model::Track * {
        const QList<core::Id> tracks = targetTracks();
        return tracks.isEmpty() ? nullptr : m_snapshot->track(tracks.first());
    };
    // Takes a pointer to a member rather than the set itself, so one helper serves several sets
    // and reads the current contents of m_viewState at each check.
    const auto firstTargetIn = [this](const QSet<core::Id> ViewState::*set) {
        return [this, set] {
            const QList<core::Id> tracks = targetTracks();
            return !tracks.isEmpty() && (m_viewState.*set).contains(tracks.first());
        };
    };
    // The targets are looked up when the command runs, so the same function serves whatever tracks
    // are selected by then.
    const auto forTargets = [this](void (Controller::*apply)(core::Id, bool)) {
        return [this, apply](bool on) {
            for (const core::Id id : targetTracks())
                (this->*apply)(id, on);
        };
    };
    // Sets a flag on the targets one at a time inside a single gesture. A refusal is reported for
    // the track concerned and the loop goes on, so the remaining tracks are still changed and
    // endGesture() is always reached.
    const auto trackFlags = [this](const QString &undo, bool (model::Session::*set)(core::Id, bool)) {
        return [this, undo, set](bool on) {
            model::Session *model = session();
            if (!model)
                return;
            model->beginGesture(undo);
            for (const core::Id id : targetTracks())
                reportIfRefused((model->*set)(id, on));
            model->endGesture();
        };
    };
    // The clip setters take the whole list, so one call and one result cover the selection, unlike
    // the track version with its loop.
    const auto clipFlags = [this](const QString &undo, bool (model::Session::*set)(const QList<core::Id> &, bool)) {
        return [this, undo, set](bool on) {
            if (!isEditable() || selection()->clips().isEmpty())
                return;
            model::Session *model = session();
            model->beginGesture(undo);
            reportIfRefused((model->*set)(selectedClipIds(), on));
            model->endGesture();
        };
    };
    const auto clipsOnSelection = [this](bool (model::Session::*edit)(const QList<core::Id> &)) {
        return [this, edit](bool) {
            // Passes the selection's own list rather than selectedClipIds(), which the flag
            // commands use. It opens no gesture around the call.
            if (isEditable() && !selection()->clips().isEmpty())
                reportIfRefused((session()->*edit)(selection()->clips()));
        };
    };
    // These two hold references to the variable itself, so a handler writes, and a check reads,
    // the live value. Pass them only members of the controller; a local or a temporary would be
    // gone by the time the command runs.
    const auto store = [](bool &member) { return [&member](bool on) { member = on; }; };
    const auto member = [](const bool &value) { return [&value] { return value; }; };
    const auto dialog = [this](const QString &id) { return [this, id](bool) { openHostDialog(id); }; };

    // ---- Multitrack menu: tracks
    const QString addTrackSection = tr("Add Track");
    // In the rows below, kind 0 adds an audio track and 1 a bus. The channel count is 1, 2 or 6,
    // where 6 stands for 5.1.
    const auto add = [this](int kind, int channels) {
        return [this, kind, channels](bool) { addTrack(kind, core::fromChannelCount(channels)); };
    };
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.addMonoTrack"), tr("Add Mono Audio Track")),
               add(0, 1), editable);
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.addStereoTrack"), tr("Add Stereo Audio Track"),
                   QKeySequence(Qt::ALT | Qt::Key_A)),
               add(0, 2), editable);
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.add51Track"), tr("Add 5.1 Audio Track")),
               add(0, 6), editable);
    addMenuSeparator(kMultitrack, addTrackSection);
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.addMonoBus"), tr("Add Mono Bus Track")),
               add(1, 1), editable);
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.addStereoBus"), tr("Add Stereo Bus Track"),
                   QKeySequence(Qt::ALT | Qt::Key_B)),
               add(1, 2), editable);
    makeAction(row(kMultitrack, addTrackSection, QStringLiteral("multitrack.add51Bus"), tr("Add 5.1 Bus Track")),
               add(1, 6), editable);

    const QString track = tr("Track");
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.deleteTrack"), tr("Delete Selected Track")),
               [this](bool) { deleteTracks(targetTracks()); }, deletableTracks);
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.duplicateTrack"), tr("Duplicate Selected Track")),
               [this](bool) { duplicateTracks(targetTracks()); }, deletableTracks);
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.renameTrack"), tr("Rename Track")),
               [this](bool) {
                   // Only the first target is renamed. The signal merely asks for the rename;
                   // nothing in the model changes here.
                   if (const QList<core::Id> tracks = targetTracks(); !tracks.isEmpty())
                       emit renameTrackRequested(tracks.first());
               },
               targets);
    addMenuSeparator(kMultitrack, track);
    // The outer call fixes the height for one row, and the inner function applies it to the tracks
    // that are targets when the command runs.
    const auto height = [this](int pixels) { return [this, pixels](bool) { setTrackHeight(targetTracks(), pixels); }; };
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.trackHeightSmall"), tr("Small Track Height")),
               height(56), targets);
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.trackHeightMedium"), tr("Medium Track Height")),
               height(96), targets);
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.trackHeightLarge"), tr("Large Track Height")),
               height(168), targets);
    // The trigger sets the new state on all targets, while the check mark reads the first one from
    // the view state.
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.collapseTrack"), tr("Collapse Track")),
               forTargets(&Controller::setTrackCollapsed), viewTargets, firstTargetIn(&ViewState::collapsedTracks));
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.showAutomation"), tr("Show Automation Lanes")),
               forTargets(&Controller::setAutomationShown), viewTargets,
               firstTargetIn(&ViewState::automationShownTracks));
    addMenuSeparator(kMultitrack, track);
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.soloSafe"), tr("Solo Safe")),
               trackFlags(tr("Solo Safe"), &model::Session::setTrackSoloSafe), targets, [=] {
                   // The lookup gives null when there is no target or the snapshot lacks the
                   // track, and the command then shows unchecked.
                   const model::Track *t = firstTarget();
                   return t && t->soloSafe;
               });
    makeAction(row(kMultitrack, track, QStringLiteral("multitrack.phaseInvert"), tr("Invert Phase")),
               trackFlags(tr("Invert Phase"), &model::Session::setTrackPhaseInvert), targets, [=] {
                   const model::Track *t = firstTarget();
                   return t && t->phaseInvert;
               });

    // ---- Multitrack menu: insert, mixdown, bounce, session, recording and loop
    const QString insert = tr("Insert");
    makeAction(row(kMultitrack, insert, QStringLiteral("multitrack.insertFiles"), tr("Files...")),
               dialog(QStringLiteral("insertFiles")), editable);
    makeAction(row(kMultitrack, insert, QStringLiteral("multitrack.addMarker"), tr("Session Marker at Playhead")),
               [this](bool) { addMarker(); }, editable);
    addMenuSeparator(kMultitrack, QString());
    const QString mixdown = tr("Mixdown Session to New File");
    // The number is interpreted by mixdownScope(): 0 leaves the scope at its default, 1 uses the
    // time selection and 2 the selected clips. Changing it in one place means changing it in the
    // other.
    const auto mix = [this](int kind) { return [this, kind](bool) { mixdownToNewFile(kind); }; };
    makeAction(row(kMultitrack, mixdown, QStringLiteral("multitrack.mixdownSession"), tr("Entire Session"),
                   QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_M)),
               mix(0), mixable);
    makeAction(row(kMultitrack, mixdown, QStringLiteral("multitrack.mixdownTimeSelection"), tr("Time Selection")), mix(1),
               range);
    makeAction(row(kMultitrack, mixdown, QStringLiteral("multitrack.mixdownSelectedClips"), tr("Selected Clips")), mix(2),
               clips);
    const QString bounce = tr("Bounce to New Track");
    const auto toTrack = [this](int kind) { return [this, kind](bool) { bounceToNewTrack(kind); }; };
    // Uses 3, the kind for which mixdownScope() picks the target tracks, and so needs a target as
    // well as a session with some length.
    makeAction(row(kMultitrack, bounce, QStringLiteral("multitrack.bounceTrack"), tr("Selected Track")), toTrack(3),
               bounceable);
    makeAction(row(kMultitrack, bounce, QStringLiteral("multitrack.bounceTimeSelection"), tr("Time Selection")),
               toTrack(1), range);
    makeAction(row(kMultitrack, bounce, QStringLiteral("multitrack.bounceSelectedClips"), tr("Selected Clips")),
               toTrack(2), clips);
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.bounceInPlace"), tr("Bounce Clips in Place")),
               [this](bool) { bounceClipsInPlace(); }, clips);
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.exportMixdown"), tr("Export Multitrack Mixdown...")),
               dialog(QStringLiteral("exportMixdown")), exportable);
    addMenuSeparator(kMultitrack, QString());
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.sessionProperties"), tr("Session Properties...")),
               dialog(QStringLiteral("sessionProperties")), bound);
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.metronome"), tr("Metronome")),
               [this](bool on) {
                   if (!isEditable())
                       return;
                   // setMetronome() takes the complete settings, so they are copied from the
                   // snapshot and only the enabled flag is changed. Starting from a fresh object
                   // would reset the rest.
                   model::Metronome metronome = m_snapshot->settings.metronome;
                   metronome.enabled = on;
                   reportIfRefused(session()->setMetronome(metronome));
               },
               editable, [this] { return m_snapshot && m_snapshot->settings.metronome.enabled; });
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.metronomeSettings"), tr("Metronome Settings...")),
               dialog(QStringLiteral("metronome")), bound);
    const QString recording = tr("Recording");
    makeAction(row(kMultitrack, recording, QStringLiteral("multitrack.recordOptions"), tr("Pre-Roll and Count-In...")),
               [this](bool) {
                   if (!m_item)
                       return;
                   // The dialog lives on the stack, so its values must be applied before this
                   // block ends, and only when it was accepted.
                   RecordOptionsDialog options(this, m_services.window);
                   if (execDialog(&options) == QDialog::Accepted)
                       options.apply();
                   updateActions();
               },
               bound);
    // Punch and loop recording are plain flags of the controller and not session edits, so an item
    // is enough to enable them.
    makeAction(row(kMultitrack, recording, QStringLiteral("multitrack.punch"), tr("Punch In and Out on the Time Selection")),
               store(m_punch), bound, member(m_punch));
    makeAction(row(kMultitrack, recording, QStringLiteral("multitrack.loopRecord"),
                   tr("Loop Record Takes on the Time Selection")),
               store(m_loopRecord), bound, member(m_loopRecord));
    // Switching on hands over the time selection as it is at that moment. Switching off passes an
    // empty range, whose length of 0 is what the looping condition reads as unchecked.
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.loopSelection"), tr("Loop Time Selection")),
               [this](bool on) {
                   if (const model::SessionSelection *sel = selection())
                       setLoopRange(on ? sel->timeRange() : model::FrameRange{});
               },
               loopable, looping);
    addMenuSeparator(kMultitrack, QString());

    // ---- Multitrack menu: snapping and view options; Window menu
    const QString snapping = tr("Snapping");
    // Each snapping command writes one field of m_snap through store() and shows the same field
    // through member(), so the check mark cannot differ from the setting.
    makeAction(row(kMultitrack, snapping, QStringLiteral("multitrack.snapClips"), tr("Snap to Clips")),
               store(m_snap.clips), bound, member(m_snap.clips));
    makeAction(row(kMultitrack, snapping, QStringLiteral("multitrack.snapMarkers"), tr("Snap to Markers")),
               store(m_snap.markers), bound, member(m_snap.markers));
    makeAction(row(kMultitrack, snapping, QStringLiteral("multitrack.snapPlayhead"), tr("Snap to Playhead and Selection")),
               store(m_snap.playhead), bound, member(m_snap.playhead));
    makeAction(row(kMultitrack, snapping, QStringLiteral("multitrack.snapGrid"), tr("Snap to Bars and Beats")),
               store(m_snap.grid), bound, member(m_snap.grid));
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.stretchMode"), tr("Enable Clip Stretching")),
               [this](bool on) { setStretchMode(on); }, bound, member(m_stretchMode));
    // setEnvelopeVisibility() takes both flags at once. Each of the two envelope commands
    // therefore passes the current value of the other, or toggling one would also change the
    // other.
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.showVolumeEnvelopes"),
                   tr("Show Clip Volume Envelopes")),
               [this](bool on) { setEnvelopeVisibility(on, m_viewState.showPanEnvelopes); }, bound,
               [this] { return m_viewState.showVolumeEnvelopes; });
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.showPanEnvelopes"), tr("Show Clip Pan Envelopes")),
               [this](bool on) { setEnvelopeVisibility(m_viewState.showVolumeEnvelopes, on); }, bound,
               [this] { return m_viewState.showPanEnvelopes; });
    makeAction(row(kMultitrack, QString(), QStringLiteral("multitrack.wideStrips"), tr("Wide Mixer Strips")),
               [this](bool on) { setWideStrips(on); }, bound, [this] { return m_viewState.wideStrips; });
    // The empty condition leaves enabledWhen unset, so this command does not depend on an item
    // being open.
    makeAction(row(kWindow, QString(), QStringLiteral("multitrack.showMixer"), tr("Mixer"), QKeySequence(Qt::ALT | Qt::Key_2)),
               [this](bool) { showMixer(); }, {});

    // ---- Clip menu
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.split"), tr("Split"), QKeySequence(Qt::CTRL | Qt::Key_K)),
               [this](bool) { splitAtPlayhead(); }, playheadInClip);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.splitAll"), tr("Split All Clips Under Playhead")),
               [this](bool) {
                   if (!m_snapshot)
                       return;
                   // The list holds every clip in the snapshot, and it is not narrowed here to
                   // those under the playhead. The matching condition is just as wide: it asks
                   // only that the session has a clip.
                   QList<core::Id> ids;
                   for (const auto &clip : m_snapshot->clips)
                       ids.append(clip->id);
                   splitClips(playheadFrame(), ids);
               },
               anyClip);
    // Needs both selected clips and a time selection, since one says what to trim and the other
    // where.
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.trimToSelection"), tr("Trim to Time Selection")),
               [this](bool) { trimToTimeSelection(); }, trimmable);
    addMenuSeparator(kClip, QString());
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.duplicate"), tr("Duplicate")),
               [this](bool) { duplicateClips(); }, clips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.delete"), tr("Delete")),
               [this](bool) { deleteSelection(); }, deletable);
    const QString ripple = tr("Ripple Delete");
    makeAction(row(kClip, ripple, QStringLiteral("multitrack.clip.rippleDeleteClips"), tr("Selected Clips")),
               [this](bool) {
                   if (isEditable() && !selection()->clips().isEmpty())
                       reportIfRefused(session()->rippleDelete(selectedClipIds()));
               },
               clips);
    // The flag chooses between the selected track and all tracks. With false a target track is
    // required, hence rippleRange; with true the time selection alone is enough.
    makeAction(row(kClip, ripple, QStringLiteral("multitrack.clip.rippleDeleteTime"), tr("Time Selection in Selected Track")),
               [this](bool) { rippleDeleteTime(false); }, rippleRange);
    makeAction(row(kClip, ripple, QStringLiteral("multitrack.clip.rippleDeleteTimeAll"), tr("Time Selection in All Tracks")),
               [this](bool) { rippleDeleteTime(true); }, range);
    addMenuSeparator(kClip, QString());
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.group"), tr("Group Clips"), QKeySequence(Qt::CTRL | Qt::Key_G)),
               [this](bool) {
                   if (isEditable() && selection()->clips().size() > 1)
                       reportIfRefused(session()->groupClips(selection()->clips()) != 0);
               },
               twoClips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.ungroup"), tr("Ungroup Clips"),
                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)),
               [this](bool) {
                   if (isEditable() && !selection()->clips().isEmpty())
                       reportIfRefused(session()->ungroupClips(selectedClipIds()));
               },
               grouped);
    // Both nudge commands share one function and differ only in sign: -1 moves left, 1 moves
    // right.
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.nudgeLeft"), tr("Nudge Left"),
                   QKeySequence(Qt::ALT | Qt::Key_Comma)),
               [this](bool) { nudgeClips(-1); }, clips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.nudgeRight"), tr("Nudge Right"),
                   QKeySequence(Qt::ALT | Qt::Key_Period)),
               [this](bool) { nudgeClips(1); }, clips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.bringToFront"), tr("Bring to Front")),
               clipsOnSelection(&model::Session::bringToFront), clips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.sendToBack"), tr("Send to Back")),
               clipsOnSelection(&model::Session::sendToBack), clips);
    addMenuSeparator(kClip, QString());
    // The check mark needs the flag on the whole selection, so with a mixed selection the first
    // click turns it on everywhere and the second turns it off.
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.mute"), tr("Mute")),
               clipFlags(tr("Mute Clips"), &model::Session::setClipMute), clips,
               [this] { return allSelectedClips([](const model::Clip &c) { return c.mute; }); });
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.lock"), tr("Lock in Time")),
               clipFlags(tr("Lock Clips"), &model::Session::setClipLocked), clips,
               [this] { return allSelectedClips([](const model::Clip &c) { return c.locked; }); });
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.loop"), tr("Loop")),
               [this](bool on) { setClipsLoop(on); }, clips,
               [this] { return allSelectedClips([](const model::Clip &c) { return c.loop; }); });
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.autoCrossfade"), tr("Automatic Crossfades")),
               clipFlags(tr("Automatic Crossfade"), &model::Session::setClipAutoCrossfade), clips,
               [this] { return allSelectedClips([](const model::Clip &c) { return c.autoCrossfade; }); });
    // These words are part of the command ids and so are not translated; the visible text comes
    // from fadeCurveName(). The position in the array is also the curve number given to
    // setFadeCurve(), so the order has to match the numbering used there.
    static const char *const kCurveKeys[] = {"Linear", "Logarithmic", "Cosine"};
    for (const bool fadeIn : {true, false}) {
        for (int curve = 0; curve < 3; ++curve) {
            // Two directions with three curves give six commands. Fade in with curve 1, for
            // example, gets the id "multitrack.clip.fadeInLogarithmic".
            const QString id = QStringLiteral("multitrack.clip.%1%2")
                                   .arg(fadeIn ? QStringLiteral("fadeIn") : QStringLiteral("fadeOut"),
                                        QLatin1String(kCurveKeys[curve]));
            makeAction(row(kClip, fadeIn ? tr("Fade In") : tr("Fade Out"), id, fadeCurveName(curve)),
                       [this, fadeIn, curve](bool) { setFadeCurve(fadeIn, curve); }, clips);
        }
    }
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.removeFades"), tr("Remove Fades")),
               [this](bool) { removeFades(); }, clips);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.resetStretch"), tr("Reset Stretch and Pitch")),
               [this](bool) { resetStretchAndPitch(); }, clips);
    addMenuSeparator(kClip, QString());
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.editSource"), tr("Edit Source File")),
               [this](bool) {
                   // The selection is tested again because first() must not be called on an empty
                   // list.
                   if (const model::SessionSelection *sel = selection(); sel && !sel->clips().isEmpty())
                       editClipSource(sel->clips().first());
               },
               oneClip);
    makeAction(row(kClip, QString(), QStringLiteral("multitrack.clip.properties"), tr("Clip Properties...")),
               [this](bool) {
                   const model::SessionSelection *sel = selection();
                   // The clip is also looked up in the snapshot, as a selected id may no longer
                   // have a clip there and the dialog is built around that id.
                   if (!m_snapshot || !sel || sel->clips().isEmpty() || !m_snapshot->clip(sel->clips().first()))
                       return;
                   ClipPropertiesDialog properties(this, sel->clips().first(), m_services.window);
                   // Cancelling the dialog skips apply(), so the clip is left unchanged by this
                   // command.
                   if (execDialog(&properties) == QDialog::Accepted)
                       properties.apply();
               },
               oneClip);
}

} // namespace cv::ui::multitrack
