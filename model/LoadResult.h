#pragma once

#include <QString>
#include <QStringList>

namespace cv::model {

// The outcome of reading a model JSON file (a session or a wave document).
struct LoadResult {
    bool ok = false;
    QString error;  // set only on failure
    int line = 0;   // of a JSON syntax error, from 1
    int column = 0; // of a JSON syntax error, from 1, counted in bytes
    int version = 0;
    bool readOnly = false; // written by a newer version
    QStringList warnings;  // every repair and ignored item, in the order met
    quint64 nextId = 0;    // the session file's id counter; 0 for documents
};

} // namespace cv::model
