#pragma once

#include "ui/update/UpdateDownloader.h"
#include "ui/update/UpdateFeed.h"
#include "ui/update/UpdateInstaller.h"

#include <QObject>
#include <QPointer>

class QProgressDialog;
class QPushButton;

namespace cv::update {
class UpdateChecker;
}

namespace cv::ui {

class MainWindow;

// The window's side of updates: when checks run (daily in the background when allowed and
// "updates/autoCheck" is on, and when the user asks), what the user is told, and how an
// accepted update is downloaded under a progress dialog, verified, and installed once the
// window has closed. Background answers only show the status-bar indicator or a log line;
// the user's own check is answered by a notice.
//
// Main thread only.
class UpdateNotices : public QObject
{
    Q_OBJECT
public:
    UpdateNotices(MainWindow &window, update::UpdateChecker *checker, QPushButton *indicator);

    // Replaces starting the platform's installer, so a test captures it.
    update::UpdateInstaller::Launcher launcher;
    // Where packages are downloaded; empty: the downloader's own folder.
    QString downloadFolder;

    void setUpdateChecksAllowed(bool allowed);
    void applyUpdateSchedule();
    // The feed of "updates/channel", unless CORVANE_UPDATE_FEED names one.
    void applyFeedChoice();
    void checkForUpdatesNow();

    void onUpdateAvailable(const update::UpdateInfo &info);
    void onUpToDate(const QString &latestVersion);
    void onUpdateCheckFailed(const QString &error);
    void onIndicatorClicked();
    void showUpdateAvailable(const update::UpdateInfo &info);
    void downloadUpdate(const update::UpdateInfo &info);
    void onUpdateInstallFailed(const QString &reason);

    const update::UpdateInfo &latestUpdate() const { return m_latestUpdate; }
    bool isManualCheckPending() const { return m_manualCheckPending; }
    update::UpdateDownloader *downloader() const { return m_downloader.data(); }

private:
    void onUpdateDownloaded(const QString &filePath, const update::UpdateInfo &info,
                            update::UpdateDownloader *downloader, QProgressDialog *progress);

    MainWindow &m_window;
    update::UpdateChecker *m_checker;
    QPushButton *m_indicator;
    bool m_checksAllowed = false;
    bool m_manualCheckPending = false;
    update::UpdateInfo m_latestUpdate;
    QPointer<update::UpdateDownloader> m_downloader;
};

} // namespace cv::ui
