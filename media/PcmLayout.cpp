/*
 * Recognises a PCM container from its first bytes and walks its chunks to learn where the samples
 * lie and how they are coded. readPcmLayout resets the layout, picks the container and hands over
 * to walkRiff, walkWave64 or walkAiff, which share no state but the layout they fill. A walk that
 * gets to its end settles the result in finishLayout and then notePromise, in that order; a
 * refused format returns early with an error and readable still false. RIFF and Wave64 share
 * parseFmtChunk, while AIFF decodes its COMM chunk in place. readExtraChunks builds on the chunks
 * walkRiff recorded, whereas oversizedChunkSizes does a header walk of its own.
 */
#include "media/PcmLayout.h"

#include "media/ByteIo.h"
#include "media/MetadataChunks.h"
#include "media/NativeFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace cv::media {

namespace {

// The context string matches the one in pcmReaderText, so the messages of both readers are looked
// up together.
QString pcmLayoutText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Real files hold a handful of chunks; a file made of millions of empty ones would
// otherwise cost a read and a record each.
constexpr int kMaxChunks = 100000;
// The modulus of a 32-bit size field, used to undo its wrap-around.
constexpr int64_t kFourGiB = int64_t(1) << 32;

// What must follow "riff" at offset 4 for readPcmLayout to take the file as Wave64.
const uint8_t kWave64RiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// May return fewer bytes than asked for, and none after a failed read, so callers compare the size
// before they use the bytes. The whole length is allocated up front: bound any length that comes
// from a file first.
QByteArray readBytes(const NativeFile &file, int64_t offset, int64_t length)
{
    if (length <= 0)
        return QByteArray();
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    const int64_t got = file.readAt(offset, out.data(), length);
    // The buffer starts uninitialised; cutting it to what was read keeps the unread rest from
    // passing as file content.
    out.truncate(qsizetype(std::max<int64_t>(got, 0)));
    return out;
}

// A four-character code as text, with bytes outside printable ASCII shown as '?'.
QString printableId(const QByteArray &id)
{
    QString out;
    for (const char ch : id)
        out += uint8_t(ch) >= 0x20 && uint8_t(ch) <= 0x7E ? QLatin1Char(ch) : QLatin1Char('?');
    return out;
}

// Four bytes from 0x20 to 0x7E, whether or not the id is a known one. Space counts, so "fmt "
// passes, while zero bytes and most binary sample data do not. The walks use it to guess whether a
// chunk starts at a position.
bool isChunkId(const QByteArray &id)
{
    if (id.size() != 4)
        return false;
    for (const char ch : id) {
        if (uint8_t(ch) < 0x20 || uint8_t(ch) > 0x7E)
            return false;
    }
    return true;
}

// Where the next chunk header lies after a body of `size` bytes at `body`. Chunks of odd
// size are followed by a pad byte, but some writers leave it out: when the padded position
// holds no chunk id and the unpadded one does, the file is read as it really is.
int64_t nextChunk(const NativeFile &file, int64_t body, int64_t size, int64_t fileSize)
{
    const int64_t padded = body + size + (size & 1);
    // For a 7-byte body at 100 the candidates are 108 (padded) and 107. The question is not asked
    // when the size is even, or when no 8-byte header fits at the padded position, where the walk
    // ends anyway.
    if (!(size & 1) || padded + 8 > fileSize)
        return padded;
    if (isChunkId(readBytes(file, padded, 4)))
        return padded;
    if (isChunkId(readBytes(file, padded - 1, 4)))
        return padded - 1;
    // Neither position looks like a chunk, so the rule of the format decides.
    return padded;
}

QString nameOf(const NativeFile &file)
{
    return QFileInfo(file.path()).fileName();
}

// The refusal of a channel count other than 1 to 8.
QString channelCountError(int channels, const QString &name)
{
    return channels < 1 ? pcmLayoutText("%1 states no valid channel count.").arg(name) : channelLimitError(channels, name);
}

QString unsupportedBitsError(int bits, const QString &name)
{
    // The number is filled in first. A file name containing "%1" would otherwise be altered by the
    // second arg().
    return pcmLayoutText("The %1-bit samples of %2 are not supported.").arg(bits).arg(name);
}

// Decodes a "fmt " body for both the RIFF and the Wave64 walk. The fields are stored before the
// checks, so a refused file still shows its tag, channels and rate in the layout. Returns false
// with layout.error set when the samples cannot be read.
bool parseFmtChunk(const QByteArray &body, PcmLayout &layout, const QString &name)
{
    if (body.size() < 16) {
        layout.error = pcmLayoutText("The format chunk of %1 is damaged.").arg(name);
        return false;
    }
    const auto *p = bytes::data(body);
    int tag = bytes::le16(p);
    const int channels = bytes::le16(p + 2);
    const uint32_t sampleRate = bytes::le32(p + 4);
    const int blockAlign = bytes::le16(p + 12);
    const int bits = bytes::le16(p + 14);
    int validBits = bits;
    uint32_t mask = 0;
    // The extensible form keeps the real tag in the first two bytes of its sub-format at offset
    // 24, with valid bits at 18 and the speaker mask at 20. A body too short for it keeps the tag
    // 0xFFFE and is refused below as an unsupported coding.
    if (tag == 0xFFFE && body.size() >= 40) {
        const int stated = bytes::le16(p + 18);
        // Zero or more bits than the container has makes no sense as a valid width, so the
        // container's width stands. 24 stated in a 32-bit container gives validBits 24, with
        // samples still read as 4 bytes.
        if (stated != 0 && stated <= bits)
            validBits = stated;
        mask = bytes::le32(p + 20);
        tag = bytes::le16(p + 24);
    }
    layout.formatTag = int16_t(tag);
    layout.channelMask = mask;
    layout.validBits = validBits;
    layout.channels = channels;
    // Clamped so that a huge rate does not turn negative as an int. The range check below uses the
    // unclamped value.
    layout.sampleRate = int(std::min<uint32_t>(sampleRate, 0x7FFFFFFF));
    layout.bigEndian = false;

    // The width in bytes, rounded up: 20 bits take 3. The block align can widen it, for samples
    // stored in larger slots: 24 bits in 2 channels with a block align of 8 gives 4 bytes, read as
    // SampleS32. Taking the larger of the two means a block align that is too small cannot shrink
    // a sample.
    int bytes = (bits + 7) / 8;
    if (channels != 0 && blockAlign != 0 && blockAlign % channels == 0)
        bytes = std::max(bytes, blockAlign / channels);
    SampleType type = SampleNone;
    if (tag == 1) {
        type = bytes == 1 ? SampleU8 : bytes == 2 ? SampleS16 : bytes == 3 ? SampleS24 : bytes == 4 ? SampleS32 : SampleNone;
    } else if (tag == 3) {
        type = bytes == 4 ? SampleF32 : bytes == 8 ? SampleF64 : SampleNone;
    } else if (tag == 6 && bytes == 1) {
        type = SampleALaw;
        layout.validBits = 8;
    } else if (tag == 7 && bytes == 1) {
        type = SampleMuLaw;
        layout.validBits = 8;
    }
    layout.sampleType = type;
    if (type == SampleNone) {
        // A known tag with an unusable width is a plain refusal. Any other tag sets
        // codingUnsupported, which tells the caller that another decoder may still manage the
        // file.
        const bool pcmFamily = tag == 1 || tag == 3 || tag == 6 || tag == 7;
        layout.codingUnsupported = !pcmFamily;
        layout.error = pcmFamily ? unsupportedBitsError(bits, name)
                                 : pcmLayoutText("%1 holds audio in a compressed format (WAVE format tag 0x%2) that is not "
                                      "supported.")
                                       .arg(name, QString::number(tag, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        return false;
    }
    // One comparison covers both ends: 0 channels wraps to 65535 and is refused, while 1 to 8
    // become 0 to 7 and pass.
    if (uint16_t(channels - 1) > 7) {
        layout.error = channelCountError(channels, name);
        return false;
    }
    if (!sampleRateInRange(double(sampleRate))) {
        layout.error = sampleRateError(double(sampleRate), name);
        return false;
    }
    return true;
}

// Counts the stored width, not validBits: stereo SampleS32 with 24 valid bits takes 8 bytes. A
// layout without channels gives 0, so the callers guard their divisions.
int64_t bytesPerFrame(const PcmLayout &layout)
{
    return int64_t(bitsPerSample(layout.sampleType) / 8) * layout.channels;
}

// Keeps the frames a readable layout's header states when the file holds fewer.
void notePromise(PcmLayout &layout, int64_t statedFrames)
{
    // Needs readable and frames as finishLayout leaves them, so it has to run after it. If the
    // header states 1000 frames and the file holds 600, this keeps 1000; if it states 500, it
    // keeps 0.
    layout.promisedFrames = layout.readable && statedFrames > layout.frames ? statedFrames : 0;
}

// Decides whether the file is readable, which takes both a format and a data chunk. Zero frames
// still count as readable.
void finishLayout(PcmLayout &layout, bool formatFound, bool dataFound, const QString &name)
{
    if (formatFound && dataFound) {
        const int64_t frameBytes = bytesPerFrame(layout);
        // Drops a partial frame at the end: 1003 bytes at 4 bytes a frame become 250 frames and a
        // dataSize of 1000.
        layout.frames = frameBytes > 0 ? layout.dataSize / frameBytes : 0;
        layout.dataSize = layout.frames * frameBytes;
        layout.readable = true;
        return;
    }
    layout.readable = false;
    // A more precise error set earlier is kept.
    if (layout.error.isEmpty())
        layout.error = pcmLayoutText("%1 has no audio data.").arg(name);
}

// A RIFF file cannot state sizes of 4 GiB or more; some writers go on regardless and
// store the data size modulo 2^32. In a file that large, the data chunk is taken to run
// on by whole multiples of 2^32 as far as the file allows, ending where a chunk header
// or the end of the file follows.
int64_t wrappedDataSize(const NativeFile &file, int64_t body, int64_t stated, int64_t fileSize)
{
    const int64_t available = fileSize - body;
    // Nothing can be added within the file; riffDataSize clips a size that is too large.
    if (stated >= available)
        return stated;
    // Tries the largest multiple first, so the longest plausible size wins. With 1 GiB stated and
    // 6 GiB available, m starts at 1 and the candidate is 5 GiB.
    for (int64_t m = (available - stated) / kFourGiB; m >= 1; --m) {
        const int64_t size = stated + m * kFourGiB;
        const int64_t end = body + size;
        // The data ends the file exactly, with or without the pad byte of an odd size.
        if (end == fileSize || end + (size & 1) == fileSize)
            return size;
        if (end + 8 <= fileSize && (isChunkId(readBytes(file, end, 4)) || isChunkId(readBytes(file, end + 1, 4))))
            return size;
    }
    // No candidate ends at a plausible boundary, so the header is taken at its word.
    return stated;
}

// Whether the bytes from `p` to the end of the file are whole chunks. After a data chunk that
// states 0 bytes they are either more chunks (the data is really empty) or audio a recorder
// wrote before it updated the header.
bool chunksReachEnd(const NativeFile &file, int64_t p, int64_t fileSize)
{
    for (int count = 0; p + 8 <= fileSize && count < kMaxChunks; ++count) {
        const QByteArray header = readBytes(file, p, 8);
        if (header.size() < 8 || !isChunkId(header.left(4)))
            return false;
        const int64_t stated = bytes::le32(bytes::data(header) + 4);
        // Real chunks fit the file. A size running past the end means these bytes are probably
        // audio.
        if (stated > fileSize - p - 8)
            return false;
        p += 8 + stated + (stated & 1);
    }
    // One past the end is accepted because the last chunk may be odd and lack its pad byte. A few
    // stray bytes too short for a header leave p short of the end and give false, as does stopping
    // at kMaxChunks.
    return p == fileSize || p == fileSize + 1;
}

// The size of the data chunk whose body starts at `body`, from its stated size (after ds64),
// and whether that size was not stated and the audio taken to run to the end of the file.
// A size stated past the end of the file is left in *promised (else 0): the file was cut.
int64_t riffDataSize(const NativeFile &file, const PcmLayout &layout, int64_t body, int64_t stated,
                     int64_t ds64DataSize, bool first, bool *toFileEnd, int64_t *promised)
{
    const int64_t size = file.size();
    const int64_t left = size - body;
    int64_t bodySize = stated;
    *toFileEnd = false;
    *promised = 0;
    // This value says that the real size is in ds64. ds64DataSize is negative when no usable ds64
    // came before the data chunk, and a ds64 size with its top bit set also ends up negative; in
    // both cases the audio is taken to run to the end of the file.
    if (stated == 0xFFFFFFFF) {
        bodySize = ds64DataSize >= 0 ? ds64DataSize : left;
        *toFileEnd = ds64DataSize < 0;
    } else if (first && layout.container == ContainerWav && size >= kFourGiB) {
        // Tried for the first data chunk of a plain RIFF file of 4 GiB or more. RF64 and BW64 have
        // ds64 for large sizes, so theirs are not taken as wrapped.
        bodySize = wrappedDataSize(file, body, stated, size);
    }
    // Applies to sizes from ds64 and from wrappedDataSize too, so the returned size never exceeds
    // what the file holds.
    if (bodySize > left) {
        *toFileEnd = true;
        *promised = bodySize;
        return left;
    }
    // A size of 0 is believed when whole chunks fill the rest of the file; otherwise the rest is
    // audio.
    if (bodySize == 0 && left > 0 && !chunksReachEnd(file, body, size)) {
        *toFileEnd = true;
        return left;
    }
    return bodySize;
}

// Walks RIFF, RF64 and BW64 files. The first "fmt " and the first "data" chunk count; later ones
// are just recorded. The chunks passed go into layout.chunks, which readExtraChunks relies on.
void walkRiff(const NativeFile &file, PcmLayout &layout)
{
    const int64_t size = file.size();
    bool formatFound = false;
    bool dataFound = false;
    int64_t promisedBytes = 0;
    // 12 bytes of file header plus one 8-byte chunk header.
    if (size >= 20) {
        int64_t ds64DataSize = -1;
        int64_t p = 12;
        int count = 0;
        while (p + 8 <= size && count++ < kMaxChunks) {
            const QByteArray header = readBytes(file, p, 8);
            if (header.size() < 8)
                break;
            ChunkRecord chunk;
            chunk.id = header.left(4);
            chunk.offset = p + 8;
            const int64_t stated = bytes::le32(bytes::data(header) + 4);
            int64_t bodySize = stated;
            const int64_t left = size - chunk.offset;
            if (chunk.id == "ds64") {
                // The data size is the second 64-bit field, at offset 8, hence the minimum of 16
                // bytes. ds64 has to come before "data" for riffDataSize to see it.
                const QByteArray body = readBytes(file, chunk.offset, std::min<int64_t>(stated, 28));
                if (body.size() >= 16)
                    ds64DataSize = int64_t(bytes::le64(bytes::data(body) + 8));
            } else if (chunk.id == "data") {
                bool toFileEnd = false;
                int64_t promised = 0;
                // Later data chunks are sized as well, so that the walk can step over them, but
                // their results are dropped.
                bodySize = riffDataSize(file, layout, chunk.offset, stated, ds64DataSize, !dataFound, &toFileEnd,
                                        &promised);
                if (!dataFound) {
                    dataFound = true;
                    layout.dataOffset = chunk.offset;
                    layout.dataSize = bodySize;
                    layout.lengthFromFileSize = toFileEnd;
                    promisedBytes = promised;
                }
            } else {
                // Has to be noted before the size is cut on the next line, after which the two
                // could no longer differ.
                chunk.clipped = bodySize > left;
                bodySize = std::min(bodySize, left);
                if (chunk.id == "fmt " && !formatFound) {
                    // The early return below skips the common append at the end of the loop, so a
                    // refused "fmt " chunk gets its size and is recorded here.
                    chunk.size = bodySize;
                    if (!parseFmtChunk(readBytes(file, chunk.offset, std::min<int64_t>(bodySize, 64)), layout,
                                       nameOf(file))) {
                        layout.readable = false;
                        layout.chunks.append(chunk);
                        return;
                    }
                    formatFound = true;
                } else if (chunk.id == "LIST" && bodySize >= 4) {
                    chunk.listType = readBytes(file, chunk.offset, 4);
                }
            }
            chunk.size = bodySize;
            layout.chunks.append(chunk);
            // Uses the clipped size, so a chunk that runs to the end of the file puts p at or past
            // the end and stops the loop.
            p = nextChunk(file, chunk.offset, bodySize, size);
        }
    }
    finishLayout(layout, formatFound, dataFound, nameOf(file));
    // Turns promised bytes into frames. The divisor is at least 1 because without a format the
    // frame size is 0; notePromise then ignores the result, as the layout is not readable.
    notePromise(layout, promisedBytes / std::max<int64_t>(bytesPerFrame(layout), 1));
    if (layout.readable)
        readWavMetadata(file, layout);
}

// Wave64 chunks have a 24-byte header: a 16-byte id, of which the first 4 bytes are compared here,
// and a 64-bit size that includes the header. Chunks start on 8-byte boundaries. Unlike walkRiff,
// this records no chunks.
void walkWave64(const NativeFile &file, PcmLayout &layout)
{
    const int64_t size = file.size();
    bool formatFound = false;
    bool dataFound = false;
    int64_t promisedBytes = 0;
    if (size >= 64) {
        // Past the 16-byte file id, the 8-byte file size and the 16-byte form id.
        int64_t p = 40;
        int count = 0;
        while (p + 24 <= size && count++ < kMaxChunks) {
            const QByteArray header = readBytes(file, p, 24);
            if (header.size() < 24)
                break;
            const uint64_t stated = bytes::le64(bytes::data(header) + 16);
            // A size smaller than its own header would make stated - 24 wrap around, and a size of
            // 0 would keep the walk in place.
            if (stated < 24)
                break;
            const QByteArray id = header.left(4);
            const int64_t body = p + 24;
            const int64_t left = size - body;
            // Compared as unsigned before the cast, so a size above INT64_MAX is cut to what is
            // left instead of turning negative.
            const int64_t bodySize = stated - 24 > uint64_t(left) ? left : int64_t(stated - 24);
            if (id == "fmt " && !formatFound) {
                if (!parseFmtChunk(readBytes(file, body, std::min<int64_t>(bodySize, 64)), layout, nameOf(file))) {
                    layout.readable = false;
                    return;
                }
                formatFound = true;
            } else if (id == "data" && !dataFound) {
                dataFound = true;
                layout.dataOffset = body;
                layout.dataSize = bodySize;
                promisedBytes = int64_t(std::min<uint64_t>(stated - 24, uint64_t(INT64_MAX)));
            }
            // Sizes are 64-bit and unchecked by anyone before us: never step past the file.
            if (stated > uint64_t(size - p))
                break;
            // Rounds up to the next multiple of 8, so 30 steps by 32. The check above bounds
            // stated by the file size, so neither the rounding nor the sum can overflow.
            p += int64_t((stated + 7) & ~uint64_t(7));
        }
    }
    finishLayout(layout, formatFound, dataFound, nameOf(file));
    notePromise(layout, promisedBytes / std::max<int64_t>(bytesPerFrame(layout), 1));
}

// Reads the big-endian 80-bit float in which AIFF stores its sample rate: a sign bit, 15 exponent
// bits and a 64-bit mantissa with an explicit leading bit.
double extendedToDouble(const uint8_t *p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const uint64_t mantissa = bytes::be64(p + 2);
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    // Infinities and NaNs both become an infinity, which the sample rate check refuses.
    if (exponent == 0x7FFF)
        return (p[0] & 0x80) ? -HUGE_VAL : HUGE_VAL;
    // 16446 is the exponent bias 16383 plus 63, since the mantissa is taken as a whole number. For
    // 44100 the exponent is 16398 and the mantissa 0xAC44 shifted left by 48; 16398 - 16446 = -48
    // undoes the shift.
    const double value = std::ldexp(double(mantissa), exponent - 16446);
    return (p[0] & 0x80) ? -value : value;
}

// Walks AIFF and AIFF-C files, whose sizes are big-endian. COMM and SSND may come in either order,
// so the stated length is compared with the data after the loop. The early returns rely on
// readable being false from the reset in readPcmLayout.
void walkAiff(const NativeFile &file, PcmLayout &layout)
{
    const int64_t size = file.size();
    bool formatFound = false;
    bool dataFound = false;
    int64_t commFrames = 0;
    if (size >= 20) {
        int64_t p = 12;
        int count = 0;
        bool commSeen = false;
        while (p + 8 <= size && count++ < kMaxChunks) {
            const QByteArray header = readBytes(file, p, 8);
            if (header.size() < 8)
                break;
            const QByteArray id = header.left(4);
            const int64_t body = p + 8;
            const int64_t bodySize = std::min<int64_t>(bytes::be32(bytes::data(header) + 4), size - body);
            if (id == "COMM" && !commSeen) {
                commSeen = true;
                const QByteArray comm = readBytes(file, body, std::min<int64_t>(bodySize, 64));
                // Channels (2 bytes), frames (4), sample size (2) and the 80-bit rate (10).
                if (comm.size() < 18) {
                    layout.error = pcmLayoutText("The format chunk of %1 is damaged.").arg(nameOf(file));
                    return;
                }
                const auto *c = bytes::data(comm);
                // Signed in the format, so 0xFFFF reads as -1 and is refused as no valid count.
                const int channels = int16_t(bytes::be16(c));
                commFrames = bytes::be32(c + 2);
                const int sampleSize = int16_t(bytes::be16(c + 6));
                const double rate = extendedToDouble(c + 8);
                layout.validBits = sampleSize;
                layout.bigEndian = true;
                layout.channels = channels;
                const int bytesPer = sampleSize > 0 ? (sampleSize + 7) / 8 : 0;
                // Plain AIFF stores 8-bit samples as signed; the "raw " compression below switches
                // to unsigned.
                SampleType type = bytesPer == 1 ? SampleS8 : bytesPer == 2 ? SampleS16 : bytesPer == 3 ? SampleS24
                                : bytesPer == 4 ? SampleS32 : SampleNone;
                QByteArray unknownCompression;
                // Plain AIFF, or an AIFF-C chunk too short for a compression type, keeps the
                // big-endian integer type chosen from the sample size.
                if (layout.container == ContainerAifc && comm.size() >= 22) {
                    // Lower-cased, so "FL32" and "fl32" are treated alike.
                    const QByteArray compression = comm.mid(18, 4).toLower();
                    // Nothing to change: these are the big-endian integers already set up above.
                    if (compression == "none" || compression == "twos") {
                    } else if (compression == "sowt") {
                        layout.bigEndian = false;
                    } else if (compression == "raw ") {
                        type = SampleU8;
                    } else if (compression == "fl32") {
                        type = SampleF32;
                    } else if (compression == "fl64") {
                        type = SampleF64;
                    } else if (compression == "alaw") {
                        type = SampleALaw;
                        // The coding fixes the width at 8 bits, whatever sample size the chunk
                        // states.
                        layout.validBits = 8;
                    } else if (compression == "ulaw") {
                        type = SampleMuLaw;
                        layout.validBits = 8;
                    } else if (compression == "in24") {
                        type = SampleS24;
                    } else if (compression == "in32") {
                        type = SampleS32;
                    } else {
                        type = SampleNone;
                        // Kept in its original spelling for the error text and compressionType.
                        // Being non-empty also marks the refusal as one of coding, not of sample
                        // width.
                        unknownCompression = comm.mid(18, 4);
                    }
                }
                layout.sampleType = type;
                if (type == SampleNone) {
                    layout.codingUnsupported = !unknownCompression.isEmpty();
                    layout.compressionType = unknownCompression;
                    layout.error = unknownCompression.isEmpty()
                        ? unsupportedBitsError(sampleSize, nameOf(file))
                        : pcmLayoutText("%1 uses the AIFF-C compression \"%2\", which is not supported.")
                              .arg(nameOf(file), printableId(unknownCompression));
                    return;
                }
                if (channels < 1 || channels > 8) {
                    layout.error = channelCountError(channels, nameOf(file));
                    return;
                }
                // Checked as a double: an 80-bit rate can exceed every integer type.
                if (!sampleRateInRange(rate)) {
                    layout.error = sampleRateError(rate, nameOf(file));
                    return;
                }
                // The layout holds whole rates, so 44099.6 becomes 44100. The range check above
                // makes the conversion to int fit.
                layout.sampleRate = int(std::lround(rate));
                formatFound = true;
            } else if (id == "SSND" && !dataFound && bodySize >= 8) {
                const QByteArray head = readBytes(file, body, 8);
                if (head.size() == 8) {
                    const int64_t offset = bytes::be32(bytes::data(head));
                    // The 8-byte chunk header and the 8 bytes of offset and block size come before
                    // the samples, then the stated offset is skipped.
                    layout.dataOffset = p + 16 + offset;
                    // An offset beyond the body gives an empty data area, not a negative size.
                    // With a body of 1008 bytes and offset 0, 1000 bytes of samples remain.
                    layout.dataSize = std::max<int64_t>(bodySize - offset - 8, 0);
                    dataFound = true;
                }
            } else if (bodySize <= kMaxMetadataChunk) {
                // Larger chunks are skipped unread, so a metadata chunk cannot claim unbounded
                // memory.
                if (id == "MARK")
                    layout.markers.append(parseAiffMarkers(readBytes(file, body, bodySize)));
                else if (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ")
                    parseAiffText(id, readBytes(file, body, bodySize), layout.metadata);
                else if (id == "ID3 ")
                    parseId3Tag(readBytes(file, body, bodySize), layout.metadata, false);
            }
            p = nextChunk(file, body, bodySize, size);
        }
    }
    if (formatFound && dataFound) {
        // The SSND chunk may hold more than the stated frames. 100 frames of 16-bit stereo are 400
        // bytes, so a data area of 404 is cut to 400. A count of 0 leaves the chunk's own size in
        // force.
        const int64_t stated = commFrames * (bitsPerSample(layout.sampleType) / 8) * layout.channels;
        if (stated > 0 && stated < layout.dataSize)
            layout.dataSize = stated;
    }
    finishLayout(layout, formatFound, dataFound, nameOf(file));
    // COMM states frames, so no division by the frame size is needed here.
    notePromise(layout, commFrames);
    sortMarkers(layout.markers);
}

// A list's body is its 4-byte type and sub-chunks that fill it exactly (the last one's pad
// byte may be missing).
bool listIsWhole(const QByteArray &body)
{
    const int64_t size = body.size();
    if (size < 4)
        return false;
    int64_t p = 4;
    while (p < size) {
        if (p + 8 > size)
            return false;
        const int64_t stated = bytes::le32(bytes::data(body) + p + 4);
        if (stated > size - p - 8)
            return false;
        p += 8 + stated + (stated & 1);
    }
    // An odd last sub-chunk without its pad byte overshoots by one: type 4, header 8 and body 5
    // make 17 bytes, and p ends at 18. A body holding just the type passes too.
    return p <= size + 1;
}

} // namespace

QString sampleRateError(double rate, const QString &fileName)
{
    // Written as a negation so that NaN lands here along with zero and negative rates.
    if (!(rate > 0.0))
        return pcmLayoutText("%1 states no sample rate.").arg(fileName);
    // Rounding a rate too large for a 64-bit integer has no defined result, and extendedToDouble
    // can return infinity, so huge rates are shown as a fixed text. Passing both texts to one
    // arg() call keeps a "%2" in the file name from being replaced.
    return pcmLayoutText("The sample rate of %1, %2 Hz, is outside the supported range of 1000 to 768000 Hz.")
        .arg(fileName, rate > 1e12 ? QStringLiteral(">1e12") : QString::number(std::llround(rate)));
}

QString channelLimitError(int channels, const QString &fileName)
{
    return pcmLayoutText("%1 has %2 channels; at most 8 are supported.").arg(fileName, QString::number(channels));
}

bool sampleRateInRange(double rate)
{
    // False for NaN as well, since both comparisons fail.
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

bool isStructuralChunk(const QByteArray &id)
{
    return id == "fmt " || id == "fact" || id == "data" || id == "ds64" || id == "JUNK" || id == "junk"
        || id == "PAD " || id == "FLLR";
}

bool readPcmLayout(const NativeFile &file, PcmLayout &layout)
{
    // A reused layout must not carry over old chunks or errors, and the walks count on the default
    // values.
    layout = PcmLayout();
    // 40 bytes reach the end of the Wave64 form id; for the other containers the first 12 are
    // enough.
    const QByteArray head = readBytes(file, 0, 40);
    if (head.size() < 12)
        return false;
    const QByteArray magic = head.left(4);
    const QByteArray form = head.mid(8, 4);
    if ((magic == "RIFF" || magic == "RF64" || magic == "BW64") && form == "WAVE") {
        layout.container = magic == "RIFF" ? ContainerWav : ContainerRf64;
        walkRiff(file, layout);
        return true;
    }
    // Case matters: Wave64 begins with lower-case "riff", with its "wave" id at offset 24.
    if (magic == "riff" && head.size() >= 40 && std::memcmp(head.constData() + 4, kWave64RiffTail, 12) == 0
        && head.mid(24, 4) == "wave") {
        layout.container = ContainerW64;
        walkWave64(file, layout);
        return true;
    }
    if (magic == "FORM" && (form == "AIFF" || form == "AIFC")) {
        layout.container = form == "AIFF" ? ContainerAiff : ContainerAifc;
        walkAiff(file, layout);
        return true;
    }
    return false;
}

// The walk stops at the first size that overruns, so the list holds at most one entry. Wave64 and
// unknown files give an empty list.
QList<ClippedSize> oversizedChunkSizes(const NativeFile &file)
{
    QList<ClippedSize> out;
    const QByteArray head = readBytes(file, 0, 12);
    if (head.size() < 12)
        return out;
    const QByteArray magic = head.left(4);
    const QByteArray form = head.mid(8, 4);
    const bool riff = (magic == "RIFF" || magic == "RF64" || magic == "BW64") && form == "WAVE";
    const bool aiff = magic == "FORM" && (form == "AIFF" || form == "AIFC");
    if (!riff && !aiff)
        return out;
    const int64_t size = file.size();
    int64_t p = 12;
    for (int count = 0; p + 8 <= size && count < kMaxChunks; ++count) {
        const QByteArray header = readBytes(file, p, 8);
        if (header.size() < 8)
            break;
        const QByteArray id = header.left(4);
        const int64_t stated = riff ? bytes::le32(bytes::data(header) + 4) : bytes::be32(bytes::data(header) + 4);
        const int64_t left = size - p - 8;
        if (stated > left) {
            // The sample data's size is only ever read up to the file's end, and RF64 marks
            // its own with 0xFFFFFFFF.
            if (id != "data" && id != "SSND") {
                // For a chunk header at 100 that states 500 bytes in a 308-byte file, left is 200
                // and the entry is offset 104 with 200 as its 4 bytes. The cast loses nothing,
                // because left is smaller than a size that itself fits 32 bits.
                QByteArray clipped;
                if (riff)
                    bytes::putLe32(clipped, uint32_t(left));
                else
                    bytes::putBe32(clipped, uint32_t(left));
                out.append({p + 4, clipped});
            }
            break; // the chunk reaches the end of the file
        }
        p += 8 + stated + (stated & 1);
    }
    return out;
}

// Returns an empty list when the file cannot be opened or is another container. A file recognised
// but refused still yields the chunks recorded up to its refusal.
ExtraChunks readExtraChunks(const QString &path)
{
    ExtraChunks out;
    NativeFile file;
    if (!file.open(path))
        return out;
    PcmLayout layout;
    if (!readPcmLayout(file, layout) || (layout.container != ContainerWav && layout.container != ContainerRf64))
        return out;
    for (const ChunkRecord &chunk : layout.chunks) {
        // The size is checked before the body is read, so an oversized chunk costs no memory.
        if (isStructuralChunk(chunk.id) || chunk.size > 67108864 || chunk.clipped)
            continue;
        const QByteArray body = readBytes(file, chunk.offset, chunk.size);
        // A short read drops the chunk instead of passing on part of it. Empty chunks are kept,
        // except an empty "LIST", which has no type.
        if (body.size() == chunk.size && (chunk.id != "LIST" || listIsWhole(body)))
            out.append({chunk.id, body});
    }
    return out;
}

} // namespace cv::media
