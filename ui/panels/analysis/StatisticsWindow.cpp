/*
 * Measures the active audio item through the analysis service and shows the outcome as a table, a
 * histogram and an info line. scan notes what it measures and keeps the job id in m_pendingJob;
 * onStatisticsReady takes the result with that id, and showStatistics draws it. setItem is the
 * reset point: it cancels the job, drops the figures and reconnects to the new item.
 * updateControls derives the buttons and the stale notice from the item, its selection and its
 * revision. One QPointer shared by showStatisticsWindow and closeStatisticsWindow holds the
 * window.
 */
#include "ui/panels/analysis/StatisticsWindow.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"
#include "core/TimeFormat.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/AnalysisReport.h"
#include "services/AnalysisService.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UiState.h"
#include "ui/panels/analysis/StatisticsHistogramPlot.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cv::ui::panels {

namespace {

constexpr int rowHeight = 22;
// Used when a result carries a sample rate below 1, so that frame positions can still be turned
// into times.
constexpr int fallbackRate = 48000;
// At or below this the loudness is "no measurement" (the analysis gives -200).
constexpr double silentLufs = -199.0;

// The fixed measuring settings of the window; the flat-top and clip thresholds are those
// the console's statistics tool uses, so both report the same counts.
dsp::StatisticsOptions windowOptions()
{
    dsp::StatisticsOptions options;
    options.rmsWindowMs = 50.0;
    options.loudness = true;
    options.truePeak = true;
    options.histogramBins = 256;
    options.clipThreshold = 0.999969482421875; // 32767 / 32768
    options.clipRunLength = 3;
    options.flatRunLevel = 0.25;
    return options;
}

QString fixed(double value, int decimals)
{
    return core::fixedText(value, decimals);
}

// The one window of the process; reads as null once it is deleted.
QPointer<StatisticsWindow> &theWindow()
{
    static QPointer<StatisticsWindow> window;
    return window;
}

} // namespace

StatisticsWindow::StatisticsWindow(const EditorServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("statisticsWindow"));
    setWindowTitle(tr("Amplitude Statistics"));
    setWindowFlags(Qt::Tool);
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(540, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto *scanRow = new QHBoxLayout;
    m_scanButton = makePushButton(tr("Scan File"), QStringLiteral("statisticsScan"), this);
    m_operationBar = new OperationBar(this);
    scanRow->addWidget(m_scanButton);
    scanRow->addWidget(m_operationBar, 1);
    scanRow->addStretch();
    layout->addLayout(scanRow);

    m_info = makeHintLabel(QString(), QStringLiteral("statisticsInfo"), this);
    layout->addWidget(m_info);

    m_stale = new QLabel(tr("The file changed since this scan. Scan again for current figures."), this);
    m_stale->setObjectName(QStringLiteral("statisticsStale"));
    m_stale->setWordWrap(true);
    QPalette warning = m_stale->palette();
    warning.setColor(QPalette::WindowText, Theme::color(Theme::warning));
    m_stale->setPalette(warning);
    m_stale->hide();
    layout->addWidget(m_stale);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("statisticsTabs"));
    layout->addWidget(m_tabs, 1);

    auto *general = new QWidget;
    auto *generalLayout = new QVBoxLayout(general);
    generalLayout->setContentsMargins(6, 6, 6, 6);
    m_table = new QTableWidget(general);
    m_table->setObjectName(QStringLiteral("statisticsTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_table->setAlternatingRowColors(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setMinimumSectionSize(86);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    generalLayout->addWidget(m_table, 1);
    auto *copyRow = new QHBoxLayout;
    copyRow->addStretch();
    m_copyButton = makePushButton(tr("Copy"), QStringLiteral("statisticsCopy"), general);
    m_copyButton->setToolTip(tr("Copy the report to the clipboard"));
    copyRow->addWidget(m_copyButton);
    generalLayout->addLayout(copyRow);
    m_tabs->addTab(general, tr("General"));

    auto *histogramPage = new QWidget;
    auto *histogramLayout = new QVBoxLayout(histogramPage);
    histogramLayout->setContentsMargins(6, 6, 6, 6);
    m_histogram = new StatisticsHistogramPlot(histogramPage);
    m_histogram->setObjectName(QStringLiteral("statisticsHistogram"));
    histogramLayout->addWidget(m_histogram, 1);
    m_tabs->addTab(histogramPage, tr("Histogram"));

    connect(m_scanButton, &QPushButton::clicked, this, &StatisticsWindow::scan);
    connect(m_copyButton, &QPushButton::clicked, this, &StatisticsWindow::copyReport);
    // Without a session the window still builds, but it never gets an item and scan returns at
    // once.
    if (services::Session *session = m_services.session) {
        m_operationBar->setSession(session);
        connect(session, &services::Session::activeItemChanged, this, &StatisticsWindow::setItem);
        // Lets go of the item before it is destroyed. The QPointer alone would turn null later,
        // but would neither cancel the job nor clear the figures.
        connect(session, &services::Session::itemAboutToClose, this, [this](services::OpenItem *item) {
            if (item == m_item)
                setItem(nullptr);
        });
        connect(session->analysisService(), &services::AnalysisService::statisticsReady, this,
                &StatisticsWindow::onStatisticsReady);
        connect(m_operationBar, &OperationBar::finished, this, &StatisticsWindow::onJobFinished);
        if (services::Preferences *prefs = session->preferences())
            connect(prefs, &services::Preferences::timeDisplayChanged, this, &StatisticsWindow::showStatistics);
    }
    // A change of time format is picked up both from this signal and from the event that
    // eventFilter looks for; either one only redraws the stored figures.
    if (UiState *state = m_services.uiState) {
        state->installEventFilter(this);
        connect(state, &UiState::timeFormatChanged, this, &StatisticsWindow::showStatistics);
    }
    showStatistics();
    setItem(m_services.session ? m_services.session->activeItem() : nullptr);
}

StatisticsWindow::~StatisticsWindow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    // A measurement nobody will show any more is not left running.
    if (m_pendingJob != 0 && m_services.session)
        m_services.session->cancelOperation(m_pendingJob);
}

// Only observes: the event is passed on to the base class, so the watched object still handles it.
bool StatisticsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_services.uiState && bus::timeFormat.is(bus::changedName(event)))
        showStatistics();
    return QWidget::eventFilter(watched, event);
}

// Null both when there is no item and when the active item is of another kind, so callers need one
// check for the two cases.
services::WaveItem *StatisticsWindow::currentWaveItem() const
{
    return qobject_cast<services::WaveItem *>(m_item.data());
}

// Resets everything tied to the former item, even when called with the same one. Zeroing
// m_pendingJob matters beyond the cancel: a result already queued for the old item then fails the
// id check in onStatisticsReady and cannot appear under the new one.
void StatisticsWindow::setItem(services::OpenItem *item)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    if (m_pendingJob != 0) {
        if (m_services.session)
            m_services.session->cancelOperation(m_pendingJob);
        m_pendingJob = 0;
    }
    m_item = item;
    // These connections are kept in m_itemConnections because they belong to the item, not to the
    // window's lifetime; the next setItem has to cut them or the old document would go on driving
    // the controls.
    if (services::WaveItem *wave = currentWaveItem()) {
        m_itemConnections.append(
            connect(wave->document(), &model::WaveDocument::changed, this, &StatisticsWindow::updateControls));
        if (model::WaveSelection *selection = wave->selection())
            m_itemConnections.append(
                connect(selection, &model::WaveSelection::changed, this, &StatisticsWindow::updateControls));
        m_itemConnections.append(
            connect(wave, &services::OpenItem::filePathChanged, this, &StatisticsWindow::updateControls));
    }
    m_statistics = {};
    m_shownRevision = 0;
    m_shownName.clear();
    showStatistics();
    updateControls();
}

// Runs one job at a time. The range keeps its default value when nothing is selected, and
// m_scanWholeFile remembers which case it was for the info line.
void StatisticsWindow::scan()
{
    services::WaveItem *item = currentWaveItem();
    if (!item || m_pendingJob != 0 || !m_services.session)
        return;
    model::FrameRange range;
    m_scanWholeFile = true;
    if (model::WaveSelection *selection = item->selection(); selection && selection->state().range.length > 0) {
        range = selection->state().range;
        m_scanWholeFile = false;
    }
    // Noted before the job starts, so an edit made during the scan is noticed. If the scan begins
    // at revision 7 and the document is at 8 when the result arrives, the figures are shown as
    // those of revision 7, together with the stale notice.
    m_scannedItem = item;
    m_scanRevision = item->document()->revision();
    const int job = m_services.session->analysisService()->statistics(item, range, windowOptions());
    // An id of 0 or less means that no job was started; the reason goes to the info line and the
    // button stays usable. The id is stored only after the call returns, which relies on results
    // being queued: one delivered during the call would not match and would be dropped.
    if (job > 0) {
        m_pendingJob = job;
        m_operationBar->start(job, tr("Scanning"));
        updateControls();
    } else {
        m_info->setText(m_services.session->lastResult().message);
    }
}

void StatisticsWindow::onStatisticsReady(int jobId, const dsp::AmplitudeStatistics &statistics)
{
    // 0 stands for "no job" in m_pendingJob, so an id of 0 must not match the idle state. Results
    // of cancelled or replaced jobs end here too.
    if (jobId == 0 || jobId != m_pendingJob)
        return;
    m_pendingJob = 0;
    services::WaveItem *item = currentWaveItem();
    if (!item || item != m_scannedItem)
        return;
    // The scan fields become the shown fields only now. Until then the previous result stays
    // visible with its own name, revision and range, also when the new scan fails.
    m_statistics = statistics;
    m_shownRevision = m_scanRevision;
    m_shownWholeFile = m_scanWholeFile;
    m_shownName = item->displayName();
    showStatistics();
    updateControls();
}

// Ends the pending state for jobs that fail or deliver nothing. After a success onStatisticsReady
// has to run first: once the id is cleared here, a result arriving later is no longer accepted. If
// it did run first, the id is already 0 and only the controls are refreshed.
void StatisticsWindow::onJobFinished(int jobId, const services::OpResult &result)
{
    if (jobId == m_pendingJob) {
        m_pendingJob = 0;
        if (!result.ok && !result.message.isEmpty())
            m_info->setText(result.message);
    }
    updateControls();
}

QString StatisticsWindow::timeText(qint64 frames, int sampleRate) const
{
    // A fixed 120 bpm in 4/4: the figures describe the audio, not the document's tempo map.
    return core::formatTime(frames, sampleRate, core::TimeFormat(m_services.timeFormat()), core::Tempo{});
}

// Redraws from the stored fields and starts no job, so a change of time format can call it at any
// moment. It also replaces whatever the info line said, including the message of a failed job.
void StatisticsWindow::showStatistics()
{
    m_histogram->setStatistics(m_statistics);
    m_copyButton->setEnabled(m_statistics.valid);
    if (!m_statistics.valid) {
        // clear() removes the cells and headers but keeps the table's dimensions, so both counts
        // are set to 0 as well.
        m_table->clear();
        m_table->setRowCount(0);
        m_table->setColumnCount(0);
        m_info->setText(currentWaveItem()
                            ? tr("Press Scan to measure the selection, or the whole file when nothing is selected.")
                            : tr("Open an audio file in the Waveform editor to measure it."));
        return;
    }
    const int rate = m_statistics.sampleRate >= 1 ? m_statistics.sampleRate : fallbackRate;
    fillTable(rate);
    // The second time is the end of the range, one past its last frame: start 48000 with 96000
    // frames at 48 kHz runs from 1 s to 3 s. All texts go into a single arg() call, so a file name
    // containing "%2" is not taken for a placeholder.
    m_info->setText(tr("%1: %2 to %3 (%4), %5")
                        .arg(m_shownName, timeText(m_statistics.start, rate),
                             timeText(m_statistics.start + m_statistics.frames, rate),
                             m_shownWholeFile ? tr("whole file") : tr("selection"), sampleRateText(rate)));
}

// Builds the table from a list of labels, each with a function that formats its figure. The same
// function serves every channel and the total, so a new figure needs just one more entry in the
// list.
void StatisticsWindow::fillTable(int sampleRate)
{
    using Figure = std::function<QString(const dsp::ChannelStatistics &)>;
    const auto level = [](double db, const char *unit) { return services::levelText(db, unit); };
    const auto time = [this, sampleRate](qint64 frames) { return timeText(frames, sampleRate); };
    // The functions capture the local helpers by reference, so this list must not outlive the
    // call. QT_TR_NOOP only marks the labels for translation; tr() looks them up when the rows are
    // filled.
    const struct {
        const char *label;
        Figure text;
    } rows[] = {
        {QT_TR_NOOP("Peak Amplitude"), [&](const auto &c) { return level(c.peakDb, "dBFS"); }},
        {QT_TR_NOOP("Peak Position"), [&](const auto &c) { return time(c.peakPosition); }},
        {QT_TR_NOOP("True Peak Amplitude"), [&](const auto &c) { return level(c.truePeakDb, "dBTP"); }},
        {QT_TR_NOOP("Maximum Sample Value"), [](const auto &c) { return fixed(c.maxSample, 6); }},
        {QT_TR_NOOP("Maximum Sample Position"), [&](const auto &c) { return time(c.maxPosition); }},
        {QT_TR_NOOP("Minimum Sample Value"), [](const auto &c) { return fixed(c.minSample, 6); }},
        {QT_TR_NOOP("Minimum Sample Position"), [&](const auto &c) { return time(c.minPosition); }},
        {QT_TR_NOOP("Possibly Clipped Samples"), [](const auto &c) { return QString::number(c.clippedSamples); }},
        {QT_TR_NOOP("Total RMS Amplitude"), [&](const auto &c) { return level(c.rmsDb, "dBFS"); }},
        {QT_TR_NOOP("Maximum RMS Amplitude"), [&](const auto &c) { return level(c.rmsMaxDb, "dBFS"); }},
        {QT_TR_NOOP("Minimum RMS Amplitude"), [&](const auto &c) { return level(c.rmsMinDb, "dBFS"); }},
        {QT_TR_NOOP("DC Offset"), [](const auto &c) { return tr("%1 %").arg(fixed(c.dcOffset * 100.0, 3)); }},
        {QT_TR_NOOP("Measured Bit Depth"),
         [](const auto &c) {
             // Tested before the float case, so a silent channel reads as silence whatever its
             // sample type.
             if (c.bitsUsed <= 0)
                 return tr("0 (silence)");
             return c.floatSamples ? tr("%1 (float)").arg(c.bitsUsed) : QString::number(c.bitsUsed);
         }},
        {QT_TR_NOOP("Dynamic Range"), [](const auto &c) { return tr("%1 %2").arg(fixed(c.dynamicRangeDb, 2), tr("dB")); }},
        {QT_TR_NOOP("Crest Factor"), [](const auto &c) { return tr("%1 %2").arg(fixed(c.crestFactorDb, 2), tr("dB")); }},
        {QT_TR_NOOP("Samples"), [](const auto &c) { return QString::number(c.frames); }},
    };
    const int channels = int(m_statistics.channels.size());
    // The total takes the last column, index `channels`, and the two loudness rows follow the
    // figures. A stereo file gives 3 columns and 16 + 2 = 18 rows, with the total in column 2 and
    // loudness in rows 16 and 17.
    const int columns = channels + 1;
    const int figureRows = int(std::size(rows));
    m_table->clear();
    // Both counts have to be set before labels and cells, which can only go into rows and columns
    // that exist.
    m_table->setColumnCount(columns);
    m_table->setRowCount(figureRows + 2);

    const core::ChannelLayout layout = core::fromChannelCount(channels);
    QStringList headers;
    for (int c = 0; c < channels; ++c)
        headers.append(core::channelName(layout, c));
    headers.append(tr("Total"));
    m_table->setHorizontalHeaderLabels(headers);

    QStringList labels;
    const auto setCell = [this](int row, int column, const QString &text) {
        auto *cell = new QTableWidgetItem(text);
        cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the cell.
        m_table->setItem(row, column, cell);
    };
    for (int r = 0; r < figureRows; ++r) {
        labels.append(tr(rows[r].label));
        for (int c = 0; c < channels; ++c)
            setCell(r, c, rows[r].text(m_statistics.channels.at(c)));
        setCell(r, channels, rows[r].text(m_statistics.total));
    }
    labels.append(tr("Loudness (ITU-R BS.1770)"));
    labels.append(tr("Loudness Range"));
    // Loudness and its range are single figures for the whole measurement, so the channel columns
    // get empty cells.
    for (int c = 0; c < channels; ++c) {
        setCell(figureRows, c, QString());
        setCell(figureRows + 1, c, QString());
    }
    // The analysis value for no measurement, -200, is below the -199 limit and reads as "-inf
    // LUFS"; a value such as -23 is printed as a number.
    setCell(figureRows, channels,
            m_statistics.integratedLufs <= silentLufs ? tr("-inf LUFS")
                                                      : tr("%1 LUFS").arg(fixed(m_statistics.integratedLufs, 2)));
    setCell(figureRows + 1, channels, tr("%1 LU").arg(fixed(m_statistics.rangeLu, 2)));
    m_table->setVerticalHeaderLabels(labels);
    // The row header is in Fixed mode, so the user cannot drag these heights; they are set again
    // whenever the table is rebuilt.
    for (int r = 0; r < m_table->rowCount(); ++r)
        m_table->setRowHeight(r, rowHeight);
}

// Works everything out afresh from the current state, so it can be called after any change and in
// any order with other updates.
void StatisticsWindow::updateControls()
{
    services::WaveItem *item = currentWaveItem();
    const model::WaveSelection *selection = item ? item->selection() : nullptr;
    const bool selected = selection && selection->state().range.length >= 1;
    m_scanButton->setText(selected ? tr("Scan Selection") : tr("Scan File"));
    // Disabled while a job is pending, in line with the check in scan, and for a document without
    // frames.
    m_scanButton->setEnabled(item && m_pendingJob == 0 && item->document()->length() >= 1);
    m_tabs->setEnabled(item != nullptr);
    // Compares the revision the figures were measured at with the document's present one. Only a
    // valid result can be stale, so the notice goes away when setItem clears the figures.
    m_stale->setVisible(m_statistics.valid && item && m_shownRevision != item->document()->revision());
    // The hint is written only when there is no item, result or job. With an item open the line is
    // left alone, so that moving the selection does not wipe the message of a failed scan.
    if (!m_statistics.valid && m_pendingJob == 0 && !item)
        m_info->setText(tr("Open an audio file in the Waveform editor to measure it."));
}

// The slot is public, so it checks for a valid result itself and does not rely on the disabled
// button.
void StatisticsWindow::copyReport()
{
    if (m_statistics.valid)
        copyToClipboard(services::statisticsReport(m_statistics));
}

StatisticsWindow *showStatisticsWindow(const EditorServices &services)
{
    QPointer<StatisticsWindow> &window = theWindow();
    // A window keeps the EditorServices it was built with, so one made for another session cannot
    // be reused. Deleting it turns the shared QPointer null, which makes the next check build a
    // new one.
    if (window && window->services().session != services.session)
        delete window.data();
    if (!window) {
        window = new StatisticsWindow(services, services.window);
        // The shell's teardown deletes it with its other floating windows.
        registerFloatingWindow(window);
        // Placed on creation only; later calls show the window where it was left.
        placeFloatingWindow(window, window->size());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Does nothing when there is no window. Afterwards the QPointer reads as null, so the next
// showStatisticsWindow builds a fresh one.
void closeStatisticsWindow()
{
    delete theWindow().data();
}

} // namespace cv::ui::panels
