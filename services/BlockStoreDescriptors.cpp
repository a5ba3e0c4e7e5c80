// The block store's descriptors: the JSON form of a block inside recovery snapshots, and
// the rebuilding of a block from it in a later process.

#include "services/BlockStoreImpl.h"

#include "media/TempFolder.h"
#include "services/BlockStorePrivate.h"
#include "services/PathKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace detail {

QString kindName(const BlockEntry &entry)
{
    if (entry.blockFile)
        return entry.kind == BlockKind::Recording ? QStringLiteral("recording") : QStringLiteral("temp");
    if (entry.raw)
        return QStringLiteral("raw");
    return entry.owned ? QStringLiteral("preserved") : QStringLiteral("file");
}

} // namespace detail

namespace {

const QString kTemp = QStringLiteral("temp");
const QString kRecording = QStringLiteral("recording");
const QString kPreserved = QStringLiteral("preserved");
const QString kFile = QStringLiteral("file");
const QString kRaw = QStringLiteral("raw");

// A JSON number as a whole count; what no 64-bit count can hold (NaN, huge, below -1)
// becomes -1, which no block and no valid offset has.
qint64 wholeNumber(const QJsonValue &value, double fallback)
{
    const double number = value.toDouble(fallback);
    if (!std::isfinite(number) || number < -1.0 || number >= 9.0e18)
        return -1;
    return qint64(number);
}

QJsonObject rawFormatToJson(const media::RawPcmFormat &format)
{
    return QJsonObject{{QStringLiteral("sampleRate"), format.sampleRate},
                       {QStringLiteral("channels"), format.channels},
                       {QStringLiteral("format"), format.sampleType},
                       {QStringLiteral("bigEndian"), format.bigEndian},
                       {QStringLiteral("offset"), double(format.headerBytes)}};
}

// A file's modification time as descriptors carry it: whole milliseconds since 1970, which
// a JSON number holds exactly.
qint64 modifiedMs(const FileStamp &stamp)
{
    return stamp.modifiedNs / 1000000;
}

// Whether a file the store does not own is still as its descriptor says: a file written
// over with other audio of the same length must not come back as the old audio. A
// descriptor written before files were described this way is taken as it stands.
bool stillAsDescribed(const QJsonObject &descriptor, const QString &path)
{
    const QJsonValue size = descriptor.value(QStringLiteral("size"));
    const QJsonValue modified = descriptor.value(QStringLiteral("modified"));
    if (size.isUndefined() && modified.isUndefined())
        return true;
    const FileStamp now = fileStampOf(path);
    return now.exists && (size.isUndefined() || wholeNumber(size, -1.0) == now.size)
           && (modified.isUndefined() || wholeNumber(modified, -1.0) == modifiedMs(now));
}

media::RawPcmFormat rawFormatFromJson(const QJsonObject &object)
{
    media::RawPcmFormat format;
    format.sampleRate = object.value(QStringLiteral("sampleRate")).toInt(44100);
    format.channels = object.value(QStringLiteral("channels")).toInt(2);
    format.sampleType = object.value(QStringLiteral("format")).toInt(media::SampleS16);
    format.bigEndian = object.value(QStringLiteral("bigEndian")).toBool(false);
    format.headerBytes = wholeNumber(object.value(QStringLiteral("offset")), 0.0);
    return format;
}

} // namespace

// A file moved or copied into this process's folder for a new block; undone when the
// block cannot be made, so a failed recovery never leaves a user's audio where the
// folder's clean-up would delete it.
struct BlockStoreImpl::TakeOver {
    enum class Move { None, Renamed, Copied };
    Move move = Move::None;
    QString from;
    QString to;

    void undo() const
    {
        if (move == Move::Copied) {
            QFile::remove(to);
        } else if (move == Move::Renamed && !QFile::rename(to, from) && QFile::copy(to, from)) {
            QFile::remove(to);
        }
    }
};

QJsonObject BlockStoreImpl::descriptor(core::Id block) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_blocks.value(block);
    if (!entry)
        return QJsonObject();
    QJsonObject object{{QStringLiteral("id"), double(entry->id)},
                       {QStringLiteral("kind"), detail::kindName(*entry)},
                       {QStringLiteral("path"), entry->path},
                       {QStringLiteral("frames"), double(entry->frames)},
                       {QStringLiteral("channels"), entry->channels},
                       {QStringLiteral("sampleRate"), entry->sampleRate}};
    if (!entry->originalPath.isEmpty())
        object.insert(QStringLiteral("originalPath"), entry->originalPath);
    // A take and a preserved copy share the kind name; only the flag tells them apart.
    if (!entry->blockFile && entry->kind == BlockKind::Recording)
        object.insert(QStringLiteral("recorded"), true);
    if (entry->raw)
        object.insert(QStringLiteral("raw"), rawFormatToJson(entry->rawFormat));
    if (!entry->owned && entry->stamp.exists) {
        object.insert(QStringLiteral("size"), double(entry->stamp.size));
        object.insert(QStringLiteral("modified"), double(modifiedMs(entry->stamp)));
    }
    return object;
}

core::Id BlockStoreImpl::fromDescriptor(const QJsonObject &descriptor, QString *error)
{
    const QString kind = descriptor.value(QStringLiteral("kind")).toString();
    const QString path = descriptor.value(QStringLiteral("path")).toString();
    const qint64 frames = wholeNumber(descriptor.value(QStringLiteral("frames")), 0.0);
    const int channels = descriptor.value(QStringLiteral("channels")).toInt(0);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (error)
            *error = detail::blockStoreText("The audio \"%1\" is gone.").arg(QDir::toNativeSeparators(path));
        return 0;
    }
    if ((kind == kFile || kind == kRaw) && !stillAsDescribed(descriptor, path)) {
        if (error)
            *error = detail::changedSinceEditsText(path);
        return 0;
    }
    QString readPath = path;
    TakeOver takeOver;
    if ((kind == kTemp || kind == kRecording || kind == kPreserved) && !takeOverFile(kind, &readPath, &takeOver, error))
        return 0;
    const core::Id id = blockOfKind(kind, readPath, descriptor, error);
    if (id == 0) {
        takeOver.undo();
        return 0;
    }
    const model::BlockInfo made = info(id);
    if (made.frames == frames && made.channels == channels)
        return id;
    // A block that others hold stays as it is; one made here goes again, without its file.
    dropUnheld(id, FileFate::Kept);
    takeOver.undo();
    if (error)
        *error = detail::changedSinceEditsText(takeOver.move == TakeOver::Move::None ? made.path : takeOver.from);
    return 0;
}

core::Id BlockStoreImpl::blockOfKind(const QString &kind, const QString &path, const QJsonObject &descriptor,
                                     QString *error)
{
    if (kind == kTemp)
        return adoptBlockFile(path, BlockKind::Temp, error);
    if (kind == kRecording)
        return adoptBlockFile(path, BlockKind::Recording, error);
    if (kind == kRaw)
        return importRaw(path, rawFormatFromJson(descriptor.value(QStringLiteral("raw")).toObject()), error);
    if (kind == kPreserved) {
        const bool recorded = descriptor.value(QStringLiteral("recorded")).toBool(false);
        return makeOwnedFileBlock(path, recorded ? BlockKind::Recording : BlockKind::File,
                                  detail::blockStoreText("The file could not be opened as audio."), error);
    }
    if (kind == kFile)
        return importFile(path, error, nullptr);
    if (error)
        *error = detail::blockStoreText("Unknown kind of audio block \"%1\".").arg(kind);
    return 0;
}

bool BlockStoreImpl::takeOverFile(const QString &kind, QString *path, TakeOver *takeOver, QString *error)
{
    const QString file = pathKey(*path);
    const QFileInfo fileInfo(file);
    const QString folderKey = pathKey(fileInfo.absolutePath());
    const auto refuse = [&] {
        if (error) {
            *error = detail::blockStoreText("The temporary audio \"%1\" could not be taken over.")
                         .arg(QDir::toNativeSeparators(*path));
        }
        return false;
    };
    const QString ownFolder = tempFolderPath();
    if (!ownFolder.isEmpty() && folderKey == pathKey(ownFolder)) {
        // Already in this process's folder; but a file has one owning block at most, or
        // dropping one block would delete the other's audio.
        if (ownedByBlock(file))
            return refuse();
        *path = file;
        return true;
    }
    // Only what an ended process left in its own folder under this root is taken: a
    // descriptor naming any other file must not make this store own (and later delete) it.
    if (fileInfo.isSymLink() || !fileInfo.isFile() || !isStaleTempFolder(folderKey))
        return refuse();
    const QString suffix = kind == kPreserved ? QStringLiteral(".orig.") + fileInfo.suffix() : QStringLiteral(".cvblk");
    const QString target = newBlockPath(suffix);
    if (target.isEmpty())
        return refuse();
    if (QFile::rename(file, target))
        takeOver->move = TakeOver::Move::Renamed;
    else if (QFile::copy(file, target))
        takeOver->move = TakeOver::Move::Copied;
    else
        return refuse();
    takeOver->from = file;
    takeOver->to = target;
    *path = target;
    return true;
}

bool BlockStoreImpl::isStaleTempFolder(const QString &folderKey) const
{
    const QStringList stale = media::TempFolder::staleFolders(m_root);
    return std::any_of(stale.cbegin(), stale.cend(), [&](const QString &folder) { return pathKey(folder) == folderKey; });
}

bool BlockStoreImpl::ownedByBlock(const QString &fileKey) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_blocks.cbegin(), m_blocks.cend(),
                       [&](const auto &entry) { return entry->owned && entry->path == fileKey; });
}

} // namespace cv::services
