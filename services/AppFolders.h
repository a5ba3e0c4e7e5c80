#pragma once

#include <QHash>
#include <QList>
#include <QPair>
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

// A folder a run made, by its path and what the system knows it by (device and node), so
// that a later sweep takes that very folder and no other put in its place.
struct MadeFolder {
    QString path;
    quint64 device = 0;
    quint64 node = 0;
};

// Takes away each of the folders (listed deepest first) while it is empty and still the
// folder made: one that is a link now, or another folder under its name, stays. Any thread.
void removeMadeFolders(const QList<MadeFolder> &folders);
// The folders named by the record a run of an earlier version left in its run folder; empty
// when it holds none, is not a record or is another user's (in a shared temporary folder
// anybody may put a file of that name there).
QList<MadeFolder> recordedFolders(const QString &runFolder);

// The getters above make their folders whenever a path is asked for, and a session asks for
// most of them as it starts, even in a run that then stores nothing there. Made before such
// a run, this notes which of the data folder, its parents and its subfolders exist; at the
// run's end `removeNewEmptyFolders` takes away those the run made and left empty, so a run
// that stored nothing leaves the user's home as it was. A folder that was there at the start
// and that a sweep has taken away since counts as made when it is made again. Folders
// another run has filled stay: only empty ones are removed.
//
// What was there at the start is also written, before anything is made, to a record of the
// run in the system's temporary folder ("cvau-folders-" + process id + 6 characters), so that
// the end of a later run takes away what a run that was killed or ended at once made, in
// whatever step it was. A record stays while a folder it names holds a run folder (the run
// that uses it may be the last to end) and goes with the folders otherwise. Records of
// another user are never read. Any thread.
class NewFolderSweep
{
public:
    NewFolderSweep();
    ~NewFolderSweep();
    NewFolderSweep(const NewFolderSweep &) = delete;
    NewFolderSweep &operator=(const NewFolderSweep &) = delete;

    // The folders made since the start, deepest first.
    QList<MadeFolder> madeFolders() const;
    // The run's end, once: takes away the empty folders this run and the ended runs of the
    // records made, and this run's record unless a run folder keeps one of its folders.
    void removeNewEmptyFolders();

    struct State;

private:
    std::unique_ptr<State> d;
};

// For a process that ends at once (the console program past its deadline after a signal):
// ends every NewFolderSweep of the process as removeNewEmptyFolders does, after the one under
// way on another thread, if any. Any thread.
void endNewFolderSweeps();

} // namespace cv::services
