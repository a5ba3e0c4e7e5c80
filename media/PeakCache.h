#pragma once

#include "media/PeakBuildJob.h"
#include "media/PeakData.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace cv::media {

// The identity of a source file at the time peaks were asked for: a file that changes
// size or modification time maps to another peak file.
struct PeakFileKey {
    QString path;       // absolute
    qint64 size = 0;    // bytes
    qint64 modified = 0; // ms since 1970-01-01 UTC
};

// A folder of peak files (".cvpk") of audio files, pruned to a byte limit with the least
// recently used files going first. Not a QObject; one per owner.
class PeakCache
{
public:
    // `makeFolder`, when given, makes the folder before a peak file is saved (false: none is
    // saved), for an owner that keeps the record of the folders it makes.
    using FolderMaker = std::function<bool(const QString &folder)>;
    PeakCache(const QString &folder, qint64 limitBytes, FolderMaker makeFolder = {});

    const QString &folder() const { return m_folder; }
    qint64 limit() const { return m_limit.load(); }
    // Requests made afterwards use the new limit.
    void setLimit(qint64 bytes);

    // A finished job with the peaks of a valid peak file, or a job building them from
    // the file (and saving them as a peak file when done). Never null.
    std::unique_ptr<PeakBuildJob> request(const QString &path);
    // The complete peaks of a valid peak file of that source, or null. A peak file that
    // is used gets the current time, which makes pruning least-recently-used.
    std::shared_ptr<PeakData> load(const QString &path);

private:
    QString m_folder;
    FolderMaker m_makeFolder;
    std::atomic<qint64> m_limit;
    std::mutex m_mutex; // serialises load
};

// The key of a path as it is now.
PeakFileKey peakFileKey(const QString &path);
// SHA-1 of the path's UTF-8 bytes, then size and time in decimal, as 40 hex digits + ".cvpk".
QString peakFileName(const PeakFileKey &key);
// Complete peaks from a peak file, or null when it is missing, damaged or of another
// source state. A negative expected value skips that comparison.
std::shared_ptr<PeakData> readPeakFile(const QString &file, qint64 expectedSize, qint64 expectedModified);
// Saves complete peaks atomically, creating the folder when needed.
bool writePeakFile(const PeakData &data, const QString &file, qint64 sourceSize, qint64 sourceModified,
                   QString *error = nullptr);
// Removes the oldest peak files of the folder until it holds at most limitBytes; returns
// the bytes removed.
qint64 prunePeakFiles(const QString &folder, qint64 limitBytes);

} // namespace cv::media
