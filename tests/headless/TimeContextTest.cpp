/*
 * Checks how text and numbers from JSON become frame positions and frame ranges. Two tables drive
 * parseTime and parseRange against one shared context at 48 kHz, some of whose markers are named
 * like keywords. A table value travels from JSON text through json() into the parser, and the
 * result, the error text and the output variable are then compared. A refused value must leave the
 * output as it was, so both loops preset it to a number that no row expects.
 */
#include "headless/TimeContext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::headless;

namespace {

// Closes each parseTime refusal, and the leading space parts it from the sentence before. The rows
// of ParseRange spell the same words out in full, so a change of wording has to be made there too.
const char *kTimeHint = " Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", \"1:02.500\", "
                        "\"start\", \"end\" or a marker name.";

// 48 kHz, ten seconds, a range marker "verse" at 1 s for 2 s, a point "hit" at 0.5 s, and
// markers named like the keywords so that precedence shows.
TimeContext context()
{
    TimeContext c;
    c.sampleRate = 48000;
    c.length = 480000;
    // The second field is the start and the third the length, both in frames: "verse" is 48000 +
    // 96000, so it ends at 144000.
    c.markers = {
        {1, 24000, 0, QStringLiteral("hit"), model::MarkerType::Cue, {}},
        {2, 48000, 96000, QStringLiteral("verse"), model::MarkerType::Cue, {}},
        {3, 100, 0, QStringLiteral("end"), model::MarkerType::Cue, {}},
        {4, 200, 50, QStringLiteral("all"), model::MarkerType::Cue, {}},
        {5, 300, 0, QStringLiteral(""), model::MarkerType::Cue, {}},
    };
    return c;
}

QJsonValue json(const char *text)
{
    // QJsonDocument takes an array or an object at its top level, and the brackets let a bare 5,
    // true or null through as element 0.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

TEST(ParseTime, Table)
{
    struct Case {
        const char *value;  // JSON text
        bool negative;
        long long frames;   // expected, or -1 with an error
        const char *problem; // the part of the message between the label and the hint
    };
    // Seconds are multiplied by 48000 and rounded to the nearest frame, halves away from zero:
    // 62.5 s gives 3000000, 0.01 ms is 0.48 frames and gives 0, and 100.5 gives 101. The sign is
    // judged before rounding, so -0.4 is refused although it would round to 0. Digits in quotes
    // need a unit or a colon, which is why "1000" fails.
    const Case cases[] = {
        {"0", false, 0, nullptr},
        {"100.5", false, 101, nullptr},
        {"-100.5", true, -101, nullptr},
        {"\"12.5s\"", false, 600000, nullptr},
        {"\"250ms\"", false, 12000, nullptr},
        {"\"48000smp\"", false, 48000, nullptr},
        {"\"1:02.500\"", false, 3000000, nullptr},
        {"\"1:00:00\"", false, 172800000, nullptr},
        {"\"0:75\"", false, 3600000, nullptr},
        {"\"+2s\"", false, 96000, nullptr},
        {"\" .5 s \"", false, 24000, nullptr},
        {"\"1ms\"", false, 48, nullptr},
        {"\"0.01ms\"", false, 0, nullptr},
        {"\"-2s\"", true, -96000, nullptr},
        {"\"-0:01.5\"", true, -72000, nullptr},
        {"\"start\"", false, 0, nullptr},
        {"\"hit\"", false, 24000, nullptr},
        {"\"verse.end\"", false, 144000, nullptr},
        {"\"hit.end\"", false, 24000, nullptr},
        {"\"end\"", false, 100, nullptr},       // a marker named "end" comes first
        {"\"all\"", false, 200, nullptr},
        {"\".end\"", false, -1, "\".end\" is not a time or a marker."},
        {"\"1000\"", false, -1, "\"1000\" is not a time or a marker."},
        {"\"12.5S\"", false, -1, "\"12.5S\" is not a time or a marker."},
        {"\"Start\"", false, -1, "\"Start\" is not a time or a marker."},
        {"\"1:2:3:4\"", false, -1, "\"1:2:3:4\" is not a time or a marker."},
        {"\"1e3s\"", false, -1, "\"1e3s\" is not a time or a marker."},
        {"\"-2s\"", false, -1, "a time cannot be negative."},
        {"-0.4", false, -1, "a time cannot be negative."},
        {"1e16", false, -1, "the value is out of range."},
        {"-1e16", true, -1, "the value is out of range."},
        {"\"99999999999999999999999s\"", false, -1, "the value is out of range."},
        {"true", false, -1, "a number or a string is expected."},
        {"null", false, -1, "a number or a string is expected."},
        {"[1]", false, -1, "a number or a string is expected."},
    };
    const TimeContext c = context();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        core::Frames frame = 777;
        QString error;
        const bool ok = parseTime(json(k.value), c, &frame, QStringLiteral("\"at\""), &error, k.negative);
        if (k.problem) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(frame, 777);
            EXPECT_EQ(error.toStdString(), std::string("\"at\": ") + k.problem + kTimeHint);
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(frame, k.frames);
        }
    }
    // The end of an item without markers named "end" is its length.
    TimeContext plain = c;
    plain.markers.clear();
    core::Frames frame = 0;
    QString error;
    // The sign argument is left out here, so its default applies. The same word gave 100 in the
    // table, where a marker carries the name.
    ASSERT_TRUE(parseTime(QJsonValue(QStringLiteral("end")), plain, &frame, QStringLiteral("\"at\""), &error));
    EXPECT_EQ(frame, 480000);
}

TEST(ParseRange, Table)
{
    struct Case {
        const char *value;
        // Ranges hold a start and a length, not an end: ["1s", "verse.end"] runs from 48000 to
        // 144000 and is expected as {48000, 96000}.
        model::FrameRange selection;
        model::FrameRange expected;
        const char *error; // whole message, or null
    };
    // Keywords win over markers here, the reverse of parseTime: "all" gives the whole 480000
    // frames although a marker of that name covers 200 to 250. An empty selection stands for the
    // whole length as well. An end past the length is kept, as [0, 1000000] shows, and equal ends
    // are refused as empty with or without a selection.
    const Case cases[] = {
        {"\"all\"", {}, {0, 480000}, nullptr},
        {"\" all \"", {}, {0, 480000}, nullptr},
        {"\"selection\"", {}, {0, 480000}, nullptr},
        {"\"selection\"", {1000, 500}, {1000, 500}, nullptr},
        {"\"verse\"", {}, {48000, 96000}, nullptr},
        {"[0, 0]", {}, {}, "\"range\" is empty."},
        {"[\"1s\", 48000]", {1000, 500}, {}, "\"range\" is empty."},
        {"[\"1s\", \"verse.end\"]", {}, {48000, 96000}, nullptr},
        {"[0, 1000000]", {}, {0, 1000000}, nullptr},
        {"\"hit\"", {}, {}, "\"range\": the marker \"hit\" is a point, not a range."},
        {"\"chorus\"", {}, {},
         "\"range\": \"chorus\" is not a range. A range is [start, end], the name of a range marker, \"all\" or "
         "\"selection\"."},
        {"[10, 5]", {}, {}, "\"range\": the range ends before it starts."},
        {"[0, \"soon\"]", {}, {},
         "\"range\": \"soon\" is not a time or a marker. Times are frames (a number), \"12.5s\", \"250ms\", "
         "\"48000smp\", \"1:02.500\", \"start\", \"end\" or a marker name."},
        {"[\"-1s\", 10]", {}, {},
         "\"range\": a time cannot be negative. Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", "
         "\"1:02.500\", \"start\", \"end\" or a marker name."},
        {"[1, 2, 3]", {}, {}, "\"range\": a range is [start, end], the name of a range marker, \"all\" or \"selection\"."},
        {"5", {}, {}, "\"range\": a range is [start, end], the name of a range marker, \"all\" or \"selection\"."},
        {"{}", {}, {}, "\"range\": a range is [start, end], the name of a range marker, \"all\" or \"selection\"."},
    };
    const TimeContext c = context();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        model::FrameRange range{-5, -5};
        QString error;
        const bool ok = parseRange(json(k.value), c, k.selection, &range, QStringLiteral("\"range\""), &error);
        if (k.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(range, (model::FrameRange{-5, -5}));
            EXPECT_EQ(error.toStdString(), k.error);
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(range, k.expected);
        }
    }
}
