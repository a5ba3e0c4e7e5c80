#pragma once

#include "core/Types.h"

#include <QList>
#include <QString>

namespace cv::media {

// A marker or region as files carry it; length 0 is a point marker.
struct FileMarker {
    core::Frames start = 0;
    core::Frames length = 0;
    QString name;
    QString description;

    bool operator==(const FileMarker &) const = default;
};

using FileMarkers = QList<FileMarker>;

// Sorts by start, keeping the file order among equal starts.
void sortMarkers(FileMarkers &markers);

} // namespace cv::media
