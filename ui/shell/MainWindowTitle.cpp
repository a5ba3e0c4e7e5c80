/*
 * Keeps the window title in step with the active item, takes the window through closing, and
 * accepts files from drops and from messages of another instance. Both file routes end in
 * openFiles. closeEvent runs in stages that can still be called off until closeAllItems succeeds;
 * after that it stops playback and jobs and sets m_closing, which makes the window's update
 * methods return early.
 */
#include "ui/shell/MainWindow.h"

#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/shell/Startup.h"
#include "ui/shell/UpdateNotices.h"
#include "ui/shell/Workspaces.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace cv::ui {

void MainWindow::updateWindowTitle()
{
    if (m_closing)
        return;
    const QString product = tr("Corvane Wavelark");
    services::OpenItem *item = m_activeItem.data();
    if (!item) {
        setWindowTitle(product);
        return;
    }
    auto *session = qobject_cast<services::SessionItem *>(item);
    const QString modified = item->isModified() ? QStringLiteral("*") : QString();
    const QString readOnly = session && session->isReadOnly() ? tr(" [Read-Only]") : QString();
    // All four parts go in through one arg() call, so a percent sign in a file name stays as it
    // is. A modified read-only session named Mix starts the title with "Mix* [Read-Only]".
    setWindowTitle(QStringLiteral("%1%2%3 – %4").arg(item->displayName(), modified, readOnly, product));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // Recording ends and pending openings are cancelled before the queue is asked whether it is
    // busy, so that the question below is about other work. The openings are walked in a copy, as
    // m_openings may change while they are cancelled.
    if (m_engineHost && m_engineHost->recording()->isRecording())
        m_engineHost->recording()->stop();
    // A session still reading its media has nothing to lose: its opening ends now, whatever
    // the disk still holds, and is no work to ask about.
    for (const int opening : QSet<int>(m_openings))
        m_session->cancelOperation(opening);
    if (m_session->jobQueue()->isBusy()) {
        const int answer = ask({QStringLiteral("closeWhileBusy"), tr("Still Working"),
                                tr("Wavelark is still working (saving, exporting or processing)."),
                                tr("Closing now stops it; a file being written is removed."),
                                {tr("Stop and Close"), tr("Keep Working")}, 1, -1, QMessageBox::Warning});
        // Answer 0 is the first button, Stop and Close; any other answer keeps the window open.
        if (answer != 0) {
            event->ignore();
            return;
        }
    }
    // Geometry and layout are stored while the items are still open, so they describe the window
    // as the user left it. They stay stored even if closeAllItems then calls the close off.
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/state"), m_workspaces->saveLayout());
    preferences()->setCurrentWorkspace(m_workspaces->current());
    preferences()->sync();
    settings.sync();

    if (!closeAllItems()) {
        event->ignore();
        return;
    }
    if (m_engineHost)
        m_engineHost->transport()->stop();
    // Jobs are cancelled only once closing is certain, so calling it off at the items leaves them
    // running.
    m_session->jobQueue()->cancelAll();
    panels::closeFloatingWindows();
    m_closing = true;
    event->accept();
}

QStringList MainWindow::localFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(event->proposedAction());
        event->accept();
    }
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->setDropAction(event->proposedAction());
    event->accept();
    // Opened after the drop has returned, so the drag source is not held while files load.
    QTimer::singleShot(0, this, [this, paths] {
        // localFiles lets folders through, since they too are local URLs; isFile drops them here,
        // along with paths that no longer exist.
        QStringList files;
        for (const QString &path : paths)
            if (QFileInfo(path).isFile())
                files.append(path);
        if (!files.isEmpty())
            openFiles(files);
    });
}

void MainWindow::handleInstanceMessage(const QStringList &arguments)
{
    // Just the minimized bit is cleared, so a maximized window comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    const QStringList files = fileArguments(arguments);
    if (!files.isEmpty())
        openFiles(files);
}

void MainWindow::setUpdateChecksAllowed(bool allowed)
{
    m_updates->setUpdateChecksAllowed(allowed);
}

void MainWindow::checkForUpdatesNow()
{
    m_updates->checkForUpdatesNow();
}

} // namespace cv::ui
