// The services Session: keeping a session's media entries in step with the disk:
// reading files into entries, missing media, relinking and collecting.

#include "services/SessionPrivate.h"

#include "media/NativeFile.h"
#include "services/AtomicFile.h"
#include "services/NameTemplate.h"
#include "services/PathKey.h"
#include "services/SalvageJson.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace cv::services {

namespace {

// One planned copy of a collect: the medium, where its file is and where it goes.
struct MediaCopy {
    core::Id media = 0;
    QString source;
    QString target;
};

// Media kept as blocks have no file to look for, so they are not listed. A folder or a device at
// the path counts as missing, because isFile() is false for it. The ids come in the order of the
// session's media, which lets refreshMediaStatus compare two lists directly.
QList<core::Id> missingFileMedia(const model::SessionData &data)
{
    QList<core::Id> missing;
    for (const model::MediaRef &media : data.media) {
        if (media.kind == model::MediaKind::File && !QFileInfo(media.path).isFile())
            missing.append(media.id);
    }
    return missing;
}

// Only the last suffix is split off: "take.one.wav" with n = 2 gives "take.one (2).wav", and
// "take" without a suffix gives "take (2)".
QString numberedName(const QFileInfo &source, int n)
{
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    return QStringLiteral("%1 (%2)%3").arg(source.completeBaseName(), QString::number(n), suffix);
}

// Writes nothing to disk; it chooses the target names. mediaFolder must already be in pathKey
// form, since it is compared with one. A file lying directly in that folder needs no copy and is
// skipped, as are missing files. Two entries with the same path get a copy each.
QList<MediaCopy> planCollect(const model::SessionData &data, const QString &mediaFolder)
{
    QList<MediaCopy> plan;
    QSet<QString> planned;
    const QDir folder(mediaFolder);
    for (const model::MediaRef &media : data.media) {
        const QFileInfo source(media.path);
        if (media.kind != model::MediaKind::File || !source.isFile()
            || pathKey(source.absolutePath()) == mediaFolder)
            continue;
        // The copy's name comes from the session's record: the name rule makes it one file here.
        const QFileInfo cleaned(safeFileName(source.fileName(), QStringLiteral("untitled")));
        QString name = cleaned.fileName();
        // Each try starts from the cleaned name: with "kick.wav" on disk and "Kick (2).wav"
        // planned, n = 2 is taken and n = 3 gives "kick (3).wav", not "kick (2) (2).wav". The set
        // is needed besides the disk check, because planned copies do not exist yet.
        for (int n = 2; planned.contains(name.toLower()) || QFileInfo::exists(folder.filePath(name)); ++n)
            name = numberedName(cleaned, n);
        // Lower case, because "Kick.wav" and "kick.wav" would be the same file on a file system
        // that ignores case.
        planned.insert(name.toLower());
        plan.append({media.id, media.path, folder.filePath(name)});
    }
    return plan;
}

// The name and the reason when the file is not audio this program reads; empty for audio.
QString notAudioReason(const QString &path)
{
    const media::AudioFileInfo info = media::probeFile(path);
    return info.valid ? QString() : (info.error.isEmpty() ? sessionText("it is not audio") : info.error);
}

// What a collect did: the media copied, and the files it would not copy with why.
struct CollectOutcome {
    QList<core::Id> copied;
    QStringList made; // the copies' paths
    QStringList refused;
};

// Removes the copies a collect made, and the media folder when the collect made it and it
// is left empty: a collect that fails leaves the disk as it was.
void removeCopies(const QStringList &made, const QString &mediaFolder, bool folderExisted)
{
    for (const QString &file : made)
        QFile::remove(file);
    // rmdir takes away an empty folder only, so a folder into which something else has been put
    // meanwhile stays.
    if (!folderExisted)
        QDir().rmdir(mediaFolder);
}

// Copies the planned media that open as audio. A session file may name any file, and the
// collected folder is what a user hands on: files that are not audio stay where they are.
JobResult copyMedia(JobContext &context, const QList<MediaCopy> &plan, const QString &mediaFolder, bool folderExisted,
                    CollectOutcome *outcome)
{
    // Must run before each return that is not a success: the done step of collectSession removes
    // nothing when the job fails or is cancelled.
    const auto undo = [outcome, &mediaFolder, folderExisted] {
        removeCopies(outcome->made, mediaFolder, folderExisted);
    };
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (context.cancelled.load()) {
            undo();
            return JobResult::cancelledResult();
        }
        const QString name = QFileInfo(plan[i].source).fileName();
        context.progress(double(i) / double(plan.size()), name);
        // A file that is gone fails the copy below, as any copy that fails does.
        if (const QString reason = QFileInfo(plan[i].source).isFile() ? notAudioReason(plan[i].source) : QString();
            !reason.isEmpty()) {
            // A refusal does not fail the collect. The id stays out of copied, so the session goes
            // on naming the file where it is.
            outcome->refused.append(sessionText("\"%1\" was not copied: %2").arg(QDir::toNativeSeparators(plan[i].source), reason));
            continue;
        }
        QString planted;
        if (!makeFoldersOnTheWay(plan[i].target, &planted)) {
            undo();
            return JobResult{false, false, planted, QVariant()};
        }
        // QFile::copy never writes over an existing file.
        if (!QFile::copy(plan[i].source, plan[i].target)) {
            // The target is not yet in made at this point, so undo leaves it alone. That matters
            // when the copy failed because another file took the name after the plan was made:
            // that file must not be deleted.
            undo();
            return JobResult{false, false,
                             sessionText("\"%1\" could not be copied.").arg(QDir::toNativeSeparators(plan[i].source)),
                             QVariant()};
        }
        outcome->copied.append(plan[i].media);
        outcome->made.append(plan[i].target);
    }
    return JobResult::success();
}

} // namespace

// The returned function holds this object's address, so the object has to live as long as the
// probe is used.
model::MediaProbe MediaOnDisk::probe()
{
    return [this](model::MediaRef &media) { read(media); };
}

// Does the slow part of a load beforehand: parses the session just to learn its media, with no
// place to put the result, and fills m_audio and m_notAudio through read(). A load that follows
// with the same object takes its figures from there.
void MediaOnDisk::readAhead(const QByteArray &bytes, const QString &baseFolder, JobContext &context)
{
    QList<model::MediaRef> named;
    const model::MediaProbe note = [&named](model::MediaRef &media) { named.append(media); };
    model::LoadResult report;
    // The same test as in loadWithMedia decides about the repair, so media named by a repaired
    // file are read ahead as well. A first parse that broke off may already have noted some of
    // them; a path seen twice is then found in m_audio or m_notAudio.
    if (!model::sessionFromJson(bytes, nullptr, &report, baseFolder, note) && report.line > 0) {
        const QByteArray repaired = salvageJson(bytes);
        if (!repaired.isEmpty())
            model::sessionFromJson(repaired, nullptr, nullptr, baseFolder, note);
    }
    for (qsizetype i = 0; i < named.size(); ++i) {
        if (context.cancelled.load())
            return;
        context.progress(double(i) / double(named.size()), QFileInfo(named[i].path).fileName());
        read(named[i]);
    }
    // Set after the loop, since read() opens no further files once it is true. A cancelled run
    // leaves it false.
    m_readAhead = true;
}

void MediaOnDisk::read(model::MediaRef &media)
{
    // Only a regular file is opened: a pipe or a device would block or never end.
    if (media::fileKind(media.path) != media::FileKind::File || m_notAudio.contains(media.path))
        return;
    auto known = m_audio.constFind(media.path);
    // After a read-ahead nothing more is opened here: a file that turned up since then leaves its
    // entry as the session recorded it.
    if (known == m_audio.constEnd() && m_readAhead)
        return;
    if (known == m_audio.constEnd()) {
        model::MediaRef fresh;
        if (!readMediaRef(media.path, &fresh, nullptr)) {
            // Remembering the path gives one warning per file, however many entries name it, and
            // spares further attempts to open it.
            m_notAudio.insert(media.path);
            m_warnings.append(sessionText("The media \"%1\" is not audio this program can read: %2")
                                  .arg(QDir::toNativeSeparators(media.path), notAudioReason(media.path)));
            return;
        }
        known = m_audio.insert(media.path, fresh);
    }
    media.frames = known->frames;
    media.channels = known->channels;
    media.sampleRate = known->sampleRate;
    media.fileSize = known->fileSize;
    media.modifiedMs = known->modifiedMs;
}

// Changes media only after the file has opened, so a failure leaves it untouched. Fields not set
// here keep their values, which is why the relinking methods pass a copy of the existing entry.
// error may be null.
bool readMediaRef(const QString &path, model::MediaRef *media, QString *error)
{
    QString reason;
    const std::unique_ptr<media::AudioReader> source = media::openSource(path, media::RateRequest{0, 2}, &reason);
    if (!source) {
        if (error)
            *error = reason.isEmpty() ? sessionText("The file could not be opened as audio.") : reason;
        return false;
    }
    const QFileInfo file(path);
    media->kind = model::MediaKind::File;
    media->path = pathKey(path);
    media->relativePath.clear();
    media->blockToken.clear();
    media->frames = source->frameCount();
    media->channels = source->channelCount();
    media->sampleRate = source->sampleRate();
    media->fileSize = file.size();
    media->modifiedMs = file.lastModified().toMSecsSinceEpoch();
    return true;
}

// Signals only when the list of missing ids has changed. The new list is set before the signal, so
// that a slot asking the item sees it.
void Session::refreshMediaStatus(SessionItem *item)
{
    if (!item)
        return;
    const QList<core::Id> missing = missingFileMedia(*item->session()->data());
    if (missing == item->missingMedia())
        return;
    item->setMissingMedia(missing);
    emit item->mediaStatusChanged();
}

OpResult Session::relinkMedia(SessionItem *item, core::Id mediaId, const QString &path)
{
    if (!d->isOpen(item))
        return OpResult::failure(sessionText("No session is open."));
    model::Session *session = item->session();
    const model::MediaRef *entry = session->data()->mediaRef(mediaId);
    if (!entry)
        return OpResult::failure(sessionText("The media does not exist."));
    model::MediaRef updated = *entry;
    QString error;
    // The file is read before the gesture starts, so a file that cannot be used leaves the session
    // untouched.
    if (!readMediaRef(path, &updated, &error))
        return OpResult::failure(sessionText("\"%1\" cannot be used: %2").arg(QFileInfo(path).fileName(), error));
    session->beginGesture(sessionText("Relink Media"));
    if (!session->updateMedia(updated)) {
        const QString reason = session->lastError();
        session->cancelGesture();
        return OpResult::failure(reason);
    }
    session->endGesture();
    refreshMediaStatus(item);
    return OpResult::success();
}

OpResult Session::relinkFromFolder(SessionItem *item, const QString &folder, bool includeSubfolders, int *relinked)
{
    if (relinked)
        *relinked = 0;
    if (!d->isOpen(item))
        return OpResult::failure(sessionText("No session is open."));
    if (!QFileInfo(folder).isDir())
        return OpResult::failure(sessionText("The folder does not exist."));
    refreshMediaStatus(item);
    const QList<core::Id> missing = item->missingMedia();
    if (missing.isEmpty())
        return OpResult::success();

    QHash<QString, QString> byName;
    QDirIterator walk(folder, QDir::Files,
                      includeSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (walk.hasNext()) {
        const QString file = walk.next();
        const QString name = QFileInfo(file).fileName().toLower();
        // The first file found under a name wins. Case is ignored, so an entry for "/old/Kick.WAV"
        // is relinked to a "kick.wav" found in the walk.
        if (!byName.contains(name) && media::listedNameIsExact(file))
            byName.insert(name, file);
    }

    model::Session *session = item->session();
    int count = 0;
    session->beginGesture(sessionText("Relink Media"));
    for (const core::Id id : missing) {
        const model::MediaRef *entry = session->data()->mediaRef(id);
        const auto match = entry ? byName.constFind(QFileInfo(entry->path).fileName().toLower()) : byName.constEnd();
        if (match == byName.constEnd())
            continue;
        model::MediaRef updated = *entry;
        // A match that cannot be read as audio is passed over; its entry stays missing and is
        // counted in the closing message.
        if (readMediaRef(*match, &updated, nullptr) && session->updateMedia(updated))
            ++count;
    }
    session->endGesture();
    refreshMediaStatus(item);
    if (relinked)
        *relinked = count;
    const int still = int(item->missingMedia().size());
    return still > 0 ? OpResult::success(sessionText("%n file(s) are still missing.", still)) : OpResult::success();
}

int Session::collectSession(SessionItem *item, const QString &sessionPath)
{
    if (!d->isOpen(item))
        return setLastResult(OpResult::failure(sessionText("No session is open.")));
    if (item->isReadOnly())
        return setLastResult(OpResult::failure(sessionText("This session is read-only.")));
    if (item->isBusy())
        return setLastResult(OpResult::failure(busyText(*item)));
    QString sessionFile = pathKey(sessionPath);
    if (sessionFile.isEmpty())
        return setLastResult(OpResult::failure(sessionText("\"%1\" has no file name yet: use Save As.").arg(item->displayName())));
    // "mix" becomes "mix.cvaudio", but "mix.v2" already has a suffix and stays as it is.
    if (QFileInfo(sessionFile).suffix().isEmpty())
        sessionFile += QLatin1Char('.') + sessionFileSuffix();
    // A session that cannot be written there is refused before any medium is copied.
    if (const QString refusal = d->sessionTargetRefusal(item, sessionFile); !refusal.isEmpty())
        return setLastResult(OpResult::failure(refusal));
    const QFileInfo file(sessionFile);
    // "live.set.cvaudio" gets the folder "live.set_Media" beside it. planCollect compares other
    // folders with this text, hence pathKey.
    const QString mediaFolder = pathKey(QDir(file.absolutePath()).filePath(file.completeBaseName() + QStringLiteral("_Media")));
    // Has to be asked before the job runs, because the job may create the folder and removeCopies
    // must know whether it was there before.
    const bool folderExisted = QFileInfo(mediaFolder).isDir();
    const QList<MediaCopy> plan = planCollect(*item->session()->data(), mediaFolder);

    auto outcome = std::make_shared<CollectOutcome>();
    auto job = [plan, mediaFolder, folderExisted, outcome](JobContext &context) {
        return copyMedia(context, plan, mediaFolder, folderExisted, outcome.get());
    };
    // The item may be deleted while the job copies, so it is held by a QPointer and checked again
    // before use.
    auto done = [this, plan, outcome, sessionFile, mediaFolder, folderExisted,
                 target = QPointer<SessionItem>(item)](const JobResult &result) {
        // copyMedia has already removed its copies in both cases.
        if (!result.ok)
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        if (!target || !d->isOpen(target)) {
            removeCopies(outcome->made, mediaFolder, folderExisted);
            return OpResult::failure(sessionText("The session was closed."));
        }
        // The entries point at the copies only once the session that names them is
        // written: a save that fails takes the step back and the copies with it.
        model::Session *session = target->session();
        session->beginGesture(sessionText("Collect Media"));
        for (const MediaCopy &copy : plan) {
            if (outcome->copied.contains(copy.media))
                session->relinkMedia(copy.media, copy.target);
        }
        OpResult saved = saveSessionAs(target, sessionFile);
        if (!saved.ok) {
            session->cancelGesture();
            removeCopies(outcome->made, mediaFolder, folderExisted);
        } else {
            session->endGesture();
            for (const QString &refused : std::as_const(outcome->refused))
                saved.message = saved.message.isEmpty() ? refused : saved.message + QLatin1Char('\n') + refused;
        }
        refreshMediaStatus(target);
        return saved;
    };
    return startJob(sessionText("Save Session with Media"), std::move(job), std::move(done), JobMode::Serial, item);
}

} // namespace cv::services
