/*
 * Builds the controls of the Diagnostics panel, keeps the scan options in step with them and
 * carries a scan from the button to its result. Controls write into m_options, and syncControls
 * writes the options back under m_loading so that the two do not feed each other. A scan notes its
 * item and action and keeps the job id in m_pendingJob; onScanReady takes the result, while
 * onJobFinished handles the end of the operation. Results count only for the item and document
 * revision they were made from. updateState works out texts and enabled states anew from the item,
 * selection, pending job and results.
 */
#include "ui/panels/analysis/DiagnosticsPanel.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ColumnFit.h"
#include "ui/panels/analysis/StatisticsWindow.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace cv::ui::panels {

namespace {

// What each choice of the Effect box scans for, on which settings page, saying what.
struct ActionRow {
    services::ScanKind kind;
    int page;
    // Untranslated source text. QT_TRANSLATE_NOOP only marks it for extraction under the panel's
    // context; scan() translates it when the operation starts.
    const char *progress;
};

// Indexed by currentAction(), so the rows must follow the order of the Action enum and of the
// Effect box. The last two rows are alike because deleting silence and marking audio need the same
// scan; showResults later picks which list of the result to use.
const ActionRow actionRows[] = {
    {services::ScanKind::Clipping, 0, QT_TRANSLATE_NOOP("cv::ui::panels::DiagnosticsPanel", "Looking for clipping")},
    {services::ScanKind::Clicks, 1, QT_TRANSLATE_NOOP("cv::ui::panels::DiagnosticsPanel", "Looking for clicks")},
    {services::ScanKind::Silence, 2, QT_TRANSLATE_NOOP("cv::ui::panels::DiagnosticsPanel", "Looking for silence")},
    {services::ScanKind::Silence, 2, QT_TRANSLATE_NOOP("cv::ui::panels::DiagnosticsPanel", "Looking for silence")},
};

// The full-scale box shows a share of full scale in percent; the options keep the fraction.
constexpr double percent = 100.0;

// A control writes its committed value, divided by `scale`, into its options field, except
// while the panel fills the controls from the options.
void bindValue(QDoubleSpinBox *box, QObject *context, const bool *loading, double *field, double scale = 1.0)
{
    // The lambda copies the pointers, not what they point to, so the flag and the field must
    // outlive the connection. Here both are members of the panel that also serves as context. With
    // a scale of 100, a shown 99.5 is stored as 0.995.
    QObject::connect(box, &QDoubleSpinBox::valueChanged, context, [=](double value) {
        if (!*loading)
            *field = value / scale;
    });
}

} // namespace

// The base is set up from the registration named "diagnostics", so that entry must exist before a
// panel is made. The F3 command is added here and not in createContent, so it does not depend on
// the content being built.
DiagnosticsPanel::DiagnosticsPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("diagnostics")), parent)
{
    Command statistics = command(QStringLiteral("panels.statistics.show"), tr("Amplitude Statistics"),
                                 QStringLiteral("Window"), [this] { showStatisticsWindow(m_services); });
    statistics.key = QKeySequence(Qt::Key_F3);
    m_statisticsAction = addCommand(statistics);
}

void DiagnosticsPanel::createContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    m_hint = makeHintLabel(QString(), QStringLiteral("diagnosticsHint"), content);
    layout->addWidget(m_hint);

    // Everything but the hint sits in this container, so updateState can disable the controls in
    // one call while the hint stays readable.
    m_container = new QWidget(content);
    auto *inner = new QVBoxLayout(m_container);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(6);
    layout->addWidget(m_container, 1);

    auto *effectRow = new QHBoxLayout;
    effectRow->addWidget(makeFieldLabel(tr("Effect"), m_container));
    m_effect = new QComboBox(m_container);
    m_effect->setObjectName(QStringLiteral("diagnosticsEffect"));
    // The index of an entry is used as an Action value, so this order must match the enum.
    m_effect->addItems({tr("DeClip"), tr("DeClicker"), tr("Delete Silence"), tr("Mark Audio")});
    effectRow->addWidget(m_effect, 1);
    inner->addLayout(effectRow);

    m_settings = new QStackedWidget(m_container);
    m_settings->setObjectName(QStringLiteral("diagnosticsSettings"));
    // The order of these pages gives the page numbers used in actionRows: 0 clipping, 1 clicks, 2
    // silence.
    m_settings->addWidget(buildClippingPage());
    m_settings->addWidget(buildClickPage());
    m_settings->addWidget(buildSilencePage());
    inner->addWidget(m_settings);

    auto *scanRow = new QHBoxLayout;
    m_scanButton = makePushButton(tr("Scan File"), QStringLiteral("diagnosticsScan"), m_container);
    m_resetButton = makePushButton(tr("Reset"), QStringLiteral("diagnosticsReset"), m_container);
    m_resetButton->setToolTip(tr("Reset these settings to their defaults"));
    scanRow->addWidget(m_scanButton, 1);
    scanRow->addWidget(m_resetButton);
    inner->addLayout(scanRow);

    m_operationBar = new OperationBar(m_container);
    inner->addWidget(m_operationBar);

    m_results = new QTreeWidget(m_container);
    m_results->setObjectName(QStringLiteral("diagnosticsResults"));
    m_results->setColumnCount(5);
    m_results->setHeaderLabels({tr("Type"), tr("Start"), tr("Duration"), tr("Channel"), tr("Value")});
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->setAlternatingRowColors(true);
    m_results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_results->header()->setStretchLastSection(true);
    m_results->header()->setSectionsMovable(false);
    m_results->header()->setMinimumSectionSize(36);
    // At least as wide as the header's title needs: 58 pixels cut "Channel" in the theme's font.
    const int widths[] = {64, 76, 76, 58};
    // Covers the first four of the five columns; the last one is set to stretch. A title that
    // needs 70 pixels raises the 58 to 70, while a narrower one leaves it.
    for (int column = 0; column < int(std::size(widths)); ++column)
        m_results->setColumnWidth(column, std::max(widths[column], m_results->header()->sectionSizeHint(column)));
    fitColumnsAcross(m_results, m_results->header());
    m_results->setMinimumHeight(84);
    inner->addWidget(m_results, 1);

    auto *actionRow = new QHBoxLayout;
    m_repairButton = makePushButton(tr("Repair"), QStringLiteral("diagnosticsRepair"), m_container);
    m_repairAllButton = makePushButton(tr("Repair All"), QStringLiteral("diagnosticsRepairAll"), m_container);
    actionRow->addWidget(m_repairButton, 1);
    actionRow->addWidget(m_repairAllButton, 1);
    inner->addLayout(actionRow);

    m_status = makeHintLabel(QString(), QStringLiteral("diagnosticsStatus"), m_container);
    m_status->hide();
    inner->addWidget(m_status);

    // Connected after the box was filled, since adding the first entries already changes the
    // index, and syncControls would then reach controls that did not exist yet. Findings belong to
    // the action that was scanned for, so a change of effect drops them.
    connect(m_effect, &QComboBox::currentIndexChanged, this, [this] {
        syncControls();
        clearResults(QString());
        updateState();
    });
    connect(m_resetButton, &QPushButton::clicked, this, &DiagnosticsPanel::resetSettings);
    connect(m_scanButton, &QPushButton::clicked, this, &DiagnosticsPanel::scan);
    connect(m_repairButton, &QPushButton::clicked, this, &DiagnosticsPanel::repairSelected);
    connect(m_repairAllButton, &QPushButton::clicked, this, &DiagnosticsPanel::repairAll);
    // Both signals are needed: currentItemChanged follows the keyboard, while a click on the row
    // that is already current raises only itemClicked. A click on another row selects the same
    // range twice, which does no harm.
    connect(m_results, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { selectFinding(current); });
    connect(m_results, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *row) { selectFinding(row); });
    connect(m_results, &QTreeWidget::itemSelectionChanged, this, &DiagnosticsPanel::updateState);

    setContentWidget(content);
    wrapContentInScrollArea();
    // The controls still hold their construction values here; this first sync brings them to the
    // options and shows the matching page.
    syncControls();
    updateState();
}

QWidget *DiagnosticsPanel::buildClippingPage()
{
    auto *page = new QWidget;
    QFormLayout *form = makeFormLayout();
    page->setLayout(form);
    m_clipMinRun = new QSpinBox(page);
    m_clipMinRun->setObjectName(QStringLiteral("diagClipMinRun"));
    m_clipMinRun->setRange(2, 100);
    m_clipMinRun->setSuffix(tr(" samples"));
    // Reports a typed number only once it is committed. Otherwise typing 25 would first store a
    // run length of 2.
    m_clipMinRun->setKeyboardTracking(false);
    m_clipMinRun->setToolTip(tr("Consecutive samples at the same level that make a flat top"));
    m_clipFlatTop = makeDoubleSpinBox(QStringLiteral("diagClipFlatTopDb"), -60.0, 0.0, 1.0, 1, tr(" dB"), page);
    m_clipFlatTop->setToolTip(tr("Flat tops below full scale count from this level up"));
    m_clipFullScale = makeDoubleSpinBox(QStringLiteral("diagClipFullScaleDb"), 50.0, 100.0, 0.1, 3, tr(" %"), page);
    m_clipFullScale->setToolTip(tr("A sample at or beyond this share of full scale is at full scale"));
    form->addRow(makeFieldLabel(tr("Minimum run"), page), m_clipMinRun);
    form->addRow(makeFieldLabel(tr("Flat tops from"), page), m_clipFlatTop);
    form->addRow(makeFieldLabel(tr("Full scale at"), page), m_clipFullScale);

    // Written out because bindValue takes only double spin boxes. It is connected after setRange,
    // which lifts the initial 0 to 2; an earlier connection would have stored that 2 over the
    // option's default.
    connect(m_clipMinRun, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_loading)
            m_options.clipping.clipRunLength = v;
    });
    bindValue(m_clipFlatTop, this, &m_loading, &m_options.clipping.flatLevelDb);
    // Shown in percent, stored as a fraction; syncControls multiplies by the same constant on the
    // way back.
    bindValue(m_clipFullScale, this, &m_loading, &m_options.clipping.clipThreshold, percent);
    return page;
}

QWidget *DiagnosticsPanel::buildClickPage()
{
    auto *page = new QWidget;
    QFormLayout *form = makeFormLayout();
    page->setLayout(form);
    m_clickSensitivity = makeDoubleSpinBox(QStringLiteral("diagClickSensitivity"), 0.0, 100.0, 5.0, 0, QString(), page);
    m_clickSensitivity->setToolTip(tr("0 finds only gross clicks, 100 everything that stands out"));
    m_clickMaxWidth = makeDoubleSpinBox(QStringLiteral("diagClickMaxWidth"), 0.1, 20.0, 0.5, 1, tr(" ms"), page);
    m_clickMaxWidth->setToolTip(tr("Longer disturbances are treated as programme"));
    form->addRow(makeFieldLabel(tr("Sensitivity"), page), m_clickSensitivity);
    form->addRow(makeFieldLabel(tr("Maximum width"), page), m_clickMaxWidth);

    // Both values are stored in the unit shown, so the default scale of 1 applies.
    bindValue(m_clickSensitivity, this, &m_loading, &m_options.clicks.sensitivity);
    bindValue(m_clickMaxWidth, this, &m_loading, &m_options.clicks.maxLengthMs);
    return page;
}

// Serves both Delete Silence and Mark Audio, so a value changed under one of them also holds for
// the other.
QWidget *DiagnosticsPanel::buildSilencePage()
{
    auto *page = new QWidget;
    QFormLayout *form = makeFormLayout();
    page->setLayout(form);
    m_silenceThreshold = makeDoubleSpinBox(QStringLiteral("diagSilenceThreshold"), -120.0, 0.0, 1.0, 1, tr(" dB"), page);
    m_silenceThreshold->setToolTip(tr("Audio below this level in every channel is quiet"));
    m_silenceMinSilence =
        makeDoubleSpinBox(QStringLiteral("diagSilenceMinSilence"), 1.0, 60000.0, 10.0, 0, tr(" ms"), page);
    m_silenceMinSilence->setToolTip(tr("Quiet for at least this long is silence"));
    m_silenceMinAudio = makeDoubleSpinBox(QStringLiteral("diagSilenceMinAudio"), 0.0, 60000.0, 10.0, 0, tr(" ms"), page);
    m_silenceMinAudio->setToolTip(tr("Shorter audio between two silences is treated as silence"));
    form->addRow(makeFieldLabel(tr("Silence below"), page), m_silenceThreshold);
    form->addRow(makeFieldLabel(tr("Silence from"), page), m_silenceMinSilence);
    form->addRow(makeFieldLabel(tr("Audio from"), page), m_silenceMinAudio);

    bindValue(m_silenceThreshold, this, &m_loading, &m_options.silence.thresholdDb);
    bindValue(m_silenceMinSilence, this, &m_loading, &m_options.silence.minSilenceMs);
    bindValue(m_silenceMinAudio, this, &m_loading, &m_options.silence.minAudioMs);
    return page;
}

// Yields a valid index into actionRows in each case: DeClip before the content exists, and also
// for the index -1 of a box without a choice, which is clamped to 0.
int DiagnosticsPanel::currentAction() const
{
    return m_effect ? std::clamp(m_effect->currentIndex(), int(DeClip), int(MarkAudio)) : int(DeClip);
}

// m_loading keeps the bound handlers from writing back while the values are set. Without it, a
// value the control rounds or limits would replace the exact one in the options. All three pages
// must have been built before this is called.
void DiagnosticsPanel::syncControls()
{
    m_loading = true;
    m_clipMinRun->setValue(m_options.clipping.clipRunLength);
    m_clipFlatTop->setValue(m_options.clipping.flatLevelDb);
    m_clipFullScale->setValue(m_options.clipping.clipThreshold * percent);
    m_clickSensitivity->setValue(m_options.clicks.sensitivity);
    m_clickMaxWidth->setValue(m_options.clicks.maxLengthMs);
    m_silenceThreshold->setValue(m_options.silence.thresholdDb);
    m_silenceMinSilence->setValue(m_options.silence.minSilenceMs);
    m_silenceMinAudio->setValue(m_options.silence.minAudioMs);
    m_loading = false;
    m_settings->setCurrentIndex(actionRows[currentAction()].page);
}

// Resets only the group behind the current action; the default branch serves both silence actions.
// Content is ensured first because syncControls writes to the controls. Findings already listed
// stay.
void DiagnosticsPanel::resetSettings()
{
    ensureContent();
    const services::ScanOptions defaults;
    switch (currentAction()) {
    case DeClip:
        m_options.clipping = defaults.clipping;
        break;
    case DeClicker:
        m_options.clicks = defaults.clicks;
        break;
    default:
        m_options.silence = defaults.silence;
        break;
    }
    syncControls();
}

// Written to be called repeatedly: m_connected stops the signals from being connected twice, which
// would handle each result twice. The part below it runs on each call and starts from a clean
// state.
void DiagnosticsPanel::connectServices()
{
    if (!m_connected && m_services.session) {
        m_operationBar->setSession(m_services.session);
        connect(m_services.session->analysisService(), &services::AnalysisService::scanReady, this,
                &DiagnosticsPanel::onScanReady);
        connect(m_operationBar, &OperationBar::finished, this, &DiagnosticsPanel::onJobFinished);
        m_connected = true;
    }
    if (m_pendingJob != 0) {
        if (m_services.session)
            m_services.session->cancelOperation(m_pendingJob);
        // Zeroed at once, without waiting for the cancel to take effect. A result still on its way
        // then fails the id test in onScanReady.
        m_pendingJob = 0;
    }
    m_scannedItem = nullptr;
    clearResults(QString());
}

void DiagnosticsPanel::documentChanged(const model::WaveChange &)
{
    model::WaveDocument *doc = document();
    // Compares revisions, so a change notice that leaves the revision as it was keeps the
    // findings. The test for valid results keeps the message away when nothing had been found to
    // go stale.
    if (m_resultsValid && doc && doc->revision() != m_resultRevision)
        clearResults(tr("The file changed. Scan again."));
    updateState();
}

void DiagnosticsPanel::selectionChanged()
{
    updateState();
}

void DiagnosticsPanel::scan()
{
    ensureContent();
    services::WaveItem *item = waveItem();
    if (!item || m_pendingJob != 0 || !m_services.session)
        return;
    const ActionRow &row = actionRows[currentAction()];
    // Stays at its default when nothing is selected, which is the case the button labels "Scan
    // File".
    model::FrameRange range;
    if (model::WaveSelection *selection = waveSelection(); selection && selection->state().range.length > 0)
        range = selection->state().range;
    clearResults(QString());
    // Noted now because the result does not say which action asked for it; showResults needs this
    // to choose between silences and audio.
    m_scanAction = currentAction();
    m_scannedItem = item;
    const int job = m_services.session->analysisService()->scan(item, row.kind, range, m_options);
    if (job > 0) {
        m_pendingJob = job;
        m_operationBar->start(job, tr(row.progress));
        updateState();
    } else {
        // The scan was refused, so no id is kept and another try is possible. The former findings
        // are already gone at this point.
        reportResult(m_services.session->lastResult());
    }
}

void DiagnosticsPanel::onScanReady(int jobId, const services::ScanResult &result)
{
    if (jobId == 0 || jobId != m_pendingJob)
        return;
    // Cleared before the item is checked, so a result for a file that is no longer shown still
    // frees the panel for the next scan.
    m_pendingJob = 0;
    services::WaveItem *item = waveItem();
    if (!item || item != m_scannedItem)
        return;
    // The positions fit only the revision that was scanned. If the result is from revision 7 and
    // the document is at 8, the findings are dropped.
    if (item->document()->revision() == result.revision)
        showResults(result);
    else
        clearResults(tr("The file changed during the scan. Scan again."));
    updateState();
}

// Hears the end of whatever ran on the operation bar, repairs included. The id matches only when a
// scan ends with its result not yet taken, as after a failure; failed repairs are reported by the
// watch set in act().
void DiagnosticsPanel::onJobFinished(int jobId, const services::OpResult &result)
{
    if (jobId == m_pendingJob) {
        m_pendingJob = 0;
        if (!result.ok)
            reportResult(result);
    }
    updateState();
}

void DiagnosticsPanel::updateState()
{
    if (sessionItem())
        m_hint->setText(
            tr("Diagnostics work on audio files. Open a clip's file in the Waveform editor to scan it."));
    else if (waveItem())
        m_hint->clear();
    else
        m_hint->setText(tr("Open an audio file to scan it for problems."));
    m_hint->setVisible(!m_hint->text().isEmpty());

    services::WaveItem *item = waveItem();
    m_container->setEnabled(item != nullptr);
    // The disabled container already covers its children, so their single states can wait until
    // there is an item.
    if (!item)
        return;
    const bool busy = m_operationBar->operationId() != 0 || isItemBusy();
    model::WaveSelection *selection = waveSelection();
    const bool selected = selection && selection->state().range.length >= 1;
    m_scanButton->setText(selected ? tr("Scan Selection") : tr("Scan File"));
    m_scanButton->setEnabled(m_pendingJob == 0 && !busy && item->document()->length() > 0);
    // Locked during a scan, since changing the effect clears the results and the incoming ones
    // would belong to the former action.
    m_effect->setEnabled(m_pendingJob == 0);

    switch (currentAction()) {
    case DeClip:
    case DeClicker:
        m_repairButton->setText(tr("Repair"));
        m_repairAllButton->setText(tr("Repair All"));
        break;
    case DeleteSilence:
        m_repairButton->setText(tr("Delete"));
        m_repairAllButton->setText(tr("Delete All"));
        break;
    default:
        m_repairButton->setText(tr("Mark"));
        m_repairAllButton->setText(tr("Mark All"));
        break;
    }
    // Acting needs findings made for the action now chosen and an item that is free. Repair also
    // needs a selected row, while Repair All works without one.
    const bool canAct = m_resultsValid && currentAction() == m_resultAction && m_pendingJob == 0 && !busy
                        && !m_findings.isEmpty();
    m_repairAllButton->setEnabled(canAct);
    m_repairButton->setEnabled(canAct && !m_results->selectedItems().isEmpty());
}

} // namespace cv::ui::panels
