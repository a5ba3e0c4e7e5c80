// The headless session: the markers of a session (session_markers).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/MarkerArguments.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/NewMarker.h"
#include "services/SessionItem.h"

#include <QJsonArray>

namespace cv::headless {

namespace {

// Times of session markers: "end" is the session's end, marker names are no times, and a
// marker may lie past the last clip.
TimeContext sessionMarkerTimeContext(const model::SessionData &data)
{
    // The empty third member stands where other contexts carry markers, so a marker's name given
    // as a time finds nothing to match.
    return TimeContext{data.settings.sampleRate, data.length(), {}};
}

// The marker objects of "add": the elements of "markers", or the call's own keys.
QString readNewSessionMarkers(const model::SessionData &data, const QJsonObject &args, QList<model::Marker> *markers)
{
    // Each entry pairs the JSON object to read with the words that name it in an error. The single
    // form, with the keys directly in the call, becomes a list of one, so the reading loop below
    // serves both forms.
    QList<std::pair<QJsonObject, QString>> objects;
    if (args.contains(QLatin1String("markers"))) {
        const QJsonValue value = args.value(QLatin1String("markers"));
        // toArray() gives an empty array for a value that is no array, so "markers": 5 skips the
        // loop and gets the same refusal as an empty list.
        const QJsonArray list = value.toArray();
        for (int i = 0; i < list.size(); ++i) {
            // Places count from 1 for the reader of the message: a bad element at index 0 is
            // reported as "marker 1".
            const QString place = QStringLiteral("marker %1").arg(i + 1);
            if (!list.at(i).isObject())
                return QStringLiteral("%1 must be an object.").arg(place);
            if (QString unknown = checkToolKeys(list.at(i).toObject(), QStringLiteral("marker"), place);
                !unknown.isEmpty())
                return unknown;
            objects.append({list.at(i).toObject(), QStringLiteral("the marker")});
        }
        if (objects.isEmpty())
            return QStringLiteral("\"markers\" must be a list of marker objects.");
    } else {
        objects.append({args, QStringLiteral("the marker")});
    }
    const TimeContext context = sessionMarkerTimeContext(data);
    // Everything is read before the caller adds anything. If the third of three markers is bad,
    // addMarkers returns with the session untouched, although the first two are already in the
    // output list.
    for (const auto &[object, place] : std::as_const(objects)) {
        model::Marker marker;
        QString error;
        if (!readMarker(object, context, true, &marker, place, &error, false))
            return error;
        markers->append(marker);
    }
    return QString();
}

QString addMarkers(services::SessionItem *item, const QJsonObject &args, QJsonArray *added)
{
    QList<model::Marker> markers;
    if (QString failed = readNewSessionMarkers(*item->session()->data(), args, &markers); !failed.isEmpty())
        return failed;
    for (const model::Marker &marker : std::as_const(markers)) {
        // Set back to 0 for each marker, because 0 is how a refused add is recognised. The message
        // then comes from the result of that add, not from the session's last error.
        core::Id id = 0;
        const services::OpResult result = services::addMarker(item, marker, services::MarkerNaming::AsGiven, &id);
        if (id == 0)
            return result.message;
        added->append(qint64(id));
    }
    return QString();
}

// The markers that references name, each found in the snapshot.
QString findMarkers(const model::SessionData &data, const QJsonArray &references, QList<core::Id> *ids)
{
    // Stops at the first reference that names no marker. An empty list of references succeeds with
    // no ids, so the caller has to check how many it got. Ids are handed back rather than
    // pointers, so nothing depends on the snapshot after the call.
    for (const QJsonValue &reference : references) {
        QString error;
        const model::Marker *marker = findMarker(data.markers, reference, &error);
        if (!marker)
            return error;
        ids->append(marker->id);
    }
    return QString();
}

QString deleteOrMerge(model::Session *session, const QString &action, const QJsonObject &args)
{
    QJsonArray references = asArray(args.value(QLatin1String("markers")));
    const bool merge = action == QLatin1String("merge");
    // delete takes both keys together: "markers" ["A"] with "marker" "B" deletes A and B. For
    // merge a "marker" key adds nothing to the list.
    if (!merge && args.contains(QLatin1String("marker")))
        references.append(args.value(QLatin1String("marker")));
    QList<core::Id> ids;
    if (QString failed = findMarkers(*session->data(), references, &ids); !failed.isEmpty())
        return failed;
    if (!merge) {
        if (ids.isEmpty())
            return QStringLiteral("delete needs \"marker\" or \"markers\".");
        return session->deleteMarkers(ids) ? QString() : session->lastError();
    }
    if (ids.size() < 2)
        return QStringLiteral("merge needs \"markers\": two or more markers (ids or names).");
    if (session->mergeMarkers(ids) != 0)
        return QString();
    // An empty string means success to the caller, so a merge that failed without leaving an error
    // text needs words of its own, or it would be reported as done.
    return session->lastError().isEmpty() ? QStringLiteral("The markers could not be merged.") : session->lastError();
}

QString moveOrRename(model::Session *session, const QString &action, const QJsonObject &args)
{
    if (!args.contains(QLatin1String("marker")))
        return QStringLiteral("%1 needs \"marker\" (an id or a name).").arg(action);
    // The snapshot is held for the whole method because the found marker points into it.
    const std::shared_ptr<const model::SessionData> data = session->data();
    QString error;
    const model::Marker *found = findMarker(data->markers, args.value(QLatin1String("marker")), &error);
    if (!found)
        return error;
    // Every action that sessionMarkers does not handle elsewhere arrives here, and whatever is not
    // "move" is treated as a rename. The action decides which key is required and which text goes
    // with the edit. Both actions then pass the same arguments to readMarker.
    const bool move = action == QLatin1String("move");
    if (move && !args.contains(QLatin1String("start")) && !args.contains(QLatin1String("end")))
        return QStringLiteral("move needs \"start\" (and \"end\" for a range).");
    if (!move && !args.contains(QLatin1String("name")))
        return QStringLiteral("rename needs \"name\".");
    // The edit starts from a copy of the stored marker, so whatever readMarker does not write
    // keeps its present value. The snapshot itself is const and stays as it is.
    model::Marker marker = *found;
    if (!readMarker(args, sessionMarkerTimeContext(*data), false, &marker, QStringLiteral("the marker"), &error, false))
        return error;
    const QString text = move ? QStringLiteral("Move Marker") : QStringLiteral("Rename Marker");
    return session->editMarker(marker, text) ? QString() : session->lastError();
}

} // namespace

HeadlessSession::Result HeadlessSession::sessionMarkers(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    // The order matters: when no session was found, the action is not read, and the error from the
    // lookup is the one returned.
    if (!item || !readToolAction(QStringLiteral("session_markers"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    QJsonArray added;
    if (action != QLatin1String("list")) {
        // The three helpers report failure as a non-empty text, which the lambda turns into a
        // Result for editSession. "list" stays outside, as it changes nothing.
        const Result edit = editSession(item, QStringLiteral("Edit Markers"), [&] {
            QString failed;
            if (action == QLatin1String("add"))
                failed = addMarkers(item, args, &added);
            else if (action == QLatin1String("delete") || action == QLatin1String("merge"))
                failed = deleteOrMerge(session, action, args);
            else
                failed = moveOrRename(session, action, args);
            return failed.isEmpty() ? Result::success({}) : Result::failure(failed);
        });
        if (!edit.ok())
            return edit;
    }
    // The snapshot is fetched anew after the edit, so the list shows the markers as they now
    // stand, including those just added.
    QJsonObject json{{QStringLiteral("session"), handleOf(item)},
                     {QStringLiteral("markers"), sessionMarkersJson(*session->data())}};
    if (!added.isEmpty())
        json.insert(QStringLiteral("added"), added);
    return Result::success(json);
}

} // namespace cv::headless
