#pragma once

#include "media/ExportSpec.h"
#include "services/OpResult.h"
#include "services/Session.h"
#include "ui/panels/framework/Command.h"
#include "ui/panels/framework/Panel.h"
#include "ui/kit/Prompts.h"
#include "ui/kit/UiState.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QDialog;
class QDockWidget;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;

namespace cv::engine {
class AudioDevice;
}

namespace cv::update {
class UpdateChecker;
}

namespace cv::services {
class EngineHost;
class OpenItem;
class Preferences;
class SessionItem;
class WaveItem;
}

namespace cv::ui {

enum class MixdownExtent;
class CommandStates;
class DialogRegistry;
class PanelDocks;
class ShellMenus;
class ShortcutRegistry;
class TaskProgressWidget;
class UpdateNotices;
class WindowStacking;
class Workspaces;

// Makes the audio device the window's engine runs on; may be empty or return null, which
// gives the fake device.
using DeviceFactory = std::function<std::unique_ptr<engine::AudioDevice>()>;

// A module's panels: made with the window's panel owner as their parent, registered under
// the module's id.
struct PanelSource {
    QString module;
    std::function<QList<IPanel *>(QObject *owner)> create;
};

// The one top-level window of the desktop program. It owns the services Session, the audio
// device and the engine host over both (transport, device, recording), the UI state, the
// panels and the central views (start page, waveform, multitrack) with a tab per open item,
// the status bar, and every file command. Its commands are rows of its command table; the
// menus, the shortcuts, the command states, the dialog registry and the workspaces are
// objects of their own, which the window holds and forwards to.
// Every question, file choice, text prompt and modal dialog goes through ask, chooseFile,
// chooseFiles, askText and execDialog, which a prompt hook answers instead when one is set,
// so a driver (a test) can answer by the request's id.
//
// Main thread only. Once closing is set (an accepted close, or the destructor) the handlers
// of services signals do nothing.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(DeviceFactory deviceFactory = {}, QWidget *parent = nullptr);
    // With the panels of these modules in place of the program's own (a test's panels).
    MainWindow(DeviceFactory deviceFactory, const QList<PanelSource> &panelSources, QWidget *parent = nullptr);
    // The modules whose panels the program shows, in registration order.
    static QList<PanelSource> defaultPanelSources();
    ~MainWindow() override;

    // A registered panel: its dock (null for the central views) and the module it came from.
    struct PanelEntry {
        IPanel *panel = nullptr;
        QDockWidget *dock = nullptr;
        QString module;
    };

    services::Session *session() const { return m_session; }
    services::Preferences *preferences() const;
    UiState *uiState() const { return m_uiState; }
    engine::AudioDevice *device() const { return m_device.get(); }
    services::EngineHost *engineHost() const { return m_engineHost.get(); }
    update::UpdateChecker *updateChecker() const { return m_updateChecker; }
    const panels::EditorServices &editorServices() const { return m_services; }
    bool isClosing() const { return m_closing; }

    // Prompt hooks: empty by default; when set they answer in place of the dialogs.
    std::function<int(const MessageRequest &)> messageHook;
    std::function<QString(const FileRequest &)> fileHook; // several paths: separated by line feeds
    std::function<QString(const TextRequest &)> textHook; // empty: cancelled
    std::function<int(QDialog *)> dialogHook;
    std::function<void(const QUrl &)> urlHook;

    // Prompts.
    int ask(const MessageRequest &request);
    QString chooseFile(const FileRequest &request);
    QStringList chooseFiles(const FileRequest &request);
    QString askText(const TextRequest &request);
    int execDialog(QDialog *dialog);
    // The window as the host of a dialog's own questions and file choices.
    PromptHost promptHost();
    bool showError(const QString &id, const QString &title, const QString &text, const QString &details);
    // The URL hook's, else the desktop's web browser; false when the desktop opened nothing
    // (it has no browser).
    bool openUrl(const QUrl &url);
    QString dialogFolder(const services::OpenItem *item) const;
    void rememberDialogFolder(const QString &path);
    static QString openFileFilter();
    void showToast(const QString &text);
    const QString &lastToast() const { return m_lastToast; }
    // Why a command the user's key asked for cannot run: in the status bar, and as a toast
    // over the window the key was typed in (the central views for the main window itself), where
    // the user looks.
    void tellRefusal(const QString &reason, QWidget *typedIn);

    // Brings the waveform or the multitrack editor to the front, with the item it showed last.
    void setView(UiState::View view);
    void updateCentralView();
    QString currentViewName() const;
    void onActiveItemChanged(services::OpenItem *item);

    // Status bar.
    void updateStatus();
    void updateHoverText();

    // Title, outside files and updates.
    void updateWindowTitle();
    // A second start's command line: the window comes to the front and opens the files.
    void handleInstanceMessage(const QStringList &arguments);
    static QStringList localFiles(const QMimeData *data);
    UpdateNotices *updates() const { return m_updates; }
    void setUpdateChecksAllowed(bool allowed);
    void checkForUpdatesNow();

    // Opening, creating and closing.
    bool openFiles(const QStringList &paths = {});
    bool importFiles(const QStringList &paths = {});
    bool openAppend(const QStringList &paths = {});
    bool newAudioFile();
    bool newSession();
    bool deleteTemplate(const QString &name);
    bool closeItem(services::OpenItem *item = nullptr);
    bool closeAllItems();
    services::CloseAnswer askUnsavedChanges(services::OpenItem *item, bool canSave);
    int tabIndexOf(const services::OpenItem *item) const;
    services::OpenItem *itemAtTab(int index) const;
    QString itemBaseName(const services::OpenItem *item) const;
    int lastOperationId() const { return m_lastOperationId; }

    // Reporting.
    bool reportResult(const services::OpResult &result, const QString &title);
    bool reportStarted(int operationId, const QString &title);
    // The result's remark, when it has one; `details` goes under it.
    void showOpenNotice(const services::OpResult &result, const QString &title, const QString &details = QString());
    // One path of openFiles: a session's media read in the background while the window
    // answers (its progress and Cancel among the tasks), the rest as the session opens them.
    services::OpResult openAnswering(const QString &path, services::OpenItem **item);
    void trackOperation(int operationId);
    void onOperationFinished(int operationId, const services::OpResult &result);

    // Saving.
    bool save(services::OpenItem *item = nullptr);
    bool saveAs(services::OpenItem *item = nullptr);
    bool saveWaveAs(services::WaveItem *item);
    // The export dialog's check of a typed name, before it asks to replace the file.
    std::function<QString(const QString &)> targetRefusalFor(services::WaveItem *item, bool exporting) const;
    bool saveSessionAs(services::SessionItem *item);
    bool saveAll();
    bool revertToSaved(services::OpenItem *item = nullptr);
    bool saveSelectionAs();
    bool saveAsTemplate();

    // Exporting.
    bool exportFile();
    bool exportMarkers();
    bool exportMixdown(MixdownExtent extent);
    bool collectSession();

    // Raw import, inserting, recovery and missing media.
    bool importRawData(const QString &path = {});
    bool insertFiles(const QStringList &paths = {});
    bool offerRecovery();
    void showMissingMedia(services::SessionItem *session);
    bool relinkMedia(services::SessionItem *session = nullptr);

    // Start page.
    void refreshRecentList();

    // Commands and their states.
    CommandTable &commands() { return m_commands; }
    QAction *findAction(const QString &commandId) const { return m_commands.action(commandId); }
    ShortcutRegistry *shortcutRegistry() const { return m_shortcuts; }
    ShellMenus *menus() const { return m_menus; }
    CommandStates *commandStates() const { return m_states; }
    Workspaces *workspaces() const { return m_workspaces; }
    void refreshCommandStates();
    void refreshUndoRedo();
    void refreshRecentMenu();
    void refreshWindowItems();
    void syncDynamicCommands();
    void addDynamicCommandGroup(const QString &prefix, const QString &group, const QString &descriptionPrefix);
    // The item whose signals the window follows: the active one, or null.
    services::OpenItem *trackedItem() const { return m_activeItem.data(); }
    int itemTabCount() const;

    // Panels.
    const QList<PanelEntry> &panels() const { return m_panelEntries; }
    QObject *panelOwner() const { return m_panelParent; }
    IPanel *hasPanel(const QString &panelId) const;
    PanelDocks *docks() const { return m_docks; }
    WindowStacking *windowStacking() const { return m_stacking; }
    QDockWidget *dockOf(const QString &panelId) const;
    void showPanel(const QString &panelId);
    bool isPanelShown(const QString &panelId) const;
    bool isPanelVisible(const QString &panelId) const;
    void setPanelVisible(const QString &panelId, bool visible);

    // Dialogs by id and theme.
    DialogRegistry *dialogRegistry() const { return m_dialogs; }
    void openDialog(const QString &id);
    void registerDialog(const QString &id, std::function<void()> callback);
    void showPreferences(const QString &pageId);
    void showShortcutEditor();
    void showAbout();
    void onPreferencesApplied();
    void setTheme(const QString &name);
    void previewTheme(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createEngine(const DeviceFactory &factory);
    void construct(const DeviceFactory &deviceFactory, const QList<PanelSource> &panelSources);
    void createPanels(const QList<PanelSource> &sources);
    void addPanels(const QList<IPanel *> &panels, const QString &moduleId);
    void buildCentralViews();
    void buildStartPage();
    void buildStatusBar();
    void connectSignals();
    void addItemTab(services::OpenItem *item);
    void removeItemTab(services::OpenItem *item);
    void updateItemTab(services::OpenItem *item);
    void closeTabLater(int index);
    services::CloseQuestion closeQuestion();
    bool appendItem(services::WaveItem *target, services::WaveItem *source);
    QString chooseSessionFile(const QString &id, const QString &caption, const QString &proposal);
    static bool probeReadable(const QString &path, QString *problem);

    services::Session *m_session = nullptr;
    std::unique_ptr<engine::AudioDevice> m_device;
    std::unique_ptr<services::EngineHost> m_engineHost;
    UiState *m_uiState = nullptr;
    panels::EditorServices m_services;
    QPointer<services::OpenItem> m_activeItem;
    QList<QMetaObject::Connection> m_itemConnections;
    QPointer<services::OpenItem> m_lastWaveItem;
    QPointer<services::OpenItem> m_lastSessionItem;
    int m_lastOperationId = 0;
    QSet<int> m_pendingOperations;
    // Sessions whose media are being read (jobs): a close cancels them, they lose nothing.
    QSet<int> m_openings;
    QObject *m_panelParent = nullptr;
    QList<PanelEntry> m_panelEntries;
    QWidget *m_waveformView = nullptr;
    QWidget *m_multitrackView = nullptr;
    QStackedWidget *m_views = nullptr;
    QWidget *m_startPage = nullptr;
    QTabBar *m_itemTabs = nullptr;
    QToolButton *m_waveformButton = nullptr;
    QToolButton *m_multitrackButton = nullptr;
    bool m_shown = false;
    bool m_tabSyncing = false;
    QLabel *m_statusHint = nullptr;
    QLabel *m_hoverField = nullptr;
    QLabel *m_formatField = nullptr;
    QLabel *m_durationField = nullptr;
    QLabel *m_freeSpaceField = nullptr;
    TaskProgressWidget *m_tasks = nullptr;
    QPushButton *m_updateIndicator = nullptr;
    QTimer *m_statusTimer = nullptr;
    QString m_lastToast;
    CommandTable m_commands{this};
    ShortcutRegistry *m_shortcuts = nullptr;
    ShellMenus *m_menus = nullptr;
    CommandStates *m_states = nullptr;
    DialogRegistry *m_dialogs = nullptr;
    PanelDocks *m_docks = nullptr;
    WindowStacking *m_stacking = nullptr;
    Workspaces *m_workspaces = nullptr;
    update::UpdateChecker *m_updateChecker = nullptr;
    UpdateNotices *m_updates = nullptr;
    bool m_closing = false;
};

} // namespace cv::ui
