#pragma once

#include "core/AudioSource.h"
#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "media/AudioReader.h"
#include "media/ExportWriter.h"
#include "media/ExportSpec.h"
#include "model/AudioFragment.h"
#include "model/FrameRange.h"
#include "model/SessionData.h"
#include "services/EngineLinks.h"
#include "services/JobQueue.h"
#include "services/OpResult.h"
#include "services/RecoveryLocks.h"
#include "services/SessionRenderer.h"
#include "services/WaveItem.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::services {

class AnalysisService;
class BatchProcessor;
class BlockStoreImpl;
class Clipboards;
class EffectApplier;
struct EffectRequest;
class Favorites;
class MediaBrowserService;
class MultitrackService;
class OpenItem;
class PeakStore;
class Preferences;
class PresetStore;
class SessionItem;
class WaveEditor;
struct DocOp;

// What a new audio file is made of; an empty name makes an untitled one.
struct NewFileSettings {
    QString name;
    int sampleRate = 48000;
    int channels = 2;
    int bitDepth = 24;
    bool floatSamples = false;
};

// What a new multitrack session is made of; an empty template name makes it from scratch.
struct NewSessionSettings {
    QString name;
    int sampleRate = 48000;
    int bitDepth = 32;
    core::ChannelLayout masterLayout = core::fromChannelCount(2);
    int trackCount = 6;
    QString templateName;
};

// The answer to the question whether a modified item is saved before it closes.
enum class CloseAnswer { Save = 0, Discard = 1, Cancel = 2 };
// Asked for a modified item; canSave is false for a session that cannot be saved.
using CloseQuestion = std::function<CloseAnswer(OpenItem *item, bool canSave)>;

// Which range markers of a file become files of their own, where, and how they are named.
struct MarkerExportSpec {
    QList<core::Id> markerIds; // empty: every range marker
    QString folder;
    QString nameTemplate = QStringLiteral("{name}_{marker}");
    media::ExportSpec format;
    bool overwrite = false;
};

// The root of the services: one per program run. It owns every service object and the
// open items (audio files and multitrack sessions, in tab order), and it is the one door
// through which work is started: a call that starts work returns an id (above 0 a job
// of the job queue, below 0 an operation registered here, 0 when it started nothing and
// lastResult() says why), and every finished job or operation is announced once through
// operationFinished.
//
// Main thread only: every call is made there and every signal is emitted there. Jobs
// see only what their functions captured (snapshots, the block store), never an item.
// waitFor and closing an item turn the event loop, so slots may run inside them.
class Session : public QObject, public ItemHost
{
    Q_OBJECT
public:
    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    Preferences *preferences() const;
    BlockStoreImpl *blockStore() const;
    // The block store for a holder that may outlive the Session and keep readers of its
    // blocks until then (the engine host's player).
    std::shared_ptr<BlockStoreImpl> sharedBlockStore() const;
    JobQueue *jobQueue() const;
    PeakStore *peakStore() const;
    Clipboards *clipboards() const;
    WaveEditor *waveEditor() const;
    EffectApplier *effectApplier() const;
    PresetStore *presetStore() const;
    Favorites *favorites() const;
    MultitrackService *multitrackService() const;
    AnalysisService *analysisService() const;
    BatchProcessor *batchProcessor() const;
    MediaBrowserService *mediaBrowser() const;

    // Items in tab order.
    QList<OpenItem *> items() const;
    QList<WaveItem *> waveItems() const;
    QList<SessionItem *> sessionItems() const;
    OpenItem *activeItem() const;
    WaveItem *activeWaveItem() const;
    SessionItem *activeSessionItem() const;
    // Ignores an item that is not open; null clears the active item.
    void setActiveItem(OpenItem *item);
    // The open item whose file the path names: by its cleaned absolute path, else as the same
    // file-system entry (a link to it, a second hard link); null for none.
    OpenItem *itemForPath(const QString &path) const;

    EngineLinks engineLinks() const;
    void setEngineLinks(const EngineLinks &links);
    QStringList recentFiles() const;
    void clearRecentFiles();
    // Restarts autosave and resizes the peak cache from the preferences.
    void applyPreferences();
    int defaultDither() const override;

    // Work and results.
    // Starts a job on the queue; a given item is busy until the job's done function has run.
    int startJob(const QString &title, JobFunction job, std::function<OpResult(const JobResult &)> done,
                 JobMode mode, OpenItem *item);
    // Renders the operation on the serial pool over the document's snapshot and applies
    // it as one undo step when it ends; 0 when refused.
    int runDocOp(WaveItem *item, const DocOp &op, bool allowWhileBusy = false);
    int beginOperation(OpenItem *item, std::function<void()> cancel);
    void finishOperation(int id, const OpResult &result);
    void cancelOperation(int id);
    // Turns the event loop until the job or operation has a result; a negative time-out
    // waits without limit. Id 0 gives the last result.
    OpResult waitFor(int id, int timeoutMs = -1);
    OpResult lastResult() const;
    // The job or operation has started and has no result yet.
    bool isRunning(int id) const;
    // Stores the result and returns 0, so a refusing call can return it directly.
    int setLastResult(const OpResult &result);
    OpResult resultOf(int id) const;
    // What a finished save, export or mixdown job wrote: its format, length and bytes as
    // they were sent, also into a pipe, where the target cannot be read back. Not ok for
    // any other id.
    media::WriteResult writtenBy(int id) const;

    // Opening, creating and closing.
    // The opened item (or the one already open for the path) becomes the active one unless
    // `activate` is false: work finishing in the background must not pull the user away.
    OpResult open(const QString &path, OpenItem **item = nullptr, bool activate = true);
    // Each path through `opener` when given (as open() with activation does otherwise).
    OpResult openFiles(const QStringList &paths, QList<OpenItem *> *opened = nullptr,
                       const std::function<OpResult(const QString &path, OpenItem **item)> &opener = {});
    // Opens a session file as open() does, its media read on a thread of their own: a medium
    // on a slow disk keeps no one waiting, and a cancel ends the opening with nothing open.
    // The job's id, whose end comes as operationFinished (ok: the item is open and active,
    // openedBy names it); 0 when no job was needed (another kind of file, one open already)
    // or it was refused, the last result then saying what came of it.
    int openInBackground(const QString &path);
    // The item an opening in the background opened; null while it runs or when it opened none.
    OpenItem *openedBy(int id) const;
    OpResult importRawData(const QString &path, const media::RawPcmFormat &format, WaveItem **item = nullptr);
    OpResult newFile(const NewFileSettings &settings, OpenItem **item = nullptr);
    OpResult newFileFromFragment(const model::AudioFragment &fragment, const QString &name, OpenItem **item = nullptr);
    OpResult newSession(const NewSessionSettings &settings, SessionItem **item = nullptr);
    OpResult close(OpenItem *item, const CloseQuestion &ask = {});
    OpResult closeAll(const CloseQuestion &ask = {});
    // Reads session JSON into an item (relative media against the file's folder); with
    // salvage allowed, a damaged file gives what could be read.
    OpResult loadSessionFile(SessionItem *item, const QString &path, const QByteArray &bytes, bool allowSalvage);
    MediaOpener mediaOpener() const;
    static bool isSessionFile(const QString &path);
    static QString sessionFileSuffix();

    // Saving and exporting audio files: job ids, 0 when refused. The document's markers go
    // into the file where its format keeps them, unless `withMarkers` is false; a saved file
    // without markers the document has leaves the item modified and says so in its result.
    int save(WaveItem *item);
    int saveAs(WaveItem *item, const QString &path, const media::ExportSpec &spec, bool withMarkers = true);
    int exportAs(WaveItem *item, const QString &path, const media::ExportSpec &spec, bool withMarkers = true);
    int exportRange(WaveItem *item, model::FrameRange range, const QString &path, const media::ExportSpec &spec,
                    bool withMarkers = true);
    // Exports the whole file as `request` would leave it, rendering while it writes: the
    // document keeps its state and the result is never stored whole (see streamEffect).
    int exportRendered(WaveItem *item, const EffectRequest &request, const QString &path,
                       const media::ExportSpec &spec);
    // Why the item's audio may not be written to `path`: another tab has that file open, or an
    // export names the item's own file; empty when the name is free. The same refusal the
    // calls above give, for a dialog to say before it asks to replace the file.
    QString saveTargetRefusal(const WaveItem *item, const QString &path, bool exporting) const;
    // Saves every modified item that has a file: the ids of the audio-file saves started.
    // Modified items without a file go to `untitled`; every item that could not be saved
    // (or whose save could not start) gives a line "name: reason" in `failures`.
    QList<int> saveAll(QList<OpenItem *> *untitled = nullptr, QStringList *failures = nullptr);
    // The settings proposed for writing the item to `path`: in the format its suffix names, or
    // in `format` (an id of the format table) when that is given, as for a stream or a name
    // without the format's suffix; with the sample type and dither of `codec` when one is named.
    media::ExportSpec exportSpecFor(WaveItem *item, const QString &path, const QString &format = QString(),
                                    const QString &codec = QString()) const;

    // Session files and templates.
    OpResult saveSession(SessionItem *item);
    OpResult saveSessionAs(SessionItem *item, const QString &path);
    OpResult saveAsTemplate(SessionItem *item, const QString &name);
    QStringList templateNames() const;
    // The name a template saved under `name` is stored as (cleaned to a file name); empty
    // when none can be made.
    QString templateNameFor(const QString &name) const;
    bool removeTemplate(const QString &name);

    // Session media.
    void refreshMediaStatus(SessionItem *item);
    OpResult relinkMedia(SessionItem *item, core::Id mediaId, const QString &path);
    OpResult relinkFromFolder(SessionItem *item, const QString &folder, bool includeSubfolders, int *relinked = nullptr);
    int collectSession(SessionItem *item, const QString &sessionPath);

    // One audio file per range marker: a job id, 0 when refused.
    int exportMarkers(WaveItem *item, const MarkerExportSpec &spec);

    // Autosave and recovery.
    OpResult autosaveNow();
    // Turns autosave off for the rest of this run whatever the preferences say, without
    // writing them: the console program keeps the user's setting for the GUI program.
    void disableAutosave();
    // Files opened from now on get no peak view: their waveform overview is neither loaded
    // nor built. For programs that draw no waveform, where it would only cost a pass over
    // each new file.
    void disablePeakViews();
    // Files opened or saved from now on are not added to the recent files, so the settings
    // are not written for them. For programs that show no such list.
    void disableRecentFiles();
    bool isAutosaveScheduled() const;
    OpResult recover(const RecoveryEntry &entry, OpenItem **item = nullptr);
    // Deletes the entry's lock and snapshot and, for an untitled session, the media it
    // wrote into the data folder, which nothing else can name any more.
    void discardRecovery(const RecoveryEntry &entry);

signals:
    void itemOpened(cv::services::OpenItem *item);
    // Closing the item begins: emitted before the unsaved-changes question is asked
    // (asking) or before an item closes without one. What a slot adds to the item, the
    // question then covers.
    void itemClosing(cv::services::OpenItem *item, bool asking);
    void itemAboutToClose(cv::services::OpenItem *item);
    void itemClosed();
    void activeItemChanged(cv::services::OpenItem *item);
    void itemSaved(cv::services::OpenItem *item, const QString &path);
    void operationFinished(int jobId, const cv::services::OpResult &result);
    void autosaved(cv::services::OpenItem *item, const QString &path);
    void autosaveFailed(cv::services::OpenItem *item, const QString &message);
    void recentFilesChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The path itself when nothing is there, else the first free "name (n).suffix" beside it.
QString uniqueFilePath(const QString &path);

// Reads an audio file into a medium: kind file, the cleaned absolute path, its frames,
// channels, rate, size and time; the id stays. False with the reader's message.
bool readMediaRef(const QString &path, model::MediaRef *media, QString *error);

// Frees the temporary folders of ended processes under the root except those holding
// audio that a recoverable snapshot names, and the encoder probe's folders they left; the
// bytes freed.
qint64 cleanTempFolders(const QString &root);

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::OpenItem *)
