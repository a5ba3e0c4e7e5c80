/*
 * Checks the parsers and builders for the text, marker and broadcast chunks of audio files, mostly
 * on byte arrays put together in the test. Parsers are fed crafted bodies with duplicates, wrong
 * sizes and cut ends; builders are checked by field offsets and by parsing their output back. One
 * test goes through a whole WAV file and probeFile to see how two kinds of tags are merged. The
 * two ID3 helpers below write the tags, so their size encodings must match what each version of
 * the format uses.
 */
#include "media/AudioReader.h"
#include "media/MetadataChunks.h"
#include "media/PcmFileWriter.h"

#include "CraftedFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv::media;
using namespace cv::test;
using cv::model::Metadata;

namespace {

// Builds one frame with the header of the given version. Version 2 has a three-byte size and no
// flags; version 3 has a plain four-byte size; version 4 puts seven bits in each size byte. The
// last two add two flag bytes, zero here. The caller passes an id of the matching length: three
// letters for version 2, four otherwise.
QByteArray id3Frame(int version, const QByteArray &id, const QByteArray &body)
{
    QByteArray size;
    const uint32_t n = uint32_t(body.size());
    if (version == 2)
        size = QByteArray(1, char(n >> 16)) + be16(n & 0xFFFF);
    else if (version == 4)
        size = QByteArray(1, char((n >> 21) & 0x7F)) + char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) + char(n & 0x7F);
    else
        size = be32(n);
    return id + size + (version == 2 ? QByteArray() : QByteArray(2, '\0')) + body;
}

// Puts the ten-byte tag header before the frames. Its size has seven bits per byte in each
// version, unlike the frame sizes, and does not count the header itself.
QByteArray id3Tag(int version, const QByteArray &frames)
{
    const uint32_t n = uint32_t(frames.size());
    QByteArray head("ID3");
    head += char(version);
    head += QByteArray(2, '\0');
    head += char((n >> 21) & 0x7F);
    head += char((n >> 14) & 0x7F);
    head += char((n >> 7) & 0x7F);
    head += char(n & 0x7F);
    return head + frames;
}

} // namespace

TEST(MetadataChunks, InfoWinsOverId3AndBothAreKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tags.wav");
    const QByteArray info = "INFO" + riffChunk("INAM", QByteArray("A\0", 2)) + riffChunk("ICMT", QByteArray("note\0", 5));
    // The first body byte gives the text encoding: 3 is UTF-8, 0 is Latin-1. The literals are
    // split because B and A are hex digits and would otherwise be taken into the escape.
    const QByteArray tag = id3Tag(3, id3Frame(3, "TIT2", QByteArray("\x03" "B", 2)) + id3Frame(3, "TPE1", QByteArray("\x00" "Art", 4)));
    ASSERT_TRUE(writeBytes(path, riffFile(riffChunk("fmt ", fmtBody(1, 1, 8000, 8)) + riffChunk("data", "abcd")
                                          + riffChunk("LIST", info) + riffChunk("id3 ", tag))));
    const AudioFileInfo fileInfo = probeFile(path);
    ASSERT_TRUE(fileInfo.valid);
    EXPECT_EQ(fileInfo.metadata.title, "A");
    // INFO holds no artist here, so the ID3 frame fills it; the title, present in both, comes from
    // INFO.
    EXPECT_EQ(fileInfo.metadata.artist, "Art");
    EXPECT_EQ(fileInfo.metadata.comment, "note");
    EXPECT_EQ(fileInfo.metadata.other.value("INAM"), "A");
    EXPECT_EQ(fileInfo.metadata.other.value("TIT2"), "B");
}

TEST(MetadataChunks, InfoList)
{
    Metadata m;
    // The body is passed without its INFO type. The second INAM has an odd size of one byte, and
    // the chunk after it must still be found.
    parseInfoList(riffChunk("INAM", QByteArray("First\0", 6)) + riffChunk("IPRT", QByteArray("7\0", 2))
                      + riffChunk("INAM", QByteArray("\0", 1)) + riffChunk("IGNR", QByteArray("Odd\0", 4)),
                  m);
    EXPECT_EQ(m.title, ""); // an empty INAM clears the earlier one
    EXPECT_EQ(m.track, "7");
    EXPECT_EQ(m.genre, "Odd");
    // Four chunks leave three entries: the doubled INAM shares one, which stays although its text
    // is now empty.
    EXPECT_EQ(m.other.size(), 3);
    // A size that runs past the body is clipped to it.
    Metadata clipped;
    // The size claims 1000 bytes where only 11 follow.
    parseInfoList("ICMT" + le32(1000) + "end of list", clipped);
    EXPECT_EQ(clipped.comment, "end of list");
}

TEST(MetadataChunks, Id3Versions)
{
    struct Case {
        const char *name;
        QByteArray tag;
        const char *title;
        const char *comment;
    };
    const QByteArray utf16Bom("\x01\xFF\xFE" "T\0i\0", 7);
    // A comment body is an encoding byte, a three-letter language, a description with its
    // terminator, then the text. In the UTF-16 BE case "d" is the description and "ok" the text;
    // without a terminator, "desc" is all description and no comment results. The cut tag keeps
    // its 10-byte header and 5 bytes of the frame, ending inside the frame's size.
    const Case cases[] = {
        {"v2.2 three-letter frames", id3Tag(2, id3Frame(2, "TT2", QByteArray("\0Old", 4)) + id3Frame(2, "COM", QByteArray("\0eng\0hi", 7))), "Old", "hi"},
        {"v2.3 UTF-16 with mark", id3Tag(3, id3Frame(3, "TIT2", utf16Bom)), "Ti", ""},
        {"UTF-16 BE comment", id3Tag(3, id3Frame(3, "COMM", QByteArray("\x02" "eng" "\0d\0\0\0o\0k", 12))), "", "ok"},
        {"comment without terminator", id3Tag(3, id3Frame(3, "COMM", QByteArray("\0engdesc", 8))), "", ""},
        {"frame past tag end", id3Tag(3, id3Frame(3, "TIT2", "\x03Lost")).left(15), "", ""},
        {"not a tag", QByteArray("ID2") + QByteArray(20, 'x'), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Metadata m;
        parseId3Tag(c.tag, m, true);
        EXPECT_EQ(m.title, QString::fromUtf8(c.title));
        EXPECT_EQ(m.comment, QString::fromUtf8(c.comment));
    }
    // v2.4 frame sizes are syncsafe: 200 is stored as 01 48.
    Metadata v4;
    // With the encoding byte the body is 201 bytes, so the size ends in 01 49. Read as a plain
    // number that would be 329, past the end of the tag.
    parseId3Tag(id3Tag(4, id3Frame(4, "TIT2", "\x03" + QByteArray(200, 'x'))), v4, true);
    EXPECT_EQ(v4.other.value("TIT2"), QString(200, 'x'));
}

TEST(MetadataChunks, CueAndAdtl)
{
    // One 24-byte cue point. The marker's start may stand in the position or in the offset: 500
    // with 0 gives 500, 0 with 100 gives 100, and 9 with 9 gives 9, so the two are not added.
    auto cuePoint = [](uint32_t id, uint32_t position, uint32_t offset) {
        return le32(id) + le32(position) + "data" + le32(0) + le32(0) + le32(offset);
    };
    const QByteArray cue = le32(4) + cuePoint(1, 500, 0) + cuePoint(2, 0, 100) + cuePoint(2, 0, 50) + cuePoint(3, 9, 9);
    // An ltxt body is the cue id, a length, a purpose, eight more bytes and an optional text. That
    // text names the marker only where no labl does: id 1 gets "from ltxt", while id 3 keeps
    // "third" and takes just the length 7.
    const QByteArray adtl = riffChunk("ltxt", le32(1) + le32(40) + "rgn " + QByteArray(8, '\0') + QByteArray("from ltxt\0", 10))
        + riffChunk("labl", le32(2) + QByteArray("second\0", 7)) + riffChunk("note", le32(2) + QByteArray("about\0", 6))
        + riffChunk("labl", le32(3) + QByteArray("third\0", 6))
        + riffChunk("ltxt", le32(3) + le32(7) + "rgn " + QByteArray(8, '\0') + QByteArray("ignored\0", 8));
    const FileMarkers markers = parseCueMarkers(cue, {adtl});
    ASSERT_EQ(markers.size(), 4);
    // Sorted by start; texts of the doubled id 2 go to its first cue point.
    EXPECT_EQ(markers[0], (FileMarker{9, 7, "third", ""}));
    // This is the second cue point with id 2. First and second go by order in the chunk, so it
    // gets no texts although it sorts earlier.
    EXPECT_EQ(markers[1], (FileMarker{50, 0, "", ""}));
    EXPECT_EQ(markers[2], (FileMarker{100, 0, "second", "about"}));
    EXPECT_EQ(markers[3], (FileMarker{500, 40, "from ltxt", ""}));
    // A count larger than the body holds is cut to what is there.
    EXPECT_EQ(parseCueMarkers(le32(1000000) + cuePoint(1, 5, 0), {}).size(), 1);
    // Two bytes cannot hold the four-byte count.
    EXPECT_TRUE(parseCueMarkers("ab", {}).isEmpty());
}

TEST(MetadataChunks, Bext)
{
    BroadcastInfo info;
    info.present = true;
    info.description = QString(300, 'd');
    info.originator = QString::fromUtf8("録音スタジオ東京第一録音室"); // 39 UTF-8 bytes
    info.originatorReference = "REF";
    info.originationDate = "2026-12-14";
    info.originationTime = "13:45:00";
    // Needs more than 32 bits, so losing either half of the stored value shows up: the low half is
    // 5, the high half 3.
    info.timeReference = (int64_t(3) << 32) + 5;
    info.version = 2;
    info.umid = QByteArray(64, '\x11');
    info.loudnessValue = -2300;
    info.maxTruePeakLevel = -100;
    info.codingHistory = "A=PCM,F=48000";
    const QByteArray body = buildBextChunk(info);
    // The fixed fields take 602 bytes and the coding history adds its 13 characters.
    EXPECT_EQ(body.size(), 602 + 13);
    EXPECT_EQ(body.left(256), QByteArray(256, 'd'));
    const BroadcastInfo back = parseBextChunk(body);
    BroadcastInfo expected = info;
    expected.description = QString(256, 'd');
    // Cut at the last whole character that fits 32 bytes: ten characters of three bytes.
    expected.originator = QString::fromUtf8("録音スタジオ東京第一");
    EXPECT_EQ(back, expected);

    QByteArray v0 = body;
    // The low byte of the version, which follows 338 bytes of text fields and the 8-byte time
    // reference. At version 0 the UMID and loudness bytes are still in the body but must be
    // ignored.
    v0[346] = 0;
    EXPECT_TRUE(parseBextChunk(v0).umid.isEmpty());
    EXPECT_EQ(parseBextChunk(v0).loudnessValue, 0);
    // A UMID of 64 zero bytes counts as none.
    QByteArray zeroUmid = body;
    zeroUmid.replace(348, 64, QByteArray(64, '\0'));
    EXPECT_TRUE(parseBextChunk(zeroUmid).umid.isEmpty());
    // 347 bytes end in the middle of the two-byte version.
    EXPECT_FALSE(parseBextChunk(body.left(347)).present);
}

// Text cut at a byte width by another writer may end in half a character: the whole
// characters before it are kept rather than falling back to the local code page.
TEST(MetadataChunks, ChunkTextDecoding)
{
    const QByteArray cjk = QString::fromUtf8("東京").toUtf8();
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Text stops at the first NUL, and only an incomplete character at the very end is dropped. In
    // the last two cases the broken sequence is followed by a letter, so it is no cut end and the
    // whole text is read as single-byte characters.
    const Case cases[] = {
        {QByteArray("abc\0\0\0", 6), "abc"},
        {QByteArray("ab\0cd\0", 6), "ab"},
        {cjk, QString::fromUtf8("東京")},
        {cjk + cjk.left(2), QString::fromUtf8("東京")},
        {cjk + cjk.left(1) + QByteArray(3, '\0'), QString::fromUtf8("東京")},
        {QByteArray("caf\xE9s"), QString::fromLatin1("caf\xE9s")},
        {QByteArray("\xE6\x9D") + "x", QString::fromLatin1("\xE6\x9D") + "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(decodeChunkText(c.bytes), c.text);
    }
    // The characters take 1, 2 and 3 bytes, so they end at 1, 3 and 6: a limit of 5 falls back to
    // 3.
    EXPECT_EQ(utf8Cut(QString::fromUtf8("aé東"), 3), QByteArray("a\xC3\xA9"));
    EXPECT_EQ(utf8Cut(QString::fromUtf8("aé東"), 5), QByteArray("a\xC3\xA9"));
    EXPECT_EQ(utf8Cut(QString::fromUtf8("aé東"), 6), QString::fromUtf8("aé東").toUtf8());
}

TEST(MetadataChunks, Builders)
{
    FileMarkers plain = {{10, 0, "", ""}, {20, 0, "", ""}};
    EXPECT_TRUE(buildAdtlList(plain).isEmpty());
    EXPECT_EQ(buildCueChunk(plain).size(), 4 + 2 * 24);
    // Skips the count and the id to reach the position field: a negative start is written as 0.
    EXPECT_EQ(buildCueChunk({{-5, 0, "", ""}}).mid(8, 4), le32(0));

    Metadata m;
    EXPECT_TRUE(buildInfoList(m).isEmpty());
    EXPECT_TRUE(buildId3Tag(m).isEmpty());
    m.title = QString::fromUtf8("Tïtle");
    m.comment = "c";
    // An entry found only in the map of other tags must not reach the INFO list.
    m.other.insert("IXYZ", "not written");
    const QByteArray info = buildInfoList(m);
    Metadata back;
    // Drops the four-byte INFO type, which the builder writes and the parser does not expect.
    parseInfoList(info.mid(4), back);
    EXPECT_EQ(back.title, m.title);
    EXPECT_EQ(back.comment, "c");
    EXPECT_FALSE(back.other.contains("IXYZ"));
    Metadata fromId3;
    parseId3Tag(buildId3Tag(m), fromId3, true);
    EXPECT_EQ(fromId3.title, m.title);
    EXPECT_EQ(fromId3.comment, "c");

    // AIFF marker names have a one-byte length, so 300 characters are cut to 255. The second
    // marker shows that the parser still finds its place after the cut name.
    FileMarkers named = {{5, 0, QString(300, 'n'), ""}, {7, 0, "b", ""}};
    const FileMarkers aiff = parseAiffMarkers(buildAiffMarkers(named));
    ASSERT_EQ(aiff.size(), 2);
    EXPECT_EQ(aiff[0].name, QString(255, 'n'));
    EXPECT_EQ(aiff[1], (FileMarker{7, 0, "b", ""}));
}
