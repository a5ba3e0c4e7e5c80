#pragma once

#include "media/AudioReader.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QSpinBox;

namespace cv::ui {

// How to read a headerless file of PCM samples: rate, channels, encoding, byte order and the
// byte where the samples begin, with the length that gives. It reads no settings and opens
// the file only to learn its size.
class RawImportDialog : public QDialog
{
    Q_OBJECT
public:
    RawImportDialog(const QString &path, const media::RawPcmFormat &format, QWidget *parent = nullptr);

    media::RawPcmFormat format() const;
    // Recomputes the "Length:" text from the choices and the file's size.
    void updateLength();

private:
    qint64 m_fileSize = 0;
    QComboBox *m_sampleRate = nullptr;
    QSpinBox *m_channels = nullptr;
    QComboBox *m_encoding = nullptr;
    QComboBox *m_byteOrder = nullptr;
    QSpinBox *m_offset = nullptr;
    QLabel *m_length = nullptr;
};

} // namespace cv::ui
