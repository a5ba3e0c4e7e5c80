/*
 * Reduces a theme name to light or dark, stores it on request, and restyles the application only
 * when that differs from the theme in force.
 */
#include "ui/shell/ThemeSwitcher.h"

#include "services/Preferences.h"
#include "ui/kit/Theme.h"

#include <QApplication>

namespace cv::ui {

void ThemeSwitcher::setTheme(services::Preferences *preferences, const QString &name)
{
    const bool light = name == QLatin1String("light");
    // An unknown name is stored as "dark", not verbatim.
    preferences->setTheme(light ? QStringLiteral("light") : QStringLiteral("dark"));
    previewTheme(name);
}

void ThemeSwitcher::previewTheme(const QString &name)
{
    const bool light = name == QLatin1String("light");
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app && light != Theme::isLight())
        Theme::apply(app, light);
}

} // namespace cv::ui
