// The headless session: the clips tool (listing, placing and editing clips).

#include "headless/HeadlessSession.h"

#include "headless/ClipEdits.h"
#include "headless/ResultJson.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "model/Session.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QHash>
#include <QJsonArray>

namespace cv::headless {

namespace {

// An action that is not in the table gives an empty title. "list" is left out because clips()
// answers it before a title is needed.
QString clipUndoTitle(const QString &action)
{
    static const QHash<QString, QString> titles{
        {QStringLiteral("add"), QStringLiteral("Insert Clip")},
        {QStringLiteral("modify"), QStringLiteral("Edit Clip")},
        {QStringLiteral("move"), QStringLiteral("Move Clips")},
        {QStringLiteral("trim"), QStringLiteral("Trim Clip")},
        {QStringLiteral("split"), QStringLiteral("Split Clips")},
        {QStringLiteral("slip"), QStringLiteral("Slip Clip")},
        {QStringLiteral("delete"), QStringLiteral("Delete Clips")},
        {QStringLiteral("duplicate"), QStringLiteral("Duplicate Clips")},
        {QStringLiteral("group"), QStringLiteral("Group Clips")},
        {QStringLiteral("ungroup"), QStringLiteral("Ungroup Clips")},
        {QStringLiteral("ripple_delete"), QStringLiteral("Ripple Delete Time")}};
    return titles.value(action);
}

// Reads only. An unknown track is refused with findTrack's message, so an empty list means that
// there are no clips to show.
HeadlessSession::Result listClips(const model::SessionData &data, const QJsonObject &args, const QString &handle)
{
    const model::Track *track = nullptr;
    QString error;
    // The assignment runs only when the key is present; otherwise `track` stays null, which the
    // loop below takes as every track.
    if (args.contains(QLatin1String("track")) && !(track = findTrack(data, args.value(QLatin1String("track")), &error)))
        return HeadlessSession::Result::failure(error);
    QJsonArray clips;
    for (const std::shared_ptr<model::Clip> &clip : data.clips) {
        if (!track || clip->track == track->id)
            clips.append(clipJson(data, *clip));
    }
    return HeadlessSession::Result::success(
        QJsonObject{{QStringLiteral("session"), handle}, {QStringLiteral("clips"), clips}});
}

} // namespace

// "list" is answered from the current data; the other actions run through editSession under their
// undo title, and the answer is then built from the data after the edit.
HeadlessSession::Result HeadlessSession::clips(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    if (!item || !readToolAction(QStringLiteral("clips"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    // Returns before editSession, so listing adds nothing to the history.
    if (action == QLatin1String("list"))
        return listClips(*session->data(), args, handleOf(item));

    // Declared outside the closure because editClips fills it during the edit and the answer reads
    // it afterwards.
    ClipEditOutcome outcome;
    const Result edit = editSession(item, clipUndoTitle(action), [&] {
        const QString failed = editClips(m_session->multitrackService(), item, action, args, &outcome);
        return failed.isEmpty() ? Result::success({}) : Result::failure(failed);
    });
    if (!edit.ok())
        return edit;
    // Fetched after the edit, so the records show the clips as they are now.
    const std::shared_ptr<const model::SessionData> data = session->data();
    QJsonArray records;
    for (core::Id id : std::as_const(outcome.affected)) {
        // The id of a clip that the edit removed finds nothing here and gets no record.
        if (const model::Clip *clip = data->clip(id))
            records.append(clipJson(*data, *clip));
    }
    QJsonObject json{{QStringLiteral("session"), handleOf(item)},
                     {QStringLiteral("clips"), records},
                     {QStringLiteral("duration_seconds"), secondsOf(data->length(), data->settings.sampleRate)}};
    // For an added clip its id is also given on its own, so a caller can use it without searching
    // the records.
    if (action == QLatin1String("add") && !outcome.affected.isEmpty())
        json.insert(QStringLiteral("clip"), qint64(outcome.affected.front()));
    insertAll(json, outcome.extra);
    return Result::success(json);
}

} // namespace cv::headless
