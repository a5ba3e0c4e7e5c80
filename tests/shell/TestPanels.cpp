#include "TestPanels.h"

#include "ui/editor/EditorPanel.h"
#include "ui/multitrack/MultitrackPanels.h"

#include <QPainter>

namespace cv::test {

TestPanel::TestPanel(const QString &id, const QString &title, int dockArea, QObject *owner)
    : m_id(id), m_title(title), m_dockArea(dockArea)
{
    setObjectName(QStringLiteral("panel.") + id);
    setMinimumSize(60, 30);
    // The owner is not the widget's parent, so its destroyed signal does the deleting. With the
    // panel as context, the connection goes when the panel dies first, and nothing is deleted
    // twice.
    connect(owner, &QObject::destroyed, this, [this] { delete this; });
}

QSize TestPanel::sizeHint() const
{
    return {200, 120};
}

void TestPanel::paintEvent(QPaintEvent *)
{
    // Each panel its own hue, so a picture shows which panel lies where.
    QPainter painter(this);
    const int hue = int(qHash(m_id) % 360);
    painter.fillRect(rect(), QColor::fromHsv(hue, 90, 120));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_id);
}

QList<ui::PanelSource> testPanelSources()
{
    auto make = [](std::initializer_list<std::tuple<const char *, const char *, int>> panels) {
        // The factory runs after the initializer list's array is gone, so it keeps a QList copy;
        // the char pointers stay good because they point at literals.
        return [panels = QList<std::tuple<const char *, const char *, int>>(panels)](QObject *owner) {
            QList<ui::IPanel *> made;
            for (const auto &[id, title, area] : panels)
                made.append(new TestPanel(QLatin1String(id), QLatin1String(title), area, owner));
            return made;
        };
    };
    const auto editorPanels = make({{"levels", "Levels", 8}});
    const ui::PanelSource editor{QStringLiteral("wl_ui_editor"), [editorPanels](QObject *owner) {
                                     return ui::editor::createPanels(owner) + editorPanels(owner);
                                 }};
    return {editor,
            {QString::fromLatin1(ui::multitrack::moduleId), ui::multitrack::createPanels},
            {QStringLiteral("wl_ui_panels"),
             make({{"files", "Files", 1}, {"mediaBrowser", "Media Browser", 1}, {"effectsRack", "Effects Rack", 1},
                   {"markers", "Markers", 1}, {"properties", "Properties & Tags", 1}, {"favorites", "Favorites", 1},
                   {"history", "History", 1}, {"frequencyAnalysis", "Frequency Analysis", 2},
                   {"phaseMeter", "Phase Meter", 2}, {"loudness", "Loudness", 2}, {"diagnostics", "Diagnostics", 2},
                   {"essentialBasics", "Essential Basics", 2}})}};
}

} // namespace cv::test
