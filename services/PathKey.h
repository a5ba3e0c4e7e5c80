#pragma once

#include <QString>

namespace cv::services {

// The one key by which the services tell whether two spellings name the same file:
// the cleaned absolute path. Paths compare with their letter case on this platform,
// so "Take.wav" and "take.wav" are two files; every "same file" test goes through here.
QString pathKey(const QString &path);
bool samePath(const QString &a, const QString &b);

} // namespace cv::services
