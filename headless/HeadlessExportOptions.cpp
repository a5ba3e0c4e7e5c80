// The headless session: the export options every tool that writes audio reads.

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ToolSchema.h"
#include "media/EncoderProbe.h"
#include "services/ExportSettings.h"

#include <QDir>
#include <QFileInfo>

namespace cv::headless {

namespace {

QStringList formatIds(const QList<media::ExportFormat> &formats)
{
    QStringList ids;
    for (const media::ExportFormat &format : formats)
        ids.append(format.id);
    return ids;
}

// The codec: given, or, when the format is another than the base's, the new format's
// first (the base's codec belongs to the base's format).
void readCodec(ArgReader &reader, const QJsonObject &args, const media::ExportFormat *format,
               const QString &baseFormat, media::ExportSpec *spec)
{
    if (!args.contains(QLatin1String("codec"))) {
        if (spec->format != baseFormat)
            spec->codec.clear();
        return;
    }
    QString codec;
    if (!reader.readString("codec", &codec))
        return;
    QStringList ids;
    if (format) {
        for (const media::ExportCodec &offered : format->codecs)
            ids.append(offered.id);
    }
    if (!ids.contains(codec))
        reader.fail(QStringLiteral("\"%1\" is not a codec of %2. Codecs: %3.").arg(codec, spec->format, joinList(ids)));
    spec->codec = codec;
}

// "bits" and "float" over the base's sample type.
void readSampleType(ArgReader &reader, media::ExportSpec *spec)
{
    const bool hasBits = reader.has("bits");
    const bool hasFloat = reader.has("float");
    bool floatSamples = media::isFloat(spec->sampleFormat);
    int bits = 32;
    reader.readInt("bits", &bits);
    if (hasFloat)
        reader.readBool("float", &floatSamples);
    else if (hasBits)
        floatSamples = false;
    if (!hasBits && !hasFloat)
        return;
    if (!reader.ok())
        return;
    if (!floatSamples)
        spec->sampleFormat = media::sampleTypeForBits(bits);
    else if (bits == 32)
        spec->sampleFormat = media::SampleF32;
    else
        reader.fail(QStringLiteral("\"float\" needs \"bits\": 32."));
}

} // namespace

QString HeadlessSession::exportFormatNamed(const QJsonObject &args, const QString &target)
{
    // Not a text: the reader refuses it; the suffix's format stands until then.
    const QString given = args.value(QLatin1String("format")).toString();
    if (!given.isEmpty())
        return given.toLower();
    return target.isEmpty() ? QString() : media::formatForExtension(QFileInfo(target).suffix()).toLower();
}

QString HeadlessSession::exportCodecNamed(const QJsonObject &args)
{
    // Not a text: the reader refuses it.
    return args.value(QLatin1String("codec")).toString();
}

QString HeadlessSession::exportFormatIds()
{
    // The formats as known without the probe of every encoder: a refusal must not wait
    // seconds for test encodes that cannot change it.
    return joinList(formatIds(media::exportFormatsDeclared()));
}

bool HeadlessSession::readExportSpec(const QJsonObject &args, const QString &target, const media::ExportSpec &base,
                                     media::ExportSpec *spec, Result *failure) const
{
    media::ExportSpec out = base;
    ArgReader reader(args, QStringLiteral("the export options"), ArgRows::ofGroup(QStringLiteral("export")));
    // A folder has no suffix, so its name would otherwise pass for an unknown format.
    if (!target.isEmpty() && QFileInfo(target).isDir()) {
        *failure = Result::failure(QStringLiteral("%1 is a folder: give the path of a file to write.")
                                       .arg(QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath())));
        return false;
    }

    QString given; // read for the reader's check of its type alone
    reader.readString("format", &given);
    if (const QString format = exportFormatNamed(args, target); !format.isEmpty())
        out.format = format;
    // The format asked for alone: an export waits only for what the probe finds of its own
    // format. Only a refusal, which names every format, needs the whole list.
    QString untried;
    const media::ExportFormat alone = media::exportFormatAlone(out.format, &untried);
    const media::ExportFormat *found = alone.codecs.isEmpty() ? nullptr : &alone;
    // The format could not be tried here: the reason is the temporary folder, not the format.
    if (!found && !untried.isEmpty() && reader.ok()) {
        *failure = Result::failure(untried);
        return false;
    }
    if (!found && !(out.format.isEmpty() && target.isEmpty()) && reader.ok()) {
        const QString ids = exportFormatIds();
        *failure = Result::failure(
            out.format.isEmpty()
                ? QStringLiteral("No export format is known for \"%1\". Give \"format\": one of %2.")
                      .arg(QFileInfo(target).fileName(), ids)
                : QStringLiteral("\"%1\" is not a format this computer can write. Formats: %2.").arg(out.format, ids));
        return false;
    }

    readCodec(reader, args, found, base.format, &out);
    reader.readInt("sample_rate", &out.sampleRate);
    reader.readInt("channel_count", &out.channels);
    readSampleType(reader, &out);
    double kbps = 0.0;
    if (reader.readNumber("bitrate", &kbps) && reader.has("bitrate"))
        out.bitRate = int32_t(kbps * 1000.0);
    int dither = out.dither;
    reader.readChoice("dither", &dither, {QStringLiteral("none"), QStringLiteral("triangular"),
                                          QStringLiteral("noise_shaped")});
    out.dither = dither;
    reader.readInt("compression", &out.compressionLevel);
    int quality = out.resampleQuality;
    reader.readChoice("resample_quality", &quality, {QStringLiteral("fast"), QStringLiteral("medium"),
                                                     QStringLiteral("high"), QStringLiteral("best")});
    out.resampleQuality = quality;

    if (!reader.ok()) {
        *failure = Result::failure(reader.error());
        return false;
    }
    *spec = out;
    return true;
}

QString HeadlessSession::exportSettingNotices(const QJsonObject &args, int sourceRate, media::ExportSpec *spec)
{
    const media::CodecDef *codec = nullptr;
    for (const media::FormatDef &row : media::formatTable())
        for (const media::CodecDef &c : row.codecs)
            if (!codec && row.id == spec->format && (spec->codec.isEmpty() || c.id == spec->codec))
                codec = &c;
    if (!codec)
        return {};
    QStringList notices;
    const auto given = [&args](const char *key) {
        const QJsonValue value = args.value(QLatin1String(key));
        return value.isBool() ? QString::fromLatin1(value.toBool() ? "true" : "false")
                              : QString::number(value.toDouble(), 'g', 10);
    };
    if (codec->lossy) {
        for (const char *key : {"bits", "float"})
            if (args.contains(QLatin1String(key)))
                notices << QStringLiteral("%1 has no bit depth: \"%2\": %3 is not used.")
                               .arg(codec->label, QLatin1String(key), given(key));
        const int rate = spec->sampleRate >= 1 ? spec->sampleRate : sourceRate;
        const int32_t written = media::writtenBitRate(codec->id, rate, spec->bitRate);
        if (args.contains(QLatin1String("bitrate")) && spec->bitRate >= 1 && written != spec->bitRate) {
            notices << QStringLiteral("\"bitrate\": %1 is written as %2 kbit/s, the nearest %3 bit rate at %4 Hz.")
                           .arg(given("bitrate"))
                           .arg(written / 1000)
                           .arg(codec->label)
                           .arg(rate);
            spec->bitRate = written;
        }
    } else if (args.contains(QLatin1String("bitrate"))) {
        notices << QStringLiteral("%1 has no bit rate to choose: \"bitrate\": %2 is not used.")
                       .arg(codec->label, given("bitrate"));
    }
    return notices.join(QLatin1Char('\n'));
}

QString HeadlessSession::joinNotices(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return first + second;
    return first + QLatin1Char('\n') + second;
}

} // namespace cv::headless
