#pragma once

// Fixtures of the services tests: environment overrides and small audio files written
// byte by byte, so that what a test expects does not come from the code under test.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"

QT_BEGIN_NAMESPACE
// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace cv::test {

// The 16-bit sample a test writes for channel c at frame f: a ramp that differs per
// channel and per frame, so a read at a wrong offset or from a wrong channel shows.
inline int16_t rampSample(int channel, int64_t frame, int seed = 0)
{
    return int16_t(((frame * 7 + channel * 1000 + seed * 131) % 20000) - 10000);
}

// A canonical 44-byte-header PCM WAV of 16-bit ramp samples.
inline QByteArray wav16Bytes(int channels, int sampleRate, int64_t frames, int seed = 0)
{
    const uint32_t dataBytes = uint32_t(frames * channels * 2);
    QByteArray bytes;
    auto le16 = [&](uint16_t v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    auto le32 = [&](uint32_t v) { le16(uint16_t(v & 0xffff)); le16(uint16_t(v >> 16)); };
    bytes.append("RIFF");
    le32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(uint16_t(channels));
    le32(uint32_t(sampleRate));
    le32(uint32_t(sampleRate * channels * 2));
    le16(uint16_t(channels * 2));
    le16(16);
    bytes.append("data");
    le32(dataBytes);
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            le16(uint16_t(rampSample(c, f, seed)));
    return bytes;
}

inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline bool writeWav16(const QString &path, int channels, int sampleRate, int64_t frames, int seed = 0)
{
    return writeFileBytes(path, wav16Bytes(channels, sampleRate, frames, seed));
}

inline QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace cv::test
