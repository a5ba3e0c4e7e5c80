#pragma once

#include "core/TimeFormat.h"
#include "services/OpResult.h"
#include "services/OpenItem.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/Panel.h"

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QToolButton;

namespace cv::model {
class Session;
class SessionSelection;
class WaveDocument;
class WaveSelection;
struct SessionChange;
struct WaveChange;
}

namespace cv::services {
class Preferences;
class SessionItem;
class WaveItem;
}

namespace cv::ui::panels {

struct PanelRegistration;

// The common base of the panels: identity, show action and flyout menu with stable object
// names ("panel.<id>", "panels.show.<id>", "flyout.<id>"), the content widget, the menu
// entries, a copy of the panel services, and the following of the services' active item.
// A derived panel builds its widget in createContent, which the base calls once, when the
// widget is first asked for or one of the panel's commands first runs: a panel the first
// window keeps out of view costs nothing at start. (A panel may still build its widget in
// its constructor.) It overrides the hooks below; the base calls them when the item, its
// document or session, its selection, its state or the UI state change, so every panel
// shows the active item without wiring of its own. Until the widget is built only the
// commands' rules, onAttached and onUiStateChanged run (a panel may keep a setting of the
// bus without controls), and the first build runs connectServices and refresh, so the new
// controls show the active item at once; the rules must answer without the controls.
//
// Main thread only; every connection is direct.
class PanelBase : public QObject, public IPanel
{
    Q_OBJECT
public:
    PanelBase(const QString &id, const QString &title, const QKeySequence &shortcut, QObject *parent, int dockArea);
    // The identity the registration table gives the id.
    PanelBase(const PanelRegistration &registration, QObject *parent);
    ~PanelBase() override;

    QString id() const override { return m_id; }
    QString title() const override { return m_title; }
    // Builds the widget first when it is not built yet.
    QWidget *widget() override;
    bool isWidgetBuilt() const override { return m_built; }
    int dockArea() const override { return m_dockArea; }
    void attach(const EditorServices &services) override;
    // "Window" with the show action, then the rows of the panel's commands that have a menu place.
    QList<PanelMenuEntry> menuEntries() override;
    QObject *object() override { return this; }
    const CommandTable *commands() const override { return &m_commands; }

    QAction *showAction() const { return m_showAction; }
    QMenu *flyoutMenu() const { return m_flyoutMenu.data(); }
    // Builds the widget first when it is not built yet.
    QWidget *contentWidget()
    {
        ensureContent();
        return m_contentWidget.data();
    }

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void showSelf();

protected:
    // Builds the panel's controls and hands them to setContentWidget; called once, on first
    // need, unless the constructor set a widget already.
    virtual void createContent() {}
    // Builds the controls now if they are not built yet.
    void ensureContent();
    // Called once from attach, before the active item is followed and whether or not the
    // controls are built: what the panel hands to the engine, the services or the bus, and
    // the state it restores, must not wait until the panel is first shown.
    virtual void onAttached() {}

    // Hooks, in the order the base may call them, once the controls are built.
    // After every change of the active item (the first from attach): one-time connections
    // to services (under a flag of the panel's own), and connections to the new item's
    // objects appended to m_itemConnections.
    virtual void connectServices() {}
    virtual void refresh() {}
    virtual void documentChanged(const model::WaveChange &change);
    virtual void sessionChanged(const model::SessionChange &change);
    virtual void selectionChanged();
    virtual void itemStateChanged(); // modified, busy or file path
    // A "cv." property of the bus by its name, or "activeView", "tool", "timeFormat" for
    // the UI state's own signals; called before the controls are built too. By default a
    // change of the time format refreshes a built panel.
    virtual void onUiStateChanged(const QByteArray &key);

    // The panel's commands are rows of its table: a row with a menu place is one of the
    // panel's menu entries, and its rules are applied whenever the base runs a hook and
    // whenever the panel calls refreshCommands.
    // A row "panels.<id>.<name>", with the name given as the command's id; its action is a
    // child of the panel.
    QAction *makeAction(Command command);
    // A row under an id of its own, for commands known by an older name ("effects.open.eq").
    QAction *addCommand(const Command &command);
    // A row with its place in a menu (empty: in none), its handler and its enabling rule;
    // whatever else it has is set on the result.
    static Command command(const QString &id, const QString &text, const QString &menu, std::function<void()> handler,
                           std::function<bool(const CommandContext &)> enabledWhen = {});
    void addMenuSeparator(const QString &menu, const QString &submenu);
    void refreshCommands();
    // Names the widget "panelWidget.<id>" and keeps it at least 120 pixels wide, and as wide
    // as its layout needs: a narrower dock scrolls it rather than squeezing its controls.
    void setContentWidget(QWidget *widget);
    // Puts the content into a scroll area, which becomes "panelWidget.<id>" while the
    // content becomes "panelContent.<id>"; once.
    void wrapContentInScrollArea();
    void addFlyoutSeparator();
    // "flyoutButton.<id>": pops the flyout menu up below itself.
    QToolButton *makeFlyoutButton(QWidget *parent);

    // The services and the active item; null where there is none.
    services::Preferences *preferences() const;
    services::WaveItem *waveItem() const;
    services::SessionItem *sessionItem() const;
    model::WaveDocument *document() const;
    model::WaveSelection *waveSelection() const;
    model::Session *sessionModel() const;
    model::SessionSelection *sessionSelection() const;
    bool isItemBusy() const;
    // The parent of every dialog the panel opens.
    QWidget *dialogParent() const;

    // Times in the current display format, at the active item's rate (48000 without one)
    // and the active session's first tempo (120 bpm in 4/4 without one).
    int sampleRate() const;
    core::Tempo tempo() const;
    int timeFormat() const;
    QString formatTime(qint64 frames) const;
    // The position the text names, else `fallback` with *ok false.
    qint64 parseTime(const QString &text, qint64 fallback, bool *ok = nullptr) const;

    // Requests to the shell; each does nothing while its hook is not set.
    void showMessage(const QString &text);
    // A success's notice or a failure's reason (a cancelled job has none, so shows nothing).
    void reportResult(const services::OpResult &result);
    void openDialog(const QString &id);
    void showPanel(const QString &id);

    // Calls `done` once with the outcome of the operation a services call started: at once
    // with the last result for id 0 (refused or finished at once), else when the services
    // announce its end. Never after the panel is gone.
    void watchOperation(int operationId, std::function<void(const services::OpResult &)> done);

    EditorServices m_services;
    QPointer<services::OpenItem> m_activeItem;
    QList<QMetaObject::Connection> m_itemConnections; // dropped at every change of the active item
    QPointer<QWidget> m_panelWidget;
    QPointer<QWidget> m_contentWidget;
    QPointer<QMenu> m_flyoutMenu;
    // Set once the panel has a widget: a panel whose widget went before it (the window
    // closing) has no controls left for its commands' rules to read.
    bool m_hadContent = false;

private:
    void setActiveItem(services::OpenItem *item);
    // Runs a hook's follow-up of the active item, once the controls exist to show it.
    void followItem();
    void uiStateChanged(const QByteArray &key);
    void keepContentWhole();

    QString m_id;
    QString m_title;
    int m_dockArea;
    QAction *m_showAction = nullptr;
    CommandTable m_commands{this};
    bool m_attached = false;
    bool m_built = false;
    bool m_building = false;
    int m_contentFloor = 0; // the least width of the content, whatever its layout asks
};

} // namespace cv::ui::panels
