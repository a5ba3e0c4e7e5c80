/*
 * Hands the multitrack pages to the shell as panels. createPanels() makes one controller and gives
 * both panels a share; a page is built at the first widget() call, and later calls return the same
 * page while it exists.
 */
#include "ui/multitrack/MultitrackPanels.h"

#include "ui/multitrack/Controller.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/TrackView.h"

#include <QCoreApplication>

namespace cv::ui::multitrack {

PanelBase::PanelBase(std::shared_ptr<Controller> controller, QObject *parent)
    : QObject(parent), m_controller(std::move(controller))
{
}

PanelBase::~PanelBase() = default;

void PanelBase::attach(const panels::EditorServices &services)
{
    m_controller->attach(services);
}

QString TrackViewPanel::title() const
{
    return QCoreApplication::translate("cv::ui::multitrack", "Multitrack");
}

QWidget *TrackViewPanel::widget()
{
    // The QPointer turns null when the page's owner deletes it, so the next call builds a new one.
    if (!m_view)
        m_view = new TrackView(m_controller.get());
    return m_view.data();
}

ViewCommands *TrackViewPanel::viewCommands()
{
    // Builds the page first, so the cast below finds a TrackView and not null.
    widget();
    return static_cast<TrackView *>(m_view.data());
}

QList<PanelMenuEntry> TrackViewPanel::menuEntries()
{
    return m_controller->menuEntries();
}

QString MixerPanel::title() const
{
    return QCoreApplication::translate("cv::ui::multitrack", "Mixer");
}

QWidget *MixerPanel::widget()
{
    if (!m_view)
        m_view = new MixerView(m_controller.get());
    return m_view.data();
}

QList<IPanel *> createPanels(QObject *parent)
{
    auto controller = std::make_shared<Controller>();
    return {new TrackViewPanel(controller, parent), new MixerPanel(controller, parent)};
}

} // namespace cv::ui::multitrack
