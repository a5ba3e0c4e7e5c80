#pragma once

#include "core/Types.h"
#include "media/ExportSpec.h"
#include "model/Envelope.h"
#include "model/FrameRange.h"
#include "model/SessionData.h"
#include "services/OpResult.h"
#include "services/SessionRenderer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::services {

class Session;
class SessionItem;
class WaveItem;

// What a mixdown or a bounce to a new track renders.
struct MixdownScope {
    model::FrameRange range;  // a length below 1: no range given (see renderRange)
    QList<core::Id> trackIds; // empty: every track
    QList<core::Id> clipIds;  // empty: every clip
    bool tail = false;        // a mixdown goes on after the range while effects ring out
    RenderQuality quality = RenderQuality::AsPlayed;
    bool engineFlag = false;
    // A render fails, and writes nothing, when media it would play could not be opened or
    // read as they were; otherwise their clips are silent and a notice says so.
    bool completeMediaOnly = false;
    // A bounce written to a file: rendered as a mixdown, refused in a bounce's words.
    bool bounceToFile = false;
};

// One recorded file to commit as a clip.
struct RecordedTake {
    core::Id track = 0;
    QString path;
    core::Frames start = 0; // session frames on the recording's clock
    int take = 0;
    QString name;           // empty: the file's base name
    bool punch = false;     // punched in: it replaces what its track holds under it
};

// One envelope written by automation.
struct EnvelopeWrite {
    model::EnvelopeRef ref;
    model::Envelope envelope;
};

// Runs the operations on a multitrack session that take more than one model command or need
// the audio engine: inserting files and open audio files as clips, bouncing clips in place,
// bouncing a scope to a new track, mixing down to a file, and committing recorded takes and
// written automation. Every change it makes to a session is one undo step.
//
// Main thread only. Renders run as serial jobs over an immutable snapshot of the session, so
// the session stays editable meanwhile (a bounce in place alone marks it busy); their
// results are committed on the main thread, and only while the session item is still open.
//
// Calls that start work return a job id above 0 or an operation id below 0, whose result the
// services Session announces through operationFinished; 0 means refused, with the reason as
// the Session's last result. The other calls answer at once.
class MultitrackService : public QObject
{
    Q_OBJECT
public:
    explicit MultitrackService(Session *session);
    ~MultitrackService() override;

    // The whole audio file as clips at a position: its own file when it is saved and
    // unchanged, else a copy written into the session's media folder first.
    int insertDocument(SessionItem *item, core::Id trackId, WaveItem *file, core::Frames position);
    // The files as clips back to back from the position; all or none. New clip ids are
    // appended to `clipIds` on success.
    OpResult insertFiles(SessionItem *item, core::Id trackId, const QStringList &paths, core::Frames position,
                         QList<core::Id> *clipIds = nullptr);
    OpResult insertFile(SessionItem *item, core::Id trackId, const QString &path, core::Frames position,
                        core::Id *clipId = nullptr);
    // Replaces clips of one track by one clip of their rendered sound. `completeMediaOnly` as
    // in MixdownScope.
    int bounceInPlace(SessionItem *item, const QList<core::Id> &clipIds, RenderQuality quality,
                      bool completeMediaOnly = false);
    // Renders the scope without the master's processing onto a new track "Bounce".
    int bounceToNewTrack(SessionItem *item, const MixdownScope &scope);
    // Renders the scope through the master into an audio file. `notes` (may be null) holds
    // the render's notes once the job has ended.
    int mixdown(SessionItem *item, const MixdownScope &scope, const QString &path, const media::ExportSpec &spec,
                std::shared_ptr<RenderNotes> notes = {});
    // A mixdown that opens the written file as an audio-file item: an operation id, whose
    // result is that of opening the file.
    int mixdownToNewFile(SessionItem *item, const MixdownScope &scope, const QString &path,
                         const media::ExportSpec &spec);

    OpResult writeAutomation(SessionItem *item, const QList<EnvelopeWrite> &writes, double tolerance);
    // Ok when a clip was added, or when no takes were given; the message names every take
    // that produced no clip, and why. Clip ids of the new clips are appended to `clipIds`.
    OpResult commitRecording(SessionItem *item, const QList<RecordedTake> &takes, QList<core::Id> *clipIds = nullptr);
    // Opens the audio file a clip plays and selects the part of it the clip plays.
    OpResult openClipSource(SessionItem *item, core::Id clipId, WaveItem **opened = nullptr);

    // Whether a render of the scope at the stage runs an effect that sounds different at
    // best quality than in playback.
    static bool hasOfflineQualityEffect(const model::SessionData &session, const MixdownScope &scope,
                                        SessionRenderRequest::Stage stage);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The range a scope renders: its own range when it has one; else the span of its clips that
// exist; else, without tracks, the whole session; else the span of the listed tracks' clips.
model::FrameRange renderRange(const model::SessionData &session, const MixdownScope &scope);

// The format of the files written into a session: WAV of 32-bit float samples.
media::ExportSpec bounceFileSpec();

} // namespace cv::services
