/*
 * Writes and checks the header that model JSON files share, and converts markers to and from JSON.
 * Writing joins the two header members to Qt's text by hand, because QJsonObject orders its keys
 * itself. In the other direction checkHeader hands out the top-level object only once the format
 * word matches, and markerFromJson reads through an ObjectReader, so bad members become warnings
 * and not failures.
 */
#include "model/ModelFile.h"

#include "model/ObjectReader.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace cv::model {

namespace {

// The first row doubles as the word for values found in no row, so its place matters.
constexpr EnumWord kMarkerTypes[] = {
    {"cue", int(MarkerType::Cue)},
    {"subclip", int(MarkerType::Subclip)},
    {"cdTrack", int(MarkerType::CdTrack)},
};

} // namespace

QString markerTypeName(MarkerType type)
{
    return enumWord(kMarkerTypes, 3, int(type));
}

QString modelFileText(const char *text)
{
    return QCoreApplication::translate("cv::model::ModelFile", text);
}

QByteArray withHeader(QJsonObject object, const QByteArray &format, int version)
{
    object.remove(QStringLiteral("format"));
    object.remove(QStringLiteral("version"));
    QByteArray text = "{\n    \"format\": \"" + format + "\",\n    \"version\": " + QByteArray::number(version);
    // Without other members the text closes here, as the comma written below needs a member after
    // it.
    if (object.isEmpty()) {
        text += "\n}\n";
        return text;
    }
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Indented);
    text += ",\n";
    // Skips the brace and line break that open Qt's indented text, since the header has already
    // opened the object.
    text += body.mid(2);
    return text;
}

bool checkHeader(const QByteArray &bytes, const QByteArray &format, int supportedVersion,
                 QJsonObject *object, LoadResult *report)
{
    LoadResult local;
    LoadResult *result = report ? report : &local;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        int line = 1;
        int column = 1;
        const qsizetype end = std::min<qsizetype>(std::max(0, parseError.offset), bytes.size());
        for (qsizetype i = 0; i < end; ++i) {
            if (bytes.at(i) == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        result->line = line;
        result->column = column;
        result->error = modelFileText("Line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        result->error = modelFileText("The file is not a Wavelark file.");
        return false;
    }
    const QJsonObject top = document.object();
    const QJsonValue formatValue = top.value(QStringLiteral("format"));
    // A missing or non-string format becomes empty text, so it is refused like a foreign word as
    // long as the expected word is not empty.
    const QString found = formatValue.isString() ? formatValue.toString() : QString();
    if (found != QString::fromUtf8(format)) {
        result->error = modelFileText("The file is not a Wavelark file of the expected kind (format \"%1\").").arg(found);
        return false;
    }
    // A version too large for an int is still newer than any we know.
    const QJsonValue versionValue = top.value(QStringLiteral("version"));
    int version = 0;
    if (versionValue.isDouble()) {
        const double v = versionValue.toDouble();
        if (std::isfinite(v) && v == std::floor(v)) {
            qint64 n = 0;
            // A version of 3000000000 clamps to the int maximum and still compares as newer.
            // Fractional, missing or non-number versions never get here and count as 0.
            roundedInRange(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &n);
            version = int(n);
        }
    }
    result->version = version;
    if (version > supportedVersion) {
        result->readOnly = true;
        result->warnings.append(modelFileText("The file was saved by a newer version of Wavelark; it is opened read-only."));
    }
    if (object)
        *object = top;
    return true;
}

QJsonObject markerToJson(const Marker &marker)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), double(marker.id));
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, the limit readFrames
    // applies when reading back.
    o.insert(QStringLiteral("start"), double(marker.start));
    o.insert(QStringLiteral("length"), double(marker.length));
    o.insert(QStringLiteral("name"), marker.name);
    o.insert(QStringLiteral("type"), markerTypeName(marker.type));
    o.insert(QStringLiteral("description"), marker.description);
    return o;
}

QJsonArray markersToJson(const MarkerList &markers)
{
    QJsonArray a;
    for (const Marker &m : markers)
        a.append(markerToJson(m));
    return a;
}

Marker markerFromJson(const QJsonObject &object, QStringList *warnings)
{
    Marker m;
    ObjectReader r(object, modelFileText("a marker"), warnings);
    readId(r, QStringLiteral("id"), &m.id);
    r.readFrames(QStringLiteral("start"), &m.start);
    r.readFrames(QStringLiteral("length"), &m.length);
    r.readText(QStringLiteral("name"), &m.name);
    int type = int(m.type);
    // A missing or unknown word leaves the type at Cue, the default of a new marker.
    if (readEnum(r, QStringLiteral("type"), kMarkerTypes, &type))
        m.type = MarkerType(type);
    r.readText(QStringLiteral("description"), &m.description);
    r.finish();
    return m;
}

} // namespace cv::model
