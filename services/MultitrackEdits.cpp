// The multitrack service's edits: inserting files and open audio files as clips, committing
// recorded takes and written automation, and opening the file behind a clip.

#include "services/MultitrackServicePrivate.h"

#include "media/ExportWriter.h"
#include "model/BlockLease.h"
#include "model/DocumentSource.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/BlockStoreImpl.h"
#include "services/CompoundEdit.h"
#include "services/Preferences.h"
#include "services/ServiceText.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace cv::services {

namespace {

// A frame count at another sample rate, rounded.
core::Frames convertFrames(core::Frames frames, int fromRate, int toRate)
{
    // Equal rates need no rounding, and an unusable rate leaves the count as it is instead of
    // dividing by zero. At 48000 to 44100, 96000 frames become 88200.
    if (fromRate == toRate || fromRate <= 0 || toRate <= 0)
        return frames;
    return core::Frames(std::llround(double(frames) * double(toRate) / double(fromRate)));
}

// The whole snapshot written as a file for the session; runs on the serial pool.
JobResult writeDocumentFile(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                            const QString &path, JobContext &context)
{
    model::DocumentSource source(snapshot, store);
    const media::WriteResult written = media::writeAudioFile(
        source, 0, source.frameCount(), bounceFileSpec(), path,
        [&context](double fraction) { context.progress(fraction); }, &context.cancelled);
    if (written.ok)
        return JobResult::success(path);
    // Kept apart from a failure, because the caller reports a failure's message but ends quietly
    // after a cancel.
    if (written.cancelled)
        return JobResult::cancelledResult();
    return JobResult{false, false, written.message, QVariant()};
}

// The clip a take becomes: at the take's start moved earlier by the input latency, cut at
// frame 0 (the cut part is skipped in the file).
model::Clip takeClip(const RecordedTake &take, core::Id mediaId, core::Frames length, core::Frames latency)
{
    // The clip's id is not set here; the session gives it one when the clip is added. The name
    // falls back to the recorded file's base name.
    model::Clip clip;
    clip.track = take.track;
    clip.media = mediaId;
    clip.start = take.start - latency;
    clip.length = length;
    clip.sourceOffset = 0;
    clip.name = take.name.isEmpty() ? QFileInfo(take.path).completeBaseName() : take.name;
    clip.take = take.take;
    // With start 100, latency 480 and length 48000, the clip would begin at -380. It then starts
    // at 0, skips 380 frames of the file and is 47620 long, so the remaining audio keeps its place
    // in time. The length can drop to zero or below, which the caller must check.
    if (clip.start < 0) {
        clip.sourceOffset = -clip.start;
        clip.length += clip.start;
        clip.start = 0;
    }
    return clip;
}

// The unlocked clips of the take's track, other than the take, that reach into its range and
// meet the condition.
template<typename Condition>
QList<core::Id> clipsUnder(const model::Session &session, const model::Clip &take, Condition condition)
{
    QList<core::Id> ids;
    // Holds the data for the whole loop, so the clips stay valid while they are read.
    const std::shared_ptr<const model::SessionData> data = session.data();
    for (const auto &clip : data->clips) {
        // Ranges are half open: a clip that ends exactly where the take starts does not reach into
        // it.
        if (clip->track == take.track && clip->id != take.id && !clip->locked && clip->start < take.end()
            && clip->end() > take.start && condition(*clip))
            ids.append(clip->id);
    }
    return ids;
}

// A punched-in take replaces what it covers: the track's clips are cut at its edges and their
// parts under it removed, so the take alone sounds there. A locked clip is left as it is.
bool clearUnderTake(model::Session *session, core::Id takeId)
{
    // A copy: every cut below replaces the session's data.
    const model::Clip take = *session->data()->clip(takeId);
    // With a clip from 0 to 1000 and a take from 300 to 500, the first pass leaves 0 to 300 and
    // 300 to 1000, the second splits the latter at 500, and the piece from 300 to 500 is deleted
    // below. The clips are looked up again for each edge because the first cut makes new ones.
    for (const core::Frames edge : {take.start, take.end()}) {
        const QList<core::Id> cut =
            clipsUnder(*session, take, [edge](const model::Clip &c) { return c.start < edge && c.end() > edge; });
        // Nothing to cut is fine; an empty result from an actual split is a failure.
        if (!cut.isEmpty() && session->splitClips(cut, edge).isEmpty())
            return false;
    }
    // After the cuts, an unlocked clip that overlaps the take lies wholly within it, so this
    // condition finds all that must go.
    const QList<core::Id> inside = clipsUnder(
        *session, take, [&take](const model::Clip &c) { return c.start >= take.start && c.end() <= take.end(); });
    return inside.isEmpty() || session->deleteClips(inside);
}

} // namespace

// Puts the files one after another on the track as a single edit: either all go in or none does.
OpResult MultitrackService::insertFiles(SessionItem *item, core::Id trackId, const QStringList &paths,
                                        core::Frames position, QList<core::Id> *clipIds)
{
    if (!d->isOpen(item))
        return OpResult::failure(serviceText("No session is open."));
    if (paths.isEmpty())
        return OpResult::failure(tr("There is nothing to insert."));
    QList<model::MediaRef> entries;
    // All files are read before the session is touched, so an unreadable one ends the call with
    // nothing to undo.
    for (const QString &path : paths) {
        model::MediaRef media;
        QString error;
        if (!readMediaRef(path, &media, &error))
            return OpResult::failure(tr("\"%1\" cannot be used: %2").arg(QFileInfo(path).fileName(), error));
        entries.append(media);
    }
    model::Session *session = item->session();
    CompoundEdit edit(session, tr("Insert Clip"));
    core::Frames at = std::max<core::Frames>(position, 0);
    QList<core::Id> added;
    for (const model::MediaRef &media : entries) {
        const core::Id mediaId = session->addMedia(media);
        const core::Id clipId = mediaId == 0 ? 0 : session->addMediaClip(trackId, mediaId, at, 0, -1);
        // An id of 0 stands for failure in both calls. Returning here leaves the edit uncommitted,
        // which takes back the clips and media added so far.
        if (clipId == 0)
            return OpResult::failure(session->lastError());
        added.append(clipId);
        // The next file starts where this one ends: a medium of 48000 frames at 1000 puts the next
        // at 49000.
        at += session->data()->mediaLength(mediaId);
    }
    edit.commit();
    // Ids only of clips that stayed: a failure above rolled every one of them back.
    if (clipIds)
        clipIds->append(added);
    d->session->refreshMediaStatus(item);
    return OpResult::success();
}

OpResult MultitrackService::insertFile(SessionItem *item, core::Id trackId, const QString &path,
                                       core::Frames position, core::Id *clipId)
{
    QList<core::Id> added;
    const OpResult result = insertFiles(item, trackId, {path}, position, &added);
    // The caller's id is left untouched on failure.
    if (result.ok && clipId && !added.isEmpty())
        *clipId = added.first();
    return result;
}

// Inserts an open audio file and returns the id of an operation that completes later. A file that
// matches its copy on disk is inserted by path; otherwise its present audio is first written to a
// new media file, which is then inserted the same way.
int MultitrackService::insertDocument(SessionItem *item, core::Id trackId, WaveItem *file, core::Frames position)
{
    // The list lookup compares pointers only, so it is made before the file is used.
    if (!d->isOpen(item) || !file || !d->session->waveItems().contains(file))
        return d->refuse(serviceText("No session is open."));
    // The session item may be closed before the insertion runs; the guarded pointer then reads as
    // null.
    const QPointer<SessionItem> target(item);
    // A saved, unchanged file is its own medium (not a raw import: only its reader knows it).
    if (!file->filePath().isEmpty() && !file->isModified() && !file->importedRaw()) {
        const int operation = d->session->beginOperation(nullptr, {});
        // Deferred to the event loop, so the caller holds the operation id before the operation
        // finishes, much as with the job below.
        QTimer::singleShot(0, this, [this, target, trackId, path = file->filePath(), position, operation] {
            const OpResult result = target ? insertFile(target, trackId, path, position)
                                           : OpResult::failure(tr("The session was closed."));
            d->session->finishOperation(operation, result);
        });
        return operation;
    }
    // A snapshot, so edits made while the job runs do not reach the written file.
    const std::shared_ptr<const model::WaveData> snapshot = file->document()->data();
    if (snapshot->lanes.isEmpty() || snapshot->length() <= 0)
        return d->refuse(tr("The file is empty."));
    const QString base = file->filePath().isEmpty() ? file->untitledName() : QFileInfo(file->displayName()).completeBaseName();
    // The name is reserved now and must be given back if the file is not written.
    const QString path = reserveMediaFilePath(*item, base);
    BlockStoreImpl *store = d->session->blockStore();
    // The job carries this lease, which keeps the snapshot's blocks in the store while they are
    // being written, even if the document lets go of them.
    auto lease = std::make_shared<model::BlockLease>(store, model::blocksOf(snapshot->lanes));
    auto job = [snapshot, store, path, lease](JobContext &context) {
        const JobResult result = writeDocumentFile(snapshot, store, path, context);
        if (!result.ok)
            dropMediaReservation(path);
        return result;
    };
    auto done = [this, target, trackId, path, position](const JobResult &result) {
        if (!result.ok) {
            // The reservation is dropped here as well as in the job, which covers a job that ended
            // without running its body.
            dropMediaReservation(path);
            // A cancel gives a result without a message, so there is no error to show.
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        }
        if (!target)
            return OpResult::failure(tr("The session was closed."));
        return insertFile(target, trackId, path, position);
    };
    return d->session->startJob(tr("Insert into Multitrack"), std::move(job), std::move(done), JobMode::Serial,
                                nullptr);
}

// Turns recorded takes into clips within one edit. Unlike insertFiles, a take that fails is noted
// and skipped while the others go on.
OpResult MultitrackService::commitRecording(SessionItem *item, const QList<RecordedTake> &takes,
                                            QList<core::Id> *clipIds)
{
    if (!d->isOpen(item))
        return OpResult::failure(serviceText("No session is open."));
    if (takes.isEmpty())
        return OpResult::success();
    model::Session *session = item->session();
    const int rate = session->data()->settings.sampleRate;
    // Milliseconds to frames at the session's rate: 10 ms at 48000 Hz is 480 frames.
    const auto latency = core::Frames(std::llround(d->session->preferences()->inputLatencyOffsetMs() * 0.001 * rate));
    QStringList problems;
    QList<core::Id> added;
    CompoundEdit edit(session, tr("Record"));
    for (const RecordedTake &take : takes) {
        const QString name = QFileInfo(take.path).fileName();
        const auto note = [&](const QString &why) { problems.append(tr("%1: %2").arg(name, why)); };
        model::MediaRef media;
        QString error;
        if (!readMediaRef(take.path, &media, &error)) {
            note(error);
            continue;
        }
        if (media.frames <= 0) {
            note(tr("Nothing was recorded."));
            continue;
        }
        const core::Id mediaId = session->addMedia(media);
        if (mediaId == 0) {
            note(session->lastError());
            continue;
        }
        model::Clip clip = takeClip(take, mediaId, session->data()->mediaLength(mediaId), latency);
        // A take of 400 frames at frame 0 with a latency of 480 comes out at -80: all of it lies
        // before the session's start.
        if (clip.length <= 0) {
            note(tr("The take is shorter than the input latency."));
            continue;
        }
        // The id is needed below, where clearUnderTake looks the take up and spares it from its
        // own cuts.
        clip.id = session->addClip(clip, tr("Record"));
        if (clip.id == 0) {
            note(session->lastError());
            continue;
        }
        // A failure to clear is only reported; the take itself stays.
        if (take.punch && !clearUnderTake(session, clip.id))
            note(session->lastError());
        added.append(clip.id);
    }
    // Takes that went through are kept; when none did, nothing of the recording is.
    if (!added.isEmpty())
        edit.commit();
    // Ended here and not at the end of the scope, so the refresh below sees the session in its
    // final state.
    edit.finish();
    if (clipIds)
        clipIds->append(added);
    d->session->refreshMediaStatus(item);
    // One take that went in makes the result ok, and the message still lists the problems of the
    // others, one per line.
    return OpResult{!added.isEmpty(), problems.join(QLatin1Char('\n'))};
}

// Writes all envelopes as one edit; the first that is refused ends the call before the commit, so
// none of them stays.
OpResult MultitrackService::writeAutomation(SessionItem *item, const QList<EnvelopeWrite> &writes, double tolerance)
{
    if (!d->isOpen(item))
        return OpResult::failure(serviceText("No session is open."));
    if (writes.isEmpty())
        return OpResult::success();
    model::Session *session = item->session();
    CompoundEdit edit(session, tr("Write Automation"));
    for (const EnvelopeWrite &write : writes) {
        // A copy, since normalizing and thinning change the envelope in place and the caller's
        // list is const.
        model::Envelope envelope = write.envelope;
        envelope.normalize();
        // A tolerance of zero or less keeps all points that normalizing left.
        if (tolerance > 0.0)
            envelope.thin(tolerance);
        if (!session->setEnvelope(write.ref, envelope, tr("Write Automation")))
            return OpResult::failure(session->lastError());
    }
    edit.commit();
    return OpResult::success();
}

// Opens the file a clip plays from and selects the part that the clip uses.
OpResult MultitrackService::openClipSource(SessionItem *item, core::Id clipId, WaveItem **opened)
{
    if (!d->isOpen(item))
        return OpResult::failure(serviceText("No session is open."));
    // Held to the end, because `clip` and `media` point into it and are still read after the file
    // has been opened.
    const std::shared_ptr<const model::SessionData> snapshot = item->session()->data();
    const model::Clip *clip = snapshot->clip(clipId);
    // Null for an unknown clip as well as for one whose medium is not found; both give the same
    // message.
    const model::MediaRef *media = clip ? snapshot->mediaRef(clip->media) : nullptr;
    if (!media)
        return OpResult::failure(tr("The clip does not exist."));
    if (media->kind != model::MediaKind::File || !QFileInfo(media->path).isFile()) {
        return OpResult::failure(
            tr("The clip's audio file \"%1\" cannot be found.").arg(QDir::toNativeSeparators(media->path)));
    }
    OpenItem *openedItem = nullptr;
    const OpResult result = d->session->open(media->path, &openedItem);
    if (!result.ok)
        return result;
    // Opening may yield another kind of item, for which the cast gives null.
    auto *wave = qobject_cast<WaveItem *>(openedItem);
    if (!wave)
        return OpResult::failure(tr("The clip's source is not an audio file."));
    const core::Frames length = clip->sourceLength();
    const int sessionRate = snapshot->settings.sampleRate;
    const int fileRate = wave->document()->sampleRate();
    // The clip counts in session frames and the selection in the file's own. In a 48000 Hz
    // session, an offset of 48000 selects from frame 44100 of a 44100 Hz file. Offset and length
    // are rounded separately.
    wave->selection()->setRange(
        {convertFrames(clip->sourceOffset, sessionRate, fileRate), convertFrames(length, sessionRate, fileRate)});
    if (opened)
        *opened = wave;
    return OpResult::success();
}

} // namespace cv::services
