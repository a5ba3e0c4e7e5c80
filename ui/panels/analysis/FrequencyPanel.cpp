/*
 * Scans the spectrum of the selection or the whole file and plots it, and passes the chosen FFT
 * size and window to the engine's live analysis. Requests come from the button, the boxes or a
 * delay timer and meet in startScan, whose result returns through scanFinished to the plot. One
 * scan runs at a time: a request during a scan cancels it and sets a pending flag, and
 * scanFinished then starts anew. A generation number, raised by connectServices, keeps results
 * from before that call off the plot. Settings load in two steps, the analyzer's in onAttached and
 * the rest in connectServices, and nothing is stored before the second.
 */
#include "ui/panels/analysis/FrequencyPanel.h"

#include "dsp/Window.h"
#include "engine/LiveAnalysis.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/AnalysisService.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ComboWidth.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/UiState.h"
#include "ui/panels/analysis/FrequencyPlot.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cv::ui::panels {

namespace {

// The names under which the choices are stored in the preferences; renaming one makes the values
// saved under it unreachable.
const QString kLogScaleKey = QStringLiteral("panels/frequency/logScale");
const QString kRangeKey = QStringLiteral("panels/frequency/rangeDb");
const QString kFftSizeKey = QStringLiteral("panels/frequency/fftSize");
const QString kWindowKey = QStringLiteral("panels/frequency/window");
const QString kLiveUpdateKey = QStringLiteral("panels/frequency/liveUpdate");

// The sizes and windows the boxes offer; a stored value outside them leaves the default.
bool offeredFftSize(int size)
{
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 1024 & 1023 is 0,
    // but 1000 & 999 is 992. The limits have to match the loop that fills the FFT size box.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// Gives the order of the window box and is also the list that a stored window is checked against.
constexpr int offeredWindows[] = {dsp::WindowHann, dsp::WindowHamming, dsp::WindowBlackman, dsp::WindowBlackmanHarris,
                                  dsp::WindowFlatTop};

// Rounds up to the next range offered and stops at 120: 75 becomes 90, 100 becomes 120, and 200
// becomes 120 as well. An item without data reads as 0 and gives 60.
int snapRange(int r)
{
    return r <= 60 ? 60 : r <= 90 ? 90 : 120;
}

QComboBox *makeCombo(const QString &name, const QString &toolTip, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->setToolTip(toolTip);
    // Sizes the box by a minimum length instead of its longest item, so that it can shrink;
    // keepComboItemsWhole is applied afterwards to the boxes made here.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(4);
    return box;
}

// Leaves the current choice alone when the box has no item with that value.
void selectData(QComboBox *box, const QVariant &value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

FrequencyPanel::FrequencyPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("frequencyAnalysis")), parent)
{
    // Each start of a running timer begins the delay again, so a burst of edits or selection
    // changes ends in one scan after the last of them.
    m_rescanTimer.setSingleShot(true);
    m_rescanTimer.setInterval(kRescanDelayMs);
    connect(&m_rescanTimer, &QTimer::timeout, this, &FrequencyPanel::startScan);
}

// Initial values are set before the connections at the end are made, so building the panel neither
// scans nor stores anything.
void FrequencyPanel::createContent()
{
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    // Each row wraps what the column has no room for onto a row of its own under it.
    auto *top = new FlowLayout(nullptr, 0, 4, 4);
    m_scanButton = new QPushButton(tr("Scan Selection"), content);
    m_scanButton->setObjectName(QStringLiteral("frequencyScan"));
    m_scanButton->setToolTip(tr("Analyze the selection (or the whole file)"));
    m_liveUpdate = new QCheckBox(tr("Live Update"), content);
    m_liveUpdate->setObjectName(QStringLiteral("frequencyLiveUpdate"));
    m_liveUpdate->setChecked(true);
    m_liveUpdate->setToolTip(tr("Scan again whenever the selection or the audio changes"));
    m_copyButton = makeToolButton(QStringLiteral("copy"), tr("Copy"), tr("Copy the curve as CSV"),
                                  QStringLiteral("frequencyCopy"), content);
    top->addWidget(m_scanButton);
    top->addWidget(m_liveUpdate);
    top->addStretch();
    top->addWidget(m_copyButton);
    layout->addLayout(top);

    auto *boxes = new FlowLayout(nullptr, 0, 4, 4);
    m_channelBox = makeCombo(QStringLiteral("frequencyChannel"), tr("Channel that is scanned"), content);
    // The only entry until rebuildChannelChoices knows the file's channels.
    m_channelBox->addItem(tr("Average"));
    m_scaleBox = makeCombo(QStringLiteral("frequencyScale"), tr("Frequency axis"), content);
    m_scaleBox->addItems({tr("Logarithmic"), tr("Linear")});
    m_rangeBox = makeCombo(QStringLiteral("frequencyRange"), tr("Level range of the graph"), content);
    for (int r : {60, 90, 120})
        m_rangeBox->addItem(tr("%1 dB").arg(r), r);
    // Index 2 is 120 dB, the same default that loadSettings falls back to.
    m_rangeBox->setCurrentIndex(2);
    // Four characters leave "Logarithmic" cut in a side column: the boxes of this row take
    // at least their longest item (the channel box again when it learns the file's channels).
    for (QComboBox *box : {m_channelBox, m_scaleBox, m_rangeBox}) {
        keepComboItemsWhole(box);
        boxes->addWidget(box, 1);
    }
    layout->addLayout(boxes);

    auto *fft = new FlowLayout(nullptr, 0, 4, 4);
    fft->addWidget(makeFieldLabel(tr("FFT"), content));
    m_fftSizeBox = makeCombo(QStringLiteral("frequencyFftSize"), tr("FFT size of scans and of the live spectrum"), content);
    for (int size = 512; size <= 65536; size *= 2)
        m_fftSizeBox->addItem(QString::number(size), size);
    selectData(m_fftSizeBox, m_fftSize);
    m_windowBox = makeCombo(QStringLiteral("frequencyWindow"), tr("Window function of scans and of the live spectrum"),
                            content);
    for (int window : offeredWindows)
        m_windowBox->addItem(dsp::windowName(window), window);
    selectData(m_windowBox, m_window);
    // In the narrowest side column, 260 pixels, a share of the row cuts "Blackman-Harris".
    for (QComboBox *box : {m_fftSizeBox, m_windowBox})
        keepComboItemsWhole(box);
    fft->addWidget(m_fftSizeBox, 1);
    fft->addWidget(m_windowBox, 2);
    layout->addLayout(fft);

    auto *holds = new FlowLayout(nullptr, 0, 4, 4);
    holds->addWidget(makeFieldLabel(tr("Hold"), content));
    for (int n = 1; n <= 4; ++n) {
        auto *button = new QToolButton(content);
        button->setObjectName(QStringLiteral("frequencyHold%1").arg(n));
        button->setText(QString::number(n));
        button->setCheckable(true);
        button->setFixedWidth(26);
        button->setToolTip(tr("Hold %1: keep the curve shown now; click again to clear it").arg(n));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, PlotWidget::seriesColor(n));
        button->setPalette(palette);
        holds->addWidget(button);
        // Holds count from 1 and the array from 0, so button 4 is at index 3.
        m_holdButtons[size_t(n - 1)] = button;
        // Uses clicked, which setChecked does not raise, so syncHoldButtons can set the buttons
        // without toggling a hold again. The sync is needed because a click checks the button even
        // if the plot then holds no curve.
        connect(button, &QToolButton::clicked, this, [this, n] {
            m_plot->toggleHold(n);
            syncHoldButtons();
        });
    }
    m_clearHolds = new QPushButton(tr("Clear Holds"), content);
    m_clearHolds->setObjectName(QStringLiteral("frequencyClearHolds"));
    holds->addWidget(m_clearHolds);
    holds->addStretch();
    layout->addLayout(holds);

    m_operationBar = new OperationBar(content);
    layout->addWidget(m_operationBar);
    m_plot = new FrequencyPlot(content);
    layout->addWidget(m_plot, 1);
    m_peakLabel = new QLabel(m_plot->peakText(), content);
    m_peakLabel->setObjectName(QStringLiteral("frequencyPeak"));
    m_peakLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_peakLabel->setMinimumWidth(40);
    layout->addWidget(m_peakLabel);
    m_cursorLabel = makeHintLabel(m_plot->cursorText(), QStringLiteral("frequencyCursor"), content);
    m_cursorLabel->setWordWrap(false);
    m_cursorLabel->setMinimumWidth(40);
    layout->addWidget(m_cursorLabel);
    setContentWidget(content);

    // Only this button sets the plot's live suppression, from whether the engine feed is running;
    // scans started by the timer or by a box leave it as it was.
    connect(m_scanButton, &QPushButton::clicked, this, [this] {
        m_plot->setSuppressLive(EngineFeed::instance()->isRunning());
        startScan();
    });
    // Switching it on schedules a scan at once instead of waiting for the next change.
    connect(m_liveUpdate, &QCheckBox::toggled, this, [this](bool on) {
        storeSetting(kLiveUpdateKey, on);
        if (on && waveItem())
            m_rescanTimer.start();
    });
    connect(m_copyButton, &QToolButton::clicked, this, [this] {
        const QString csv = m_plot->csvText();
        if (csv.isEmpty())
            return;
        copyToClipboard(csv);
        showMessage(tr("Spectrum copied"));
    });
    // The channel is not stored in the preferences, unlike the other boxes' choices.
    connect(m_channelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (m_plot->hasScanResult() || liveUpdate())
            startScan();
    });
    connect(m_scaleBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_plot->setLogScale(index == 0);
        storeSetting(kLogScaleKey, index == 0);
    });
    connect(m_rangeBox, &QComboBox::currentIndexChanged, this, [this] {
        m_plot->setRangeDb(snapRange(m_rangeBox->currentData().toInt()));
        storeSetting(kRangeKey, m_plot->rangeDb());
    });
    // The member has to be set first, since both the live settings and the scan read it through
    // analyzerSettings.
    connect(m_fftSizeBox, &QComboBox::currentIndexChanged, this, [this] {
        m_fftSize = m_fftSizeBox->currentData().toInt();
        storeSetting(kFftSizeKey, m_fftSize);
        applyLiveSettings();
        rescanIfShowing();
    });
    connect(m_windowBox, &QComboBox::currentIndexChanged, this, [this] {
        m_window = m_windowBox->currentData().toInt();
        storeSetting(kWindowKey, m_window);
        applyLiveSettings();
        rescanIfShowing();
    });
    connect(m_clearHolds, &QPushButton::clicked, this, [this] {
        m_plot->clearHolds();
        syncHoldButtons();
    });
    connect(m_plot, &FrequencyPlot::readoutsChanged, this, &FrequencyPanel::updateReadoutLabels);
    connect(m_plot, &FrequencyPlot::liveChanged, this, &FrequencyPanel::refresh);
}

bool FrequencyPanel::liveUpdate() const
{
    return m_liveUpdate->isChecked();
}

// With no scan shown and live update off, a changed setting waits for the next scan the user asks
// for.
void FrequencyPanel::rescanIfShowing()
{
    if (m_plot->hasScanResult() || liveUpdate())
        startScan();
}

// Ignores changes until connectServices has loaded the stored values, so defaults cannot overwrite
// them.
void FrequencyPanel::storeSetting(const QString &key, const QVariant &value)
{
    services::Preferences *prefs = preferences();
    if (!prefs || !m_settingsLoaded)
        return;
    prefs->setValue(key, value);
}

// Touches no widgets, only the two members, so the engine gets the stored FFT size and window
// without depending on the panel's content. createContent and loadSettings later copy the members
// into the boxes.
void FrequencyPanel::onAttached()
{
    if (services::Preferences *prefs = preferences()) {
        if (const int size = prefs->value(kFftSizeKey, m_fftSize).toInt(); offeredFftSize(size))
            m_fftSize = size;
        const int window = prefs->value(kWindowKey, m_window).toInt();
        if (std::find(std::begin(offeredWindows), std::end(offeredWindows), window) != std::end(offeredWindows))
            m_window = window;
    }
    applyLiveSettings();
    // Another engine brings its own analysis settings, so the panel's have to be applied to it
    // again.
    connect(EngineFeed::instance(), &EngineFeed::engineChanged, this, &FrequencyPanel::applyLiveSettings);
}

// Can run repeatedly: the settings are loaded once, while the rest resets the panel for the file
// that is active now.
void FrequencyPanel::connectServices()
{
    if (!m_settingsLoaded && preferences()) {
        loadSettings();
        m_settingsLoaded = true;
        m_operationBar->setSession(m_services.session);
    }
    // A scan started under generation 4 finds 5 when it ends, so its result is not plotted.
    ++m_generation;
    m_rescanTimer.stop();
    m_plot->setScanResult({});
    rebuildChannelChoices();
    if (m_scanJob != 0) {
        // Set before the cancel, so it already holds should the cancelled scan report back during
        // that call. scanFinished then starts the scan of the new file.
        m_rescanPending = waveItem() && liveUpdate();
        if (m_services.session)
            m_services.session->cancelOperation(m_scanJob);
    } else if (waveItem() && liveUpdate()) {
        m_rescanTimer.start();
    }
    readHoverFrequency();
}

void FrequencyPanel::refresh()
{
    const bool bound = waveItem() != nullptr;
    m_scanButton->setEnabled(bound);
    m_channelBox->setEnabled(bound);
    m_liveUpdate->setEnabled(bound);
    // Depends on what the plot shows and not on an open file.
    m_copyButton->setEnabled(m_plot->hasSpectrum());
    updateReadoutLabels();
}

// An edit may change the number of channels, so the choices are checked before a new scan is
// scheduled.
void FrequencyPanel::documentChanged(const model::WaveChange &)
{
    rebuildChannelChoices();
    if (liveUpdate() && waveItem())
        m_rescanTimer.start();
}

void FrequencyPanel::selectionChanged()
{
    if (liveUpdate() && waveItem())
        m_rescanTimer.start();
}

void FrequencyPanel::onUiStateChanged(const QByteArray &key)
{
    // Before the content is built there is no plot to pass the frequency to.
    if (key == "cv.hoverFrequency" && isWidgetBuilt())
        readHoverFrequency();
}

// Passes on -1 for no hover. A missing, non-numeric, negative or non-finite value all end there;
// infinity would pass the test against 0, so it is ruled out separately.
void FrequencyPanel::readHoverFrequency()
{
    const QVariant value = propertyOf(m_services.uiState, "cv.hoverFrequency");
    bool ok = false;
    const double hz = value.isValid() ? value.toDouble(&ok) : -1.0;
    m_plot->setExternalHover(ok && std::isfinite(hz) && hz >= 0.0 ? hz : -1.0);
}

// Scans and the live spectrum both use these settings, so their curves are worked out alike.
dsp::SpectrumSettings FrequencyPanel::analyzerSettings() const
{
    dsp::SpectrumSettings settings;
    settings.fftSize = m_fftSize;
    settings.window = m_window;
    settings.overlap = 0.5;
    // Matters to a Kaiser window only, and none of the offered windows is one.
    settings.kaiserBeta = 8.6;
    return settings;
}

// Scans the current range, or queues a scan if one is running. The result arrives in scanFinished.
void FrequencyPanel::startScan()
{
    // A scan that starts now makes a waiting one needless.
    m_rescanTimer.stop();
    services::WaveItem *item = waveItem();
    services::Session *session = m_services.session;
    if (!item || !session)
        return;
    if (m_scanJob != 0) {
        // The running scan is not replaced here. Its id stays in m_scanJob until scanFinished
        // clears it and, seeing this flag, calls startScan again with the settings of that moment.
        m_rescanPending = true;
        session->cancelOperation(m_scanJob);
        return;
    }
    model::FrameRange range;
    const model::WaveDocument *doc = document();
    if (const model::WaveSelection *selection = waveSelection())
        range = selection->effectiveRange();
    else if (doc)
        range = {0, doc->length()};
    // Nothing to scan, as with an empty file: the old curve is removed rather than left standing
    // for a range that no longer exists.
    if (range.length <= 0) {
        m_plot->setScanResult({});
        refresh();
        return;
    }
    // Entry 0 is the average and becomes channel -1; the others shift down by one, so "Right" at
    // index 2 is channel 1. No current entry also means the average.
    const int channel = m_channelBox->currentIndex() <= 0 ? -1 : m_channelBox->currentIndex() - 1;
    m_scanJob = session->analysisService()->spectrum(item, range, channel, analyzerSettings());
    const int job = m_scanJob;
    // Only ranges of more than 30 seconds show progress: at 48000 Hz that is above 1440000 frames.
    // Shorter scans run without the bar.
    if (job != 0 && doc && range.length > 30 * qint64(doc->sampleRate()))
        m_operationBar->start(job, tr("Analyzing frequencies"));
    const quint64 generation = m_generation;
    // The id and generation are captured by value, so the result is judged by what held when its
    // scan started.
    watchOperation(job, [this, job, generation](const services::OpResult &result) {
        scanFinished(job, generation, result);
    });
}

// Runs for every outcome: finished, failed, cancelled or never started, which has job 0.
void FrequencyPanel::scanFinished(int job, quint64 generation, const services::OpResult &result)
{
    if (job != 0 && job == m_scanJob)
        m_scanJob = 0;
    // A result is taken out of the service whether it is shown or not, so that a superseded
    // scan leaves nothing stored behind.
    services::SpectrumScan scan;
    if (result.ok && job != 0 && m_services.session)
        scan = m_services.session->analysisService()->takeSpectrum(job);
    // A superseded scan is neither plotted nor reported, so cancelling one to start the next shows
    // no error message.
    if (generation == m_generation && !m_rescanPending) {
        if (result.ok)
            m_plot->setScanResult(scan);
        else
            reportResult(result);
    }
    if (m_rescanPending) {
        // Cleared before the restart; otherwise the new scan's result would be dropped as
        // superseded and scanning would repeat without end.
        m_rescanPending = false;
        startScan();
    }
    refresh();
}

void FrequencyPanel::rebuildChannelChoices()
{
    const model::WaveDocument *doc = document();
    const int n = doc ? doc->channelCount() : 0;
    // One channel or no file needs just "Average"; stereo needs 3 entries and six channels need 7.
    // An equal count means that the entries already fit, and the user's choice is kept.
    const int wanted = n < 2 ? 1 : n + 1;
    if (m_channelBox->count() == wanted)
        return;
    // Clearing and refilling changes the index, which would otherwise start scans.
    const QSignalBlocker blocker(m_channelBox);
    const int previous = m_channelBox->currentIndex();
    m_channelBox->clear();
    m_channelBox->addItem(tr("Average"));
    if (n == 2) {
        m_channelBox->addItem(tr("Left"));
        m_channelBox->addItem(tr("Right"));
    } else if (n > 2) {
        for (int c = 1; c <= n; ++c)
            m_channelBox->addItem(tr("Channel %1").arg(c));
    }
    // The choice is kept by position where it still exists. Index 5 of a six-channel file does not
    // exist in a stereo file with 3 entries, so it falls back to the average.
    m_channelBox->setCurrentIndex(previous >= 0 && previous < wanted ? previous : 0);
    keepComboItemsWhole(m_channelBox);
}

void FrequencyPanel::syncHoldButtons()
{
    for (int n = 1; n <= 4; ++n)
        m_holdButtons[size_t(n - 1)]->setChecked(m_plot->holdFilled(n));
}

void FrequencyPanel::updateReadoutLabels()
{
    if (m_peakLabel->text() != m_plot->peakText())
        m_peakLabel->setText(m_plot->peakText());
    if (m_cursorLabel->text() != m_plot->cursorText())
        m_cursorLabel->setText(m_plot->cursorText());
    // Set here as well as in refresh, because the plot's readout signal reaches this method alone.
    m_copyButton->setEnabled(m_plot->hasSpectrum());
}

// Needs preferences, which the caller has checked. The blockers keep the boxes' handlers from
// scanning or storing, so the plot's scale and range are set here directly.
void FrequencyPanel::loadSettings()
{
    services::Preferences *prefs = preferences();
    const QSignalBlocker scaleBlock(m_scaleBox);
    const QSignalBlocker rangeBlock(m_rangeBox);
    const QSignalBlocker fftBlock(m_fftSizeBox);
    const QSignalBlocker windowBlock(m_windowBox);
    const QSignalBlocker liveBlock(m_liveUpdate);
    const bool logScale = prefs->value(kLogScaleKey, true).toBool();
    m_scaleBox->setCurrentIndex(logScale ? 0 : 1);
    m_plot->setLogScale(logScale);
    const int range = prefs->value(kRangeKey, 120).toInt();
    const int rangeIndex = m_rangeBox->findData(range);
    // A stored range that is not offered, such as 75, selects 120 dB.
    m_rangeBox->setCurrentIndex(rangeIndex >= 0 ? rangeIndex : 2);
    m_plot->setRangeDb(snapRange(m_rangeBox->currentData().toInt()));
    // The analyser's settings were read at attach and are in the engine already.
    selectData(m_fftSizeBox, m_fftSize);
    selectData(m_windowBox, m_window);
    m_liveUpdate->setChecked(prefs->value(kLiveUpdateKey, true).toBool());
}

void FrequencyPanel::applyLiveSettings()
{
    engine::LiveAnalysis *analysis = EngineFeed::liveAnalysis();
    if (!analysis)
        return;
    const dsp::SpectrumSettings wanted = analyzerSettings();
    const dsp::SpectrumSettings now = analysis->spectrumSettings();
    // Compares only the two values the user can change, since analyzerSettings fixes the others.
    // Settings that already match are not sent to the engine again.
    if (wanted.fftSize == now.fftSize && wanted.window == now.window)
        return;
    analysis->setSpectrumSettings(wanted);
}

} // namespace cv::ui::panels
