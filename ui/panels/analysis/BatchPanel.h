#pragma once

#include "media/ExportSpec.h"
#include "services/BatchProcessor.h"
#include "services/MatchLoudness.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>
#include <QString>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

class ProcessFileList;

// "WAV, 24-bit, 48000 Hz, Stereo": what a batch writes, as the panel sums it up.
QString exportSummaryText(const media::ExportSpec &spec);
// "Waiting", "Processing...", "Done", "Failed", "Skipped", "Cancelled"; empty otherwise.
QString batchStateText(int state);
// "-16.0 LUFS"; "-inf LUFS" for levels of -199 and below, which stand for "not measured".
QString levelText(double value, const QString &unit);

// The Batch Process panel: on one tab many files processed (nothing, a favorite or an
// effects rack preset) and written in the batch's export format under a name template; on
// the other many files brought to one loudness. Both runs are serial jobs of the services;
// the panel only builds their requests, follows them and shows each file's outcome, and
// never lets a run replace a source (the services refuse, the row says why). The export
// format is not edited here: it is the export-settings JSON of the UI state's
// "cv.panels.batchExportSpec", which the shell's "exportSettings" dialog writes. Options
// are kept under "panels/batch/". Main thread only.
class BatchPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit BatchPanel(QObject *parent = nullptr);
    ~BatchPanel() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // What the controls give; empty while the controls are not built.
    services::BatchSpec batchSpec() const;
    services::MatchLoudnessSpec matchSpec() const;

public slots:
    void runBatch();
    void stopBatch();
    void runMatch();
    void stopMatch();

protected:
    void createContent() override;
    void onAttached() override;
    void connectServices() override;
    void refresh() override;
    void onUiStateChanged(const QByteArray &key) override;

private:
    QWidget *buildBatchPage();
    QWidget *buildMatchPage();
    void connectControls();
    void loadSettings();
    // The stored export spec onto the bus, unless the bus has one.
    void restoreExportSpec();
    void refreshProcessChoices();
    void saveSetting(const QString &key, const QVariant &value);
    void updateControls();
    void updateExportSummary();
    void updateNameExample();
    void showTokenMenu();
    void selectTargetPreset(double value);
    void addFiles(ProcessFileList *list);
    void addFolder(ProcessFileList *list);
    void chooseDestination(QLineEdit *field);
    QString exportSpecText() const;

    // The runs.
    void onFileChanged(int jobId, int index, const services::BatchFileStatus &status);
    void onJobProgress(int jobId, double fraction);
    void finishBatch(const services::OpResult &result);
    void finishMatch(const services::OpResult &result);
    void showFileStatus(int row, const services::BatchFileStatus &status);
    void showBatchReport();
    void showMatchResults();

    bool m_connected = false;
    bool m_loading = false;
    int m_runningBatchJob = 0;
    int m_lastBatchJob = 0;
    int m_runningMatchJob = 0;
    services::BatchReport m_report;
    QList<services::MatchLoudnessFile> m_matchResults;

    // What both tabs have: the list with its buttons, the destination and the run row.
    struct Page {
        ProcessFileList *files = nullptr;
        QPushButton *addFiles = nullptr;
        QPushButton *addFolder = nullptr;
        QToolButton *remove = nullptr;
        QToolButton *clear = nullptr;
        QLineEdit *destination = nullptr;
        QToolButton *chooseDestination = nullptr;
        QPushButton *run = nullptr;
        QPushButton *stop = nullptr;
        QProgressBar *progress = nullptr;
    };
    void addFileRows(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix,
                     const QStringList &columns);
    void addDestinationRow(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix);
    void addRunRow(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix);
    void updatePageControls(const Page &page, bool running, bool runReady);

    Page m_batch;
    Page m_match;
    QTabWidget *m_tabs = nullptr;
    QComboBox *m_processing = nullptr;
    QComboBox *m_favorite = nullptr;
    QComboBox *m_rackPreset = nullptr;
    QLabel *m_exportSummary = nullptr;
    QPushButton *m_exportSettings = nullptr;
    QLineEdit *m_template = nullptr;
    QToolButton *m_templateTokens = nullptr;
    ElidedLabel *m_templateExample = nullptr;
    QCheckBox *m_overwrite = nullptr;
    QPlainTextEdit *m_batchLog = nullptr;

    QDoubleSpinBox *m_matchTarget = nullptr;
    QComboBox *m_matchTargetPreset = nullptr;
    QDoubleSpinBox *m_matchTruePeak = nullptr;
    QCheckBox *m_matchUseLimiter = nullptr;
    QLineEdit *m_matchTemplate = nullptr;
};

} // namespace cv::ui::panels
