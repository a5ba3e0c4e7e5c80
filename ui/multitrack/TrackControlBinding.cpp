/*
 * Ties one track's widgets to the controller in both directions. Volume, pan and mute go out as
 * begin, set and end of a gesture on an automation target; solo, arm, monitor and the name go
 * straight to session commands. The way back reads the controller's snapshot: refreshState for
 * names, flags and enabling, refreshValues for the meter, mute and levels, leaving alone what the
 * user is dragging or typing in. Any control may be null and is then skipped. The connections
 * belong to the owner widget but capture this object, so it has to live as long as those controls
 * can emit.
 */
#include "ui/multitrack/TrackControlBinding.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/LevelMeter.h"
#include "ui/multitrack/StripControls.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace cv::ui::multitrack {

namespace {

model::AutomationTarget targetOf(model::TargetKind kind)
{
    model::AutomationTarget target;
    target.kind = kind;
    return target;
}

// The context is part of the lookup key: under another one the existing translations of these
// strings would not be found.
QString bindingText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::TrackHeader", source);
}

// A field shows a value unless the user is typing or scrubbing in it.
bool fieldBusy(const ScrubValue *field)
{
    return field->editor() != nullptr || field->isEditing();
}

} // namespace

TrackControlBinding::TrackControlBinding(Controller *controller, core::Id trackId, QWidget *owner,
                                         const TrackControls &controls, std::function<void()> refresh)
    : m_controller(controller), m_trackId(trackId), m_owner(owner), m_controls(controls), m_refresh(std::move(refresh))
{
    // The controls' own tooltips are saved before a note is ever added. showAutomationNotes builds
    // each tip from these, so notes replace one another and do not pile up.
    for (const QWidget *control : std::initializer_list<const QWidget *>{
             m_controls.mute, m_controls.volumeKnob, m_controls.fader, m_controls.volumeField, m_controls.panKnob,
             m_controls.panField})
        if (control)
            m_ownTips.insert(control, control->toolTip());
    connectVolume();
    connectPan();
    connectToggles();
    // QLineEdit emits this on Return and when it loses the focus, so handleNameKey has only to
    // clear the focus to have a name committed.
    if (QLineEdit *name = m_controls.name)
        QObject::connect(name, &QLineEdit::editingFinished, owner, [this] { commitName(); });
    // popup tests the controller before it calls the fill function, so the fill functions here use
    // m_controller without a test of their own.
    if (FlatButton *mode = m_controls.automationMode)
        QObject::connect(mode, &QAbstractButton::clicked, owner, [this, mode] {
            popup(mode, [this](QMenu *menu) { m_controller->fillAutomationModeMenu(menu, m_trackId); });
        });
    if (FlatButton *input = m_controls.input)
        QObject::connect(input, &QAbstractButton::clicked, owner, [this, input] {
            popup(input, [this](QMenu *menu) { m_controller->fillInputMenu(menu, m_trackId); });
        });
    if (FlatButton *output = m_controls.output)
        QObject::connect(output, &QAbstractButton::clicked, owner, [this, output] {
            popup(output, [this](QMenu *menu) { m_controller->fillOutputMenu(menu, m_trackId); });
        });
}

// Up to three widgets edit the one volume, and whichever is used opens the same gesture on the
// same target. The value goes to the controller first and then to the field, or from the field to
// knob and fader; their setters emit nothing, so the echo ends there.
void TrackControlBinding::connectVolume() const
{
    const model::AutomationTarget volume = targetOf(model::TargetKind::Volume);
    // The lambdas hold a guarded pointer that turns null when the controller is destroyed, so a
    // late signal from a widget does nothing to it.
    QPointer<Controller> controller = m_controller;
    const core::Id track = m_trackId;
    const auto begin = [controller, track, volume] {
        if (controller)
            controller->beginGesture(track, volume);
    };
    // The gesture is closed before the refresh, so the widgets then show what the controller holds
    // once it is over.
    const auto end = [this, controller, track, volume] {
        if (controller)
            controller->endGesture(track, volume);
        m_refresh();
    };
    const auto set = [controller, track, volume](double db) {
        if (controller)
            controller->setGestureValue(track, volume, db);
    };
    DbField *field = m_controls.volumeField;
    Knob *knob = m_controls.volumeKnob;
    Fader *fader = m_controls.fader;
    if (knob) {
        QObject::connect(knob, &Knob::gestureBegan, m_owner, begin);
        // The field is written here because refreshValues skips all three volume widgets while one
        // of them is dragged. A fader beside the knob is not written, and catches up at the first
        // refreshValues after the drag.
        QObject::connect(knob, &Knob::valueChanged, m_owner, [set, field](double db) {
            set(db);
            if (field)
                field->setValue(db);
        });
        QObject::connect(knob, &Knob::gestureEnded, m_owner, end);
    }
    if (fader) {
        QObject::connect(fader, &Fader::gestureBegan, m_owner, begin);
        QObject::connect(fader, &Fader::valueChanged, m_owner, [set, field](double db) {
            set(db);
            if (field)
                field->setValue(db);
        });
        QObject::connect(fader, &Fader::gestureEnded, m_owner, end);
    }
    if (field) {
        // The field has no gesture signals of its own: the start and end of an edit stand for
        // them, so one edit makes one gesture.
        QObject::connect(field, &HotText::editingStarted, m_owner, begin);
        QObject::connect(field, &ScrubValue::valueChanged, m_owner, [set, knob, fader](double db) {
            set(db);
            if (knob)
                knob->setValue(db);
            if (fader)
                fader->setValue(db);
        });
        QObject::connect(field, &HotText::editingFinished, m_owner, end);
    }
}

// Works as connectVolume does, but in two units: the controller and the knob take -1 to 1, the
// field -100 to 100. A field value of 25 goes out as 0.25, and a knob value of 0.25 shows as 25.
void TrackControlBinding::connectPan() const
{
    const model::AutomationTarget pan = targetOf(model::TargetKind::Pan);
    QPointer<Controller> controller = m_controller;
    const core::Id track = m_trackId;
    const auto begin = [controller, track, pan] {
        if (controller)
            controller->beginGesture(track, pan);
    };
    const auto end = [this, controller, track, pan] {
        if (controller)
            controller->endGesture(track, pan);
        m_refresh();
    };
    Knob *knob = m_controls.panKnob;
    PanField *field = m_controls.panField;
    if (knob) {
        QObject::connect(knob, &Knob::gestureBegan, m_owner, begin);
        QObject::connect(knob, &Knob::valueChanged, m_owner, [controller, track, pan, field](double v) {
            if (controller)
                controller->setGestureValue(track, pan, v);
            if (field)
                field->setValue(v * 100.0);
        });
        QObject::connect(knob, &Knob::gestureEnded, m_owner, end);
    }
    if (field) {
        QObject::connect(field, &HotText::editingStarted, m_owner, begin);
        QObject::connect(field, &ScrubValue::valueChanged, m_owner, [controller, track, pan, knob](double v) {
            if (controller)
                controller->setGestureValue(track, pan, v / 100.0);
            if (knob)
                knob->setValue(v / 100.0);
        });
        QObject::connect(field, &HotText::editingFinished, m_owner, end);
    }
}

void TrackControlBinding::connectToggles() const
{
    if (LetterButton *mute = m_controls.mute) {
        // Mute is an automation target like volume and pan, so a click makes a whole gesture of
        // its own, with 1.0 for muted and 0.0 for not. The button has already toggled when clicked
        // arrives.
        QObject::connect(mute, &QAbstractButton::clicked, m_owner, [this, mute] {
            const model::AutomationTarget target = targetOf(model::TargetKind::Mute);
            if (m_controller) {
                m_controller->beginGesture(m_trackId, target);
                m_controller->setGestureValue(m_trackId, target, mute->isChecked() ? 1.0 : 0.0);
                m_controller->endGesture(m_trackId, target);
            }
            m_refresh();
        });
    }
    // The other toggles differ only in the session command, passed as a member pointer.
    const auto flag = [this](LetterButton *button, bool (model::Session::*command)(core::Id, bool)) {
        if (!button)
            return;
        QObject::connect(button, &QAbstractButton::clicked, m_owner, [this, button, command] {
            if (m_controller && m_controller->isEditable())
                m_controller->reportIfRefused((m_controller->session()->*command)(m_trackId, button->isChecked()));
            // Runs after a refusal too, and when the session is not editable: the click has
            // already toggled the button, and a refresh that ends in refreshState sets it back to
            // the track's real flag.
            m_refresh();
        });
    };
    flag(m_controls.solo, &model::Session::setTrackSolo);
    flag(m_controls.arm, &model::Session::setTrackRecordArm);
    flag(m_controls.monitor, &model::Session::setTrackInputMonitor);
}

// Shows the track's settings. The shared pointer keeps the snapshot, and with it the track, alive
// to the end of the method. Without a controller, a snapshot or the track, the widgets stay as
// they are.
void TrackControlBinding::refreshState() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track)
        return;
    const bool editable = m_controller->isEditable();
    const bool audio = track->kind == model::TrackKind::Audio;
    const bool master = track->kind == model::TrackKind::Master;
    if (QLineEdit *name = m_controls.name) {
        // A name with the focus may be half typed, so it is not overwritten; without the focus,
        // equal text is left alone.
        if (!name->hasFocus() && name->text() != track->name)
            name->setText(track->name);
        name->setReadOnly(!editable);
    }
    const auto setFlag = [](LetterButton *button, bool on, bool enabled) {
        if (!button)
            return;
        // setChecked does not emit clicked, so showing a flag never sends it back to the session
        // as a command.
        button->setChecked(on);
        button->setEnabled(enabled);
    };
    // The master cannot be soloed, and only audio tracks can be armed or monitored. Showing the
    // flag and enabling the button are separate, so a disabled button still tells the state.
    setFlag(m_controls.solo, track->solo, editable && !master);
    setFlag(m_controls.arm, track->recordArm, editable && audio);
    setFlag(m_controls.monitor, track->inputMonitor, editable && audio);
    for (QWidget *control : std::initializer_list<QWidget *>{m_controls.mute, m_controls.volumeKnob, m_controls.fader,
                                                             m_controls.volumeField, m_controls.panKnob, m_controls.panField})
        if (control)
            control->setEnabled(editable);
    if (m_controls.volumeField)
        m_controls.volumeField->setReadOnly(!editable);
    if (m_controls.panField)
        m_controls.panField->setReadOnly(!editable);
    if (m_controls.automationMode)
        m_controls.automationMode->setText(automationModeName(int(track->automationMode)));
    showAutomationNotes(*track);
    if (FlatButton *input = m_controls.input) {
        const model::InputSource &source = track->input;
        // Channels count from 0 and are shown from 1: channel 0 alone is "In 1", and channel 2
        // with a count of 2 is "In 3+4". A negative channel means no input.
        if (source.channel < 0)
            input->setText(bindingText("No input"));
        else if (source.channelCount < 2)
            input->setText(bindingText("In %1").arg(source.channel + 1));
        else
            input->setText(bindingText("In %1+%2").arg(source.channel + 1).arg(source.channel + 2));
    }
    if (FlatButton *output = m_controls.output) {
        // An output of 0, or one whose track is not in the snapshot, shows as Master. The master
        // track itself shows the plain word "Output".
        const model::Track *target = track->output != 0 ? data->track(track->output) : nullptr;
        output->setText(master ? bindingText("Output") : target ? target->name : bindingText("Master"));
    }
}

// Called from refreshState once it has found the track, so the controller is known to be there.
void TrackControlBinding::showAutomationNotes(const model::Track &track) const
{
    const auto note = [this, &track](model::TargetKind kind, std::initializer_list<QWidget *> controls) {
        const QString text = m_controller->automationNote(track, targetOf(kind));
        for (QWidget *control : controls) {
            if (!control)
                continue;
            const QString own = m_ownTips.value(control);
            // With a note, the tip is the control's own text, the note and the sentence about the
            // Off mode, each on its own line; a control without a tip starts with the note. When
            // the note is empty, the control's own tip comes back.
            const QString tip = text.isEmpty() ? own
                                               : (own.isEmpty() ? text : own + QLatin1Char('\n') + text)
                                                     + QLatin1Char('\n')
                                                     + bindingText("A value set here is kept for when the mode is Off.");
            if (control->toolTip() != tip)
                control->setToolTip(tip);
        }
    };
    note(model::TargetKind::Volume, {m_controls.volumeKnob, m_controls.fader, m_controls.volumeField});
    note(model::TargetKind::Pan, {m_controls.panKnob, m_controls.panField});
    note(model::TargetKind::Mute, {m_controls.mute});
}

void TrackControlBinding::refreshValues() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track)
        return;
    if (m_controls.meter) {
        // The meter source is set before the poll, so that the poll reads this track's current
        // one.
        m_controls.meter->setMeter(m_controller->trackMeters(m_trackId));
        m_controls.meter->poll();
    }
    // The mute value is a number like the other targets, so it is cut at one half: 1.0 is muted,
    // 0.0 is not.
    if (m_controls.mute)
        m_controls.mute->setChecked(m_controller->gestureValue(*track, targetOf(model::TargetKind::Mute)) >= 0.5);
    // One busy volume widget holds back all three. Otherwise a refresh could pull the level from
    // under the pointer or replace the number being typed.
    const bool volumeDragged = (m_controls.volumeKnob && m_controls.volumeKnob->isDragging())
                               || (m_controls.fader && m_controls.fader->isDragging());
    if (!volumeDragged && !(m_controls.volumeField && fieldBusy(m_controls.volumeField))) {
        const double db = m_controller->gestureValue(*track, targetOf(model::TargetKind::Volume));
        if (m_controls.volumeKnob)
            m_controls.volumeKnob->setValue(db);
        if (m_controls.fader)
            m_controls.fader->setValue(db);
        // Knob and fader drop an equal value themselves; for the field the test is made here.
        if (m_controls.volumeField && m_controls.volumeField->value() != db)
            m_controls.volumeField->setValue(db);
    }
    const bool panDragged = m_controls.panKnob && m_controls.panKnob->isDragging();
    // The same rule for pan, where the snapshot's fraction is compared and shown as a percentage.
    if (!panDragged && !(m_controls.panField && fieldBusy(m_controls.panField))) {
        const double pan = m_controller->gestureValue(*track, targetOf(model::TargetKind::Pan));
        if (m_controls.panKnob)
            m_controls.panKnob->setValue(pan);
        if (m_controls.panField && m_controls.panField->value() != pan * 100.0)
            m_controls.panField->setValue(pan * 100.0);
    }
}

void TrackControlBinding::commitName() const
{
    QLineEdit *edit = m_controls.name;
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    // This also ends the call that follows Escape, which has just put the track's own name back.
    if (!edit || !track || edit->text() == track->name)
        return;
    const QString name = edit->text().trimmed();
    // Tested in this order, so the session gets no command when it is not editable or the name is
    // blank. "  Bass " is sent as "Bass", and a name of spaces alone counts as blank.
    const bool renamed = m_controller->isEditable() && !name.isEmpty()
                         && m_controller->reportIfRefused(m_controller->session()->setTrackName(m_trackId, name));
    // Blank, refused or not editable: the field goes back to the name in the snapshot.
    if (!renamed)
        edit->setText(track->name);
}

// Returns true for a key it has used up. Call it only where there is a name field, since the
// pointer is not tested.
bool TrackControlBinding::handleNameKey(QKeyEvent *event) const
{
    QLineEdit *edit = m_controls.name;
    switch (event->key()) {
    case Qt::Key_Escape: {
        const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
        // The old name has to be back before the focus goes: losing the focus commits whatever
        // text stands in the field.
        if (const model::Track *track = data ? data->track(m_trackId) : nullptr)
            edit->setText(track->name);
        edit->clearFocus();
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Losing the focus makes the field emit editingFinished, and commitName does the rest.
        edit->clearFocus();
        return true;
    default:
        return false;
    }
}

// A plain press selects with false as the second argument. A Ctrl press toggles: it takes a
// selected track out and selects another with true.
void TrackControlBinding::selectByPress(bool ctrl) const
{
    model::SessionSelection *selection = m_controller ? m_controller->selection() : nullptr;
    if (!selection)
        return;
    if (!ctrl)
        selection->selectTrack(m_trackId, false);
    else if (selection->tracks().contains(m_trackId))
        selection->deselectTrack(m_trackId);
    else
        selection->selectTrack(m_trackId, true);
    // Done on every path, so a track that a Ctrl press took out of the selection still becomes the
    // active one.
    selection->setActiveTrack(m_trackId);
}

// Fills a menu and opens it at the button's lower left corner; an empty one is not shown. The
// refresh comes last, so the button can show the new choice.
void TrackControlBinding::popup(QWidget *button, const std::function<void(QMenu *)> &fill) const
{
    if (!m_controller)
        return;
    QMenu menu(m_owner);
    fill(&menu);
    if (!menu.isEmpty())
        execMenu(&menu, button->mapToGlobal(QPoint(0, button->height())));
    m_refresh();
}

// Opens at the point given, not under a button, and leaves the refresh to the owner.
void TrackControlBinding::trackMenu(const QPoint &globalPos) const
{
    if (!m_controller)
        return;
    QMenu menu(m_owner);
    m_controller->fillTrackMenu(&menu, m_trackId);
    if (!menu.isEmpty())
        execMenu(&menu, globalPos);
}

} // namespace cv::ui::multitrack
