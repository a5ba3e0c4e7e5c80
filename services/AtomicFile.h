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

// Makes the folders on the way to the file `path` for a writer that does not go through
// media::AtomicWrite (a copy, a move, a file reserved by name). False, making nothing, with
// the message a write would give when the way passes a link that another user put in a
// shared folder: folders and files made through it would land in that user's folder. A
// folder that cannot be made is left to the writer to report.
bool makeFoldersOnTheWay(const QString &path, QString *error = nullptr);

} // namespace cv::services
