#pragma once

#include "model/SessionData.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace cv::ui {

// A session's name, format, master layout, first tempo and time signature, and notes. It
// changes nothing itself: the caller applies the returned settings.
class SessionPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    SessionPropertiesDialog(const model::SessionSettings &settings, QWidget *parent = nullptr);

    // The settings given with the choices laid over them: the metronome and every tempo
    // event after the first pass through unchanged.
    model::SessionSettings settings() const;

private:
    model::SessionSettings m_settings;
    double m_shownTempo = 120.0;
    QLineEdit *m_name = nullptr;
    QComboBox *m_sampleRate = nullptr;
    QComboBox *m_bitDepth = nullptr;
    QComboBox *m_master = nullptr;
    QDoubleSpinBox *m_tempo = nullptr;
    QSpinBox *m_beatsPerBar = nullptr;
    QComboBox *m_beatUnit = nullptr;
    QPlainTextEdit *m_notes = nullptr;
};

} // namespace cv::ui
