#pragma once

#include <QString>

namespace cv::services {
class Preferences;
}

namespace cv::ui {

// The window's side of the dark and light themes: storing a choice and applying it, and
// showing one for a while without storing it. "light" (exactly) is the light theme; any
// other name is the dark one. A theme already in force is not applied again.
class ThemeSwitcher
{
public:
    static void setTheme(services::Preferences *preferences, const QString &name);
    static void previewTheme(const QString &name);
};

} // namespace cv::ui
