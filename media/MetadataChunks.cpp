/*
 * Translates between the raw bodies of WAV, AIFF and ID3 metadata chunks and the program's
 * broadcast record, markers and text fields. readWavMetadata walks a layout's chunk list, loads
 * the bodies it knows and hands them to the parse functions, while the build functions produce
 * bytes in the same field order for writing. Text passes through shared decoders on the way in and
 * is written as UTF-8, or as UTF-16 in ID3 frames. Parsers clamp declared sizes to the bytes
 * present or stop at the first that does not fit. The functions share no state beyond the objects
 * passed to them.
 */
#include "media/MetadataChunks.h"

#include "media/ByteIo.h"
#include "media/NativeFile.h"
#include "media/PcmLayout.h"

#include <QStringDecoder>

#include <algorithm>

namespace cv::media {

namespace {

// Reads a chunk body after its first `skip` bytes. Nothing left to read gives a null array, which
// readWavMetadata tells apart with isNull.
QByteArray readBody(const NativeFile &file, const ChunkRecord &chunk, int64_t skip = 0)
{
    const int64_t size = chunk.size - skip;
    if (size <= 0)
        return QByteArray();
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    const int64_t got = file.readAt(chunk.offset + skip, body.data(), size);
    // The buffer starts uninitialized, so after a short or failed read the part that was not
    // filled has to be cut off.
    body.truncate(qsizetype(std::max<int64_t>(got, 0)));
    return body;
}

// Leaves `out` untouched on failure, so callers can try one decoding after another into the same
// string.
bool decodeUtf8Strict(const QByteArray &bytes, QString *out)
{
    // Stateless makes an incomplete sequence at the end count as an error instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *out = text;
    return true;
}

// Length of one incomplete UTF-8 sequence at the very end of `bytes`, or 0.
qsizetype incompleteUtf8Tail(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    // The longest sequence has four bytes, so an incomplete one has at most three. For a text
    // ending in E2 82, the first step passes over the continuation byte 82, the second finds E2,
    // which expects 3 bytes but has 2, and the result is 2.
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uint8_t b = uint8_t(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        int expected = 0;
        if (b >= 0xC2 && b <= 0xDF)
            expected = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            expected = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            expected = 4;
        return expected > back ? back : 0;
    }
    return 0;
}

// Text that is not UTF-8 comes from writers that used an 8-bit code page. Qt 6 takes the
// system's 8-bit encoding on Linux to be UTF-8 itself, which would turn every such byte into
// a replacement mark; Latin-1 stands in for it and keeps each byte one character.
QString localEightBit(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// An empty text does not erase a value, even with `overwrite`.
void setField(QString &field, const QString &text, bool overwrite)
{
    if (!text.isEmpty() && (overwrite || field.isEmpty()))
        field = text;
}

// Four bytes carrying seven bits each, highest first: 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t syncsafe(const uint8_t *p)
{
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7)
        | uint32_t(p[3] & 0x7F);
}

void appendFixed(QByteArray &out, const QString &text, int width)
{
    // utf8Cut returns at most `width` bytes, which keeps the padding count below from going
    // negative. A text that fills the field has no terminating zero.
    QByteArray field = utf8Cut(text, width);
    field.append(QByteArray(width - field.size(), '\0'));
    out.append(field);
}

void appendSubChunk(QByteArray &out, const char *id, const QByteArray &body)
{
    out.append(id, 4);
    // The stored size leaves out the pad byte. A body of 5 bytes is stored as size 5 but takes 8 +
    // 5 + 1 = 14 bytes, and the parsers step over the pad with size & 1.
    bytes::putLe32(out, uint32_t(body.size()));
    out.append(body);
    if (body.size() % 2)
        out.append('\0');
}

void appendUtf16Le(QByteArray &out, const QString &text)
{
    // Writes code units as they are, so a character outside the basic plane goes out as its
    // surrogate pair.
    for (const QChar ch : text)
        bytes::putLe16(out, ch.unicode());
}

} // namespace

void sortMarkers(FileMarkers &markers)
{
    std::stable_sort(markers.begin(), markers.end(),
                     [](const FileMarker &a, const FileMarker &b) { return a.start < b.start; });
}

QByteArray utf8Cut(const QString &text, int width)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= width)
        return utf8;
    qsizetype cut = std::max(width, 0);
    // The text is longer than `width`, so utf8[cut] exists. Stepping back while it is a
    // continuation byte leaves the cut in front of a whole character: "aé" is 61 C3 A9, and width
    // 2 moves from A9 to C3 and keeps just "a".
    while (cut > 0 && (uint8_t(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    return utf8;
}

QString decodeChunkText(const QByteArray &raw)
{
    QByteArray bytes = raw;
    while (!bytes.isEmpty() && bytes.back() == '\0')
        bytes.chop(1);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QString text;
    if (decodeUtf8Strict(bytes, &text))
        return text;
    // Tried before the 8-bit fallback so that one character cut by a fixed width does not spoil
    // the rest: 63 61 C3 gives "ca". Bytes E9 74 have no such tail and are read as Latin-1 "ét".
    const qsizetype tail = incompleteUtf8Tail(bytes);
    if (tail > 0 && decodeUtf8Strict(bytes.left(bytes.size() - tail), &text))
        return text;
    return localEightBit(bytes);
}

QString decodeId3Text(const QByteArray &bytes, int encoding)
{
    QString text;
    switch (encoding) {
    case 1:
    case 2: {
        // An odd last byte cannot form a code unit and is dropped.
        const qsizetype even = bytes.size() & ~qsizetype(1);
        const auto *p = bytes::data(bytes);
        bool bigEndian = encoding == 2;
        qsizetype i = 0;
        // Encoding 1 carries a byte order mark, which is skipped here. Without one the text is
        // read as little-endian. Encoding 2 is big-endian and has no mark to look for.
        if (encoding == 1 && even >= 2) {
            if (p[0] == 0xFF && p[1] == 0xFE) {
                i = 2;
            } else if (p[0] == 0xFE && p[1] == 0xFF) {
                bigEndian = true;
                i = 2;
            }
        }
        text.reserve((even - i) / 2);
        for (; i < even; i += 2)
            text.append(QChar(bigEndian ? bytes::be16(p + i) : bytes::le16(p + i)));
        break;
    }
    case 3:
        text = QString::fromUtf8(bytes);
        break;
    // Encoding 0 and unknown values land here; Latin-1 can decode any byte, so this cannot fail.
    default:
        text = QString::fromLatin1(bytes);
        break;
    }
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

BroadcastInfo parseBextChunk(const QByteArray &body)
{
    BroadcastInfo info;
    const qsizetype n = body.size();
    // 348 bytes reach from the description to the end of the version: 256 + 32 + 32 + 10 + 8 + 8 +
    // 2. A shorter body gives a record with `present` unset.
    if (n < 348)
        return info;
    const auto *p = bytes::data(body);
    info.present = true;
    info.description = decodeChunkText(body.mid(0, 256));
    info.originator = decodeChunkText(body.mid(256, 32));
    info.originatorReference = decodeChunkText(body.mid(288, 32));
    info.originationDate = decodeChunkText(body.mid(320, 10));
    info.originationTime = decodeChunkText(body.mid(330, 8));
    info.timeReference = int64_t(bytes::le64(p + 338));
    info.version = int16_t(bytes::le16(p + 346));
    // Later fields need both enough bytes and a version that defines them: the UMID from version 1
    // (348 + 64 = 412), loudness from version 2 (412 + 5 * 2 = 422). Otherwise they keep their
    // defaults.
    if (n >= 412 && info.version != 0) {
        info.umid = body.mid(348, 64);
        // A UMID of nothing but zeros means that none was set, so it is stored as empty.
        if (info.umid.count('\0') == 64)
            info.umid.clear();
    }
    if (n >= 422 && info.version > 1) {
        info.loudnessValue = int16_t(bytes::le16(p + 412));
        info.loudnessRange = int16_t(bytes::le16(p + 414));
        info.maxTruePeakLevel = int16_t(bytes::le16(p + 416));
        info.maxMomentaryLoudness = int16_t(bytes::le16(p + 418));
        info.maxShortTermLoudness = int16_t(bytes::le16(p + 420));
    }
    // The coding history follows 180 reserved bytes, 422 + 180 = 602, and runs to the end of the
    // body.
    if (n > 602)
        info.codingHistory = decodeChunkText(body.mid(602));
    return info;
}

// Builds the markers from the cue points first, then attaches names, notes and lengths from the
// adtl bodies by cue id. Entries whose id matches no cue point are passed over.
FileMarkers parseCueMarkers(const QByteArray &cue, const QList<QByteArray> &adtlBodies)
{
    FileMarkers markers;
    if (cue.size() < 4)
        return markers;
    const auto *p = bytes::data(cue);
    // The declared count is limited to the 24-byte points that fit: a body of 52 bytes declaring 5
    // points yields (52 - 4) / 24 = 2.
    const int64_t count = std::min<int64_t>(bytes::le32(p), (cue.size() - 4) / 24);
    QList<uint32_t> ids;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t *point = p + 4 + i * 24;
        const uint32_t position = bytes::le32(point + 4);
        const uint32_t offset = bytes::le32(point + 20);
        FileMarker marker;
        // The sample offset at the end of the point takes precedence; the play position near its
        // front stands in when that offset is zero.
        marker.start = int64_t(offset != 0 ? offset : position);
        markers.append(marker);
        // ids[i] belongs to markers[i]. The two lists must stay in step until the labels are
        // matched, which is why sorting waits until the end.
        ids.append(bytes::le32(point));
    }
    for (const QByteArray &body : adtlBodies) {
        const auto *b = bytes::data(body);
        const int64_t total = body.size();
        int64_t pos = 0;
        while (pos + 8 <= total) {
            const QByteArray id = body.mid(pos, 4);
            // A size running past the body is clamped to what is left, so a truncated last entry
            // still yields its text.
            const int64_t size = std::min<int64_t>(bytes::le32(b + pos + 4), total - pos - 8);
            if (size >= 4 && !markers.isEmpty()) {
                // The first four bytes of each entry name its cue point. If several points share
                // an id, the first one gets the text.
                const qsizetype index = ids.indexOf(bytes::le32(b + pos + 8));
                if (index >= 0) {
                    FileMarker &marker = markers[index];
                    if (id == "labl") {
                        marker.name = decodeChunkText(body.mid(pos + 12, size - 4));
                    } else if (id == "note") {
                        marker.description = decodeChunkText(body.mid(pos + 12, size - 4));
                    } else if (id == "ltxt" && size >= 20) {
                        // After the cue id come the length and 12 further bytes, so the text
                        // starts 20 bytes into the entry. It serves as a name if there is none
                        // yet; a later "labl" replaces it.
                        marker.length = int64_t(bytes::le32(b + pos + 12));
                        if (marker.name.isEmpty() && size > 20)
                            marker.name = decodeChunkText(body.mid(pos + 28, size - 20));
                    }
                }
            }
            pos += 8 + size + (size & 1);
        }
    }
    sortMarkers(markers);
    return markers;
}

void parseInfoList(const QByteArray &body, model::Metadata &metadata)
{
    const int64_t total = body.size();
    if (total <= 7)
        return;
    const auto *b = bytes::data(body);
    int64_t pos = 0;
    while (pos + 8 <= total) {
        const QByteArray id = body.mid(pos, 4);
        const int64_t size = std::min<int64_t>(bytes::le32(b + pos + 4), total - pos - 8);
        const QString text = decodeChunkText(body.mid(pos + 8, size));
        // Each tag is kept under its own id, including those that also fill a named field below.
        // Assignment here is direct, so a repeated tag replaces the earlier value, even with an
        // empty text.
        metadata.other.insert(QString::fromLatin1(id), text);
        if (id == "INAM")
            metadata.title = text;
        else if (id == "IART")
            metadata.artist = text;
        else if (id == "IPRD")
            metadata.album = text;
        else if (id == "ITRK" || id == "IPRT" || id == "itrk")
            metadata.track = text;
        else if (id == "ICRD")
            metadata.year = text;
        else if (id == "IGNR")
            metadata.genre = text;
        else if (id == "ICMT")
            metadata.comment = text;
        // Entries start on even offsets: a size of 5 advances by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
}

void parseId3Tag(const QByteArray &tag, model::Metadata &metadata, bool overwrite)
{
    const int64_t n = tag.size();
    if (n < 10 || !tag.startsWith("ID3"))
        return;
    const auto *p = bytes::data(tag);
    const int version = p[3];
    const int flags = p[5];
    // The size in the header does not count the ten header bytes themselves. Limiting it to n
    // keeps the frame loop inside the data.
    const int64_t tagEnd = std::min<int64_t>(n, 10 + int64_t(syncsafe(p + 6)));
    int64_t pos = 10;
    // Skips the extended header. In version 4 its size is syncsafe and includes the size field; in
    // version 3 it is a plain integer that leaves those four bytes out. A stored 6 therefore puts
    // the first frame at 16 or at 20. Version 2 has no extended header.
    if (version > 2 && (flags & 0x40) && tagEnd > 13)
        pos = version == 4 ? 10 + int64_t(syncsafe(p + 10)) : 10 + 4 + int64_t(bytes::be32(p + 10));
    // Version 2 frames have a 3-byte id and a 3-byte size; later ones have 4 and 4, plus 2 flag
    // bytes.
    const int64_t header = version == 2 ? 6 : 10;
    while (pos + header <= tagEnd) {
        const uint8_t *h = p + pos;
        // A zero where an id should begin marks the padding after the last frame.
        if (h[0] == 0)
            break;
        int64_t size;
        if (version == 2)
            size = bytes::be24(h + 3);
        else if (version == 4)
            size = syncsafe(h + 4);
        else
            size = bytes::be32(h + 4);
        // Without a believable size the next frame cannot be found, so parsing ends and keeps what
        // it has. This also guarantees that body[0] exists below.
        if (size == 0 || pos + header + size > tagEnd)
            break;
        const QByteArray id = tag.mid(pos, version == 2 ? 3 : 4);
        const QByteArray body = tag.mid(pos + header, size);
        const int encoding = uint8_t(body[0]);
        const QString key = QString::fromLatin1(id);
        if (id.startsWith('T')) {
            const QString text = decodeId3Text(body.mid(1), encoding);
            metadata.other.insert(key, text);
            if (id == "TIT2" || id == "TT2")
                setField(metadata.title, text, overwrite);
            else if (id == "TPE1" || id == "TP1")
                setField(metadata.artist, text, overwrite);
            else if (id == "TALB" || id == "TAL")
                setField(metadata.album, text, overwrite);
            else if (id == "TRCK" || id == "TRK")
                setField(metadata.track, text, overwrite);
            else if (id == "TYER" || id == "TYE" || id == "TDRC")
                setField(metadata.year, text, overwrite);
            else if (id == "TCON" || id == "TCO")
                setField(metadata.genre, text, overwrite);
        } else if ((id == "COMM" || id == "COM") && body.size() >= 5) {
            // A comment body is the encoding byte, a 3-byte language, a description with its
            // terminator, then the text. The search for the terminator therefore starts at 4.
            const auto *b = bytes::data(body);
            const int64_t bodySize = body.size();
            int64_t textStart = bodySize; // no terminator: the description takes it all
            if (encoding == 1 || encoding == 2) {
                // Steps by whole code units so that the zero half of one unit and the zero half of
                // the next are not taken for a terminator. For an empty description, FF FE 00 00,
                // the match is at 6 and the text starts at 8.
                for (int64_t k = 4; k + 1 < bodySize; k += 2) {
                    if (b[k] == 0 && b[k + 1] == 0) {
                        textStart = k + 2;
                        break;
                    }
                }
            } else {
                const qsizetype zero = body.indexOf('\0', 4);
                if (zero >= 0)
                    textStart = zero + 1;
            }
            const QString text = decodeId3Text(body.mid(textStart), encoding);
            metadata.other.insert(key, text);
            setField(metadata.comment, text, overwrite);
        }
        pos += header + size;
    }
}

// Each marker is a 2-byte id, a 4-byte position and a name with a leading count byte. A list that
// ends early returns the markers read so far; one that ends right before the count byte still
// gives a marker without a name.
FileMarkers parseAiffMarkers(const QByteArray &body)
{
    FileMarkers markers;
    const int64_t total = body.size();
    if (total < 2)
        return markers;
    const auto *b = bytes::data(body);
    const int count = bytes::be16(b);
    int64_t pos = 2;
    for (int i = 0; i < count; ++i) {
        if (pos + 6 > total)
            break;
        FileMarker marker;
        marker.start = int64_t(bytes::be32(b + pos + 2));
        pos += 6;
        if (pos < total) {
            const int64_t n = b[pos];
            marker.name = decodeChunkText(body.mid(pos + 1, std::min(n, total - pos - 1)));
            // Count byte and name together take an even number of bytes: n = 3 advances 4, n = 4
            // advances 6 with the pad.
            pos += (n + 2) & ~int64_t(1);
        } else {
            pos = total;
        }
        markers.append(marker);
    }
    return markers;
}

void parseAiffText(const QByteArray &id, const QByteArray &body, model::Metadata &metadata)
{
    const QString text = decodeChunkText(body);
    metadata.other.insert(QString::fromLatin1(id), text);
    if (id == "NAME")
        metadata.title = text;
    else if (id == "AUTH")
        metadata.artist = text;
    else if (id == "ANNO" && metadata.comment.isEmpty())
        metadata.comment = text;
}

void readWavMetadata(const NativeFile &file, PcmLayout &layout)
{
    QByteArray cue;
    QByteArray id3;
    QList<QByteArray> adtl;
    // Chunks may come in any order, so cue, adtl and ID3 bodies are collected here and parsed
    // after the loop. A repeated cue or ID3 chunk replaces the earlier one, while adtl lists add
    // up.
    for (const ChunkRecord &chunk : layout.chunks) {
        if (chunk.size > kMaxMetadataChunk)
            continue;
        if (chunk.id == "bext") {
            layout.broadcast = parseBextChunk(readBody(file, chunk));
        } else if (chunk.id == "cue ") {
            cue = readBody(file, chunk);
        } else if (chunk.id == "LIST" && chunk.listType == "adtl") {
            // The first four bytes of a LIST body are its type, which the parsers do not expect.
            if (chunk.size > 4)
                adtl.append(readBody(file, chunk, 4));
        } else if (chunk.id == "LIST" && chunk.listType == "INFO") {
            if (chunk.size > 4)
                parseInfoList(readBody(file, chunk, 4), layout.metadata);
        } else if (chunk.id == "id3 " || chunk.id == "ID3 ") {
            id3 = readBody(file, chunk);
        }
    }
    // Runs after every INFO list has been read and with overwrite off, so ID3 fills just the
    // fields that INFO left empty.
    if (!id3.isNull())
        parseId3Tag(id3, layout.metadata, false);
    // Labels need cue points to attach to; without a cue chunk the adtl bodies go unused.
    if (!cue.isNull())
        layout.markers = parseCueMarkers(cue, adtl);
}

// Writes the fields at the offsets parseBextChunk reads: time reference at 338, version at 346,
// UMID at 348, loudness at 412, coding history at 602. The version is written as given, and it
// decides whether the UMID and loudness are read back.
QByteArray buildBextChunk(const BroadcastInfo &info)
{
    QByteArray out;
    out.reserve(602 + info.codingHistory.size());
    appendFixed(out, info.description, 256);
    appendFixed(out, info.originator, 32);
    appendFixed(out, info.originatorReference, 32);
    appendFixed(out, info.originationDate, 10);
    appendFixed(out, info.originationTime, 8);
    bytes::putLe64(out, uint64_t(info.timeReference));
    bytes::putLe16(out, uint16_t(info.version));
    QByteArray umid = info.umid.left(64);
    umid.append(QByteArray(64 - umid.size(), '\0'));
    out.append(umid);
    bytes::putLe16(out, uint16_t(info.loudnessValue));
    bytes::putLe16(out, uint16_t(info.loudnessRange));
    bytes::putLe16(out, uint16_t(info.maxTruePeakLevel));
    bytes::putLe16(out, uint16_t(info.maxMomentaryLoudness));
    bytes::putLe16(out, uint16_t(info.maxShortTermLoudness));
    out.append(QByteArray(180, '\0'));
    out.append(info.codingHistory.toUtf8());
    return out;
}

// Cue ids are list positions counted from 1. buildAdtlList numbers the same way, so both must be
// given the same markers in the same order or the labels land on the wrong points.
QByteArray buildCueChunk(const FileMarkers &markers)
{
    QByteArray out;
    bytes::putLe32(out, uint32_t(markers.size()));
    for (qsizetype i = 0; i < markers.size(); ++i) {
        // The field has 32 bits: negative starts become 0 and larger ones stick at the maximum
        // instead of wrapping. The value goes into both the position and the sample offset.
        const uint32_t position = uint32_t(std::clamp<int64_t>(markers[i].start, 0, 0xFFFFFFFFll));
        bytes::putLe32(out, uint32_t(i + 1));
        bytes::putLe32(out, position);
        out.append("data", 4);
        bytes::putLe32(out, 0);
        bytes::putLe32(out, 0);
        bytes::putLe32(out, position);
    }
    return out;
}

QByteArray buildAdtlList(const FileMarkers &markers)
{
    // The result begins with the list type but has no "LIST" id or size, whereas parseCueMarkers
    // takes the body after the type.
    QByteArray out("adtl");
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const FileMarker &m = markers[i];
        const uint32_t cueId = uint32_t(i + 1);
        if (!m.name.isEmpty()) {
            // A name "Verse" gives 4 bytes of cue id, 5 of text and a zero, so the entry has size
            // 10 and takes 18 bytes.
            QByteArray body = bytes::le32Bytes(cueId) + m.name.toUtf8();
            body.append('\0');
            appendSubChunk(out, "labl", body);
        }
        if (!m.description.isEmpty()) {
            QByteArray body = bytes::le32Bytes(cueId) + m.description.toUtf8();
            body.append('\0');
            appendSubChunk(out, "note", body);
        }
        if (m.length > 0) {
            QByteArray body = bytes::le32Bytes(cueId);
            bytes::putLe32(body, uint32_t(std::min<int64_t>(m.length, 0xFFFFFFFFll)));
            body.append("rgn ", 4);
            // Brings the body to 4 + 4 + 4 + 8 = 20 bytes, the least parseCueMarkers accepts for a
            // length, with no text following.
            body.append(QByteArray(8, '\0'));
            appendSubChunk(out, "ltxt", body);
        }
    }
    // Four bytes are the bare type, meaning that no entry was added.
    return out.size() > 4 ? out : QByteArray();
}

QByteArray buildInfoList(const model::Metadata &metadata)
{
    const std::pair<const char *, const QString *> fields[] = {
        {"INAM", &metadata.title}, {"IART", &metadata.artist}, {"IPRD", &metadata.album},
        {"ITRK", &metadata.track}, {"ICRD", &metadata.year},   {"IGNR", &metadata.genre},
        {"ICMT", &metadata.comment},
    };
    QByteArray out("INFO");
    for (const auto &[id, text] : fields) {
        if (text->isEmpty())
            continue;
        QByteArray body = text->toUtf8();
        body.append('\0');
        appendSubChunk(out, id, body);
    }
    return out.size() > 4 ? out : QByteArray();
}

QByteArray buildId3Tag(const model::Metadata &metadata)
{
    const std::pair<const char *, const QString *> fields[] = {
        {"TIT2", &metadata.title}, {"TPE1", &metadata.artist}, {"TALB", &metadata.album},
        {"TRCK", &metadata.track}, {"TYER", &metadata.year},   {"TCON", &metadata.genre},
    };
    QByteArray frames;
    auto appendFrame = [&frames](const char *id, const QByteArray &body) {
        frames.append(id, 4);
        // Version 2.3 frame sizes are plain big-endian integers, unlike the syncsafe size of the
        // tag itself. They leave out the ten bytes of frame header.
        bytes::putBe32(frames, uint32_t(body.size()));
        frames.append("\0\0", 2);
        frames.append(body);
    };
    for (const auto &[id, text] : fields) {
        if (text->isEmpty())
            continue;
        // Encoding 1 and a little-endian byte order mark. A title "Hi" makes a body of 3 + 4 = 7
        // bytes and a frame of 17.
        QByteArray body("\x01\xFF\xFE", 3);
        appendUtf16Le(body, *text);
        appendFrame(id, body);
    }
    if (!metadata.comment.isEmpty()) {
        // Encoding, language, an empty description with its mark and terminator, then the mark of
        // the text. The length is passed because the literal holds zeros, and it is split after
        // \x01 because the "e" would otherwise be read as another hex digit.
        QByteArray body("\x01" "eng" "\xFF\xFE\0\0" "\xFF\xFE", 10);
        appendUtf16Le(body, metadata.comment);
        appendFrame("COMM", body);
    }
    if (frames.isEmpty())
        return QByteArray();
    QByteArray out("ID3\x03\x00\x00", 6);
    const uint32_t size = uint32_t(frames.size());
    // Seven bits per byte, the reverse of syncsafe(): 257 bytes of frames are written as 00 00 02
    // 01.
    out.append(char((size >> 21) & 0x7F));
    out.append(char((size >> 14) & 0x7F));
    out.append(char((size >> 7) & 0x7F));
    out.append(char(size & 0x7F));
    out.append(frames);
    return out;
}

QByteArray buildAiffMarkers(const FileMarkers &markers)
{
    QByteArray out;
    // Both the count and the ids, which start at 1, are 16-bit fields, so 65535 is the most they
    // can express.
    const qsizetype count = std::min<qsizetype>(markers.size(), 65535);
    bytes::putBe16(out, uint32_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        bytes::putBe16(out, uint32_t(i + 1));
        bytes::putBe32(out, uint32_t(std::clamp<int64_t>(markers[i].start, 0, 0xFFFFFFFFll)));
        // The length must fit in the single count byte.
        const QByteArray name = utf8Cut(markers[i].name, 255);
        out.append(char(name.size()));
        out.append(name);
        // The pad depends on count byte plus name: a 4-byte name makes 5 and gets one, a 3-byte
        // name makes 4 and does not. parseAiffMarkers advances by the same rule.
        if ((1 + name.size()) % 2)
            out.append('\0');
    }
    return out;
}

} // namespace cv::media
