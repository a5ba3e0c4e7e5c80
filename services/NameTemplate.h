#pragma once

#include <QHash>
#include <QString>

namespace cv::services {

// Expands a file-name template: "{key}" or "{key:width}" (ASCII letters; keys compared in
// lower case) becomes "index" (the number given, at least width digits with leading
// zeros), a value of the table (may be null), "date" (yyyy-MM-dd) or "time" (HHmmss), in
// that order of precedence, or nothing for any other key. The result is made safe as a
// file name: the characters \ / : * ? " < > | and control characters become "_", white
// space at both ends and dots at the end go, and an empty name becomes "untitled".
QString expandNameTemplate(const QString &nameTemplate, const QHash<QString, QString> *values, int index);

// A name made safe as a file name by the same rule, without expanding anything; empty when
// nothing is left, so the caller chooses its own stand-in.
QString safeFileName(const QString &name);

} // namespace cv::services
