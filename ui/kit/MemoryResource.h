#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace cv::ui {

// Files made at run time that Qt reads by resource path (a style sheet's url(...) takes no
// data, only a path): they go under ":" + root in a resource held in memory for the rest of
// the process, so that nothing is written to disk and no folder outlives a killed process.
// `root` starts with "/", the names are plain file names (no "/"). False, and nothing
// registered, when Qt refuses the resource. Main thread only.
bool registerMemoryResource(const QString &root, const QList<QPair<QString, QByteArray>> &files);

} // namespace cv::ui
