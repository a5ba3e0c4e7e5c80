#include "services/NameTemplate.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace cv::services {

namespace {

// A width is for numbering files: nine digits number more files than any folder holds, and
// a template from a script must not make the program build a string of a billion zeros.
constexpr int kMaxIndexWidth = 9;

QString tokenValue(const QString &key, const QString &widthText, const QHash<QString, QString> *values, int index,
                   const QDateTime &now)
{
    if (key == QLatin1String("index")) {
        bool fits = false;
        const int asked = widthText.toInt(&fits);
        const int width = widthText.isEmpty() ? 0 : (fits ? std::min(asked, kMaxIndexWidth) : kMaxIndexWidth);
        return QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0'));
    }
    if (values) {
        const auto found = values->constFind(key);
        if (found != values->constEnd())
            return *found;
    }
    if (key == QLatin1String("date"))
        return now.toString(QStringLiteral("yyyy-MM-dd"));
    if (key == QLatin1String("time"))
        return now.toString(QStringLiteral("HHmmss"));
    return QString();
}

bool isUnsafeInFileName(QChar c)
{
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    return c.category() == QChar::Other_Control || unsafe.contains(c);
}

} // namespace

QString expandNameTemplate(const QString &nameTemplate, const QHash<QString, QString> *values, int index)
{
    static const QRegularExpression token(QStringLiteral("\\{([A-Za-z]+)(?::(\\d+))?\\}"));
    const QDateTime now = QDateTime::currentDateTime();
    QString name;
    qsizetype copied = 0;
    for (auto it = token.globalMatch(nameTemplate); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        name += QStringView(nameTemplate).mid(copied, match.capturedStart() - copied);
        name += tokenValue(match.captured(1).toLower(), match.captured(2), values, index, now);
        copied = match.capturedEnd();
    }
    name += QStringView(nameTemplate).mid(copied);
    return safeFileName(name, QStringLiteral("untitled"));
}

QString safeFileName(const QString &name, const QString &standIn)
{
    QString safe = name;
    for (QChar &c : safe) {
        if (isUnsafeInFileName(c))
            c = QLatin1Char('_');
    }
    // Until nothing changes, so that dots and spaces alone leave nothing. A leading dot would
    // hide the file in folder listings; a trailing one is dropped by some file systems.
    for (qsizetype before = -1; before != safe.size();) {
        before = safe.size();
        safe = safe.trimmed();
        while (safe.endsWith(QLatin1Char('.')))
            safe.chop(1);
        while (safe.startsWith(QLatin1Char('.')))
            safe.remove(0, 1);
    }
    return safe.isEmpty() ? standIn : safe;
}

} // namespace cv::services
