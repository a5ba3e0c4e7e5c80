#pragma once

#include "core/ParamValues.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cv::ui::editor {

class Hub;

// The settings of a generated tone or noise, with a preview of it on the active file: hands
// back the generator's effect id and its parameter values. OK accepts only a duration that
// reads as more than zero frames. A running preview never outlives the dialog.
class GenerateDialog : public QDialog
{
    Q_OBJECT
public:
    enum Kind { Tones = 0, Noise = 1 };

    GenerateDialog(Hub *hub, Kind kind, QWidget *parent = nullptr);
    ~GenerateDialog() override;

    QString effectId() const;
    core::ParamValues parameters() const;
    qint64 duration() const { return m_duration; } // frames, once validated
    void accept() override;
    void done(int result) override;

private:
    bool validateDuration();
    void togglePreview();
    void stopPreview();
    int sampleRate() const;

    Hub *m_hub;
    Kind m_kind;
    QComboBox *m_shape = nullptr;
    QDoubleSpinBox *m_frequency = nullptr;
    QCheckBox *m_sweep = nullptr;
    QDoubleSpinBox *m_endFrequency = nullptr;
    QComboBox *m_sweepType = nullptr;
    QComboBox *m_color = nullptr;
    QCheckBox *m_independent = nullptr;
    QDoubleSpinBox *m_level;
    QLineEdit *m_durationEdit;
    QLabel *m_message;
    QPushButton *m_preview;
    qint64 m_duration = 0;
    bool m_previewing = false;
};

} // namespace cv::ui::editor
