#pragma once

#include "model/SessionData.h"

#include <QDialog>

namespace cv::ui {

// A session's metronome in its plainest form: it shows the settings it was given and hands
// them back, changed through setMetronome.
class MetronomeDialog : public QDialog
{
    Q_OBJECT
public:
    MetronomeDialog(const model::Metronome &metronome, QWidget *parent = nullptr);
    const model::Metronome &metronome() const { return m_metronome; }
    void setMetronome(const model::Metronome &metronome) { m_metronome = metronome; }

private:
    model::Metronome m_metronome;
};

} // namespace cv::ui
