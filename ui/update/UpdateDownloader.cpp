/*
 * Streams an update package to disk and hands out its path once the file is complete. start()
 * clears the previous download, vets the offer, opens a QSaveFile and sends the request;
 * onReadyRead() appends what arrives and onDownloadFinished() commits it. While m_reply is set,
 * m_file is open for it, and the failure paths drop the reply before the file so that no late
 * signal writes to a closed one. The digest is compared separately, when verifyDownloadedFile() is
 * called after completion.
 */
#include "ui/update/UpdateDownloader.h"

#include "services/AppFolders.h"
#include "ui/update/UpdateInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

namespace cv::update {

namespace {

const QString writeFailed = QStringLiteral("Failed to write update file");

// The package types a desktop knows how to open; any other address gets no suffix.
QString packageSuffix(const QUrl &url)
{
    static const char *const suffixes[] = {".deb", ".rpm", ".AppImage", ".tar.gz", ".tar.xz", ".zip"};
    // fileName() leaves out the query, so "app.DEB?id=1" gives ".deb", in the table's spelling.
    const QString name = url.fileName(QUrl::FullyDecoded);
    for (const char *suffix : suffixes)
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return QLatin1String(suffix);
    return QString();
}

// The folder holds packages about to be installed: only this user may put files there.
bool makePrivateFolder(const QString &folder)
{
    // mkpath() also succeeds for a folder that already exists, so its permissions are narrowed
    // again on each download.
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

UpdateDownloader::UpdateDownloader(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_folder(defaultDownloadFolder())
{
}

UpdateDownloader::~UpdateDownloader()
{
    // m_reply is null once a package is complete, which is how a finished file is told from a
    // partial one.
    if (m_reply) {
        dropReply();
        m_file.reset();
        m_filePath.clear();
    }
}

QString UpdateDownloader::defaultDownloadFolder()
{
    return QDir(services::tempFolder()).filePath(QStringLiteral("corvane-updates"));
}

QString UpdateDownloader::packageFileName(const UpdateInfo &info)
{
    if (!isValidSha256(info.sha256))
        return QString();
    // Lower case gives one file name for a digest, whichever case the feed wrote it in.
    return QStringLiteral("wavelark-update-") + info.sha256.toLower() + packageSuffix(info.url);
}

void UpdateDownloader::dropReply()
{
    QNetworkReply *reply = m_reply.data();
    m_reply = nullptr;
    if (!reply)
        return;
    // abort() emits finished() synchronously, so the slots are disconnected first. The reply may
    // be the sender of the signal being handled, hence deleteLater() instead of delete.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void UpdateDownloader::cancel()
{
    dropReply();
    m_file.reset(); // an uncommitted file leaves nothing behind
    // This also removes a completed package, so call it only when nothing needs that file any
    // longer.
    if (!m_filePath.isEmpty() && QFileInfo::exists(m_filePath))
        QFile::remove(m_filePath);
    m_filePath.clear();
}

void UpdateDownloader::start(const UpdateInfo &info)
{
    // The previous package goes even if the new offer is then refused. Refusals are emitted before
    // start() returns, so connect to downloadFailed beforehand.
    cancel();
    m_info = info;
    const QString refused = checkUpdateUrl(info.url);
    if (!refused.isEmpty()) {
        emit downloadFailed(refused);
        return;
    }
    const QString name = packageFileName(info);
    if (name.isEmpty()) {
        emit downloadFailed(QStringLiteral("The update has no valid SHA-256 digest; it is not downloaded."));
        return;
    }
    m_filePath = QDir(m_folder).filePath(name);
    // QSaveFile leaves an existing target alone until commit(), so an old package would otherwise
    // stay at this path during the transfer and after a failed one.
    if (QFileInfo::exists(m_filePath))
        QFile::remove(m_filePath);
    // The temporary file is created by open() in the target's folder, so the folder has to be made
    // first; the order of the condition below sees to that.
    m_file = std::make_unique<QSaveFile>(m_filePath);
    // Unbuffered, so a write that does not reach the disk shows at the write that made it.
    if (!makePrivateFolder(m_folder) || !m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_file.reset();
        m_filePath.clear();
        emit downloadFailed(writeFailed);
        return;
    }
    QNetworkRequest request(info.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &UpdateDownloader::onDownloadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::onDownloadFinished);
}

void UpdateDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    // total is -1 when the server does not tell the size.
    emit downloadProgress(received, total);
}

bool UpdateDownloader::writeAvailable()
{
    const QByteArray chunk = m_reply->readAll();
    // An empty read counts as success; a short write, or -1 for an error, does not. Callers make
    // sure that m_reply and m_file are set.
    return chunk.isEmpty() || m_file->write(chunk) == chunk.size();
}

void UpdateDownloader::failWrite()
{
    dropReply();
    m_file.reset();
    m_filePath.clear();
    // Emitted last, when everything is reset, so a slot may call start() again.
    emit downloadFailed(writeFailed);
}

void UpdateDownloader::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    // Error pages are not packages: their bodies are not written.
    if (m_reply->error() != QNetworkReply::NoError)
        return;
    if (!writeAvailable())
        failWrite();
}

void UpdateDownloader::onDownloadFinished()
{
    if (!m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        // The text is copied before dropReply() lets go of the reply.
        const QString error = m_reply->errorString();
        dropReply();
        cancel();
        emit downloadFailed(error);
        return;
    }
    // Bytes that came after the last readyRead are written first; commit() then renames the
    // temporary file to its final name.
    if (!writeAvailable() || !m_file->commit()) {
        failWrite();
        return;
    }
    m_file.reset();
    QNetworkReply *reply = m_reply.data();
    m_reply = nullptr;
    reply->deleteLater();
    emit downloadComplete(m_filePath);
}

bool UpdateDownloader::verifyDownloadedFile() const
{
    // False during a transfer too: the path is already set, but no file exists there before
    // commit().
    if (m_filePath.isEmpty() || !QFileInfo::exists(m_filePath))
        return false;
    return isValidSha256(m_info.sha256) && UpdateInstaller::fileMatchesSha256(m_filePath, m_info.sha256);
}

} // namespace cv::update
