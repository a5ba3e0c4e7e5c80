/*
 * Builds little- and big-endian integers, chunks and whole RIFF files as byte arrays that can be
 * joined with +, with sizes that may be stated wrongly on purpose, and moves such bytes to and
 * from disk.
 */
#pragma once

// Byte builders for crafting container files inside the media tests.

#include "support/ExternalTools.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace cv::test {

// Keeps the low 16 bits only; higher ones are dropped silently.
inline QByteArray le16(uint32_t v)
{
    const char bytes[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    return QByteArray(bytes, 2);
}
inline QByteArray le32(uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}
inline QByteArray le64(uint64_t v)
{
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}
inline QByteArray be16(uint32_t v)
{
    const char bytes[2] = {char((v >> 8) & 0xFF), char(v & 0xFF)};
    return QByteArray(bytes, 2);
}
inline QByteArray be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// A RIFF chunk: id, little-endian size (the body's unless `statedSize` is given), body, pad byte when odd.
inline QByteArray riffChunk(const QByteArray &id, const QByteArray &body, int64_t statedSize = -1, bool pad = true)
{
    // A stated size of 0 is written as such; only negative values select the body's size. Padding
    // follows the real body.
    QByteArray out = id + le32(uint32_t(statedSize >= 0 ? statedSize : body.size())) + body;
    if (pad && body.size() % 2)
        out.append('\0');
    return out;
}

inline QByteArray aiffChunk(const QByteArray &id, const QByteArray &body, int64_t statedSize = -1)
{
    QByteArray out = id + be32(uint32_t(statedSize >= 0 ? statedSize : body.size())) + body;
    if (body.size() % 2)
        out.append('\0');
    return out;
}

// A 16-byte PCM fmt body.
inline QByteArray fmtBody(int tag, int channels, uint32_t rate, int bits, int blockAlign = 0)
{
    // Bits round up to whole bytes: 2 channels of 12 bits give 2 * 2 = 4.
    if (blockAlign == 0)
        blockAlign = channels * ((bits + 7) / 8);
    return le16(uint32_t(tag)) + le16(uint32_t(channels)) + le32(rate) + le32(rate * uint32_t(blockAlign))
        + le16(uint32_t(blockAlign)) + le16(uint32_t(bits));
}

inline QByteArray riffFile(const QByteArray &chunks, const QByteArray &magic = "RIFF")
{
    // The 4 extra bytes are the "WAVE" tag, so 24 bytes of chunks state 28.
    return magic + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array.
inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace cv::test
