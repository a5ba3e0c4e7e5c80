#pragma once

#include "model/SessionData.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace cv::ui {

// A session's metronome: on or off, level, sound, accent and count-in. It changes nothing
// itself: the caller applies the returned settings.
class MetronomeDialog : public QDialog
{
    Q_OBJECT
public:
    MetronomeDialog(const model::Metronome &metronome, QWidget *parent = nullptr);

    // The choices. A level or count-in the controls could not show (the session allows a
    // wider range) comes back as it was given unless the user changed it.
    model::Metronome settings() const;

private:
    model::Metronome m_given;
    double m_shownLevel = 0.0;
    int m_shownCountIn = 0;
    QCheckBox *m_enabled = nullptr;
    QDoubleSpinBox *m_level = nullptr;
    QComboBox *m_sound = nullptr;
    QCheckBox *m_accent = nullptr;
    QSpinBox *m_countIn = nullptr;
};

} // namespace cv::ui
