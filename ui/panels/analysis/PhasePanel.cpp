/*
 * Stacks the correlation bar, the mode switch and the phase scope, and keeps the scope's mode in
 * the preferences. A choice in the switch runs setMode(), which changes the scope and stores the
 * mode; connectServices() takes the opposite path once, from the stored mode to the switch and the
 * scope.
 */
#include "ui/panels/analysis/PhasePanel.h"

#include "services/Preferences.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/panels/analysis/PhaseCorrelationBar.h"
#include "ui/panels/analysis/PhaseScope.h"
#include "ui/panels/framework/PanelRegistry.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace cv::ui::panels {

namespace {

const QString kModeKey = QStringLiteral("panels/phase/mode");

} // namespace

// The id must be in the panel registry before the panel is built, as the entry found is
// dereferenced at once.
PhasePanel::PhasePanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("phaseMeter")), parent)
{
}

void PhasePanel::createContent()
{
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_correlationBar = new PhaseCorrelationBar(content);
    layout->addWidget(m_correlationBar, 0);
    auto *row = new QHBoxLayout();
    m_modeControl = new SegmentedControl(content);
    m_modeControl->setObjectName(QStringLiteral("phaseMode"));
    m_modeControl->addSegment(tr("Lissajous"), QString(),
                              tr("Left / right turned by 45 degrees: mono is a vertical line, left leans left"));
    m_modeControl->addSegment(tr("Mid / Side"), QString(),
                              tr("Mid on the vertical axis, side (left minus right) on the horizontal axis"));
    row->addStretch();
    row->addWidget(m_modeControl);
    row->addStretch();
    layout->addLayout(row);
    m_scopeWidget = new PhaseScope(content);
    layout->addWidget(m_scopeWidget, 1);
    setContentWidget(content);
    connect(m_modeControl, &SegmentedControl::currentChanged, this, &PhasePanel::setMode);
}

void PhasePanel::setMode(int mode)
{
    ensureContent();
    // The index follows the order of addSegment(): 1 is Mid / Side, anything else draws Lissajous.
    m_scopeWidget->setMidSide(mode == 1);
    if (services::Preferences *prefs = preferences())
        prefs->setValue(kModeKey, mode);
}

void PhasePanel::connectServices()
{
    // Without preferences the flag stays false, so a later call can still load the mode; after
    // that, the user's choice is not overwritten.
    if (m_settingsLoaded || !preferences())
        return;
    m_settingsLoaded = true;
    const bool midSide = preferences()->value(kModeKey, 0).toInt() == 1;
    m_modeControl->setCurrentIndex(midSide ? 1 : 0);
    // Set directly as well, so the scope does not depend on the switch reporting a change.
    m_scopeWidget->setMidSide(midSide);
}

} // namespace cv::ui::panels
