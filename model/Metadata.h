#pragma once

#include <QMap>
#include <QString>

namespace cv::model {

// The tags of an audio file, a wave document or an export. A plain value: the
// media layer reads and writes it, so it depends on nothing but QtCore.
struct Metadata {
    QString title;
    QString artist;
    QString album;
    QString track;
    QString year;
    QString genre;
    QString comment;
    // Every other tag by its key (INFO id, ID3 frame id, chunk id), sorted by key;
    // keys compare exactly, case included.
    QMap<QString, QString> other;

    bool operator==(const Metadata &) const = default;
};

} // namespace cv::model
