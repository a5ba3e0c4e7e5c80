#include "core/NumberText.h"

namespace cv::core {

namespace {

// The text without a minus sign before a number whose digits are all zeros: "-0.0" gives
// "0.0"; "-0.001" and "-inf" stay.
QString withoutNegativeZero(const QString &text)
{
    if (!text.startsWith(QLatin1Char('-')))
        return text;
    bool digits = false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('e') || c == QLatin1Char('E'))
            break; // the exponent of a zero mantissa says nothing
        if (c.isDigit()) {
            if (c != QLatin1Char('0'))
                return text;
            digits = true;
        } else if (c != QLatin1Char('.')) {
            return text; // "-inf"
        }
    }
    return digits ? text.mid(1) : text;
}

} // namespace

QString numberText(double value, char format, int precision)
{
    return withoutNegativeZero(QString::number(value, format, precision));
}

QString fixedText(double value, int decimals)
{
    return numberText(value, 'f', decimals);
}

} // namespace cv::core
