#include "ui/shell/MainWindow.h"

#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace cv::ui {

// The file commands as "app." actions in a File menu and as dialog ids; the full command
// table, its shortcuts and the other menus come with the editor's commands.
void MainWindow::buildActions()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QMenu *newMenu = file->addMenu(tr("&New"));
    addAction(QStringLiteral("app.newAudioFile"), tr("&Audio File..."), newMenu, [this] { newAudioFile(); });
    addAction(QStringLiteral("app.newSession"), tr("&Multitrack Session..."), newMenu, [this] { newSession(); });
    addAction(QStringLiteral("app.open"), tr("&Open..."), file, [this] { openFiles({}); });
    addAction(QStringLiteral("app.openAppend"), tr("Open A&ppend..."), file, [this] { openAppend({}); });
    QMenu *importMenu = file->addMenu(tr("&Import"));
    addAction(QStringLiteral("app.importFile"), tr("&File..."), importMenu, [this] { importFiles({}); });
    addAction(QStringLiteral("app.importRaw"), tr("&Raw Data..."), importMenu, [this] { importRawData({}); });
    file->addSeparator();
    addAction(QStringLiteral("app.close"), tr("&Close"), file, [this] { closeItem(nullptr); });
    addAction(QStringLiteral("app.closeAll"), tr("Close A&ll"), file, [this] { closeAllItems(); });
    file->addSeparator();
    addAction(QStringLiteral("app.save"), tr("&Save"), file, [this] { save(nullptr); });
    addAction(QStringLiteral("app.saveAs"), tr("Save &As..."), file, [this] { saveAs(nullptr); });
    addAction(QStringLiteral("app.saveSelectionAs"), tr("Save Selection As..."), file, [this] { saveSelectionAs(); });
    addAction(QStringLiteral("app.saveAll"), tr("Sa&ve All"), file, [this] { saveAll(); });
    addAction(QStringLiteral("app.saveTemplate"), tr("Save Session as &Template..."), file, [this] { saveAsTemplate(); });
    addAction(QStringLiteral("app.collectSession"), tr("Save Session with Copies of &Media..."), file,
              [this] { collectSession(); });
    addAction(QStringLiteral("app.revert"), tr("&Revert to Saved"), file, [this] { revertToSaved(nullptr); });
    QMenu *exportMenu = file->addMenu(tr("&Export"));
    addAction(QStringLiteral("app.exportFile"), tr("&File..."), exportMenu, [this] { exportFile(); });
    addAction(QStringLiteral("app.exportMarkers"), tr("Audio Within &Range Markers..."), exportMenu,
              [this] { exportMarkers(); });
    QMenu *mixdown = exportMenu->addMenu(tr("&Multitrack Mixdown"));
    addAction(QStringLiteral("app.exportMixdown.session"), tr("&Entire Session..."), mixdown, [this] { exportMixdown(0); });
    addAction(QStringLiteral("app.exportMixdown.timeSelection"), tr("&Time Selection..."), mixdown,
              [this] { exportMixdown(1); });
    addAction(QStringLiteral("app.exportMixdown.selectedClips"), tr("Selected &Clips..."), mixdown,
              [this] { exportMixdown(2); });
    addAction(QStringLiteral("app.relinkMedia"), tr("Relink Missing Me&dia..."), file, [this] { relinkMedia(nullptr); });
    file->addSeparator();
    addAction(QStringLiteral("app.exit"), tr("E&xit"), file, [this] { close(); });

    QMenu *view = menuBar()->addMenu(tr("&View"));
    addAction(QStringLiteral("app.viewWaveform"), tr("&Waveform Editor"), view, [this] { switchView(false); });
    addAction(QStringLiteral("app.viewMultitrack"), tr("&Multitrack Editor"), view, [this] { switchView(true); });
    m_actions.value(QStringLiteral("app.viewWaveform"))->setCheckable(true);
    m_actions.value(QStringLiteral("app.viewMultitrack"))->setCheckable(true);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    addAction(QStringLiteral("app.checkUpdates"), tr("Check for &Updates..."), help, [this] { checkForUpdates(); });
}

void MainWindow::addAction(const QString &id, const QString &text, QMenu *menu, std::function<void()> run)
{
    auto *action = new QAction(text, this);
    action->setObjectName(id);
    connect(action, &QAction::triggered, this, std::move(run));
    menu->addAction(action);
    m_actions.insert(id, action);
}

QAction *MainWindow::findAction(const QString &commandId) const
{
    return m_actions.value(commandId);
}

void MainWindow::openDialog(const QString &id)
{
    if (m_closing)
        return;
    static const QHash<QString, QString> dialogActions{
        {QStringLiteral("open"), QStringLiteral("app.open")},
        {QStringLiteral("newAudioFile"), QStringLiteral("app.newAudioFile")},
        {QStringLiteral("newSession"), QStringLiteral("app.newSession")},
        {QStringLiteral("saveAs"), QStringLiteral("app.saveAs")},
        {QStringLiteral("saveTemplate"), QStringLiteral("app.saveTemplate")},
        {QStringLiteral("exportFile"), QStringLiteral("app.exportFile")},
        {QStringLiteral("exportMarkers"), QStringLiteral("app.exportMarkers")},
        {QStringLiteral("exportMixdown"), QStringLiteral("app.exportMixdown.session")},
        {QStringLiteral("collectSession"), QStringLiteral("app.collectSession")},
        {QStringLiteral("importRaw"), QStringLiteral("app.importRaw")},
        {QStringLiteral("relinkMedia"), QStringLiteral("app.relinkMedia")},
    };
    if (id == QLatin1String("insertFiles")) {
        insertFiles({});
        return;
    }
    QAction *action = m_actions.value(dialogActions.value(id, id));
    if (!action) {
        qWarning("MainWindow::openDialog: no dialog is registered for \"%s\"", id.toUtf8().constData());
        return;
    }
    action->trigger();
}

void MainWindow::refreshActions()
{
    if (m_closing || m_actions.isEmpty())
        return;
    services::OpenItem *item = m_session->activeItem();
    services::WaveItem *wave = m_session->activeWaveItem();
    services::SessionItem *session = m_session->activeSessionItem();
    const bool idle = item && !item->isBusy();
    const auto enable = [this](const char *id, bool on) {
        if (QAction *action = m_actions.value(QLatin1String(id)))
            action->setEnabled(on);
    };
    enable("app.close", item);
    enable("app.closeAll", !m_session->items().isEmpty());
    enable("app.save", idle);
    enable("app.saveAs", idle);
    enable("app.revert", idle && !item->filePath().isEmpty());
    enable("app.saveSelectionAs", wave && !wave->isBusy() && wave->selection()->state().range.length > 0);
    enable("app.saveTemplate", session);
    enable("app.collectSession", session && !session->isBusy());
    enable("app.exportFile", wave && !wave->isBusy());
    enable("app.exportMarkers", wave && !wave->isBusy());
    enable("app.exportMixdown.session", session && !session->isBusy());
    enable("app.exportMixdown.timeSelection", session && !session->isBusy());
    enable("app.exportMixdown.selectedClips", session && !session->isBusy());
    enable("app.relinkMedia", session && !session->missingMedia().isEmpty());
}

void MainWindow::refreshUndoActions()
{
    // The undo and redo commands belong to the editors, which follow their documents.
}

} // namespace cv::ui
