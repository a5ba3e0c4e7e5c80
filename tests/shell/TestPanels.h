#pragma once

#include "ui/panels/framework/Panel.h"
#include "ui/shell/MainWindow.h"

#include <QWidget>

namespace cv::test {

// A panel of a module as the shell sees one: an id, a title, a content widget of a given
// colour and minimum size, and a preferred dock area. Deleted with the window's panel owner.
class TestPanel : public QWidget, public ui::IPanel
{
    Q_OBJECT
public:
    TestPanel(const QString &id, const QString &title, int dockArea, QObject *owner);

    QString id() const override { return m_id; }
    QString title() const override { return m_title; }
    QWidget *widget() override { return this; }
    int dockArea() const override { return m_dockArea; }
    void attach(const ui::panels::EditorServices &) override {}
    QList<ui::MenuEntry> menuEntries() override { return {}; }
    QObject *object() override { return this; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    QString m_title;
    int m_dockArea;
};

// The editor's and multitrack's own panels (their central views, the editor's strips, the
// mixer), stand-ins of the level meter and of the panels module's panels, registered under
// their modules as the program registers them. "properties" has an ampersand in its title.
QList<ui::PanelSource> testPanelSources();

} // namespace cv::test
