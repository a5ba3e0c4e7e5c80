#include "headless/HeadlessSession.h"

#include "dsp/fx/BuiltinEffects.h"
#include "headless/ToolSchema.h"
#include "media/EncoderProbe.h"

#include <QJsonArray>

namespace cv::headless {

namespace {

QString notImplemented(const QString &name)
{
    return QStringLiteral("The tool \"%1\" is not implemented.").arg(name);
}

QJsonObject codecJson(const media::ExportCodec &codec)
{
    QJsonObject json{{QStringLiteral("id"), codec.id},
                     {QStringLiteral("lossy"), codec.lossy},
                     {QStringLiteral("max_channels"),
                      codec.channelCounts.isEmpty() ? 0 : codec.channelCounts.last()}};
    if (!codec.bitRates.isEmpty()) {
        QJsonArray kbps;
        for (int32_t bitRate : codec.bitRates)
            kbps.append(bitRate / 1000);
        json.insert(QStringLiteral("bitrates"), kbps);
    }
    return json;
}

// Every format this computer can write, as agents choose among them for export options.
QJsonArray exportFormatsJson()
{
    QJsonArray formats;
    for (const media::ExportFormat &format : media::exportFormats()) {
        QJsonArray codecs;
        for (const media::ExportCodec &codec : format.codecs)
            codecs.append(codecJson(codec));
        formats.append(QJsonObject{{QStringLiteral("format"), format.id},
                                   {QStringLiteral("name"), format.label},
                                   {QStringLiteral("extensions"), QJsonArray::fromStringList(format.extensions)},
                                   {QStringLiteral("codecs"), codecs},
                                   {QStringLiteral("stores_metadata"), format.supportsMetadata},
                                   {QStringLiteral("stores_markers"), format.supportsMarkers}});
    }
    return formats;
}

} // namespace

HeadlessSession::Result HeadlessSession::Result::success(const QJsonObject &json)
{
    return Result{json, QString()};
}

HeadlessSession::Result HeadlessSession::Result::failure(const QString &message)
{
    return Result{QJsonObject(), message.isEmpty() ? QStringLiteral("Failed.") : message};
}

HeadlessSession::HeadlessSession()
{
    dsp::fx::registerBuiltinEffects();
}

HeadlessSession::~HeadlessSession() = default;

QString HeadlessSession::validateToolCall(const QString &name, const QJsonObject &arguments)
{
    return checkToolCall(name, arguments);
}

HeadlessSession::Result HeadlessSession::call(const QString &name, const QJsonObject &arguments)
{
    if (const QString refusal = validateToolCall(name, arguments); !refusal.isEmpty())
        return Result::failure(refusal);
    if (name == QLatin1String("list_open"))
        return listOpen();
    if (name == QLatin1String("render_waveform") || name == QLatin1String("render_spectrogram")) {
        const PictureResult picture = callPicture(name, arguments);
        if (!picture.message.isEmpty() || picture.image.isNull())
            return Result::failure(picture.message);
        return Result::success(picture.json);
    }
    return Result::failure(notImplemented(name));
}

HeadlessSession::PictureResult HeadlessSession::callPicture(const QString &name, const QJsonObject &arguments)
{
    PictureResult picture;
    if (const QString refusal = validateToolCall(name, arguments); !refusal.isEmpty())
        picture.message = refusal;
    else if (name != QLatin1String("render_waveform") && name != QLatin1String("render_spectrogram"))
        picture.message = QStringLiteral("\"%1\" does not make a picture.").arg(name);
    else
        picture.message = notImplemented(name);
    return picture;
}

// Nothing can be open yet: the lists are empty and there is no active item.
HeadlessSession::Result HeadlessSession::listOpen() const
{
    return Result::success(QJsonObject{{QStringLiteral("files"), QJsonArray()},
                                       {QStringLiteral("sessions"), QJsonArray()},
                                       {QStringLiteral("noise_prints"), QJsonArray()},
                                       {QStringLiteral("export_formats"), exportFormatsJson()},
                                       {QStringLiteral("session_templates"), QJsonArray()}});
}

} // namespace cv::headless
