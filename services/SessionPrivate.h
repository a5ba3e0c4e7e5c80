#pragma once

// Private to the services library: the services Session's own data, shared by the source
// files that each hold one part of the Session (items and work, opening, saving, session
// files, media, markers, recovery).

#include "services/AnalysisService.h"
#include "services/BatchProcessor.h"
#include "services/BlockStoreImpl.h"
#include "services/Clipboards.h"
#include "services/EffectApplier.h"
#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/MediaBrowserService.h"
#include "services/MultitrackService.h"
#include "services/PeakStore.h"
#include "services/Preferences.h"
#include "services/PresetStore.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace cv::services {

// Messages of the Session, translated in its context.
inline QString sessionText(const char *text)
{
    return QCoreApplication::translate("cv::services::Session", text);
}
inline QString sessionText(const char *text, int n)
{
    return QCoreApplication::translate("cv::services::Session", text, nullptr, n);
}

// A spec's own tags count only when one of the seven texts is set.
inline bool hasTextTags(const model::Metadata &metadata)
{
    return !metadata.title.isEmpty() || !metadata.artist.isEmpty() || !metadata.album.isEmpty()
           || !metadata.track.isEmpty() || !metadata.year.isEmpty() || !metadata.genre.isEmpty()
           || !metadata.comment.isEmpty();
}

// Why a file that audio still reads is not written over.
inline QString stillInUseText(const QString &path)
{
    return sessionText("\"%1\" is still in use and could not be kept for undo: save under another name or raise the "
                       "undo-preserve limit.")
        .arg(QFileInfo(path).fileName());
}

// The media of a session being read, as they are on disk, each file read once: a session
// file may claim any length, rate or size for a medium, and its clips are held to what the
// file really holds. A medium that is not there keeps what the session stored.
class MediaOnDisk
{
public:
    // For model::Session::load; lives as long as this object.
    model::MediaProbe probe();
    // Reads, off the window's thread, every file medium that the session file names (and what
    // a damaged file's salvage names), each file opened once, so that a load through probe()
    // afterwards opens none: a medium not read here then keeps what the session stored. Stops
    // between media once the job is cancelled.
    void readAhead(const QByteArray &bytes, const QString &baseFolder, JobContext &context);
    // One warning for each media file that exists but is not audio this program reads,
    // naming it and the reason.
    QStringList warnings() const { return m_warnings; }

private:
    void read(model::MediaRef &media);

    QHash<QString, model::MediaRef> m_audio; // by path, the records of files read as audio
    bool m_readAhead = false;
    QSet<QString> m_notAudio;
    QStringList m_warnings;
};

namespace detail {
enum class SaveMode { Save = 0, SaveAs = 1, Export = 2 };
}

// The file of a template name, cleaned as saving a template cleans names; empty when the
// path would lie outside the Templates folder.
QString templateFilePath(const QString &name);

struct Session::Private {
    explicit Private(Session *owner) : q(owner) {}

    Session *q;

    // Owned services, in the order they are made; the destructor takes them down in
    // its own order.
    std::unique_ptr<Preferences> preferences;
    // Shared with holders that may outlive the Session: the engine host's player can hold
    // readers of its blocks until the host goes.
    std::shared_ptr<BlockStoreImpl> blockStore;
    std::unique_ptr<JobQueue> jobQueue;
    std::unique_ptr<PeakStore> peakStore;
    std::unique_ptr<Clipboards> clipboards;
    std::unique_ptr<PresetStore> presetStore;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<WaveEditor> waveEditor;
    std::unique_ptr<EffectApplier> effectApplier;
    std::unique_ptr<MultitrackService> multitrack;
    std::unique_ptr<AnalysisService> analysis;
    std::unique_ptr<BatchProcessor> batch;
    std::unique_ptr<MediaBrowserService> mediaBrowser;

    QList<OpenItem *> items; // tab order, owned
    OpenItem *active = nullptr;
    // Items whose removal has begun: removing one again would delete it twice.
    QSet<OpenItem *> closing;
    int untitledFiles = 0;
    int untitledSessions = 0;
    EngineLinks links;

    struct Operation {
        QPointer<OpenItem> item;
        std::function<void()> cancel;
    };
    struct JobBinding {
        std::function<OpResult(const JobResult &)> done;
        QPointer<OpenItem> item;
    };
    QHash<int, Operation> operations;
    int nextOperationId = -1;
    QHash<int, JobBinding> jobs;
    QHash<int, OpResult> results;
    QHash<int, media::WriteResult> written; // by job, for the jobs that wrote a file
    QHash<int, QPointer<OpenItem>> openedInBackground; // by job
    OpResult lastResult;
    QTimer autosaveTimer;
    bool autosaveDisabled = false;
    bool peakViewsDisabled = false;
    bool recentFilesDisabled = false;

    bool isOpen(const OpenItem *item) const;
    bool isOpenWave(const WaveItem *item) const;
    // The item to a tab of its own: registered with this process's recovery lock,
    // announced, made active.
    void addItem(OpenItem *item, bool activate = true);
    // Cancels and awaits the item's jobs, drops its recovery data and deletes it.
    void removeItem(OpenItem *item);
    void jobFinished(int id, const JobResult &result);
    // A new item, not yet in the list: its document reads through the block store and
    // it has a peak view.
    WaveItem *newWaveItem();
    SessionItem *newSessionItem();
    void noteRecentFile(const QString &path);
    // Steps of open() for a session file, from its bytes and its media as `media` reads them.
    OpResult openSessionFile(const QString &file, const QByteArray &bytes, MediaOnDisk &media, OpenItem **item,
                             bool activate);
    OpResult saveAndWait(OpenItem *item);
    // Whether an open session other than `except` plays the file, or a block of an open
    // document reads it.
    bool mediaInUse(const QString &path, const OpenItem *except = nullptr) const;
    // Deletes the files an untitled session wrote into its folder in the data folder
    // (bounces, inserted documents, recordings), then the folder when it is empty. Files
    // still in use stay; a link is removed, never followed.
    void removeUnsavedMedia(const QString &itemId) const;

    // Saving audio files.
    int startSave(WaveItem *item, const QString &target, media::ExportSpec spec, detail::SaveMode mode,
                  model::FrameRange range, bool whole, bool withMarkers = true,
                  const EffectRequest *render = nullptr);
    void mediaFileChanged(const QString &path);
    // Whether an open file other than `item` (its history or its recovery snapshot) or a
    // clipboard holds one of the blocks.
    bool heldElsewhere(const WaveItem *item, const QList<core::Id> &blocks) const;

    // Saving sessions: why the item's session may not be written to `target` (an absolute,
    // cleaned session file), checked before anything of the save is written; empty when
    // it may.
    QString sessionTargetRefusal(const SessionItem *item, const QString &target) const;

    // Recovery.
    void restartAutosaveTimer();
    bool writeRecoverySnapshot(OpenItem *item, QString *message);
    // Writes the snapshot and announces the outcome; a failure's message joins `failures`.
    void autosaveItem(OpenItem *item, QStringList *failures);
    // Whether the item's snapshot was written before a block moved to another file (a save
    // over a file that the item's audio reads): it may name audio that is no longer there.
    bool snapshotBehindMoves(const OpenItem *item) const;
    // Rewrites at once the snapshots that name a moved source, so that a crash before the
    // next autosave finds the audio where it is now.
    void rewriteMovedSnapshots();
    void dropRecovery(OpenItem *item);
    void releaseRecovery(OpenItem *item);
    void releaseRecoveryBlocks(WaveItem *item);
    void writeItemLock(OpenItem *item) const;
};

} // namespace cv::services
