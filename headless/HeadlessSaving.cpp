// The headless session: the tools that write items to disk or end them (save,
// export_file, close).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "media/AtomicWrite.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/OutputPaths.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace cv::headless {

namespace {

// "-" names standard output, as for every writer.
QString absolutePath(const QString &given)
{
    // An empty path means none was given, and callers test for that, so it is passed on unchanged.
    // Otherwise a relative path is taken from the current folder and tidied: with /home/u as that
    // folder, out/../mix.wav becomes /home/u/mix.wav.
    const QString path = media::targetPath(given);
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Both name the same entry of the file system (links followed).
bool sameSavingFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Canonical paths resolve links but are empty for a file that does not exist, so two missing
    // files would compare as equal. That is why both must exist here; otherwise the cleaned
    // absolute paths are compared as text.
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

// exists() follows links and is false for a link whose target is gone. The second test counts such
// a link as something in the way too.
bool somethingAt(const QString &path)
{
    const QFileInfo file(path);
    return file.exists() || file.isSymLink();
}

// Why a write to `path` is refused before anything is rendered: a folder is never replaced
// (so it gets no hint of "overwrite"), anything else that is there only when asked to. A
// stream has nothing to replace: the bytes go into it.
std::optional<QString> refuseExisting(const QString &path, bool overwrite)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo(path).isDir())
        return QStringLiteral("%1 is a folder: give the path of a file to write.").arg(shown);
    if (!overwrite && somethingAt(path) && !media::writePlaces(path).stream)
        return QStringLiteral("%1 exists already: pass \"overwrite\": true to replace it.").arg(shown);
    return std::nullopt;
}

// A saved document is bound to its file and read back from it: a stream's bytes are gone once
// written, and /dev/stdout names no file the document could be opened from again. Refused
// before anything is written.
std::optional<QString> refuseStream(const QString &path)
{
    // No path means saving to the item's own file, so there is no new target to check.
    if (path.isEmpty())
        return std::nullopt;
    if (const QString descriptor = media::refusedDescriptorText(path); !descriptor.isEmpty())
        return descriptor;
    if (media::writePlaces(path).stream)
        return QStringLiteral("%1 is a stream: a document is saved into a file it can be read back from. Use "
                              "export_file to write into a stream.")
            .arg(QDir::toNativeSeparators(path));
    return std::nullopt;
}

// Save As onto a file that is not the item's own replaces it only when asked to.
std::optional<QString> refuseOverwrite(const services::OpenItem *item, const QString &path, bool overwrite)
{
    // Saving to the item's own file, or giving its own path again, needs no "overwrite". An item
    // never saved has an empty file path, so for it any given path goes through the full check.
    if (path.isEmpty() || (!item->filePath().isEmpty() && sameSavingFile(path, item->filePath())))
        return std::nullopt;
    return refuseExisting(path, overwrite);
}

} // namespace

// Returns why `path` may not be written because something open uses it, or empty text when nothing
// does. `item` is the document being written and may be null; its own file is answered with
// `ownFileAdvice` rather than the message about another tab.
QString HeadlessSession::occupiedTargetText(const QString &path, const services::OpenItem *item,
                                            const QString &ownFileAdvice) const
{
    const QString shown = QDir::toNativeSeparators(path);
    const services::FileSet target({path});
    if (item && !item->filePath().isEmpty() && target.contains(item->filePath()))
        return QStringLiteral("That is the file the document is open from: %1").arg(ownFileAdvice);
    // Session media open in no tab are read by their sessions all the same.
    for (services::OpenItem *open : m_session->items()) {
        // The item's own file was dealt with above, with its own advice.
        if (open == item)
            continue;
        if (!open->filePath().isEmpty() && target.contains(open->filePath()))
            return QStringLiteral("\"%1\" is open in another tab. Close it first, or choose another name.")
                .arg(QFileInfo(open->filePath()).fileName());
        const auto *session = qobject_cast<const services::SessionItem *>(open);
        if (!session)
            continue;
        for (const model::MediaRef &medium : session->session()->data()->media) {
            // Only media of kind File are compared; other kinds are passed over.
            if (medium.kind == model::MediaKind::File && target.contains(medium.path))
                return QStringLiteral("%1 is a media file of the session %2: choose another name.")
                    .arg(shown, session->displayName());
        }
    }
    return {};
}

// Checks everything that can be refused from the arguments and the target, then hands over to
// saveAll, saveSession or saveWave. Those write without asking about "overwrite" again, so the
// refusals here must come first.
HeadlessSession::Result HeadlessSession::save(const QJsonObject &args)
{
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    ArgReader reader(args, QStringLiteral("save"));
    bool all = false;
    bool copyMedia = false;
    bool overwrite = false;
    QString path;
    reader.readBool("all", &all);
    reader.readBool("copy_media", &copyMedia);
    reader.readBool("overwrite", &overwrite);
    reader.readString("path", &path);
    if (!reader.ok())
        return Result::failure(reader.error());
    if (all) {
        // The "all" key counts itself: {"all": true} has size 1 and passes, while adding
        // "overwrite" makes it 2 and is refused.
        if (args.size() != 1)
            return Result::failure(QStringLiteral("\"all\" saves everything as it is: it takes no other argument."));
        return saveAll();
    }
    QString error;
    services::OpenItem *item = resolveTarget(args, &error);
    if (!item)
        return Result::failure(error);
    // Made absolute before the checks, so that they and the save itself look at the same path.
    path = absolutePath(path);
    if (const std::optional<QString> refused = refuseStream(path))
        return Result::failure(*refused);
    if (path.isEmpty() && item->filePath().isEmpty())
        return Result::failure(QStringLiteral("%1 has never been saved: give \"path\".").arg(item->displayName()));
    if (auto *session = qobject_cast<services::SessionItem *>(item)) {
        // A session takes only these four keys, so export options meant for an audio file are
        // answered with an error instead of being ignored.
        if (const QString unknown = checkKeys(args, {QStringLiteral("session"), QStringLiteral("path"),
                                                     QStringLiteral("copy_media"), QStringLiteral("overwrite")},
                                              QStringLiteral("save of a session"));
            !unknown.isEmpty())
            return Result::failure(unknown);
        if (!path.isEmpty() && !services::Session::isSessionFile(path))
            return Result::failure(QStringLiteral("A session is saved as a .%1 file.").arg(services::Session::sessionFileSuffix()));
        if (copyMedia && path.isEmpty())
            return Result::failure(QStringLiteral("\"copy_media\" needs \"path\": where the session and its \"_Media\" folder go."));
        if (const std::optional<QString> refused = refuseOverwrite(item, path, overwrite))
            return Result::failure(*refused);
        return saveSession(session, args, path);
    }
    // Whatever is not a session is taken to be a wave item, and the cast is not tested. Another
    // kind of open item would need its own branch above.
    auto *wave = qobject_cast<services::WaveItem *>(item);
    if (copyMedia)
        return Result::failure(QStringLiteral("\"copy_media\" belongs to saving a session."));
    if (const std::optional<QString> refused = refuseOverwrite(item, path, overwrite))
        return Result::failure(*refused);
    return saveWave(wave, args, path);
}

// Collecting media runs as a job that has to be awaited, while a plain save or Save As gives its
// outcome at once. save() has already made sure that "copy_media" comes with a path.
HeadlessSession::Result HeadlessSession::saveSession(services::SessionItem *item, const QJsonObject &args,
                                                     const QString &path)
{
    if (args.value(QLatin1String("copy_media")).toBool()) {
        Result failure;
        const int job = m_session->collectSession(item, path);
        if (!awaitJob(job, &failure))
            return failure;
        QJsonObject json = itemJson(item);
        QJsonArray media;
        // Read after the job has ended, so the answer lists the media paths the session holds from
        // then on.
        for (const model::MediaRef &entry : item->session()->data()->media)
            media.append(QDir::toNativeSeparators(entry.path));
        json.insert(QStringLiteral("media"), media);
        // A job that succeeded can still carry a message; it is passed on as a notice, not as a
        // failure.
        if (const QString notice = m_session->resultOf(job).message; !notice.isEmpty())
            json.insert(QStringLiteral("notice"), notice);
        return Result::success(json);
    }
    const services::OpResult outcome = path.isEmpty() ? m_session->saveSession(item)
                                                      : m_session->saveSessionAs(item, path);
    if (!outcome.ok)
        return failureFrom(outcome);
    QJsonObject json = itemJson(item);
    if (!outcome.message.isEmpty())
        json.insert(QStringLiteral("notice"), outcome.message);
    return Result::success(json);
}

// Without a path the item is saved in its own format. With one, this is a Save As whose format and
// options come from the arguments.
HeadlessSession::Result HeadlessSession::saveWave(services::WaveItem *item, const QJsonObject &args,
                                                  const QString &path)
{
    int id = 0;
    QString settings;
    if (path.isEmpty()) {
        // Only "file" may come without a path. Even "overwrite" is refused here, because every
        // other key has a meaning only for Save As.
        for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
            if (it.key() != QLatin1String("file"))
                return Result::failure(QStringLiteral("Export options need \"path\" (Save As); without it the file is "
                                                      "saved in its own format."));
        }
        // An empty format in the save spec marks a file that can be opened but not written back in
        // its own format.
        if (item->saveSpec().format.isEmpty()) {
            return Result::failure(QStringLiteral("The format of %1 cannot be written: give \"path\" with a format "
                                                  "that can (list_open).")
                                       .arg(item->displayName()));
        }
        id = m_session->save(item);
    } else {
        media::ExportSpec spec;
        Result failure;
        // The session proposes a spec for the named format and codec, and readExportSpec then
        // works out the final one from it and the remaining arguments.
        const media::ExportSpec proposed = m_session->exportSpecFor(item, path, exportFormatNamed(args, path),
                                                                    exportCodecNamed(args));
        if (!readExportSpec(args, path, proposed, &spec, &failure))
            return failure;
        // Takes the spec by pointer and so may change it; it has to run before saveAs is given the
        // spec.
        settings = exportSettingNotices(args, item->document()->sampleRate(), &spec);
        id = m_session->saveAs(item, path, spec);
    }
    Result failure;
    if (!awaitJob(id, &failure))
        return failure;
    QJsonObject json = fileInfoJson(item, false);
    // Id 0 means no job was started, so there is no job result to ask for a message.
    if (const QString notice = joinNotices(settings, id != 0 ? m_session->resultOf(id).message : QString());
        !notice.isEmpty())
        json.insert(QStringLiteral("notice"), notice);
    return Result::success(json);
}

// Works in two passes: every item to be saved is checked first, so a busy item or an unwritable
// format refuses the call before anything is written. Only then does the services session save
// them all.
HeadlessSession::Result HeadlessSession::saveAll()
{
    const QList<services::OpenItem *> open = m_session->items();
    // Guarded pointers, because the event loop can turn during the cancel check and the waits
    // below, and an item may be gone afterwards.
    QList<QPointer<services::OpenItem>> toSave;
    for (services::OpenItem *item : open) {
        // Unchanged items need no saving. Items without a file are left out here and come back
        // from the services session in `untitled`.
        if (!item->isModified() || item->filePath().isEmpty())
            continue;
        if (item->isBusy())
            return Result::failure(services::busyText(*item));
        const auto *wave = qobject_cast<services::WaveItem *>(item);
        if (wave && wave->saveSpec().format.isEmpty()) {
            return Result::failure(QStringLiteral("The format of %1 cannot be written: save it under another name first.")
                                       .arg(item->displayName()));
        }
        toSave.append(item);
    }
    // A session is saved at once, before the files' jobs end: from then on the call has put
    // something in place.
    const bool savesSession = std::any_of(toSave.cbegin(), toSave.cend(), [](const QPointer<services::OpenItem> &item) {
        return qobject_cast<services::SessionItem *>(item.data()) != nullptr;
    });
    // Asked after all the refusals, because passing it enters the commit gate, after which an
    // ordinary cancel can be turned away. It is asked only when a session is among the items.
    if (savesSession && cancelledBeforeCommit())
        return cancelledResult();
    QList<services::OpenItem *> untitled;
    QStringList failures;
    const QList<int> jobs = m_session->saveAll(&untitled, &failures);
    // Every save runs to its end before the answer, so none writes after it.
    std::optional<Result> firstFailure;
    for (int id : jobs) {
        Result failure;
        // awaitJob must stay on the left of the &&: it has to run for every job, even when an
        // earlier one has failed. Only the first failure is kept for the answer.
        if (!awaitJob(id, &failure) && !firstFailure)
            firstFailure = failure;
    }
    if (firstFailure)
        return *firstFailure;
    QJsonArray saved;
    for (const QPointer<services::OpenItem> &item : std::as_const(toSave)) {
        // An item still modified after all jobs have ended was not saved, even if no job reported
        // a failure. This also covers sessions, which are saved without a job of their own.
        if (item && item->isModified())
            return Result::failure(QStringLiteral("%1 could not be saved.").arg(item->displayName()));
        // An item that no longer exists leaves an empty handle, so the list keeps one entry for
        // each item chosen above.
        saved.append(item ? handleOf(item) : QString());
    }
    QJsonArray unsaved;
    // Items without a file are no failure: they are reported so that the caller can save each with
    // a path.
    for (services::OpenItem *item : std::as_const(untitled))
        unsaved.append(handleOf(item));
    return Result::success(QJsonObject{{QStringLiteral("saved"), saved}, {QStringLiteral("untitled"), unsaved}});
}

// Writes an open file, or a range of it, to a path without binding the document to that path.
// `render` is null for a plain export; otherwise the services session writes the result of that
// effect request.
HeadlessSession::Result HeadlessSession::exportFileWith(const QJsonObject &args, const services::EffectRequest *render)
{
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("export_file"));
    QString path;
    bool overwrite = false;
    reader.readString("path", &path);
    reader.readBool("overwrite", &overwrite);
    // Reports the missing path only if nothing has failed before, so an earlier reading error
    // keeps its own message.
    if (reader.ok() && path.isEmpty())
        reader.fail(QStringLiteral("\"path\" is needed."));
    if (!reader.ok())
        return Result::failure(reader.error());
    path = absolutePath(path);
    // Comes before the "overwrite" check, so that "overwrite": true cannot replace a file that is
    // open or that an open session reads.
    if (const QString occupied = occupiedTargetText(path, item, QStringLiteral("use save to write over it."));
        !occupied.isEmpty())
        return Result::failure(occupied);
    if (const QString descriptor = media::refusedDescriptorText(path); !descriptor.isEmpty())
        return Result::failure(descriptor);
    if (const std::optional<QString> refused = refuseExisting(path, overwrite))
        return Result::failure(*refused);

    const TimeContext context = timeContextOf(item);
    // The whole file is the default; readFileRange replaces it only when the call has a "range".
    model::FrameRange range{0, context.length};
    if (args.contains(QLatin1String("range"))
        && !readFileRange(args.value(QLatin1String("range")), context, item->selection()->state().range, &range,
                          &error))
        return Result::failure(error);
    // The range is cut to the file. With a length of 1000 frames, start -50 and length 200 give 0
    // to 150, and start 900 with length 300 gives 900 to 1000. Start 1200 gives an end of 1000
    // before the start, which is refused below.
    const core::Frames start = std::max<core::Frames>(range.start, 0);
    const core::Frames end = std::min<core::Frames>(range.start + range.length, context.length);
    if (end <= start)
        return Result::failure(QStringLiteral("There is no audio to export."));

    media::ExportSpec spec;
    Result failure;
    const media::ExportSpec proposed = m_session->exportSpecFor(item, path, exportFormatNamed(args, path),
                                                                    exportCodecNamed(args));
    if (!readExportSpec(args, path, proposed, &spec, &failure))
        return failure;
    // May change the spec through the pointer, so it runs before any of the exports below is given
    // the spec.
    const QString settings = exportSettingNotices(args, item->document()->sampleRate(), &spec);
    const bool whole = start == 0 && end == context.length;
    // An effect request is looked at first; the range worked out above only chooses between the
    // other two. A "range" that covers the entire file counts as whole and is exported like a call
    // without one.
    const int id = render  ? m_session->exportRendered(item, *render, path, spec)
                   : whole ? m_session->exportAs(item, path, spec)
                           : m_session->exportRange(item, model::FrameRange{start, end - start}, path, spec);
    if (!awaitJob(id, &failure))
        return failure;
    QJsonObject json = writtenFileJson(path, spec.format, m_session->writtenBy(id));
    // Joins what was noted about the settings before the export with what the job itself reported.
    if (const QString notice = joinNotices(settings, m_session->resultOf(id).message); !notice.isEmpty())
        json.insert(QStringLiteral("notice"), notice);
    return Result::success(json);
}

// Closes one item, or all of them with "all". Without "discard", a single modified item refuses
// the call.
HeadlessSession::Result HeadlessSession::close(const QJsonObject &args)
{
    ArgReader reader(args, QStringLiteral("close"));
    bool discard = false;
    bool all = false;
    reader.readBool("discard", &discard);
    reader.readBool("all", &all);
    if (!reader.ok())
        return Result::failure(reader.error());
    // Guarded pointers, since closing one item may end another that is still waiting in the list.
    QList<QPointer<services::OpenItem>> items;
    if (all) {
        for (services::OpenItem *item : m_session->items())
            items.append(item);
    } else {
        QString error;
        services::OpenItem *item = resolveTarget(args, &error);
        if (!item)
            return Result::failure(error);
        items.append(item);
    }
    // Looks at all items before the first is closed, so a refusal over unsaved changes leaves
    // everything open.
    if (!discard) {
        for (const QPointer<services::OpenItem> &item : std::as_const(items)) {
            if (item->isModified()) {
                return Result::failure(QStringLiteral("%1 has unsaved changes: save it, or close with \"discard\": true.")
                                           .arg(item->displayName()));
            }
        }
    }
    QJsonArray closed;
    for (const QPointer<services::OpenItem> &item : std::as_const(items)) {
        if (!item)
            continue;
        // Taken before closing, because the item may not exist afterwards.
        const QString handle = handleOf(item);
        const services::OpResult outcome = m_session->close(item);
        // Stops at the first item that will not close; those closed before it stay closed.
        if (!outcome.ok)
            return failureFrom(outcome);
        closed.append(handle);
    }
    // Drops the handles of the items just closed. An early return above skips this, but dispatch
    // prunes again at the start of the next call.
    pruneHandles();
    return Result::success(QJsonObject{{QStringLiteral("closed"), closed}});
}

} // namespace cv::headless
