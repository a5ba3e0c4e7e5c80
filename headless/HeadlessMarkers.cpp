// The headless session: the markers tool (list, add, move, rename, delete, merge and write
// range markers to files) and the metadata tool (the tags of a file).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/MarkerArguments.h"
#include "headless/ResultJson.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "media/AtomicWrite.h"
#include "media/ExportSpec.h"
#include "media/ExportWriter.h"
#include "model/WaveDocument.h"
#include "services/JobQueue.h"
#include "services/NewMarker.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>

namespace cv::headless {

namespace {

// Marker names are no times here: a marker may not be placed relative to another.
TimeContext markerTimeContext(services::WaveItem *item)
{
    TimeContext context = waveTimeContext(item);
    context.markers.clear();
    return context;
}

// Each call reads the document's current data, so an answer built before a change still shows the
// old markers. That is why the actions that change something call this again once the change has
// succeeded.
QJsonObject markersAnswer(const QString &handle, services::WaveItem *item)
{
    // Holding the snapshot keeps the marker list and the sample rate from one and the same state
    // of the document.
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    return QJsonObject{{QStringLiteral("file"), handle},
                       {QStringLiteral("markers"), markerListJson(data->markers, data->sampleRate)}};
}

// The new markers of an "add": the "markers" list, or one marker from the call itself.
bool readNewMarkers(const QJsonObject &args, const TimeContext &context, QList<model::Marker> *added, QString *error)
{
    // The presence of the key decides, not its content: an empty "markers" list does not fall back
    // to reading one marker from the call, it is refused below.
    if (!args.contains(QLatin1String("markers"))) {
        model::Marker marker;
        if (!readMarker(args, context, true, &marker, QStringLiteral("the marker"), error))
            return false;
        added->append(marker);
        return true;
    }
    const QJsonValue value = args.value(QLatin1String("markers"));
    // toArray gives an empty array for a value that is no array, so a text, a number or an object
    // under "markers" is refused by the same test as an empty list.
    const QJsonArray list = value.toArray();
    if (list.isEmpty()) {
        *error = QStringLiteral("\"markers\" must be a list of marker objects.");
        return false;
    }
    // The first bad entry ends the reading. The document has not been touched yet, so a list whose
    // third entry is bad adds none of the first two; the caller drops what was collected.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("marker %1").arg(i + 1);
        if (!list.at(i).isObject()) {
            *error = QStringLiteral("%1 must be an object.").arg(where);
            return false;
        }
        const QJsonObject element = list.at(i).toObject();
        // An empty text means that the keys are accepted; any other text is the refusal itself and
        // goes out as the error.
        if (const QString unknown = checkToolKeys(element, QStringLiteral("marker"), where); !unknown.isEmpty()) {
            *error = unknown;
            return false;
        }
        model::Marker marker;
        if (!readMarker(element, context, true, &marker, where, error))
            return false;
        added->append(marker);
    }
    return true;
}

// The markers a call names through "markers" and "marker", in order, repeats kept.
bool collectMarkerIds(const QJsonObject &args, const model::MarkerList &markers, QList<core::Id> *ids, QString *error)
{
    // The single "marker" comes after the list: "markers" [3, 5] with "marker" 7 is looked up as
    // 3, 5, 7. What an empty result means is up to the caller: merge and delete refuse it,
    // export_ranges takes it as all range markers.
    QJsonArray references = asArray(args.value(QLatin1String("markers")));
    if (args.contains(QLatin1String("marker")))
        references.append(args.value(QLatin1String("marker")));
    for (const QJsonValue &reference : std::as_const(references)) {
        // One reference that is not found fails the whole call, with the text findMarker left in
        // error. The pointer leads into the caller's list, so only the id is kept.
        const model::Marker *marker = findMarker(markers, reference, error);
        if (!marker)
            return false;
        ids->append(marker->id);
    }
    return true;
}

} // namespace

// Checks the file and the action, then hands add, move, rename and export_ranges to their own
// methods. Merge and delete share the rest of this one, because both start from the ids that
// collectMarkerIds finds.
HeadlessSession::Result HeadlessSession::markers(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    // The result is dereferenced at once, so the catalogue must hold a tool under exactly this
    // name.
    const ToolSpec &tool = *findTool(QStringLiteral("markers"));
    const QJsonValue actionValue = args.value(QLatin1String("action"));
    const QString action = actionValue.isString() ? actionValue.toString() : QStringLiteral("list");
    if (!tool.hasAction(action))
        return Result::failure(QStringLiteral("\"action\" must be one of: %1.").arg(tool.actions.join(QLatin1String(", "))));
    const QString handle = handleOf(item);
    if (action == QLatin1String("list"))
        return Result::success(markersAnswer(handle, item));
    if (action == QLatin1String("export_ranges"))
        return exportMarkerRanges(item, args);
    // The list and the export are handled above this check and so work on a busy file too. A new
    // action that changes the document belongs below it.
    if (item->isBusy())
        return Result::failure(services::busyText(*item));
    if (action == QLatin1String("add"))
        return addFileMarkers(item, args);
    if (action == QLatin1String("move") || action == QLatin1String("rename"))
        return changeMarker(item, args, action);

    // An action that the catalogue allows and no branch above has taken ends up here, and all but
    // merge are handled as delete. A new action therefore needs its own branch before this point.
    model::WaveDocument *document = item->document();
    QList<core::Id> ids;
    if (!collectMarkerIds(args, document->data()->markers, &ids, &error))
        return Result::failure(error);
    QJsonObject answer = markersAnswer(handle, item);
    if (action == QLatin1String("merge")) {
        if (ids.size() < 2)
            return Result::failure(QStringLiteral("merge needs \"markers\": two or more markers (ids or names)."));
        const core::Id merged = document->mergeMarkers(ids);
        // An id of 0 stands for failure. The document may have left no reason, so a general text
        // fills in for an empty one.
        if (merged == 0) {
            const QString reason = document->lastError();
            return Result::failure(reason.isEmpty() ? QStringLiteral("The markers could not be merged.") : reason);
        }
        answer = markersAnswer(handle, item);
        // A double holds whole numbers exactly up to 2^53, so ids up to there reach the caller
        // unchanged.
        answer.insert(QStringLiteral("merged"), double(merged));
        return Result::success(answer);
    }
    // Naming no marker is refused here and not read as "all", unlike in export_ranges.
    if (ids.isEmpty())
        return Result::failure(QStringLiteral("delete needs \"marker\" or \"markers\"."));
    // A marker named twice (by id and by name) is removed, and counted, once.
    QList<core::Id> distinct;
    for (core::Id id : std::as_const(ids)) {
        // Ids 4, 9, 4 become 4, 9, and the answer then reports 2 deleted. The first mention sets
        // the order.
        if (!distinct.contains(id))
            distinct.append(id);
    }
    if (!document->deleteMarkers(distinct))
        return Result::failure(document->lastError());
    answer = markersAnswer(handle, item);
    answer.insert(QStringLiteral("deleted"), int(distinct.size()));
    return Result::success(answer);
}

// Reads all the markers first and only then adds them, within one gesture of the document, so that
// a refused argument never opens a gesture that would have to be closed again.
HeadlessSession::Result HeadlessSession::addFileMarkers(services::WaveItem *item, const QJsonObject &args)
{
    QList<model::Marker> added;
    QString error;
    if (!readNewMarkers(args, markerTimeContext(item), &added, &error))
        return Result::failure(error);
    model::WaveDocument *document = item->document();
    // Inside a batch the batch's own step takes the markers.
    const bool ownStep = m_batchDepth == 0;
    // The gesture opened here must be closed on every way out: cancelGesture on a failure in the
    // loop, endGesture after it. All three places test the same ownStep, so they cannot disagree.
    if (ownStep)
        document->beginGesture(added.size() == 1 ? QStringLiteral("Add Marker") : QStringLiteral("Add Markers"));
    QJsonArray ids;
    for (const model::Marker &marker : std::as_const(added)) {
        core::Id id = 0;
        // Inside the loop body this name hides the list being walked; here it is the outcome of
        // one call.
        const services::OpResult added = services::addMarker(item, marker, services::MarkerNaming::AsGiven, &id);
        // Success is read from the id, which starts at 0 for each marker; the outcome only
        // supplies the message.
        if (id == 0) {
            // Within a batch the gesture is not ours to cancel: the failure is returned, and the
            // markers added before it are left to the batch.
            if (ownStep)
                document->cancelGesture();
            return Result::failure(added.message);
        }
        ids.append(double(id));
    }
    if (ownStep)
        document->endGesture();
    QJsonObject answer = markersAnswer(handleOf(item), item);
    answer.insert(QStringLiteral("added"), ids);
    return Result::success(answer);
}

// Move and rename differ only in the key they insist on and in the name of the edit. Both then
// read the same arguments over a copy of the marker and store it with editMarker.
HeadlessSession::Result HeadlessSession::changeMarker(services::WaveItem *item, const QJsonObject &args,
                                                      const QString &action)
{
    if (!args.contains(QLatin1String("marker")))
        return Result::failure(QStringLiteral("%1 needs \"marker\" (an id or a name).").arg(action));
    model::WaveDocument *document = item->document();
    QString error;
    const model::Marker *found = findMarker(document->data()->markers, args.value(QLatin1String("marker")), &error);
    if (!found)
        return Result::failure(error);
    const bool move = action == QLatin1String("move");
    // Either key is enough, so a call may give a new end alone.
    if (move && !args.contains(QLatin1String("start")) && !args.contains(QLatin1String("end")))
        return Result::failure(QStringLiteral("move needs \"start\" (and \"end\" for a range)."));
    if (!move && !args.contains(QLatin1String("name")))
        return Result::failure(QStringLiteral("rename needs \"name\"."));
    // The copy starts with all the present values, so whatever readMarker leaves alone goes back
    // into the document as it was.
    model::Marker marker = *found;
    if (!readMarker(args, markerTimeContext(item), false, &marker, QStringLiteral("the marker"), &error))
        return Result::failure(error);
    if (!document->editMarker(marker, move ? QStringLiteral("Move Marker") : QStringLiteral("Rename Marker")))
        return Result::failure(document->lastError());
    return Result::success(markersAnswer(handleOf(item), item));
}

// Settles the markers, the folder and the format before it starts the job, then waits for it, so
// the answer can list finished files.
HeadlessSession::Result HeadlessSession::exportMarkerRanges(services::WaveItem *item, const QJsonObject &args)
{
    QList<core::Id> ids;
    QString error;
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    if (!collectMarkerIds(args, data->markers, &ids, &error))
        return Result::failure(error);
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    ArgReader reader(args, QStringLiteral("markers export_ranges"));
    services::MarkerExportSpec spec;
    spec.markerIds = ids;
    if (reader.require("folder"))
        reader.readString("folder", &spec.folder);
    reader.readString("name_template", &spec.nameTemplate);
    reader.readBool("overwrite", &spec.overwrite);
    if (!reader.ok())
        return Result::failure(reader.error());
    // A relative folder is taken from the working directory, and "." and ".." are resolved. The
    // answer reports this full form, so the caller learns where the files went.
    spec.folder = QDir::cleanPath(QFileInfo(media::targetPath(spec.folder)).absoluteFilePath());
    if (const QString stream = media::streamFolderText(spec.folder); !stream.isEmpty())
        return Result::failure(stream);
    const QJsonValue format = args.value(QLatin1String("format"));
    const QString formatId = format.isString() ? format.toString() : QStringLiteral("wav");
    Result failure;
    // There is no single target file to take the format from, so a made-up name carries it: "flac"
    // gives "x.flac", and a call without a format gives "x.wav".
    if (!readExportSpec(args, QString(), m_session->exportSpecFor(item, QStringLiteral("x.") + formatId, QString(),
                                                                     exportCodecNamed(args)), &spec.format,
                        &failure))
        return failure;
    // A marker of length 0 is a point and has nothing to export. With a point A and a range B,
    // naming only A is refused, while naming both, or none, goes on. Points among the chosen
    // markers do no harm as long as one range is there.
    bool anyRange = false;
    for (const model::Marker &marker : data->markers)
        anyRange = anyRange || (marker.length > 0 && (ids.isEmpty() || ids.contains(marker.id)));
    if (!anyRange)
        return Result::failure(QStringLiteral("There are no range markers to export."));
    const int job = m_session->exportMarkers(item, spec);
    if (!awaitJob(job, &failure))
        return failure;
    // The export hands back exactly the files it wrote.
    QJsonArray files;
    for (const QString &path : m_session->jobQueue()->job(job).result.value.toStringList())
        files.append(nativePath(path));
    return Result::success(QJsonObject{{QStringLiteral("file"), handleOf(item)},
                                       {QStringLiteral("folder"), QDir::toNativeSeparators(spec.folder)},
                                       {QStringLiteral("files"), files}});
}

HeadlessSession::Result HeadlessSession::metadata(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    // "file" only says which document is meant, so it does not count. A call with "file" alone
    // leaves 0 and reads the tags; "file" with "title" leaves 1 and sets them. An "action" given
    // as text overrides this guess.
    const qsizetype others = args.size() - (args.contains(QLatin1String("file")) ? 1 : 0);
    QString action = others > 0 ? QStringLiteral("set") : QStringLiteral("get");
    if (args.value(QLatin1String("action")).isString())
        action = args.value(QLatin1String("action")).toString();
    if (action != QLatin1String("get") && action != QLatin1String("set"))
        return Result::failure(QStringLiteral("\"action\" must be one of: get, set."));
    model::WaveDocument *document = item->document();
    // Starts from all the stored tags, and the reader replaces those the call gives. setMetadata
    // takes the whole set, so starting from an empty one would wipe the tags not mentioned.
    model::Metadata tags = document->data()->metadata;
    if (action == QLatin1String("set")) {
        ArgReader reader(args, QStringLiteral("metadata"));
        reader.readString("title", &tags.title);
        reader.readString("artist", &tags.artist);
        reader.readString("album", &tags.album);
        reader.readString("track", &tags.track);
        reader.readString("year", &tags.year);
        reader.readString("genre", &tags.genre);
        reader.readString("comment", &tags.comment);
        if (!reader.ok())
            return Result::failure(reader.error());
        // Only setting is held back by a busy file; reading the tags goes on regardless.
        if (item->isBusy())
            return Result::failure(services::busyText(*item));
        if (!document->setMetadata(tags))
            return Result::failure(document->lastError());
    }
    // After a set, these are the values handed to setMetadata, not read again from the document.
    return Result::success(
        QJsonObject{{QStringLiteral("file"), handleOf(item)}, {QStringLiteral("metadata"), metadataJson(tags, false)}});
}

} // namespace cv::headless
