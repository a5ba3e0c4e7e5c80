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

// The central views of an audio file and of a multitrack session in their plainest form:
// the active file's waveform from its peaks, and the active session's tracks with their
// clips as blocks. Each is the widget of the panel "editor" or "multitrack".
class ItemView : public QWidget, public IPanel
{
    Q_OBJECT
public:
    enum class Kind { Waveform, Multitrack };
    ItemView(Kind kind, QObject *panelParent);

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
    void paintWaveform(QPainter &painter);
    void paintSession(QPainter &painter);

    Kind m_kind;
    QPointer<services::Session> m_session;
    QList<QMetaObject::Connection> m_itemConnections;
};

// The panels the window registers: "editor" and "multitrack".
QList<IPanel *> createItemViewPanels(QObject *panelParent);

} // namespace cv::ui
