#pragma once

#include "ui/panels/framework/PanelBase.h"
#include "ui/panels/framework/PanelRegistry.h"

#include <QByteArrayList>
#include <QStringList>

class QLabel;
class QPushButton;

namespace cv::test {

// A panel of the test module: the identity its registration row gives, a content widget
// with a state label, a button and the flyout button, and one flyout action "probe". It
// shows the active item and the time of one second in the current format, and logs every
// hook the base calls, so a test sees what the base did.
class TestPanel : public ui::panels::PanelBase
{
    Q_OBJECT
public:
    TestPanel(const ui::panels::PanelRegistration &registration, QObject *parent);

    QString shown() const; // the state label's text
    QLabel *stateLabel() const { return m_state; }
    QPushButton *button() const { return m_button; }
    QAction *probe() const { return m_probe; }
    int refreshes() const { return m_refreshes; }
    int probeTriggers() const { return m_probeTriggers; }
    QStringList hookLog; // "connect", "document", "session", "selection", "state"
    QByteArrayList uiKeys;

    using PanelBase::addCommand;
    using PanelBase::addMenuSeparator;
    using PanelBase::dialogParent;
    using PanelBase::document;
    using PanelBase::formatTime;
    using PanelBase::isItemBusy;
    using PanelBase::makeAction;
    using PanelBase::makeFlyoutButton;
    using PanelBase::parseTime;
    using PanelBase::preferences;
    using PanelBase::refreshCommands;
    using PanelBase::reportResult;
    using PanelBase::sampleRate;
    using PanelBase::sessionItem;
    using PanelBase::sessionModel;
    using PanelBase::sessionSelection;
    using PanelBase::setContentWidget;
    using PanelBase::showMessage;
    using PanelBase::tempo;
    using PanelBase::timeFormat;
    using PanelBase::watchOperation;
    using PanelBase::waveItem;
    using PanelBase::waveSelection;
    using PanelBase::wrapContentInScrollArea;

protected:
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void sessionChanged(const model::SessionChange &change) override;
    void selectionChanged() override;
    void itemStateChanged() override;
    void onUiStateChanged(const QByteArray &key) override;

private:
    QLabel *m_state = nullptr;
    QPushButton *m_button = nullptr;
    QAction *m_probe = nullptr;
    int m_refreshes = 0;
    int m_probeTriggers = 0;
};

// The test module's group factory: a TestPanel for every row of the group, in table order.
ui::panels::PanelFactory testGroup(const char *group);
// All four groups.
ui::panels::PanelGroups testGroups();

} // namespace cv::test
