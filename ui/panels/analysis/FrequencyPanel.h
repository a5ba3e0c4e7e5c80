#pragma once

#include "dsp/SpectrumSettings.h"
#include "ui/panels/framework/PanelBase.h"

#include <QTimer>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace cv::ui::panels {

class FrequencyPlot;
class OperationBar;

// The Frequency Analysis dock: the averaged spectrum of the active file's selection (or the
// whole file) from a background scan, or the live spectrum of what the engine plays, with
// four holds, the peak and cursor readouts and the curve as CSV on the clipboard. Hands
// its FFT size and window to the engine's live analyser from attach on, shown or not (the
// effect editors' live spectra use that analyser too); keeps its settings under
// "panels/frequency/".
class FrequencyPanel : public PanelBase
{
    Q_OBJECT
public:
    static constexpr int kRescanDelayMs = 150;

    explicit FrequencyPanel(QObject *parent = nullptr);

    FrequencyPlot *plot()
    {
        ensureContent();
        return m_plot;
    }
    int scanJob() const { return m_scanJob; }
    bool rescanPending() const { return m_rescanPending; }
    bool rescanScheduled() const { return m_rescanTimer.isActive(); }

protected:
    void createContent() override;
    void onAttached() override;
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void selectionChanged() override;
    void onUiStateChanged(const QByteArray &key) override;

private:
    void startScan();
    void scanFinished(int job, quint64 generation, const services::OpResult &result);
    void loadSettings();
    void applyLiveSettings();
    dsp::SpectrumSettings analyzerSettings() const;
    void rebuildChannelChoices();
    void syncHoldButtons();
    void updateReadoutLabels();
    void readHoverFrequency();
    void storeSetting(const QString &key, const QVariant &value);
    void rescanIfShowing();
    bool liveUpdate() const;

    FrequencyPlot *m_plot = nullptr;
    QPushButton *m_scanButton = nullptr;
    QCheckBox *m_liveUpdate = nullptr;
    QComboBox *m_channelBox = nullptr;
    QComboBox *m_scaleBox = nullptr;
    QComboBox *m_rangeBox = nullptr;
    QComboBox *m_fftSizeBox = nullptr;
    QComboBox *m_windowBox = nullptr;
    std::array<QToolButton *, 4> m_holdButtons{};
    QPushButton *m_clearHolds = nullptr;
    QToolButton *m_copyButton = nullptr;
    QLabel *m_peakLabel = nullptr;
    QLabel *m_cursorLabel = nullptr;
    OperationBar *m_operationBar = nullptr;
    QTimer m_rescanTimer;
    // The analyser's settings, read at attach and handed to the engine from then on, the
    // controls built or not; the boxes show them once they exist.
    int m_fftSize = 4096;
    int m_window = dsp::WindowBlackmanHarris;
    bool m_settingsLoaded = false;
    int m_scanJob = 0;
    bool m_rescanPending = false;
    quint64 m_generation = 0;
};

} // namespace cv::ui::panels
