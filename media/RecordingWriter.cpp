/*
 * Encodes float channel data into a WAV file and keeps the header in step with the audio. A take
 * opens with a header and a first checkpoint, grows by encoded pieces written at the end of the
 * file, and closes with an optional pad byte and a last header patch. The calls share one state
 * object: its byte counts supply the sizes in the header, and its failure flag stops further
 * writing until the next start.
 */
#include "media/RecordingWriter.h"

#include "media/AtomicWrite.h"
#include "media/Ditherer.h"
#include "media/NativeFile.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace cv::media {

namespace {

// Bounds the encode buffer and the size of one write: 40000 appended frames go out as 16384, 16384
// and 7232.
constexpr qint64 kRecordingPieceFrames = 16384;

QString recordingWriterText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

} // namespace

struct RecordingWriter::Private {
    std::mutex mutex;
    // Unbuffered: each piece is one write call, and a failing write shows at once
    // instead of at some later flush.
    QFile file;
    PcmWriteOptions options;
    RecordingFormat format;
    WavHeader header;
    qint64 headerBytes = 0;
    // Audio bytes of the pieces written whole, without the pad byte. Added to headerBytes it gives
    // the file size at a checkpoint.
    qint64 dataBytes = 0;
    Ditherer ditherer;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> scratch;
    QElapsedTimer sinceCheckpoint;
    // Once set, append and checkpoint refuse and finish only closes the file; start clears it.
    bool failed = false;
    QString error;

    qint64 frameBytes() const
    {
        // Stereo 24-bit gives 2 x 24 / 8 = 6 bytes. The floor of 1 keeps the division in finish
        // from ever dividing by zero.
        return std::max<qint64>(qint64(format.channels) * bitsPerSample(format.sampleType) / 8, 1);
    }

    // Keeps the first failure's text; later failures only return false.
    bool fail(const QString &reason = QString())
    {
        if (!failed) {
            failed = true;
            error = recordingWriterText("Cannot write %1: %2")
                        .arg(QFileInfo(file.fileName()).fileName(), reason.isEmpty() ? file.errorString() : reason);
        }
        return false;
    }

    bool writeAll(const char *data, qint64 count)
    {
        return writeFully(file, data, count) || fail();
    }

    bool patch(qint64 fileSize)
    {
        if (!patchWavHeader(file, options, header.junkPosition, header.factPosition, header.dataSizePosition,
                            dataBytes, fileSize))
            return fail();
        // Back to the end of the file, because append writes at the current position and would
        // otherwise overwrite what follows the patched header fields.
        if (!file.seek(fileSize) || !file.flush())
            return fail();
        return true;
    }

    // Makes the file on disk a complete WAV of everything written so far.
    bool checkpoint()
    {
        if (!file.isOpen() || failed)
            return false;
        if (!patch(headerBytes + dataBytes))
            return false;
        if (::fsync(file.handle()) != 0)
            return fail(systemErrorText(errno));
        sinceCheckpoint.restart();
        return true;
    }
};

RecordingWriter::RecordingWriter()
    : d(std::make_unique<Private>())
{
    d->options.container = WriteWav;
    d->options.sampleType = d->format.sampleType;
    d->options.sampleRate = d->format.sampleRate;
    d->options.channels = d->format.channels;
    d->ditherer = Ditherer(d->format.channels, Ditherer::None, 1);
}

RecordingWriter::~RecordingWriter()
{
    // Completes a take that was left open, dropping its result. The mutex is not held here because
    // finish locks it itself and it is not recursive.
    if (d->file.isOpen())
        finish();
}

bool RecordingWriter::start(const QString &path, const RecordingFormat &format, QString *error)
{
    std::lock_guard lock(d->mutex);
    const auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Has to come before the resets below, which would wipe the byte count and error of the
    // running take.
    if (d->file.isOpen())
        return refuse(recordingWriterText("A recording is already in progress."));
    if (format.channels < 1 || format.channels > 8 || format.sampleRate < 8000 || format.sampleRate > 192000)
        return refuse(recordingWriterText("The recording settings are not valid."));
    if (format.sampleType != SampleS16 && format.sampleType != SampleS24 && format.sampleType != SampleS32
        && format.sampleType != SampleF32)
        return refuse(recordingWriterText("Recordings are 16, 24 or 32-bit PCM or 32-bit float."));

    d->format = format;
    d->options = PcmWriteOptions();
    d->options.sampleType = format.sampleType;
    d->options.sampleRate = format.sampleRate;
    d->options.channels = format.channels;
    d->ditherer = Ditherer(format.channels, Ditherer::None, 1);
    d->dataBytes = 0;
    d->failed = false;
    d->error.clear();

    QString refused;
    // Checked before the open, since Truncate discards the content of an existing file.
    if (!checkInPlaceTarget(path, &refused))
        return refuse(refused);
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return refuse(recordingWriterText("Cannot write %1: %2").arg(QFileInfo(path).fileName(), d->file.errorString()));
    d->header = buildWavHeader(d->options);
    d->headerBytes = d->header.bytes.size();
    d->sinceCheckpoint.start();
    // The first checkpoint puts a valid header for zero frames on disk before any audio arrives.
    // If it fails, the file is closed so that a later start is not refused as already in progress.
    if (!d->writeAll(d->header.bytes.constData(), d->headerBytes) || !d->checkpoint()) {
        d->file.close();
        return refuse(d->error);
    }
    return true;
}

bool RecordingWriter::append(const float *const *channels, qint64 frames)
{
    std::lock_guard lock(d->mutex);
    if (frames <= 0)
        return true;
    if (!d->file.isOpen() || d->failed)
        return false;
    const int c = d->format.channels;
    const qint64 frameBytes = d->frameBytes();
    std::vector<const float *> piece(static_cast<size_t>(c));
    for (qint64 done = 0; done < frames;) {
        const qint64 n = std::min(kRecordingPieceFrames, frames - done);
        for (int ch = 0; ch < c; ++ch)
            piece[size_t(ch)] = channels[ch] + done;
        const size_t bytes = size_t(n * frameBytes);
        if (d->bytes.size() < bytes)
            d->bytes.resize(bytes);
        encodeSamples(piece.data(), d->format.sampleType, false, c, n, d->ditherer, d->scratch, d->bytes.data());
        if (!d->writeAll(reinterpret_cast<const char *>(d->bytes.data()), qint64(bytes)))
            return false;
        // Counted only after the whole piece is written, so a piece that fails midway adds nothing
        // to the header sizes or the reported frames.
        d->dataBytes += qint64(bytes);
        done += n;
    }
    // The interval is tested only here, after all pieces of the call, so one append makes at most
    // one checkpoint and none happens while no audio arrives.
    if (d->sinceCheckpoint.elapsed() >= d->format.flushIntervalMs)
        return d->checkpoint();
    return true;
}

RecordingResult RecordingWriter::finish()
{
    std::lock_guard lock(d->mutex);
    RecordingResult result;
    result.path = d->file.fileName();
    if (!d->file.isOpen()) {
        result.error = recordingWriterText("No recording is in progress.");
        return result;
    }
    if (!d->failed) {
        if (d->dataBytes % 2) {
            // RIFF chunks are word-aligned: an odd data chunk is followed by a pad byte
            // that the sizes do not count in the chunk but do count in the file.
            const char pad = 0;
            // Five mono 24-bit frames are 15 data bytes, so the file ends at headerBytes + 16
            // while dataBytes stays 15.
            const qint64 end = d->headerBytes + d->dataBytes + 1;
            if (!d->file.seek(end - 1))
                d->fail();
            else if (d->writeAll(&pad, 1) && d->patch(end) && ::fsync(d->file.handle()) != 0)
                d->fail(systemErrorText(errno));
        } else {
            d->checkpoint();
        }
    }
    // Also reached after a failure, so the writer can start another take; the result then carries
    // the first error and the frames counted up to it.
    d->file.close();
    result.ok = !d->failed;
    result.frames = d->dataBytes / d->frameBytes();
    result.error = d->error;
    return result;
}

} // namespace cv::media
