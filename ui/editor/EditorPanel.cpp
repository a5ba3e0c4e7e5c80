/*
 * Creates the editor's six panels around one shared hub and passes calls from outside on to that
 * hub, its waveform view or its transport. The panels are thin wrappers: the content widget does
 * the work, and the id decides whether a panel also offers menu entries and view commands. Hub,
 * view and transport are tested before use, so a call does nothing while its target is absent.
 */
#include "ui/editor/EditorPanel.h"

#include "services/Session.h"
#include "ui/editor/Actions.h"
#include "ui/editor/Hub.h"
#include "ui/editor/SelectionViewWidget.h"
#include "ui/editor/TimeWidget.h"
#include "ui/editor/ToolsWidget.h"
#include "ui/editor/Transport.h"
#include "ui/editor/TransportWidget.h"
#include "ui/editor/WaveView.h"
#include "ui/editor/ZoomWidget.h"

#include <QWidget>

namespace cv::ui::editor {

EditorPanel::EditorPanel(Hub *hub, const QString &id, const QString &title, QWidget *widget, int dockArea, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
    , m_id(id)
    , m_title(title)
    , m_widget(widget)
    , m_dockArea(dockArea)
{
    setObjectName(QStringLiteral("editor.panel.") + id);
}

EditorPanel::~EditorPanel()
{
    // A widget with a parent belongs to that parent and is left alone. The QPointer turns null
    // when the widget was destroyed elsewhere, which rules out a second delete.
    if (m_widget && !m_widget->parent())
        delete m_widget.data();
}

QWidget *EditorPanel::widget()
{
    return m_widget.data();
}

QList<PanelMenuEntry> EditorPanel::menuEntries()
{
    if (m_id != QLatin1String("editor") || !m_hub || !m_hub->actions())
        return {};
    return m_hub->actions()->menuEntries();
}

void EditorPanel::attach(const panels::EditorServices &services)
{
    if (m_hub)
        m_hub->attach(services);
}

void EditorPanel::zoomToRange(qint64 fromFrame, qint64 toFrame)
{
    if (WaveView *view = m_hub ? m_hub->view() : nullptr)
        view->zoomToRange(fromFrame, toFrame);
}

void EditorPanel::locate(qint64 frame)
{
    if (!m_hub)
        return;
    const services::Session *session = m_hub->services().session;
    WaveView *view = m_hub->view();
    // All three are needed for the view; the transport also takes over when a wave item is active
    // but there is no view.
    if (session && session->activeWaveItem() && view)
        view->locate(frame);
    else if (Transport *transport = m_hub->transport())
        transport->locate(frame);
}

ViewCommands *EditorPanel::viewCommands()
{
    return m_id == QLatin1String("editor") ? qobject_cast<WaveView *>(widget()) : nullptr;
}

void EditorPanel::zoomFull()
{
    if (WaveView *view = m_hub ? m_hub->view() : nullptr)
        view->zoomFull();
}

void EditorPanel::setSpectralVisible(bool visible)
{
    if (m_hub)
        m_hub->setSpectralVisible(visible);
}

QList<IPanel *> createPanels(QObject *owner)
{
    auto *hub = new Hub();
    QList<IPanel *> panels;
    const auto add = [&](const QString &id, const QString &title, QWidget *widget, int dockArea) {
        panels.append(new EditorPanel(hub, id, title, widget, dockArea, owner));
    };
    add(QStringLiteral("editor"), EditorPanel::tr("Editor"), new WaveView(hub), 4);
    add(QStringLiteral("tools"), EditorPanel::tr("Tools"), new ToolsWidget(hub), 4);
    add(QStringLiteral("transport"), EditorPanel::tr("Transport"), new TransportWidget(hub), 8);
    add(QStringLiteral("time"), EditorPanel::tr("Time"), new TimeWidget(hub), 8);
    add(QStringLiteral("zoom"), EditorPanel::tr("Zoom"), new ZoomWidget(hub), 8);
    add(QStringLiteral("selectionView"), EditorPanel::tr("Selection/View"), new SelectionViewWidget(hub), 8);
    // QObject destroys its children in the order they were added. Adding the hub after the panels
    // lets it outlive them and the unplaced widgets they delete, which were built with a pointer
    // to it.
    hub->setParent(owner);
    return panels;
}

} // namespace cv::ui::editor
