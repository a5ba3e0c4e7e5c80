#pragma once

#include "core/AudioBuffer.h"
#include "media/AudioFileInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace cv::media {

// File extensions (lower case) that count as audio, video containers with audio included.
const QStringList &audioExtensions();

// The audio files of a folder, sorted by whole path ignoring case. Side files of
// unfinished writes (names beginning with ".~") and hidden files are left out. An
// unreadable folder gives an empty list.
QStringList listAudioFiles(const QString &folder, bool recursive);

// Probes a list of files one after another on a thread of its own and reports each
// result, valid or not, through fileProbed; finished follows the last one, also after
// a stop. Signals come from the probe thread. start and stop belong to the owner's thread.
class FolderProbe : public QObject
{
    Q_OBJECT

public:
    explicit FolderProbe(QObject *parent = nullptr);
    ~FolderProbe() override;

    // Stops a running probe, then probes a copy of paths.
    void start(const QStringList &paths);
    // Waits at most for the probe of one file. Signals already posted stay queued.
    void stop();

signals:
    void fileProbed(cv::media::AudioFileInfo info);
    void finished();

private:
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
};

// A decoded excerpt of a file for preview playback.
struct PreviewAudio {
    bool ok = false;
    QString error;
    core::AudioBuffer audio;
    int sampleRate = 0;
};

// Decodes lengthSeconds (at least one frame) from startSeconds on. Keeps no state; any thread.
PreviewAudio readPreviewAudio(const QString &path, double startSeconds, double lengthSeconds);

} // namespace cv::media
