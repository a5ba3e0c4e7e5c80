#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace cv::services {
class OpenItem;
class Session;
}

namespace cv::ui {

// The central view of a multitrack session in its plainest form: the active session's tracks
// with their clips as blocks, the widget of the panel "multitrack".
class ItemView : public QWidget, public IPanel
{
    Q_OBJECT
public:
    explicit ItemView(QObject *panelParent);

    QString id() const override;
    QString title() const override;
    QWidget *widget() override { return this; }
    int dockArea() const override { return 2; }
    void attach(const panels::EditorServices &services) override;
    QList<MenuEntry> menuEntries() override { return {}; }
    QObject *object() override { return this; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(services::OpenItem *item);
    void paintSession(QPainter &painter);

    QPointer<services::Session> m_session;
    QList<QMetaObject::Connection> m_itemConnections;
};

// The panel the window registers beside the editor module's: "multitrack".
QList<IPanel *> createItemViewPanels(QObject *panelParent);

} // namespace cv::ui
