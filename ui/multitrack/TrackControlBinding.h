#pragma once

#include "core/Types.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class QKeyEvent;
class QLineEdit;
class QMenu;
class QWidget;

namespace cv::model {
struct Track;
}

namespace cv::ui::multitrack {

class Controller;
class DbField;
class Fader;
class FlatButton;
class Knob;
class LetterButton;
class MeterBar;
class PanField;

// The controls a track header and a mixer strip share, and what they issue: both edit the
// same track values through the same controller gestures and session commands, so the two
// views can never disagree on what a gesture does or which undo step it makes. The volume
// control is a knob in a header and a fader in a strip.
struct TrackControls {
    QLineEdit *name = nullptr;
    LetterButton *mute = nullptr;
    LetterButton *solo = nullptr;
    LetterButton *arm = nullptr;
    LetterButton *monitor = nullptr;
    Knob *volumeKnob = nullptr;
    Fader *fader = nullptr;
    DbField *volumeField = nullptr;
    Knob *panKnob = nullptr;
    PanField *panField = nullptr;
    FlatButton *automationMode = nullptr;
    FlatButton *input = nullptr;
    FlatButton *output = nullptr;
    MeterBar *meter = nullptr;
};

class TrackControlBinding
{
public:
    // Connects every control that is set. `owner` is the header or strip (the menus' parent),
    // `refresh` re-reads the model after each action.
    TrackControlBinding(Controller *controller, core::Id trackId, QWidget *owner, const TrackControls &controls,
                        std::function<void()> refresh);

    // The model's values into the controls: names, flags, enabled states, texts.
    void refreshState() const;
    // The live values (meter, mute, volume, pan) from the controller, except into a control
    // being dragged or a field being edited.
    void refreshValues() const;
    // The name typed into the name edit, when it may be and it changed; else the old name back.
    void commitName() const;
    // Escape restores the name, Return and Enter commit by dropping the focus; true when consumed.
    bool handleNameKey(QKeyEvent *event) const;
    // A left press on the owner: the track alone, or toggled in the selection with Ctrl; it
    // becomes the active track.
    void selectByPress(bool ctrl) const;
    // A menu below the button filled by `fill`; `refresh` after it closed.
    void popup(QWidget *button, const std::function<void(QMenu *)> &fill) const;
    // The controller's track menu at the point.
    void trackMenu(const QPoint &globalPos) const;

private:
    void connectVolume() const;
    void connectPan() const;
    void connectToggles() const;

    // Each control's own tool tip, which a note of the automation that drives it replaces.
    void showAutomationNotes(const model::Track &track) const;

    QPointer<Controller> m_controller;
    core::Id m_trackId;
    QWidget *m_owner;
    TrackControls m_controls;
    std::function<void()> m_refresh;
    QHash<const QWidget *, QString> m_ownTips;
};

} // namespace cv::ui::multitrack
