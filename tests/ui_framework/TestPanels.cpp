/*
 * Builds simple panels that record what their base class does with them. The constructor makes the
 * widgets and an action that counts its triggers, and refresh() writes the current state into the
 * label. The overridden change hooks first log a word and then pass the call on to the base, so
 * the normal handling still runs. The group factories at the end turn the rows of the registration
 * table into such panels.
 */
#include "TestPanels.h"

#include "services/OpenItem.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cv::test {

TestPanel::TestPanel(const ui::panels::PanelRegistration &registration, QObject *parent)
    : PanelBase(registration, parent)
{
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    m_state = new QLabel(content);
    // The names start with the panel's id, so the widgets of several panels can be told apart.
    m_state->setObjectName(id() + QStringLiteral("State"));
    m_button = new QPushButton(QStringLiteral("Show me"), content);
    m_button->setObjectName(id() + QStringLiteral("Show"));
    connect(m_button, &QPushButton::clicked, this, &TestPanel::showSelf);
    layout->addWidget(m_state);
    layout->addWidget(m_button);
    layout->addWidget(makeFlyoutButton(content));
    layout->addStretch(1);
    setContentWidget(content);
    ui::Command probe;
    probe.id = QStringLiteral("probe");
    probe.text = QStringLiteral("Probe");
    probe.handler = [this] { ++m_probeTriggers; };
    m_probe = makeAction(probe);
    flyoutMenu()->addAction(m_probe);
}

QString TestPanel::shown() const
{
    return m_state->text();
}

void TestPanel::connectServices()
{
    hookLog.append(QStringLiteral("connect"));
}

void TestPanel::refresh()
{
    ++m_refreshes;
    QString item = QStringLiteral("none");
    // With no active item the text stays "none"; an active item that is not a wave is shown as a
    // session.
    if (m_activeItem)
        item = (waveItem() ? QStringLiteral("wave ") : QStringLiteral("session ")) + m_activeItem->displayName();
    // One second at 48 kHz, whatever the item's own rate, so the rate shows in the text.
    m_state->setText(QStringLiteral("%1 | %2 | %3").arg(item).arg(sampleRate()).arg(formatTime(48000)));
}

void TestPanel::documentChanged(const model::WaveChange &change)
{
    // Logged before the base runs, so hooks that the base calls in turn come later in the log.
    hookLog.append(QStringLiteral("document"));
    PanelBase::documentChanged(change);
}

void TestPanel::sessionChanged(const model::SessionChange &change)
{
    hookLog.append(QStringLiteral("session"));
    PanelBase::sessionChanged(change);
}

void TestPanel::selectionChanged()
{
    hookLog.append(QStringLiteral("selection"));
    PanelBase::selectionChanged();
}

void TestPanel::itemStateChanged()
{
    hookLog.append(QStringLiteral("state"));
    PanelBase::itemStateChanged();
}

void TestPanel::onUiStateChanged(const QByteArray &key)
{
    uiKeys.append(key);
    PanelBase::onUiStateChanged(key);
}

ui::panels::PanelFactory testGroup(const char *group)
{
    // The name is copied because the factory can run after the caller's pointer has gone; each run
    // makes new panels under the parent it is given.
    const QByteArray name(group);
    return [name](QObject *parent) {
        QList<ui::IPanel *> panels;
        for (const ui::panels::PanelRegistration &row : ui::panels::panelRegistrations())
            if (name == row.group)
                panels.append(new TestPanel(row, parent));
        return panels;
    };
}

ui::panels::PanelGroups testGroups()
{
    return {testGroup("files"), testGroup("effects"), testGroup("tools"), testGroup("analysis")};
}

} // namespace cv::test
