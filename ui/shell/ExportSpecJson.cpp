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
    if (number >= min && number <= max && number == double(qint64(number)))
        *out = int32_t(number);
}

void readText(const QJsonObject &object, const char *key, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        *out = value.toString();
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
    int32_t sampleFormat = spec.sampleFormat;
    readInt(object, "sampleFormat", media::SampleU8, media::SampleMuLaw, &sampleFormat);
    spec.sampleFormat = sampleFormat;
    readInt(object, "dither", 0, 2, &spec.dither);
    readInt(object, "bitRate", 0, 100000000, &spec.bitRate);
    readInt(object, "compressionLevel", -1, 100, &spec.compressionLevel);
    readInt(object, "resampleQuality", 0, 3, &spec.resampleQuality);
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
    if (json.isEmpty())
        return;
    const media::ExportSpec stored = exportSpecFromJson(json);
    spec.format = stored.format;
    spec.codec = stored.codec;
    spec.sampleRate = stored.sampleRate;
    spec.channels = stored.channels;
    spec.sampleFormat = stored.sampleFormat;
    spec.bitRate = stored.bitRate;
    spec.dither = stored.dither;
}

QString storedExportSpec(const media::ExportSpec &spec)
{
    media::ExportSpec kept;
    kept.format = spec.format;
    kept.codec = spec.codec;
    kept.sampleRate = spec.sampleRate;
    kept.channels = spec.channels;
    kept.sampleFormat = spec.sampleFormat;
    kept.bitRate = spec.bitRate;
    kept.dither = spec.dither;
    return exportSpecToJson(kept);
}

} // namespace cv::ui
