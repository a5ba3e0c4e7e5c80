#include "services/AppFolders.h"

#include "media/NativeFile.h"
#include "media/OwnFolders.h"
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

// The record of a run's folders that runs of an earlier version left in their run folder.
const QString kFoldersRecord = QStringLiteral("folders");
// A run's record in the system's temporary folder: this, the process id, "-" and 6 characters.
const QString kRunRecordPrefix = QStringLiteral("cvau-folders-");
// A record names a few folders in a few hundred bytes; anything far larger is not one.
constexpr qint64 kLargestRecord = 1 << 20;
// A fresh name is taken by chance only, and a folder above is taken away by another run's end
// only now and then: a few tries cover both.
constexpr int kMakeAttempts = 8;

QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

// The bytes of a small regular file of this user, read without following a link; nothing
// for anything else (a shared temporary folder may hold a file of that name from anybody).
std::optional<QByteArray> ownSmallFile(const QString &path)
{
    const auto file = media::readOwnSmallFile(path, kLargestRecord);
    return file ? std::optional<QByteArray>(file->bytes) : std::nullopt;
}

// A folder entry of an earlier version's record; nothing when it is not one.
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

bool isFolder(const QString &path)
{
    struct stat st {};
    return ::stat(media::nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `folder` is `data`, lies on the way to it or inside it: what making the data folder
// and its subfolders makes.
bool onDataChain(const QString &folder, const QString &data)
{
    const auto within = [](const QString &inner, const QString &outer) {
        return inner == outer || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
    };
    return !data.isEmpty() && (within(folder, data) || within(data, folder));
}

// A folder a run makes, as its record names it: the name it gets (by a way free of links), the
// fresh name it is made under first (empty where the file system cannot move a folder without
// replacing what is there: it is then made under its name, and a kill before its identity is
// recorded leaves it), and, once it is made, what the system knows it by.
struct Made {
    QString path;
    QString fresh;
    std::optional<media::FolderIdentity> identity;
};

QJsonObject madeObject(const Made &made)
{
    QJsonObject object{{QStringLiteral("path"), made.path}};
    if (!made.fresh.isEmpty())
        object.insert(QStringLiteral("fresh"), made.fresh);
    if (made.identity) {
        object.insert(QStringLiteral("device"), hexText(made.identity->device));
        object.insert(QStringLiteral("node"), hexText(made.identity->node));
        object.insert(QStringLiteral("born"), QString::number(made.identity->born));
    }
    return object;
}

bool isFreshName(const QString &fresh, const QString &path)
{
    return QFileInfo(fresh).path() == QFileInfo(path).path() && media::isFreshFolderName(QFileInfo(fresh).fileName());
}

bool isCleanAbsolute(const QString &path)
{
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && path != QLatin1String("/");
}

// An entry of a record; nothing when it is not one in every part.
std::optional<Made> madeOfObject(const QJsonObject &object)
{
    Made made{object.value(QStringLiteral("path")).toString(), object.value(QStringLiteral("fresh")).toString(), {}};
    if (!isCleanAbsolute(made.path) || (object.contains(QStringLiteral("fresh")) && !isFreshName(made.fresh, made.path)))
        return std::nullopt;
    const bool identified = object.contains(QStringLiteral("device"));
    if (identified != object.contains(QStringLiteral("node")) || identified != object.contains(QStringLiteral("born")))
        return std::nullopt;
    if (identified) {
        bool deviceOk = false, nodeOk = false, bornOk = false;
        media::FolderIdentity identity;
        identity.device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk, 16);
        identity.node = object.value(QStringLiteral("node")).toString().toULongLong(&nodeOk, 16);
        identity.born = object.value(QStringLiteral("born")).toString().toLongLong(&bornOk);
        if (!deviceOk || !nodeOk || !bornOk)
            return std::nullopt;
        made.identity = identity;
    }
    return made;
}

// Whether the folder the entry names may still be there, under either name: one that cannot be
// looked at may be.
bool isThere(const Made &made)
{
    for (const QString &name : {made.fresh, made.path}) {
        if (name.isEmpty())
            continue;
        const media::FolderLook now = media::lookAtFolder(name, media::Way::WithoutLinks);
        // Under its fresh name a folder without its identity recorded is the run's all the same:
        // nobody else makes a folder of that name.
        if (now.standing == media::Standing::Unknown
            || (now.standing == media::Standing::OwnFolder
                && (made.identity ? now.identity.sameAs(*made.identity) : name == made.fresh)))
            return true;
    }
    return false;
}

// Takes away the folder the entry names while it is empty, under either name. True once it is
// settled: gone, or proved not the run's to take (another folder under its name, or the folder
// made with something in it now). A folder that could not be looked at or taken may still be
// there, empty: the record that names it stays for a later run to try again.
bool removeMade(const Made &made)
{
    constexpr media::Way way = media::Way::WithoutLinks;
    const auto settled = [](media::Removal removal) { return removal != media::Removal::Unknown; };
    bool done = true;
    if (!made.fresh.isEmpty()) {
        const media::FolderLook fresh = media::lookAtFolder(made.fresh, way);
        if (fresh.standing == media::Standing::Unknown)
            done = false;
        else if (fresh.standing == media::Standing::OwnFolder && (!made.identity || fresh.identity.sameAs(*made.identity)))
            done = settled(media::removeFolderIfEmptyAndSame(made.fresh, fresh.identity, way));
    }
    if (made.identity)
        done = settled(media::removeFolderIfEmptyAndSame(made.path, *made.identity, way)) && done;
    return done;
}

bool anyHoldsRunFolder(const QList<Made> &made)
{
    return std::any_of(made.cbegin(), made.cend(), [](const Made &folder) {
        return isThere(folder) && media::TempFolder::holdsRunFolder(folder.path);
    });
}

} // namespace

// A sweep's run: its data folder, the folders it made and its record.
struct NewFolderSweep::State {
    QString dataFolder;
    QList<Made> made;
    QString record; // empty when none could be written
    bool ended = false;
};

namespace {

// The sweeps of this process. Folders are made under the mutex, so that the end of a sweep
// finds every folder made in its record, and none is made once the process ends.
struct Runs {
    QMutex mutex;
    QList<NewFolderSweep::State *> live;
    bool ended = false; // endNewFolderSweeps has run
};

Runs &runs()
{
    // Never destroyed: the deadline's end may run on its own thread while the process exits.
    static auto *all = new Runs;
    return *all;
}

// Writes the record anew in one step, so that a kill leaves the old one or the new one whole:
// the data folder and the folders made. 0 or the errno of the failure. Not through an
// AtomicWrite: the end past a signal's deadline rewrites records after the side files have
// been closed to new writers (media::endSideFiles). The caller holds runs().mutex, as for all
// below.
int writeRecord(NewFolderSweep::State &state)
{
    QJsonArray made;
    for (const Made &folder : std::as_const(state.made))
        made.append(madeObject(folder));
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("data"), state.dataFolder},
                                                      {QStringLiteral("made"), made}})
                                .toJson(QJsonDocument::Compact);
    QByteArray name = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + kRunRecordPrefix
                                        + QString::number(media::currentProcessId()) + QStringLiteral("-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    const bool written = media::writeAll(fd, text.constData(), text.size(), &code);
    ::close(fd);
    if (!written) {
        ::unlink(name.constData());
        return code;
    }
    if (!state.record.isEmpty() && ::rename(name.constData(), media::nativePath(state.record).constData()) == 0)
        return 0;
    if (!state.record.isEmpty())
        ::unlink(media::nativePath(state.record).constData());
    state.record = QFile::decodeName(name);
    return 0;
}

void dropRecord(NewFolderSweep::State &state)
{
    if (!state.record.isEmpty())
        ::unlink(media::nativePath(state.record).constData());
    state.record.clear();
}

// Notes the entry (or, with `made` null, drops the last one) in the records of the runs; 0 or
// the errno of the first record that could not be written.
int noteInRecords(const QList<NewFolderSweep::State *> &owners, const Made *made)
{
    int failure = 0;
    for (NewFolderSweep::State *owner : owners) {
        if (made && !owner->made.isEmpty() && owner->made.constLast().path == made->path
            && owner->made.constLast().fresh == made->fresh)
            owner->made.last() = *made;
        else if (made)
            owner->made.append(*made);
        else if (!owner->made.isEmpty())
            owner->made.removeLast();
        const int code = writeRecord(*owner);
        if (failure == 0)
            failure = code;
    }
    return failure;
}

// Makes the one folder `path` (its parent is there) for the runs: named in their records first,
// made under a fresh name, recorded by its identity, then moved to its name unless something
// is there by then. 0 when the folder is there, made here or meanwhile by someone else.
int makeRecordedFolder(const QString &wanted, const QList<NewFolderSweep::State *> &owners)
{
    // Named as the way to it is now, free of links, so that the sweep can take that way
    // without following any: a link put on it since leads the sweep nowhere.
    const QString parent = QFileInfo(QFileInfo(wanted).path()).canonicalFilePath();
    if (parent.isEmpty())
        return ENOENT;
    const QString path = (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + QFileInfo(wanted).fileName();
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        Made made{path, media::freshFolderNameBeside(path), {}};
        if (const int code = noteInRecords(owners, &made)) {
            noteInRecords(owners, nullptr);
            return code;
        }
        const QByteArray fresh = media::nativePath(made.fresh);
        if (::mkdir(fresh.constData(), 0777) != 0) {
            const int code = errno;
            noteInRecords(owners, nullptr);
            if (code == EEXIST)
                continue;
            return code;
        }
        made.identity = media::ownFolderIdentity(made.fresh, media::Way::WithoutLinks);
        const int code = made.identity ? noteInRecords(owners, &made) : EIO;
        const QByteArray target = media::nativePath(path);
        if (code == 0 && ::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        const int failure = code != 0 ? code : errno;
        ::rmdir(fresh.constData());
        noteInRecords(owners, nullptr);
        if (failure == EEXIST)
            return isFolder(path) ? 0 : EEXIST;
        if (failure != EINVAL)
            return failure;
        // A file system that cannot move without replacing: made under its name, named in the
        // records first and by its identity once it is there.
        made = Made{path, QString(), {}};
        if (const int unnamed = noteInRecords(owners, &made)) {
            noteInRecords(owners, nullptr);
            return unnamed;
        }
        if (::mkdir(target.constData(), 0777) != 0) {
            const int failed = errno;
            noteInRecords(owners, nullptr);
            return failed == EEXIST && isFolder(path) ? 0 : failed;
        }
        made.identity = media::ownFolderIdentity(path, media::Way::WithoutLinks);
        if (made.identity)
            noteInRecords(owners, &made);
        return 0;
    }
    return EEXIST;
}

// Makes the one folder `path` (its parent is there), recorded for the live runs whose data
// folder it belongs to.
int makeOneFolder(const QString &path)
{
    QList<NewFolderSweep::State *> owners;
    for (NewFolderSweep::State *state : std::as_const(runs().live)) {
        if (!state->ended && onDataChain(path, state->dataFolder))
            owners.append(state);
    }
    if (!owners.isEmpty())
        return makeRecordedFolder(path, owners);
    if (::mkdir(media::nativePath(path).constData(), 0777) == 0)
        return 0;
    return errno == EEXIST && isFolder(path) ? 0 : errno;
}

// A record of this user's in the system's temporary folder, read. One that does not read as a
// record (a run killed as it wrote it, an earlier version's, anything else) is not `valid`.
struct RunRecord {
    QString path;
    bool running = false; // its process still runs, and it is not one of this process's own
    bool valid = false;
    QString dataFolder;
    QList<Made> made;
};

RunRecord readRecord(const QString &path, qint64 pid, const QByteArray &bytes)
{
    RunRecord record{path, pid != media::currentProcessId() && media::processIsAlive(pid), false, {}, {}};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    const QString data = object.value(QStringLiteral("data")).toString();
    if (!document.isObject() || !isCleanAbsolute(data) || !object.value(QStringLiteral("made")).isArray())
        return record;
    for (const QJsonValue &entry : object.value(QStringLiteral("made")).toArray()) {
        const std::optional<Made> made = madeOfObject(entry.toObject());
        if (!made)
            return record;
        record.made.append(*made);
    }
    record.dataFolder = data;
    record.valid = true;
    return record;
}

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
        if (numbered && pid > 0 && bytes)
            records.append(readRecord(path, pid, *bytes));
    }
    return records;
}

// The end of a run: takes away what it and the ended runs made, data folder by data folder,
// unless a live run uses that data folder (which may still be making its folders there): the
// last of them takes it all. A record stays while its folders are left to another run, or while
// one of them holds a run folder (a run that has not ended, or one kept for recovery); it goes
// with its folders otherwise, and unread when it does not read as a record.
void endRun(NewFolderSweep::State &state)
{
    if (state.ended)
        return;
    state.ended = true;
    const QList<RunRecord> records = runRecords();
    QStringList inUse;
    for (const RunRecord &record : records) {
        if (record.running && record.valid)
            inUse.append(record.dataFolder);
    }
    for (const NewFolderSweep::State *other : std::as_const(runs().live)) {
        if (!other->ended)
            inUse.append(other->dataFolder);
    }
    QList<RunRecord> ended;
    for (const RunRecord &record : records) {
        if (!record.running && !record.valid)
            ::unlink(media::nativePath(record.path).constData());
        else if (!record.running && !inUse.contains(record.dataFolder))
            ended.append(record);
    }
    const bool mine = !state.dataFolder.isEmpty() && !inUse.contains(state.dataFolder);
    // Each folder with the run whose record names it: -1 for this run's own.
    QList<std::pair<Made, qsizetype>> made;
    if (mine) {
        for (const Made &folder : std::as_const(state.made))
            made.append({folder, -1});
    }
    for (qsizetype i = 0; i < ended.size(); ++i) {
        for (const Made &folder : std::as_const(ended[i].made))
            made.append({folder, i});
    }
    // Deepest first across the runs: one run's folder may lie in another's.
    std::stable_sort(made.begin(), made.end(), [](const auto &a, const auto &b) {
        return a.first.path.count(QLatin1Char('/')) > b.first.path.count(QLatin1Char('/'));
    });
    // A record goes once everything it names is settled, never while a folder may be left.
    QList<bool> endedSettled(ended.size(), true);
    bool ownSettled = true;
    for (const auto &[folder, run] : std::as_const(made)) {
        const bool settled = removeMade(folder);
        if (run >= 0)
            endedSettled[run] = endedSettled[run] && settled;
        else
            ownSettled = ownSettled && settled;
    }
    for (qsizetype i = 0; i < ended.size(); ++i) {
        if (endedSettled[i] && !anyHoldsRunFolder(ended[i].made))
            ::unlink(media::nativePath(ended[i].path).constData());
    }
    const bool anyLeft = std::any_of(state.made.cbegin(), state.made.cend(), isThere);
    if (!anyLeft || (mine && ownSettled && !anyHoldsRunFolder(state.made)))
        dropRecord(state);
}

} // namespace

int makeFolder(const QString &path)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (isFolder(target))
        return 0;
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    if (all.ended)
        return ECANCELED;
    int code = ENOENT;
    // A folder on the way that another run's end takes away meanwhile is made again.
    for (int attempt = 0; attempt < kMakeAttempts && code == ENOENT; ++attempt) {
        QStringList missing;
        int blocked = 0; // why the walk up stopped below a folder that is there
        for (QString at = target;;) {
            struct stat st {};
            if (::stat(media::nativePath(at).constData(), &st) == 0) {
                blocked = S_ISDIR(st.st_mode) ? 0 : EEXIST;
                break;
            }
            if (errno != ENOENT) {
                blocked = errno;
                break;
            }
            missing.prepend(at);
            const QString parent = QFileInfo(at).path();
            if (parent == at)
                break;
            at = parent;
        }
        code = blocked;
        for (const QString &folder : std::as_const(missing)) {
            if ((code = makeOneFolder(folder)) != 0)
                break;
        }
    }
    return code;
}

QString ensureFolder(const QString &path)
{
    makeFolder(path);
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
        media::FolderIdentity identity;
        identity.device = folder.device;
        identity.node = folder.node;
        media::removeEmptyFolderIfSame(folder.path, identity);
    }
}

QList<MadeFolder> recordedFolders(const QString &runFolder)
{
    const media::OwnFolder folder(runFolder);
    const auto bytes = folder.readSmallFile(kFoldersRecord, kLargestRecord);
    if (!bytes)
        return {};
    QList<MadeFolder> folders;
    for (const QJsonValue &entry : QJsonDocument::fromJson(bytes->bytes).array()) {
        if (const std::optional<MadeFolder> made = folderOfObject(entry.toObject()))
            folders.append(*made);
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
    all.live.append(d.get());
    // Before anything is made: a live run that uses the data folder leaves it to this one.
    if (!d->dataFolder.isEmpty())
        writeRecord(*d);
}

NewFolderSweep::~NewFolderSweep()
{
    Runs &all = runs();
    const QMutexLocker lock(&all.mutex);
    all.live.removeOne(d.get());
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
    all.ended = true;
    for (NewFolderSweep::State *state : std::as_const(all.live))
        endRun(*state);
}

} // namespace cv::services
