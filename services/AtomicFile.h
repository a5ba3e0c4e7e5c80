#pragma once

#include <QByteArray>
#include <QString>

namespace cv::services {

// Writes a whole file through a save file after creating its folder, so a reader (or a
// crash) sees either the old file or the complete new one, never a part. On failure
// `error` (when given) gets the file's error text and the old file stays.
bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error = nullptr);

} // namespace cv::services
