/*
 * Turns export settings into one compact JSON object and back. Reading starts from a fresh
 * ExportSpec: names and tokens overwrite their field only when they pass the checks, and a refused
 * number is replaced by a fixed fallback, so one bad member does not spoil the others. Both
 * directions share the name lists, in which the position of an entry stands for the number, so
 * reordering a list changes what existing texts mean.
 */
#include "ui/panels/framework/ExportSpecJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace cv::ui::panels {

namespace {

// Index i names the value i + first.
const QStringList sampleFormatNames{QStringLiteral("u8"),  QStringLiteral("s8"),  QStringLiteral("s16"),
                                    QStringLiteral("s24"), QStringLiteral("s32"), QStringLiteral("f32"),
                                    QStringLiteral("f64"), QStringLiteral("alaw"), QStringLiteral("mulaw")};
// The position is the number kept in spec.dither. The writer clamps to 0..2, so a further name
// needs that bound raised as well; the quality list is tied to 0..3 in the same way.
const QStringList ditherNames{QStringLiteral("none"), QStringLiteral("triangular"), QStringLiteral("noiseShaped")};
const QStringList qualityNames{QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("high"),
                               QStringLiteral("best")};

constexpr int maxTokenLength = 32;

// Format and codec ids become parts of file names and encoder look-ups: only plain tokens
// are taken from a text that anyone may have edited.
bool isToken(const QString &text)
{
    if (text.size() > maxTokenLength)
        return false;
    // An empty text passes, since all_of over nothing is true, and that is how an empty format
    // gets through. The ranges are plain ASCII: "pcm_s16le" is accepted, while a dot, a slash, a
    // space or an accented letter refuses the whole text.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
}

void readToken(const QJsonObject &object, const char *key, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A refused text leaves the field untouched. An accepted one is stored in lower case, so
    // "FLAC" and "flac" give the same id.
    if (value.isString() && isToken(value.toString()))
        *out = value.toString().toLower();
}

std::optional<int> readNumber(const QJsonObject &object, const char *key, int min, int max)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // There is no conversion from text: "48000" in quotes is a JSON string and is refused.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested on the double, before the cast, because converting a value that int
    // cannot hold is undefined. 44100.5 fails the floor test, 1e12 the upper bound.
    if (!std::isfinite(number) || number != std::floor(number) || number < min || number > max)
        return std::nullopt;
    return int(number);
}

void readName(const QJsonObject &object, const char *key, const QStringList &names, int first, int *out)
{
    // A missing member or one of another type gives an empty text, which equals none of the names,
    // so the field keeps its value.
    const QString text = object.value(QLatin1String(key)).toString();
    for (int i = 0; i < names.size(); ++i) {
        // Upper and lower case are equal here. "S24" matches index 3 of the sample formats and
        // gives SampleU8 + 3.
        if (text.compare(names.at(i), Qt::CaseInsensitive) == 0) {
            *out = first + i;
            return;
        }
    }
}

} // namespace

media::ExportSpec exportSpecFromJson(const QString &json)
{
    media::ExportSpec spec;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Text that does not parse gives a null document, and a top-level array is no object either;
    // both return the fresh settings.
    if (!document.isObject())
        return spec;
    const QJsonObject object = document.object();
    readToken(object, "format", &spec.format);
    readToken(object, "codec", &spec.codec);
    // Rates below 1000 Hz are no audio rate anyone chose: the source's rate stands in.
    const int rate = readNumber(object, "sampleRate", 0, 768000).value_or(0);
    // 999 becomes 0 and 1000 stays; 800000 is above the limit and has already become 0 through
    // value_or.
    spec.sampleRate = rate < 1000 ? 0 : rate;
    spec.channels = readNumber(object, "channels", 0, 32).value_or(0);
    readName(object, "sampleFormat", sampleFormatNames, media::SampleU8, &spec.sampleFormat);
    readName(object, "dither", ditherNames, 0, &spec.dither);
    spec.bitRate = readNumber(object, "bitRate", 0, 2000000).value_or(0);
    spec.compressionLevel = readNumber(object, "compressionLevel", -1, 12).value_or(-1);
    readName(object, "resampleQuality", qualityNames, 0, &spec.resampleQuality);
    return spec;
}

QString exportSpecToJson(const media::ExportSpec &spec)
{
    // The check comes first because at() must not get an index outside the list. An unknown sample
    // format is written as "s16", whereas dither and quality go to the nearest end of their list.
    const bool knownFormat = spec.sampleFormat >= media::SampleU8 && spec.sampleFormat <= media::SampleMuLaw;
    const QString sampleFormat = knownFormat ? sampleFormatNames.at(spec.sampleFormat - media::SampleU8)
                                             : sampleFormatNames.at(media::SampleS16 - media::SampleU8);
    // QJsonObject keeps its keys sorted, which is the canonical order.
    const QJsonObject object{
        {QStringLiteral("format"), spec.format},
        {QStringLiteral("codec"), spec.codec},
        {QStringLiteral("sampleRate"), spec.sampleRate},
        {QStringLiteral("channels"), spec.channels},
        {QStringLiteral("sampleFormat"), sampleFormat},
        {QStringLiteral("dither"), ditherNames.at(std::clamp(spec.dither, 0, 2))},
        {QStringLiteral("bitRate"), spec.bitRate},
        {QStringLiteral("compressionLevel"), spec.compressionLevel},
        {QStringLiteral("resampleQuality"), qualityNames.at(std::clamp(spec.resampleQuality, 0, 3))},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace cv::ui::panels
