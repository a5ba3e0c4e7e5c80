// Where the ruler, amplitude and frequency scales put their ticks and what the labels say,
// as tables of cases worked out by hand (the working is in the comments).

#include "core/TimeFormat.h"
#include "ui/editor/RulerTicks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using namespace cv::ui::editor;

namespace {

constexpr int kRulerRate = 48000;

enum RulerFormat : int { Decimal = 0, Samples = 1, Smpte24 = 2, Smpte25 = 3, Smpte2997 = 4, Smpte30 = 5, Bars = 6 };

QStringList labelsOf(const QList<ScaleTick> &ticks)
{
    QStringList labels;
    for (const ScaleTick &tick : ticks)
        labels.append(tick.label);
    return labels;
}

QList<double> valuesOf(const QList<ScaleTick> &ticks)
{
    QList<double> values;
    for (const ScaleTick &tick : ticks)
        values.append(tick.value);
    return values;
}

void expectValues(const QList<ScaleTick> &ticks, const QList<double> &expected)
{
    const QList<double> values = valuesOf(ticks);
    ASSERT_EQ(ticks.size(), expected.size()) << testing::PrintToString(std::vector<double>(values.begin(), values.end()));
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(ticks.at(i).value, expected.at(i), 1e-9) << i;
}

} // namespace

TEST(RulerTicks, FormatUnitsAndStepTables)
{
    const core::Tempo tempo; // 120 bpm, 4/4: a beat is 24000 frames at 48 kHz
    const struct {
        int format;
        double unit;
        double video;
    } units[] = {{Decimal, 48.0, 0.0},       {Samples, 0.0, 0.0},       {Smpte24, 2000.0, 2000.0},
                 {Smpte25, 1920.0, 1920.0},  {Smpte2997, 1601.6, 1601.6}, {Smpte30, 1600.0, 1600.0},
                 {Bars, 50.0, 0.0}};
    for (const auto &u : units) {
        SCOPED_TRACE(u.format);
        EXPECT_NEAR(formatUnit(kRulerRate, u.format, tempo), u.unit, 1e-9);
        EXPECT_NEAR(videoFrameLength(kRulerRate, u.format), u.video, 1e-9);
    }

    const QList<RulerStep> samples = sampleSteps();
    ASSERT_EQ(samples.size(), 36);
    EXPECT_EQ(samples.at(0), (RulerStep{1.0, 1}));
    EXPECT_EQ(samples.at(3), (RulerStep{10.0, 5}));
    EXPECT_EQ(samples.at(4), (RulerStep{20.0, 2}));
    EXPECT_EQ(samples.back(), (RulerStep{5e11, 5}));

    // At 8 kHz the 1 ms row is 8 frames; at 400 Hz rows below 2.5 ms are under a frame and go.
    EXPECT_EQ(decimalSteps(8000).size(), 25);
    EXPECT_EQ(decimalSteps(8000).front(), (RulerStep{8.0, 5}));
    EXPECT_EQ(decimalSteps(400).front(), (RulerStep{2.0, 5}));
    EXPECT_EQ(decimalSteps(kRulerRate).back(), (RulerStep{36000.0 * kRulerRate, 5}));

    // 25 fps at 48 kHz: a frame is 1920 frames, a second 48000; 29.97 counts 30 frames of 1601.6.
    const QList<RulerStep> pal = timecodeSteps(kRulerRate, Smpte25);
    ASSERT_EQ(pal.size(), 19);
    EXPECT_EQ(pal.at(0), (RulerStep{1920.0, 1}));
    EXPECT_EQ(pal.at(3), (RulerStep{19200.0, 5}));
    EXPECT_EQ(pal.at(4), (RulerStep{48000.0, 5}));
    EXPECT_EQ(pal.back(), (RulerStep{18000.0 * 48000.0, 5}));
    EXPECT_NEAR(timecodeSteps(kRulerRate, Smpte2997).at(4).frames, 48048.0, 1e-6);

    const QList<RulerStep> bars = musicalSteps(kRulerRate, tempo);
    ASSERT_EQ(bars.size(), 16);
    EXPECT_EQ(bars.at(0), (RulerStep{1500.0, 1}));
    EXPECT_EQ(bars.at(3), (RulerStep{96000.0, 4}));
    EXPECT_EQ(bars.at(4), (RulerStep{192000.0, 2}));
    EXPECT_EQ(bars.at(5), (RulerStep{384000.0, 4}));
    EXPECT_EQ(musicalSteps(kRulerRate, core::Tempo{120.0, 3, 4}).at(3), (RulerStep{72000.0, 3}));
}

TEST(RulerTicks, TheStepIsTheShortestWhoseLabelsFit)
{
    const core::Tempo tempo;
    const struct {
        const char *what;
        int format;
        double framesPerPixel;
        int labelWidth;
        RulerStep expected;
    } cases[] = {
        // Threshold (60 + 14) x 100 = 7400 frames: 0.1 s is 4800, 0.2 s is 9600.
        {"decimal at 100 frames a pixel", Decimal, 100.0, 60, {9600.0, 2}},
        // 740 frames: samples go 500, then 1000; no format unit, no margin.
        {"samples at 10 frames a pixel", Samples, 10.0, 60, {1000.0, 5}},
        // 148 frames: the sample counts below 1 ms need 1.45 x 148 = 214.6, so none; 1 ms (48)
        // and 2 ms (96) are short; 5 ms (240) fits.
        {"decimal at 2 frames a pixel", Decimal, 2.0, 60, {240.0, 5}},
        // 14.8 frames: 20 samples would fit but cannot be written in milliseconds and needs
        // 21.46; the 1 ms step (48) is the first that fits.
        {"decimal close in, the margin decides", Decimal, 0.2, 60, {48.0, 5}},
        // 25 fps: frames 1920 and 3840 are short of 7400, 5 frames (9600) fit.
        {"timecode at 100 frames a pixel", Smpte25, 100.0, 60, {9600.0, 5}},
        // 120 bpm: sixteenths 1500, quarter beats 6000 are short, a beat (24000) fits.
        {"bars and beats at 100 frames a pixel", Bars, 100.0, 60, {24000.0, 4}},
        {"nothing fits: the longest step", Decimal, 1e9, 60, {36000.0 * kRulerRate, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ViewRange range{0.0, c.framesPerPixel, 800, qint64(1) << 40};
        EXPECT_EQ(rulerStep(range, kRulerRate, c.format, tempo, c.labelWidth), c.expected);
    }

    // The snap step: the minor step when asked for, the major one otherwise.
    const ViewRange range{0.0, 100.0, 800, 480000};
    EXPECT_DOUBLE_EQ(rulerSnapStep(range, kRulerRate, Decimal, tempo, 60, false), 9600.0);
    EXPECT_DOUBLE_EQ(rulerSnapStep(range, kRulerRate, Decimal, tempo, 60, true), 4800.0);
    EXPECT_DOUBLE_EQ(rulerSnapStep(ViewRange{0.0, 0.01, 800, 480000}, kRulerRate, Samples, tempo, 60, true), 1.0);
}

TEST(RulerTicks, TicksOfTheVisibleRangeWithTheirLabels)
{
    const core::Tempo tempo;
    {
        // 0.2 s majors with 0.1 s minors over the first 500 x 100 frames (1.04 s): eleven
        // ticks 0 .. 48000 and the one at 52800 that reaches past the right edge.
        const QList<ScaleTick> ticks = rulerTicks(ViewRange{0.0, 100.0, 500, 480000}, kRulerRate, Decimal, tempo, 60);
        expectValues(ticks, {0, 4800, 9600, 14400, 19200, 24000, 28800, 33600, 38400, 43200, 48000, 52800});
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ticks.at(i).major, i % 2 == 0);
            EXPECT_EQ(ticks.at(i).label,
                      i % 2 == 0 ? core::formatTime(qint64(ticks.at(i).value), kRulerRate, core::TimeFormat::decimal) : QString());
        }
        EXPECT_EQ(ticks.at(2).label, QStringLiteral("0:00.200"));
    }
    {
        // Very close in: 20-sample steps from frame 48010; majors at 48020, 48040 and 48060 read
        // as the millisecond they lie in and the samples past it (48060 = 1001 ms + 12).
        const QList<ScaleTick> ticks = rulerTicks(ViewRange{48010.0, 0.1, 500, 480000}, kRulerRate, Decimal, tempo, 60);
        expectValues(ticks, {48010, 48020, 48030, 48040, 48050, 48060});
        EXPECT_EQ(labelsOf(ticks), (QStringList{"", "0:01.000 +20", "", "0:01.000 +40", "", "0:01.001 +12"}));
    }
    {
        // The ticks stop at the end of the document.
        const QList<ScaleTick> ticks = rulerTicks(ViewRange{0.0, 100.0, 500, 20000}, kRulerRate, Decimal, tempo, 60);
        expectValues(ticks, {0, 4800, 9600, 14400, 19200});
    }
    {
        // Minor steps closer than 4 pixels are left out: with no label width, 1500 frames a
        // pixel need 14 x 1500 = 21000 frames, so 0.5 s majors whose 0.1 s minors would stand
        // 3.2 pixels apart.
        const QList<ScaleTick> ticks = rulerTicks(ViewRange{0.0, 1500.0, 100, 4800000}, kRulerRate, Decimal, tempo, 0);
        ASSERT_GT(ticks.size(), 2);
        for (const ScaleTick &tick : ticks)
            EXPECT_TRUE(tick.major);
        EXPECT_DOUBLE_EQ(ticks.at(1).value - ticks.at(0).value, 24000.0);
    }
    // More than 20000 ticks, or no rate: no ruler at all.
    EXPECT_TRUE(rulerTicks(ViewRange{0.0, 1e12, 1000, qint64(1) << 60}, kRulerRate, Decimal, tempo, 60).isEmpty());
    EXPECT_TRUE(rulerTicks(ViewRange{0.0, 100.0, 500, 480000}, 0, Decimal, tempo, 60).isEmpty());
}

TEST(RulerTicks, AmplitudeTicksPickTheDensestScaleThatFits)
{
    const auto ticks = [](AmplitudeZoom zoom, AmplitudeScale scale, int height, int bits = 16) {
        return amplitudeTicks(zoom, scale, height, 12, bits); // labels 12 pixels high: 18 apart
    };
    // Decibels at zoom 1, 400 pixels (200 a unit): -3 dB and -4 dB (0.708, 0.631) are 15.4
    // pixels apart, -36 and -48 dB 2.4, -24 dB and the centre 12.6; 0 / -12 dB fits.
    {
        const QList<ScaleTick> t = ticks({}, AmplitudeScale::Decibels, 400);
        expectValues(t, {-1.0, -std::pow(10.0, -12.0 / 20.0), 0.0, std::pow(10.0, -12.0 / 20.0), 1.0});
        EXPECT_EQ(labelsOf(t), (QStringList{"0", "-12", "-∞", "-12", "0"}));
    }
    // At 1000 pixels -24 dB clears the centre by 31.5 pixels: 0, -6, -12, -24 dB.
    EXPECT_EQ(labelsOf(ticks({}, AmplitudeScale::Decibels, 1000)),
              (QStringList{"0", "-6", "-12", "-24", "-∞", "-24", "-12", "-6", "0"}));
    // Ten pixels hold not even 0 dB and the centre.
    EXPECT_TRUE(ticks({}, AmplitudeScale::Decibels, 10).isEmpty());
    // Above zoom 16 decibels go in steps: 1/32 each way over 320 pixels is 5120 a unit, the
    // least distance 0.0035, so steps of 0.005, labelled in dB (0.03 is -30.46 dB).
    {
        const QList<ScaleTick> t = ticks({32.0, 0.0}, AmplitudeScale::Decibels, 320);
        ASSERT_EQ(t.size(), 13);
        EXPECT_NEAR(t.front().value, -0.03, 1e-12);
        EXPECT_EQ(t.front().label, QStringLiteral("-30.5"));
        EXPECT_EQ(t.at(1).label, QStringLiteral("-32")); // 0.025: -32.04
        EXPECT_EQ(t.at(6).label, QStringLiteral("-∞"));
    }
    // Percent at zoom 1 over 400 pixels: 0.09 at least, so steps of 0.1.
    {
        const QList<ScaleTick> t = ticks({}, AmplitudeScale::Percent, 400);
        ASSERT_EQ(t.size(), 21);
        EXPECT_EQ(t.front().label, QStringLiteral("-100"));
        EXPECT_EQ(t.at(10).label, QStringLiteral("0"));
        EXPECT_EQ(t.at(11).label, QStringLiteral("10"));
    }
    // Sample values over 100 pixels: 0.36 at least, so halves.
    EXPECT_EQ(labelsOf(ticks({}, AmplitudeScale::SampleValues, 100)), (QStringList{"-32768", "-16384", "0", "16384", "32768"}));
    // Normalized, zoomed 4x about 0.5 (0.25 .. 0.75) over 200 pixels: 0.045 at least, steps of 0.05.
    {
        const QList<ScaleTick> t = ticks({4.0, 0.5}, AmplitudeScale::Normalized, 200);
        ASSERT_EQ(t.size(), 11);
        EXPECT_EQ(t.front().label, QStringLiteral("0.25"));
        EXPECT_EQ(t.at(1).label, QStringLiteral("0.3"));
        EXPECT_EQ(t.back().label, QStringLiteral("0.75"));
    }
    EXPECT_TRUE(ticks({}, AmplitudeScale::Percent, 7).isEmpty());
}

TEST(RulerTicks, AmplitudeAndFrequencyLabels)
{
    const struct {
        double value;
        AmplitudeScale scale;
        int bits;
        const char *label;
    } amplitudes[] = {
        {0.5, AmplitudeScale::Decibels, 16, "-6"}, // -6.02 rounds to -6.0
        {1.0, AmplitudeScale::Decibels, 16, "0"},
        {-1.0, AmplitudeScale::Decibels, 16, "0"},
        {0.0, AmplitudeScale::Decibels, 16, "-∞"},
        {0.9, AmplitudeScale::Decibels, 16, "-0.9"}, // -0.915
        {0.5, AmplitudeScale::SampleValues, 16, "16384"},
        {0.5, AmplitudeScale::SampleValues, 32, "4194304"}, // 32 bits count as 24
        {0.5, AmplitudeScale::SampleValues, 4, "16384"},    // an unknown depth counts as 16
        {-0.25, AmplitudeScale::SampleValues, 8, "-32"},
        {0.125, AmplitudeScale::Percent, 16, "12.5"},
        {0.12345, AmplitudeScale::Percent, 16, "12.3"},
        {1.0, AmplitudeScale::Percent, 16, "100"},
        {-0.0, AmplitudeScale::Percent, 16, "0"},
        {0.123456, AmplitudeScale::Normalized, 16, "0.1235"},
        {-0.5, AmplitudeScale::Normalized, 16, "-0.5"},
    };
    for (const auto &a : amplitudes) {
        SCOPED_TRACE(testing::Message() << a.value << " scale " << int(a.scale));
        EXPECT_EQ(amplitudeLabel(a.value, a.scale, a.bits), QString::fromUtf8(a.label));
    }

    const struct {
        double hz;
        const char *label;
    } frequencies[] = {{1000, "1k"},   {1500, "1.50k"}, {12500, "12.5k"}, {440, "440"},  {62.5, "62.5"},
                       {99.97, "100"}, {1004, "1k"},    {20, "20"},       {24000, "24k"}};
    for (const auto &f : frequencies)
        EXPECT_EQ(frequencyLabel(f.hz), QString::fromLatin1(f.label)) << f.hz;

    const char *names[] = {"Decimal (mm:ss.ddd)", "Samples", "SMPTE 24 fps", "SMPTE 25 fps",
                           "SMPTE 29.97 fps Drop", "SMPTE 30 fps", "Bars and Beats"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(timeFormatName(i), QString::fromLatin1(names[i]));
    EXPECT_TRUE(timeFormatName(7).isEmpty());
    EXPECT_TRUE(timeFormatName(-1).isEmpty());
}

TEST(RulerTicks, FrequencyTicksOnBothAxes)
{
    // Logarithmic, 20 Hz .. 24 kHz over 400 pixels: each candidate's height from the top is
    // (1 - ln(f / 20) / ln(1200)) x 400, from 400 (20 Hz) to 10.3 (20 kHz); all lie more than
    // 16 pixels apart, so all ten stay.
    expectValues(frequencyTicks(20.0, 24000.0, true, 400, 12),
                 {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000});
    // Over 100 pixels the heights are a quarter: 100, 87.1, 77.3, 67.5, 54.6, 44.8, 35.0, 22.1,
    // 12.4, 2.6; each must lie 16 above the last kept.
    expectValues(frequencyTicks(20.0, 24000.0, true, 100, 12), {20, 100, 500, 2000, 10000});
    // Below 1 Hz a logarithmic axis starts at 1 Hz.
    EXPECT_EQ(frequencyTicks(0.0, 24000.0, true, 400, 12).front().value, 1.0);

    // Linear, 0 .. 24 kHz over 400 pixels: 960 Hz at least between labels, so 1 kHz steps.
    const QList<ScaleTick> linear = frequencyTicks(0.0, 24000.0, false, 400, 12);
    ASSERT_EQ(linear.size(), 25);
    EXPECT_EQ(linear.front().label, QStringLiteral("0"));
    EXPECT_EQ(linear.at(1).label, QStringLiteral("1k"));
    EXPECT_EQ(linear.back().label, QStringLiteral("24k"));
    // 150 .. 1000 Hz over 200 pixels: 68 Hz at least, so steps of 100 from 200.
    expectValues(frequencyTicks(150.0, 1000.0, false, 200, 12), {200, 300, 400, 500, 600, 700, 800, 900, 1000});

    EXPECT_TRUE(frequencyTicks(1000.0, 1000.0, false, 400, 12).isEmpty());
    EXPECT_TRUE(frequencyTicks(0.0, 24000.0, false, 7, 12).isEmpty());
}
