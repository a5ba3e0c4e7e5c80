#include "services/AppFolders.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace cv::services {

namespace {

// The override, turned into a clean path with forward slashes; empty when not set.
QString overriddenDataFolder()
{
    const QString value = qEnvironmentVariable("WAVELARK_SETTINGS_DIR");
    if (value.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::fromNativeSeparators(value));
}

QString subfolder(const QString &name)
{
    return ensureFolder(QDir(dataFolder()).filePath(name));
}

} // namespace

QString ensureFolder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

QString dataFolder()
{
    QString folder = overriddenDataFolder();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return ensureFolder(folder);
}

QString cacheFolder()
{
    return subfolder(QStringLiteral("Cache"));
}

QString tempFolder()
{
    return subfolder(QStringLiteral("Temp"));
}

QString favoritesFolder()
{
    return subfolder(QStringLiteral("Favorites"));
}

QString presetsFolder()
{
    return subfolder(QStringLiteral("Presets"));
}

QString recoveryFolder()
{
    return subfolder(QStringLiteral("Recovery"));
}

QString templatesFolder()
{
    return subfolder(QStringLiteral("Templates"));
}

std::unique_ptr<QSettings> appSettings()
{
    if (overriddenDataFolder().isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(QDir(dataFolder()).filePath(QStringLiteral("settings.ini")),
                                       QSettings::IniFormat);
}

} // namespace cv::services
