#pragma once

#include "dsp/AmplitudeStatistics.h"
#include "services/OpResult.h"
#include "ui/panels/framework/EditorServices.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace cv::services {
class OpenItem;
class WaveItem;
}

namespace cv::ui::panels {

class OperationBar;
class StatisticsHistogramPlot;

// The Amplitude Statistics tool window: measures the active audio file's selection, or the
// whole file when nothing is selected, in a job of the analysis service, and shows the
// figures per channel and in total, the histogram and what was measured. It follows the
// services' active item and drops a shown result when the item changes; a result whose
// document has changed since stays shown under a notice. At most one exists per process
// (showStatisticsWindow); closing it only hides it.
//
// Main thread only; results and job ends arrive as queued signals, matched by job id.
class StatisticsWindow : public QWidget
{
    Q_OBJECT
public:
    StatisticsWindow(const EditorServices &services, QWidget *parent);
    ~StatisticsWindow() override;

    const EditorServices &services() const { return m_services; }
    const dsp::AmplitudeStatistics &statistics() const { return m_statistics; }
    int pendingJob() const { return m_pendingJob; }

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void scan();
    void copyReport();

private:
    void showStatistics();
    void setItem(services::OpenItem *item);
    void updateControls();
    services::WaveItem *currentWaveItem() const;
    void onStatisticsReady(int jobId, const dsp::AmplitudeStatistics &statistics);
    void onJobFinished(int jobId, const services::OpResult &result);
    QString timeText(qint64 frames, int sampleRate) const;
    void fillTable(int sampleRate);

    EditorServices m_services;
    QPointer<services::OpenItem> m_item;
    QList<QMetaObject::Connection> m_itemConnections;
    QPushButton *m_scanButton = nullptr;
    OperationBar *m_operationBar = nullptr;
    QTabWidget *m_tabs = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_copyButton = nullptr;
    StatisticsHistogramPlot *m_histogram = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_stale = nullptr;

    int m_pendingJob = 0;
    QPointer<services::OpenItem> m_scannedItem;
    quint64 m_scanRevision = 0;
    bool m_scanWholeFile = true;
    dsp::AmplitudeStatistics m_statistics;
    quint64 m_shownRevision = 0;
    bool m_shownWholeFile = true;
    QString m_shownName;
};

// Builds the window on first use (again when the services Session differs from the one it
// was built for), then shows, raises and activates it; the window it shows.
StatisticsWindow *showStatisticsWindow(const EditorServices &services);
// Deletes the window when there is one. The shell's closing of its floating windows does
// the same.
void closeStatisticsWindow();

} // namespace cv::ui::panels
