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
#include "ui/kit/TaskProgressWidget.h"
#include "ui/kit/Theme.h"
#include "ui/editor/Transport.h"
#include "ui/kit/UiState.h"
#include "ui/shell/ItemViews.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QStatusBar>
#include <QSettings>
#include <QTimer>

namespace cv::ui {

namespace {

const QString oldRadioWorkspace = QStringLiteral("Radio Production");
const QString radioWorkspace = QStringLiteral("Radio / Podcast");
const QString defaultWorkspace = QStringLiteral("Default");

QString workspaceKey(const QString &name)
{
    return QStringLiteral("workspaceModified/") + name;
}

} // namespace

MainWindow::MainWindow(DeviceFactory deviceFactory, QWidget *parent)
    : QMainWindow(parent)
{
    Theme::registerResources();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(Theme::appIcon());
    setAcceptDrops(true);

    m_session = new services::Session();
    m_uiState = new UiState(this);
    m_uiState->installEventFilter(this);
    createEngine(deviceFactory);

    m_updateChecker = new update::UpdateChecker(this);
    if (qEnvironmentVariable("CORVANE_UPDATE_FEED").isEmpty()
        && QSettings().value(QStringLiteral("updates/channel")).toString() == QLatin1String("beta"))
        m_updateChecker->setChannel(update::UpdateChecker::betaChannel());
    connect(m_updateChecker, &update::UpdateChecker::updateAvailable, this, &MainWindow::onUpdateAvailable);
    connect(m_updateChecker, &update::UpdateChecker::upToDate, this, &MainWindow::onUpToDate);
    connect(m_updateChecker, &update::UpdateChecker::updateCheckFailed, this, &MainWindow::onUpdateCheckFailed);

    m_services.session = m_session;
    m_services.uiState = m_uiState;
    m_services.window = this;
    m_services.showMessage = [this](const QString &text) { showToast(text); };
    m_services.runCommand = [this](const QString &id) { openDialog(id); };
    m_services.showPanel = [this](const QString &id) { showPanelById(id); };

    createPanels();
    buildCentralViews();
    buildStatusBar();
    buildActions();
    connectSignals();

    for (services::OpenItem *item : m_session->items())
        addItemTab(item);
    onActiveItemChanged(m_session->activeItem());
    refreshActions();
    updateCentralView();
    resize(1440, 900);
    restoreLayout();
}

MainWindow::~MainWindow()
{
    m_closing = true;
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();

    if (m_engineHost) {
        disconnect(m_engineHost->devices(), nullptr, this, nullptr);
        disconnect(m_engineHost->recording(), nullptr, this, nullptr);
        if (m_engineHost->recording()->isRecording())
            m_engineHost->recording()->stop();
        m_engineHost->transport()->stop();
    }
    disconnect(m_session, nullptr, this, nullptr);
    disconnect(m_session->jobQueue(), nullptr, this, nullptr);
    m_session->jobQueue()->cancelAll();
    m_session->jobQueue()->waitForIdle(10000);

    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        delete dialog;
    // The editor's controllers let go of the engine before the views holding them go.
    editor::clearEngineHost(m_session);

    // Panel objects may be the widgets the central view holds: guard them before it goes.
    QList<QPointer<QObject>> panelObjects;
    for (IPanel *panel : std::as_const(m_panels))
        panelObjects.append(panel->object());
    for (const PanelEntry &entry : std::as_const(m_panelEntries))
        delete entry.dock;
    delete takeCentralWidget();
    m_waveformView = nullptr;
    m_multitrackView = nullptr;
    m_itemTabs = nullptr;
    m_views = nullptr;
    m_startPage = nullptr;
    for (const QPointer<QObject> &object : std::as_const(panelObjects))
        delete object.data();
    m_panelEntries.clear();
    m_panels.clear();
    delete m_panelParent;

    // The engine's threads stop before the device they run on goes, and both before the
    // Session whose items they play.
    m_engineHost.reset();
    m_device.reset();
    delete m_session;
    m_session = nullptr;
}

services::Preferences *MainWindow::preferences() const
{
    return m_session->preferences();
}

void MainWindow::createEngine(const DeviceFactory &factory)
{
    m_device = factory ? factory() : nullptr;
    if (!m_device)
        m_device = std::make_unique<engine::FakeAudioDevice>();
    m_engineHost = std::make_unique<services::EngineHost>(m_session, m_device.get());
    editor::setEngineHost(m_session, m_engineHost.get());
}

void MainWindow::createPanels()
{
    m_panelParent = new QObject();
    addPanels(createItemViewPanels(m_panelParent), QStringLiteral("wl_ui_editor"));
    for (IPanel *panel : std::as_const(m_panels))
        panel->attach(m_services);
}

void MainWindow::addPanels(const QList<IPanel *> &panels, const QString &moduleId)
{
    for (IPanel *panel : panels) {
        if (!panel || hasPanel(panel->id()))
            continue;
        m_panels.append(panel);
        m_panelEntries.append({panel, nullptr, moduleId});
    }
}

IPanel *MainWindow::hasPanel(const QString &panelId) const
{
    for (IPanel *panel : m_panels)
        if (panel->id() == panelId)
            return panel;
    return nullptr;
}

void MainWindow::showPanelById(const QString &panelId)
{
    if (panelId == QLatin1String("editor") || panelId == QLatin1String("multitrack")) {
        switchView(panelId == QLatin1String("multitrack"));
        return;
    }
    if (IPanel *panel = hasPanel(panelId)) {
        panel->widget()->show();
        panel->widget()->raise();
    }
}

void MainWindow::connectSignals()
{
    using services::OpenItem;
    using services::Session;
    connect(m_session, &Session::itemOpened, this, [this](OpenItem *item) {
        if (m_closing)
            return;
        addItemTab(item);
        refreshActions();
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
        refreshActions();
        updateWindowTitle();
        updateCentralView();
        refreshRecentList();
    });
    connect(m_session, &Session::activeItemChanged, this, &MainWindow::onActiveItemChanged);
    connect(m_session, &Session::recentFilesChanged, this, &MainWindow::refreshRecentList);
    connect(m_session, &Session::itemSaved, this, [this](OpenItem *, const QString &path) {
        if (m_closing)
            return;
        statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(path)), 4000);
        refreshActions();
    });
    connect(m_session, &Session::operationFinished, this, [this](int id, const services::OpResult &result) {
        onOperationFinished(id, result);
        refreshActions();
        updateStatus();
    });
    connect(m_session, &Session::autosaveFailed, this, [this](OpenItem *, const QString &message) {
        if (!m_closing)
            statusBar()->showMessage(tr("Auto-save failed: %1").arg(message), 8000);
    });
    connect(preferences(), &services::Preferences::appearanceChanged, this, [this] { applyTheme(preferences()->theme()); });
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

void MainWindow::restoreLayout()
{
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    services::Preferences *prefs = preferences();
    const QByteArray oldLayout = prefs->value(workspaceKey(oldRadioWorkspace)).toByteArray();
    if (!oldLayout.isEmpty()) {
        if (prefs->value(workspaceKey(radioWorkspace)).toByteArray().isEmpty())
            prefs->setValue(workspaceKey(radioWorkspace), oldLayout);
        prefs->removeValue(workspaceKey(oldRadioWorkspace));
    }
    if (prefs->currentWorkspace() == oldRadioWorkspace)
        prefs->setCurrentWorkspace(radioWorkspace);

    m_currentWorkspace = defaultWorkspace;
    const QStringList known = QStringList{defaultWorkspace, QStringLiteral("Edit Audio"),
                                          QStringLiteral("Mastering and Analysis"), radioWorkspace}
                              + prefs->workspaces();
    if (known.contains(prefs->currentWorkspace()))
        m_currentWorkspace = prefs->currentWorkspace();
    const QByteArray state = settings.value(QStringLiteral("window/state")).toByteArray();
    if (!state.isEmpty() && !restoreState(state))
        m_currentWorkspace = defaultWorkspace;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
}

void MainWindow::applyTheme(const QString &name)
{
    const QString theme = name == QLatin1String("light") ? name : QStringLiteral("dark");
    if (preferences()->theme() != theme)
        preferences()->setTheme(theme);
    Theme::apply(qApp, theme == QLatin1String("light"));
}

} // namespace cv::ui
