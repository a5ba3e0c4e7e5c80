#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace cv::media {

// A marker or region as files carry it; length 0 is a point marker.
struct FileMarker {
    int64_t start = 0;
    int64_t length = 0;
    QString name;
    QString description;

    bool operator==(const FileMarker &) const = default;
};

using FileMarkers = QList<FileMarker>;

// Sorts by start, keeping the file order among equal starts.
void sortMarkers(FileMarkers &markers);

} // namespace cv::media
