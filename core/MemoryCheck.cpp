/*
 * Weighs the size of float buffers against memory. bytesNeeded turns channels, frames and copies
 * into bytes, and audioFitsInMemory compares that with what availableMemoryBytes reports at the
 * moment. On failure audioMemoryText works out both figures again, so the amount in the message
 * may differ slightly from the one that decided. rendersWhole uses neither and compares with the
 * fixed budget.
 */
#include "core/MemoryCheck.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace cv::core {

namespace {

// Bytes needed, or -1 when the count does not fit in 63 bits.
qint64 bytesNeeded(int channels, Frames frames, int copies)
{
    if (channels <= 0 || frames <= 0 || copies <= 0)
        return 0;
    const qint64 limit = std::numeric_limits<qint64>::max();
    const qint64 perFrame = qint64(channels) * qint64(sizeof(float)) * copies;
    // Dividing the limit tests for overflow before the multiplication below could cause it.
    if (frames > limit / perFrame)
        return -1;
    return frames * perFrame;
}

QString megabytes(qint64 bytes)
{
    // Rounds up to whole megabytes of 1000000 bytes, so 1 byte reads "1" and 1000001 bytes read
    // "2".
    return QString::number((bytes + 999999) / 1000000);
}

} // namespace

qint64 availableMemoryBytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        // Read whole: the file reports a size of 0, so line-wise reads are unreliable.
        const QList<QByteArray> lines = meminfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            bool ok = false;
            // Skips the 13 characters of the label and takes the first word after it:
            // "MemAvailable: 2048 kB" gives 2048, returned as 2097152 bytes. An unreadable number
            // falls through to sysconf below.
            const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok)
                return kib * 1024;
        }
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return qint64(pages) * qint64(pageSize);
    return -1;
}

QString audioMemoryText(int channels, Frames frames, int copies)
{
    const qint64 needed = bytesNeeded(channels, frames, copies);
    const qint64 available = availableMemoryBytes();
    const QString neededText = needed < 0 ? QCoreApplication::translate("cv::core::MemoryCheck", "more memory than can be addressed")
                                          : QCoreApplication::translate("cv::core::MemoryCheck", "%1 MB").arg(megabytes(needed));
    if (available < 0)
        return QCoreApplication::translate("cv::core::MemoryCheck",
                                           "The range is too long to process in memory: %1 channels of %2 frames "
                                           "need %3. Process a shorter range.")
            .arg(channels)
            .arg(frames)
            .arg(neededText);
    return QCoreApplication::translate("cv::core::MemoryCheck",
                                       "The range is too long to process in memory: %1 channels of %2 frames need "
                                       "%3, but only %4 MB are available. Process a shorter range.")
        .arg(channels)
        .arg(frames)
        .arg(neededText)
        .arg(megabytes(available));
}

bool rendersWhole(int channels, Frames frames, double copies)
{
    // Computed in double, so huge counts cannot overflow an integer. Copies below 1 count as 1.
    // Stereo with one copy takes 8 bytes a frame, so 33554432 frames just reach the budget and
    // still pass.
    return double(std::max(channels, 0)) * double(std::max<Frames>(frames, 0)) * double(sizeof(float))
               * std::max(copies, 1.0)
           <= double(kWholeRangeBudgetBytes);
}

bool audioFitsInMemory(int channels, Frames frames, int copies, QString *error)
{
    const qint64 needed = bytesNeeded(channels, frames, copies);
    if (needed == 0)
        return true;
    const qint64 available = availableMemoryBytes();
    // A negative need means the count overflowed and never fits; a negative available means
    // unknown and does not block the request.
    const bool fits = needed > 0 && qulonglong(needed) <= qulonglong(std::numeric_limits<size_t>::max())
                      && (available < 0 || needed <= available);
    if (!fits && error)
        *error = audioMemoryText(channels, frames, copies);
    return fits;
}

} // namespace cv::core
