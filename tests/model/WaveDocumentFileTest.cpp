/*
 * Checks how a wave document is read from and written to JSON text. Most tests build a small text,
 * pass it to fromJson and compare the document and the LoadResult with what is expected. Two
 * outcomes are kept apart: text that is refused, with an error and a document left as it was, and
 * text that is accepted but repaired, with one warning for each reported repair in a fixed order.
 * The last test goes the other way, from a document through toJson and back, and also pins the
 * layout of the written text.
 */
#include "model/ModelFile.h"
#include "model/WaveDocumentFile.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace cv;
using model::LoadResult;
using model::Piece;
using model::PieceList;
using model::WaveData;

namespace {

// Wraps the given members in a valid header, so that a case names just what it is about. Without
// members the comma is left out too, since a trailing one would be a syntax error.
QByteArray doc(const QByteArray &members)
{
    QByteArray text = "{\"format\": \"cvaudio-wave\", \"version\": 1";
    if (!members.isEmpty())
        text += ", " + members;
    return text + "}";
}

// Builds the warning for a value that is dropped because of its type; the text must match the
// reader's message letter for letter.
QString wrongDocumentType(const char *key, const char *where)
{
    return QStringLiteral("\"%1\" in %2 has the wrong type and was ignored.").arg(QLatin1String(key), QLatin1String(where));
}

// Reported once for each padded lane, so a list of warnings can hold it several times.
const QString kPadded = QStringLiteral("The document's channels had different lengths; the shorter ones were padded with silence.");
const QString kNoChannels = QStringLiteral("The document had no audio channels; empty ones were added.");
const QString kBadPiece = QStringLiteral("A piece of the edit list was not understood and was ignored.");

} // namespace

TEST(ModelFile, HeaderOfAnEmptyObjectIsFourLines)
{
    // The header comes first, followed by the other keys in sorted order. The second check shows
    // that a "format" already in the object is replaced and not written twice.
    EXPECT_EQ(model::withHeader({}, "cvaudio-wave", 1),
              QByteArray("{\n    \"format\": \"cvaudio-wave\",\n    \"version\": 1\n}\n"));
    QJsonObject o;
    o.insert(QStringLiteral("b"), 2);
    o.insert(QStringLiteral("a"), QStringLiteral("x"));
    o.insert(QStringLiteral("format"), QStringLiteral("other"));
    EXPECT_EQ(model::withHeader(o, "cvaudio", 1),
              QByteArray("{\n    \"format\": \"cvaudio\",\n    \"version\": 1,\n    \"a\": \"x\",\n    \"b\": 2\n}\n"));
}

TEST(ModelFile, RefusedFiles)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString error;
        int line;
        int column;
    };
    const Case cases[] = {
        {"syntax error on line 3", "{\n  \"format\": \"cvaudio-wave\",\n  \"version\" 1\n}", {}, 3, 14},
        {"truncated", "{\"format\": \"cvaudio-wave\", \"lanes\": [[[1, 0, 0", {}, 1, 0},
        {"array at the top", "[1, 2]", QStringLiteral("The file is not a Wavelark file."), 0, 0},
        {"empty", "", {}, 1, 1},
        {"session file", "{\"format\": \"cvaudio\", \"version\": 1}",
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"cvaudio\")."), 0, 0},
        {"format of another case", "{\"format\": \"CVAUDIO-WAVE\"}",
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"CVAUDIO-WAVE\")."), 0, 0},
        {"format not a string", "{\"format\": 7}",
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"\")."), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rate differs from the default of 48000, so a refused read that still reset or filled
        // the document would show.
        WaveData data(44100, core::fromChannelCount(1), 16, false);
        LoadResult result;
        // A result object may be reused, so a read must clear the warnings of an earlier one even
        // when it fails.
        result.warnings.append(QStringLiteral("stale"));
        EXPECT_FALSE(model::fromJson(c.bytes, &data, &result));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.warnings.isEmpty());
        EXPECT_EQ(data.sampleRate, 44100); // untouched
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.error, c.error);
        } else {
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("Line %1, column ").arg(c.line))) << result.error.toStdString();
            if (c.column > 0) {
                EXPECT_EQ(result.column, c.column);
            }
            EXPECT_EQ(result.line, c.line);
        }
        // The result pointer is optional on the failing path as well.
        EXPECT_FALSE(model::fromJson(c.bytes, &data, nullptr));
    }
}

TEST(ModelFile, SyntaxErrorColumnCountsBytes)
{
    // "é" is two bytes, so the error after it lies where it lies after two ASCII letters.
    LoadResult accented;
    LoadResult plain;
    EXPECT_FALSE(model::fromJson("{\n\"a\": 1,\n\"\xc3\xa9\" 1}", nullptr, &accented));
    EXPECT_FALSE(model::fromJson("{\n\"a\": 1,\n\"ee\" 1}", nullptr, &plain));
    EXPECT_EQ(accented.line, 3);
    EXPECT_EQ(accented.column, plain.column);
    EXPECT_EQ(accented.column, 7);
}

TEST(WaveDocumentFile, LenientReadingWarnsInReadingOrder)
{
    struct Case {
        const char *name;
        QByteArray members;
        QStringList warnings;
    };
    const QString markerWrong = wrongDocumentType("id", "a marker");
    // Most rows carry "lanes": [[]], a single empty channel, to keep the warning about missing
    // channels out of the list. The rate 1e30 is reported twice: first clamped to what an integer
    // can hold, then replaced because it is outside the allowed range. A negative id is treated
    // like one of the wrong type, and the bare 3 among the markers adds no warning of its own.
    const Case cases[] = {
        {"sample rate as text", "\"sampleRate\": \"44100\", \"lanes\": [[]]",
         {wrongDocumentType("sampleRate", "the document")}},
        {"sample rate out of range", "\"sampleRate\": 4000, \"lanes\": [[]]",
         {QStringLiteral("The sample rate was out of range; 48000 Hz is used.")}},
        {"huge sample rate", "\"sampleRate\": 1e30, \"lanes\": [[]]",
         {QStringLiteral("\"sampleRate\" in the document was out of range and was clamped."),
          QStringLiteral("The sample rate was out of range; 48000 Hz is used.")}},
        {"negative marker id and unknown type",
         "\"markers\": [{\"id\": -5, \"type\": \"chapter\"}, 3], \"lanes\": [[]]",
         {markerWrong, QStringLiteral("Unknown value \"chapter\" for \"type\" in a marker was ignored.")}},
        {"marker type as number", "\"markers\": [{\"type\": 2}], \"lanes\": [[]]",
         {QStringLiteral("Unknown value \"2\" for \"type\" in a marker was ignored.")}},
        {"markers as object", "\"markers\": {\"id\": 1}, \"lanes\": [[]]", {wrongDocumentType("markers", "the document")}},
        {"lanes as object, no channels", "\"lanes\": {}", {wrongDocumentType("lanes", "the document"), kNoChannels}},
        {"short piece", "\"lanes\": [[[3, 0, 0]]]", {kBadPiece}},
        {"unknown keys, nested first", "\"lanes\": [[]], \"zeta\": 1, \"metadata\": {\"mood\": \"x\"}",
         {QStringLiteral("Unknown key \"mood\" in the metadata was ignored."),
          QStringLiteral("Unknown key \"zeta\" in the document was ignored.")}},
        {"metadata as array", "\"lanes\": [[]], \"metadata\": []", {wrongDocumentType("metadata", "the document")}},
        {"bool of wrong type", "\"floatSamples\": 1, \"lanes\": [[]]", {wrongDocumentType("floatSamples", "the document")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = doc(c.members);
        WaveData data;
        LoadResult result;
        // None of these defects makes the read fail; the value in question is ignored or replaced
        // and reading goes on.
        ASSERT_TRUE(model::fromJson(text, &data, &result)) << result.error.toStdString();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.warnings, c.warnings);
        // Holds for the rows with a bad rate too, since they fall back to the default.
        EXPECT_EQ(data.sampleRate, 48000);
    }
}

TEST(WaveDocumentFile, NewerVersionIsReadOnlyAndReadInFull)
{
    LoadResult result;
    WaveData data;
    ASSERT_TRUE(model::fromJson("{\"format\": \"cvaudio-wave\", \"version\": 2, \"sampleRate\": 44100, \"lanes\": [[]], "
                                "\"x\": 1}",
                                &data, &result));
    // A higher version number does not stop the read: the rate of 44100 below shows that the
    // content was taken over, and the flag tells the caller not to save over the file.
    EXPECT_TRUE(result.readOnly);
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(result.warnings,
              (QStringList{QStringLiteral("The file was saved by a newer version of Wavelark; it is opened read-only."),
                           QStringLiteral("Unknown key \"x\" in the document was ignored.")}));
    EXPECT_EQ(data.sampleRate, 44100);
}

TEST(WaveDocumentFile, PiecesReadAndRepaired)
{
    WaveData data;
    LoadResult result;
    // A piece is written as block, channel, offset, length and, optionally, gain and reversed,
    // which default to 1 and false. Channel 9 is clamped to 7 and offset -10 to 0, while the piece
    // of length 0 disappears; none of this causes a warning.
    ASSERT_TRUE(model::fromJson(doc("\"lanes\": [[[3, 9, -10, 100], [4, 0, 0, 0], [5, 1.5, 7, 20.5, 0.5, true]]]"),
                                &data, &result));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join('\n').toStdString();
    ASSERT_EQ(data.lanes.size(), 1);
    const std::vector<Piece> pieces = data.lanes.front().pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].block, 3u);
    EXPECT_EQ(pieces[0].channel, 7);
    EXPECT_EQ(pieces[0].offset, 0);
    EXPECT_EQ(pieces[0].length, 100);
    EXPECT_EQ(pieces[0].gain, 1.0f);
    EXPECT_FALSE(pieces[0].reversed);
    EXPECT_EQ(pieces[1].block, 5u);
    EXPECT_EQ(pieces[1].channel, 0); // not a whole number
    EXPECT_EQ(pieces[1].length, 21); // halves away from zero
    EXPECT_EQ(pieces[1].gain, 0.5f);
    EXPECT_TRUE(pieces[1].reversed);
    EXPECT_TRUE(data.layout.discrete == false && data.layout.channels == 1);
}

TEST(WaveDocumentFile, HugeNumbersSaturateInsteadOfOverflowing)
{
    WaveData data;
    LoadResult result;
    // The numbers exceed the integer or float that receives them, where a plain cast would be
    // undefined. The first piece's length is cut to 2^53, so the next two, of 10 and 1e16 frames,
    // would pass the limit and are refused.
    ASSERT_TRUE(model::fromJson(doc("\"bitDepth\": -1e300, \"noisePrint\": 1e300, \"channels\": 1e19, "
                                    "\"lanes\": [[[1e300, 0, 1e300, 1e300, 1e300], [2, 0, 0, 10], [3, 0, 0, 1e16]]]"),
                                &data, &result));
    EXPECT_EQ(data.bitDepth, std::numeric_limits<int>::min());
    EXPECT_EQ(data.noisePrint, std::numeric_limits<core::Id>::max());
    ASSERT_EQ(data.lanes.size(), 1);
    // The first piece alone fills the longest lane a document can have, so the
    // ones after it cannot be added without overflowing.
    EXPECT_EQ(data.length(), core::Frames(1) << 53);
    // The gain stops at the largest finite float, since infinity would spoil any sample it is
    // multiplied with.
    EXPECT_EQ(data.lanes.front().pieces().front().gain, std::numeric_limits<float>::max());
    // "channels" is reported although the single lane decides the channel count. The lanes are
    // reported once, after the warnings of the pieces inside them, however many of their numbers
    // were clamped.
    EXPECT_EQ(result.warnings,
              (QStringList{QStringLiteral("\"channels\" in the document was out of range and was clamped."),
                           QStringLiteral("\"bitDepth\" in the document was out of range and was clamped."),
                           QStringLiteral("\"noisePrint\" in the document was out of range and was clamped."),
                           kBadPiece, kBadPiece,
                           QStringLiteral("\"lanes\" in the document was out of range and was clamped.")}))
        << result.warnings.join('\n').toStdString();
}

TEST(WaveDocumentFile, LongestLengthCountsOnlyKeptLanes)
{
    QByteArray lanes = "\"lanes\": [";
    // Lane i is i * 100 frames long, so the two lanes past the limit of eight are the longest, at
    // 900 and 1000.
    for (int i = 1; i <= 10; ++i)
        lanes += (i > 1 ? ", " : "") + QByteArray("[[1, 0, 0, ") + QByteArray::number(i * 100) + "]]";
    lanes += "]";
    WaveData data;
    LoadResult result;
    ASSERT_TRUE(model::fromJson(doc(lanes), &data, &result));
    ASSERT_EQ(data.lanes.size(), 8);
    // The two dropped lanes are longer; the kept ones pad to the eighth.
    for (const PieceList &lane : data.lanes)
        EXPECT_EQ(lane.length(), 800);
    QStringList expected{QStringLiteral("The document had more than 8 channels; the extra ones were dropped.")};
    // Lanes one to seven are shorter than 800 and are padded; the eighth already has that length.
    for (int i = 0; i < 7; ++i)
        expected.append(kPadded);
    EXPECT_EQ(result.warnings, expected);
    EXPECT_EQ(data.layout.channels, 8);
    EXPECT_FALSE(data.layout.discrete);
}

TEST(WaveDocumentFile, LayoutFromLaneCount)
{
    struct Case {
        QByteArray members;
        int channels;
        bool discrete;
        int warnings;
    };
    // The number of lanes wins over "channels", as the last row shows; "channels" counts when
    // there are no lanes and is then limited to 1 to 8. Three lanes give a discrete layout without
    // being asked to, two need "discreteChannels".
    const Case cases[] = {
        {"\"channels\": 12", 8, false, 1},
        {"\"channels\": 0", 1, false, 1},
        {"\"lanes\": [[], [], []]", 3, true, 0},
        {"\"lanes\": [[], []], \"discreteChannels\": true", 2, true, 0},
        {"\"lanes\": [[], []], \"channels\": 6", 2, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members.toStdString());
        WaveData data;
        LoadResult result;
        ASSERT_TRUE(model::fromJson(doc(c.members), &data, &result));
        EXPECT_EQ(data.layout.channels, c.channels);
        EXPECT_EQ(data.layout.discrete, c.discrete);
        EXPECT_EQ(result.warnings.size(), c.warnings);
    }
}

TEST(WaveDocumentFile, MarkersClampedToTheEnd)
{
    WaveData data;
    // The id 2.5 rounds to 3. The start of 900 is moved to the end at 500, which leaves no room
    // for the length, so it becomes 0.
    ASSERT_TRUE(model::fromJson(doc("\"lanes\": [[[1, 0, 0, 500]]], \"markers\": [{\"id\": 2.5, \"start\": 900, "
                                    "\"length\": 50, \"type\": \"cdTrack\"}]"),
                                &data, nullptr));
    ASSERT_EQ(data.markers.size(), 1);
    EXPECT_EQ(data.markers.front().id, 3u);
    EXPECT_EQ(data.markers.front().start, 500);
    EXPECT_EQ(data.markers.front().length, 0);
    EXPECT_EQ(data.markers.front().type, model::MarkerType::CdTrack);
}

TEST(WaveDocumentFile, WriteThenReadGivesTheSameDocument)
{
    WaveData data(44100, core::ChannelLayout{3, true}, 16, true);
    // The lanes must have equal lengths, or reading would pad them and warn: 1000 + 24 = 1024.
    // Block 0 stands for silence and does not appear in the written list of blocks.
    data.lanes[0] = PieceList::fromPieces({Piece{7, 100, 1000, 0.5f, 1, true}, Piece{0, 0, 24, 1.0f, 0, false}});
    data.lanes[1] = PieceList::fromPieces({Piece{9, 0, 1024, 1.0f, 0, false}});
    data.lanes[2] = PieceList::silence(1024);
    data.noisePrint = 123456789;
    data.markers = {model::Marker{4, 10, 0, QStringLiteral("a"), model::MarkerType::Cue, {}},
                    model::Marker{5, 20, 30, QStringLiteral("b"), model::MarkerType::Subclip, QStringLiteral("d")}};
    data.metadata.title = QStringLiteral("Title");
    data.metadata.other.insert(QStringLiteral("TXXX"), QStringLiteral("x"));
    // The revision belongs to the running document and is not saved: it reads back as 0, and
    // sameContent does not compare it.
    data.revision = 42;

    const QByteArray text = model::toJson(data);
    EXPECT_TRUE(text.startsWith("{\n    \"format\": \"cvaudio-wave\",\n    \"version\": 1,\n    \"bitDepth\": 16,\n"
                                "    \"blocks\": [\n        7,\n        9\n    ],\n"));
    WaveData back;
    LoadResult result;
    ASSERT_TRUE(model::fromJson(text, &back, &result));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join('\n').toStdString();
    EXPECT_TRUE(back.sameContent(data));
    EXPECT_EQ(back.revision, 0u);
    // Writing what was read gives the same bytes, so saving an unchanged document does not alter
    // its file.
    EXPECT_EQ(model::toJson(back), text);
}
