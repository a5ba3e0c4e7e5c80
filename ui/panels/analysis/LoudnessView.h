#pragma once

#include "dsp/LoudnessMeter.h"

#include <QWidget>

#include <array>

class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace cv::ui::panels {

class LoudnessHistoryPlot;
class OperationBar;

// The content of the Loudness panel: the live loudness of what the engine plays (momentary,
// short-term, integrated, range and true peak, read from the engine on every feed tick)
// against a chosen target with its history graph, and the result of the last offline scan
// of a selection. Main thread only.
class LoudnessView : public QWidget
{
    Q_OBJECT
public:
    explicit LoudnessView(QWidget *parent = nullptr);

    double target() const;
    void showScanResult(const dsp::LoudnessResult &result, const QString &span);
    void clearScan();
    void resetLive();
    void pollLive();
    void applyColors();

    QComboBox *targetCombo() const { return m_targetCombo; }
    QDoubleSpinBox *customTarget() const { return m_customTarget; }
    QPushButton *scanButton() const { return m_scanButton; }
    LoudnessHistoryPlot *historyPlot() const { return m_historyPlot; }
    OperationBar *operationBar() const { return m_operationBar; }

signals:
    void targetChanged();
    void scanRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onTargetChanged();
    void placeScanLabels();
    static void setTextColor(QLabel *label, int role);

    QComboBox *m_targetCombo = nullptr;
    QDoubleSpinBox *m_customTarget = nullptr;
    QLabel *m_momentaryLabel = nullptr;
    QLabel *m_shortTermLabel = nullptr;
    QLabel *m_integratedLabel = nullptr;
    QLabel *m_rangeLabel = nullptr;
    QLabel *m_truePeakLabel = nullptr;
    QLabel *m_scanIntegratedLabel = nullptr;
    QLabel *m_scanRangeLabel = nullptr;
    QLabel *m_scanTruePeakLabel = nullptr;
    QLabel *m_scanSpanLabel = nullptr;
    QPushButton *m_scanButton = nullptr;
    LoudnessHistoryPlot *m_historyPlot = nullptr;
    OperationBar *m_operationBar = nullptr;
    QGridLayout *m_scanGrid = nullptr;
    int m_scanColumns = 0; // the scan labels' columns as placed, 0 before they are

    std::array<double, 5> m_shownValues{-200.0, -200.0, -200.0, 0.0, -200.0};
    std::array<int, 5> m_shownTenths;
    int m_lastBlocks = 0;
    bool m_waitingForReset = false;
    int m_resetMark = 0;
    bool m_hasScan = false;
    dsp::LoudnessResult m_scanResult;
};

} // namespace cv::ui::panels
