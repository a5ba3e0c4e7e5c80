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

// The central view of an audio file in its plainest form: the active file's waveform from
// its peaks, as the widget of the panel "editor".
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

    QPointer<services::Session> m_session;
    QList<QMetaObject::Connection> m_itemConnections;
};

// The panels the window registers: "editor".
QList<IPanel *> createItemViewPanels(QObject *panelParent);

} // namespace cv::ui
