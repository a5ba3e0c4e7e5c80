// The headless session: the media a session plays (media) and session templates
// (session_templates).

#include "headless/HeadlessSession.h"
#include "headless/InputPaths.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/SessionLookup.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

// The missing ids come in separately because the session item keeps them, not the session data.
// "missing" appears twice in the answer: as a yes or no for each medium, and as the count at the
// top, so one lost file out of three gives 1.
QJsonObject mediaAnswer(const QString &handle, const model::SessionData &data, const QList<core::Id> &missing)
{
    QJsonArray media;
    int missingCount = 0;
    for (const model::MediaRef &medium : data.media) {
        const bool isMissing = missing.contains(medium.id);
        missingCount += isMissing ? 1 : 0;
        media.append(QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(medium.path)},
                                 {QStringLiteral("name"), QFileInfo(medium.path).fileName()},
                                 {QStringLiteral("sample_rate"), medium.sampleRate},
                                 {QStringLiteral("channel_count"), medium.channels},
                                 {QStringLiteral("frames"), qint64(medium.frames)},
                                 {QStringLiteral("used"), data.isMediaUsed(medium.id)},
                                 {QStringLiteral("missing"), isMissing}});
    }
    return QJsonObject{{QStringLiteral("session"), handle},
                       {QStringLiteral("media"), media},
                       {QStringLiteral("missing"), missingCount}};
}

// The medium "media" names: by its whole path, else by its file name (letter case
// ignored, as people type names).
const model::MediaRef *findMedium(const model::SessionData &data, const QString &text, QString *error)
{
    // Both sides of the path comparison go through cleanPath, so doubled separators or "." parts
    // make no difference. A bare name is taken from the working directory here and can still match
    // by file name below.
    const QString target = QDir::cleanPath(QFileInfo(text).absoluteFilePath());
    const model::MediaRef *found = nullptr;
    int matches = 0;
    for (const model::MediaRef &medium : data.media) {
        const bool samePath = QDir::cleanPath(medium.path) == target;
        // Matches of both kinds are counted together. A whole path equals no bare file name, so it
        // finds its one medium, while "kick.wav" matches both /a/kick.wav and /b/KICK.WAV, counts
        // 2 and is refused.
        if (samePath || QFileInfo(medium.path).fileName().compare(text, Qt::CaseInsensitive) == 0) {
            found = &medium;
            ++matches;
        }
    }
    // The pointer holds the last match, so it means something only when there was exactly one. It
    // leads into data.media and must not be used once that data is gone.
    if (matches == 1)
        return found;
    *error = matches == 0 ? QStringLiteral("The session has no media file \"%1\" (media list shows them).").arg(text)
                          : QStringLiteral("Several media files are named \"%1\": give the whole path.").arg(text);
    return nullptr;
}

} // namespace

// Checks the request, carries out the action, and builds the answer once at the end, so each
// action reports the media as they stand after it.
HeadlessSession::Result HeadlessSession::media(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    // The order matters: without a session the action is not read, so the error from
    // resolveSession stays in place.
    if (!item || !readToolAction(QStringLiteral("media"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    // Names the actions that change nothing, so an action added later counts as a change and gets
    // the read-only and busy checks by default.
    const bool changes = action != QLatin1String("list") && action != QLatin1String("refresh");
    if (changes && session->isReadOnly())
        return Result::failure(QStringLiteral("%1 is read-only.").arg(item->displayName()));
    if (changes && item->isBusy())
        return Result::failure(services::busyText(*item));

    // Holds the keys that belong to one action only, such as a count, until the common answer
    // exists to take them.
    QJsonObject extra;
    if (action == QLatin1String("refresh")) {
        m_session->refreshMediaStatus(item);
    } else if (action == QLatin1String("relink")) {
        ArgReader reader(args, QStringLiteral("media relink"));
        QString name;
        QString path;
        reader.require("media");
        reader.require("path");
        reader.readString("media", &name);
        reader.readString("path", &path);
        if (!reader.ok())
            return Result::failure(reader.error());
        // The medium found lies in the session's own data, so nothing may change the session
        // between this lookup and the relinkMedia call that uses its id.
        const model::MediaRef *medium = findMedium(*session->data(), name, &error);
        if (!medium)
            return Result::failure(error);
        const QString file = QFileInfo(path).absoluteFilePath();
        if (const QString problem = inputFileProblem(file); !problem.isEmpty())
            return Result::failure(problem);
        const services::OpResult outcome = m_session->relinkMedia(item, medium->id, file);
        if (!outcome.ok)
            return failureFrom(outcome);
    } else if (action == QLatin1String("relink_folder")) {
        ArgReader reader(args, QStringLiteral("media relink_folder"));
        QString folder;
        // Stays true unless the call says otherwise.
        bool recursive = true;
        reader.require("folder");
        reader.readString("folder", &folder);
        reader.readBool("recursive", &recursive);
        if (!reader.ok())
            return Result::failure(reader.error());
        // This also refuses a path that leads to a file, not only one that does not exist.
        if (!QFileInfo(folder).isDir())
            return Result::failure(QStringLiteral("There is no folder at %1").arg(QDir::toNativeSeparators(folder)));
        int relinked = 0;
        const services::OpResult outcome =
            m_session->relinkFromFolder(item, QFileInfo(folder).absoluteFilePath(), recursive, &relinked);
        if (!outcome.ok)
            return failureFrom(outcome);
        // A count of 0 is still a success and is reported as such.
        extra.insert(QStringLiteral("relinked"), relinked);
    } else if (action == QLatin1String("remove_unused")) {
        // removeUnusedMedia only tells whether it worked, so the number comes from the list's size
        // before and after: 5 media, then 3, gives 2 removed.
        const qsizetype before = session->data()->media.size();
        if (!session->removeUnusedMedia())
            return Result::failure(session->lastError());
        extra.insert(QStringLiteral("removed"), int(before - session->data()->media.size()));
    }
    QJsonObject json = mediaAnswer(handleOf(item), *session->data(), item->missingMedia());
    insertAll(json, extra);
    return Result::success(json);
}

// Listing is answered before the check on writing files, so it works where writing is refused.
// Deleting and saving both have to pass that check and give a name.
HeadlessSession::Result HeadlessSession::sessionTemplates(const QJsonObject &args)
{
    QString action;
    QString error;
    if (!readToolAction(QStringLiteral("session_templates"), args, &action, &error))
        return Result::failure(error);
    if (action == QLatin1String("list"))
        return Result::success(
            QJsonObject{{QStringLiteral("templates"), QJsonArray::fromStringList(m_session->templateNames())}});
    if (std::optional<Result> refused = refuseFileWrite())
        return *refused;
    // toString gives an empty text for a missing value and for one that is no string, so one test
    // covers both as well as an empty name.
    const QString name = args.value(QLatin1String("name")).toString();
    if (name.isEmpty())
        return Result::failure(QStringLiteral("%1 needs \"name\".").arg(action));
    // Taken before anything changes: delete looks the name up in it, and save uses it to tell
    // whether a template was replaced.
    const QStringList before = m_session->templateNames();
    if (action == QLatin1String("delete")) {
        // The name must match a listed one exactly, letter case included, before removeTemplate is
        // called.
        if (!before.contains(name) || !m_session->removeTemplate(name)) {
            return Result::failure(QStringLiteral("There is no session template \"%1\". Templates: %2.")
                                       .arg(name, before.isEmpty() ? QStringLiteral("none") : joinList(before)));
        }
        return Result::success(QJsonObject{{QStringLiteral("deleted"), name},
                                           {QStringLiteral("templates"),
                                            QJsonArray::fromStringList(m_session->templateNames())}});
    }
    // Only saving needs a session, so a delete works without one. Any action other than list and
    // delete arrives here and is treated as a save.
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    // The services clean the name into a file name: that name is the one the template is
    // known by afterwards, and the one an earlier template may already have.
    const QString stored = m_session->templateNameFor(name);
    const services::OpResult outcome = m_session->saveAsTemplate(item, name);
    if (!outcome.ok)
        return failureFrom(outcome);
    QJsonObject json{{QStringLiteral("saved"), stored},
                     {QStringLiteral("templates"), QJsonArray::fromStringList(m_session->templateNames())}};
    // The list from before the save is searched for the stored name, not the typed one, since the
    // list afterwards holds it either way. The key is left out when nothing was replaced.
    if (before.contains(stored))
        json.insert(QStringLiteral("replaced"), true);
    return Result::success(json);
}

} // namespace cv::headless
