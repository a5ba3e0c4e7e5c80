#pragma once

#include <QString>
#include <QtGlobal>

namespace cv::services {

// What tells one version of a file from another without reading it: its size, its
// modification time to the nanosecond and the file-system node it lives on. A file that
// another program rewrites in place changes its time; one replaced by a save-and-rename
// changes its node. Two stamps of a missing file are never equal to a real one.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 node = 0;
    quint64 device = 0;

    bool operator==(const FileStamp &other) const = default;
};

FileStamp fileStampOf(const QString &path);

} // namespace cv::services
