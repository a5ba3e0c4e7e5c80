#pragma once

#include <QList>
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
// that cannot be created is not reported: whoever writes there reports the failure. Every
// folder the program makes for itself is made here (see NewFolderSweep).
QString ensureFolder(const QString &path);
// The same, with 0 or the errno of the failure: ECANCELED once the process's end has begun
// (endNewFolderSweeps), after which no folder is made.
int makeFolder(const QString &path);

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
// most of them as it starts, even in a run that then stores nothing there. While a sweep
// lives, every folder that makeFolder makes in its data folder, above it on the way or
// inside it is first named in a record of the run in the system's temporary folder
// ("cvau-folders-" + process id + 6 characters), then made under a fresh name of its own
// beside its place, recorded by what the system knows it by, and only then moved to its
// name, where nothing that is there already is replaced. A folder made by someone else under
// that name meanwhile is theirs. No record, no folder: makeFolder fails.
//
// At the run's end `removeNewEmptyFolders` takes away what the record names, each folder
// while it is empty and still the one made, reached from its parent, never through a link at
// its own name and never above what the record names; it does the same for the records of
// ended runs (killed, or ended at once), however far they got. Folders that concurrent runs
// of one data folder share go with the last of them to end: a run leaves them, and its
// record, to a live run of its data folder. A record stays while a folder it names holds a run
// folder (the run that uses it may be the last to end, or it is kept for recovery), and while
// one may be left that the end could not look at or take (a folder on the way that could not be
// opened): it goes once each is gone or proved not the run's to take. A record
// that does not read as one is dropped, never obeyed; records of another user are never read.
// Any thread.
class NewFolderSweep
{
public:
    NewFolderSweep();
    ~NewFolderSweep();
    NewFolderSweep(const NewFolderSweep &) = delete;
    NewFolderSweep &operator=(const NewFolderSweep &) = delete;

    // The run's end, once: takes away the empty folders this run and the ended runs of the
    // records made, and this run's record unless a run folder keeps one of its folders.
    void removeNewEmptyFolders();

    struct State;

private:
    std::unique_ptr<State> d;
};

// For a process that ends at once (the console program past its deadline after a signal):
// from now on no folder is made, and every NewFolderSweep of the process ends as
// removeNewEmptyFolders does, after the one under way on another thread, if any. Any thread.
void endNewFolderSweeps();

} // namespace cv::services
