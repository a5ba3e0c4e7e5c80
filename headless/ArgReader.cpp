#include "headless/ArgReader.h"

#include "headless/ToolSchema.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace cv::headless {

ArgReader::ArgReader(const QJsonObject &args, const QString &where) : m_args(&args), m_where(where) {}

bool ArgReader::fail(const QString &message)
{
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

bool ArgReader::has(const char *key) const
{
    return m_args->contains(QLatin1String(key));
}

bool ArgReader::fetch(const char *key, QJsonValue *value) const
{
    const auto found = m_args->constFind(QLatin1String(key));
    if (found == m_args->constEnd())
        return false;
    *value = found.value();
    return true;
}

QString ArgReader::keyMessage(const char *key, const QString &rule) const
{
    return QStringLiteral("\"%1\" of %2 %3").arg(QLatin1String(key), m_where, rule);
}

bool ArgReader::readBool(const char *key, bool *value)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    if (!given.isBool())
        return fail(keyMessage(key, QStringLiteral("must be true or false.")));
    *value = given.toBool();
    return ok();
}

bool ArgReader::readChoice(const char *key, int *index, const QStringList &choices)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    if (given.isString()) {
        const QString text = given.toString();
        for (int i = 0; i < choices.size(); ++i) {
            if (text.compare(choices.at(i), Qt::CaseInsensitive) == 0) {
                *index = i;
                return ok();
            }
        }
    }
    return fail(keyMessage(key, QStringLiteral("must be one of: %1.").arg(joinList(choices))));
}

bool ArgReader::readInt(const char *key, int *value, int minimum, int maximum)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    const double number = given.isDouble() ? given.toDouble() : std::nan("");
    if (!std::isfinite(number) || number != std::floor(number))
        return fail(keyMessage(key, QStringLiteral("must be a whole number.")));
    if (number < double(minimum) || number > double(maximum)) {
        return fail(keyMessage(key, QStringLiteral("must be between %1 and %2 (got %3).")
                                        .arg(QString::number(minimum), QString::number(maximum))
                                        .arg(number)));
    }
    *value = int(number);
    return ok();
}

bool ArgReader::readNumber(const char *key, double *value, double minimum, double maximum)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    const double number = given.isDouble() ? given.toDouble() : std::nan("");
    if (!std::isfinite(number))
        return fail(keyMessage(key, QStringLiteral("must be a number.")));
    if (number < minimum || number > maximum) {
        return fail(keyMessage(key, QStringLiteral("must be between %1 and %2 (got %3).")
                                        .arg(minimum)
                                        .arg(maximum)
                                        .arg(number)));
    }
    *value = number;
    return ok();
}

bool ArgReader::readString(const char *key, QString *value)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    if (!given.isString())
        return fail(keyMessage(key, QStringLiteral("must be a string.")));
    *value = given.toString();
    return ok();
}

bool ArgReader::readColor(const char *key, QString *value)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    const QString text = given.toString();
    const auto hexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const bool valid = given.isString()
        && (text.isEmpty()
            || (text.size() == 7 && text.at(0) == u'#' && std::all_of(text.begin() + 1, text.end(), hexDigit)));
    if (!valid)
        return fail(keyMessage(key, QStringLiteral("must be \"#rrggbb\" (six hexadecimal digits), or \"\" for none.")));
    *value = text;
    return ok();
}

bool ArgReader::readTailMode(int *mode)
{
    return readChoice("tail", mode, {QStringLiteral("cut"), QStringLiteral("extend"), QStringLiteral("mix")});
}

bool ArgReader::require(const char *key)
{
    const QJsonValue value = m_args->value(QLatin1String(key));
    if (value.isNull() || value.isUndefined())
        return fail(QStringLiteral("%1 needs \"%2\".").arg(m_where, QLatin1String(key)));
    return ok();
}

QJsonArray asArray(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    if (value.isNull() || value.isUndefined())
        return QJsonArray();
    return QJsonArray{value};
}

} // namespace cv::headless
