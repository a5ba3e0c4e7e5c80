#pragma once

#include "ui/panels/framework/Panel.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace cv::ui::editor {

class Hub;

// One panel of the waveform editor module around its content widget; all of them share the
// module's hub, and attaching any of them attaches the hub.
class EditorPanel : public QObject, public IPanel
{
    Q_OBJECT
public:
    EditorPanel(Hub *hub, const QString &id, const QString &title, QWidget *widget, int dockArea, QObject *parent);
    // A content widget that was never placed anywhere goes with its panel.
    ~EditorPanel() override;

    QString id() const override { return m_id; }
    QString title() const override { return m_title; }
    QWidget *widget() override;
    int dockArea() const override { return m_dockArea; }
    void attach(const panels::EditorServices &services) override;
    // The editor's command placements, offered once, by the panel "editor".
    QList<PanelMenuEntry> menuEntries() override;
    QObject *object() override { return this; }
    // The waveform view, for the panel "editor".
    ViewCommands *viewCommands() override;

    Hub *hub() const { return m_hub; }

public slots:
    // Invokable by name through object(), for the shell and the other modules.
    void zoomToRange(qint64 fromFrame, qint64 toFrame);
    // Through the waveform view while an audio file is active, else the transport.
    void locate(qint64 frame);
    void zoomFull();
    void setSpectralVisible(bool visible);

private:
    Hub *m_hub;
    QString m_id;
    QString m_title;
    QPointer<QWidget> m_widget;
    int m_dockArea;
};

// The module's panels, each a child of owner, with the hub made first and given owner as
// parent last. The shell registers them under the module id "wl_ui_editor".
QList<IPanel *> createPanels(QObject *owner);

} // namespace cv::ui::editor
