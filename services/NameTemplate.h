#pragma once

#include <QHash>
#include <QString>

namespace cv::services {

// Expands a file-name template: "{key}" or "{key:width}" (ASCII letters; keys compared in
// lower case) becomes "index" (the number given, at least width digits with leading
// zeros), a value of the table (may be null), "date" (yyyy-MM-dd) or "time" (HHmmss), in
// that order of precedence, or nothing for any other key. The result is made safe as a
// file name: the characters \ / : * ? " < > | and control characters (C0, DEL, C1) become "_", and
// white space and dots at both ends go (no hidden file), and an empty name becomes "untitled".
QString expandNameTemplate(const QString &nameTemplate, const QHash<QString, QString> *values, int index);

// A name from outside (a session's, a file's, a track's) made safe as a file name by the same
// rule, with braces kept as they stand rather than read as tokens; `standIn` when nothing
// is left, so each caller names its own ("untitled", "Recording").
QString safeFileName(const QString &name, const QString &standIn = QString());

} // namespace cv::services
