/*
 * Finds the marker a tool call refers to, reads marker fields from JSON into a marker, and lists
 * markers as JSON. Reading takes the text fields and the type first and the times last, since
 * start, end and length depend on each other and are checked together. Fields absent from the
 * object keep what the marker already holds, so the same code serves new markers and changes to
 * existing ones.
 */
#include "headless/MarkerArguments.h"

#include "core/NumberText.h"
#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "model/ModelFile.h"

#include <QStringList>

namespace cv::headless {

namespace {

// The index of a word is cast to model::MarkerType in readMarker, so the order must match the
// enum's: "subclip" is 1.
const QStringList &typeWords()
{
    static const QStringList words{QStringLiteral("cue"), QStringLiteral("subclip"), QStringLiteral("cdTrack")};
    return words;
}

// Numbers are shown bare and names in quotes, so a message tells the id 3 from a marker named "3".
QString referenceText(const QJsonValue &reference)
{
    if (reference.isDouble())
        return core::numberText(reference.toDouble(), 'g', 6);
    return QStringLiteral("\"%1\"").arg(reference.toString());
}

// "start" and "end" of the object into the marker, kept inside the file.
bool readMarkerTimes(const QJsonObject &object, const TimeContext &context, bool withinLength,
                     model::Marker *marker, const QString &where, QString *error)
{
    core::Frames start = marker->start;
    core::Frames end = marker->start + marker->length;
    if (object.contains(QLatin1String("start"))) {
        if (!parseTime(object.value(QLatin1String("start")), context, &start,
                       QStringLiteral("\"start\" of %1").arg(where), error))
            return false;
        // A new start moves the marker and keeps its length: one at 100 with length 50 given
        // "start" 300 now ends at 350. An "end" in the same object then replaces that end, while
        // "end" alone changes only the length.
        end = start + marker->length;
    }
    if (object.contains(QLatin1String("end"))) {
        if (!parseTime(object.value(QLatin1String("end")), context, &end, QStringLiteral("\"end\" of %1").arg(where),
                       error))
            return false;
        // An end equal to the start is accepted and gives a length of 0.
        if (end < start) {
            *error = QStringLiteral("%1 ends before it starts.").arg(where);
            return false;
        }
    }
    if (withinLength && (start > context.length || end > context.length)) {
        *error = QStringLiteral("%1 lies past the end (%2 frames).").arg(where, QString::number(qint64(context.length)));
        return false;
    }
    // Stored only once all checks have passed, so refused times leave the old start and length in
    // the marker.
    marker->start = start;
    marker->length = end - start;
    return true;
}

} // namespace

const model::Marker *findMarker(const model::MarkerList &markers, const QJsonValue &reference, QString *error)
{
    const model::Marker *found = nullptr;
    int matches = 0;
    const QString name = reference.isString() ? reference.toString() : QString();
    for (const model::Marker &marker : markers) {
        // Compared as doubles, so 3.5 matches no id instead of being cut to 3.
        const bool match = reference.isDouble() ? double(marker.id) == reference.toDouble() : marker.name == name;
        if (match) {
            found = &marker;
            ++matches;
        }
    }
    // The loop runs through the whole list to count matches, because a name may occur more than
    // once. The pointer returned is into the caller's list and holds only as long as that list is
    // unchanged.
    if (matches == 1)
        return found;
    *error = matches == 0
                 ? QStringLiteral("There is no marker %1 (markers are named by id or by name).").arg(referenceText(reference))
                 : QStringLiteral("Several markers are named %1: use the id.").arg(referenceText(reference));
    return nullptr;
}

bool readMarker(const QJsonObject &object, const TimeContext &context, bool isNew, model::Marker *marker,
                const QString &where, QString *error, bool withinLength)
{
    ArgReader reader(object, where);
    reader.readString("name", &marker->name);
    reader.readString("description", &marker->description);
    if (object.contains(QLatin1String("type"))) {
        // A "type" that is not a string reads as empty text, is not found and is refused like an
        // unknown word.
        const qsizetype type = typeWords().indexOf(object.value(QLatin1String("type")).toString());
        if (type < 0)
            reader.fail(QStringLiteral("\"type\" of %1 must be \"cue\", \"subclip\" or \"cdTrack\".").arg(where));
        else
            marker->type = model::MarkerType(type);
    }
    if (isNew)
        reader.require("start");
    if (!reader.ok()) {
        *error = reader.error();
        return false;
    }
    return readMarkerTimes(object, context, withinLength, marker, where, error);
}

QJsonArray markerListJson(const model::MarkerList &markers, int sampleRate)
{
    QJsonArray list;
    // The word comes from model::markerTypeName, not typeWords(), so the two must agree for a
    // listed type to be accepted by readMarker.
    for (const model::Marker &marker : markers)
        list.append(markerJson(marker, sampleRate, model::markerTypeName(marker.type)));
    return list;
}

} // namespace cv::headless
