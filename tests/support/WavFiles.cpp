/*
 * Builds a whole WAV image in memory, a 44-byte header and then the interleaved samples, and
 * writes it out in one call. Numbers pass through two helpers that make them little-endian on any
 * host.
 */
#include "support/WavFiles.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace cv::test {

namespace {

void append32(QByteArray &bytes, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), 4);
}

void append16(QByteArray &bytes, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), 2);
}

} // namespace

bool writeFloatWav(const QString &path, const std::vector<std::vector<float>> &channels, int sampleRate)
{
    const quint16 count = quint16(channels.size());
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    // Four bytes a sample: 2 channels of 100 frames give 800, so the RIFF size below is 836, the
    // file's 844 bytes less the first 8.
    const quint32 dataBytes = quint32(frames * count * 4);
    QByteArray bytes("RIFF");
    append32(bytes, 36 + dataBytes);
    bytes.append("WAVEfmt ");
    append32(bytes, 16);
    append16(bytes, 3); // IEEE float
    append16(bytes, count);
    append32(bytes, quint32(sampleRate));
    append32(bytes, quint32(sampleRate) * count * 4);
    append16(bytes, quint16(count * 4));
    append16(bytes, 32);
    bytes.append("data");
    append32(bytes, dataBytes);
    for (size_t i = 0; i < frames; ++i) {
        for (const std::vector<float> &channel : channels) {
            quint32 raw = 0;
            // Copies the float's bits unchanged, with no clipping. The first channel set the frame
            // count, so a shorter one would be read past its end.
            std::memcpy(&raw, &channel[i], 4);
            append32(bytes, raw);
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace cv::test
