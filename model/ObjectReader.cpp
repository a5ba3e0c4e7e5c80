/*
 * Reads the members of one JSON object into fields and tolerates bad input: a field keeps its old
 * value unless a usable one is found, and problems become warnings. The typed reads go through
 * value(), which records the key, and finish() later compares these records with the object to
 * find keys that were not asked for. Numbers for integer fields pass through roundedInRange or
 * roundedId, which check the range before converting. The free functions readEnum and readId also
 * fetch through value(), so their keys count as read too.
 */
#include "model/ObjectReader.h"

#include "core/NumberText.h"
#include "model/ModelFile.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace cv::model {

namespace {

constexpr qint64 kFrameLimit = qint64(1) << 53;

// A value as the unknown-value warning shows it.
QString valueText(const QJsonValue &value)
{
    // Arrays and objects are shown as compact JSON, which adds no line breaks to the warning.
    // Undefined would show as null, but readEnum returns before asking for it.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return core::numberText(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("null");
    }
}

} // namespace

NumberFit roundedInRange(double value, qint64 lo, qint64 hi, qint64 *out)
{
    if (std::isnan(value))
        return NumberFit::NotNumber;
    // Rounding comes before the comparisons and the cast after them, so the cast only sees values
    // in range. With hi = 2147483647, 2147483647.4 fits, while 2147483647.5 rounds up past hi and
    // is clamped, as infinity is.
    const double r = std::round(value);
    if (r < double(lo)) {
        *out = lo;
        return NumberFit::Clamped;
    }
    if (r > double(hi)) {
        *out = hi;
        return NumberFit::Clamped;
    }
    *out = qint64(r);
    return NumberFit::Fits;
}

NumberFit roundedId(double value, core::Id *out)
{
    if (std::isnan(value))
        return NumberFit::NotNumber;
    const double r = std::round(value);
    if (r < 0.0) {
        *out = 0;
        return NumberFit::Clamped;
    }
    // 2^64 is the first double that no longer fits.
    if (r >= 18446744073709551616.0) {
        *out = std::numeric_limits<core::Id>::max();
        return NumberFit::Clamped;
    }
    *out = core::Id(r);
    return NumberFit::Fits;
}

// The warning list is not owned and must outlive the reader, whose destructor may still append to
// it.
ObjectReader::ObjectReader(QJsonObject object, QString description, QStringList *warnings)
    : m_object(std::move(object))
    , m_description(std::move(description))
    , m_warnings(warnings)
{
}

ObjectReader::~ObjectReader()
{
    finish();
}

QJsonValue ObjectReader::value(const QString &key)
{
    // The key is recorded even if its value turns out unusable, so a wrong type is not reported a
    // second time as unknown.
    m_read.insert(key);
    return m_object.value(key);
}

void ObjectReader::warn(const QString &message)
{
    if (m_warnings)
        m_warnings->append(message);
}

void ObjectReader::wrongType(const QString &key)
{
    warn(modelFileText("\"%1\" in %2 has the wrong type and was ignored.").arg(key, m_description));
}

void ObjectReader::outOfRange(const QString &key)
{
    warn(modelFileText("\"%1\" in %2 was out of range and was clamped.").arg(key, m_description));
}

void ObjectReader::finish()
{
    // The flag lets a caller finish early, which places these warnings before later ones, without
    // the destructor repeating them. A present key first read after this point has already been
    // reported as unknown.
    if (m_finished)
        return;
    m_finished = true;
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (!m_read.contains(it.key()))
            warn(modelFileText("Unknown key \"%1\" in %2 was ignored.").arg(it.key(), m_description));
    }
}

void ObjectReader::readBool(const QString &key, bool *out)
{
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return;
    if (v.isBool())
        *out = v.toBool();
    else
        wrongType(key);
}

void ObjectReader::readText(const QString &key, QString *out)
{
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return;
    if (v.isString())
        *out = v.toString();
    else
        wrongType(key);
}

void ObjectReader::readNumber(const QString &key, double *out)
{
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return;
    if (v.isDouble() && !std::isnan(v.toDouble()))
        *out = v.toDouble();
    else
        wrongType(key);
}

bool ObjectReader::readRounded(const QString &key, qint64 lo, qint64 hi, qint64 *out)
{
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return false;
    const NumberFit fit = v.isDouble() ? roundedInRange(v.toDouble(), lo, hi, out) : NumberFit::NotNumber;
    if (fit == NumberFit::NotNumber) {
        wrongType(key);
        return false;
    }
    // A clamped number still counts as read, so the caller stores the nearer limit.
    if (fit == NumberFit::Clamped)
        outOfRange(key);
    return true;
}

void ObjectReader::readInt(const QString &key, int *out)
{
    qint64 n = 0;
    if (readRounded(key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &n))
        *out = int(n);
}

void ObjectReader::readFrames(const QString &key, core::Frames *out)
{
    qint64 n = 0;
    if (readRounded(key, -kFrameLimit, kFrameLimit, &n))
        *out = n;
}

QJsonObject ObjectReader::readObject(const QString &key)
{
    const QJsonValue v = value(key);
    if (v.isObject())
        return v.toObject();
    // A missing key is quiet, but null is a present value and warns.
    if (!v.isUndefined())
        wrongType(key);
    return {};
}

QJsonArray ObjectReader::readArray(const QString &key)
{
    const QJsonValue v = value(key);
    if (v.isArray())
        return v.toArray();
    if (!v.isUndefined())
        wrongType(key);
    return {};
}

bool readEnum(ObjectReader &reader, const QString &key, const EnumWord *table, int count, int *out)
{
    const QJsonValue v = reader.value(key);
    if (v.isUndefined())
        return false;
    // The match is exact, case included, so "Cue" does not match a row "cue". Values that are not
    // strings fall through to the same warning, which shows them.
    if (v.isString()) {
        const QString word = v.toString();
        for (int i = 0; i < count; ++i) {
            if (word == QLatin1String(table[i].first)) {
                *out = table[i].second;
                return true;
            }
        }
    }
    reader.warn(modelFileText("Unknown value \"%1\" for \"%2\" in %3 was ignored.")
                    .arg(valueText(v), key, reader.description()));
    return false;
}

QString enumWord(const EnumWord *table, int count, int value)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].second == value)
            return QLatin1String(table[i].first);
    }
    // The fallback needs a table with at least one row.
    return QLatin1String(table[0].first);
}

// The sign is tested before rounding, so -0.4 is refused although it would round to 0. A value of
// 3.6 is read as 4, and 1e30 becomes the largest id with a warning.
bool readId(ObjectReader &reader, const QString &key, core::Id *out)
{
    const QJsonValue v = reader.value(key);
    if (v.isUndefined())
        return false;
    // A negative id is no id at all, so it is a wrong type rather than a value to clamp.
    if (!v.isDouble() || std::isnan(v.toDouble()) || v.toDouble() < 0.0) {
        reader.wrongType(key);
        return false;
    }
    const NumberFit fit = roundedId(v.toDouble(), out);
    if (fit == NumberFit::Clamped)
        reader.outOfRange(key);
    return true;
}

} // namespace cv::model
