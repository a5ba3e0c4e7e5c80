#pragma once

#include "ui/update/UpdateFeed.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

namespace cv::update {

// Downloads the package of an offered update into a private folder of the user's and checks
// its SHA-256 digest. The body is streamed into a file that appears under its final name only
// when the whole package was written; a write that fails ends the download at once and leaves
// no file. The file's name is made here from the digest, never from the feed's address or
// version, so nothing from the feed decides where a file lands.
//
// Every failure gives exactly one downloadFailed; a cancelled download gives nothing more.
// Destroying a downloader ends a download in flight; a completed package stays, because an
// installer started from it may still be reading it.
//
// Main thread only; the transfer runs through the event loop.
class UpdateDownloader : public QObject
{
    Q_OBJECT
public:
    explicit UpdateDownloader(QObject *parent = nullptr);
    ~UpdateDownloader() override;

    // "corvane-updates" inside the program's own temporary folder.
    static QString defaultDownloadFolder();
    // "wavelark-update-" and the lower-case digest, with the package's suffix when it is one
    // of the known package types (".deb", ".rpm", ...); empty without a valid digest.
    static QString packageFileName(const UpdateInfo &info);

    void setDownloadFolder(const QString &folder) { m_folder = folder; }
    // Idle time after which the transfer is given up; 30 s unless a test shortens it.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

    const QString &filePath() const { return m_filePath; }
    void start(const UpdateInfo &info);
    // Stops a download in flight and removes the file at filePath.
    void cancel();
    // The file exists and its digest is the offer's.
    bool verifyDownloadedFile() const;

signals:
    void downloadProgress(qint64 received, qint64 total);
    void downloadComplete(QString filePath);
    void downloadFailed(QString error);

private slots:
    void onDownloadProgress(qint64 received, qint64 total);
    void onReadyRead();
    void onDownloadFinished();

private:
    void dropReply();
    bool writeAvailable();
    void failWrite();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    UpdateInfo m_info;
    QString m_folder;
    QString m_filePath;
    int m_transferTimeoutMs = 30000;
};

} // namespace cv::update
