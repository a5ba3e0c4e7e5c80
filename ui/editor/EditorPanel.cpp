#include "ui/editor/EditorPanel.h"

#include "ui/editor/Actions.h"
#include "ui/editor/Hub.h"
#include "ui/editor/WaveView.h"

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

QList<IPanel *> createPanels(QObject *owner)
{
    auto *hub = new Hub();
    QList<IPanel *> panels;
    auto *view = new WaveView(hub);
    panels.append(new EditorPanel(hub, QStringLiteral("editor"), EditorPanel::tr("Editor"), view, 4, owner));
    hub->setParent(owner);
    return panels;
}

} // namespace cv::ui::editor
