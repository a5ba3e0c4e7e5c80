#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace cv::ui::multitrack {

class Controller;

// The id the shell registers the module's panels under.
inline constexpr const char *moduleId = "wl_ui_multitrack";

// The common host of the module's two pages: each panel holds a share of the one controller
// and makes its page on first use. The shell owns the panels through their QObject parent
// and the docks own the pages; the controller lives as long as either panel.
class PanelBase : public QObject, public IPanel
{
    Q_OBJECT
public:
    PanelBase(std::shared_ptr<Controller> controller, QObject *parent);
    ~PanelBase() override;

    // Both panels attach the same controller; the second attach with the same services
    // only refreshes its copy.
    void attach(const panels::EditorServices &services) override;
    QObject *object() override { return this; }
    Controller *controller() const { return m_controller.get(); }

protected:
    std::shared_ptr<Controller> m_controller;
    QPointer<QWidget> m_view;
};

// "multitrack": the timeline page, the central view of a session. It offers the
// controller's commands to the shell's menus.
class TrackViewPanel : public PanelBase
{
    Q_OBJECT
public:
    using PanelBase::PanelBase;

    QString id() const override { return QStringLiteral("multitrack"); }
    QString title() const override;
    QWidget *widget() override;
    int dockArea() const override { return 4; }
    QList<PanelMenuEntry> menuEntries() override;
    ViewCommands *viewCommands() override;
};

// "mixer": the mixer page, docked at the bottom; made when its dock first comes into view.
class MixerPanel : public PanelBase
{
    Q_OBJECT
public:
    using PanelBase::PanelBase;

    QString id() const override { return QStringLiteral("mixer"); }
    QString title() const override;
    QWidget *widget() override;
    bool isWidgetBuilt() const override { return !m_view.isNull(); }
    int dockArea() const override { return 8; }
    QList<PanelMenuEntry> menuEntries() override { return {}; }
};

// The module's panel factory: one controller shared by the timeline panel and the mixer
// panel, in that order, both children of `parent`.
QList<IPanel *> createPanels(QObject *parent);

} // namespace cv::ui::multitrack
