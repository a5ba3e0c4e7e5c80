#include "services/AppFolders.h"

#include "media/NativeFile.h"
#include "media/ProcessLiveness.h"
#include "media/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

// The record of a run's folders that runs of an earlier version left in their run folder.
const QString kFoldersRecord = QStringLiteral("folders");
// A run's record in the system's temporary folder: this, the process id, "-" and 6 characters.
const QString kRunRecordPrefix = QStringLiteral("cvau-folders-");
// A record names a few folders in a few hundred bytes; anything far larger is not one.
constexpr qint64 kLargestRecord = 1 << 20;

using Identity = QPair<quint64, quint64>;

// The device and node of a real folder of this user as lstat finds it; nothing for a link
// (which is never followed, so nothing behind it is taken for the run's), another user's
// folder or anything else.
std::optional<Identity> folderIdentity(const QString &path)
{
    struct stat st {};
    if (::lstat(media::nativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return Identity{quint64(st.st_dev), quint64(st.st_ino)};
}

QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

// The bytes of a small regular file of this user, read without following a link; nothing
// for anything else (a shared temporary folder may hold a file of that name from anybody).
std::optional<QByteArray> ownSmallFile(const QString &path)
{
    const int fd = ::open(media::nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= kLargestRecord) {
        QByteArray read(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        for (ssize_t n = 0; done < read.size(); done += n) {
            n = ::read(fd, read.data() + done, size_t(read.size() - done));
            if (n < 0 && errno == EINTR)
                n = 0;
            else if (n <= 0)
                break;
        }
        if (done == read.size())
            bytes = read;
    }
    ::close(fd);
    return bytes;
}

QJsonObject folderObject(const QString &path, const Identity &identity)
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("device"), hexText(identity.first)},
                       {QStringLiteral("node"), hexText(identity.second)}};
}

// A folder entry of a record; nothing when it is not one.
std::optional<MadeFolder> folderOfObject(const QJsonObject &object)
{
    bool deviceOk = false;
    bool nodeOk = false;
    const MadeFolder folder{object.value(QStringLiteral("path")).toString(),
                            object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk, 16),
                            object.value(QStringLiteral("node")).toString().toULongLong(&nodeOk, 16)};
    if (!deviceOk || !nodeOk || !QDir::isAbsolutePath(folder.path))
        return std::nullopt;
    return folder;
}

// The folders a run whose data folder is `data` made, as they are now: of the data folder's
// subfolders, the data folder and its parents up to the first the run found, each that is a
// real folder and not the one found under its name at the start (or one found there that a
// sweep has taken away since, `sweptSince`: the system may give the new folder the node the
// old one had). A run killed as it made them may have made only the upper ones. Deepest first.
QList<MadeFolder> madeSince(const QString &data, const QHash<QString, Identity> &found, const QStringList &sweptSince)
{
    QList<MadeFolder> made;
    if (data.isEmpty())
        return made;
    // Whether the walk up goes on: false at a folder that was there at the start.
    const auto madeHere = [&](const QString &path) {
        const std::optional<Identity> now = folderIdentity(path);
        const auto before = found.constFind(path);
        const bool wasThere = before != found.cend() && !sweptSince.contains(path);
        if (now && !(wasThere && *before == *now))
            made.append(MadeFolder{path, now->first, now->second});
        else if (wasThere)
            return false;
        return true;
    };
    for (const QString &name : subfoldersOf(data))
        madeHere(data + QLatin1Char('/') + name);
    for (QString at = data; madeHere(at);) {
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    return made;
}

bool anyHoldsRunFolder(const QList<MadeFolder> &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(),
                       [](const MadeFolder &folder) { return media::TempFolder::holdsRunFolder(folder.path); });
}

} // namespace

// What a sweep noted at its run's start, and its record.
struct NewFolderSweep::State {
    QString dataFolder;
    // The data folder, its subfolders and its parents there at the start, by path.
    QHash<QString, Identity> found;
    qsizetype sweptBefore = 0; // the folders sweeps of this process had taken away by the start
    QString record;            // the run's record; empty when none could be written
    bool ended = false;
};

namespace {

// The sweeps of this process and the folders its sweeps have taken away, in order. A sweep
// made before one of them went counts a folder made again under its path as its own.
struct Runs {
    QMutex mutex;
    QStringList swept;
    QList<NewFolderSweep::State *> live;
};

Runs &runs()
{
    // Never destroyed: the deadline's end may run on its own thread while the process exits.
    static auto *all = new Runs;
    return *all;
}

// The caller holds runs().mutex, as for all below.
QStringList sweptSince(const NewFolderSweep::State &state)
{
    return runs().swept.mid(state.sweptBefore);
}

QList<MadeFolder> madeBy(const NewFolderSweep::State &state)
{
    return madeSince(state.dataFolder, state.found, sweptSince(state));
}

// Writes the record anew in one step, so that a kill leaves the old one or the new one whole:
// the data folder and what the run found there and still counts as found. Not through an
// AtomicWrite: the end past a signal's deadline rewrites records after the side files have
// been closed to new writers (media::endSideFiles).
void writeRecord(NewFolderSweep::State &state)
{
    const QStringList swept = sweptSince(state);
    QJsonArray found;
    for (auto it = state.found.cbegin(); it != state.found.cend(); ++it) {
        if (!swept.contains(it.key()))
            found.append(folderObject(it.key(), *it));
    }
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("data"), state.dataFolder},
                                                      {QStringLiteral("found"), found}})
                                .toJson(QJsonDocument::Compact);
    QByteArray name = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + kRunRecordPrefix
                                        + QString::number(media::currentProcessId()) + QStringLiteral("-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    int code = 0;
    const bool written = media::writeAll(fd, text.constData(), text.size(), &code);
    ::close(fd);
    if (!written) {
        ::unlink(name.constData());
        return;
    }
    if (!state.record.isEmpty() && ::rename(name.constData(), media::nativePath(state.record).constData()) == 0)
        return;
    if (!state.record.isEmpty())
        ::unlink(media::nativePath(state.record).constData());
    state.record = QFile::decodeName(name);
}

void dropRecord(NewFolderSweep::State &state)
{
    if (!state.record.isEmpty())
        ::unlink(media::nativePath(state.record).constData());
    state.record.clear();
}

void removeMadeLocked(const QList<MadeFolder> &folders)
{
    Runs &all = runs();
    QStringList removed;
    for (const MadeFolder &folder : folders) {
        const std::optional<Identity> now = folderIdentity(folder.path);
        // rmdir removes a folder only while it is empty, whoever filled it in the meantime.
        if (now && *now == Identity{folder.device, folder.node}
            && ::rmdir(media::nativePath(folder.path).constData()) == 0)
            removed.append(folder.path);
    }
    all.swept.append(removed);
    // A live run that found one of them at its start counts it as made once it is made again:
    // its record must say so too, or a kill would leave it.
    for (NewFolderSweep::State *state : std::as_const(all.live)) {
        const bool foundOne = std::any_of(removed.cbegin(), removed.cend(),
                                          [state](const QString &path) { return state->found.contains(path); });
        if (foundOne && !state->ended)
            writeRecord(*state);
    }
}

// A record of this user's in the system's temporary folder, read: the data folder is empty
// when the record could not be read (a run killed as it wrote it named nothing yet).
struct RunRecord {
    QString path;
    bool running = false; // its process still runs, and it is not one of this process's own
    QString dataFolder;
    QHash<QString, Identity> found;
};

QList<RunRecord> runRecords()
{
    QStringList own;
    for (const NewFolderSweep::State *state : std::as_const(runs().live))
        own.append(state->record);
    QList<RunRecord> records;
    const QDir temp(QDir::tempPath());
    const qsizetype from = kRunRecordPrefix.size();
    for (const QString &name : temp.entryList({kRunRecordPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool numbered = false;
        const qint64 pid = QStringView(name).mid(from, name.indexOf(QLatin1Char('-'), from) - from).toLongLong(&numbered);
        const QString path = temp.absoluteFilePath(name);
        const std::optional<QByteArray> bytes = own.contains(path) ? std::nullopt : ownSmallFile(path);
        if (!numbered || pid <= 0 || !bytes)
            continue;
        RunRecord record{path, pid != media::currentProcessId() && media::processIsAlive(pid), {}, {}};
        const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
        const QString data = object.value(QStringLiteral("data")).toString();
        if (QDir::isAbsolutePath(data)) {
            record.dataFolder = QDir::cleanPath(data);
            for (const QJsonValue &entry : object.value(QStringLiteral("found")).toArray()) {
                if (const std::optional<MadeFolder> folder = folderOfObject(entry.toObject()))
                    record.found.insert(folder->path, Identity{folder->device, folder->node});
            }
        }
        records.append(record);
    }
    return records;
}

// The end of a run: takes away what it and the ended runs made, data folder by data folder,
// unless a live run uses that data folder (which may still be making its folders there): the
// last of them takes it all. A record stays while its folders are left to another run, or while
// one of them holds a run folder (a run that has not ended, or one kept for recovery); it goes
// with its folders otherwise.
void endRun(NewFolderSweep::State &state)
{
    if (state.ended)
        return;
    state.ended = true;
    const QList<RunRecord> records = runRecords();
    QStringList inUse;
    for (const RunRecord &record : records) {
        if (record.running)
            inUse.append(record.dataFolder);
    }
    for (const NewFolderSweep::State *other : std::as_const(runs().live)) {
        if (!other->ended)
            inUse.append(other->dataFolder);
    }
    QList<RunRecord> ended;
    for (const RunRecord &record : records) {
        if (!record.running && (record.dataFolder.isEmpty() || !inUse.contains(record.dataFolder)))
            ended.append(record);
    }
    const bool mine = !state.dataFolder.isEmpty() && !inUse.contains(state.dataFolder);
    QList<MadeFolder> made = mine ? madeBy(state) : QList<MadeFolder>();
    for (const RunRecord &run : std::as_const(ended))
        made.append(madeSince(run.dataFolder, run.found, {}));
    // Deepest first across the runs: one run's folder may lie in another's.
    std::stable_sort(made.begin(), made.end(), [](const MadeFolder &a, const MadeFolder &b) {
        return a.path.count(QLatin1Char('/')) > b.path.count(QLatin1Char('/'));
    });
    removeMadeLocked(made);
    for (const RunRecord &run : std::as_const(ended)) {
        if (!anyHoldsRunFolder(madeSince(run.dataFolder, run.found, {})))
            ::unlink(media::nativePath(run.path).constData());
    }
    const QList<MadeFolder> left = madeBy(state);
    if (left.isEmpty() || (mine && !anyHoldsRunFolder(left)))
        dropRecord(state);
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
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    removeMadeLocked(folders);
}

QList<MadeFolder> recordedFolders(const QString &runFolder)
{
    const std::optional<QByteArray> bytes = ownSmallFile(runFolder + QLatin1Char('/') + kFoldersRecord);
    if (!bytes)
        return {};
    QList<MadeFolder> folders;
    for (const QJsonValue &entry : QJsonDocument::fromJson(*bytes).array()) {
        if (const std::optional<MadeFolder> folder = folderOfObject(entry.toObject()))
            folders.append(*folder);
    }
    return folders;
}

NewFolderSweep::NewFolderSweep() : d(std::make_unique<State>())
{
    // Absolute: a command may change the current folder, and records name absolute paths.
    if (const QString folder = dataFolderPath(); !folder.isEmpty())
        d->dataFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    d->sweptBefore = all.swept.size();
    all.live.append(d.get());
    if (d->dataFolder.isEmpty())
        return;
    const auto note = [this](const QString &path) {
        if (const std::optional<Identity> identity = folderIdentity(path))
            d->found.insert(path, *identity);
    };
    for (const QString &name : subfoldersOf(d->dataFolder))
        note(d->dataFolder + QLatin1Char('/') + name);
    for (QString at = d->dataFolder;; at = QFileInfo(at).path()) {
        note(at);
        if (QFileInfo(at).path() == at)
            break;
    }
    // Before anything is made: a kill from now on leaves nothing the record does not name.
    writeRecord(*d);
}

NewFolderSweep::~NewFolderSweep()
{
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    all.live.removeOne(d.get());
}

QList<MadeFolder> NewFolderSweep::madeFolders() const
{
    const QMutexLocker lock(&runs().mutex);
    return madeBy(*d);
}

void NewFolderSweep::removeNewEmptyFolders()
{
    const QMutexLocker lock(&runs().mutex);
    endRun(*d);
}

void endNewFolderSweeps()
{
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    for (NewFolderSweep::State *state : std::as_const(all.live))
        endRun(*state);
}

} // namespace cv::services
