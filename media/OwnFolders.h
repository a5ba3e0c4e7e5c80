#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace cv::media {

// Folders of the program's own making, taken away again without ever being led elsewhere: a
// name that is a link, another user's folder or a folder put in place of the one made since is
// left alone. A folder's own name is never followed, and nothing below it is reached but from
// a descriptor of the folder above. The way to its parent is the caller's choice:
enum class Way {
    // as the system follows it: a base folder the user set may well be reached through a link;
    Followed,
    // each folder on it opened from the one above, none of them a link: for a path the caller
    // noted free of links (canonical) when it made the folder, so that a link put on the way
    // since leads nowhere.
    WithoutLinks,
};

// What the system knows a folder by while it exists: its device and node, and the moment it
// was made where the file system keeps one. A folder made again under the same name is another
// folder, also where the system hands it the node the old one had.
struct FolderIdentity {
    quint64 device = 0;
    quint64 node = 0;
    qint64 born = 0; // nanoseconds since 1970; 0 where the file system keeps no such moment
    // Born moments count only where both are known.
    bool sameAs(const FolderIdentity &other) const;
};

// The identity of the real folder of this user that `path` names; nothing for a link (even one
// to a folder), another user's folder, anything else or nothing.
std::optional<FolderIdentity> ownFolderIdentity(const QString &path, Way way = Way::Followed);

// The identity of the folder open on `fd` while it is a real folder of this user that holds
// nothing (one just made, before anybody could put anything in it); nothing otherwise.
std::optional<FolderIdentity> emptyOwnFolderIdentity(int fd);

// A folder is made under a fresh name beside its place and moved to its name once what must be
// in it (or known of it) is there, so that a kill never leaves an unfinished folder under the
// name: ".cvau-new-" and 12 hex digits, taken by chance only.
QString freshFolderNameBeside(const QString &path);
// Whether the last name `name` is of that form.
bool isFreshFolderName(const QString &name);

// What stands under a name, as far as the system lets it be told.
enum class Standing {
    Nothing,   // nothing: the name, or a folder on the way to it, is not there
    Other,     // something that is not a folder of this user's (a link there or on the way, a
               // file, another user's folder)
    OwnFolder, // a real folder of this user's
    Unknown,   // a call failed otherwise (no permission, no memory, too many open files)
};
struct FolderLook {
    Standing standing = Standing::Unknown;
    FolderIdentity identity; // for OwnFolder
};
FolderLook lookAtFolder(const QString &path, Way way = Way::Followed);

// What taking away an empty folder made came to.
enum class Removal {
    Removed,
    Absent,  // nothing was there any more
    Other,   // something else is there: another folder under its name, a link, a file
    Filled,  // the folder made is there with something in it, which was not the maker's to take
    Unknown, // it could not be told or done: the folder may still be there, empty
};
// Takes away the folder `path` names while it is empty and still the one `identity` names,
// checked and removed from a descriptor of its parent.
Removal removeFolderIfEmptyAndSame(const QString &path, const FolderIdentity &identity, Way way = Way::Followed);
// The same, true when it went.
bool removeEmptyFolderIfSame(const QString &path, const FolderIdentity &identity, Way way = Way::Followed);

// Takes away the real folder of this user that `path` names with everything in it: a link
// inside is removed as a name, never entered, and nothing on another file system mounted
// below it is touched. With `identity` given, only while the folder is still that one: a
// folder put under the name since stays whole. The entry named `last` (when given) goes after
// all others: what proves the folder its maker's stays while anything else does. True when the
// folder went; `bytes` (when given) adds the sizes of the regular files removed, also when some
// entry stayed.
bool removeFolderTree(const QString &path, qint64 *bytes = nullptr, const FolderIdentity *identity = nullptr,
                      const QString &last = QString());

// A real folder of this user, held open so that what is read in it is read there and nowhere
// a link or a folder swapped in since leads: the records a run leaves in its own folders.
class OwnFolder
{
public:
    // The folder `path` names, its own name not followed.
    explicit OwnFolder(const QString &path);
    // The folder `name` inside `parent`, likewise.
    OwnFolder(const OwnFolder &parent, const QString &name);
    ~OwnFolder();
    OwnFolder(const OwnFolder &) = delete;
    OwnFolder &operator=(const OwnFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The names of its entries that begin with `prefix`, in no order.
    QStringList entries(const QString &prefix) const;
    struct SmallFile {
        QByteArray bytes;
        qint64 modified = 0; // nanoseconds since 1970
    };
    // A regular file of this user in the folder, of at most `limit` bytes, its name not
    // followed; nothing for anything else.
    std::optional<SmallFile> readSmallFile(const QString &name, qint64 limit) const;

private:
    int m_fd = -1;
};

// A regular file of this user that `path` names, of at most `limit` bytes, its own name not
// followed; the folder it lies in may be anybody's (the system's temporary folder). Nothing
// for anything else.
std::optional<OwnFolder::SmallFile> readOwnSmallFile(const QString &path, qint64 limit);

} // namespace cv::media
