#pragma once

#include <QString>

namespace cv::services {

// A second name for a file's present contents: a hard link where the file system allows
// one (instant, and it takes no room until the original is replaced), else a copy. The
// target must not exist. False when neither works; a half-made copy is removed.
bool linkOrCopyFile(const QString &source, const QString &target);

} // namespace cv::services
