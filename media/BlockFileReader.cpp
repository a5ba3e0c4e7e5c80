#include "media/BlockFileReader.h"

#include "media/NativeFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace cv::media {

namespace {

// Bytes read through the mapping before its pages are given back.
constexpr qint64 kResidentBytes = qint64(64) << 20;
// Reads of at least this many frames of a channel are copied by the system.
constexpr qint64 kCopiedReadFrames = 4096;

} // namespace

std::unique_ptr<BlockFileReader> BlockFileReader::open(const QString &path, QString *error)
{
    const QString name = QFileInfo(path).fileName();
    std::unique_ptr<BlockFileReader> reader(new BlockFileReader);
    QFile &file = reader->m_file;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QCoreApplication::translate("cv::media", "Cannot open %1: %2").arg(name, file.errorString());
        return nullptr;
    }
    const auto incomplete = [&] {
        if (error)
            *error = QCoreApplication::translate("cv::media", "%1 is not a complete audio block.").arg(name);
        return nullptr;
    };
    // The header is checked against the file's size before anything is mapped, so the
    // mapping is known to hold every chunk the header promises.
    const qint64 size = file.size();
    char header[detail::kBlockHeaderBytes];
    if (size < detail::kBlockHeaderBytes || file.read(header, detail::kBlockHeaderBytes) != detail::kBlockHeaderBytes)
        return incomplete();
    quint32 chunk = 0;
    if (!detail::checkBlockHeader(header, size, &reader->m_info, &chunk))
        return incomplete();
    reader->m_map = file.map(0, size);
    if (!reader->m_map) {
        if (error)
            *error = QCoreApplication::translate("cv::media", "Cannot open %1: %2").arg(name, file.errorString());
        return nullptr;
    }
    // A file replaced between the check and the mapping is checked once more on the mapping.
    if (!detail::checkBlockHeader(reinterpret_cast<const char *>(reader->m_map), size, &reader->m_info, &chunk))
        return incomplete();
    reader->m_mapSize = size;
    reader->m_chunk = chunk;
    return reader;
}

BlockFileReader::~BlockFileReader()
{
    if (m_map)
        m_file.unmap(const_cast<uchar *>(m_map));
    m_file.close();
}

bool BlockFileReader::read(core::Frames start, core::Frames frames, float *const *out)
{
    const core::Frames total = m_info.frames;
    const core::Frames first = std::max<core::Frames>(start, 0);
    // min(start + frames, total) without overflowing for extreme requests.
    const bool pastEnd = frames > 0 && start > total - frames;
    const core::Frames end = pastEnd ? total : start + std::max<core::Frames>(frames, 0);
    if (start < 0 || pastEnd || first >= end) {
        for (int c = 0; c < m_info.channels; ++c)
            std::fill(out[c], out[c] + std::max<core::Frames>(frames, 0), 0.0f);
        if (first >= end)
            return true;
    }
    const float *samples = reinterpret_cast<const float *>(m_map + detail::kBlockHeaderBytes);
    const qint64 chunkSamples = qint64(m_info.channels) * m_chunk;
#if defined(Q_OS_UNIX)
    const int fd = m_file.handle();
#endif
    qint64 mapped = 0; // bytes read through the mapping, whose pages stay resident
    for (core::Frames p = first; p < end;) {
        const qint64 k = p / m_chunk;
        const qint64 f = p % m_chunk;
        const qint64 n = std::min(end - p, m_chunk - f);
        for (int c = 0; c < m_info.channels; ++c) {
            const qint64 at = k * chunkSamples + c * m_chunk + f;
            const size_t bytes = size_t(n) * sizeof(float);
#if defined(Q_OS_UNIX)
            // A long read copied by the system costs less than touching the mapping's
            // pages one by one; the mapping stays for what the file cannot give.
            if (n >= kCopiedReadFrames && fd >= 0
                && ::pread(fd, out[c] + (p - start), bytes, off_t(detail::kBlockHeaderBytes + at * qint64(sizeof(float))))
                       == ssize_t(bytes))
                continue;
#endif
            std::memcpy(out[c] + (p - start), samples + at, bytes);
            mapped += qint64(bytes);
        }
        p += n;
    }
    // Mapped pages once read stay resident and count as the process's memory however long
    // ago they were read: given back every so often, the pages of a block read through once
    // (an export, a mixdown) do not add up to its size.
    if (mapped > 0 && m_readSinceRelease.fetch_add(mapped, std::memory_order_relaxed) + mapped >= kResidentBytes) {
        m_readSinceRelease.store(0, std::memory_order_relaxed);
        releaseMappedPages(m_map, m_mapSize);
    }
    return true;
}

} // namespace cv::media
