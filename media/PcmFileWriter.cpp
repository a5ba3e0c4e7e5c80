/*
 * Turns encoded sample bytes into a finished sound file in three stages: open() writes a header
 * whose sizes are still zero, write() or reserve() with commit() fill a pending buffer, and
 * finish() appends what must follow the samples and goes back to fill in the sizes. A buffer that
 * reaches kPieceBytes is swapped with the one of the writing thread, so two buffers alternate and
 * at most one piece is in flight. The mutex and the busy flag decide which thread may touch the
 * piece and the file. A failure sets m_failed, which later commits and finish() check, until the
 * next open() clears it.
 */
#include "media/PcmFileWriter.h"

#include "media/AtomicWrite.h"
#include "media/ByteIo.h"
#include "media/MetadataChunks.h"
#include "media/NativeFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cv::media {

namespace {

QString pcmFileWriterText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Bytes handed to the writing thread at a time: large enough that the hand-over costs
// nothing beside the write, small enough to stay in the cache between encoding and copying.
constexpr size_t kPieceBytes = 512 * 1024;

// These 12 bytes complete a four-character id to the 16-byte chunk id of Wave64; the id that
// starts the file has a tail of its own, kRiffTail.
const char kGuidTail[12] = {'\xF3', '\xAC', '\xD3', '\x11', '\x8C', '\xD1', '\x00', '\xC0', '\x4F', '\x8E', '\xDB', '\x8A'};
const char kRiffTail[12] = {'\x2E', '\x91', '\xCF', '\x11', '\xA5', '\xD6', '\x28', '\xDB', '\x04', '\xC1', '\x00', '\x00'};

// `id` must point to at least four characters. With the 8-byte size behind it the 16-byte result
// makes a chunk header of 24 bytes, which is the 24 added to sizes further down.
QByteArray wave64Guid(const char *id)
{
    return QByteArray(id, 4) + QByteArray(kGuidTail, 12);
}

int bytesPerSampleOf(SampleType type)
{
    return bitsPerSample(type) / 8;
}

// Plain AIFF has no field for a compression type, so float and companded samples need the AIFF-C
// form.
bool isAifc(SampleType type)
{
    return isFloat(type) || isCompanded(type);
}

// Appends one chunk with a 32-bit size. The size leaves out the pad byte that follows an odd body:
// 5 bytes are stored as size 5 and take up 6.
void appendChunk(QByteArray &out, const QByteArray &id, const QByteArray &body, bool bigEndian)
{
    QByteArray fourCc = id.left(4);
    while (fourCc.size() < 4)
        fourCc.append(' ');
    out.append(fourCc);
    if (bigEndian)
        bytes::putBe32(out, uint32_t(body.size()));
    else
        bytes::putLe32(out, uint32_t(body.size()));
    out.append(body);
    if (body.size() % 2)
        out.append('\0');
}

// Moves the device's position and leaves it behind the patch, so anything to be appended must be
// written before. A short write counts as failure.
bool writeAt(QIODevice &device, int64_t position, const QByteArray &bytes)
{
    return device.seek(position) && device.write(bytes) == bytes.size();
}

} // namespace

// Only the two 8-bit types are exchanged. The caller must encode in the type this returns, which
// PcmFileWriter::sampleType() reports after open().
SampleType containerSampleType(int container, SampleType type)
{
    if (container == WriteAiff && type == SampleU8)
        return SampleS8;
    if (container != WriteAiff && type == SampleS8)
        return SampleU8;
    return type;
}

// The body is 16 bytes for PCM, 18 for float and companded types, and 40 in the extensible form.
// For stereo 32-bit float at 44100 Hz a frame is 8 bytes and the byte rate 352800.
QByteArray buildFmtChunk(const PcmWriteOptions &options, bool *needsFact)
{
    const int tag = isFloat(options.sampleType) ? 3 : options.sampleType == SampleALaw ? 6
                  : options.sampleType == SampleMuLaw ? 7 : 1;
    const int b = bytesPerSampleOf(options.sampleType);
    const int channels = options.channels;
    QByteArray body;
    // Only the extensible form has room for the channel mask, so it is used for every type above
    // two channels. The real tag then moves into the extension, and a fact chunk is asked for even
    // with PCM.
    const bool extensible = channels > 2;
    bytes::putLe16(body, extensible ? 0xFFFE : uint32_t(tag));
    bytes::putLe16(body, uint32_t(channels));
    bytes::putLe32(body, uint32_t(options.sampleRate));
    bytes::putLe32(body, uint32_t(channels * options.sampleRate * b));
    bytes::putLe16(body, uint32_t(b * channels));
    bytes::putLe16(body, uint32_t(b * 8));
    bool fact = true;
    if (extensible) {
        bytes::putLe16(body, 22);
        bytes::putLe16(body, uint32_t(b * 8));
        bytes::putLe32(body, options.channelMask);
        bytes::putLe16(body, uint32_t(tag));
        // Together with the two tag bytes before them these make the 16-byte subformat id. The
        // length is passed because the text holds zero bytes.
        body.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    } else if (tag != 1) {
        bytes::putLe16(body, 0);
    } else {
        fact = false;
    }
    if (needsFact)
        *needsFact = fact;
    return body;
}

// Notes each position while the header grows, since optional chunks shift what follows. For 16-bit
// stereo without broadcast data JUNK is at 12, the data size at 76, and the samples start at 80.
WavHeader buildWavHeader(const PcmWriteOptions &options)
{
    WavHeader header;
    QByteArray &out = header.bytes;
    out.append("RIFF\0\0\0\0WAVE", 12);
    header.junkPosition = out.size();
    // Keeps room for a ds64 chunk of the same 8 + 28 bytes, so that a change to RF64 overwrites
    // this place and moves nothing.
    out.append("JUNK", 4);
    bytes::putLe32(out, 28);
    out.append(QByteArray(28, '\0'));
    bool fact = false;
    appendChunk(out, "fmt ", buildFmtChunk(options, &fact), false);
    if (fact) {
        out.append("fact", 4);
        bytes::putLe32(out, 4);
        // Points at the frame count itself, behind the chunk's id and size.
        header.factPosition = out.size();
        bytes::putLe32(out, 0);
    }
    // A raw body counts only while `broadcast.present` is set; without it no bext chunk is
    // written.
    if (options.broadcast.present)
        appendChunk(out, "bext", options.rawBext.isEmpty() ? buildBextChunk(options.broadcast) : options.rawBext, false);
    out.append("data", 4);
    header.dataSizePosition = out.size();
    bytes::putLe32(out, 0);
    return header;
}

// Chooses between RIFF and RF64 from the sizes given and rewrites only fields of fixed length, so
// it can be repeated with new sizes. `dataBytes` must leave out the pad byte, while `fileSize` is
// the whole file.
bool patchWavHeader(QIODevice &device, const PcmWriteOptions &options, int64_t junkPosition, int64_t factPosition,
                    int64_t dataSizePosition, int64_t dataBytes, int64_t fileSize, bool *isRf64)
{
    const int64_t frameBytes = int64_t(bytesPerSampleOf(options.sampleType)) * options.channels;
    const int64_t frames = frameBytes > 0 ? dataBytes / frameBytes : 0;
    const bool rf64 = options.forceRf64 || fileSize - 8 > 0xFFFFFFFFll || dataBytes > 0xFFFFFFFFll;
    if (isRf64)
        *isRf64 = rf64;
    bool ok = true;
    if (rf64) {
        // Without the reserved place the 64-bit sizes have nowhere to go; this gives up before
        // anything is changed.
        if (junkPosition < 0)
            return false;
        // 28 bytes of body: RIFF size, data size and frame count at 8 bytes each, then an empty
        // table's 4-byte length.
        QByteArray ds64("ds64", 4);
        bytes::putLe32(ds64, 28);
        bytes::putLe64(ds64, uint64_t(fileSize - 8));
        bytes::putLe64(ds64, uint64_t(dataBytes));
        bytes::putLe64(ds64, uint64_t(frames));
        bytes::putLe32(ds64, 0);
        // All bits set in a 32-bit size tells a reader to take the real one from ds64.
        ok = writeAt(device, 0, QByteArray("RF64\xFF\xFF\xFF\xFF", 8)) && writeAt(device, junkPosition, ds64);
    } else {
        ok = writeAt(device, 0, QByteArray("RIFF", 4) + bytes::le32Bytes(uint32_t(fileSize - 8)));
        // Puts the id back in case an earlier call had made this a ds64 chunk; readers skip the
        // rest of it by its size.
        if (ok && junkPosition >= 0)
            ok = writeAt(device, junkPosition, QByteArray("JUNK", 4));
    }
    if (ok && factPosition >= 0)
        ok = writeAt(device, factPosition, bytes::le32Bytes(rf64 || frames > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(frames)));
    if (ok)
        ok = writeAt(device, dataSizePosition, bytes::le32Bytes(rf64 ? 0xFFFFFFFFu : uint32_t(dataBytes)));
    return ok;
}

// Zero, infinities and NaN give ten zero bytes. 44100 is 0.6729 * 2^16, so the exponent is 16 +
// 16382 = 0x400E and the mantissa starts with 0xAC44: 40 0E AC 44, then six zero bytes.
QByteArray toExtended80(double x)
{
    QByteArray out(10, '\0');
    if (x == 0.0 || !std::isfinite(x))
        return out;
    int e = 0;
    const double m = std::frexp(std::fabs(x), &e);
    // The format's bias is 16383 for a mantissa from 1 up to 2; frexp gives one from 0.5 up to 1,
    // hence one less.
    const int biased = e + 16382;
    out[0] = char(((x < 0) ? 0x80 : 0) | ((biased >> 8) & 0x7F));
    out[1] = char(biased & 0xFF);
    // As m is below 1 the product fits in 64 bits, and as it is at least 0.5 the top bit is set,
    // which this format stores explicitly.
    const uint64_t mantissa = uint64_t(std::ldexp(m, 64));
    for (int i = 0; i < 8; ++i)
        out[2 + i] = char((mantissa >> (56 - 8 * i)) & 0xFF);
    return out;
}

// The writing thread: one piece at a time, handed over and taken back under the mutex.
struct PcmFileWriter::WriteBehind {
    explicit WriteBehind(QFile &file)
        : thread([this, &file] { run(file); })
    {
    }
    // A piece in flight is still written before the join returns, so this can block as long as
    // that write takes.
    ~WriteBehind()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }

    void run(QFile &file)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // Waking for either flag but leaving only when not busy lets a piece handed over
            // before the stop be finished.
            changed.wait(lock, [this] { return stop || busy; });
            if (!busy)
                return;
            // The write runs unlocked so that idle() can take the mutex and look at the cancel
            // flag meanwhile. The piece needs no lock here: the other side leaves it alone while
            // busy is set.
            lock.unlock();
            const bool ok = writeFully(file, piece.bytes.get(), qint64(piece.size));
            lock.lock();
            failed = failed || !ok;
            // Only the size is cleared; the next swap gives the buffer back to the caller for
            // reuse.
            piece.size = 0;
            busy = false;
            changed.notify_all();
        }
    }

    // Waits until no piece is in flight; false when one failed, or at once when `cancel`
    // (may be null) is set meanwhile: a write the system holds back (a disk behind on
    // gigabytes) must not keep a cancel from being answered. The piece still goes on.
    bool idle(const std::atomic<bool> *cancel)
    {
        std::unique_lock lock(mutex);
        if (!cancel) {
            changed.wait(lock, [this] { return !busy; });
        } else {
            // Setting the cancel flag wakes nobody, so it is polled every 4 ms. The piece is
            // checked first: when none is in flight, a cancel already set does not make this fail.
            while (!changed.wait_for(lock, std::chrono::milliseconds(4), [this] { return !busy; })) {
                if (cancel->load(std::memory_order_relaxed))
                    return false;
            }
        }
        return !failed;
    }

    std::mutex mutex;
    std::condition_variable changed;
    Piece piece;
    // Set by handOff() and cleared by the thread, both under the mutex; while it is set, piece and
    // file belong to the thread.
    bool busy = false;
    bool stop = false;
    bool failed = false;
    // Declared last so that the mutex, the condition and the flags exist before the thread starts
    // to use them.
    std::thread thread;
};

PcmFileWriter::PcmFileWriter() = default;

PcmFileWriter::~PcmFileWriter()
{
    // Ends the thread while m_file still exists. Bytes still pending are dropped; only finish()
    // writes them out.
    m_behind.reset();
}

// Waits for the previous piece, then exchanges buffers instead of copying. Its own piece may still
// fail after it returned true, which the next wait finds out.
bool PcmFileWriter::handOff()
{
    if (!m_behind)
        m_behind = std::make_unique<WriteBehind>(m_file);
    if (!waitForPiece())
        return false;
    {
        std::lock_guard lock(m_behind->mutex);
        m_behind->piece.swap(m_pending);
        m_behind->busy = true;
    }
    m_behind->changed.notify_all();
    m_pending.size = 0;
    return true;
}

// Everything written so far is in the file (or has failed) when this returns.
bool PcmFileWriter::drain()
{
    if (m_pending.size > 0) {
        // Less than one piece was written in all, so no thread was started and the bytes go out
        // directly.
        if (!m_behind) {
            const bool ok = writeFully(m_file, m_pending.bytes.get(), qint64(m_pending.size));
            m_pending.size = 0;
            return ok || fail(nullptr);
        }
        if (!handOff())
            return false;
    }
    return !m_behind || waitForPiece();
}

bool PcmFileWriter::waitForPiece()
{
    if (m_behind->idle(m_cancel))
        return true;
    // A cancel fails the writer without a message, so errorString() stays empty and a caller can
    // tell it from a refused write.
    if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
        m_failed = true;
        return false;
    }
    return fail(nullptr);
}

// Returns false so that callers can return its result directly. The system's error text is read
// from m_file, so no piece may be in flight.
bool PcmFileWriter::fail(QString *error, const QString &reason)
{
    m_failed = true;
    m_error = pcmFileWriterText("Cannot write %1: %2").arg(m_shownName, reason.isEmpty() ? m_file.errorString() : reason);
    if (error)
        *error = m_error;
    return false;
}

bool PcmFileWriter::open(const QString &path, const PcmWriteOptions &options, QString *error,
                         const QString &shownName)
{
    reset(path, options, shownName);
    m_file.setFileName(path);
    if (!openEmptied(m_file))
        return fail(error);
    return writeHeader(error);
}

bool PcmFileWriter::open(int descriptor, const QString &path, const PcmWriteOptions &options, QString *error,
                         const QString &shownName)
{
    // `path` serves only for the name in messages here; the bytes go through the descriptor, which
    // closing m_file leaves open.
    reset(path, options, shownName);
    detail::delayFilling();
    // Nothing to empty: WriteOnly truncates only a file that Qt opens by its name.
    if (!m_file.open(descriptor, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(error);
    return writeHeader(error);
}

void PcmFileWriter::reset(const QString &path, const PcmWriteOptions &options, const QString &shownName)
{
    // Must come before the file is closed below, as the thread may still be writing to it. The
    // cancel flag and the pending buffer's storage are kept for the next file.
    m_behind.reset();
    m_pending.size = 0;
    m_shownName = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    m_options = options;
    m_options.sampleType = containerSampleType(options.container, options.sampleType);
    m_dataBytes = 0;
    m_failed = false;
    m_rf64 = false;
    m_error.clear();
    m_wav = WavHeader();
    m_dataSizePosition = -1;
    m_frameCountPosition = -1;
    if (m_file.isOpen())
        m_file.close();
}

// Sizes not known yet are written as zero and their positions kept for finish(). Options that
// shape the header must therefore be complete at open().
bool PcmFileWriter::writeHeader(QString *error)
{
    QByteArray header;
    const PcmWriteOptions &o = m_options;
    if (o.container == WriteWave64) {
        header = QByteArray("riff", 4) + QByteArray(kRiffTail, 12);
        bytes::putLe64(header, 0);
        header.append(wave64Guid("wave"));
        const QByteArray fmt = buildFmtChunk(o);
        header.append(wave64Guid("fmt "));
        // Wave64 sizes include the 24-byte chunk header but not the padding. An 18-byte body gets
        // size 42 and ends at 82, so 6 zeros bring the header to 88.
        bytes::putLe64(header, uint64_t(fmt.size() + 24));
        header.append(fmt);
        while (header.size() % 8)
            header.append('\0');
        header.append(wave64Guid("data"));
        m_dataSizePosition = header.size();
        bytes::putLe64(header, 0);
    } else if (o.container == WriteAiff) {
        const bool aifc = isAifc(o.sampleType);
        header.append("FORM\0\0\0\0", 8);
        header.append(aifc ? "AIFC" : "AIFF", 4);
        if (aifc) {
            header.append("FVER", 4);
            bytes::putBe32(header, 4);
            header.append("\xA2\x80\x51\x40", 4);
        }
        QByteArray comm;
        bytes::putBe16(comm, uint32_t(o.channels));
        // The 8 is COMM's own id and size, not yet in `header`; the count follows the channels.
        // That gives 22 for AIFF and 34 for AIFF-C, where FVER takes 12 bytes more.
        m_frameCountPosition = header.size() + 8 + comm.size();
        bytes::putBe32(comm, 0);
        const bool companded = isCompanded(o.sampleType);
        // For companded data this field gives the size of a sample once expanded, not the size
        // stored.
        bytes::putBe16(comm, uint32_t(companded ? 16 : bitsPerSample(o.sampleType)));
        comm.append(toExtended80(o.sampleRate));
        if (aifc) {
            const char *type = o.sampleType == SampleF32 ? "fl32" : o.sampleType == SampleF64 ? "fl64"
                             : o.sampleType == SampleALaw ? "alaw" : "ulaw";
            const char *name = o.sampleType == SampleF32 ? "32-bit floating point"
                             : o.sampleType == SampleF64 ? "64-bit floating point"
                             : o.sampleType == SampleALaw ? "ALaw 2:1" : "uLaw 2:1";
            comm.append(type, 4);
            const QByteArray text(name);
            // The name is a counted string, padded to an even length with its count byte: "ALaw
            // 2:1" has 8 characters, so 9 bytes become 10.
            comm.append(char(text.size()));
            comm.append(text);
            if ((1 + text.size()) % 2)
                comm.append('\0');
        }
        appendChunk(header, "COMM", comm, true);
        // AIFF markers and texts go before the samples, so finish() has only a pad byte to add.
        if (!o.markers.isEmpty())
            appendChunk(header, "MARK", buildAiffMarkers(o.markers), true);
        if (!o.metadata.title.isEmpty())
            appendChunk(header, "NAME", o.metadata.title.toUtf8(), true);
        if (!o.metadata.artist.isEmpty())
            appendChunk(header, "AUTH", o.metadata.artist.toUtf8(), true);
        if (!o.metadata.comment.isEmpty())
            appendChunk(header, "ANNO", o.metadata.comment.toUtf8(), true);
        header.append("SSND", 4);
        m_dataSizePosition = header.size();
        // The size, then the offset and block size of SSND, both left at zero.
        header.append(QByteArray(12, '\0'));
    } else {
        m_wav = buildWavHeader(o);
        header = m_wav.bytes;
    }
    m_headerLength = header.size();
    if (!writeFully(m_file, header))
        return fail(error);
    return true;
}

bool PcmFileWriter::write(const char *bytes, int64_t count)
{
    if (m_failed || !m_file.isOpen())
        return false;
    if (count <= 0)
        return true;
    std::memcpy(reserve(count), bytes, size_t(count));
    return commit(count);
}

void PcmFileWriter::Piece::swap(Piece &other) noexcept
{
    std::swap(bytes, other.bytes);
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
}

// Grows the pending buffer when needed and carries its bytes over; the size changes only in
// commit(). With 500 KiB pending, asking for 40 gives a buffer of 540 KiB, which is handed over
// whole once committed.
uint8_t *PcmFileWriter::reserve(int64_t count)
{
    const size_t need = m_pending.size + size_t(std::max<int64_t>(count, 0));
    if (need > m_pending.capacity) {
        const size_t capacity = std::max(need, kPieceBytes);
        // Plain new leaves the bytes uninitialised, where make_unique would clear them first.
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (m_pending.size > 0)
            std::memcpy(grown.get(), m_pending.bytes.get(), m_pending.size);
        m_pending.bytes = std::move(grown);
        m_pending.capacity = capacity;
    }
    return reinterpret_cast<uint8_t *>(m_pending.bytes.get() + m_pending.size);
}

bool PcmFileWriter::commit(int64_t count)
{
    if (m_failed || !m_file.isOpen())
        return false;
    if (count <= 0)
        return true;
    // The size never exceeds the capacity, so the subtraction cannot wrap.
    if (size_t(count) > m_pending.capacity - m_pending.size)
        return fail(nullptr, pcmFileWriterText("more bytes were passed on than were reserved"));
    m_pending.size += size_t(count);
    // Counts bytes accepted, not yet written; finish() drains them before it uses the sum for
    // sizes.
    m_dataBytes += count;
    return m_pending.size < kPieceBytes || handOff();
}

bool PcmFileWriter::finish(QString *error)
{
    // The result can be ignored because each failure in drain() sets m_failed, checked next.
    if (!m_failed && m_file.isOpen())
        drain();
    if (m_failed || !m_file.isOpen()) {
        if (error)
            *error = m_error;
        return false;
    }
    // From here on this thread writes to the file itself.
    m_behind.reset();
    const PcmWriteOptions &o = m_options;
    QByteArray trailer;
    if (o.container == WriteWav) {
        // The pad byte stays out of m_dataBytes, so the data size remains odd.
        if (m_dataBytes % 2)
            trailer.append('\0');
        if (!o.markers.isEmpty()) {
            appendChunk(trailer, "cue ", buildCueChunk(o.markers), false);
            const QByteArray adtl = buildAdtlList(o.markers);
            if (!adtl.isEmpty())
                appendChunk(trailer, "LIST", adtl, false);
        }
        const QByteArray info = buildInfoList(o.metadata);
        if (!info.isEmpty()) {
            appendChunk(trailer, "LIST", info, false);
            appendChunk(trailer, "id3 ", buildId3Tag(o.metadata), false);
        }
        for (const auto &[id, body] : o.extraChunks)
            appendChunk(trailer, id, body, false);
    } else if (o.container == WriteWave64) {
        // Wave64 chunks start at multiples of 8: a 104-byte header and 1001 data bytes make 1105,
        // so 7 zeros follow, while the size field holds 1001 + 24 = 1025.
        while ((m_headerLength + m_dataBytes + trailer.size()) % 8)
            trailer.append('\0');
    } else if (m_dataBytes % 2) {
        trailer.append('\0');
    }
    if (!writeFully(m_file, trailer))
        return fail(error);
    // Must be read before the patches below move the position away from the end.
    const int64_t fileSize = m_file.pos();

    bool ok = true;
    if (o.container == WriteWav) {
        ok = patchWavHeader(m_file, o, m_wav.junkPosition, m_wav.factPosition, m_wav.dataSizePosition, m_dataBytes,
                            fileSize, &m_rf64);
    } else if (o.container == WriteWave64) {
        // The size at 16, behind the first id, is that of the whole file, without the 8 bytes RIFF
        // takes off.
        ok = writeAt(m_file, 16, bytes::le64Bytes(uint64_t(fileSize)))
            && writeAt(m_file, m_dataSizePosition, bytes::le64Bytes(uint64_t(m_dataBytes + 24)));
    } else {
        // The form size has only 32 bits, and AIFF has no larger variant to change to as WAV does.
        if (fileSize - 8 > 0xFFFFFFFFll) {
            m_file.close();
            m_failed = true;
            m_error = pcmFileWriterText("AIFF files cannot be larger than 4 GB. Use WAV (RF64) or Wave64.");
            if (error)
                *error = m_error;
            return false;
        }
        const int64_t frameBytes = std::max<int64_t>(int64_t(o.channels) * bytesPerSampleOf(o.sampleType), 1);
        // SSND's size counts its offset and block fields: 1000 frames of 16-bit stereo are 4000
        // bytes and give 4008.
        ok = writeAt(m_file, 4, bytes::be32Bytes(uint32_t(fileSize - 8)))
            && writeAt(m_file, m_frameCountPosition, bytes::be32Bytes(uint32_t(m_dataBytes / frameBytes)))
            && writeAt(m_file, m_dataSizePosition, bytes::be32Bytes(uint32_t(m_dataBytes + 8)));
    }
    // The bytes reach the disk through the side file's own flush, before it replaces a
    // target (AtomicWrite), where a cancel can still stop the write.
    if (!ok || !m_file.flush())
        return fail(error);
    m_file.close();
    return true;
}

} // namespace cv::media
