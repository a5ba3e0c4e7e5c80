#pragma once

#include <QString>
#include <QStringList>

namespace cv::ui::panels {

// The lower-case suffixes of the audio and video files the program opens, in the order the
// file dialogs list them.
const QStringList &openableExtensions();
// Whether the path's suffix (after its last dot, in any case) is one of them.
bool isOpenableFile(const QString &path);
// "Audio and video files (*.wav ...);;All files (*)".
QString audioFileFilter();

} // namespace cv::ui::panels
