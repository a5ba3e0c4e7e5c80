/*
 * Settles the paths and names a start works with from the environment, the home folder and the
 * argument list. One environment variable, read afresh by each function that depends on it, moves
 * the settings, the dialogs' folder and the instance name together. No state is kept here, but the
 * settings override has to be applied before other code opens the default settings.
 */
#include "ui/shell/Startup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace cv::ui {

namespace {

QString overrideFolder()
{
    return qEnvironmentVariable("WAVELARK_SETTINGS_DIR");
}

} // namespace

bool applySettingsFolderOverride()
{
    const QString folder = overrideFolder();
    if (folder.isEmpty())
        return false;
    QDir().mkpath(folder);
    // Both calls affect only QSettings objects constructed afterwards, so this has to run before
    // the first default one.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QStandardPaths::setTestModeEnabled(true);
    return true;
}

QString documentsFolder()
{
    const QString folder = overrideFolder();
    if (!folder.isEmpty()) {
        const QString documents = QDir(folder).filePath(QStringLiteral("Documents"));
        QDir().mkpath(documents);
        return documents;
    }
    // A new home may have no Documents folder yet: a file dialog given a folder that does
    // not exist starts in its parent with the missing name typed as the file name.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString singleInstanceName()
{
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = QFileInfo(QDir::homePath()).fileName();
    QString name = QStringLiteral("CorvaneWavelark-") + user;
    const QString folder = overrideFolder();
    if (!folder.isEmpty()) {
        // Spellings that differ only in case or a trailing slash share a key: "/Tmp/Run/" and
        // "/tmp/run" both hash as "/tmp/run".
        const QByteArray key = QDir::cleanPath(folder).toLower().toUtf8();
        const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
        name += QStringLiteral("-hermetic-") + QString::fromLatin1(digest.left(12));
    }
    return name;
}

QStringList fileArguments(const QStringList &arguments)
{
    QStringList files;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QFileInfo info(argument);
        if (info.isFile())
            files.append(info.absoluteFilePath());
    }
    return files;
}

QStringList absoluteArguments(const QStringList &arguments)
{
    QStringList result = arguments;
    for (int i = 1; i < result.size(); ++i) {
        if (result.at(i).startsWith(QLatin1Char('-')) || !QFileInfo::exists(result.at(i)))
            continue;
        // A relative path is resolved against this process's working directory, which the
        // receiving instance need not share.
        result[i] = QFileInfo(result.at(i)).absoluteFilePath();
    }
    return result;
}

} // namespace cv::ui
