// The services Session: saving and exporting audio files.

#include "services/SessionPrivate.h"

#include "media/ExportWriter.h"
#include "model/DocumentSource.h"
#include "services/Clipboards.h"
#include "services/EffectRender.h"
#include "services/ExportSettings.h"
#include "services/ImportedAudio.h"
#include "services/OutputPaths.h"
#include "services/PathKey.h"
#include "services/RenderedEdit.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace cv::services {

namespace {

// Converts the undo-preserve preference, given in megabytes, to the byte limit that startSave
// hands to the job.
constexpr qint64 kSavingBytesPerMb = 1048576;
// Caps the clipped-sample count before it is narrowed to int for the message. It lies below the
// int maximum of 2147483647, so a count of 3000000000 is reported as 2000000000 and cannot wrap to
// a negative number.
constexpr qint64 kMaxCountInMessage = 2000000000;

using detail::SaveMode;

// What one save found out, filled by its job and read by its completion after the job
// has ended, so the two never touch it at once.
struct SaveOutcome {
    // Set by startSave before the job exists, already in pathKey form; the job writes to it and
    // the completion reads it for everything that names the file.
    QString path;
    core::Id blockId = 0; // the written file read back; 0 for an export
    // Together with preserved this gives three cases. Both false: no block read the target. Both
    // true: blocks read it and now have a copy. True with preserved false: the file was written
    // over while blocks still read it, so the old history cannot be kept.
    bool overwroteBlockSource = false;
    bool preserved = false;
    qint64 clippedSamples = 0;
    // Filled by the read-back import, so it keeps its default for an export.
    media::AudioFileInfo info;
};

// The format of a document reading a written file: the file's own, except what lossy files
// and files without a sample size cannot say, which the saved state keeps.
void takeFileFormat(const media::AudioFileInfo &file, const model::WaveData &snapshot, RenderedEdit *edit)
{
    // The snapshot's format is the fallback, so it goes in first and the early return below leaves
    // it standing.
    edit->bitDepth = snapshot.bitDepth;
    edit->floatSamples = snapshot.floatSamples;
    if (file.lossy || file.bitsPerSample <= 0)
        return;
    // Float files count as 32 bit here whatever their sample size, so a 64-bit float file gives a
    // 32-bit float document.
    if (media::isFloat(file.sampleType)) {
        edit->bitDepth = 32;
        edit->floatSamples = true;
        return;
    }
    // Rounds up to whole bytes, then keeps the result within 8 to 32: 12 bits gives 19 / 8 * 8 =
    // 16, 20 bits gives 27 / 8 * 8 = 24, and 24 stays 24.
    edit->bitDepth = std::clamp((file.bitsPerSample + 7) / 8 * 8, 8, 32);
    edit->floatSamples = false;
}

// The job: keep what blocks read from the target, write, read the new file back.
JobResult runSave(JobContext &context, BlockStoreImpl *store, core::AudioSource &source,
                  model::FrameRange range, const media::ExportSpec &spec, SaveMode mode, qint64 preserveLimit,
                  bool mayOverwriteUnkept, SaveOutcome *outcome)
{
    const QString &target = outcome->path;
    int readers = 0;
    // Must come before the write: once the target has new bytes, the audio that blocks read from
    // it can no longer be copied.
    const bool kept = store->preserveReaders(target, preserveLimit, &readers);
    outcome->overwroteBlockSource = readers > 0;
    outcome->preserved = readers > 0 && kept;
    if (!kept && !mayOverwriteUnkept) {
        // Writing over it would leave the audio that still reads it reading other bytes.
        return JobResult{false, false, stillInUseText(target), QVariant()};
    }
    // Blocks the calling thread until the file is written, fails or is cancelled; the cancel flag
    // is passed by address, so the context has to live through the call.
    const media::WriteResult written = media::writeAudioFile(
        source, range.start, range.length, spec, target, [&context](double f) { context.progress(f); },
        &context.cancelled, store->laterRelease(), [&context] { return context.mayCommit(); });
    if (!written.ok) {
        // A cancellation is told apart from a failure, because the completion shows a message only
        // for a failure.
        if (written.cancelled)
            return JobResult::cancelledResult();
        return JobResult{false, false, written.message, QVariant()};
    }
    outcome->clippedSamples = written.clippedSamples;
    // The path holds new bytes from here on, so the store is told before importFile opens it
    // again.
    store->forgetFile(target);
    if (mode != SaveMode::Export) {
        QString error;
        outcome->blockId = store->importFile(target, &error, &outcome->info);
        // The file exists at this point, yet the save counts as failed: the completion returns
        // early, so the document keeps its state, its path and its modified mark.
        if (outcome->blockId == 0) {
            return JobResult{false, false, sessionText("The file was written but cannot be read back: %1").arg(error),
                             QVariant()};
        }
    }
    return JobResult::success(QVariant::fromValue(written));
}

// The document reads the written file: as one undoable "Save" step when it still holds
// the saved state, else (the step cannot be applied) as a new first state.
void adoptWrittenFile(model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peaks,
                      const model::WaveData &snapshot, const SaveOutcome &outcome)
{
    // Read before applyRenderedEdit, which removes the block; both the edit and the fallback state
    // are built from this copy.
    const model::BlockInfo block = store->info(outcome.blockId);
    // applyRenderedEdit removes the block when it ends; the reset below still needs it.
    store->retain(outcome.blockId);
    RenderedEdit edit;
    edit.ok = true;
    edit.title = sessionText("Save");
    // Ties the edit to the state that was saved, not to whatever the document holds when the edit
    // arrives.
    edit.identity = snapshot.revision;
    edit.range = {0, snapshot.length()};
    edit.blockId = outcome.blockId;
    edit.frames = block.frames;
    edit.wholeDocument = true;
    edit.sampleRate = block.sampleRate;
    // The snapshot's layout survives only when the channel count is the same, since a count alone
    // cannot tell layouts apart. If the file came back with another count, the layout is derived
    // from that count.
    edit.channelLayout = block.channels == snapshot.layout.channels ? snapshot.layout
                                                                    : core::fromChannelCount(block.channels);
    takeFileFormat(outcome.info, snapshot, &edit);
    QString error;
    // An undoable step would lead back to blocks that read the old file. That works only if
    // nothing read the target or its readers were given a copy, so otherwise the edit isn't even
    // tried and the document is reset.
    const bool applied = (!outcome.overwroteBlockSource || outcome.preserved)
                         && applyRenderedEdit(document, store, peaks, edit, &error);
    if (!applied) {
        // An imported state knows only the file, so markers, metadata and noise print are carried
        // over from the snapshot; without this they would vanish from the document on this path.
        model::WaveData state = waveDataFromImport(block, outcome.info);
        state.markers = snapshot.markers;
        state.metadata = snapshot.metadata;
        state.noisePrint = snapshot.noisePrint;
        document->reset(state, sessionText("Save"));
    }
    // Balances the retain above. The remove covers the path on which applyRenderedEdit was not
    // called and so did not remove the block.
    store->release(outcome.blockId);
    store->remove(outcome.blockId);
}

} // namespace

int Session::save(WaveItem *item)
{
    // Checked here as well as in startSave, because the item is dereferenced to build the
    // arguments.
    if (!item)
        return setLastResult(OpResult::failure(sessionText("No audio file is open.")));
    // An item without a path gets a default spec that is never used: startSave tests the empty
    // target before the format, so the user is told to use Save As.
    const media::ExportSpec spec = item->filePath().isEmpty() ? media::ExportSpec() : item->saveSpec();
    return d->startSave(item, item->filePath(), spec, SaveMode::Save, {}, true);
}

int Session::saveAs(WaveItem *item, const QString &path, const media::ExportSpec &spec, bool withMarkers)
{
    // The empty range is a placeholder; with whole set to true, startSave replaces it by the full
    // length of the snapshot.
    return d->startSave(item, path, spec, SaveMode::SaveAs, {}, true, withMarkers);
}

int Session::exportAs(WaveItem *item, const QString &path, const media::ExportSpec &spec, bool withMarkers)
{
    return d->startSave(item, path, spec, SaveMode::Export, {}, true, withMarkers);
}

int Session::exportRendered(WaveItem *item, const EffectRequest &request, const QString &path,
                            const media::ExportSpec &spec)
{
    // The request is turned into a source inside startSave; the job captures that source and not
    // this pointer.
    return d->startSave(item, path, spec, SaveMode::Export, {}, true, true, &request);
}

int Session::exportRange(WaveItem *item, model::FrameRange range, const QString &path, const media::ExportSpec &spec,
                         bool withMarkers)
{
    // Here whole is false, so the given range counts. It is clamped to the audio, and one with
    // nothing left inside is refused.
    return d->startSave(item, path, spec, SaveMode::Export, range, false, withMarkers);
}

media::ExportSpec Session::exportSpecFor(WaveItem *item, const QString &path, const QString &format,
                                         const QString &codec) const
{
    if (!item)
        return media::ExportSpec();
    const int dither = d->preferences->defaultDither();
    // An explicit format wins over the file name; the extension decides only when no format was
    // given.
    const QString written = format.isEmpty() ? media::formatForExtension(QFileInfo(path).suffix()) : format;
    return specForCodec(*item->document()->data(), item->specSource(), written, codec, dither);
}

// Returns the ids of the jobs that were started, not of saves that are done. For audio files,
// failures therefore lists only saves that were refused at the start; a job that fails later
// reports through its own completion. Session files are saved within the call, so their result is
// known here.
QList<int> Session::saveAll(QList<OpenItem *> *untitled, QStringList *failures)
{
    QList<int> started;
    // A copy, so the loop isn't disturbed if the list changes during a save; isOpen then skips an
    // entry that has gone in the meantime.
    const QList<OpenItem *> open = d->items;
    for (OpenItem *item : open) {
        if (!d->isOpen(item) || !item->isModified())
            continue;
        // Items without a path are never saved here. They are handed back so that the caller can
        // ask for a name, or passed over if it gave no list.
        if (item->filePath().isEmpty()) {
            if (untitled)
                untitled->append(item);
            continue;
        }
        OpResult result = OpResult::success();
        if (auto *wave = qobject_cast<WaveItem *>(item)) {
            // A refused start yields no positive id, and its reason is then waiting in lastResult.
            const int id = save(wave);
            if (id > 0)
                started.append(id);
            else
                result = d->lastResult;
        } else if (auto *session = qobject_cast<SessionItem *>(item)) {
            result = saveSessionAs(session, session->filePath());
        }
        if (!result.ok && failures)
            failures->append(QStringLiteral("%1: %2").arg(item->displayName(), result.message));
    }
    return started;
}

// An empty string means the target may be written. A plain save onto the item's own file passes,
// while an export onto it does not, because the document would go on reading a file that the
// export had replaced.
QString Session::saveTargetRefusal(const WaveItem *item, const QString &target, bool exporting) const
{
    const QString path = pathKey(target);
    if (OpenItem *other = itemForPath(path); other && other != item)
        return sessionText("\"%1\" is open in another tab. Close it first, or choose another name.")
            .arg(QFileInfo(path).fileName());
    if (exporting && item && !item->filePath().isEmpty() && sameFileEntry(path, item->filePath()))
        return sessionText("Choose another name: this is the file that is open (use Save to write over it).");
    return {};
}

// All saves and exports come through here. It checks and takes its snapshot on the caller's side,
// queues a job that runs runSave, and leaves every change to the item to the completion. Returns
// the job id, or what setLastResult gives for a refusal.
int Session::Private::startSave(WaveItem *item, const QString &target, media::ExportSpec spec, SaveMode mode,
                                model::FrameRange range, bool whole, bool withMarkers,
                                const EffectRequest *render)
{
    const auto refuse = [this](const QString &message) { return q->setLastResult(OpResult::failure(message)); };
    // Has to be the first check, since the later ones, including their messages, dereference the
    // item.
    if (!isOpenWave(item))
        return refuse(sessionText("No audio file is open."));
    if (target.isEmpty())
        return refuse(sessionText("\"%1\" has no file name yet: use Save As.").arg(item->displayName()));
    if (spec.format.isEmpty())
        return refuse(sessionText("Wavelark cannot write this type of file: use Save As and choose a format."));
    if (item->isBusy())
        return refuse(busyText(*item));
    const QString path = pathKey(target);
    if (const QString refusal = q->saveTargetRefusal(item, path, mode == SaveMode::Export); !refusal.isEmpty())
        return refuse(refusal);
    // The job writes this state even if the document is edited meanwhile; the completion compares
    // revisions to find that out.
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    const core::Frames length = snapshot->length();
    if (whole)
        range = {0, length};
    // The start is clamped first so that length - range.start cannot be negative. With 1000
    // frames, a start of 900 and a length of 500 become 900 and 100.
    range.start = std::clamp<core::Frames>(range.start, 0, length);
    range.length = std::clamp<core::Frames>(range.length, 0, length - range.start);
    if (range.length == 0)
        return refuse(sessionText("There is no audio to save."));

    // Worked out even when the file won't store them, because the note below depends on whether
    // the range has markers at all.
    const media::FileMarkers cues = markersToCues(snapshot->markers, range);
    const bool markersStored = withMarkers && formatStoresMarkers(spec.format);
    spec.markers = markersStored ? cues : media::FileMarkers();
    // A file without the markers the document shows: a save says so, as does an export that
    // was to take them along.
    const bool markersLeftOut = !cues.isEmpty() && !markersStored;
    QString markersNote;
    if (markersLeftOut && (mode != SaveMode::Export || withMarkers)) {
        // Looks up the readable label for the message; a format that is not in the table is shown
        // by its id.
        const QString label = [&spec] {
            for (const media::FormatDef &row : media::formatTable())
                if (row.id == spec.format)
                    return row.label;
            return spec.format;
        }();
        markersNote = withMarkers ? sessionText("%1 files cannot hold markers: the markers were not saved.").arg(label)
                                  : sessionText("The markers were not saved.");
    }
    // Text tags given by the caller win as a whole; the document's metadata is used only when the
    // spec has none, and the two are not merged.
    if (!hasTextTags(spec.metadata))
        spec.metadata = snapshot->metadata;

    // Shared by the job and the completion, so it lives until both are gone.
    auto outcome = std::make_shared<SaveOutcome>();
    outcome->path = path;
    BlockStoreImpl *store = blockStore.get();
    // For example, a preference of 512 gives 536870912 bytes.
    const qint64 preserveLimit = qint64(preferences->undoPreserveLimitMb()) * kSavingBytesPerMb;
    // A file that audio still reads may have to be written over without a copy of it (one
    // larger than the undo-preserve limit, or a copy that fails). A save may do that when
    // nothing but the item itself holds that audio: the document then starts its history
    // anew from the written file. Another open file or a clipboard would lose audio it
    // holds, so the save is refused then, as an export (whose document goes on reading the
    // old file) always is.
    const bool mayOverwriteUnkept = mode != SaveMode::Export && !heldElsewhere(item, store->blocksReading(path));
    // Made here, where the document lives: it holds the blocks it reads while the job runs.
    std::shared_ptr<core::AudioSource> source = std::make_shared<model::DocumentSource>(snapshot, store);
    // The effect is laid over the document source and rendered as the job reads, so no rendered
    // copy is made first. A request that cannot be set up is refused before a job exists.
    if (render) {
        QString error;
        std::shared_ptr<core::AudioSource> rendered = streamEffect(source, *render, &error);
        if (!rendered)
            return refuse(error);
        source = std::move(rendered);
    }
    auto job = [store, source, range, spec, mode, preserveLimit, mayOverwriteUnkept, outcome](JobContext &context) {
        return runSave(context, store, *source, range, spec, mode, preserveLimit, mayOverwriteUnkept, outcome.get());
    };
    // Runs after the job. The item is held by a QPointer because it may be closed while the job
    // runs, and the source is captured because it is asked for its notice once it has been read.
    auto done = [this, mode, outcome, snapshot, markersNote, source,
                 target = QPointer<WaveItem>(item)](const JobResult &result) {
        if (!result.ok)
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        QString message = streamedEffectNotice(*source);
        if (outcome->clippedSamples > 0) {
            message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                + sessionText("%n sample(s) were clipped.", int(std::min(outcome->clippedSamples, kMaxCountInMessage)));
        }
        if (!markersNote.isEmpty())
            message += (message.isEmpty() ? QString() : QStringLiteral("\n")) + markersNote;
        if (mode == SaveMode::Export) {
            mediaFileChanged(outcome->path);
            return OpResult::success(message);
        }
        // The item is gone but the file is written, so the save still succeeds; the block that was
        // read back has no document to go to and is removed.
        if (!target) {
            blockStore->remove(outcome->blockId);
            return OpResult::success(message);
        }
        model::WaveDocument *document = target->document();
        // Equal revisions mean that no edit came in during the save, so the document can take over
        // the file and be marked clean. Otherwise markClean is skipped, and the newer edits still
        // count as unsaved.
        if (document->revision() == snapshot->revision) {
            adoptWrittenFile(document, blockStore.get(), peakStore.get(), *snapshot, *outcome);
            document->markClean();
            if (outcome->overwroteBlockSource && !outcome->preserved) {
                message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                           + sessionText("The undo history was cleared: the previous version of the file was too "
                                         "large to keep.");
            }
        } else {
            // The newer state keeps reading what it read; blocks of the old file now read
            // its preserved copy.
            blockStore->remove(outcome->blockId);
        }
        target->setSourceInfo(outcome->info);
        target->setImportedRaw(false);
        // Read before the flag is overwritten: the signal is needed both when the forced mark goes
        // on and when it goes off.
        const bool wasForced = target->forcedModified();
        const bool leftOut = !markersNote.isEmpty();
        // Markers missing from the file keep the item modified, so the user is still warned that
        // the file lacks something the document shows.
        target->setForcedModified(leftOut);
        target->setFilePath(outcome->path);
        if (wasForced || leftOut)
            emit target->modifiedChanged(target->isModified());
        writeItemLock(target);
        dropRecovery(target);
        noteRecentFile(outcome->path);
        // Emitted after the path, the source info and the modified mark are set, so receivers that
        // query the item see the saved state.
        emit target->saved(outcome->path);
        emit q->itemSaved(target, outcome->path);
        mediaFileChanged(outcome->path);
        return OpResult::success(message);
    };
    const QString name = QFileInfo(path).fileName();
    const QString title = mode == SaveMode::Export ? sessionText("Export \"%1\"").arg(name)
                                                   : sessionText("Save \"%1\"").arg(name);
    return q->startJob(title, std::move(job), std::move(done), JobMode::Serial, item);
}

// True when another open audio file, through its document or its recovery blocks, or a clipboard
// holds one of the blocks. The item itself is left out, but a clipboard filled from it counts. An
// empty block list gives false.
bool Session::Private::heldElsewhere(const WaveItem *item, const QList<core::Id> &blocks) const
{
    const auto any = [&blocks](const std::function<bool(core::Id)> &holds) {
        return std::any_of(blocks.cbegin(), blocks.cend(), holds);
    };
    for (const WaveItem *other : q->waveItems()) {
        const QList<core::Id> recovery = other->recoveryBlocks();
        if (other != item && any([&](core::Id block) {
                return other->document()->holdsBlock(block) || recovery.contains(block);
            }))
            return true;
    }
    for (int i = 0; i < Clipboards::Count; ++i) {
        const QList<core::Id> held = q->clipboards()->fragment(i).blocks();
        if (any([&held](core::Id block) { return held.contains(block); }))
            return true;
    }
    return false;
}

// Brings sessions up to date after a file was written. Every session that isn't read-only has its
// media status refreshed, also when none of its media use the path, but only matching file entries
// are read again.
void Session::Private::mediaFileChanged(const QString &path)
{
    const QString key = pathKey(path);
    for (SessionItem *item : q->sessionItems()) {
        if (item->isReadOnly())
            continue;
        model::Session *session = item->session();
        // A copy of the list, since updateMedia changes the session while the loop runs.
        const QList<model::MediaRef> media = session->data()->media;
        for (const model::MediaRef &entry : media) {
            if (entry.kind != model::MediaKind::File || pathKey(entry.path) != key)
                continue;
            model::MediaRef updated = entry;
            // If the file cannot be read, the entry stays as it was. After a good read the
            // session's own relative path is put back, so only what describes the file changes.
            if (readMediaRef(entry.path, &updated, nullptr)) {
                updated.relativePath = entry.relativePath;
                session->updateMedia(updated);
            }
        }
        q->refreshMediaStatus(item);
    }
}

// Returns the path itself when it is free, else the first free numbered one, counting from 2. It
// only looks and creates nothing.
QString uniqueFilePath(const QString &path)
{
    const QFileInfo file(path);
    // exists() follows links and is false for a link whose target is missing, so isSymLink is
    // asked too; otherwise a dangling link would pass for a free name.
    if (!file.exists() && !file.isSymLink())
        return path;
    for (int n = 2;; ++n) {
        const QString candidate = numberedPath(path, n);
        const QFileInfo next(candidate);
        if (!next.exists() && !next.isSymLink())
            return candidate;
    }
}

} // namespace cv::services
