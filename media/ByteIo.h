/*
 * Converts integers to and from little-endian and big-endian bytes by shifting, so results do not
 * depend on the machine's own byte order. The readers assemble a value from a pointer, the put
 * functions append to the end of an array, and the Bytes functions return a new array. Wider forms
 * are mostly built from narrower ones.
 */
#pragma once

// Inline helpers of the media code for numbers stored in file bytes. Callers check
// bounds before they read; nothing here looks past the pointer it is given.

#include <QByteArray>

#include <cstdint>

namespace cv::media::bytes {

inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a byte of 128 or more
    // shifted by 24 would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const uint8_t *p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
inline uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t be24(const uint8_t *p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]); }
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t be64(const uint8_t *p) { return (uint64_t(be32(p)) << 32) | uint64_t(be32(p + 4)); }

inline const uint8_t *data(const QByteArray &a) { return reinterpret_cast<const uint8_t *>(a.constData()); }

// Only the low 16 bits of v are stored; higher bits are dropped.
inline void putLe16(QByteArray &out, uint32_t v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
inline void putLe32(QByteArray &out, uint32_t v)
{
    // The low half goes first: 0x12345678 is stored as 78 56 34 12.
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}
inline void putLe64(QByteArray &out, uint64_t v)
{
    putLe32(out, uint32_t(v));
    putLe32(out, uint32_t(v >> 32));
}
inline void putBe16(QByteArray &out, uint32_t v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}
inline void putBe32(QByteArray &out, uint32_t v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

inline QByteArray le32Bytes(uint32_t v)
{
    QByteArray a;
    putLe32(a, v);
    return a;
}
inline QByteArray le64Bytes(uint64_t v)
{
    QByteArray a;
    putLe64(a, v);
    return a;
}
inline QByteArray be32Bytes(uint32_t v)
{
    QByteArray a;
    putBe32(a, v);
    return a;
}

} // namespace cv::media::bytes
