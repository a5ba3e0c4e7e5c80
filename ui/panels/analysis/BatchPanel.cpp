#include "ui/panels/analysis/BatchPanel.h"

#include "core/NumberText.h"
#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/PresetStore.h"
#include "services/Session.h"
#include "ui/kit/ComboWidth.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/ExportSpecJson.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ProcessFileList.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace cv::ui::panels {

namespace {

const QString defaultTemplate = QStringLiteral("{name}");
const QString defaultMatchTemplate = QStringLiteral("{name}_matched");
// The source the name example is worked out for while the list is empty.
const QString exampleSource = QStringLiteral("Recording.wav");

constexpr int labelWidth = 78;
constexpr int indentWidth = 84; // a label's width and the row's spacing
constexpr int progressSteps = 1000;

struct TargetPreset {
    const char *text;
    double lufs; // NaN: custom
};

const TargetPreset targetPresets[] = {
    {QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Custom"), std::nan("")},
    {QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "-23 (EBU R 128)"), -23.0},
    {QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "-24 (ATSC A/85)"), -24.0},
    {QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "-16 (Podcast)"), -16.0},
    {QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "-14 (Streaming)"), -14.0},
};

struct Placeholder {
    const char *token;
    const char *description;
};

const Placeholder placeholders[] = {
    {"{name}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Source file name")},
    {"{index}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Position in the list")},
    {"{index:3}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Position, three digits")},
    {"{date}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Date (yyyy-MM-dd)")},
    {"{time}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Time (HHmmss)")},
    {"{ext}", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Extension of the source")},
};

// Formats whose depth is the encoder's business: the summary names their bit rate instead.
const QStringList lossyFormats{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("ac3"),
                               QStringLiteral("wma"), QStringLiteral("ogg"), QStringLiteral("opus")};

QVBoxLayout *pageLayout(QWidget *page, const QString &objectName)
{
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    return layout;
}

// Each row of a page stands in one line where the column has the room, and where it has not
// puts a field under its caption, or a check box at the row's start in place of its indent, so
// that nothing runs past a side column's edge.
FlowLayout *pageRow(QVBoxLayout *page)
{
    auto *row = new FlowLayout(nullptr, 0, 6, 4);
    page->addLayout(row);
    return row;
}

FlowLayout *labelledRow(QVBoxLayout *page, const QString &label, QWidget *parent)
{
    FlowLayout *row = pageRow(page);
    // A caption longer than the column ("True peak limit") takes a second line, not the
    // fields' room.
    QLabel *caption = makeFieldLabel(label, parent, labelWidth);
    caption->setWordWrap(true);
    row->addWidget(caption);
    return row;
}

FlowLayout *indentedRow(QVBoxLayout *page)
{
    FlowLayout *row = pageRow(page);
    row->addSpacing(indentWidth);
    return row;
}

QProgressBar *makeProgressBar(const QString &objectName, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setRange(0, progressSteps);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(10);
    bar->setMinimumWidth(40);
    return bar;
}

QComboBox *makeChoice(const QString &objectName, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
}

QDoubleSpinBox *makeLevelBox(const QString &objectName, double min, double max, double step, const QString &suffix,
                             double value, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(objectName);
    box->setRange(min, max);
    box->setDecimals(1);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setValue(value);
    box->setKeyboardTracking(false);
    return box;
}

QString withSlashes(const QString &text)
{
    return QDir::fromNativeSeparators(text.trimmed());
}

} // namespace

QString exportSummaryText(const media::ExportSpec &spec)
{
    auto tr = [](const char *text) { return BatchPanel::tr(text); };
    QStringList parts;
    parts.append(spec.format.isEmpty() ? tr("Source format") : spec.format.toUpper());
    if (spec.bitRate > 0)
        parts.append(tr("%1 kbps").arg(spec.bitRate / 1000));
    else if (!spec.format.isEmpty() && !lossyFormats.contains(spec.format))
        parts.append(bitDepthText(media::bitsPerSample(spec.sampleFormat), media::isFloat(spec.sampleFormat)));
    parts.append(spec.sampleRate > 0 ? sampleRateText(spec.sampleRate) : tr("source sample rate"));
    parts.append(spec.channels > 0 ? channelsText(spec.channels) : tr("source channels"));
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

QString batchStateText(int state)
{
    switch (state) {
    case services::BatchFileStatus::Pending:
        return BatchPanel::tr("Waiting");
    case services::BatchFileStatus::Running:
        return BatchPanel::tr("Processing...");
    case services::BatchFileStatus::Done:
        return BatchPanel::tr("Done");
    case services::BatchFileStatus::Failed:
        return BatchPanel::tr("Failed");
    case services::BatchFileStatus::Skipped:
        return BatchPanel::tr("Skipped");
    case services::BatchFileStatus::Cancelled:
        return BatchPanel::tr("Cancelled");
    default:
        return QString();
    }
}

QString levelText(double value, const QString &unit)
{
    if (value <= -199.0)
        return BatchPanel::tr("-inf %1").arg(unit);
    return QStringLiteral("%1 %2").arg(core::fixedText(value, 1), unit);
}

BatchPanel::BatchPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("batchProcess")), parent)
{
}

void BatchPanel::onAttached()
{
    // The export settings dialog edits the batch's spec on the bus whether or not the panel
    // was ever shown: the stored spec is there from the start.
    restoreExportSpec();
}

void BatchPanel::createContent()
{
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    m_tabs = new QTabWidget(content);
    m_tabs->setObjectName(QStringLiteral("batchTabs"));
    m_tabs->addTab(makeScrollArea(buildBatchPage(), QStringLiteral("batchPageScroll")), tr("Batch Process"));
    m_tabs->addTab(makeScrollArea(buildMatchPage(), QStringLiteral("matchPageScroll")), tr("Match Loudness"));
    layout->addWidget(m_tabs, 1);
    setContentWidget(content);
    content->installEventFilter(this);
    connectControls();
    updateExportSummary();
    updateNameExample();
    updateControls();
}

BatchPanel::~BatchPanel() = default;

QWidget *BatchPanel::buildBatchPage()
{
    auto *page = new QWidget();
    QVBoxLayout *layout = pageLayout(page, QStringLiteral("batchPage"));

    addFileRows(m_batch, page, layout, QStringLiteral("batch"), {tr("File"), tr("Status"), tr("Output")});

    m_processing = new QComboBox(page);
    m_processing->setObjectName(QStringLiteral("batchProcessing"));
    m_processing->addItems({tr("None"), tr("Favorite"), tr("Effects Rack Preset")});
    labelledRow(layout, tr("Processing"), page)->addWidget(m_processing, 1);
    m_favorite = makeChoice(QStringLiteral("batchFavorite"), page);
    m_rackPreset = makeChoice(QStringLiteral("batchRackPreset"), page);
    FlowLayout *choices = indentedRow(layout);
    choices->addWidget(m_favorite, 1);
    choices->addWidget(m_rackPreset, 1);

    m_exportSummary = new QLabel(page);
    m_exportSummary->setObjectName(QStringLiteral("batchExportSummary"));
    m_exportSummary->setWordWrap(true);
    labelledRow(layout, tr("Export as"), page)->addWidget(m_exportSummary, 1);
    m_exportSettings = makePushButton(tr("Export Settings..."), QStringLiteral("batchExportSettings"), page);
    FlowLayout *exportRow = indentedRow(layout);
    exportRow->addWidget(m_exportSettings);
    exportRow->addStretch();

    m_template = new QLineEdit(defaultTemplate, page);
    m_template->setObjectName(QStringLiteral("batchTemplate"));
    m_template->setToolTip(tr("Name of each written file, without the extension"));
    m_templateTokens = makeToolButton(QStringLiteral("plus"), QStringLiteral("+"), tr("Insert a placeholder"),
                                      QStringLiteral("batchTemplateTokens"), page);
    FlowLayout *templateRow = labelledRow(layout, tr("File names"), page);
    templateRow->addWidget(m_template, 1);
    templateRow->addWidget(m_templateTokens);
    // The example asks for the width of its one line: where the indent leaves less, it takes a
    // row of its own and wraps there, so that the name stays whole; a name wider than the whole
    // row is shortened in its middle, with an ellipsis, keeping its extension. Cut at the edge,
    // "tone440_mast" read as the name of the file written.
    m_templateExample = new ElidedLabel(page);
    m_templateExample->setObjectName(QStringLiteral("batchTemplateExample"));
    m_templateExample->setDim(true);
    m_templateExample->setWrap(true);
    m_templateExample->setElideMode(Qt::ElideMiddle);
    m_templateExample->setMinimumWidth(40);
    indentedRow(layout)->addWidget(m_templateExample);

    addDestinationRow(m_batch, page, layout, QStringLiteral("batch"));
    m_overwrite = new QCheckBox(tr("Overwrite existing files"), page);
    m_overwrite->setObjectName(QStringLiteral("batchOverwrite"));
    m_overwrite->setToolTip(
        tr("Off: an existing file is kept and the new one gets a number. Source files are never overwritten."));
    indentedRow(layout)->addWidget(m_overwrite, 1);

    addRunRow(m_batch, page, layout, QStringLiteral("batch"));

    m_batchLog = new QPlainTextEdit(page);
    m_batchLog->setObjectName(QStringLiteral("batchLog"));
    m_batchLog->setReadOnly(true);
    m_batchLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_batchLog->setPlaceholderText(tr("The log of the batch appears here."));
    m_batchLog->setMinimumHeight(56);
    m_batchLog->setMaximumHeight(160);
    layout->addWidget(m_batchLog, 1);
    return page;
}

QWidget *BatchPanel::buildMatchPage()
{
    auto *page = new QWidget();
    QVBoxLayout *layout = pageLayout(page, QStringLiteral("matchPage"));

    addFileRows(m_match, page, layout, QStringLiteral("match"),
                {tr("File"), tr("Measured"), tr("Gain"), tr("Result"), tr("True Peak"), tr("Message")});

    m_matchTarget = makeLevelBox(QStringLiteral("matchTarget"), -70.0, 0.0, 0.5, tr(" LUFS"), -16.0, page);
    m_matchTargetPreset = makeChoice(QStringLiteral("matchTargetPreset"), page);
    m_matchTargetPreset->setToolTip(tr("Common loudness targets"));
    for (const TargetPreset &preset : targetPresets)
        m_matchTargetPreset->addItem(tr(preset.text), std::isnan(preset.lufs) ? QVariant() : QVariant(preset.lufs));
    m_matchTargetPreset->setCurrentIndex(m_matchTargetPreset->findData(-16.0));
    keepComboItemsWhole(m_matchTargetPreset);
    // The presets' names whole ("-16 (Podcast)") do not fit beside the level in a side
    // column: they take the row under it.
    FlowLayout *targetRow = labelledRow(layout, tr("Target"), page);
    targetRow->addWidget(m_matchTarget);
    targetRow->addStretch(1);
    indentedRow(layout)->addWidget(m_matchTargetPreset, 1);

    m_matchTruePeak = makeLevelBox(QStringLiteral("matchTruePeak"), -20.0, 0.0, 0.1, tr(" dBTP"), -1.0, page);
    m_matchUseLimiter = new QCheckBox(tr("Use limiter"), page);
    m_matchUseLimiter->setObjectName(QStringLiteral("matchUseLimiter"));
    m_matchUseLimiter->setToolTip(
        tr("On: full gain, then a true-peak limiter. Off: the gain is reduced so that the peak limit holds."));
    FlowLayout *peakRow = labelledRow(layout, tr("True peak limit"), page);
    peakRow->addWidget(m_matchTruePeak);
    peakRow->addWidget(m_matchUseLimiter, 1);

    m_matchTemplate = new QLineEdit(defaultMatchTemplate, page);
    m_matchTemplate->setObjectName(QStringLiteral("matchTemplate"));
    m_matchTemplate->setToolTip(tr("Name of each written file: {name} {index} {index:3} {date} {time} {ext}"));
    labelledRow(layout, tr("File names"), page)->addWidget(m_matchTemplate, 1);

    addDestinationRow(m_match, page, layout, QStringLiteral("match"));

    addRunRow(m_match, page, layout, QStringLiteral("match"));
    layout->addStretch();
    return page;
}

void BatchPanel::addFileRows(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix,
                             const QStringList &columns)
{
    page.files = new ProcessFileList(columns, parent);
    page.files->setObjectName(prefix + QStringLiteral("Files"));
    page.files->setToolTip(tr("Drop audio files or folders here"));
    layout->addWidget(page.files, 2);

    FlowLayout *buttons = pageRow(layout);
    page.addFiles = makePushButton(tr("Add Files..."), prefix + QStringLiteral("AddFiles"), parent);
    page.addFolder = makePushButton(tr("Add Folder..."), prefix + QStringLiteral("AddFolder"), parent);
    page.remove = makeToolButton(QStringLiteral("minus"), tr("Remove"), tr("Remove the selected files from the list"),
                                 prefix + QStringLiteral("Remove"), parent);
    page.clear = makeToolButton(QStringLiteral("trash"), tr("Clear"), tr("Remove all files from the list"),
                                prefix + QStringLiteral("Clear"), parent);
    buttons->addWidget(page.addFiles);
    buttons->addWidget(page.addFolder);
    buttons->addStretch();
    buttons->addWidget(page.remove);
    buttons->addWidget(page.clear);
    layout->addWidget(makeSeparator(parent));

    ProcessFileList *files = page.files;
    connect(page.addFiles, &QPushButton::clicked, this, [this, files] { addFiles(files); });
    connect(page.addFolder, &QPushButton::clicked, this, [this, files] { addFolder(files); });
    connect(page.remove, &QToolButton::clicked, files, &ProcessFileList::removeSelected);
    connect(page.clear, &QToolButton::clicked, files, &ProcessFileList::clearFiles);
}

void BatchPanel::addDestinationRow(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix)
{
    page.destination = new QLineEdit(parent);
    page.destination->setObjectName(prefix + QStringLiteral("Destination"));
    page.destination->setPlaceholderText(tr("Beside each source file"));
    page.chooseDestination = makeToolButton(QStringLiteral("folder-open"), QStringLiteral("..."),
                                            tr("Choose the destination folder"),
                                            prefix + QStringLiteral("ChooseDestination"), parent);
    FlowLayout *row = labelledRow(layout, tr("Save to"), parent);
    row->addWidget(page.destination, 1);
    row->addWidget(page.chooseDestination);
    QLineEdit *field = page.destination;
    connect(page.chooseDestination, &QToolButton::clicked, this, [this, field] { chooseDestination(field); });
}

void BatchPanel::addRunRow(Page &page, QWidget *parent, QVBoxLayout *layout, const QString &prefix)
{
    FlowLayout *row = pageRow(layout);
    page.run = makePushButton(tr("Run"), prefix + QStringLiteral("Run"), parent);
    page.stop = makePushButton(tr("Stop"), prefix + QStringLiteral("Stop"), parent);
    page.progress = makeProgressBar(prefix + QStringLiteral("Progress"), parent);
    row->addWidget(page.run);
    row->addWidget(page.stop);
    row->addWidget(page.progress, 1);
}

void BatchPanel::connectControls()
{
    connect(m_batch.files, &ProcessFileList::filesChanged, this, [this] {
        updateNameExample();
        updateControls();
    });
    connect(m_match.files, &ProcessFileList::filesChanged, this, &BatchPanel::updateControls);
    connect(m_processing, &QComboBox::currentIndexChanged, this, [this](int index) {
        saveSetting(QStringLiteral("processing"), index);
        updateControls();
    });
    connect(m_favorite, &QComboBox::currentIndexChanged, this,
            [this] { saveSetting(QStringLiteral("favorite"), m_favorite->currentData().toString()); });
    connect(m_rackPreset, &QComboBox::currentIndexChanged, this,
            [this] { saveSetting(QStringLiteral("rackPreset"), m_rackPreset->currentText()); });
    connect(m_exportSettings, &QPushButton::clicked, this, [this] { openDialog(QStringLiteral("exportSettings")); });
    connect(m_template, &QLineEdit::textChanged, this, [this](const QString &text) {
        saveSetting(QStringLiteral("template"), text);
        updateNameExample();
    });
    connect(m_templateTokens, &QToolButton::clicked, this, &BatchPanel::showTokenMenu);
    connect(m_batch.destination, &QLineEdit::textChanged, this, [this](const QString &text) {
        saveSetting(QStringLiteral("destination"), text);
        updateNameExample();
    });
    connect(m_overwrite, &QCheckBox::toggled, this, [this](bool on) { saveSetting(QStringLiteral("overwrite"), on); });
    connect(m_matchTarget, &QDoubleSpinBox::valueChanged, this, &BatchPanel::selectTargetPreset);
    connect(m_matchTargetPreset, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant value = m_matchTargetPreset->currentData();
        if (value.isValid())
            m_matchTarget->setValue(value.toDouble());
    });
    connect(m_matchTruePeak, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { saveSetting(QStringLiteral("matchTruePeak"), value); });
    connect(m_matchUseLimiter, &QCheckBox::toggled, this,
            [this](bool on) { saveSetting(QStringLiteral("matchLimiter"), on); });
    connect(m_matchTemplate, &QLineEdit::textChanged, this,
            [this](const QString &text) { saveSetting(QStringLiteral("matchTemplate"), text); });
    connect(m_match.destination, &QLineEdit::textChanged, this,
            [this](const QString &text) { saveSetting(QStringLiteral("matchDestination"), text); });
    connect(m_batch.run, &QPushButton::clicked, this, &BatchPanel::runBatch);
    connect(m_batch.stop, &QPushButton::clicked, this, &BatchPanel::stopBatch);
    connect(m_match.run, &QPushButton::clicked, this, &BatchPanel::runMatch);
    connect(m_match.stop, &QPushButton::clicked, this, &BatchPanel::stopMatch);
}

bool BatchPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Run's state depends on favorites and presets that may have changed while hidden.
    if (watched == m_contentWidget.data() && event->type() == QEvent::Show)
        updateControls();
    return PanelBase::eventFilter(watched, event);
}

void BatchPanel::connectServices()
{
    services::Session *session = m_services.session;
    if (m_connected || !session)
        return;
    m_connected = true;
    loadSettings();
    refreshProcessChoices();
    connect(session->favorites(), &services::Favorites::changed, this, &BatchPanel::refreshProcessChoices);
    connect(session->presetStore(), &services::PresetStore::rackPresetsChanged, this,
            &BatchPanel::refreshProcessChoices);
    connect(session->batchProcessor(), &services::BatchProcessor::fileChanged, this, &BatchPanel::onFileChanged);
    connect(session->jobQueue(), &services::JobQueue::jobProgress, this,
            [this](int jobId, double fraction) { onJobProgress(jobId, fraction); });
    updateExportSummary();
    updateNameExample();
}

void BatchPanel::refresh()
{
    updateControls();
}

void BatchPanel::onUiStateChanged(const QByteArray &key)
{
    if (!bus::batchExportSpec.is(key)) {
        PanelBase::onUiStateChanged(key);
        return;
    }
    if (services::Preferences *prefs = preferences())
        prefs->setValue(batchPanelPrefix + QStringLiteral("exportSpec"), exportSpecText());
    if (!isWidgetBuilt())
        return;
    updateExportSummary();
    updateNameExample();
}

void BatchPanel::restoreExportSpec()
{
    services::Preferences *prefs = preferences();
    if (!prefs || !m_services.uiState || !exportSpecText().isEmpty())
        return;
    const QString spec = prefs->value(batchPanelPrefix + QStringLiteral("exportSpec"), QString()).toString();
    if (!spec.isEmpty())
        setPropertyIfChanged(m_services.uiState, bus::batchExportSpec.name, spec);
}

QString BatchPanel::exportSpecText() const
{
    return m_services.uiState ? bus::batchExportSpec.value(m_services.uiState, QString()) : QString();
}

void BatchPanel::loadSettings()
{
    services::Preferences *prefs = preferences();
    if (!prefs)
        return;
    const bool wasLoading = std::exchange(m_loading, true);
    auto stored = [&](const char *key, const QVariant &fallback) {
        return prefs->value(batchPanelPrefix + QLatin1String(key), fallback);
    };
    restoreExportSpec();
    const QString nameTemplate = stored("template", defaultTemplate).toString();
    m_template->setText(nameTemplate.isEmpty() ? defaultTemplate : nameTemplate);
    m_batch.destination->setText(stored("destination", QString()).toString());
    m_processing->setCurrentIndex(std::clamp(stored("processing", 0).toInt(), 0, 2));
    m_overwrite->setChecked(stored("overwrite", false).toBool());
    m_matchTarget->setValue(stored("matchTarget", -16.0).toDouble());
    m_matchTruePeak->setValue(stored("matchTruePeak", -1.0).toDouble());
    m_matchUseLimiter->setChecked(stored("matchLimiter", false).toBool());
    const QString matchTemplate = stored("matchTemplate", defaultMatchTemplate).toString();
    m_matchTemplate->setText(matchTemplate.isEmpty() ? defaultMatchTemplate : matchTemplate);
    m_match.destination->setText(stored("matchDestination", QString()).toString());
    m_loading = wasLoading;
}

void BatchPanel::refreshProcessChoices()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    const bool wasLoading = std::exchange(m_loading, true);
    services::Preferences *prefs = preferences();
    const QString favorite = m_favorite->count() > 0
                                 ? m_favorite->currentData().toString()
                                 : prefs->value(batchPanelPrefix + QStringLiteral("favorite"), QString()).toString();
    m_favorite->clear();
    for (const services::Favorite &entry : session->favorites()->favorites())
        m_favorite->addItem(entry.name, entry.id);
    if (const int index = m_favorite->findData(favorite); index >= 0)
        m_favorite->setCurrentIndex(index);

    const QString rackPreset = m_rackPreset->count() > 0
                                   ? m_rackPreset->currentText()
                                   : prefs->value(batchPanelPrefix + QStringLiteral("rackPreset"), QString()).toString();
    m_rackPreset->clear();
    for (const services::RackPreset &preset : session->presetStore()->rackPresets()) {
        m_rackPreset->addItem(preset.name);
        if (!preset.description.isEmpty())
            m_rackPreset->setItemData(m_rackPreset->count() - 1, preset.description, Qt::ToolTipRole);
    }
    if (const int index = m_rackPreset->findText(rackPreset); index >= 0)
        m_rackPreset->setCurrentIndex(index);
    m_loading = wasLoading;
    updateControls();
}

void BatchPanel::saveSetting(const QString &key, const QVariant &value)
{
    services::Preferences *prefs = preferences();
    if (m_loading || !prefs)
        return;
    prefs->setValue(batchPanelPrefix + key, value);
}

void BatchPanel::updateControls()
{
    const int processing = m_processing->currentIndex();
    m_favorite->setVisible(processing == services::BatchSpec::RunFavorite);
    m_rackPreset->setVisible(processing == services::BatchSpec::RackPreset);
    const bool processReady = processing == services::BatchSpec::ExportOnly
                              || (processing == services::BatchSpec::RunFavorite && m_favorite->count() > 0)
                              || (processing == services::BatchSpec::RackPreset && m_rackPreset->count() > 0);
    updatePageControls(m_batch, m_runningBatchJob != 0, processReady);
    updatePageControls(m_match, m_runningMatchJob != 0, true);
}

void BatchPanel::updatePageControls(const Page &page, bool running, bool runReady)
{
    const bool rows = page.files->topLevelItemCount() > 0;
    page.addFiles->setEnabled(!running);
    page.addFolder->setEnabled(!running);
    page.remove->setEnabled(!running && rows);
    page.clear->setEnabled(!running && rows);
    page.run->setEnabled(!running && rows && m_services.session && runReady);
    page.stop->setEnabled(running);
}

void BatchPanel::updateExportSummary()
{
    m_exportSummary->setText(exportSummaryText(exportSpecFromJson(exportSpecText())));
}

void BatchPanel::updateNameExample()
{
    const QStringList files = m_batch.files->files();
    const QString source = files.isEmpty() ? exampleSource : files.first();
    const QString output = services::BatchProcessor::batchOutputPath(batchSpec(), source, 0);
    m_templateExample->setText(tr("Example: %1").arg(QFileInfo(output).fileName()));
    m_templateExample->setToolTip(QDir::toNativeSeparators(output));
}

void BatchPanel::showTokenMenu()
{
    QMenu menu;
    menu.setObjectName(QStringLiteral("batchTokenMenu"));
    for (const Placeholder &placeholder : placeholders) {
        const QString token = QString::fromLatin1(placeholder.token);
        QAction *action = menu.addAction(QStringLiteral("%1   %2").arg(token, tr(placeholder.description)));
        action->setObjectName(QStringLiteral("batchToken.") + token);
        connect(action, &QAction::triggered, this, [this, token] {
            m_template->insert(token);
            m_template->setFocus();
        });
    }
    execMenu(&menu, m_templateTokens->mapToGlobal(QPoint(0, m_templateTokens->height())));
}

void BatchPanel::selectTargetPreset(double value)
{
    int preset = 0; // "Custom"
    for (int i = 0; i < m_matchTargetPreset->count(); ++i) {
        const QVariant lufs = m_matchTargetPreset->itemData(i);
        if (lufs.isValid() && std::abs(lufs.toDouble() - value) <= 0.05) {
            preset = i;
            break;
        }
    }
    {
        const QSignalBlocker blocker(m_matchTargetPreset);
        m_matchTargetPreset->setCurrentIndex(preset);
    }
    saveSetting(QStringLiteral("matchTarget"), value);
}

void BatchPanel::addFiles(ProcessFileList *list)
{
    const QStringList chosen = chooseOpenFiles(dialogParent(), tr("Add Files"), QString(), audioFileFilter());
    if (!chosen.isEmpty())
        list->addFiles(chosen);
}

void BatchPanel::addFolder(ProcessFileList *list)
{
    const QString folder = chooseFolder(dialogParent(), tr("Add Folder"), QString());
    if (folder.isEmpty())
        return;
    if (list->addFiles({folder}) == 0)
        showMessage(tr("No new audio files were found in that folder."));
}

void BatchPanel::chooseDestination(QLineEdit *field)
{
    const QString folder = chooseFolder(dialogParent(), tr("Destination Folder"), field->text());
    if (!folder.isEmpty())
        field->setText(QDir::toNativeSeparators(folder));
}

services::BatchSpec BatchPanel::batchSpec() const
{
    services::BatchSpec spec;
    if (!m_template)
        return spec;
    spec.files = m_batch.files->files();
    spec.kind = m_processing->currentIndex();
    if (spec.kind == services::BatchSpec::RunFavorite)
        spec.favorite = m_favorite->currentData().toString();
    else if (spec.kind == services::BatchSpec::RackPreset)
        spec.rackPreset = m_rackPreset->currentText();
    spec.exportSpec = exportSpecFromJson(exportSpecText());
    // The stored settings always name a bit depth; without a format each file keeps its own.
    if (spec.exportSpec.format.isEmpty())
        spec.exportSpec.sampleFormat = media::SampleNone;
    spec.folder = withSlashes(m_batch.destination->text());
    const QString nameTemplate = m_template->text().trimmed();
    spec.nameTemplate = nameTemplate.isEmpty() ? defaultTemplate : nameTemplate;
    spec.overwrite = m_overwrite->isChecked();
    return spec;
}

services::MatchLoudnessSpec BatchPanel::matchSpec() const
{
    services::MatchLoudnessSpec spec;
    if (!m_matchTemplate)
        return spec;
    spec.files = m_match.files->files();
    spec.targetLufs = m_matchTarget->value();
    spec.truePeakDb = m_matchTruePeak->value();
    spec.limiter = m_matchUseLimiter->isChecked();
    spec.folder = withSlashes(m_match.destination->text());
    const QString nameTemplate = m_matchTemplate->text().trimmed();
    spec.nameTemplate = nameTemplate.isEmpty() ? defaultMatchTemplate : nameTemplate;
    // Each file keeps its own format and sample type.
    spec.format.format.clear();
    spec.format.sampleFormat = media::SampleNone;
    return spec;
}

} // namespace cv::ui::panels
