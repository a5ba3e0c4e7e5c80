#pragma once

#include <QByteArray>
#include <QString>

namespace cv::services {

// Writes a whole file after creating its folder, so a reader (or a crash) sees either the
// old file or the complete new one, never a part; what stands at the path is treated as
// media::AtomicWrite does (a link keeps pointing at the new file, a pipe is written into, a
// folder is refused). On failure `error` (when given) says why, naming the file, and the old
// file stays.
bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error = nullptr);

} // namespace cv::services
