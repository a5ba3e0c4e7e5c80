#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace cv::services {

// The per-user folders the program keeps its own files in. WAVELARK_SETTINGS_DIR, when
// set and not empty, names the data folder instead of the platform's application data
// location, so a test run or the console program keeps everything apart from the
// user's own data. Nothing is cached: every call reads the variable anew and creates
// the folder (with its parents) when it is missing. Any thread.
QString dataFolder();
QString cacheFolder();
QString tempFolder();
QString favoritesFolder();
QString presetsFolder();
QString recoveryFolder();
QString templatesFolder();

// Creates the folder with its missing parents and returns the path unchanged. A folder
// that cannot be created is not reported: whoever writes there reports the failure.
QString ensureFolder(const QString &path);

// A new settings object owned by the caller: the native per-user store, or "settings.ini"
// in the data folder when WAVELARK_SETTINGS_DIR is set.
std::unique_ptr<QSettings> appSettings();

} // namespace cv::services
