#pragma once

#include "media/AudioFileInfo.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace cv::services {

class Session;

// Backs the media browser: lists one folder (its subfolders, then its audio files), probes
// the files in the background and reports each result as it arrives, and previews the start
// of a file through the session's preview engine at a volume kept in the settings
// ("mediaBrowser/volume"). Created and owned by the services Session.
//
// Main thread only. Probing runs on the probe's thread and decoding as a parallel job;
// a new folder drops every result of the old one still on its way, and every new preview
// or stop makes the result of an older decode harmless.
class MediaBrowserService : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        QString path; // absolute, cleaned
        QString name;
        bool isFolder = false;
        bool probed = false;
        media::AudioFileInfo info; // default until probed; a file that cannot be read has its error here
    };

    explicit MediaBrowserService(Session *session, QObject *parent = nullptr);
    ~MediaBrowserService() override;

    QString folder() const;
    const QList<Entry> &entries() const;
    bool isProbing() const;
    void setFolder(const QString &path);

    // Plays the first 30 seconds of the file.
    void preview(const QString &path, bool loop);
    void stopPreview();
    // The file being previewed (or decoded for it); empty when none.
    QString previewPath() const;
    // Linear gain 0..2.
    double previewVolume() const;
    void setPreviewVolume(double volume);

signals:
    void folderChanged(const QString &folder);
    void entryProbed(int index);
    void probeFinished();
    void previewStarted(const QString &path);
    void previewFailed(const QString &path, const QString &message);
    void previewVolumeChanged(double volume);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void fileProbed(const media::AudioFileInfo &info);
    void probeDone();
};

} // namespace cv::services
