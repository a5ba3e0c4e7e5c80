#pragma once

#include <QString>

namespace cv::ui::panels {

// Whether the path's suffix (after its last dot, in any case) is one of the audio and video
// files the program opens: the media layer's list, the one folder listings use too.
bool isOpenableFile(const QString &path);
// "*.wav *.flac ...": every suffix of the media layer's list as a file chooser pattern.
QString audioFilePatterns();
// "Audio and video files (*.wav ...);;All files (*)".
QString audioFileFilter();

} // namespace cv::ui::panels
