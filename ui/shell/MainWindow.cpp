/*
 * Builds the main window, wires the session, the engine and the user interface together, and takes
 * them apart again in a fixed order. construct() makes the session and the engine first, then the
 * panels, the central views and the helper objects for docks, menus, dialogs and command states;
 * many methods merely forward to one of those helpers. Signals of the session, the job queue and
 * the device services then drive tabs, title, status bar and command states. The destructor sets
 * m_closing, a flag that handlers test to stay idle during teardown.
 */
#include "ui/shell/MainWindow.h"

#include "engine/live/AudioDevice.h"
#include "engine/live/FakeAudioDevice.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/editor/EditorPanel.h"
#include "ui/editor/Transport.h"
#include "ui/editor/ViewCommands.h"
#include "ui/kit/ScrollWheelGuard.h"
#include "ui/kit/TaskProgressWidget.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UiState.h"
#include "ui/multitrack/MultitrackPanels.h"
#include "ui/panels/analysis/AnalysisGroup.h"
#include "ui/panels/analysis/FavoritesPanel.h"
#include "ui/panels/analysis/ToolsGroup.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/effects/EffectsRackPanel.h"
#include "ui/panels/library/FilesGroup.h"
#include "ui/shell/AppCommands.h"
#include "ui/shell/CommandStates.h"
#include "ui/shell/DialogRegistry.h"
#include "ui/shell/MainViewFocus.h"
#include "ui/shell/EngineFeedLink.h"
#include "ui/shell/PanelDocks.h"
#include "ui/shell/ShellMenus.h"
#include "ui/shell/ShortcutRegistry.h"
#include "ui/shell/ThemeSwitcher.h"
#include "ui/shell/ToolWindowKeys.h"
#include "ui/shell/ValueFieldKeys.h"
#include "ui/shell/UpdateNotices.h"
#include "ui/shell/WindowStacking.h"
#include "ui/shell/Workspaces.h"
#include "ui/update/UpdateChecker.h"

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QDir>
#include <QStatusBar>
#include <QTabBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

namespace cv::ui {

MainWindow::MainWindow(DeviceFactory deviceFactory, QWidget *parent)
    : QMainWindow(parent)
{
    construct(deviceFactory, defaultPanelSources());
}

MainWindow::MainWindow(DeviceFactory deviceFactory, const QList<PanelSource> &panelSources, QWidget *parent)
    : QMainWindow(parent)
{
    construct(deviceFactory, panelSources);
}

// The order matters when two modules offer a panel with the same id, as addPanels() keeps the one
// that comes first.
QList<PanelSource> MainWindow::defaultPanelSources()
{
    return {{QStringLiteral("wl_ui_editor"), [](QObject *owner) { return editor::createPanels(owner); }},
            {QString::fromLatin1(multitrack::moduleId), [](QObject *owner) { return multitrack::createPanels(owner); }},
            // The panel families hand in their group factories as they come.
            {QString::fromLatin1(panels::panelsModuleId), [](QObject *owner) {
                 return panels::createPanels(owner, {panels::createFilesGroup, panels::createEffectsPanels,
                                                     panels::createToolsGroup, panels::createAnalysisGroup});
             }}};
}

// Shared by both constructors. The order carries dependencies: m_services is filled before
// createPanels() hands it to the panels, the central views and the status bar are built before the
// helpers that take m_views and m_updateIndicator, and the docks exist before the workspaces that
// are given them. Moving a step up can hand it a pointer that is not set yet.
void MainWindow::construct(const DeviceFactory &deviceFactory, const QList<PanelSource> &panelSources)
{
    Theme::registerResources();
    ScrollWheelGuard::install();
    setObjectName(QStringLiteral("mainWindow"));
    // The program's entry has given the application its icon, which a window without one of
    // its own shows; rendering every size again would only cost start-up time.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(Theme::appIcon());
    setAcceptDrops(true);

    // Has no parent: the destructor deletes it itself, after the engine that plays its items.
    m_session = new services::Session();
    m_uiState = new UiState(this);
    m_uiState->installEventFilter(this);
    createEngine(deviceFactory);

    m_updateChecker = new update::UpdateChecker(this);
    m_shortcuts = new ShortcutRegistry(this);
    new ToolWindowKeys(*this, *m_shortcuts);

    m_services.session = m_session;
    m_services.uiState = m_uiState;
    m_services.window = this;
    m_services.showMessage = [this](const QString &text) { showToast(text); };
    // These callbacks look their helper up when called, so they can be handed out before docks and
    // dialogs exist. showPanel() does nothing until m_docks is set, but openDialog() uses
    // m_dialogs unchecked, so a panel must not call it from attach().
    m_services.openDialog = [this](const QString &id) { openDialog(id); };
    m_services.showPanel = [this](const QString &id) { showPanel(id); };
    m_services.askUnsavedChanges = closeQuestion();

    createPanels(panelSources);
    buildCentralViews();
    buildStatusBar();
    m_updates = new UpdateNotices(*this, m_updateChecker, m_updateIndicator);
    m_stacking = new WindowStacking(*this);
    m_docks = new PanelDocks(*this, m_panelEntries);
    m_docks->createDocks();
    connect(m_views, &QStackedWidget::currentChanged, m_docks, &PanelDocks::centralViewChanged);
    m_workspaces = new Workspaces(*this, *m_docks);
    m_dialogs = new DialogRegistry(*this);
    m_states = new CommandStates(*this);
    m_menus = new ShellMenus(*this);
    AppCommands::build(*this, m_commands);
    m_dialogs->registerShellDialogs();
    m_menus->build();
    // A window made with other panel sources may have no multitrack panel; no view commands are
    // registered then.
    if (IPanel *multitrack = hasPanel(QStringLiteral("multitrack")))
        editor::registerViewCommands(m_session, multitrack->viewCommands());
    m_shortcuts->applyStoredShortcuts();
    m_states->addDynamicCommandGroup(QStringLiteral("favorites.run."), QStringLiteral("wl_ui_panels"),
                                     QStringLiteral("Favorites > "));
    panels::FavoritesPanel::connectRunActionsChanged(m_session, this, [this] { syncDynamicCommands(); });
    connect(m_workspaces, &Workspaces::changed, m_menus, &ShellMenus::refreshWorkspaceMenu);
    connectSignals();
    // Qt calls slots in the order they were connected, so making MainViewFocus after
    // connectSignals() lets onActiveItemChanged() run before the focus moves. The window is its
    // parent and deletes it.
    new ValueFieldKeys(*this, *new MainViewFocus(*this, *m_workspaces));

    // connectSignals() covers just what happens from now on; items already open and the active one
    // go through the same handlers by hand.
    for (services::OpenItem *item : m_session->items())
        addItemTab(item);
    onActiveItemChanged(m_session->activeItem());
    refreshCommandStates();
    updateCentralView();
    resize(1440, 900);
    m_workspaces->restoreSettings();
}

// Activity is stopped and signals are cut first, then dialogs, docks, views and panels go, and the
// engine, the device and the session last, since the widgets may still refer to them. The widgets
// are deleted by hand because the base classes would delete the window's children only after this
// body has run, when the session is already gone.
MainWindow::~MainWindow()
{
    m_closing = true;
    panels::closeFloatingWindows();
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();

    // Disconnected before stopping, so that messages a stop may raise no longer reach the status
    // bar or a toast of a closing window.
    if (m_engineHost) {
        disconnect(m_engineHost->devices(), nullptr, this, nullptr);
        disconnect(m_engineHost->recording(), nullptr, this, nullptr);
        if (m_engineHost->recording()->isRecording())
            m_engineHost->recording()->stop();
        m_engineHost->transport()->stop();
    }
    // Cut before the jobs are cancelled: the operationFinished handler refreshes commands and
    // status without testing m_closing first, and could otherwise still run for work that ends
    // here.
    disconnect(m_session, nullptr, this, nullptr);
    disconnect(m_session->jobQueue(), nullptr, this, nullptr);
    // Before the views go, so no editor command reaches the multitrack view any more.
    editor::registerViewCommands(m_session, nullptr);
    // Cancelled, then waited for while the session and its items still exist, as a job may need a
    // moment to end.
    m_session->jobQueue()->cancelAll();
    m_session->jobQueue()->waitForIdle(10000);

    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        delete dialog;
    // The views' controllers let go of the engine before the views holding them go.
    services::EngineHosts::instance()->clear(m_session);

    // Panel objects may be the widgets the central view holds: guard them before it goes.
    QList<QPointer<QObject>> panelObjects;
    for (const PanelEntry &entry : std::as_const(m_panelEntries))
        panelObjects.append(entry.panel->object());
    for (const PanelEntry &entry : std::as_const(m_panelEntries))
        delete entry.dock;
    delete takeCentralWidget();
    m_waveformView = nullptr;
    m_multitrackView = nullptr;
    m_itemTabs = nullptr;
    m_views = nullptr;
    m_startPage = nullptr;
    // A panel widget that went with its dock or the central widget has turned its QPointer null,
    // and deleting null does nothing, so the loop removes just the survivors.
    for (const QPointer<QObject> &object : std::as_const(panelObjects))
        delete object.data();
    m_panelEntries.clear();
    delete m_panelParent;

    // The engine's threads stop before the device they run on goes, and both before the
    // Session whose items they play.
    if (m_engineHost)
        unlinkEngineFeed(m_engineHost.get());
    // unlinkEngineFeed() asks this host for its player, so it has to run before the reset.
    m_engineHost.reset();
    m_device.reset();
    delete m_session;
    m_session = nullptr;
}

services::Preferences *MainWindow::preferences() const
{
    return m_session->preferences();
}

// The factory may be empty or return null; a FakeAudioDevice then takes its place, so there is an
// engine host in either case and connectSignals() can use it unchecked. The host gets a plain
// pointer, so m_device must outlive it.
void MainWindow::createEngine(const DeviceFactory &factory)
{
    m_device = factory ? factory() : nullptr;
    if (!m_device)
        m_device = std::make_unique<engine::FakeAudioDevice>();
    m_engineHost = std::make_unique<services::EngineHost>(m_session, m_device.get());
    services::EngineHosts::instance()->set(m_session, m_engineHost.get());
    linkEngineFeed(m_engineHost.get());
}

// Works in two passes: the factories have all run before the first attach(), so a panel that asks
// the window for another one can find it whatever the order of the sources.
void MainWindow::createPanels(const QList<PanelSource> &sources)
{
    m_panelParent = new QObject();
    for (const PanelSource &source : sources)
        addPanels(source.create(m_panelParent), source.module);
    for (const PanelEntry &entry : std::as_const(m_panelEntries))
        entry.panel->attach(m_services);
}

// The id test runs per panel against the growing list, so a duplicate within one module is skipped
// as well as one from an earlier module.
void MainWindow::addPanels(const QList<IPanel *> &panels, const QString &moduleId)
{
    for (IPanel *panel : panels) {
        if (!panel || hasPanel(panel->id()))
            continue;
        m_panelEntries.append({panel, nullptr, moduleId});
    }
}

IPanel *MainWindow::hasPanel(const QString &panelId) const
{
    for (const PanelEntry &entry : m_panelEntries)
        if (entry.panel->id() == panelId)
            return entry.panel;
    return nullptr;
}

QDockWidget *MainWindow::dockOf(const QString &panelId) const
{
    return m_docks ? m_docks->dock(panelId) : nullptr;
}

bool MainWindow::isPanelShown(const QString &panelId) const
{
    return m_docks && m_docks->isPanelShown(panelId);
}

bool MainWindow::isPanelVisible(const QString &panelId) const
{
    return m_docks && m_docks->isPanelVisible(panelId);
}

void MainWindow::setPanelVisible(const QString &panelId, bool visible)
{
    if (m_docks && !m_closing)
        m_docks->setPanelVisible(panelId, visible);
}

void MainWindow::showPanel(const QString &panelId)
{
    if (m_docks && !m_closing)
        m_docks->showPanel(panelId);
}

// Needs the engine host, m_uiState and m_tasks to exist. With `this` as the receiver Qt drops the
// connections along with the window, but only in the base destructor; until then the m_closing
// tests and the destructor's disconnects keep handlers away from widgets that are already deleted.
void MainWindow::connectSignals()
{
    using services::OpenItem;
    using services::Session;
    connect(m_session, &Session::itemOpened, this, [this](OpenItem *item) {
        if (m_closing)
            return;
        addItemTab(item);
        refreshCommandStates();
        updateCentralView();
    });
    connect(m_session, &Session::itemAboutToClose, this, [this](OpenItem *item) {
        if (m_closing)
            return;
        if (item == m_activeItem)
            onActiveItemChanged(nullptr);
        removeItemTab(item);
    });
    connect(m_session, &Session::itemClosed, this, [this] {
        if (m_closing)
            return;
        refreshCommandStates();
        updateWindowTitle();
        updateCentralView();
        refreshRecentList();
    });
    connect(m_session, &Session::activeItemChanged, this, &MainWindow::onActiveItemChanged);
    connect(m_session, &Session::recentFilesChanged, this, &MainWindow::refreshRecentList);
    connect(m_session, &Session::recentFilesChanged, this, &MainWindow::refreshRecentMenu);
    connect(m_session, &Session::itemSaved, this, [this](OpenItem *, const QString &path) {
        if (m_closing)
            return;
        statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(path)), 4000);
        refreshCommandStates();
    });
    connect(m_session, &Session::operationFinished, this, [this](int id, const services::OpResult &result) {
        onOperationFinished(id, result);
        refreshCommandStates();
        updateStatus();
    });
    connect(m_session, &Session::autosaveFailed, this, [this](OpenItem *, const QString &message) {
        if (!m_closing)
            statusBar()->showMessage(tr("Auto-save failed: %1").arg(message), 8000);
    });
    connect(preferences(), &services::Preferences::appearanceChanged, this, [this] { setTheme(preferences()->theme()); });
    connect(preferences(), &services::Preferences::timeDisplayChanged, this, &MainWindow::updateStatus);
    connect(m_uiState, &UiState::activeViewChanged, this, &MainWindow::updateCentralView);
    connect(m_engineHost->devices(), &services::DeviceService::deviceProblem, this, [this](const QString &message) {
        statusBar()->showMessage(message, 10000);
        showToast(message);
    });
    connect(m_engineHost->recording(), &services::RecordingService::interrupted, this, &MainWindow::showToast);

    services::JobQueue *jobs = m_session->jobQueue();
    connect(jobs, &services::JobQueue::jobAdded, this, [this, jobs](int id) {
        if (m_closing)
            return;
        // The job id, as text, is the task's key; cancelRequested hands that text back and toInt()
        // restores the number for cancelOperation().
        m_tasks->setTask(QString::number(id), jobs->job(id).title, true);
        m_tasks->setProgress(QString::number(id), -1, QString());
    });
    connect(jobs, &services::JobQueue::jobProgress, this, [this](int id, double fraction, const QString &text) {
        if (!m_closing)
            m_tasks->setProgress(QString::number(id), fraction, text);
    });
    connect(jobs, &services::JobQueue::jobFinished, this, [this](int id) {
        if (!m_closing)
            m_tasks->removeTask(QString::number(id));
    });
    connect(m_tasks, &TaskProgressWidget::cancelRequested, this,
            [this](const QString &id) { m_session->cancelOperation(id.toInt()); });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
    // Runs on every show, not just the first, so windowShown() must cope with repeated calls.
    m_workspaces->windowShown();
    // The window is mapped after this event: its own windows follow it on the next turn.
    QTimer::singleShot(0, m_stacking, &WindowStacking::windowMapped);
}


int MainWindow::itemTabCount() const
{
    return m_itemTabs ? m_itemTabs->count() : 0;
}

// The null tests here and in the methods below matter during construct(): panels attach before
// m_states and m_menus are made. A refresh asked for that early is dropped, and the
// refreshCommandStates() call near the end of construct() makes up for it.
void MainWindow::refreshCommandStates()
{
    if (m_states)
        m_states->refreshCommandStates();
}

void MainWindow::refreshUndoRedo()
{
    if (m_states)
        m_states->refreshUndoRedo();
}

void MainWindow::refreshRecentMenu()
{
    if (m_states)
        m_states->refreshRecentMenu();
}

void MainWindow::refreshWindowItems()
{
    if (m_menus)
        m_menus->refreshWindowItems();
}

void MainWindow::syncDynamicCommands()
{
    if (m_states)
        m_states->syncDynamicCommands();
}

void MainWindow::addDynamicCommandGroup(const QString &prefix, const QString &group, const QString &descriptionPrefix)
{
    m_states->addDynamicCommandGroup(prefix, group, descriptionPrefix);
}

void MainWindow::openDialog(const QString &id)
{
    m_dialogs->open(id);
}

void MainWindow::registerDialog(const QString &id, std::function<void()> callback)
{
    m_dialogs->registerDialog(id, std::move(callback));
}

void MainWindow::showPreferences(const QString &pageId)
{
    m_dialogs->showPreferences(pageId);
}

void MainWindow::showShortcutEditor()
{
    m_dialogs->showShortcutEditor();
}

void MainWindow::showAbout()
{
    m_dialogs->showAbout();
}

// Reapplies theme, update settings, recent files and status without checking which preference
// changed, so these calls must tolerate unchanged values.
void MainWindow::onPreferencesApplied()
{
    if (m_closing)
        return;
    setTheme(preferences()->theme());
    m_updates->applyFeedChoice();
    m_updates->applyUpdateSchedule();
    refreshRecentMenu();
    refreshRecentList();
    updateStatus();
}

void MainWindow::setTheme(const QString &name)
{
    ThemeSwitcher::setTheme(preferences(), name);
}

// Gets the name alone, without the preferences that setTheme() passes on, so nothing here records
// a previewed theme.
void MainWindow::previewTheme(const QString &name)
{
    ThemeSwitcher::previewTheme(name);
}

} // namespace cv::ui
