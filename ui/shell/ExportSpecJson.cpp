/*
 * Writes export settings as JSON text and reads them back without reporting errors: a value that
 * does not fit is passed over and the default stays. One pair of functions handles nine fields;
 * the stored pair runs both ways through copyChosenSettings, so that what is remembered and what
 * is applied are the same seven. A field added to that helper must also be read and written by the
 * JSON pair, or applying would reset it to its default.
 */
#include "ui/shell/ExportSpecJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace cv::ui {

namespace {

void readInt(const QJsonObject &object, const char *key, int min, int max, int32_t *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    // The range test runs first, so the cast to qint64 cannot overflow; casting back rejects
    // fractions: 44100.5 becomes 44100, differs, and *out keeps its value.
    if (number >= min && number <= max && number == double(qint64(number)))
        *out = int32_t(number);
}

void readText(const QJsonObject &object, const char *key, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        *out = value.toString();
}

// The settings a user chooses in the dialog; the rest of a spec belongs to its target.
void copyChosenSettings(const media::ExportSpec &from, media::ExportSpec &to)
{
    to.format = from.format;
    to.codec = from.codec;
    to.sampleRate = from.sampleRate;
    to.channels = from.channels;
    to.sampleFormat = from.sampleFormat;
    to.bitRate = from.bitRate;
    to.dither = from.dither;
}

} // namespace

media::ExportSpec exportSpecFromJson(const QString &json)
{
    media::ExportSpec spec;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return spec;
    const QJsonObject object = document.object();
    readText(object, "format", &spec.format);
    readText(object, "codec", &spec.codec);
    readInt(object, "sampleRate", 0, 768000, &spec.sampleRate);
    readInt(object, "channels", 0, 32, &spec.channels);
    // The two enumerators serve as the ends of the numbering, so a sample format numbered outside
    // them would be dropped on reading.
    int32_t sampleFormat = spec.sampleFormat;
    readInt(object, "sampleFormat", media::SampleU8, media::SampleMuLaw, &sampleFormat);
    spec.sampleFormat = sampleFormat;
    readInt(object, "dither", 0, 2, &spec.dither);
    readInt(object, "bitRate", 0, 100000000, &spec.bitRate);
    readInt(object, "compressionLevel", -1, 100, &spec.compressionLevel);
    readInt(object, "resampleQuality", 0, 3, &spec.resampleQuality);
    // readText accepts an empty string, so a stored empty format is turned back into the default
    // here.
    if (spec.format.isEmpty())
        spec.format = media::ExportSpec().format;
    return spec;
}

QString exportSpecToJson(const media::ExportSpec &spec)
{
    const QJsonObject object{
        {QStringLiteral("format"), spec.format},
        {QStringLiteral("codec"), spec.codec},
        {QStringLiteral("sampleRate"), spec.sampleRate},
        {QStringLiteral("channels"), spec.channels},
        {QStringLiteral("sampleFormat"), spec.sampleFormat},
        {QStringLiteral("dither"), spec.dither},
        {QStringLiteral("bitRate"), spec.bitRate},
        {QStringLiteral("compressionLevel"), spec.compressionLevel},
        {QStringLiteral("resampleQuality"), spec.resampleQuality},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void applyStoredExportSpec(media::ExportSpec &spec, const QString &json)
{
    // An empty text would otherwise parse to a fresh spec, whose defaults would overwrite the
    // caller's settings.
    if (json.isEmpty())
        return;
    copyChosenSettings(exportSpecFromJson(json), spec);
}

QString storedExportSpec(const media::ExportSpec &spec)
{
    media::ExportSpec kept;
    copyChosenSettings(spec, kept);
    return exportSpecToJson(kept);
}

} // namespace cv::ui
