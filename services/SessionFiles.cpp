// The services Session: session files and templates.

#include "services/SessionPrivate.h"

#include "media/AtomicWrite.h"
#include "model/ModelFile.h"
#include "model/SessionFile.h"
#include "services/AppFolders.h"
#include "services/AtomicFile.h"
#include "services/NameTemplate.h"
#include "services/PathKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace cv::services {

namespace {

QString mediaFolderFor(const QString &sessionFile)
{
    const QFileInfo file(sessionFile);
    return pathKey(QDir(file.absolutePath()).filePath(file.completeBaseName() + QStringLiteral("_Media")));
}

// A session file that a newer version wrote holds what this one cannot read back; writing
// over it would lose that.
bool writtenByNewerVersion(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // Only JSON can be a session file; an audio file of that name is not read whole.
    const QByteArray start = file.peek(256).trimmed();
    if (!start.startsWith('{'))
        return false;
    const QByteArray bytes = file.readAll();
    model::LoadResult header;
    return model::checkHeader(bytes, "cvaudio", 1, nullptr, &header) && header.readOnly;
}

// Moves every file of an untitled session's media folder `from` into `to`, each under a
// free name there: the media of its undo history as well as of its present state, so no
// step is left pointing into a folder that goes when the session closes. A file that
// cannot be moved is copied, and the original goes unless something else still uses it;
// the folder goes once it is empty. The map of old path to new path.
QHash<QString, QString> moveMediaFiles(const std::function<bool(const QString &)> &inUse, const QString &from,
                                       const QString &to)
{
    QHash<QString, QString> moves;
    const QFileInfoList files =
        QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString path = pathKey(file.absoluteFilePath());
        ensureFolder(to);
        const QString target =
            uniqueFilePath(QDir(to).filePath(safeFileName(file.fileName(), QStringLiteral("untitled"))));
        if (QFile::rename(path, target)) {
            moves.insert(path, target);
        } else if (QFile::copy(path, target)) {
            moves.insert(path, target);
            if (!inUse(path))
                QFile::remove(path);
        }
    }
    QDir().rmdir(from);
    return moves;
}

} // namespace

QString templateFilePath(const QString &name)
{
    const QString folder = pathKey(templatesFolder());
    const QString file =
        pathKey(folder + QLatin1Char('/') + safeFileName(name, QStringLiteral("untitled")) + QStringLiteral(".cvaudio"));
    return QFileInfo(file).absolutePath() == folder ? file : QString();
}

OpResult Session::saveSession(SessionItem *item)
{
    if (!item)
        return OpResult::failure(sessionText("No session is open."));
    if (item->filePath().isEmpty())
        return OpResult::failure(sessionText("\"%1\" has no file name yet: use Save As.").arg(item->displayName()));
    return saveSessionAs(item, item->filePath());
}

QString Session::Private::sessionTargetRefusal(const SessionItem *item, const QString &target) const
{
    if (!item->damagedSourcePath().isEmpty() && samePath(item->damagedSourcePath(), target))
        return sessionText("Save the recovered session under another name: the damaged file is kept as it is.");
    if (OpenItem *other = q->itemForPath(target); other && other != item)
        return sessionText("\"%1\" is open in another tab.").arg(QFileInfo(target).fileName());
    if (writtenByNewerVersion(target))
        return sessionText("The file was saved by a newer version of Wavelark and cannot be overwritten.");
    // Before the media move or copy: either would make the media folder where a planted
    // link leads.
    if (QString error; !media::checkSharedFolderLinks(target, &error))
        return sessionText("The session could not be saved: %1").arg(error);
    return {};
}

OpResult Session::saveSessionAs(SessionItem *item, const QString &path)
{
    if (!d->isOpen(item))
        return OpResult::failure(sessionText("No session is open."));
    if (item->isReadOnly())
        return OpResult::failure(
            sessionText("This session was written by a newer version of Wavelark and cannot be saved by this one."));
    QString target = pathKey(path);
    if (target.isEmpty())
        return OpResult::failure(sessionText("\"%1\" has no file name yet: use Save As.").arg(item->displayName()));
    if (QFileInfo(target).suffix().isEmpty())
        target += QLatin1Char('.') + sessionFileSuffix();
    if (const QString refusal = d->sessionTargetRefusal(item, target); !refusal.isEmpty())
        return OpResult::failure(refusal);

    QString error;
    model::Session *session = item->session();
    const QString oldMedia = pathKey(item->mediaFolder());
    const bool wasUntitled = item->filePath().isEmpty();
    const bool movesMedia = wasUntitled && QFileInfo(oldMedia).isDir();
    if (movesMedia && !media::checkSharedFolderLinks(mediaFolderFor(target), &error))
        return OpResult::failure(sessionText("The session could not be saved: %1").arg(error));
    if (movesMedia) {
        // The history as a whole follows the files: no undo step may point at where they were.
        const auto inUse = [this, item](const QString &file) { return d->mediaInUse(file, item); };
        session->relocateMediaFiles(moveMediaFiles(inUse, oldMedia, mediaFolderFor(target)));
    }
    if (!writeFileAtomic(target, session->toJson(QFileInfo(target).absolutePath()), &error))
        return OpResult::failure(sessionText("The session could not be saved: %1").arg(error));

    session->markClean();
    item->setDamagedSourcePath(QString());
    const bool wasForced = item->forcedModified();
    item->setForcedModified(false);
    item->setFilePath(target);
    if (wasForced || wasUntitled)
        emit item->modifiedChanged(item->isModified());
    d->writeItemLock(item);
    d->dropRecovery(item);
    d->noteRecentFile(target);
    emit itemSaved(item, target);
    return OpResult::success();
}

OpResult Session::saveAsTemplate(SessionItem *item, const QString &name)
{
    if (!d->isOpen(item))
        return OpResult::failure(sessionText("No session is open."));
    if (name.trimmed().isEmpty())
        return OpResult::failure(sessionText("Give the template a name."));
    const QString file = templateFilePath(name);
    if (file.isEmpty())
        return OpResult::failure(sessionText("Give the template a name."));
    model::SessionData reduced = *item->session()->data();
    reduced.settings.name = QFileInfo(file).completeBaseName();
    reduced.settings.notes.clear();
    reduced.markers.clear();
    reduced.media.clear();
    reduced.clips.clear();
    QString error;
    if (!writeFileAtomic(file, model::sessionToJson(reduced, QString(), 0), &error))
        return OpResult::failure(error);
    return OpResult::success();
}

QStringList Session::templateNames() const
{
    QStringList names;
    const QFileInfoList files = QDir(templatesFolder())
                                    .entryInfoList({QStringLiteral("*.") + sessionFileSuffix()},
                                                   QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files)
        names.append(file.completeBaseName());
    return names;
}

QString Session::templateNameFor(const QString &name) const
{
    if (name.trimmed().isEmpty())
        return QString();
    const QString file = templateFilePath(name);
    return file.isEmpty() ? QString() : QFileInfo(file).completeBaseName();
}

bool Session::removeTemplate(const QString &name)
{
    const QString file = templateFilePath(name);
    return !file.isEmpty() && QFileInfo(file).isFile() && QFile::remove(file);
}

} // namespace cv::services
