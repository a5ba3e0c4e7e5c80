/*
 * Checks the free functions that turn a list of tempo events into bars, beats, grid lines and
 * frame positions. The tests share no changing state and depend on no order: they pass a map, a
 * sample rate and a position or span, mostly from a table of cases, and compare the result with
 * hand-computed numbers. Two maps recur: the empty one, which behaves as 120 bpm 4/4, and a
 * two-event map whose second event cuts a bar short. The last test feeds extreme positions, where
 * plain integer arithmetic would overflow.
 */
#include "model/TempoMap.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::BarBeat;
using model::GridSpec;
using model::TempoEvent;
using model::TempoMap;

namespace {

// The expected frame numbers rest on this rate: at 120 bpm a quarter note is 48000 * 60 / 120 =
// 24000 frames and a 4/4 bar 96000. Changing it invalidates the tables.
constexpr int kRate = 48000;
const GridSpec kBars{0, 1};
const GridSpec kBeats{1, 1};

// 120 bpm 4/4 for 100000 frames (1.04 bars, so two), then 60 bpm 3/4 from bar 2.
TempoMap twoEvents()
{
    // Bar 0 covers frames 0 to 95999 and bar 1 just the 4000 frames up to 99999, because an event
    // starts a new bar wherever it lies.
    return {TempoEvent{0, 120.0, 4, 4}, TempoEvent{100000, 60.0, 3, 4}};
}

} // namespace

TEST(TempoMap, BeatLengthAndBars)
{
    EXPECT_DOUBLE_EQ(model::framesPerBeat(TempoEvent{0, 120.0, 4, 4}, kRate), 24000.0);
    // The unit scales the beat: an eighth is half a quarter, so 24000 * 4 / 8 = 12000.
    EXPECT_DOUBLE_EQ(model::framesPerBeat(TempoEvent{0, 120.0, 4, 8}, kRate), 12000.0);

    struct Case {
        core::Frames length;
        qint64 bars;
    };
    // A bar of 120 bpm 4/4 at 48 kHz is 96000 frames; a partial bar counts whole.
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {96000, 1}, {96001, 2}, {192000, 2}, {100000, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Zero and negative lengths still count as one bar, so a caller can divide by the result
        // or number bars from it.
        EXPECT_EQ(model::barsInSpan(TempoEvent{}, kRate, c.length), c.bars);
    }
}

TEST(TempoMap, Normalize)
{
    struct Case {
        const char *name;
        TempoMap input;
        TempoMap expected;
    };
    // Unusable tempos and out-of-range ones are treated differently: NaN, 0 at a frame that is
    // overridden aside, and minus infinity become 120, while 10 is raised to 20 and 1000 lowered
    // to 400. A unit of 5 becomes 4, 40 beats become 32, and the earliest event is moved to frame
    // 0, whether it lay at 500 or -10.
    const Case cases[] = {
        {"empty gives the default event", {}, {TempoEvent{0, 120.0, 4, 4}}},
        {"last event at a frame wins, values clamped, first moved to 0",
         {TempoEvent{500, 0.0, 0, 3}, TempoEvent{500, std::numeric_limits<double>::quiet_NaN(), 40, 8}},
         {TempoEvent{0, 120.0, 32, 8}}},
        {"sorted, tempo clamped, bad unit and negative frame",
         {TempoEvent{96000, 1000.0, 3, 8}, TempoEvent{-10, 10.0, 4, 5}, TempoEvent{48000, -std::numeric_limits<double>::infinity(), 2, 2}},
         {TempoEvent{0, 20.0, 4, 4}, TempoEvent{48000, 120.0, 2, 2}, TempoEvent{96000, 400.0, 3, 8}}},
        {"frames beyond the timeline are bounded",
         {TempoEvent{0, 120.0, 4, 4}, TempoEvent{std::numeric_limits<qint64>::max(), 90.0, 4, 4}},
         {TempoEvent{0, 120.0, 4, 4}, TempoEvent{qint64(1) << 53, 90.0, 4, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model::normalizeTempoMap(c.input), c.expected);
    }
}

TEST(TempoMap, EventAndSegmentAtFrame)
{
    const TempoMap map = twoEvents();
    EXPECT_EQ(model::tempoAt({}, 5).bpm, 120.0);
    EXPECT_EQ(model::tempoAt(map, 99999).bpm, 120.0);
    EXPECT_EQ(model::tempoAt(map, 100000).bpm, 60.0);
    // The first event also governs frames before 0.
    EXPECT_EQ(model::tempoAt(map, -100).bpm, 120.0);

    const model::TempoSegment first = model::tempoSegmentAt(map, kRate, 5);
    EXPECT_EQ(first.event.frame, 0);
    EXPECT_EQ(first.end, 100000);
    EXPECT_EQ(first.firstBar, 0);
    const model::TempoSegment second = model::tempoSegmentAt(map, kRate, 100000);
    EXPECT_EQ(second.event.bpm, 60.0);
    // The last segment is open, marked by the largest frame number.
    EXPECT_EQ(second.end, std::numeric_limits<qint64>::max());
    // 100000 / 96000 is 1.04 bars, rounded up to 2.
    EXPECT_EQ(second.firstBar, 2);
    EXPECT_EQ(model::tempoSegmentAt({}, kRate, 7).end, std::numeric_limits<qint64>::max());
}

TEST(TempoMap, StepIndexSurvivesFractionalSteps)
{
    struct Case {
        core::Frames origin;
        double step;
        core::Frames frame;
        qint64 expected;
    };
    const Case cases[] = {
        {0, 1000.5, 2000, 1},  // llround(2001) > 2000
        {0, 1000.5, 2001, 2},
        {0, 24000.0, -1, -1},
        {100, 10.0, 100, 0},
        {100, 10.0, 99, -1},
        {0, 3.0, 8, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(model::stepIndexAt(c.origin, c.step, c.frame), c.expected);
    }
}

TEST(TempoMap, BarBeatAtFrame)
{
    struct Case {
        const char *name;
        TempoMap map;
        core::Frames frame;
        qint64 bar;
        int beat;
        double fraction;
    };
    // Frame 99999 is 3999 frames into bar 1, hence beat 0. Frame -1 floors to the last beat of bar
    // -1, so beat and fraction stay non-negative.
    const Case cases[] = {
        {"empty map, one bar in", {}, 96000, 1, 0, 0.0},
        {"empty map, mid beat", {}, 96000 + 24000 * 2 + 6000, 1, 2, 0.25},
        {"before zero floors", {}, -1, -1, 3, 23999.0 / 24000.0},
        {"short first segment", twoEvents(), 99999, 1, 0, 3999.0 / 24000.0},
        {"second event starts bar 2", twoEvents(), 100000, 2, 0, 0.0},
        {"60 bpm 3/4: 48000 frames a beat", twoEvents(), 100000 + 48000 * 4, 3, 1, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BarBeat b = model::barBeatAt(c.map, kRate, c.frame);
        EXPECT_EQ(b.bar, c.bar);
        EXPECT_EQ(b.beat, c.beat);
        EXPECT_NEAR(b.fraction, c.fraction, 1e-12);
    }
}

TEST(TempoMap, FrameAtBarBeat)
{
    struct Case {
        const char *name;
        TempoMap map;
        qint64 bar;
        double beats;
        core::Frames expected;
    };
    // Bar 2 starts at 100000 and lasts 3 * 48000 = 144000 frames, so bar 3 starts at 244000 and
    // its beat 1 lies at 292000.
    const Case cases[] = {
        {"two and a half beats into bar 1", {}, 1, 2.5, 96000 + 60000},
        {"bar 0", {}, 0, 0.0, 0},
        {"bar -1", {}, -1, 0.0, -96000},
        {"bar 1 of the short segment", twoEvents(), 1, 0.0, 96000},
        {"bar 2 is the second event", twoEvents(), 2, 0.0, 100000},
        {"bar 3 beat 1 at 60 bpm 3/4", twoEvents(), 3, 1.0, 100000 + 4 * 48000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model::frameAtBarBeat(c.map, kRate, c.bar, c.beats), c.expected);
    }
}

TEST(TempoMap, GridLines)
{
    struct Case {
        const char *name;
        TempoMap map;
        GridSpec grid;
        core::Frames frame;
        core::Frames atOrBefore;
        core::Frames after;
        core::Frames nearest;
    };
    const Case cases[] = {
        {"beats, on a line", {}, kBeats, 24000, 24000, 48000, 24000},
        {"beats, exactly between two lines: the earlier", {}, kBeats, 12000, 0, 24000, 0},
        {"beats, past the middle", {}, kBeats, 12001, 0, 24000, 24000},
        {"quarter beats are 6000 apart", {}, GridSpec{1, 4}, 7000, 6000, 12000, 6000},
        {"division 0 counts as 1", {}, GridSpec{1, 0}, 7000, 0, 24000, 0},
        {"bars", {}, kBars, 150000, 96000, 192000, 192000},
        {"the next event is a line, not 192000", twoEvents(), kBars, 99999, 96000, 100000, 100000},
        {"lines counted from the second event", twoEvents(), kBars, 100001, 100000, 100000 + 144000, 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model::gridLineAtOrBefore(c.map, kRate, c.frame, c.grid), c.atOrBefore);
        EXPECT_EQ(model::gridLineAfter(c.map, kRate, c.frame, c.grid), c.after);
        EXPECT_EQ(model::nearestGridLine(c.map, kRate, c.frame, c.grid), c.nearest);
    }
}

TEST(TempoMap, GridLineLists)
{
    using Frames = QList<core::Frames>;
    struct Case {
        const char *name;
        TempoMap map;
        model::FrameRange range;
        GridSpec grid;
        int maxCount;
        Frames expected;
    };
    // A range is a start and a length: {1, 48000} ends before 48001 and so includes the line at
    // 48000.
    const Case cases[] = {
        {"starts on a line, end excluded", {}, {24000, 48000}, kBeats, 100, Frames{24000, 48000}},
        {"starts between lines", {}, {1, 48000}, kBeats, 100, Frames{24000, 48000}},
        {"length 0", {}, {0, 0}, kBeats, 100, Frames{}},
        {"no line inside", {}, {1, 1000}, kBeats, 100, Frames{}},
        {"at most maxCount", {}, {0, 10000000}, kBeats, 3, Frames{0, 24000, 48000}},
        {"bar lines across a tempo change", twoEvents(), {0, 400000}, kBars, 100, Frames{0, 96000, 100000, 244000, 388000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model::gridLines(c.map, kRate, c.range, c.grid, c.maxCount), c.expected);
    }
}

TEST(TempoMap, FramesFarOutsideTheTimelineStayBounded)
{
    constexpr core::Frames kMax = std::numeric_limits<core::Frames>::max();
    constexpr core::Frames kMin = std::numeric_limits<core::Frames>::min();
    const TempoMap maps[] = {{}, twoEvents()};
    for (const TempoMap &map : maps) {
        for (core::Frames frame : {kMax, kMin, kMax - 1, kMin + 1}) {
            SCOPED_TRACE(frame);
            const core::Frames before = model::gridLineAtOrBefore(map, kRate, frame, kBeats);
            const core::Frames after = model::gridLineAfter(map, kRate, frame, kBeats);
            EXPECT_LE(before, after);
            const core::Frames nearest = model::nearestGridLine(map, kRate, frame, kBars);
            // Bounding must keep far positions far out on either side; a result near 0 would mean
            // that a sum had wrapped.
            EXPECT_TRUE(nearest > (core::Frames(1) << 59) || nearest < -(core::Frames(1) << 59));
            const BarBeat b = model::barBeatAt(map, kRate, frame);
            EXPECT_GE(b.fraction, 0.0);
            EXPECT_LE(b.fraction, 1.0);
        }
        // Start plus length exceeds the 64-bit range here, so the end of the range cannot be
        // formed by plain addition.
        EXPECT_LE(model::gridLines(map, kRate, {kMax - 10, 1000}, kBeats, 10).size(), 10);
    }
    EXPECT_EQ(model::stepIndexAt(0, std::numeric_limits<double>::quiet_NaN(), 5), 5) << "a broken step counts as 1";
    // The product of bar number and bar length overflows 64 bits; the result must stay positive.
    EXPECT_GT(model::frameAtBarBeat({}, kRate, std::numeric_limits<qint64>::max(), 0.0), 0);
}
