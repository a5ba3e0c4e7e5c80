#pragma once

#include "services/Session.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace cv::ui {

// The name, rate, channels and sample format of a new, empty audio file. It reads and
// writes no settings: the caller proposes the values and takes the chosen ones.
class NewAudioFileDialog : public QDialog
{
    Q_OBJECT
public:
    NewAudioFileDialog(const services::NewFileSettings &settings, QWidget *parent = nullptr);

    // The choices; an empty name lets the services name the file. "32-bit float" gives
    // floatSamples with 32 bits.
    services::NewFileSettings settings() const;

private:
    QLineEdit *m_name = nullptr;
    QComboBox *m_sampleRate = nullptr;
    QComboBox *m_channels = nullptr;
    QComboBox *m_bitDepth = nullptr;
};

} // namespace cv::ui
