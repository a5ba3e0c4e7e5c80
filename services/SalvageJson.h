#pragma once

#include <QByteArray>
#include <QStringList>

namespace cv::services {

// The readable beginning of damaged JSON: the longest prefix that ends after a complete
// value, closed with the brackets still open, when that parses. Complete JSON followed by
// other bytes gives the complete JSON without a note; a cut gives the closed prefix and
// the note "The file is readable up to byte %1 of %2; everything after that was lost.";
// nothing readable gives an empty result. Reads only the bytes it is given, in one pass,
// with no recursion, so any input is safe.
QByteArray salvageJson(const QByteArray &data, QStringList *notes = nullptr);

} // namespace cv::services
