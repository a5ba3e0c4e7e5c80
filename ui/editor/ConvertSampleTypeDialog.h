#pragma once

#include "services/Operations.h"

#include <QDialog>
#include <QList>
#include <QString>

class QBoxLayout;
class QComboBox;
class QDialogButtonBox;
class QTableWidget;

namespace cv::ui::editor {

// Asks for a new sample type of the open audio file: sample rate with the rate-conversion
// quality, channel count with the channel-mix matrix (from presets for the pair of channel
// counts, or edited cell by cell in percent or decibels), bit depth or 32-bit float, and the
// dither used when the file is later saved at an integer bit depth. It checks nothing
// itself: a rate it cannot read keeps the file's rate, and the conversion service refuses
// anything else.
class ConvertSampleTypeDialog : public QDialog
{
    Q_OBJECT
public:
    // One row per new channel, one column per source channel: the linear gain with which
    // source channel c goes into new channel r (negative gains invert).
    using Matrix = QList<QList<float>>;
    struct Preset {
        QString name;
        Matrix matrix;
    };

    ConvertSampleTypeDialog(int sourceRate, int sourceChannels, int sourceBitDepth, bool sourceFloat, int dither,
                            QWidget *parent = nullptr);

    services::ConvertSpec spec() const;
    int dither() const; // 0 none, 1 triangular, 2 noise shaped
    static QList<Preset> presetsFor(int sourceChannels, int newChannels);

private:
    void rebuildPresets();
    void applyPreset(int index);
    void refreshMatrix();
    void cellEdited(int row, int column);
    void setGain(int row, int column, float gain);
    QString gainText(float gain) const;
    bool inDecibels() const;

    int m_sourceChannels;
    QList<Preset> m_presets;
    Matrix m_matrix;
    bool m_updating = false;
    QComboBox *m_sampleRate;
    QComboBox *m_quality;
    QComboBox *m_channels;
    QComboBox *m_preset;
    QComboBox *m_matrixUnit;
    QTableWidget *m_matrixTable;
    QComboBox *m_bitDepth;
    QComboBox *m_dither;
};

} // namespace cv::ui::editor
