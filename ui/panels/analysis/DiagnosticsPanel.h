#pragma once

#include "dsp/Diagnostics.h"
#include "services/AnalysisService.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>
#include <QPointer>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace cv::ui::panels {

class OperationBar;

// Scans the active audio file, or its selection, for one kind of problem and acts on what
// it finds: repairs clipped runs ("deClip") or clicks ("deClicker"), deletes silences, or
// marks the stretches of audio between silences. Each action has its own settings page;
// the settings live as long as the panel. Every change to the document goes through the
// analysis service and is one undo step. A result found in another revision of the
// document than the current one is never acted on. The panel also carries the action that
// opens the Amplitude Statistics window (F3).
//
// Main thread only; scan results and job ends arrive as queued signals, matched by job id.
class DiagnosticsPanel : public PanelBase
{
    Q_OBJECT
public:
    // The choices of the Effect box, in its order.
    enum Action : int { DeClip = 0, DeClicker = 1, DeleteSilence = 2, MarkAudio = 3 };
    // Rows listed at most; the actions still reach every finding.
    static constexpr int maxListedFindings = 5000;

    explicit DiagnosticsPanel(QObject *parent);

    int currentAction() const;
    const services::ScanOptions &options() const { return m_options; }
    int pendingJob() const { return m_pendingJob; }
    bool hasResults() const { return m_resultsValid; }
    const QList<dsp::Finding> &findings() const { return m_findings; }
    QAction *statisticsAction() const { return m_statisticsAction; }

public slots:
    void scan();
    void repairSelected();
    void repairAll();
    void resetSettings();

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void selectionChanged() override;

private:
    QWidget *buildClippingPage();
    QWidget *buildClickPage();
    QWidget *buildSilencePage();
    void syncControls();
    void updateState();
    void onScanReady(int jobId, const services::ScanResult &result);
    void onJobFinished(int jobId, const services::OpResult &result);

    // The results half.
    void showResults(const services::ScanResult &result);
    void clearResults(const QString &message);
    void fillRow(QTreeWidgetItem *row, const dsp::Finding &finding) const;
    void selectFinding(QTreeWidgetItem *row);
    // By value: acting changes the document, which empties the shown findings.
    void act(QList<dsp::Finding> findings);

    QWidget *m_container = nullptr;
    QComboBox *m_effect = nullptr;
    QStackedWidget *m_settings = nullptr;
    QSpinBox *m_clipMinRun = nullptr;
    QDoubleSpinBox *m_clipFlatTop = nullptr;
    QDoubleSpinBox *m_clipFullScale = nullptr;
    QDoubleSpinBox *m_clickSensitivity = nullptr;
    QDoubleSpinBox *m_clickMaxWidth = nullptr;
    QDoubleSpinBox *m_silenceThreshold = nullptr;
    QDoubleSpinBox *m_silenceMinSilence = nullptr;
    QDoubleSpinBox *m_silenceMinAudio = nullptr;
    QPushButton *m_scanButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    OperationBar *m_operationBar = nullptr;
    QTreeWidget *m_results = nullptr;
    QPushButton *m_repairButton = nullptr;
    QPushButton *m_repairAllButton = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_status = nullptr;
    QAction *m_statisticsAction = nullptr;

    services::ScanOptions m_options;
    bool m_loading = false;
    int m_pendingJob = 0;
    QPointer<services::OpenItem> m_scannedItem;
    int m_scanAction = DeClip;
    bool m_resultsValid = false;
    int m_resultAction = DeClip;
    quint64 m_resultRevision = 0;
    QList<dsp::Finding> m_findings;
    bool m_connected = false;
};

} // namespace cv::ui::panels
