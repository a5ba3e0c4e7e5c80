#pragma once

#include <QString>
#include <QStringList>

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

// The highest folder that making `folder` with its missing parents would create; empty when
// it is there. A link on the way counts as there, even one that leads nowhere: whatever lies
// behind a link was not made here, so no sweep may take it away.
QString firstMissingFolder(const QString &folder);
// Takes away `folder` and its parents up to `top` (a folder firstMissingFolder gave before they
// were made), each only while it is empty, stopping at the first that stays; nothing when one
// of them is a link now.
void removeEmptyFoldersUpTo(const QString &folder, const QString &top);

// A new settings object owned by the caller: the native per-user store, or "settings.ini"
// in the data folder when WAVELARK_SETTINGS_DIR is set.
std::unique_ptr<QSettings> appSettings();

// The getters above make their folders whenever a path is asked for, and a session asks for
// most of them as it starts, even in a run that then stores nothing there. Made before such
// a run, this notes which of the data folder, its parents and its subfolders exist; at the
// run's end `removeNewEmptyFolders` takes away those the run made and left empty, so a run
// that stored nothing leaves the user's home as it was. Folders another run has filled
// stay: only empty ones are removed. Any thread.
class NewFolderSweep
{
public:
    NewFolderSweep();
    void removeNewEmptyFolders() const;

private:
    QString m_dataFolder;
    QStringList m_subfolders;   // those present at the start
    QString m_firstNew;         // the highest of the data folder and its parents missing at the start
};

} // namespace cv::services
