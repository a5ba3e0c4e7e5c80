#include "headless/MarkerArguments.h"

#include "headless/ArgReader.h"

namespace cv::headless {

namespace {

QString referenceText(const QJsonValue &reference)
{
    if (reference.isDouble())
        return QString::number(reference.toDouble(), 'g', 6);
    return QStringLiteral("\"%1\"").arg(reference.toString());
}

bool readType(const QJsonObject &object, const QString &where, model::Marker *marker, ArgReader &reader)
{
    if (!object.contains(QLatin1String("type")))
        return reader.ok();
    const QString word = object.value(QLatin1String("type")).toString();
    const model::MarkerType types[] = {model::MarkerType::Cue, model::MarkerType::Subclip, model::MarkerType::CdTrack};
    const char *words[] = {"cue", "subclip", "cdTrack"};
    for (int i = 0; i < 3; ++i) {
        if (word == QLatin1String(words[i])) {
            marker->type = types[i];
            return reader.ok();
        }
    }
    return reader.fail(QStringLiteral("\"type\" of %1 must be \"cue\", \"subclip\" or \"cdTrack\".").arg(where));
}

} // namespace

const model::Marker *findMarker(const model::MarkerList &markers, const QJsonValue &reference, QString *error)
{
    const model::Marker *found = nullptr;
    int matches = 0;
    for (const model::Marker &marker : markers) {
        const bool match = reference.isDouble() ? double(marker.id) == reference.toDouble()
                                                : marker.name == reference.toString();
        if (match) {
            found = &marker;
            ++matches;
        }
    }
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
    readType(object, where, marker, reader);
    if (isNew)
        reader.require("start");
    if (!reader.ok()) {
        *error = reader.error();
        return false;
    }
    core::Frames end = 0;
    if (object.contains(QLatin1String("start"))
        && !parseTime(object.value(QLatin1String("start")), context, &marker->start,
                      QStringLiteral("\"start\" of %1").arg(where), error))
        return false;
    if (object.contains(QLatin1String("end"))) {
        if (!parseTime(object.value(QLatin1String("end")), context, &end, QStringLiteral("\"end\" of %1").arg(where), error))
            return false;
        if (end < marker->start) {
            *error = QStringLiteral("%1 ends before it starts.").arg(where);
            return false;
        }
        marker->length = end - marker->start;
    }
    if (withinLength && (marker->start > context.length || marker->start + marker->length > context.length)) {
        *error = QStringLiteral("%1 lies past the end (%2 frames).").arg(where, QString::number(context.length));
        return false;
    }
    return true;
}

} // namespace cv::headless
