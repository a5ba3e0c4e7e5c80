/*
 * Connects the update checker's answers to the user and carries an accepted update through
 * download, verification and installation. Whether an answer opens a notice or stays in the
 * background depends on one flag, set by the user's own check and cleared by the next answer. An
 * accepted prompt starts a downloader with a progress dialog; its completion leads to the
 * integrity check, then the install question, then closing the window, and only after that to the
 * installer. Each step returns early when it fails or is declined, so the later ones do not run.
 */
#include "ui/shell/UpdateNotices.h"

#include "services/Preferences.h"
#include "ui/shell/MainWindow.h"
#include "ui/update/UpdateChecker.h"
#include "ui/update/UpdateDownloader.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>

namespace cv::ui {

namespace {

// A progress dialog reports canceled when it is closed, which would cancel (and delete) the
// download it is closed for.
void closeProgress(QProgressDialog *progress)
{
    // Callers pass a guarded pointer's value, which is null once the user has canceled and the
    // dialog has been deleted.
    if (!progress)
        return;
    QObject::disconnect(progress, &QProgressDialog::canceled, nullptr, nullptr);
    progress->close();
    progress->deleteLater();
}

} // namespace

UpdateNotices::UpdateNotices(MainWindow &window, update::UpdateChecker *checker, QPushButton *indicator)
    : QObject(&window), m_window(window), m_checker(checker), m_indicator(indicator)
{
    // Only the beta channel needs a call here; otherwise the checker keeps the feed it came with.
    if (qEnvironmentVariable("CORVANE_UPDATE_FEED").isEmpty()
        && m_window.preferences()->value(QStringLiteral("updates/channel")).toString() == QLatin1String("beta"))
        m_checker->setFeed(update::channelFeed(1));
    connect(checker, &update::UpdateChecker::updateAvailable, this, &UpdateNotices::onUpdateAvailable);
    connect(checker, &update::UpdateChecker::upToDate, this, &UpdateNotices::onUpToDate);
    connect(checker, &update::UpdateChecker::updateCheckFailed, this, &UpdateNotices::onUpdateCheckFailed);
    connect(indicator, &QPushButton::clicked, this, &UpdateNotices::onIndicatorClicked);
}

void UpdateNotices::setUpdateChecksAllowed(bool allowed)
{
    m_checksAllowed = allowed;
    applyUpdateSchedule();
}

void UpdateNotices::applyUpdateSchedule()
{
    // A missing preference counts as on, so background checks are opt-out; they still need
    // m_checksAllowed, which starts false.
    const bool autoCheck = m_window.preferences()->value(QStringLiteral("updates/autoCheck"), true).toBool();
    const update::AutoCheckSchedule schedule = update::autoCheckSchedule(m_checksAllowed, autoCheck);
    // Only a change of on or off touches the timers, so applying unchanged preferences does
    // not restart the countdown.
    if (m_checker->isScheduled() != schedule.enabled)
        m_checker->setSchedule(schedule);
}

void UpdateNotices::applyFeedChoice()
{
    if (!qEnvironmentVariable("CORVANE_UPDATE_FEED").isEmpty())
        return;
    const bool beta = m_window.preferences()->value(QStringLiteral("updates/channel")).toString() == QLatin1String("beta");
    // Unlike the constructor, this sets the feed for either choice, so that leaving the beta
    // channel takes effect in a running program.
    m_checker->setFeed(update::channelFeed(beta ? 1 : 0));
}

void UpdateNotices::checkForUpdatesNow()
{
    // Set before the check starts, so that even an answer arriving during checkNow() is treated as
    // the user's own.
    m_manualCheckPending = true;
    m_window.statusBar()->showMessage(MainWindow::tr("Checking for updates..."), 3000);
    m_checker->checkNow();
}

void UpdateNotices::onUpdateAvailable(const update::UpdateInfo &info)
{
    // Kept for the indicator, whose click comes later and carries no update information.
    m_latestUpdate = info;
    if (m_manualCheckPending) {
        m_manualCheckPending = false;
        showUpdateAvailable(info);
        return;
    }
    m_indicator->setText(MainWindow::tr("Update available: %1").arg(info.version));
    m_indicator->setToolTip(MainWindow::tr("Wavelark %1 is available. Click to see what's new and update.").arg(info.version));
    m_indicator->setAccessibleName(m_indicator->text());
    m_indicator->show();
}

void UpdateNotices::onUpToDate(const QString &)
{
    // A background check that finds nothing new stays silent and leaves the indicator as it was.
    if (!m_manualCheckPending)
        return;
    m_manualCheckPending = false;
    m_window.ask({QStringLiteral("updateUpToDate"), MainWindow::tr("Check for Updates"),
                  MainWindow::tr("You're up to date. Wavelark %1 is the latest version.")
                      .arg(QCoreApplication::applicationVersion()),
                  QString(), {MainWindow::tr("OK")}, 0, -1, QMessageBox::Information});
}

void UpdateNotices::onUpdateCheckFailed(const QString &error)
{
    if (!m_manualCheckPending) {
        qInfo("Background update check failed: %s", error.toUtf8().constData());
        return;
    }
    m_manualCheckPending = false;
    m_window.ask({QStringLiteral("updateCheckFailed"), MainWindow::tr("Check for Updates"),
                  MainWindow::tr("Couldn't contact the update server. Please try again later."), error,
                  {MainWindow::tr("OK")}, 0, -1, QMessageBox::Warning});
}

void UpdateNotices::onIndicatorClicked()
{
    // The version is empty until a check has reported an update, so there is nothing to show
    // before then.
    if (!m_latestUpdate.version.isEmpty())
        showUpdateAvailable(m_latestUpdate);
}

void UpdateNotices::showUpdateAvailable(const update::UpdateInfo &info)
{
    // Both texts keep their %1 until the version is filled in below, so a translation may place it
    // freely.
    const QString text = info.mandatory ? MainWindow::tr("Wavelark %1 is available. This update is required.")
                                        : MainWindow::tr("Wavelark %1 is available.");
    // The notes come from the feed: the prompt shows them as plain text.
    const int answer = m_window.ask({QStringLiteral("updatePrompt"), MainWindow::tr("Update Available"),
                                     text.arg(info.version), info.notes,
                                     {MainWindow::tr("Download and Install"), MainWindow::tr("Later")}, 0, -1,
                                     QMessageBox::Information});
    // The answer is the index of the chosen button: 0 is "Download and Install". Anything else
    // leaves the indicator as it is, so a visible one can reopen the prompt.
    if (answer != 0)
        return;
    m_indicator->hide();
    downloadUpdate(info);
}

void UpdateNotices::downloadUpdate(const update::UpdateInfo &info)
{
    // One download is tracked at a time: an earlier one is canceled before it is replaced.
    // Deletion waits for the event loop, as the old object may still be delivering a signal.
    if (m_downloader) {
        m_downloader->cancel();
        m_downloader->deleteLater();
    }
    auto *downloader = new update::UpdateDownloader(&m_window);
    if (!downloadFolder.isEmpty())
        downloader->setDownloadFolder(downloadFolder);
    m_downloader = downloader;

    auto *progress = new QProgressDialog(&m_window);
    progress->setObjectName(QStringLiteral("updateDownload"));
    progress->setWindowTitle(MainWindow::tr("Downloading Update"));
    progress->setLabelText(MainWindow::tr("Downloading Wavelark %1...").arg(info.version));
    progress->setCancelButtonText(MainWindow::tr("Cancel"));
    progress->setRange(0, 100);
    progress->setWindowModality(Qt::WindowModal);
    // With the defaults, the dialog would reset and hide itself on reaching 100, before the
    // completion signal is handled. It stays until closeProgress() or a cancel ends it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Shows the dialog without Qt's usual wait to see whether the work takes long.
    progress->setMinimumDuration(0);
    progress->setValue(0);
    // The dialog can be deleted while the downloader lives on, so the handlers hold this guard,
    // which turns null by itself, instead of the raw pointer.
    QPointer<QProgressDialog> guard(progress);
    connect(progress, &QProgressDialog::canceled, downloader, [downloader, guard] {
        downloader->cancel();
        if (guard)
            guard->deleteLater();
    });
    connect(downloader, &update::UpdateDownloader::downloadProgress, progress, [guard](qint64 received, qint64 total) {
        if (!guard)
            return;
        if (total <= 0) {
            guard->setRange(0, 0); // no length: a busy bar
            return;
        }
        // Puts back the range in case an earlier report without a length made the bar busy.
        // Multiplying first keeps the fraction in whole numbers: 50 of 200 bytes gives 5000 / 200
        // = 25, whereas 50 / 200 would already be 0.
        guard->setRange(0, 100);
        guard->setValue(int(received * 100 / total));
    });
    connect(downloader, &update::UpdateDownloader::downloadFailed, this, [this, guard](const QString &error) {
        closeProgress(guard);
        m_window.ask({QStringLiteral("updateDownloadFailed"), MainWindow::tr("Update"),
                      MainWindow::tr("The update could not be downloaded."), error, {MainWindow::tr("OK")}, 0, -1,
                      QMessageBox::Warning});
    });
    // The update's details are captured by value, so a later check that replaces m_latestUpdate
    // cannot change the version or hash this download is handled with.
    connect(downloader, &update::UpdateDownloader::downloadComplete, this,
            [this, info, downloader, guard](const QString &filePath) {
                onUpdateDownloaded(filePath, info, downloader, guard.data());
            });
    progress->show();
    // Started last, once the handlers are connected and the dialog is up, so that an early failure
    // or progress report is not missed.
    downloader->start(info);
}

void UpdateNotices::onUpdateDownloaded(const QString &filePath, const update::UpdateInfo &info,
                                       update::UpdateDownloader *downloader, QProgressDialog *progress)
{
    // The window-modal progress dialog goes before any question is asked. Closing it through the
    // helper also keeps its canceled signal from reaching the downloader, which is still needed
    // for the verification.
    closeProgress(progress);
    // Checked before the user is offered the installation; a file that fails is never passed to
    // the installer.
    if (!downloader->verifyDownloadedFile()) {
        m_window.ask({QStringLiteral("updateVerificationFailed"), MainWindow::tr("Update"),
                      MainWindow::tr("The downloaded update failed its integrity check and will not be installed."),
                      QString(), {MainWindow::tr("OK")}, 0, -1, QMessageBox::Warning});
        downloader->cancel();
        return;
    }
    const int answer = m_window.ask({QStringLiteral("updateInstall"), MainWindow::tr("Install Update"),
                                     MainWindow::tr("Wavelark %1 has been downloaded and verified.").arg(info.version),
                                     MainWindow::tr("Install it now? Wavelark will close so the installer can run."),
                                     {MainWindow::tr("Install Now"), MainWindow::tr("Not Now")}, 0, -1,
                                     QMessageBox::Question});
    // "Not Now" ends here without canceling the downloader, and nothing is launched.
    if (answer != 0)
        return;
    // The close may be refused (unsaved work the user keeps): then nothing is installed.
    if (!m_window.close())
        return;
    auto *installer = new update::UpdateInstaller(&m_window);
    // Handed over before launch(), as is the failure handler, so that both are in place when the
    // start is attempted.
    installer->launcher = launcher;
    connect(installer, &update::UpdateInstaller::launchFailed, this, &UpdateNotices::onUpdateInstallFailed);
    installer->launch(filePath, info.sha256, true);
}

void UpdateNotices::onUpdateInstallFailed(const QString &reason)
{
    // The main window has already accepted its close by this point, which is why the text asks the
    // user to start the program again.
    m_window.ask({QStringLiteral("updateInstallFailed"), MainWindow::tr("Update"),
                  MainWindow::tr("The installer could not be started."),
                  reason + QStringLiteral("\n\n") + MainWindow::tr("Start Wavelark again to keep working."),
                  {MainWindow::tr("OK")}, 0, -1, QMessageBox::Warning});
}

} // namespace cv::ui
