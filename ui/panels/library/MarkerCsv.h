#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cv::ui::panels {

// The marker list as a CSV file, written for spreadsheets and never read back: the UTF-8
// byte-order mark, then the header and one line per row, every line (the last too) ended by
// CR LF, every cell (the header's too) through csvField.
QByteArray markerListCsv(const QStringList &header, const QList<QStringList> &rows);

// One cell. A cell a spreadsheet would take for a formula (beginning with "=", "+", "-",
// "@", a tab or a carriage return) gets a leading apostrophe, so a marker name is never
// run as one. Then it is put in double quotes, its own doubled, when it holds a comma, a
// double quote, a line feed or a carriage return, or begins or ends with a space.
QString csvField(const QString &text);

} // namespace cv::ui::panels
