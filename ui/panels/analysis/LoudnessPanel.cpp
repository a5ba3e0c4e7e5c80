/*
 * Joins the loudness view to the session: the view's signals lead to scan() and saveSettings(),
 * and the finished measurement goes back to the view. A nonzero m_scanJob is the number of the
 * scan in progress; it blocks a second scan and keeps the button off until the watcher clears it.
 * connectServices() loads the stored target once, then cancels a scan in progress and empties the
 * shown result, so a late answer no longer matches m_scanJob and is dropped.
 */
#include "ui/panels/analysis/LoudnessPanel.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/AnalysisService.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/panels/analysis/LoudnessHistoryPlot.h"
#include "ui/panels/analysis/LoudnessView.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelRegistry.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace cv::ui::panels {

namespace {

// The preset is stored as the entry's index in the combo, so reordering the entries would change
// what a saved setting means.
const QString kPresetKey = QStringLiteral("panels/loudness/targetPreset");
const QString kCustomKey = QStringLiteral("panels/loudness/customTarget");

} // namespace

LoudnessPanel::LoudnessPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("loudness")), parent)
{
}

void LoudnessPanel::createContent()
{
    m_view = new LoudnessView();
    setContentWidget(m_view);
    connect(m_view, &LoudnessView::scanRequested, this, &LoudnessPanel::scan);
    connect(m_view, &LoudnessView::targetChanged, this, &LoudnessPanel::saveSettings);
}

void LoudnessPanel::connectServices()
{
    services::Session *session = m_services.session;
    if (!m_settingsLoaded && preferences()) {
        m_settingsLoaded = true;
        services::Preferences *prefs = preferences();
        const int preset = std::clamp(prefs->value(kPresetKey, 0).toInt(), 0, 4);
        {
            // A change of the spin box emits valueChanged, which would run through the view into
            // saveSettings() while the settings are still being loaded. With the signals blocked,
            // the box's visibility, the graph's target and the colours have to be brought up to
            // date by hand below.
            const QSignalBlocker comboBlock(m_view->targetCombo());
            const QSignalBlocker spinBlock(m_view->customTarget());
            m_view->targetCombo()->setCurrentIndex(preset);
            m_view->customTarget()->setValue(prefs->value(kCustomKey, -18.0).toDouble());
        }
        m_view->customTarget()->setVisible(preset == 4);
        m_view->historyPlot()->setTarget(m_view->target());
        m_view->applyColors();
        m_view->operationBar()->setSession(session);
    }
    if (m_scanJob != 0 && session)
        session->cancelOperation(m_scanJob);
    m_scanJob = 0;
    m_view->clearScan();
}

void LoudnessPanel::refresh()
{
    m_view->scanButton()->setEnabled(waveItem() && m_scanJob == 0);
}

void LoudnessPanel::saveSettings()
{
    services::Preferences *prefs = preferences();
    if (!prefs)
        return;
    prefs->setValue(kPresetKey, m_view->targetCombo()->currentIndex());
    prefs->setValue(kCustomKey, m_view->customTarget()->value());
}

void LoudnessPanel::scan()
{
    ensureContent();
    services::WaveItem *item = waveItem();
    services::Session *session = m_services.session;
    if (!item || !session || m_scanJob != 0)
        return;
    model::FrameRange range;
    if (const model::WaveSelection *selection = waveSelection())
        range = selection->effectiveRange();
    else if (const model::WaveDocument *doc = document())
        range = {0, doc->length()};
    const QString span = tr("%1 - %2").arg(formatTime(range.start), formatTime(range.start + range.length));
    m_scanJob = session->analysisService()->loudness(item, range);
    m_view->operationBar()->start(m_scanJob, tr("Measuring loudness"));
    refresh();
    if (m_scanJob == 0) {
        // Refused: the reason is the session's last result.
        watchOperation(0, [this](const services::OpResult &result) { reportResult(result); });
        return;
    }
    const int job = m_scanJob;
    const QPointer<services::OpenItem> scanned(item);
    watchOperation(job, [this, job, span, scanned](const services::OpResult &result) {
        // Taken from the service before the check below, so the result is collected even when the
        // panel has moved on and will not show it.
        const dsp::LoudnessResult loudness = result.ok && m_services.session
                                                 ? m_services.session->analysisService()->takeLoudness(job)
                                                 : dsp::LoudnessResult();
        // The number differs once connectServices() has cancelled the job or a newer scan has
        // started; the item differs once another one is active or the scanned one is gone.
        if (job != m_scanJob || scanned.data() != m_activeItem.data())
            return;
        // Cleared before refresh(), which enables the button only while no job is held.
        m_scanJob = 0;
        if (result.ok)
            m_view->showScanResult(loudness, span);
        else
            reportResult(result);
        refresh();
    });
}

} // namespace cv::ui::panels
