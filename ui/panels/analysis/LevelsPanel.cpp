/*
 * Hosts the level bars with an input toggle beside them and keeps their options in the
 * preferences. Settings are loaded once, when connectServices first finds preferences, and written
 * back whenever the toggle or the bars' menu changes something. refresh passes the selected track
 * and the expected channel count to the bars, which do their own metering. The toggle and the menu
 * control the same input option, and the two handlers in the constructor keep them in step.
 */
#include "ui/panels/analysis/LevelsPanel.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "services/Preferences.h"
#include "ui/panels/analysis/LevelsBars.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace cv::ui::panels {

namespace {

const QString kLevelsRangeKey = QStringLiteral("panels/levels/rangeDb");
const QString kRmsKey = QStringLiteral("panels/levels/showRms");
const QString kHoldKey = QStringLiteral("panels/levels/showPeakHold");
const QString kInputKey = QStringLiteral("panels/levels/meterInput");
const QString kTrackKey = QStringLiteral("panels/levels/meterTrack");

} // namespace

LevelsPanel::LevelsPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("levels")), parent)
{
    auto *content = new QWidget();
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(4, 2, 2, 2);
    layout->setSpacing(2);
    m_bars = new LevelsBars(content);
    layout->addWidget(m_bars, 1);
    m_inputToggle = makeToggleButton(QStringLiteral("microphone"), tr("In"), tr("Meter Input Signal"),
                                     QStringLiteral("levelsInputToggle"), content);
    layout->addWidget(m_inputToggle, 0, Qt::AlignVCenter);
    content->setMinimumHeight(24);
    setContentWidget(content);

    connect(m_inputToggle, &QToolButton::toggled, this, [this](bool on) {
        // The toggle also changes when the menu has already switched the bars, in which case there
        // is nothing left to set.
        if (on != m_bars->meterInput())
            m_bars->setMeterInput(on);
        saveSettings();
    });
    connect(m_bars, &LevelsBars::optionsChanged, this, [this] {
        // No endless exchange arises: setChecked emits toggled only on a real change, and
        // setMeterInput does not emit optionsChanged.
        m_inputToggle->setChecked(m_bars->meterInput());
        saveSettings();
    });
}

void LevelsPanel::connectServices()
{
    // Loading once keeps a later call from putting stored values over the present ones; without
    // preferences the attempt is left to a later call.
    if (!m_settingsLoaded && preferences()) {
        m_settingsLoaded = true;
        loadSettings();
    }
}

void LevelsPanel::refresh()
{
    core::Id track = 0;
    // The active track wins, then the first selected one; 0 remains if there is neither and makes
    // the bars meter the master.
    if (const model::SessionSelection *selection = sessionSelection())
        track = selection->activeTrack() != 0 ? selection->activeTrack()
                                              : selection->tracks().value(0, core::Id(0));
    // Set before the idle channels, because setIdleChannels may poll at once and the poll uses the
    // selected track.
    m_bars->setSelectedTrack(track);
    int channels = 0;
    if (const model::WaveDocument *doc = document())
        channels = doc->channelCount();
    else if (const model::Session *session = sessionModel())
        channels = session->data()->settings.masterChannels.channels;
    m_bars->setIdleChannels(channels);
}

// Needs preferences to be present, which connectServices checks before calling. A stored range
// outside the fixed list is snapped by setRange, so 50 becomes 48.
void LevelsPanel::loadSettings()
{
    services::Preferences *prefs = preferences();
    m_bars->setRange(prefs->value(kLevelsRangeKey, 60).toInt());
    m_bars->setMeterInput(prefs->value(kInputKey, false).toBool());
    m_bars->setShowRms(prefs->value(kRmsKey, true).toBool());
    m_bars->setShowPeakHold(prefs->value(kHoldKey, true).toBool());
    m_bars->setMeterTrack(prefs->value(kTrackKey, false).toBool());
    // Must stay last: if it changes the toggle, the toggled handler saves all five options, and
    // any not yet loaded would be overwritten with the bars' defaults.
    m_inputToggle->setChecked(m_bars->meterInput());
}

void LevelsPanel::saveSettings()
{
    services::Preferences *prefs = preferences();
    // The toggle can be used before there are preferences; the change then applies to the bars but
    // is not stored.
    if (!prefs)
        return;
    const QList<QPair<QString, QVariant>> values{{kLevelsRangeKey, m_bars->range()},
                                                 {kRmsKey, m_bars->showRms()},
                                                 {kHoldKey, m_bars->showPeakHold()},
                                                 {kInputKey, m_bars->meterInput()},
                                                 {kTrackKey, m_bars->meterTrack()}};
    for (const auto &[key, value] : values)
        prefs->setValue(key, value);
}

} // namespace cv::ui::panels
