/*
 * Checks the text form of positions on the time line against the functions that write and read it:
 * frame counts become clock times, sample numbers, timecode or bars and beats, and text becomes
 * frame counts again. Two large tables drive formatTime and parseTime one row at a time, and the
 * round-trip test joins parseSmpte and formatSmpte so that each checks the other. Much of the
 * weight is on the edges: the ends of the 64-bit range, skipped drop-frame numbers, rounding, and
 * input that must be refused. The tests share constants but no changing state.
 */
#include "core/TimeFormat.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv::core;

namespace {

// Chosen so that expected values stay whole: at 48 kHz a timecode frame lasts 2000, 1920 or 1600
// samples at 24, 25 or 30 per second, and a quarter note at 120 beats per minute lasts 24000.
constexpr int kRate = 48000;
constexpr Frames kMax = std::numeric_limits<Frames>::max();
// Its magnitude is one more than kMax, so it cannot simply be negated in 64 bits. The rows that
// format it check that the sign is split off without that overflow.
constexpr Frames kMin = std::numeric_limits<Frames>::min();
// No accepted row in the parse table has this as its position, so getting it back can only mean
// that the text was refused.
constexpr Frames kFallback = -777;

// The first sample of 29.97 drop-frame timecode frame n at 48 kHz: ceil(n x 1601.6).
Frames dropFrameStart(Frames n)
{
    // Integer form of the ceiling, for n of zero or more: adding 9 before dividing by 10 rounds
    // any remainder up. Frame 1799 gives 28812784 + 9, divided to 2881279, the first whole sample
    // after 2881278.4. Frame 1800 falls exactly on 2882880.
    return (n * 16016 + 9) / 10;
}

} // namespace

// Decimal times round to the nearest millisecond, while timecode and ticks are cut down to the
// unit already begun. So sample 47999 reads 0:01.000 as decimal but still 00:00:00:29 as timecode,
// and sample 95999 stays at tick 479.
TEST(TimeFormat, FormatsEveryDisplayFormat)
{
    // A beat is 24000 frames and a bar 96000 at kRate, and a beat has 480 ticks. Position 36000 is
    // one and a half beats in, hence bar 1, beat 2, tick 240.
    const Tempo common{120.0, 4, 4};
    // Six beats of 12000 frames make a bar of 72000. Position 84000 is seven beats in: one full
    // bar and one beat, shown as 2:2 because both counts start at 1.
    const Tempo sixEight{120.0, 6, 8};
    struct Case {
        Frames position;
        int rate;
        TimeFormat format;
        Tempo tempo;
        const char *text;
    };
    // The drop-frame rows sit on both sides of a minute change. Labels ;00 and ;01 are left out at
    // minute 1, so frame 1800 is called 00:01:00;02, but not at minute 10, where frame 17982 is
    // 00:10:00;00. The last group holds an unknown format, a zero rate and unusable tempos, which
    // must all give empty text.
    const Case cases[] = {
        {0, kRate, TimeFormat::decimal, common, "0:00.000"},
        {4344000, kRate, TimeFormat::decimal, common, "1:30.500"},
        {172920000, kRate, TimeFormat::decimal, common, "1:00:02.500"},
        {-48000, kRate, TimeFormat::decimal, common, "-0:01.000"},
        {3600LL * 48000, kRate, TimeFormat::decimal, common, "1:00:00.000"},
        {59999, 1000, TimeFormat::decimal, common, "0:59.999"},
        {24, kRate, TimeFormat::decimal, common, "0:00.001"},    // half a millisecond rounds up
        {47999, kRate, TimeFormat::decimal, common, "0:01.000"}, // rounding carries into the seconds
        {kMax, 1, TimeFormat::decimal, common, "2562047788015215:30:07.000"},
        {kMax, kRate, TimeFormat::decimal, common, "53375995583:39:01.163"},
        {kMin, kRate, TimeFormat::decimal, common, "-53375995583:39:01.163"},

        {123456789, kRate, TimeFormat::samples, common, "123456789"},
        {-5, kRate, TimeFormat::samples, common, "-5"},
        {kMin, kRate, TimeFormat::samples, common, "-9223372036854775808"},

        {48000, kRate, TimeFormat::smpte24, common, "00:00:01:00"},
        {3600LL * 48000 + 46080, kRate, TimeFormat::smpte25, common, "01:00:00:24"},
        {25LL * 3600 * 48000, kRate, TimeFormat::smpte25, common, "25:00:00:00"}, // hours do not wrap
        {-48000, kRate, TimeFormat::smpte25, common, "-00:00:01:00"},
        {47999, kRate, TimeFormat::smpte30, common, "00:00:00:29"},
        {dropFrameStart(1799), kRate, TimeFormat::smpte2997, common, "00:00:59;29"},
        {dropFrameStart(1800), kRate, TimeFormat::smpte2997, common, "00:01:00;02"},
        {dropFrameStart(1800) - 1, kRate, TimeFormat::smpte2997, common, "00:00:59;29"},
        {dropFrameStart(17981), kRate, TimeFormat::smpte2997, common, "00:09:59;29"},
        {dropFrameStart(17982), kRate, TimeFormat::smpte2997, common, "00:10:00;00"},
        {dropFrameStart(17982 + 1800), kRate, TimeFormat::smpte2997, common, "00:11:00;02"},

        {0, kRate, TimeFormat::barsBeats, common, "1:1.000"},
        {36000, kRate, TimeFormat::barsBeats, common, "1:2.240"},
        {96000, kRate, TimeFormat::barsBeats, common, "2:1.000"},
        {95999, kRate, TimeFormat::barsBeats, common, "1:4.479"},
        {12000 * 7, kRate, TimeFormat::barsBeats, sixEight, "2:2.000"}, // eighth-note beats: 12000 frames each

        {1000, kRate, TimeFormat(7), common, ""},
        {1000, 0, TimeFormat::decimal, common, ""},
        {1000, kRate, TimeFormat::barsBeats, Tempo{0.0, 4, 4}, ""},
        {1000, kRate, TimeFormat::barsBeats, Tempo{120.0, 0, 4}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " at " << c.rate << " format " << int(c.format));
        EXPECT_EQ(formatTime(c.position, c.rate, c.format, c.tempo), QString::fromLatin1(c.text));
    }
    // Saturates instead of overflowing when the position leaves the 64-bit tick range.
    EXPECT_FALSE(formatTime(kMax, 1000, TimeFormat::barsBeats, Tempo{400.0, 4, 1}).isEmpty());
    // Only the absence of an empty result is checked here, since at one sample per second the
    // frame count is about thirty times the position and no longer fits in 64 bits.
    EXPECT_FALSE(formatTime(kMax, 1, TimeFormat::smpte2997).isEmpty());
    // A beat of 1/5000 note would be 1920 / 5000 ticks, which truncates to zero and could not be
    // divided by. With one tick per beat and 50 frames per tick, frame 100 is tick 2, the third
    // beat of the first bar.
    EXPECT_EQ(formatTime(100, kRate, TimeFormat::barsBeats, Tempo{120.0, 4, 5000}), "1:3.000"); // at least one tick per beat
}

// The number of parts decides what each one means, and a leading minus applies to the whole value,
// so a sign inside a later part is refused. The limits are tested from both sides: 1e14 seconds is
// 4.8e18 frames and fits, 2e14 would be 9.6e18 and does not.
TEST(TimeFormat, ParsesEveryDisplayFormat)
{
    const Tempo common{120.0, 4, 4};
    struct Case {
        const char *text;
        TimeFormat format;
        Frames position; // kFallback: the text must be refused
    };
    const Case cases[] = {
        {"90.5", TimeFormat::decimal, 4344000},
        {"1:30.5", TimeFormat::decimal, 4344000},
        {"0:01:30.5", TimeFormat::decimal, 4344000},
        {" 1 : 90 ", TimeFormat::decimal, 7200000}, // minutes and seconds are not limited to 59
        {"1,5", TimeFormat::decimal, 72000},
        {"-0:02", TimeFormat::decimal, -96000},
        {"- 3", TimeFormat::decimal, -144000},
        {"1e14", TimeFormat::decimal, 4800000000000000000LL},
        {"1:2:3:4", TimeFormat::decimal, kFallback},
        {"", TimeFormat::decimal, kFallback},
        {"   ", TimeFormat::decimal, kFallback},
        {"-", TimeFormat::decimal, kFallback},
        {":30", TimeFormat::decimal, kFallback},
        {"1:-5", TimeFormat::decimal, kFallback},
        {"1.5:00", TimeFormat::decimal, kFallback},
        {"abc", TimeFormat::decimal, kFallback},
        // Beyond the 64-bit frame range: refused, never converted.
        {"1e300", TimeFormat::decimal, kFallback},
        {"2e14", TimeFormat::decimal, kFallback},
        {"-1e300", TimeFormat::decimal, kFallback},
        {"inf", TimeFormat::decimal, kFallback},
        {"nan", TimeFormat::decimal, kFallback},
        {"9223372036854775807:0:0", TimeFormat::decimal, kFallback},

        {"12345", TimeFormat::samples, 12345},
        {"-12", TimeFormat::samples, -12},
        {"-9223372036854775807", TimeFormat::samples, -9223372036854775807LL},
        {"12.5", TimeFormat::samples, kFallback},
        {"--12", TimeFormat::samples, kFallback},
        {"9223372036854775808", TimeFormat::samples, kFallback},

        {"00:01:00;02", TimeFormat::smpte2997, dropFrameStart(1800)},
        {"00:10:00;00", TimeFormat::smpte2997, dropFrameStart(17982)},
        {"01:00:00:24", TimeFormat::smpte25, 3600LL * 48000 + 46080},
        {"00:00:00:40", TimeFormat::smpte25, 40 * 1920}, // fields are not range-checked
        {"5", TimeFormat::smpte24, 5 * 2000},            // one part is frames
        {"1:05", TimeFormat::smpte30, 48000 + 5 * 1600}, // two are seconds and frames
        {"00;00;01;00", TimeFormat::smpte30, 48000},
        {"1.5", TimeFormat::smpte25, 72000}, // seconds
        {"1.0e300", TimeFormat::smpte25, kFallback},
        {"1:2:3:4:5", TimeFormat::smpte25, kFallback},
        {"00:00:-1:00", TimeFormat::smpte25, kFallback},
        {"00::01:00", TimeFormat::smpte25, kFallback},
        {"99999999999999999:00:00:00", TimeFormat::smpte25, kFallback},
        {"9999999999999999:00:00:00", TimeFormat::smpte2997, kFallback},
        {"999999999999999:00:00:00", TimeFormat::smpte30, kFallback},

        {"2", TimeFormat::barsBeats, 96000},
        {"1:1.480", TimeFormat::barsBeats, 24000},
        {"3:4.240", TimeFormat::barsBeats, 2 * 96000 + 3 * 24000 + 12000},
        {"1:1.960", TimeFormat::barsBeats, 48000}, // ticks are not limited above
        {"-2", TimeFormat::barsBeats, -96000},
        {"1:5", TimeFormat::barsBeats, kFallback},
        {"0:1", TimeFormat::barsBeats, kFallback},
        {"1:0", TimeFormat::barsBeats, kFallback},
        {"1:1.-5", TimeFormat::barsBeats, kFallback},
        {"1:1.2.3", TimeFormat::barsBeats, kFallback},
        {"1:2:3", TimeFormat::barsBeats, kFallback},
        {"1.5", TimeFormat::barsBeats, kFallback},
        {"9223372036854775807", TimeFormat::barsBeats, kFallback},

        {"12", TimeFormat(7), kFallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" format " << int(c.format));
        // Starts as the opposite of the expected outcome, so a call that leaves the flag untouched
        // fails the check below. For "12.5" as samples it starts true and must come back false.
        bool ok = c.position == kFallback; // parseTime must set it either way
        EXPECT_EQ(parseTime(QString::fromLatin1(c.text), kRate, c.format, common, kFallback, &ok), c.position);
        EXPECT_EQ(ok, c.position != kFallback);
    }
    // The flag is optional: a null pointer must be accepted on success and, in the next two calls,
    // on refusal.
    EXPECT_EQ(parseTime("1", kRate, TimeFormat::decimal, common, kFallback, nullptr), 48000);
    EXPECT_EQ(parseTime("1", 0, TimeFormat::decimal, common, kFallback, nullptr), kFallback);
    // A beat unit of zero gives a beat no length, so even a well-formed bar number has no
    // position.
    EXPECT_EQ(parseTime("2", kRate, TimeFormat::barsBeats, Tempo{120.0, 4, 0}, kFallback, nullptr), kFallback);
}

TEST(TimeFormat, TimecodeRoundTrips)
{
    // Formatting a parsed timecode gives it back; parsing gives the first sample of the frame.
    const struct {
        TimeFormat format;
        const char *text;
    } cases[] = {
        {TimeFormat::smpte24, "00:00:00:00"}, {TimeFormat::smpte24, "00:59:59:23"},
        {TimeFormat::smpte25, "10:20:30:12"}, {TimeFormat::smpte30, "00:00:10:29"},
        {TimeFormat::smpte2997, "00:00:59;29"}, {TimeFormat::smpte2997, "00:01:00;02"},
        {TimeFormat::smpte2997, "00:09:59;29"}, {TimeFormat::smpte2997, "00:10:00;00"},
        {TimeFormat::smpte2997, "01:23:45;17"}, {TimeFormat::smpte2997, "23:59:59;29"},
    };
    // At 44100 a frame of 24 per second lasts 1837.5 samples and one of 29.97 about 1471.47, so
    // here the rounding to a first sample matters. At 48000 only the drop-frame rows have a
    // fractional length.
    for (const int rate : {44100, 48000, 96000}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.text << " at " << rate);
            Frames position = -1;
            // An assertion, because the checks below mean nothing without a parsed position.
            ASSERT_TRUE(parseSmpte(c.text, rate, c.format, &position));
            EXPECT_EQ(formatSmpte(position, rate, c.format), c.text);
            EXPECT_EQ(formatTime(position, rate, c.format), c.text);
            // One sample earlier must already show another label, which proves that the parser
            // returned the first sample of the frame and not one inside it. At 44100, 00:59:59:23
            // begins at 158758162.5, so sample 158758163 is the first to carry it.
            EXPECT_NE(formatSmpte(position - 1, rate, c.format), c.text);
        }
    }
}

TEST(TimeFormat, Helpers)
{
    EXPECT_DOUBLE_EQ(framesPerBeat(48000, Tempo{120.0, 4, 4}), 24000.0);
    // The tempo counts quarter notes whatever the beat unit: a quarter lasts 29400 frames at 90
    // per minute, and the eighth-note beat half of that, 14700.
    EXPECT_DOUBLE_EQ(framesPerBeat(44100, Tempo{90.0, 3, 8}), 44100.0 * 60.0 / 90.0 * 0.5);
    EXPECT_EQ(zeroPadded(7, 3), "007");
    // The width is a minimum. Longer numbers keep all their digits, which large hour counts depend
    // on.
    EXPECT_EQ(zeroPadded(12345, 3), "12345");
    EXPECT_EQ(zeroPadded(0, 2), "00");
}
