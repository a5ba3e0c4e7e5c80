#include "services/AppFolders.h"

#include "media/AtomicWrite.h"
#include "media/NativeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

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

// The record of a run's folders in its run folder.
const QString kFoldersRecord = QStringLiteral("folders");
// A record names a few folders in a few hundred bytes; anything far larger is not one.
constexpr qint64 kLargestRecord = 1 << 20;

using Identity = QPair<quint64, quint64>;

// The device and node of a real folder as lstat finds it; nothing for a link (which is never
// followed, so nothing behind it is taken for the run's) or anything else.
std::optional<Identity> folderIdentity(const QString &path)
{
    struct stat st {};
    if (::lstat(media::nativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Identity{quint64(st.st_dev), quint64(st.st_ino)};
}

QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

// The folders removeMadeFolders has taken away in this process, in order. A NewFolderSweep
// made before one of them went counts a folder made again under its path as its own: the
// system may give the new folder the node the old one had, so the node cannot tell them apart.
struct SweptFolders {
    QMutex mutex;
    QStringList paths;
};

SweptFolders &sweptFolders()
{
    // Never destroyed: the deadline's sweep may run on its own thread while the process ends.
    static auto *swept = new SweptFolders;
    return *swept;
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

void removeMadeFolders(const QList<MadeFolder> &folders)
{
    for (const MadeFolder &folder : folders) {
        const std::optional<Identity> now = folderIdentity(folder.path);
        // rmdir removes a folder only while it is empty, whoever filled it in the meantime.
        if (now && *now == Identity{folder.device, folder.node}
            && ::rmdir(media::nativePath(folder.path).constData()) == 0) {
            SweptFolders &swept = sweptFolders();
            const QMutexLocker lock(&swept.mutex);
            swept.paths.append(folder.path);
        }
    }
}

QList<MadeFolder> recordedFolders(const QString &runFolder)
{
    const QString path = runFolder + QLatin1Char('/') + kFoldersRecord;
    struct stat st {};
    if (::lstat(media::nativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestRecord)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<MadeFolder> folders;
    for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject object = entry.toObject();
        bool deviceOk = false;
        bool nodeOk = false;
        MadeFolder folder{object.value(QStringLiteral("path")).toString(),
                          object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk, 16),
                          object.value(QStringLiteral("node")).toString().toULongLong(&nodeOk, 16)};
        if (deviceOk && nodeOk && QDir::isAbsolutePath(folder.path))
            folders.append(folder);
    }
    return folders;
}

NewFolderSweep::NewFolderSweep()
{
    // Absolute: a command may change the current folder, and records name absolute paths.
    if (const QString folder = dataFolderPath(); !folder.isEmpty())
        m_dataFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (m_dataFolder.isEmpty())
        return;
    {
        SweptFolders &swept = sweptFolders();
        const QMutexLocker lock(&swept.mutex);
        m_sweptBefore = swept.paths.size();
    }
    const auto note = [this](const QString &path) {
        if (const std::optional<Identity> identity = folderIdentity(path))
            m_before.insert(path, *identity);
    };
    for (const QString &name : subfoldersOf(m_dataFolder))
        note(m_dataFolder + QLatin1Char('/') + name);
    for (QString at = m_dataFolder;; at = QFileInfo(at).path()) {
        note(at);
        if (QFileInfo(at).path() == at)
            break;
    }
}

QList<MadeFolder> NewFolderSweep::madeFolders() const
{
    QList<MadeFolder> made;
    QStringList sweptSince;
    {
        SweptFolders &swept = sweptFolders();
        const QMutexLocker lock(&swept.mutex);
        sweptSince = swept.paths.mid(m_sweptBefore);
    }
    // Made by this run: missing at the start, taken away by a sweep since, or another folder
    // now than the one there then.
    const auto madeHere = [this, &made, &sweptSince](const QString &path) {
        const std::optional<Identity> now = folderIdentity(path);
        const auto before = m_before.constFind(path);
        if (!now || (before != m_before.cend() && *before == *now && !sweptSince.contains(path)))
            return false;
        made.append(MadeFolder{path, now->first, now->second});
        return true;
    };
    if (m_dataFolder.isEmpty())
        return made;
    for (const QString &name : subfoldersOf(m_dataFolder))
        madeHere(m_dataFolder + QLatin1Char('/') + name);
    // The data folder and its parents, up to the first the run found in place.
    for (QString at = m_dataFolder; madeHere(at);) {
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    return made;
}

void NewFolderSweep::record(const QString &runFolder) const
{
    if (runFolder.isEmpty())
        return;
    QJsonArray folders;
    for (const MadeFolder &folder : madeFolders())
        folders.append(QJsonObject{{QStringLiteral("path"), folder.path},
                                   {QStringLiteral("device"), hexText(folder.device)},
                                   {QStringLiteral("node"), hexText(folder.node)}});
    // Best effort: without the record a killed run leaves its empty folders, as before.
    media::writeFileAtomically(runFolder + QLatin1Char('/') + kFoldersRecord, QJsonDocument(folders).toJson());
}

void NewFolderSweep::removeNewEmptyFolders() const
{
    removeMadeFolders(madeFolders());
}

} // namespace cv::services
