/*
 * Builds and checks the 64-byte header of a block file, and writes whole files by driving a
 * BlockFileWriter. blockHeader and checkBlockHeader mirror each other, so a field moved in one
 * must move in the other. Both writeBlockFile functions call open, append and finish in that
 * order. They discard the file themselves after a failed append or a cancel, while open and finish
 * do their own cleaning up when they fail.
 */
#include "media/BlockFile.h"

#include "media/BlockFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cv::media {

namespace detail {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'B', 'K'};
constexpr quint32 kVersion = 1;
constexpr quint32 kCompleteFlag = 1;

} // namespace

QByteArray blockHeader(int channels, int sampleRate, core::Frames frames, bool complete)
{
    // Bytes 32 to 63 are not assigned below and stay zero from this fill.
    QByteArray header(kBlockHeaderBytes, '\0');
    uchar *p = reinterpret_cast<uchar *>(header.data());
    std::memcpy(p, kMagic, 4);
    qToLittleEndian<quint32>(kVersion, p + 4);
    qToLittleEndian<qint32>(channels, p + 8);
    qToLittleEndian<qint32>(sampleRate, p + 12);
    qToLittleEndian<qint64>(frames, p + 16);
    qToLittleEndian<quint32>(kBlockChunkFrames, p + 24);
    qToLittleEndian<quint32>(complete ? kCompleteFlag : 0u, p + 28);
    return header;
}

bool checkBlockHeader(const char *header, qint64 fileSize, BlockFileInfo *info, quint32 *chunk)
{
    const uchar *p = reinterpret_cast<const uchar *>(header);
    if (std::memcmp(p, kMagic, 4) != 0 || qFromLittleEndian<quint32>(p + 4) != kVersion)
        return false;
    // A file whose writer never reached finish still carries flag 0 and is refused here. Only this
    // one bit is tested; other bits are ignored.
    if (!(qFromLittleEndian<quint32>(p + 28) & kCompleteFlag))
        return false;
    const qint32 channels = qFromLittleEndian<qint32>(p + 8);
    const qint64 frames = qFromLittleEndian<qint64>(p + 16);
    const quint32 chunkFrames = qFromLittleEndian<quint32>(p + 24);
    // Refusing a zero chunk length here keeps the division below defined, and the channel limit
    // keeps the bytes per frame at 32 or less.
    if (channels < 1 || channels > kBlockMaxChannels || frames < 0 || chunkFrames == 0)
        return false;
    // 64 + channels x (frames rounded up to whole chunks) x 4, refused when it cannot be
    // represented: such a header describes no file that can exist.
    const qint64 chunks = frames / chunkFrames + (frames % chunkFrames != 0 ? 1 : 0);
    // For 2 channels, 20000 frames and chunks of 16384: 2 chunks make 32768 frames, times 8 bytes
    // is 262144, plus the header 262208 bytes.
    qint64 needed = 0;
    if (__builtin_mul_overflow(chunks, qint64(chunkFrames), &needed)
        || __builtin_mul_overflow(needed, qint64(channels) * qint64(sizeof(float)), &needed)
        || __builtin_add_overflow(needed, kBlockHeaderBytes, &needed))
        return false;
    // A longer file passes; bytes after the last chunk are ignored.
    if (fileSize < needed)
        return false;
    // The outputs are filled only after every check has passed, so a refused header leaves them as
    // they were.
    if (info) {
        info->channels = channels;
        info->sampleRate = qFromLittleEndian<qint32>(p + 12);
        info->frames = frames;
    }
    if (chunk)
        *chunk = chunkFrames;
    return true;
}

} // namespace detail

namespace {

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString cannotWrite(const QString &path)
{
    return QCoreApplication::translate("cv::media", "Cannot write %1.").arg(fileNameOf(path));
}

void setBlockFileError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool probeBlockFile(const QString &path, BlockFileInfo *info)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char header[detail::kBlockHeaderBytes];
    // A file shorter than the header gives a short read and is refused before any field is looked
    // at.
    if (file.read(header, detail::kBlockHeaderBytes) != detail::kBlockHeaderBytes)
        return false;
    return detail::checkBlockHeader(header, file.size(), info, nullptr);
}

bool writeBlockFile(const QString &path, const core::AudioBuffer &buffer, int sampleRate, QString *error)
{
    BlockFileWriter writer;
    if (!writer.open(path, buffer.channels, sampleRate, error))
        return false;
    if (!writer.append(buffer)) {
        writer.discard();
        setBlockFileError(error, cannotWrite(path));
        return false;
    }
    // No discard is needed after this call, because finish deletes the file itself when it fails.
    return writer.finish(error);
}

bool writeBlockFile(const QString &path, core::AudioSource &source, core::Frames start, core::Frames frames,
                    const std::function<void(double)> &progress, const std::atomic<bool> *cancel, QString *error)
{
    BlockFileWriter writer;
    const int channels = source.channelCount();
    // Opening comes before the buffers are sized, since it refuses channel counts outside 1 to 8.
    if (!writer.open(path, channels, source.sampleRate(), error))
        return false;
    // Four chunks of 16384 frames, so every full piece ends on a chunk boundary and leaves nothing
    // held in the writer.
    constexpr core::Frames kPiece = 65536;
    std::vector<float> samples(static_cast<size_t>(channels) * kPiece);
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = samples.data() + size_t(c) * kPiece;
    for (core::Frames offset = 0; offset < frames; offset += kPiece) {
        // Relaxed order is enough, as the flag guards no other data.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            writer.discard();
            setBlockFileError(error, QCoreApplication::translate("cv::media", "Cancelled."));
            return false;
        }
        // 150000 frames are copied as 65536, 65536 and 18928.
        const core::Frames n = std::min(kPiece, frames - offset);
        // A failed read skips the append, so samples of a failed piece never reach the file.
        if (!source.read(start + offset, n, pointers.data()) || !writer.append(pointers.data(), n)) {
            writer.discard();
            const QString sourceError = source.errorString();
            // The source's own reason is preferred; when it has none, the failure is reported as
            // one of writing.
            setBlockFileError(error, sourceError.isEmpty() ? cannotWrite(path) : sourceError);
            return false;
        }
        if (progress)
            progress(double(offset + n) / double(frames));
    }
    // The last progress call has already given 1.0 by now, yet the file can still fail here: only
    // the return value tells success.
    return writer.finish(error);
}

} // namespace cv::media
