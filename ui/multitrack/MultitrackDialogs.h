#pragma once

#include "core/Types.h"

#include <QColor>
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace cv::ui {
class ColorPicker;
}

namespace cv::ui::multitrack {

class Controller;
class RackStrip;

// Every property of one clip; OK writes the changes as one undo step "Clip Properties". The
// clip's rack strip edits the model directly (its own undo steps, kept on Cancel).
class ClipPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    ClipPropertiesDialog(Controller *controller, core::Id clipId, QWidget *parent = nullptr);

    // Writes what differs from the clip as it stands now; nothing when it is gone or the
    // session is not editable.
    void apply();

private:
    QPointer<Controller> m_controller;
    core::Id m_clipId;
    QLineEdit *m_name;
    QComboBox *m_color;
    QDoubleSpinBox *m_gain;
    QLineEdit *m_start;
    QLineEdit *m_length;
    QDoubleSpinBox *m_stretch;
    QDoubleSpinBox *m_pitch;
    QDoubleSpinBox *m_fadeIn;
    QComboBox *m_fadeInCurve;
    QDoubleSpinBox *m_fadeOut;
    QComboBox *m_fadeOutCurve;
    QCheckBox *m_loop;
    QCheckBox *m_mute;
    QCheckBox *m_lock;
    RackStrip *m_rack;
};

// A custom colour for tracks and clips.
class ColorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ColorDialog(const QColor &initial, QWidget *parent = nullptr);

    // Invalid when "none" is chosen.
    QColor color() const;

private:
    ColorPicker *m_picker;
};

// Pre-roll and post-roll (application settings), the metronome count-in (undoable, in the
// session) and the controller's punch and loop-takes flags.
class RecordOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    RecordOptionsDialog(Controller *controller, QWidget *parent = nullptr);

    void apply();

private:
    QPointer<Controller> m_controller;
    QDoubleSpinBox *m_preRoll;
    QDoubleSpinBox *m_postRoll;
    QSpinBox *m_countIn;
    QCheckBox *m_punch;
    QCheckBox *m_loopTakes;
};

} // namespace cv::ui::multitrack
