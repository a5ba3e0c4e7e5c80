/*
 * Keeps computed peaks on disk so that an unchanged source file need not be scanned again. The
 * path, size and modification time of a source are hashed into the name of its peak file; load
 * looks that file up, checks it and marks it as used. When load finds nothing, request hands out a
 * job whose completion writes the file and then prunes the folder. writePeakFile and readPeakFile
 * share one fixed little-endian layout: a 64-byte header, then the float values of the three
 * levels.
 */
#include "media/PeakCache.h"

#include "media/AtomicWrite.h"
#include "media/AudioReader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace cv::media {

namespace {

constexpr qint64 kHeaderBytes = 64;
constexpr char kMagic[4] = {'C', 'V', 'P', 'K'};
constexpr quint32 kVersion = 1;
constexpr int kMaxChannels = 8;

// Bytes of the three levels of C channels and F frames, or -1 when the figure does not fit
// in 64 bits (a hostile header): computed before anything is allocated for it.
qint64 levelBytes(qint64 channels, qint64 frames)
{
    qint64 buckets = 0;
    for (qint64 size : PeakData::bucketFrames) {
        // Rounds up by the remainder; adding size - 1 first could overflow for a frame count near
        // the 64-bit limit.
        const qint64 n = frames / size + (frames % size != 0 ? 1 : 0);
        if (__builtin_add_overflow(buckets, n, &buckets))
            return -1;
    }
    qint64 bytes = 0;
    // With at most 8 channels the factor is at most 96, so only its product with the bucket count
    // can overflow. One channel of 70000 frames has 274 + 18 + 2 = 294 buckets of three floats
    // each, so 3528 bytes.
    if (__builtin_mul_overflow(buckets, channels * 3 * qint64(sizeof(float)), &bytes))
        return -1;
    return bytes;
}

QString peakPath(const QString &folder, const PeakFileKey &key)
{
    return folder + QLatin1Char('/') + peakFileName(key);
}

} // namespace

PeakFileKey peakFileKey(const QString &path)
{
    const QFileInfo info(path);
    return {info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString peakFileName(const PeakFileKey &key)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.path.toUtf8());
    hash.addData(QByteArray::number(key.size));
    hash.addData(QByteArray::number(key.modified));
    return QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".cvpk");
}

std::shared_ptr<PeakData> readPeakFile(const QString &file, qint64 expectedSize, qint64 expectedModified)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return nullptr;
    char header[kHeaderBytes];
    if (in.read(header, kHeaderBytes) != kHeaderBytes)
        return nullptr;
    const uchar *p = reinterpret_cast<const uchar *>(header);
    const qint32 channels = qFromLittleEndian<qint32>(p + 8);
    const qint64 frames = qFromLittleEndian<qint64>(p + 16);
    // These checks come before levelBytes, which relies on a channel count from 1 to 8 and on
    // frames not being negative. The level count and bucket sizes must equal the ones
    // writePeakFile stores.
    if (std::memcmp(p, kMagic, 4) != 0 || qFromLittleEndian<quint32>(p + 4) != kVersion
        || qFromLittleEndian<quint32>(p + 40) != 3 || qFromLittleEndian<quint32>(p + 44) != 256
        || qFromLittleEndian<quint32>(p + 48) != 4096 || qFromLittleEndian<quint32>(p + 52) != 65536
        || channels < 1 || channels > kMaxChannels || frames < 0)
        return nullptr;
    if (expectedSize >= 0 && qFromLittleEndian<qint64>(p + 24) != expectedSize)
        return nullptr;
    if (expectedModified >= 0 && qFromLittleEndian<qint64>(p + 32) != expectedModified)
        return nullptr;
    // The size the header implies is checked against the file before the levels are made,
    // so a damaged frame count cannot ask for more memory than the file could fill.
    const qint64 bytes = levelBytes(channels, frames);
    // The comparison with in.size() - kHeaderBytes comes first so that kHeaderBytes + bytes in the
    // last test cannot overflow. A truncated file and one with extra bytes are both rejected.
    if (bytes < 0 || bytes > in.size() - kHeaderBytes || in.size() != kHeaderBytes + bytes)
        return nullptr;
    auto data = std::make_shared<PeakData>(channels, frames, qFromLittleEndian<qint32>(p + 12));
    for (PeakData::Level &level : data->levels) {
        const qint64 n = qint64(level.values.size() * sizeof(float));
        if (n > 0 && in.read(reinterpret_cast<char *>(level.values.data()), n) != n)
            return nullptr;
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            for (float &v : level.values)
                v = qFromLittleEndian(v);
        }
    }
    data->setMissingRanges({});
    return data;
}

bool writePeakFile(const PeakData &data, const QString &file, qint64 sourceSize, qint64 sourceModified,
                   QString *error)
{
    if (!data.isComplete()) {
        if (error)
            *error = QStringLiteral("The peaks are not complete.");
        return false;
    }
    // Bytes 56 to 63 stay zero. The offsets below are the ones readPeakFile uses, so a change of
    // layout has to be made on both sides, together with a new kVersion.
    QByteArray header(kHeaderBytes, '\0');
    uchar *p = reinterpret_cast<uchar *>(header.data());
    std::memcpy(p, kMagic, 4);
    qToLittleEndian<quint32>(kVersion, p + 4);
    qToLittleEndian<qint32>(data.channels, p + 8);
    qToLittleEndian<qint32>(data.sampleRate, p + 12);
    qToLittleEndian<qint64>(data.frames, p + 16);
    qToLittleEndian<qint64>(sourceSize, p + 24);
    qToLittleEndian<qint64>(sourceModified, p + 32);
    qToLittleEndian<quint32>(3, p + 40);
    qToLittleEndian<quint32>(256, p + 44);
    qToLittleEndian<quint32>(4096, p + 48);
    qToLittleEndian<quint32>(65536, p + 52);

    QDir().mkpath(QFileInfo(file).absolutePath());
    AtomicWrite out(file);
    QString why;
    bool ok = out.begin(&why) && out.write(header, &why);
    for (const PeakData::Level &level : data.levels) {
        if (!ok)
            break;
        const qint64 n = qint64(level.values.size() * sizeof(float));
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            std::vector<float> values = level.values;
            for (float &v : values)
                v = qToLittleEndian(v);
            ok = out.write(reinterpret_cast<const char *>(values.data()), n, &why);
        } else {
            ok = out.write(reinterpret_cast<const char *>(level.values.data()), n, &why);
        }
    }
    if (!ok || !out.commit(&why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

qint64 prunePeakFiles(const QString &folder, qint64 limitBytes)
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.cvpk")}, QDir::Files,
                                                           QDir::Time | QDir::Reversed);
    // The list runs from oldest to newest. With sizes 40, 30 and 30 and a limit of 65, the total
    // of 100 drops to 60 after the first removal, and 40 is returned. A file that cannot be
    // removed stays in the total, so the next one goes instead.
    qint64 total = 0;
    for (const QFileInfo &f : files)
        total += f.size();
    qint64 removed = 0;
    for (const QFileInfo &f : files) {
        if (total <= limitBytes)
            break;
        if (QFile::remove(f.absoluteFilePath())) {
            total -= f.size();
            removed += f.size();
        }
    }
    return removed;
}

PeakCache::PeakCache(const QString &folder, qint64 limitBytes, FolderMaker makeFolder)
    : m_folder(QDir(folder).absolutePath())
    , m_makeFolder(std::move(makeFolder))
    , m_limit(limitBytes)
{
}

void PeakCache::setLimit(qint64 bytes)
{
    m_limit = bytes;
}

std::shared_ptr<PeakData> PeakCache::load(const QString &path)
{
    const PeakFileKey key = peakFileKey(path);
    std::lock_guard lock(m_mutex);
    const QString file = peakPath(m_folder, key);
    std::shared_ptr<PeakData> data = readPeakFile(file, key.size, key.modified);
    if (data) {
        // ReadWrite opens the file without truncating it, which WriteOnly alone would do. If the
        // time cannot be set the peaks are still returned, and the file merely looks older to
        // pruning.
        QFile touch(file);
        if (touch.open(QIODevice::ReadWrite))
            touch.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    }
    return data;
}

std::unique_ptr<PeakBuildJob> PeakCache::request(const QString &path)
{
    if (std::shared_ptr<PeakData> data = load(path))
        return std::make_unique<PeakBuildJob>(std::move(data));
    // The key is taken before the job opens the source. If the file changes during the build, the
    // peaks are saved under the old size and time, and later requests do not pick them up.
    const PeakFileKey key = peakFileKey(path);
    const QString folder = m_folder;
    const qint64 limit = m_limit.load();
    auto factory = [path](QString *error) -> std::unique_ptr<core::AudioSource> {
        return openSource(path, RateRequest{0, 2}, error);
    };
    // The callbacks hold copies rather than this, so they do not need the cache to exist when the
    // build ends. limit is the value at the time of the request.
    auto completion = [key, folder, limit, makeFolder = m_makeFolder](const PeakData &data) {
        // A failed save loses only the cache file: the peaks are still handed out.
        if ((!makeFolder || makeFolder(folder))
            && writePeakFile(data, peakPath(folder, key), key.size, key.modified, nullptr))
            prunePeakFiles(folder, limit);
    };
    return std::make_unique<PeakBuildJob>(std::move(factory), nullptr, std::move(completion));
}

} // namespace cv::media
