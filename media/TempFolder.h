#pragma once

#include "media/OwnFolders.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QLockFile;

namespace cv::media {

// The private folder of this process for block files and adopted copies of source
// files: "run-<pid>-<12 hex digits>" inside a base folder, locked by "owner.lock"
// while the process lives and deleted with everything in it when the object ends. The base
// must be there: whoever makes it keeps the record of what it made. The folder is private to
// this user, and its removal follows no link (media/OwnFolders.h). It holds "folder.id" too,
// what the system knew it by when it was made: the base may be a folder of the user's, and a
// name alone proves nothing of who made a folder. The folder gets its name only once that file
// is in it, made under a fresh name beside it first (freshFolderNameBeside).
// A folder is only used once its lock is held; when no name can be created and
// locked, folder() is empty, isUsable() false and newBlockPath() gives empty names.
class TempFolder
{
    friend void endTempFolders();

public:
    explicit TempFolder(const QString &base);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const QString &baseFolder() const { return m_base; }
    const QString &folder() const { return m_folder; }
    bool isUsable() const { return !m_folder.isEmpty(); }
    // Why the folder could not be made; empty when it is usable.
    const QString &errorString() const { return m_error; }

    // folder + "/b" + counter (at least 8 digits) + suffix; unique per process and
    // safe from any thread. Empty when the folder is not usable.
    QString newBlockPath(const QString &suffix);

    // Absolute paths of the run folders under base whose owners have ended: real folders of
    // this user (never a link), named in the exact form above and still the folder their
    // "folder.id" describes, whose process id in the name and in the lock file names no
    // running process and whose lock is free; and, under a fresh name, such folders whose
    // identity file nobody holds locked (a run killed before it gave its folder its name).
    // Any other folder there is the user's, whatever its name, an empty one too.
    static QStringList staleFolders(const QString &base);
    // Takes away a folder staleFolders gave with everything in it while it is still the
    // folder its "folder.id" describes. True when it went; `bytes` as removeFolderTree adds them.
    static bool removeEndedFolder(const QString &folder, qint64 *bytes = nullptr);

    // True when `folder` holds a run folder, whether its owner still runs or not.
    static bool holdsRunFolder(const QString &folder);

private:
    QString m_base;
    QString m_folder;
    QString m_error;
    FolderIdentity m_identity;
    std::unique_ptr<QLockFile> m_lock;
    std::atomic<quint64> m_counter{0};
};

// For a process that ends at once while its TempFolders may still be ending (the console
// program past its deadline after a signal): removes their folders now, each after its own
// end if that is under way, and from then on a TempFolder that ends leaves its folder and its
// lock alone, so that the two never take the same files and no lock is reported lost, and a
// new one makes no folder. Any thread.
void endTempFolders();

// Bytes of all files under folder, hidden ones and those in subfolders included.
qint64 folderSize(const QString &folder);
// True when the file is not there (any more); false when it exists and stays.
bool removeFileIfExists(const QString &path);

} // namespace cv::media
