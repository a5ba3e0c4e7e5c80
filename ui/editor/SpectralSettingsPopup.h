#pragma once

#include <QFrame>
#include <QPointer>

class QComboBox;
class QDoubleSpinBox;

namespace cv::ui::editor {

class WaveView;

// The settings of the waveform view's spectral display in a small popup: FFT size, window,
// colour map, level range and frequency axis. Every change applies at once through the
// view, which stores it and hands it to the spectrogram tiles.
class SpectralSettingsPopup : public QFrame
{
    Q_OBJECT
public:
    SpectralSettingsPopup(WaveView *view, QWidget *parent = nullptr);

    // Shows the settings in force, without writing them back.
    void sync();
    void apply();

private:
    QPointer<WaveView> m_view;
    QComboBox *m_fftSize;
    QComboBox *m_window;
    QComboBox *m_colorMap;
    QDoubleSpinBox *m_range;
    QComboBox *m_scale;
    bool m_loading = false;
};

} // namespace cv::ui::editor
