#include "media/OwnFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace cv::media {

namespace {

// Folders of the program's own nest a level or two; a tree far deeper than this was not made
// by it, and each level holds a descriptor open.
constexpr int kDeepestLevel = 64;

const QString kFreshPrefix = QStringLiteral(".cvau-new-");
constexpr int kFreshDigits = 12;

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The parent folder and the last name of an absolute path in the system's encoding.
struct Place {
    QByteArray parent;
    QByteArray name;
};

Place placeOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const qsizetype slash = native.lastIndexOf('/');
    return {slash <= 0 ? QByteArray("/") : native.left(slash), native.mid(slash + 1)};
}

bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != "..";
}

int openFolderAt(int parent, const char *name)
{
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder `path` (absolute, clean) names, the way to it taken as `way` says; -1 with errno
// set when it cannot be opened (ELOOP for a name on the way that is not a plain one).
int openWay(const QByteArray &path, Way way)
{
    if (way == Way::Followed)
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &name : path.split('/')) {
        if (at < 0 || name.isEmpty())
            continue;
        const int next = isPlainName(name) ? openFolderAt(at, name.constData()) : -1;
        const int code = isPlainName(name) ? errno : ELOOP;
        ::close(at);
        at = next;
        errno = code;
    }
    return at;
}

// What a failure to reach a folder says of what stands there.
Standing standingOfFailure(int code)
{
    switch (code) {
    case ENOENT:
        return Standing::Nothing;
    case ELOOP:
    case ENOTDIR:
        return Standing::Other;
    default:
        return Standing::Unknown;
    }
}

// What the entry `name` in the folder open on `parent` is, its name not followed; with an
// empty name, what is open on `parent` itself.
FolderLook lookAt(int parent, const char *name)
{
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(parent, name, flags, STATX_TYPE | STATX_UID | STATX_INO | STATX_BTIME, &st) != 0)
        return {errno == ENOENT ? Standing::Nothing : Standing::Unknown, {}};
    if (!S_ISDIR(st.stx_mode) || st.stx_uid != ::geteuid())
        return {Standing::Other, {}};
    FolderIdentity identity;
    identity.device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor)); // as stat gives it
    identity.node = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.born = qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return {Standing::OwnFolder, identity};
}

// The identity of the entry `name` in the folder open on `parent`, its name not followed, when
// it is a folder of this user.
std::optional<FolderIdentity> identityAt(int parent, const char *name)
{
    const FolderLook look = lookAt(parent, name);
    return look.standing == Standing::OwnFolder ? std::optional<FolderIdentity>(look.identity) : std::nullopt;
}

// The names in the folder open on `folder`; `read` (when given) tells whether it could be read.
std::vector<QByteArray> entryNames(int folder, bool *read = nullptr)
{
    std::vector<QByteArray> names;
    // fdopendir takes the descriptor it is given: a copy, so the caller's stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (read)
        *read = dir != nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isPlainName(name))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Empties the folder open on `folder`, which lies on `device`: links and files go as names,
// folders are entered from this descriptor only. True when nothing stayed.
bool emptyFolder(int folder, dev_t device, int level, qint64 *bytes, const QByteArray &last = QByteArray())
{
    if (level > kDeepestLevel)
        return false;
    bool emptied = true;
    std::vector<QByteArray> names = entryNames(folder);
    std::stable_partition(names.begin(), names.end(), [&last](const QByteArray &name) { return name != last; });
    for (const QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = emptied && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A file system mounted there is not part of the tree.
            const Descriptor inner(st.st_dev == device ? openFolderAt(folder, name.constData()) : -1);
            struct stat opened {};
            if (!inner.valid() || ::fstat(inner.get(), &opened) != 0 || opened.st_dev != device
                || !emptyFolder(inner.get(), device, level + 1, bytes)
                || (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT))
                emptied = false;
            continue;
        }
        if (::unlinkat(folder, name.constData(), 0) == 0) {
            if (bytes && S_ISREG(st.st_mode))
                *bytes += st.st_size;
        } else if (errno != ENOENT) {
            emptied = false;
        }
    }
    return emptied;
}

// A regular file of this user named `name` in the folder open on `folder`, of at most `limit`
// bytes, its name not followed.
std::optional<OwnFolder::SmallFile> readSmallFileAt(int folder, const QByteArray &name, qint64 limit)
{
    if (!isPlainName(name) || name.contains('/'))
        return std::nullopt;
    int fd;
    do {
        fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const Descriptor file(fd);
    struct stat st {};
    if (!file.valid() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_size > limit)
        return std::nullopt;
    OwnFolder::SmallFile read{QByteArray(qsizetype(st.st_size), Qt::Uninitialized),
                              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    qsizetype done = 0;
    while (done < read.bytes.size()) {
        const ssize_t n = ::read(fd, read.bytes.data() + done, size_t(read.bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return read;
}

} // namespace

bool FolderIdentity::sameAs(const FolderIdentity &other) const
{
    return device == other.device && node == other.node && (born == 0 || other.born == 0 || born == other.born);
}

QString freshFolderNameBeside(const QString &path)
{
    const QString digits = QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    return QFileInfo(path).path() + QLatin1Char('/') + kFreshPrefix + digits.right(kFreshDigits);
}

bool isFreshFolderName(const QString &name)
{
    if (name.size() != kFreshPrefix.size() + kFreshDigits || !name.startsWith(kFreshPrefix))
        return false;
    return std::all_of(name.cbegin() + kFreshPrefix.size(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

std::optional<FolderIdentity> emptyOwnFolderIdentity(int fd)
{
    bool read = false;
    const std::optional<FolderIdentity> identity = identityAt(fd, "");
    return identity && entryNames(fd, &read).empty() && read ? identity : std::nullopt;
}

std::optional<FolderIdentity> ownFolderIdentity(const QString &path, Way way)
{
    const FolderLook look = lookAtFolder(path, way);
    return look.standing == Standing::OwnFolder ? std::optional<FolderIdentity>(look.identity) : std::nullopt;
}

FolderLook lookAtFolder(const QString &path, Way way)
{
    const Place place = placeOf(path);
    if (!isPlainName(place.name))
        return {Standing::Other, {}};
    const Descriptor parent(openWay(place.parent, way));
    if (!parent.valid())
        return {standingOfFailure(errno), {}};
    return lookAt(parent.get(), place.name.constData());
}

Removal removeFolderIfEmptyAndSame(const QString &path, const FolderIdentity &identity, Way way)
{
    const Place place = placeOf(path);
    if (!isPlainName(place.name))
        return Removal::Other;
    const Descriptor parent(openWay(place.parent, way));
    if (!parent.valid()) {
        const Standing standing = standingOfFailure(errno);
        return standing == Standing::Nothing ? Removal::Absent
                                             : standing == Standing::Other ? Removal::Other : Removal::Unknown;
    }
    const FolderLook now = lookAt(parent.get(), place.name.constData());
    if (now.standing == Standing::Nothing)
        return Removal::Absent;
    if (now.standing == Standing::Unknown)
        return Removal::Unknown;
    if (now.standing == Standing::Other || !now.identity.sameAs(identity))
        return Removal::Other;
    // rmdir takes a folder only while it is empty, whoever filled it in the meantime.
    if (::unlinkat(parent.get(), place.name.constData(), AT_REMOVEDIR) == 0)
        return Removal::Removed;
    switch (errno) {
    case ENOENT:
        return Removal::Absent;
    case ENOTEMPTY:
    case EEXIST:
        return Removal::Filled;
    default:
        return Removal::Unknown;
    }
}

bool removeEmptyFolderIfSame(const QString &path, const FolderIdentity &identity, Way way)
{
    return removeFolderIfEmptyAndSame(path, identity, way) == Removal::Removed;
}

bool removeFolderTree(const QString &path, qint64 *bytes, const FolderIdentity *identity, const QString &last)
{
    const Place place = placeOf(path);
    if (!isPlainName(place.name))
        return false;
    const Descriptor parent(openWay(place.parent, Way::Followed));
    const Descriptor folder(parent.valid() ? openFolderAt(parent.get(), place.name.constData()) : -1);
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    if (identity) {
        const std::optional<FolderIdentity> opened = identityAt(folder.get(), "");
        if (!opened || !opened->sameAs(*identity))
            return false;
    }
    qint64 removed = 0;
    const bool emptied = emptyFolder(folder.get(), st.st_dev, 0, &removed, QFile::encodeName(last));
    if (bytes)
        *bytes += removed;
    // The name is taken away only while it still is the folder emptied.
    struct stat named {};
    return emptied && ::fstatat(parent.get(), place.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == st.st_dev && named.st_ino == st.st_ino
        && ::unlinkat(parent.get(), place.name.constData(), AT_REMOVEDIR) == 0;
}

OwnFolder::OwnFolder(const QString &path)
{
    const Place place = placeOf(path);
    const Descriptor parent(isPlainName(place.name) ? openWay(place.parent, Way::Followed) : -1);
    if (parent.valid() && identityAt(parent.get(), place.name.constData()))
        m_fd = openFolderAt(parent.get(), place.name.constData());
}

OwnFolder::OwnFolder(const OwnFolder &parent, const QString &name)
{
    const QByteArray native = QFile::encodeName(name);
    if (parent.isOpen() && isPlainName(native) && !native.contains('/')
        && identityAt(parent.m_fd, native.constData()))
        m_fd = openFolderAt(parent.m_fd, native.constData());
}

OwnFolder::~OwnFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList OwnFolder::entries(const QString &prefix) const
{
    QStringList names;
    if (m_fd < 0)
        return names;
    for (const QByteArray &name : entryNames(m_fd)) {
        const QString decoded = QFile::decodeName(name);
        if (decoded.startsWith(prefix) && QFile::encodeName(decoded) == name)
            names.append(decoded);
    }
    return names;
}

std::optional<OwnFolder::SmallFile> OwnFolder::readSmallFile(const QString &name, qint64 limit) const
{
    return m_fd < 0 ? std::nullopt : readSmallFileAt(m_fd, QFile::encodeName(name), limit);
}

std::optional<OwnFolder::SmallFile> readOwnSmallFile(const QString &path, qint64 limit)
{
    const Place place = placeOf(path);
    const Descriptor parent(isPlainName(place.name) ? openWay(place.parent, Way::Followed) : -1);
    return parent.valid() ? readSmallFileAt(parent.get(), place.name, limit) : std::nullopt;
}

} // namespace cv::media
