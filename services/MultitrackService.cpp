// The multitrack service's renders: the request a scope makes, the render job that writes a
// file through a temporary block, mixdown, both bounces and the mixdown into an open file.

#include "services/MultitrackServicePrivate.h"

#include "core/EffectCatalog.h"
#include "media/AtomicWrite.h"
#include "media/ExportWriter.h"
#include "model/BlockLease.h"
#include "model/Session.h"
#include "services/BlockStoreImpl.h"
#include "services/CompoundEdit.h"
#include "services/DocumentLimits.h"
#include "services/EngineLinks.h"
#include "services/AppFolders.h"
#include "services/AtomicFile.h"
#include "services/NameTemplate.h"
#include "services/OutputPaths.h"
#include "services/PathKey.h"
#include "services/ServiceText.h"
#include "services/TempBlockWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::services {

namespace {

using Stage = SessionRenderRequest::Stage;

// The clipped-sample count a message can name.
constexpr qint64 kMaxClippedCount = 2000000000;
// The render and the encoding of its result share a job's progress in this proportion.
constexpr double kRenderShare = 0.8;

// The plural form takes an int, so the 64-bit count is capped first: 3,000,000,000 clipped samples
// are reported as 2000000000 instead of wrapping to a wrong or negative number.
QString clippedText(qint64 count)
{
    return QCoreApplication::translate("cv::services", "%n sample(s) were clipped.", nullptr,
                                       int(std::min(count, kMaxClippedCount)));
}

// Both flags are false, so completionOf turns the result into a failure that shows the message,
// not into a silent cancel.
JobResult failedJob(const QString &message)
{
    return JobResult{false, false, message, QVariant()};
}

// Turns a job's outcome into what the user is told. The cancel is tested first because a cancelled
// job is not a failure to report: it ends in a default OpResult without text. The notice is added
// only on success, since it describes a file that exists.
OpResult completionOf(const JobResult &result, const QString &notice)
{
    if (result.cancelled)
        return OpResult();
    if (!result.ok)
        return OpResult::failure(result.message);
    return OpResult::success(joinMessages(result.message, notice));
}

// Grows a span by a clip; a span still empty takes the clip whole, an empty clip adds nothing.
void uniteClip(model::FrameRange &span, bool &started, const model::Clip &clip)
{
    if (!started || span.length <= 0) {
        span = {clip.start, clip.length};
        started = true;
        return;
    }
    if (clip.length <= 0)
        return;
    // The end has to be taken before span.start moves, because it is computed from the old start.
    // A span of 100 to 150 joined with a clip of 120 to 200 gives an end of 200, a start of 100
    // and a length of 100; the gap between clips that do not touch is covered too.
    const core::Frames end = std::max(span.start + span.length, clip.end());
    span.start = std::min(span.start, clip.start);
    span.length = end - span.start;
}

// Both ends are exclusive: a clip that ends at frame 100 does not overlap a range that starts at
// 100, nor does a clip that starts where the range stops.
bool overlaps(const model::Clip &clip, const model::FrameRange &range)
{
    return clip.start < range.start + range.length && clip.end() > range.start;
}

// Calls visit for every rack a render of the scope runs, in track order; true as soon as a
// visit answers true.
bool forEachRackInScope(const model::SessionData &session, const MixdownScope &scope, Stage stage,
                        const std::function<bool(const model::EffectRack &)> &visit)
{
    // The same range the render will use, so a clip outside it does not count even if its track is
    // in scope.
    const model::FrameRange range = renderRange(session, scope);
    const bool inPlace = stage == Stage::BounceInPlace;
    for (const auto &track : session.tracks) {
        if (track->kind == model::TrackKind::Bus) {
            // A bus counts whatever tracks or clips the scope names, because nothing here traces
            // which tracks feed it. Only a bounce in place leaves buses out.
            if (!inPlace && !track->mute && visit(track->rack))
                return true;
            continue;
        }
        if (track->kind == model::TrackKind::Master) {
            // The master rack belongs to a mixdown alone; a bounce to a new track stops short of
            // it.
            if (stage == Stage::Mixdown && visit(track->rack))
                return true;
            continue;
        }
        // A bounce in place looks past the track filter and the track's mute: there the clips
        // alone decide, and the track's own rack is not run either.
        if (!inPlace && ((!scope.trackIds.isEmpty() && !scope.trackIds.contains(track->id)) || track->mute))
            continue;
        bool visited = false;
        for (const model::Clip *clip : session.clipsOnTrack(track->id)) {
            // An empty clipIds list means every clip, not none, and the same holds for trackIds
            // above.
            if (clip->mute || (!scope.clipIds.isEmpty() && !scope.clipIds.contains(clip->id)) || !overlaps(*clip, range))
                continue;
            visited = true;
            if (visit(clip->rack))
                return true;
        }
        // With clips named, a track's rack counts only if one of them was visited on it. Without
        // named clips it counts even when the track has no clip in the range.
        if (!inPlace && (visited || scope.clipIds.isEmpty()) && visit(track->rack))
            return true;
    }
    return false;
}

// An empty answer means there is nothing to say, and joinMessages then leaves the job's own
// message as it is. The quality is tested first, which spares the walk over the racks for other
// qualities.
QString offlineQualityNotice(const model::SessionData &session, const MixdownScope &scope, Stage stage)
{
    if (scope.quality != RenderQuality::Best || !MultitrackService::hasOfflineQualityEffect(session, scope, stage))
        return {};
    return serviceText("Rendered at best quality: effects with a higher offline quality may sound different from "
                       "playback.");
}

// The retains that keep the temporary blocks of the session's media alive for as long as a
// copy of the request exists.
std::shared_ptr<const void> retainMediaBlocks(const model::SessionData &session, BlockStoreImpl *store)
{
    QList<core::Id> blocks;
    for (const model::MediaRef &media : session.media) {
        if (media.kind != model::MediaKind::Block)
            continue;
        bool ok = false;
        // The token is the block's id written as a number. One that does not parse, or that the
        // store does not hold, is passed over, and a block used by several media entries is listed
        // once.
        const core::Id block = media.blockToken.toULongLong(&ok);
        if (ok && store->contains(block) && !blocks.contains(block))
            blocks.append(block);
    }
    if (blocks.isEmpty())
        return {};
    // Copies of the request share this one lease through the shared pointer, so the job's copy
    // keeps the blocks even after the caller's request has gone out of scope.
    return std::make_shared<model::BlockLease>(store, blocks);
}

// A format id that is not in the table also answers false, so roomForRender then counts no bytes
// for the file and checks the temporary block only.
bool isUncompressedFormat(const QString &format)
{
    const QList<media::FormatDef> &table = media::formatTable();
    return std::any_of(table.cbegin(), table.cend(), [&](const media::FormatDef &row) {
        return row.id == format && row.kind != media::FormatKind::Encoded;
    });
}

// Rounds up to whole units of 1,048,576 bytes, so a need of a single byte reads as 1 MB and not as
// 0.
QString megabytes(double bytes)
{
    return QString::number(std::ceil(bytes / 1048576.0), 'f', 0);
}

// Refuses a render the disks cannot hold before any of it is written: the float audio of its
// temporary block, and the file where the format fixes its size (an encoder's output cannot
// be known before it runs), where the writer stages it and, for standard output sent to a
// file, where it lands too. A stream's name (/dev/fd/1) says nothing of where its bytes go.
// Empty when there is room.
QString roomForRender(const SessionRenderRequest &request, const media::ExportSpec &spec, BlockStoreImpl *store,
                      const QString &path)
{
    // Sizes are worked out in double, so a long render with many channels cannot overflow an
    // integer product. One minute of stereo at 48000 Hz is 2,880,000 frames, times 2 channels and
    // 4 bytes: 23,040,000 bytes, shown as 22 MB.
    const double frames = double(request.range.length);
    const int channels = request.outputChannels;
    const double blockBytes = frames * channels * double(sizeof(float));
    double fileBytes = 0.0;
    if (isUncompressedFormat(spec.format)) {
        const int rate = request.session ? request.session->settings.sampleRate : 0;
        // Resampling changes the number of frames written: a 48000 Hz session exported at 96000 Hz
        // doubles it. If either rate is unset, the frame count is taken as it is.
        const double ratio = spec.sampleRate > 0 && rate > 0 ? double(spec.sampleRate) / rate : 1.0;
        // The channel count of the file comes from the mix matrix if there is one, then from the
        // spec, and otherwise from the render itself.
        const qsizetype written = !spec.mixMatrix.isEmpty() ? spec.mixMatrix.size()
                                  : spec.channels > 0      ? spec.channels
                                                           : channels;
        fileBytes = frames * ratio * double(written) * media::bitsPerSample(spec.sampleFormat) / 8.0;
    }
    const media::WritePlaces places = media::writePlaces(path);
    struct Need {
        QString folder;
        double bytes;
    };
    // The block and the file are needed at the same time, because the block is removed only after
    // the file has been written from it.
    QList<Need> needs{{store->tempFolderPath(), blockBytes}, {places.staging, fileBytes}};
    if (!places.landing.isEmpty())
        needs.append({QFileInfo(places.landing).absolutePath(), fileBytes});
    // What goes onto one disk adds up, named by the first folder on it.
    struct Disk {
        QStorageInfo storage;
        QString folder;
        double bytes;
    };
    QList<Disk> disks;
    for (const Need &need : std::as_const(needs)) {
        const QStorageInfo storage(need.folder);
        // A folder whose volume cannot be determined is left out, so it does not stop the render
        // here; a real shortage there shows up as a write error later.
        if (!storage.isValid())
            continue;
        // Folders are matched by volume, not by path. A block of 300 MB and a file of 200 MB on
        // one disk must find 500 MB free there, though each would fit alone.
        const auto same = std::find_if(disks.begin(), disks.end(), [&storage](const Disk &disk) {
            return disk.storage.rootPath() == storage.rootPath() && disk.storage.device() == storage.device();
        });
        if (same == disks.end())
            disks.append({storage, need.folder, need.bytes});
        else
            same->bytes += need.bytes;
    }
    for (const Disk &disk : std::as_const(disks)) {
        // A need of zero, as for an encoded file, does not refuse the render even when that disk
        // is full.
        if (disk.bytes > 0.0 && disk.bytes > double(disk.storage.bytesAvailable())) {
            return serviceText("There is not enough free space for this render: it needs %1 MB in %2, where %3 MB are "
                               "free.")
                .arg(megabytes(disk.bytes), QDir::toNativeSeparators(disk.folder),
                     megabytes(double(disk.storage.bytesAvailable())));
        }
    }
    return {};
}

// Renders the request into a temporary block, then writes that block to the file, so the
// render never waits on an encoder. Runs on the serial pool.
JobResult renderToFile(SessionRenderer *renderer, const SessionRenderRequest &request, BlockStoreImpl *store,
                       const media::ExportSpec &spec, const QString &path, JobContext &context, RenderNotes &notes)
{
    if (!renderer)
        return failedJob(serviceText("Mixdown is not available: there is no audio engine."));
    if (const QString room = roomForRender(request, spec, store, path); !room.isEmpty())
        return failedJob(room);
    TempBlockWriter writer(store, request.outputChannels, request.session ? request.session->settings.sampleRate : 0);
    QString error;
    if (!writer.isOpen()) {
        // finish is called on a writer that never opened only to collect its error text.
        writer.finish(nullptr, &error);
        return failedJob(error);
    }
    // Scales the render into the first 0.8 of the job's progress, so half the render shows as 0.4.
    // The return value tells the renderer whether to go on; a cancel makes it false.
    const auto progress = [&context](double fraction) {
        context.progress(kRenderShare * fraction);
        return !context.cancelled.load();
    };
    bool writeFailed = false;
    // The renderer sees only that the sink answered false. The flag remembers that the disk write
    // was the cause, so the writer's message can be reported below rather than a cancel.
    const auto sink = [&writer, &writeFailed](const core::AudioBuffer &buffer, core::Frames frames) {
        writeFailed = !writer.write(buffer, 0, frames);
        return !writeFailed;
    };
    if (!renderer->render(request, sink, progress, &error, &notes)) {
        if (writeFailed)
            return failedJob(writer.errorString());
        // A render that stopped without an error text, and not because of a write, is taken as
        // cancelled.
        return error.isEmpty() ? JobResult::cancelledResult() : failedJob(error);
    }
    // Decided before the file is touched: a failed mixdown leaves an earlier one as it was.
    if (request.completeMediaOnly && !notes.incompleteMedia.isEmpty()) {
        return failedJob(incompleteRenderText(request, serviceText("%1 could not be read as it was.")
                                                           .arg(notes.incompleteMedia.join(QStringLiteral(", ")))));
    }
    // From here on this function owns the finished block, and each later way out has to give it
    // back to the store. An id of 0 means that no block was made.
    const core::Id block = writer.finish(nullptr, &error);
    if (block == 0)
        return failedJob(error);
    std::unique_ptr<core::AudioSource> source = store->open(block);
    if (!source) {
        store->remove(block);
        return failedJob(serviceText("The rendered audio could not be read back."));
    }
    // Encoding fills the remaining 0.2: half of it done gives 0.8 + 0.2 * 0.5 = 0.9.
    const auto encoded = [&context](double fraction) { context.progress(kRenderShare + (1.0 - kRenderShare) * fraction); };
    const media::WriteResult written = media::writeAudioFile(*source, 0, source->frameCount(), spec, path, encoded,
                                                             &context.cancelled, store->laterRelease());
    // The reader is closed before the block is discarded or removed, so neither happens under an
    // open source.
    source.reset();
    // A cancel is answered before the rendered audio, gigabytes of it, is freed.
    if (written.cancelled) {
        store->discard(block);
        return JobResult::cancelledResult();
    }
    // The block is freed before the write's result is looked at, so a failed write gives it back
    // just as a good one does.
    store->remove(block);
    store->removePendingFiles();
    if (!written.ok)
        return failedJob(written.message);
    const QString clipped = written.clippedSamples >= 1 ? clippedText(written.clippedSamples) : QString();
    // The write result travels in the job's value, while clipping and the renderer's warnings form
    // its message, one per line.
    return JobResult::success(QVariant::fromValue(written), joinMessages(clipped, notes.warnings.join(QLatin1Char('\n'))));
}

// The new media entry of a written file, or the reason it cannot be read.
bool writtenMedia(const QString &path, model::MediaRef *media, QString *error)
{
    *media = model::MediaRef();
    return readMediaRef(path, media, error);
}

} // namespace

// Puts a line break between the two texts only when both have something in them, so neither part
// leaves a blank line.
QString joinMessages(const QString &text, const QString &notice)
{
    if (notice.isEmpty())
        return text;
    if (text.isEmpty())
        return notice;
    return text + QLatin1Char('\n') + notice;
}

// Picks a free WAV name in the session's media folder and holds it by creating an empty file
// there. The size of zero is the mark by which dropMediaReservation later tells an unused
// reservation from real audio. The returned path may not be reserved at all if a folder or the
// file could not be made; the writer then reports why.
QString reserveMediaFilePath(const SessionItem &item, const QString &baseName, QString *madeFolder)
{
    const QDir folder(item.mediaFolder());
    const QString wanted = folder.filePath(safeFileName(baseName, QStringLiteral("untitled")) + QStringLiteral(".wav"));
    // Has to be asked before the folders are made, or nothing would be missing any more and the
    // cleanup could not tell which folders this call created.
    if (madeFolder)
        *madeFolder = firstMissingFolder(folder.absolutePath());
    // Nothing is reserved through a planted link: the writer refuses the name with its message.
    if (!makeFoldersOnTheWay(wanted))
        return wanted;
    for (;;) {
        const QString candidate = uniqueFilePath(wanted);
        QFile file(candidate);
        // NewOnly makes the check and the creation one step: it fails if another program took the
        // name after uniqueFilePath looked, and the loop then asks for the next one.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        // Taken since it was checked: try the next name. Any other failure is the writer's
        // to report when it writes.
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// Undoes a reservation. Only a plain file of zero bytes is deleted, so written audio and links
// stay. Calling it again does no harm, as a file that is gone fails the isFile test; startRender
// relies on this.
void dropMediaReservation(const QString &path, const QString &madeFolder)
{
    const QFileInfo file(path);
    if (file.isFile() && !file.isSymLink() && file.size() == 0)
        QFile::remove(path);
    removeEmptyFoldersUpTo(file.absolutePath(), madeFolder);
}

// Settles the span by precedence: an explicit range wins, then the named clips, then the named
// tracks, then the whole session. Given clips, the track list plays no part in the span.
model::FrameRange renderRange(const model::SessionData &session, const MixdownScope &scope)
{
    if (scope.range.length > 0)
        return scope.range;
    model::FrameRange span;
    bool started = false;
    if (!scope.clipIds.isEmpty()) {
        for (const core::Id id : scope.clipIds) {
            // Ids that no longer name a clip are skipped; if none is found, the empty span makes
            // prepare refuse with nothing to mix down.
            if (const model::Clip *clip = session.clip(id))
                uniteClip(span, started, *clip);
        }
        return span;
    }
    // The whole session starts at frame 0, so silence before the first clip is rendered. Named
    // tracks or clips start at their earliest clip instead.
    if (scope.trackIds.isEmpty())
        return {0, session.length()};
    for (const core::Id track : scope.trackIds) {
        for (const model::Clip *clip : session.clipsOnTrack(track))
            uniteClip(span, started, *clip);
    }
    return started ? span : model::FrameRange{0, 0};
}

// Shared by both bounces. The samples stay 32-bit float, as in the temporary block, so a bounce is
// not reduced to integer samples on its way back into the session.
media::ExportSpec bounceFileSpec()
{
    media::ExportSpec spec;
    spec.format = QStringLiteral("wav");
    spec.sampleFormat = media::SampleF32;
    return spec;
}

bool MultitrackService::hasOfflineQualityEffect(const model::SessionData &session, const MixdownScope &scope,
                                                SessionRenderRequest::Stage stage)
{
    const core::EffectCatalog &catalog = core::EffectCatalog::instance();
    return forEachRackInScope(session, scope, stage, [&catalog](const model::EffectRack &rack) {
        // False here means "keep looking": the walk goes on to the next rack and stops at the
        // first one that answers true.
        if (rack.bypass)
            return false;
        return std::any_of(rack.effects.cbegin(), rack.effects.cend(), [&catalog](const model::EffectInstance &e) {
            // An effect that is bypassed or mixed fully dry cannot be heard, so its offline
            // quality does not matter. One the catalog does not know is passed over.
            const core::EffectDescriptor *descriptor = e.bypass || e.wetDry <= 0.0 ? nullptr : catalog.find(e.effect);
            return descriptor && descriptor->offlineQuality;
        });
    });
}

MultitrackService::MultitrackService(Session *session) : d(std::make_unique<Private>(session)) {}

MultitrackService::~MultitrackService() = default;

// Compares the pointer with the open items without following it, so an item that has been closed
// and deleted can still be asked about.
bool MultitrackService::Private::isOpen(SessionItem *item) const
{
    return item && session->sessionItems().contains(item);
}

// Records the failure as the session's last result and hands back a number that callers return in
// place of a job id; mixdownToNewFile reads 0 as no job started.
int MultitrackService::Private::refuse(const QString &message) const
{
    return session->setLastResult(OpResult::failure(message));
}

// Checks what all three renders have in common and fills the request from the scope. An empty
// string means the request is ready; otherwise it is the reason to refuse, and the caller must not
// start the job.
QString MultitrackService::Private::prepare(SessionItem *item, const MixdownScope &scope, Stage stage,
                                            SessionRenderRequest *request) const
{
    if (!isOpen(item))
        return serviceText("No session is open.");
    if (!session->engineLinks().renderer)
        return serviceText("Mixdown is not available: there is no audio engine.");
    // The request shares ownership of this constant snapshot, so the render on the job's thread
    // reads it and not the live session.
    const std::shared_ptr<const model::SessionData> snapshot = item->session()->data();
    *request = SessionRenderRequest();
    request->session = snapshot;
    request->range = renderRange(*snapshot, scope);
    request->trackIds = scope.trackIds;
    request->clipIds = scope.clipIds;
    // The master's channel count is the starting point; bounceInPlace replaces it with that of the
    // track.
    request->outputChannels = snapshot->settings.masterChannels.channels;
    request->mediaOpener = session->mediaOpener();
    request->stage = stage;
    request->quality = scope.quality;
    request->keepAlive = retainMediaBlocks(*snapshot, session->blockStore());
    request->completeMediaOnly = scope.completeMediaOnly;
    request->bounceToFile = scope.bounceToFile;
    if (request->range.length <= 0)
        return serviceText("There is nothing to mix down.");
    if (request->range.length > kMaxDocumentFrames) {
        // The rate is held to at least 1 so that a session without one cannot cause a division by
        // zero. Hours are cut to one decimal: 12.37 reads as 12.3.
        const double hoursPerFrame = 1.0 / (3600.0 * std::max(snapshot->settings.sampleRate, 1));
        return serviceText("The render would last %1 hours: longer than the longest audio Wavelark stores and "
                           "writes, %2 hours at this sample rate.")
            .arg(QString::number(std::floor(double(request->range.length) * hoursPerFrame * 10.0) / 10.0, 'f', 1),
                 QString::number(std::floor(double(kMaxDocumentFrames) * hoursPerFrame * 10.0) / 10.0, 'f', 1));
    }
    return {};
}

// Queues the render and its cleanup for all callers. Reserved says that path is a placeholder from
// reserveMediaFilePath that has to go if the render fails. It must be false for a name the user
// chose, because the cleanup deletes an empty file at that path.
int MultitrackService::Private::startRender(const QString &title, const SessionRenderRequest &request,
                                            const QString &path, const media::ExportSpec &spec, bool reserved,
                                            const QString &madeFolder, SessionItem *busyItem,
                                            std::function<OpResult(const JobResult &)> completion,
                                            std::shared_ptr<RenderNotes> notes) const
{
    SessionRenderer *renderer = session->engineLinks().renderer;
    BlockStoreImpl *store = session->blockStore();
    // The job fills the notes on its thread; the queue hands its result to the main thread
    // only after the job has returned, so the caller reads them complete.
    auto job = [renderer, request, store, spec, path, reserved, notes](JobContext &context) {
        // The notes are gathered locally and copied out once, also after a failure, so a caller
        // can see which media were incomplete.
        RenderNotes made;
        JobResult result = renderToFile(renderer, request, store, spec, path, context, made);
        if (notes)
            *notes = made;
        if (!result.ok && reserved)
            dropMediaReservation(path);
        return result;
    };
    // A job cancelled before it started never ran its function.
    // The folders go on the store's removal thread, after the side file of a cancelled
    // write that still fills them, and without the main thread waiting on its removal.
    auto done = [completion = std::move(completion), path, reserved, madeFolder, store](const JobResult &result) {
        // Repeats the cleanup of the job for the case in which the job never ran. After a job that
        // did run, the file is usually gone already and the call finds nothing to delete.
        if (!result.ok && reserved) {
            dropMediaReservation(path);
            if (!madeFolder.isEmpty())
                store->releaseLater([path, madeFolder] { dropMediaReservation(path, madeFolder); });
        }
        return completion(result);
    };
    return session->startJob(title, std::move(job), std::move(done), JobMode::Serial, busyItem);
}

int MultitrackService::mixdown(SessionItem *item, const MixdownScope &scope, const QString &path,
                               const media::ExportSpec &spec, std::shared_ptr<RenderNotes> notes)
{
    SessionRenderRequest request;
    const QString refusal = d->prepare(item, scope, Stage::Mixdown, &request);
    if (!refusal.isEmpty())
        return d->refuse(refusal);
    if (spec.format.isEmpty() || path.isEmpty())
        return d->refuse(tr("Choose a file name and a format."));
    // The checks below and the writing itself use this one form of the path, so what was checked
    // is what gets written.
    const QString target = pathKey(path);
    const QString fileName = QFileInfo(target).fileName();
    if (d->session->itemForPath(target))
        return d->refuse(tr("\"%1\" is open. Close it first, or choose another name.").arg(fileName));
    // The render reads these files as its source, so writing over one would destroy the session's
    // own material.
    for (const model::MediaRef &media : request.session->media) {
        if (media.kind == model::MediaKind::File && sameFileEntry(media.path, target))
            return d->refuse(tr("\"%1\" is used by the session itself. Choose another name.").arg(fileName));
    }
    // Refused before the render as the writer would refuse it after: a mixdown makes no folders.
    if (const QString missing = media::missingFolderText(target); !missing.isEmpty())
        return d->refuse(missing);
    // Tail and engineFlag are passed on only here; both bounces leave them at the request's
    // defaults.
    request.tail = scope.tail;
    request.engineFlag = scope.engineFlag;
    const QString notice = offlineQualityNotice(*request.session, scope, Stage::Mixdown);
    // Nothing is reserved, so a failed mixdown deletes nothing at the chosen path.
    return d->startRender(
        tr("Mixdown"), request, target, spec, false, {}, nullptr,
        [notice](const JobResult &result) { return completionOf(result, notice); }, std::move(notes));
}

int MultitrackService::bounceToNewTrack(SessionItem *item, const MixdownScope &scope)
{
    SessionRenderRequest request;
    const QString refusal = d->prepare(item, scope, Stage::BounceToNewTrack, &request);
    if (!refusal.isEmpty())
        return d->refuse(refusal);
    // Tested before a name is reserved, so a refusal leaves no empty file or new folder behind.
    if (item->isReadOnly())
        return d->refuse(tr("This session is read-only."));
    const QString notice = offlineQualityNotice(*request.session, scope, Stage::BounceToNewTrack);
    // The name is cut at its first dot: "song.v2.ext" gives "song Bounce".
    const QString base = item->displayName().section(QLatin1Char('.'), 0, 0) + QStringLiteral(" Bounce");
    QString madeFolder;
    const QString path = reserveMediaFilePath(*item, base, &madeFolder);
    // The session can be closed while the job runs. The guarded pointer then turns null, and the
    // completion reports it instead of using a deleted item.
    const QPointer<SessionItem> target(item);
    const model::FrameRange range = request.range;
    const int channels = request.outputChannels;
    Session *session = d->session;
    return d->startRender(tr("Bounce to New Track"), request, path, bounceFileSpec(), true, madeFolder, nullptr,
                          [=](const JobResult &result) {
        if (!result.ok)
            return completionOf(result, notice);
        if (!target)
            return OpResult::failure(tr("The session was closed."));
        model::MediaRef media;
        QString error;
        if (!writtenMedia(path, &media, &error))
            return OpResult::failure(error);
        model::Session *model = target->session();
        // Media, track and clip go into one compound edit, committed only after all of them have
        // succeeded.
        CompoundEdit edit(model, tr("Bounce to New Track"));
        const core::Id mediaId = model->addMedia(media);
        const core::Id trackId = mediaId == 0 ? 0
            : model->addTrack(model::TrackKind::Audio, core::fromChannelCount(channels), tr("Bounce"), -1);
        // The file begins at the start of the rendered range, so its clip has to be placed there
        // to line up: a range from frame 48000 puts it at 48000.
        if (trackId == 0 || model->addMediaClip(trackId, mediaId, range.start, 0, -1) == 0)
            return OpResult::failure(model->lastError());
        edit.commit();
        session->refreshMediaStatus(target);
        return completionOf(result, notice);
    });
}

int MultitrackService::bounceInPlace(SessionItem *item, const QList<core::Id> &clipIds, RenderQuality quality,
                                     bool completeMediaOnly)
{
    MixdownScope scope;
    // No range or track is set, so renderRange spans exactly the named clips, from the earliest
    // start to the latest end.
    scope.clipIds = clipIds;
    scope.quality = quality;
    scope.completeMediaOnly = completeMediaOnly;
    SessionRenderRequest request;
    const QString refusal = d->prepare(item, scope, Stage::BounceInPlace, &request);
    if (!refusal.isEmpty())
        return d->refuse(refusal);
    if (item->isReadOnly())
        return d->refuse(tr("This session is read-only."));
    const model::SessionData &snapshot = *request.session;
    core::Id trackId = 0;
    for (const core::Id id : clipIds) {
        const model::Clip *clip = snapshot.clip(id);
        if (!clip)
            return d->refuse(tr("The clip does not exist."));
        // The result is a single clip that replaces the others, so they must share a track; the
        // first clip sets trackId and the rest are compared with it.
        if (trackId != 0 && clip->track != trackId)
            return d->refuse(tr("Bounce in place works on clips of one track."));
        trackId = clip->track;
    }
    const model::Track *track = snapshot.track(trackId);
    if (!track)
        return d->refuse(tr("The clip does not exist."));
    const QString notice = offlineQualityNotice(snapshot, scope, Stage::BounceInPlace);
    // Narrows the prepared request to the clips' track and its own channel count, since the result
    // goes back onto that track and not through the master.
    request.trackIds = {trackId};
    request.outputChannels = track->channels.channels;
    QString madeFolder;
    const QString path = reserveMediaFilePath(*item, track->name + QStringLiteral(" Bounce"), &madeFolder);
    // Taken when the job starts and compared on completion. The clips are deleted by id and the
    // audio comes from the snapshot, so an edit made in between could be lost under the bounce.
    const quint64 revision = item->session()->revision();
    const core::Frames start = request.range.start;
    const QPointer<SessionItem> target(item);
    Session *session = d->session;
    // Unlike the other renders, this one names the item as busy for the job, because its
    // completion replaces clips in it.
    return d->startRender(tr("Bounce in Place"), request, path, bounceFileSpec(), true, madeFolder, item,
                          [=](const JobResult &result) {
        if (!result.ok)
            return completionOf(result, notice);
        if (!target)
            return OpResult::failure(tr("The session was closed."));
        model::Session *model = target->session();
        if (model->revision() != revision) {
            return OpResult::failure(tr("The session was changed while the bounce was running. Nothing was "
                                        "replaced; the bounced file is in the session's media folder."));
        }
        model::MediaRef media;
        QString error;
        if (!writtenMedia(path, &media, &error))
            return OpResult::failure(error);
        CompoundEdit edit(model, tr("Bounce in Place"));
        const core::Id mediaId = model->addMedia(media);
        // The order matters: the new media must exist before the old clips go, and the clips must
        // be gone before the new one takes their place at the same start. The first step that
        // fails skips the rest and the commit.
        if (mediaId == 0 || !model->deleteClips(clipIds) || model->addMediaClip(trackId, mediaId, start, 0, -1) == 0)
            return OpResult::failure(model->lastError());
        edit.commit();
        session->refreshMediaStatus(target);
        return completionOf(result, notice);
    });
}

// Wraps a mixdown and the opening of its file in one operation. The caller gets the id of that
// operation, not of the render job, and its result arrives only once the file has been opened or
// the render has failed.
int MultitrackService::mixdownToNewFile(SessionItem *item, const MixdownScope &scope, const QString &path,
                                        const media::ExportSpec &spec)
{
    const int job = mixdown(item, scope, path, spec);
    if (job == 0)
        return 0;
    Session *session = d->session;
    // Cancelling the outer operation is passed on to the render job, which then finishes and ends
    // the operation through the handler below.
    const int operation = session->beginOperation(nullptr, [session, job] { session->cancelOperation(job); });
    const QString target = pathKey(path);
    // The handler has to disconnect itself, but its handle exists only after connect returns. The
    // shared pointer lets the lambda hold a place that is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(session, &Session::operationFinished, this,
                          [session, job, operation, target, connection](int id, const OpResult &result) {
        // The signal is sent for other operations of the session too, so those with another id are
        // ignored.
        if (id != job)
            return;
        // Disconnected before the file is opened, so the handler runs once for its job and does
        // not linger on the session.
        QObject::disconnect(*connection);
        const OpResult outcome = result.ok ? session->open(target) : OpResult{false, result.message};
        session->finishOperation(operation, outcome);
    });
    return operation;
}

} // namespace cv::services
