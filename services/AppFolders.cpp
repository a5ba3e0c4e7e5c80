#include "services/AppFolders.h"

#include <QDir>
#include <QFileInfo>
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

QString dataFolderPath()
{
    const QString folder = overriddenDataFolder();
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : folder;
}

QStringList subfoldersOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

QString ensureFolder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

QString dataFolder()
{
    return ensureFolder(dataFolderPath());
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

QString firstMissingFolder(const QString &folder)
{
    QString first;
    for (QString missing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
         !QFileInfo::exists(missing) && !QFileInfo(missing).isSymLink();) {
        first = missing;
        const QString parent = QFileInfo(missing).path();
        if (parent == missing)
            break;
        missing = parent;
    }
    return first;
}

void removeEmptyFoldersUpTo(const QString &folder, const QString &top)
{
    if (top.isEmpty())
        return;
    const QString last = QDir::cleanPath(top);
    QStringList made;
    for (QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
         at == last || at.startsWith(last + QLatin1Char('/')); at = QFileInfo(at).path()) {
        // A link put on the way since leads the names below it elsewhere: nothing there is ours.
        if (QFileInfo(at).isSymLink())
            return;
        made.append(at);
        if (at == last)
            break;
    }
    // rmdir removes a folder only while it is empty, whoever filled it in the meantime.
    for (const QString &at : std::as_const(made))
        if (!QDir().rmdir(at))
            break;
}

std::unique_ptr<QSettings> appSettings()
{
    if (overriddenDataFolder().isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(QDir(dataFolder()).filePath(QStringLiteral("settings.ini")),
                                       QSettings::IniFormat);
}

NewFolderSweep::NewFolderSweep() : m_dataFolder(QDir::cleanPath(dataFolderPath()))
{
    if (m_dataFolder.isEmpty())
        return;
    m_subfolders = subfoldersOf(m_dataFolder);
    m_firstNew = firstMissingFolder(m_dataFolder);
}

void NewFolderSweep::removeNewEmptyFolders() const
{
    if (m_dataFolder.isEmpty())
        return;
    const QDir data(m_dataFolder);
    // rmdir removes a folder only while it is empty, whoever filled it in the meantime.
    for (const QString &name : subfoldersOf(m_dataFolder))
        if (!m_subfolders.contains(name))
            data.rmdir(name);
    removeEmptyFoldersUpTo(m_dataFolder, m_firstNew);
}

} // namespace cv::services
