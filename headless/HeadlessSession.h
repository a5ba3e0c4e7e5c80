#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"
#include "core/Types.h"
#include "headless/Raster.h"
#include "headless/TimeContext.h"
#include "model/FrameRange.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cv::dsp {
struct NoisePrint;
}
namespace cv::media {
struct ExportSpec;
}
namespace cv::model {
struct WaveData;
struct WaveSelectionState;
}
namespace cv::services {
class CommitGate;
class NewFolderSweep;
class OpenItem;
class Session;
class SessionItem;
class SessionRenderer;
class WaveItem;
struct BatchSpec;
struct EffectRequest;
struct FavoriteStep;
struct OpResult;
} // namespace cv::services

namespace cv::headless {

struct ToolSpec;

// The console program's one editing session. It owns a services Session that runs
// without any audio device, gives every open file ("w1", "w2" ...) and session ("s1" ...)
// a short handle, and runs every console command, run-script step and MCP tool call as
// one named tool call with a JSON object of arguments, answered by a `Result`.
//
// Main thread only; not copyable. Handlers wait for the jobs they start (awaitJob), which
// turns the event loop, so a call returns only when its work has ended.
//
// How a tool handler is written: it is a member taking the arguments and returning a
// Result, named in its tool's row of the catalogue (ToolCatalogue.cpp), from which every
// call is dispatched once the catalogue check has passed, with the keys its chosen action
// reads (each row says which actions read its key: a key the handler reads must be listed
// there, or it never arrives). It reads keys with an ArgReader named after the tool, finds its item with
// resolveFile / resolveSession (whose message is its answer when they find none), reads
// times and ranges with parseTime / parseRange over timeContextOf(item), answers a
// service refusal or a failed job with failureFrom / awaitJob, asks refuseFileWrite
// before it writes any file, runs session edits through editSession, gives every item it
// opens a handle with ensureHandle, and answers with the JSON builders below (every frame
// position or length with its "_seconds" twin, see ResultJson.h).
class HeadlessSession
{
public:
    // The answer of a tool call: it succeeded exactly when `message` is empty.
    struct Result {
        QJsonObject json;
        QString message;

        static Result success(const QJsonObject &json);
        // An empty text becomes "Failed.", so a failure never carries an empty text.
        static Result failure(const QString &message);
        bool ok() const { return message.isEmpty(); }
    };

    // The answer of a picture tool. A failed one has a null image, no bytes, an empty
    // JSON object and the message.
    struct PictureResult {
        Raster image;
        // The picture in its file format (PNG); empty when it is larger than
        // kMaxInlinePictureBytes and was only written to "output_path".
        QByteArray encoded;
        QString mimeType;    // "image/png"
        QJsonObject json;    // the picture's description ("path", "size" ...)
        QString message;     // empty on success
    };

    // The largest picture a reply carries. Sent as base64 (8 MB) inside one JSON line, it
    // stays clear of the 10 MiB that common MCP clients take on one line before they drop
    // the connection; a larger picture goes only to a file.
    static constexpr qsizetype kMaxInlinePictureBytes = 6'000'000;

    // A job that runs longer than this is cancelled: a hung job must not hang an agent's
    // server for good, while the longest real work (a batch over many long files) fits.
    static constexpr int kDefaultJobTimeoutMs = 4 * 60 * 60 * 1000;

    // A session that answers every tool of the catalogue.
    HeadlessSession();
    // A session that answers the tools of `tools`, each by the handler of its row: the
    // catalogue's rows, some of them answered otherwise (a test's stand-in for a handler).
    // A call is checked against the catalogue all the same.
    explicit HeadlessSession(QList<ToolSpec> tools);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession &) = delete;
    HeadlessSession &operator=(const HeadlessSession &) = delete;

    // Runs one tool call: the catalogue check (checkToolCall), then the handler of the
    // tool's row with the keys its chosen action reads. Every refusal is a failed Result,
    // never an exception. A picture tool answers with the picture's description only.
    Result call(const QString &name, const QJsonObject &arguments);
    // The picture tools ("render_waveform", "render_spectrogram"), with the picture itself;
    // checked as `call` checks.
    PictureResult callPicture(const QString &name, const QJsonObject &arguments);

    // An "apply_effect", "apply_rack" or normalizing "edit" call (`tool`) on the whole of a
    // file followed by "export_file", run as one: the effect renders while the file is
    // written, so its result is never stored whole on disk and the document keeps its state.
    // Nothing when the call asks for what only a stored render gives (a tail, a part of the
    // file, a change of length) or is another edit; the two calls then run one after the other.
    std::optional<Result> exportEffect(const QString &tool, const QJsonObject &applyArgs,
                                       const QJsonObject &exportArgs);

    // Cancelling the call that is running (an MCP client's "notifications/cancelled"): the
    // job it waits for is cancelled and every later wait of the call ends at once, so the
    // call fails and, by the rule every call keeps, leaves items and files as they were.
    // beginCall clears the request. A call that had done its work before the request came
    // succeeds all the same, and so does one that had put a result in place (a file written
    // over, an item saved): its cancel is too late, and it runs to its end, so that a call
    // with several results never leaves some in place and the others not.
    void beginCall();
    void cancelCall();
    bool cancelRequested() const { return m_cancelRequested; }
    // The program is ending (it was told to by a signal): the running call is cancelled as
    // by cancelCall, and every call from now on is refused at once.
    void terminate();
    bool terminating() const { return m_terminating; }
    // "The operation was cancelled.": a call's answer when its work was cancelled.
    static QString cancelledText();
    // "The program is ending.": the answer to every call once the program ends.
    static QString endingText();

    // Built on first use; see Services.
    services::Session *session() const { return m_session.get(); }
    // Runs `ready` with the services session once it exists (at once when it already does);
    // each of several callbacks runs once.
    void whenSessionBuilt(std::function<void(services::Session *)> ready);
    // Below 0: jobs may run without limit.
    int jobTimeoutMs() const { return m_jobTimeoutMs; }
    void setJobTimeoutMs(int ms) { m_jobTimeoutMs = ms; }
    // The noise print captured under this id in this process; an empty print for none.
    dsp::NoisePrint noisePrint(core::Id id) const;

    // The export format a tool's arguments name for `target`: "format" when given, else the
    // one of the target's suffix; lower case, empty when neither names one. A tool proposes
    // its settings for that format, so a stream or a name without the format's suffix gets
    // what the suffix would give.
    static QString exportFormatNamed(const QJsonObject &args, const QString &target);
    // The codec the arguments name ("codec"), empty when none: a tool proposes its sample type
    // for the codec that is written, not for the format's default.
    static QString exportCodecNamed(const QJsonObject &args);
    // The ids of the formats the program writes, as a refusal lists them: "wav, rf64, ...".
    static QString exportFormatIds();

private:
    friend struct HeadlessSessionTestAccess;
    // The tool catalogue's rows name the handlers below.
    friend struct CatalogueRows;

    struct ItemHandle {
        QString handle;
        QPointer<services::OpenItem> item;
    };

    // The handler of a call that passed the check, with the keys its action reads.
    Result dispatch(const QString &name, const QJsonObject &arguments);
    // The same with the session's row of the tool at hand (null for a name it does not answer).
    Result dispatch(const ToolSpec *tool, const QString &name, const QJsonObject &arguments);
    // The session's row of a tool; null for a name it does not answer.
    const ToolSpec *toolRow(const QString &name) const;

    // Work and its outcome.
    bool awaitJob(int id, Result *failure);
    // Reads a snapshot of an open file on a job thread: the work gets a source over the
    // file as it is now, a progress function that answers false once the job is
    // cancelled, and an error text to fill when it fails (left empty when cancelled).
    using SnapshotWork = std::function<bool(core::AudioSource &, const core::ProgressFn &, QString *)>;
    int startSnapshotJob(const QString &title, services::WaveItem *item, const SnapshotWork &work);
    static Result failureFrom(const services::OpResult &outcome);
    static Result cancelledResult();
    // Looked at right before the call puts work in place on this thread (a batch's calls, a
    // session saved): whether the running call was cancelled by now. False makes any later
    // cancel of the call too late.
    bool cancelledBeforeCommit();
    // Cancels the running call's work; `force` also once it has put a result in place, which
    // a cancel without it leaves running to its end.
    void cancelWork(bool force);
    std::optional<Result> refuseFileWrite() const;
    // Why a new file at `path` (absolute), written from `item`, would land on what this
    // session reads: the item's own file (`ownFileAdvice` ends that sentence), a file or
    // session open in another tab, a medium of an open session. Links and second hard links
    // count as the file they reach. Empty when nothing is in the way; every writer of a new
    // file asks it before any work.
    QString occupiedTargetText(const QString &path, const services::OpenItem *item, const QString &ownFileAdvice) const;
    Result editSession(services::SessionItem *item, const QString &undoText, const std::function<Result()> &edit);

    // Handles and items.
    QString handleOf(services::OpenItem *item) const;
    QString ensureHandle(services::OpenItem *item);
    void pruneHandles();
    // How many open items of each kind a name fits.
    struct NameMatches {
        int files = 0;
        int sessions = 0;
    };
    services::OpenItem *findItem(const QString &text, bool *ambiguous, NameMatches *matches = nullptr) const;
    // The refusal of a name that fits several items, for a lookup of files or of sessions.
    static QString ambiguousNameText(const QString &text, const NameMatches &matches, bool lookingForSession);
    services::WaveItem *resolveFile(const QJsonObject &args, QString *error);
    services::SessionItem *resolveSession(const QJsonObject &args, QString *error);
    // "session", else "file", else the active item of either kind; null with the message.
    services::OpenItem *resolveTarget(const QJsonObject &args, QString *error);
    // A noise print captured through this session, listed (once) as "np%1" from now on.
    void noteNoisePrint(core::Id printId);
    static TimeContext timeContextOf(services::WaveItem *item);
    static TimeContext timeContextOf(services::SessionItem *item);

    // JSON of items.
    QJsonObject itemJson(services::OpenItem *item) const;
    QJsonObject fileInfoJson(services::WaveItem *item, bool detail) const;
    QJsonObject selectionJson(services::WaveItem *item) const;
    QJsonObject sessionFactsJson(services::SessionItem *item) const;

    // A tool's export options laid over the format it proposed for its target.
    bool readExportSpec(const QJsonObject &args, const QString &target, const media::ExportSpec &base,
                        media::ExportSpec *spec, Result *failure) const;
    // What the export options asked that the chosen codec writes otherwise or cannot use (a
    // bit depth for a lossy codec, a bit rate for a lossless one, a rate between an encoder's
    // fixed ones, which then becomes the nearest one in `spec`), one line each; empty when the
    // file is written as asked. `sourceRate`: the rate written when the options name none.
    static QString exportSettingNotices(const QJsonObject &args, int sourceRate, media::ExportSpec *spec);
    // A tool's answer with the notices of its writing before the job's own.
    static QString joinNotices(const QString &first, const QString &second);

    // Tools of this session: opening and creating, listing, saving, exporting, closing,
    // batches and undo.
    Result openFile(const QJsonObject &args) { return open(args, false); }
    Result openSession(const QJsonObject &args) { return open(args, true); }
    Result open(const QJsonObject &args, bool sessionFile);
    Result openRaw(const QJsonObject &args, const QString &path);
    Result openedItem(services::OpenItem *item, const services::OpResult &outcome);
    Result newFile(const QJsonObject &args);
    Result newSession(const QJsonObject &args);
    Result listOpen(const QJsonObject &args);
    Result fileInfo(const QJsonObject &args);
    Result save(const QJsonObject &args);
    Result saveAll();
    Result saveSession(services::SessionItem *item, const QJsonObject &args, const QString &path);
    Result saveWave(services::WaveItem *item, const QJsonObject &args, const QString &path);
    Result exportFile(const QJsonObject &args) { return exportFileWith(args, nullptr); }
    Result exportFileWith(const QJsonObject &args, const services::EffectRequest *render);
    Result close(const QJsonObject &args);
    Result batch(const QJsonObject &args);
    Result undo(const QJsonObject &args) { return undoRedo(args, false); }
    Result redo(const QJsonObject &args) { return undoRedo(args, true); }
    Result undoRedo(const QJsonObject &args, bool redo);

    // Tools on open audio files: selection, edits, generators, noise prints, effects,
    // racks and presets, markers and tags.
    Result select(const QJsonObject &args);
    Result edit(const QJsonObject &args);
    Result editNewFile(services::WaveItem *item, const QString &op, const QJsonObject &args);
    Result generate(const QJsonObject &args);
    Result markers(const QJsonObject &args);
    Result addFileMarkers(services::WaveItem *item, const QJsonObject &args);
    Result changeMarker(services::WaveItem *item, const QJsonObject &args, const QString &action);
    Result exportMarkerRanges(services::WaveItem *item, const QJsonObject &args);
    Result metadata(const QJsonObject &args);
    Result noisePrintTool(const QJsonObject &args);
    // The item, request and target of an "apply_effect" (rack false) or "apply_rack" call.
    bool readApplied(const QJsonObject &args, bool rack, services::WaveItem **item, services::EffectRequest *request,
                     model::WaveSelectionState *target, Result *failure);
    // The same for an "edit" call whose operation is an effect over its target (normalize),
    // read as edit() reads it; nothing for any other operation.
    std::optional<bool> readEditedEffect(const QJsonObject &args, services::WaveItem **item,
                                         services::EffectRequest *request, model::WaveSelectionState *target,
                                         Result *failure);
    Result applyEffect(const QJsonObject &args);
    Result applyRack(const QJsonObject &args);
    Result fileRack(const QJsonObject &args);
    Result applyFileRack(services::WaveItem *item, const QJsonObject &args);
    Result presets(const QJsonObject &args);
    // The file facts of an edited file plus what the tool adds.
    Result editedFile(services::WaveItem *item, const QJsonObject &extra) const;

    // Tools on multitrack sessions. Each resolves its session and "action", runs a change
    // as one edit under the tool's undo title, and answers from a fresh snapshot.
    Result sessionInfo(const QJsonObject &args);
    Result sessionSettings(const QJsonObject &args);
    Result tempo(const QJsonObject &args);
    Result tracks(const QJsonObject &args);
    Result clips(const QJsonObject &args);
    Result envelopes(const QJsonObject &args);
    Result automation(const QJsonObject &args);
    Result media(const QJsonObject &args);
    Result mixdown(const QJsonObject &args);
    Result bounce(const QJsonObject &args);
    // "track_effects" (clip false) and "clip_effects" (clip true).
    Result trackEffects(const QJsonObject &args) { return rackTool(args, false); }
    Result clipEffects(const QJsonObject &args) { return rackTool(args, true); }
    Result rackTool(const QJsonObject &args, bool clip);
    Result sessionMarkers(const QJsonObject &args);
    Result sessionTemplates(const QJsonObject &args);
    // The analysis tools: the range they measure (the selection by default, the whole
    // file when nothing is selected), clamped to the file; its start of an answer.
    struct AnalysisTarget {
        services::WaveItem *item = nullptr;
        std::shared_ptr<const model::WaveData> data;
        model::FrameRange range;
    };
    bool readAnalysisTarget(const QJsonObject &args, AnalysisTarget *target, Result *failure);
    QJsonObject analysisAnswer(const AnalysisTarget &target) const;
    Result statistics(const QJsonObject &args);
    Result loudness(const QJsonObject &args);
    Result spectrum(const QJsonObject &args);
    Result diagnostics(const QJsonObject &args);

    // Files on disk into new files.
    Result matchLoudness(const QJsonObject &args);
    Result batchProcess(const QJsonObject &args);
    // "favorite", "rack_preset" or "effects" of a batch; false with the message.
    bool readBatchTreatment(const QJsonObject &args, services::BatchSpec *spec, QString *error) const;

    // Favorites: listing, running, saving and deleting.
    Result favorites(const QJsonObject &args);
    // One favorite_step object ("effect", "rack", "op" or "convert") named `where` in messages.
    bool readFavoriteStep(const QJsonValue &value, const QString &where, services::FavoriteStep *step,
                          QString *error) const;

    // Pictures of open audio files.
    PictureResult renderWaveform(const QJsonObject &args);
    PictureResult renderSpectrogram(const QJsonObject &args);
    // Encodes the drawn picture and writes it to "output_path" when asked; false after
    // turning the picture into a failure with the reason.
    bool finishPicture(PictureResult &picture, const QJsonObject &args, const services::WaveItem *item);
    // Where "output_path" of a picture of `item` would fail, found before the picture is
    // drawn: drawing an hour takes seconds that a refusal must not cost. Empty when it is
    // fine; the absolute path in `path`.
    QString pictureTargetProblem(const QJsonObject &args, const services::WaveItem *item, QString *path) const;

    // The services session, made when a call first needs it: a command that reads no more
    // than a file's header leaves the temp folder, its lock, the settings and the folders of
    // the user's data alone. Everything that writes to the temp folder goes through the
    // session, so the folder's lock is in place before its first file.
    class Services
    {
    public:
        explicit Services(HeadlessSession *owner);
        ~Services();
        Services(const Services &) = delete;
        Services &operator=(const Services &) = delete;
        services::Session *get() const;
        services::Session *operator->() const { return get(); }
        bool built() const { return m_session != nullptr; }
        void reset();

    private:
        HeadlessSession *m_owner;
        mutable std::unique_ptr<services::Session> m_session;
        // Destroyed after the session: the services session uses the renderer while it
        // shuts down.
        mutable std::unique_ptr<services::SessionRenderer> m_renderer;
        // The session makes the folders of the user's data as it starts; those still empty
        // when it has gone are taken away again.
        mutable std::unique_ptr<services::NewFolderSweep> m_newFolders;
    };
    friend class Services;

    Services m_session{this};
    QList<std::function<void(services::Session *)>> m_sessionReady;
    QList<ItemHandle> m_handles;
    // Noise prints captured through this session, in capture order, each once ("np%1").
    QList<core::Id> m_noisePrints;
    int m_nextFile = 1;
    int m_nextSession = 1;
    int m_jobTimeoutMs = kDefaultJobTimeoutMs;
    // The job or operation a handler waits for; 0 between waits.
    int m_awaitedJob = 0;
    bool m_cancelRequested = false;
    bool m_terminating = false;
    // Decides a cancel of the running call against its first commit; made by beginCall.
    std::shared_ptr<services::CommitGate> m_commitGate;
    // 1 while a batch runs its calls.
    int m_batchDepth = 0;
    // The tools this session answers, by their rows: the catalogue's own, or a copy.
    std::shared_ptr<const QList<ToolSpec>> m_tools;
};

} // namespace cv::headless
